#include "timetrack/timer_services.h"

#include <algorithm>
#include <limits>

#include "core/log.h"
#include "notices/alerts.h"
#include "sync/round.h"
#include "timetrack/timer.h"
#include "timetrack/timer_start.h"

namespace zv::timetrack {

namespace {

std::optional<std::string> signed_in(TimerState& s) {
  if (!s.env.account) return std::nullopt;
  return s.env.account();
}

std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> int_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_integer() && !(it->is_number_unsigned() &&
                                   it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    return it->get<std::int64_t>();
  return std::nullopt;
}

struct ParsedLive {
  std::string device;
  std::optional<std::string> account;
  LiveRecord record;
};

// None for a record to drop: unreadable, or not one a real install could have sent.
std::optional<ParsedLive> parse_live(const std::string& text) {
  if (text.size() > kLivePayloadLimit) return std::nullopt;
  auto o = Json::parse(text, nullptr, false);
  if (o.is_discarded() || !o.is_object()) return std::nullopt;
  ParsedLive p;
  auto device = text_member(o, "device");
  auto ws = text_member(o, "workspace_id");
  auto category = text_member(o, "category_id");
  auto start = int_member(o, "started_at_unix");
  auto duration = int_member(o, "duration_seconds");
  auto seen = int_member(o, "seen_unix");
  if (!device || !ws || !category || !start || !duration || !seen) return std::nullopt;
  p.device = *device;
  p.account = text_member(o, "account");
  p.record.segment_id = text_member(o, "segment_id");
  p.record.project_id = text_member(o, "project_id");
  p.record.workspace_id = *ws;
  p.record.category_id = *category;
  p.record.started_at_unix = *start;
  p.record.duration_seconds = *duration;
  p.record.seen_unix = *seen;
  for (const auto* id : {&p.device, &p.record.workspace_id, &p.record.category_id})
    if (id->size() > kLiveIdLimit) return std::nullopt;
  for (const auto* id : {&p.record.segment_id, &p.record.project_id})
    if (*id && (*id)->size() > kLiveIdLimit) return std::nullopt;
  // An entry cannot start after it was seen, nor have run longer than from its start to
  // then (a minute of clock skew allowed).
  if (*start > *seen) return std::nullopt;
  std::int64_t span;
  if (__builtin_sub_overflow(*seen, *start, &span) || span > std::numeric_limits<std::int64_t>::max() - 60)
    return std::nullopt;
  if (*duration > span + 60) return std::nullopt;
  return p;
}

}  // namespace

// ---- live progress -----------------------------------------------------------------------------

Result<LiveSnapshot> timer_live_snapshot(commands::AppHandle& app) {
  auto& s = timer_state(app);
  const auto account = signed_in(s);
  auto m = lock_timer(s);
  flush_open_entry(s, *m);
  LiveSnapshot snap;
  snap.device = ZV_TRY(device_id(m->journal));
  snap.account = account;
  snap.seen_unix = wall_unix(*m);
  if (m->current_segment) {
    auto row = ZV_TRY(read_segment(m->journal, m->current_segment->id));
    if (row && !row->closed) {
      LiveRecord r;
      r.segment_id = row->id;
      r.workspace_id = row->workspace_id;
      r.category_id = row->category_id;
      r.project_id = row->project_id;
      r.started_at_unix = row->started_at_unix;
      r.duration_seconds = row->duration_seconds;
      r.seen_unix = snap.seen_unix;
      snap.entry = std::move(r);
    }
  }
  return snap;
}

Json live_record_payload(const LiveSnapshot& snap) {
  const std::string version = std::string(kAppVersion) + "+" + kReleaseTag;
  Json out{{"device", snap.device}, {"seen_unix", snap.seen_unix}, {"version", version}};
  out["account"] = snap.account ? Json(*snap.account) : Json(nullptr);
  if (!snap.entry) {
    out["segment_id"] = nullptr;
    return out;
  }
  const auto& r = *snap.entry;
  out["segment_id"] = r.segment_id ? Json(*r.segment_id) : Json(nullptr);
  out["workspace_id"] = r.workspace_id;
  out["category_id"] = r.category_id;
  out["project_id"] = r.project_id ? Json(*r.project_id) : Json(nullptr);
  out["started_at_unix"] = r.started_at_unix;
  out["duration_seconds"] = r.duration_seconds;
  return out;
}

void timer_take_live_record(commands::AppHandle& app, const std::optional<Json>& payload,
                            const std::string& change_id) {
  try {
    auto* s = app.states().try_get<TimerState>();
    if (!s) return;
    const auto account = signed_in(*s);
    std::optional<std::string> text;
    if (payload) {
      text = payload->dump();
      if (text->size() > kLivePayloadLimit) return;
      // Another account's record (a team workspace's pull, a confused server) is none of ours.
      const auto from = payload->is_object() ? text_member(*payload, "account") : std::nullopt;
      if (from != account || !account) return;
    }
    auto m = lock_timer(*s);
    const auto own = device_id(m->journal);
    if (!own) return;
    std::string device;
    if (payload && payload->is_object() && text_member(*payload, "device")) {
      device = *text_member(*payload, "device");
    } else {
      device = change_id;
      while (device.starts_with("live-")) device.erase(0, 5);
    }
    if (device.empty() || device == *own || device.size() > kLiveIdLimit) return;
    if (payload && payload->is_object() && text_member(*payload, "segment_id")) {
      (void)upsert_live_inbox(m->journal, device, *text);
      const auto segment = *text_member(*payload, "segment_id");
      if (auto noted = note_live_announced(m->journal, segment, device, *account, sync::round_mark()); noted && *noted)
        logf("timer: install {} announced entry {} - it becomes one of this account's computers once that entry "
             "comes in",
             device, segment);
    } else {
      (void)delete_live_inbox(m->journal, device);
    }
  } catch (const std::exception& e) {
    logf("timer: a live record could not be taken - {}", e.what());
  }
}

namespace {

// Each install's claim on an entry is told once.
bool first_claim(TimerManager& m, const std::string& device, const std::string& segment) {
  if (m.claims_told.size() >= 1000) m.claims_told.clear();
  return m.claims_told.insert(device + '\n' + segment).second;
}

}  // namespace

MovedNotice unknown_recorder_notice() {
  return {"Another computer says it is recording",
          "A computer not yet known as one of your account's says it started recording for you. This computer goes "
          "on recording; it gives way only to a computer whose entries have come in over more than one sync."};
}

MovedNotice recording_moved_notice(std::int64_t kept_seconds, const std::optional<std::string>& workspace) {
  MovedNotice n;
  n.title = "Recording moved to your other computer";
  n.body = "You started recording on another computer of your account, so this one stopped";
  if (workspace && !workspace->empty()) n.body += " in " + *workspace;
  n.body += ". ";
  if (kept_seconds > 0) n.body += "The " + kept_time_text(kept_seconds) + " it recorded stays in your timesheet; ";
  else n.body += "Nothing recorded here is lost; ";
  n.body += "minutes both computers recorded count once.";
  return n;
}

std::vector<std::pair<std::string, std::int64_t>> timer_apply_live_records(commands::AppHandle& app) {
  std::vector<std::pair<std::string, std::int64_t>> rebuilt;
  auto& s = timer_state(app);
  const auto account = signed_in(s);
  auto m = lock_timer(s);
  const auto own = device_id(m->journal);
  if (!own) return rebuilt;
  const auto inbox = list_live_inbox(m->journal);
  if (!inbox) return rebuilt;
  const std::int64_t now = wall_unix(*m);
  std::optional<std::int64_t> taken_over;
  std::vector<std::string> claims;  // installs not known as the account's that said they record now
  for (const auto& [device, text] : *inbox) {
    const auto parsed = parse_live(text);
    auto drop = [&, dev = device] { (void)delete_live_inbox(m->journal, dev); };
    if (!parsed || parsed->account != account || !account) {
      drop();
      continue;
    }
    const auto& r = parsed->record;
    bool arrived = false;
    if (r.segment_id) {
      auto exists = segment_exists(m->journal, *r.segment_id);
      arrived = !exists || *exists;
    }
    if (arrived && parsed->device != *own && r.segment_id && now - r.seen_unix > kLiveSilenceSeconds) {
      // Rebuilt here from an earlier record of it, and the other computer said more before it
      // fell silent: the rebuilt entry holds all it said.
      if (auto grown = grow_live_recovered_segment(m->journal, r); grown && *grown) {
        logf("timer: a rebuilt entry in {} grew to {}s from another computer's later upload", r.workspace_id,
             r.duration_seconds);
        rebuilt.emplace_back(r.workspace_id, r.duration_seconds);
      }
    }
    if (parsed->device == *own || !r.segment_id || arrived || r.duration_seconds < 1) {
      drop();
      continue;
    }
    if (now - r.seen_unix <= kLiveSilenceSeconds) {
      // Live there and started after this computer's entry: the person is at that computer
      // now. Two entries started in the same second go to the install with the larger id,
      // so both computers decide alike. Only one of the account's known computers can say
      // so (see live_device_known).
      if (m->current_segment && !m->paused &&
          (r.started_at_unix > m->current_start_unix ||
           (r.started_at_unix == m->current_start_unix && parsed->device > *own))) {
        const auto known = live_device_known(m->journal, parsed->device, *account);
        if (known && *known) taken_over = std::max(taken_over.value_or(r.started_at_unix), r.started_at_unix);
        else if (known && first_claim(*m, parsed->device, *r.segment_id)) claims.push_back(parsed->device);
      }
      continue;
    }
    if (auto inserted = insert_live_recovered_segment(m->journal, r, parsed->account); inserted && *inserted) {
      logf("timer: rebuilt a {}s entry in {} from another computer's last upload (it never finished there)",
           r.duration_seconds, r.workspace_id);
      push_gap_note(*m, "live-recovered", "another install never finished it", r.workspace_id, r.duration_seconds);
      rebuilt.emplace_back(r.workspace_id, r.duration_seconds);
    }
    drop();
  }
  if (!claims.empty() && !taken_over) {
    m.unlock();
    for (const auto& device : claims)
      logf("timer: install {} says it records for this account now - it is not known as one of its computers, "
           "so this one goes on",
           device);
    auto told = unknown_recorder_notice();
    notices::tell_in_program(app, std::move(told.title), std::move(told.body));
    return rebuilt;
  }
  if (taken_over) {
    const auto stopped = yield_to_other_computer(s, *m, *taken_over);
    emit_timer_status(app, s, *m);
    m.unlock();
    // Kept in the bell: the person is at the other computer now and reads it on coming back.
    if (stopped) {
      const auto workspace = notices::workspace_name_by_id(app, stopped->workspace_id);
      auto told = recording_moved_notice(stopped->seconds, workspace);
      notices::tell_in_program(app, std::move(told.title), std::move(told.body));
    }
  }
  return rebuilt;
}

// ---- services ------------------------------------------------------------------------------------

Result<std::vector<TimeSegment>> timer_segments_in_range(commands::AppHandle& app, const std::string& workspace_id,
                                                         std::int64_t from, std::int64_t to) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  flush_open_entry(s, *m);
  return list_segments_in_range(m->journal, workspace_id, from, to);
}

Result<void> timer_for_each_segment_in_range(commands::AppHandle& app, const std::string& workspace_id,
                                             std::int64_t from, std::int64_t to,
                                             const std::function<void(std::size_t)>& expect,
                                             const std::function<void(TimeSegment&&)>& each) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  flush_open_entry(s, *m);
  return for_each_segment_in_range(m->journal, workspace_id, from, to, expect, each);
}

Result<std::set<std::string>> timer_pulled_segment_ids(commands::AppHandle& app, const std::string& workspace_id,
                                                       std::int64_t from, std::int64_t to) {
  auto m = lock_timer(timer_state(app));
  return pulled_segment_ids(m->journal, workspace_id, from, to);
}

Result<std::vector<TimeSegment>> timer_unsynced_segments(commands::AppHandle& app) {
  auto m = lock_timer(timer_state(app));
  return list_unsynced_segments(m->journal);
}

std::map<std::string, std::int64_t> timer_provisional_stamps(commands::AppHandle& app) {
  auto m = lock_timer(timer_state(app));
  auto stamps = list_provisional_stamps(m->journal);
  return stamps ? std::move(*stamps) : std::map<std::string, std::int64_t>{};
}

Result<PulledMeeting> timer_insert_pulled_segment(commands::AppHandle& app, const TimeSegment& segment,
                                                  std::optional<std::int64_t> updated_at) {
  auto m = lock_timer(timer_state(app));
  const auto met = ZV_TRY(meet_pulled_segment(m->journal.db, segment, updated_at));
  // A rebuilt entry was made from the live record itself, by whichever computer heard it: it
  // shows nothing of the install that announced it.
  if (met.kind == PulledMeeting::added && segment.account && segment.close_reason != "recovered-live") {
    if (auto learned = learn_live_device(m->journal, segment.id, *segment.account, sync::round_mark()); !learned)
      logf("timer: could not note which computer recorded {} - {}", segment.id, learned.error().message);
    else if (*learned)
      logf("timer: entry {} came in as announced - its install is one of this account's computers", segment.id);
  }
  return met;
}

std::map<std::string, std::int64_t> timer_push_stamps(commands::AppHandle& app) {
  auto m = lock_timer(timer_state(app));
  auto stamps = list_provisional_stamps(m->journal);
  std::map<std::string, std::int64_t> out = stamps ? std::move(*stamps) : std::map<std::string, std::int64_t>{};
  if (auto changed = segment_change_stamps(m->journal.db); changed)
    for (const auto& [id, ms] : *changed) out[id] = ms;
  return out;
}

Result<std::int64_t> timer_segments_answered(commands::AppHandle& app, const std::vector<TimeSegment>& sent,
                                             const std::set<std::string>& stale) {
  auto m = lock_timer(timer_state(app));
  std::vector<TimeSegment> marking;
  std::vector<const TimeSegment*> taken;
  for (const auto& t : sent) {
    const auto base = ZV_TRY(segment_base(m->journal.db, t.id));
    if (base.kept && stale.contains(t.id)) continue;
    marking.push_back(t);
    if (base.kept && !stale.contains(t.id)) taken.push_back(&t);
  }
  const auto marked = ZV_TRY(mark_sent_segments_synced(m->journal, marking));
  for (const auto* t : taken) ZV_CHECK(note_segment_taken(m->journal.db, *t));
  return marked;
}

Result<void> timer_mark_segment_synced(commands::AppHandle& app, const std::vector<std::string>& ids) {
  auto m = lock_timer(timer_state(app));
  return mark_segment_synced(m->journal, ids);
}

Result<std::vector<TimeSegment>> timer_unsynced_segments_of(commands::AppHandle& app, const std::string& account,
                                                            std::size_t limit) {
  auto m = lock_timer(timer_state(app));
  return list_unsynced_segments_of(m->journal, account, limit);
}

Result<std::int64_t> timer_mark_sent_segments_synced(commands::AppHandle& app, const std::vector<TimeSegment>& sent) {
  auto m = lock_timer(timer_state(app));
  return mark_sent_segments_synced(m->journal, sent);
}

Result<void> timer_mark_integrity_synced(commands::AppHandle& app, const std::vector<std::string>& ids) {
  auto m = lock_timer(timer_state(app));
  return mark_integrity_event_synced(m->journal, ids);
}

Result<void> timer_forget_tombstone(commands::AppHandle& app, const std::vector<std::string>& ids) {
  auto m = lock_timer(timer_state(app));
  return forget_tombstone(m->journal, ids);
}

Result<std::int64_t> timer_stamp_invoice(commands::AppHandle& app, const std::string& invoice_id,
                                         const std::vector<std::string>& workspace_ids,
                                         const std::vector<std::string>& category_ids, std::int64_t from,
                                         std::int64_t to, std::optional<std::int64_t> counted_until) {
  auto m = lock_timer(timer_state(app));
  return stamp_invoice_on_segments(m->journal, category_ids, workspace_ids, from, to, invoice_id, counted_until);
}

Result<std::vector<CountedEntryNow>> timer_read_counted_entries(commands::AppHandle& app,
                                                                const std::vector<CountedEntry>& counted) {
  auto m = lock_timer(timer_state(app));
  return read_counted_entries(m->journal, counted);
}

Result<std::int64_t> timer_stamp_invoice_on_counted(commands::AppHandle& app, const std::string& invoice_id,
                                                    const std::vector<CountedEntry>& counted) {
  auto m = lock_timer(timer_state(app));
  return stamp_invoice_on_counted(m->journal, counted, invoice_id);
}

void notify_time_today_changed(commands::AppHandle& app, const std::string& workspace_id) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  emit_time_today(app, s, *m, workspace_id);
}

Result<std::int64_t> timer_clear_invoice_stamp(commands::AppHandle& app, const std::string& invoice_id) {
  auto m = lock_timer(timer_state(app));
  return clear_invoice_stamp(m->journal, invoice_id);
}

Result<std::int64_t> timer_lift_foreign_stamps(commands::AppHandle& app, const std::string& invoice_id,
                                               const std::vector<std::string>& workspace_ids) {
  auto m = lock_timer(timer_state(app));
  return clear_foreign_invoice_stamps(m->journal, invoice_id, workspace_ids);
}

Result<std::vector<std::pair<std::string, std::string>>> timer_list_tombstones(commands::AppHandle& app) {
  auto m = lock_timer(timer_state(app));
  return list_tombstones(m->journal);
}

Result<std::vector<IntegrityEvent>> timer_unsynced_integrity_events(commands::AppHandle& app) {
  auto& s = timer_state(app);
  const auto account = signed_in(s);
  auto m = lock_timer(s);
  return list_unsynced_integrity_events(m->journal, account);
}

Result<std::optional<std::string>> timer_apply_pulled_tombstone(commands::AppHandle& app,
                                                                const std::string& segment_id) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  const auto held = ZV_TRY(read_segment(m->journal, segment_id));
  ZV_CHECK(delete_segment(m->journal, {segment_id}));
  if (m->current_segment && m->current_segment->id == segment_id) {
    m->current_segment.reset();
    m->last_write_at.reset();
    open_entry(s, *m);
  }
  if (!held) return std::nullopt;
  return held->workspace_id;
}

Result<void> timer_set_entries_project(commands::AppHandle& app, const std::string& workspace_id,
                                       const std::vector<std::string>& ids, const std::optional<std::string>& project) {
  auto& s = timer_state(app);
  auto m = lock_timer(s);
  ZV_CHECK(set_segment_project(m->journal, ids, project));
  emit_time_today(app, s, *m, workspace_id);
  return {};
}

Result<void> timer_set_entries_category(commands::AppHandle& app, const std::vector<std::string>& ids,
                                        const std::string& category_id) {
  auto m = lock_timer(timer_state(app));
  return set_segment_category(m->journal, ids, category_id);
}

std::int64_t timer_keep_left_workspace(commands::AppHandle& app, const std::string& workspace_id,
                                       const std::string& name) {
  auto* s = app.states().try_get<TimerState>();
  if (!s) return 0;
  const auto account = signed_in(*s);
  auto m = lock_timer(*s);
  auto kept = keep_left_workspace(m->journal, workspace_id, name, account, m->journal.clock->now_seconds());
  if (!kept) {
    logf("timer: keeping the time of left workspace {} failed - {}", workspace_id, kept.error().message);
    return 0;
  }
  return *kept;
}

Result<std::vector<LeftWorkspace>> timer_left_workspaces(commands::AppHandle& app) {
  auto& s = timer_state(app);
  const auto account = signed_in(s);
  auto m = lock_timer(s);
  flush_open_entry(s, *m);
  return list_left_workspaces(m->journal, account);
}

Result<void> timer_forget_left_workspace(commands::AppHandle& app, const std::string& workspace_id) {
  auto& s = timer_state(app);
  const auto account = signed_in(s);
  auto m = lock_timer(s);
  return forget_left_workspace(m->journal, workspace_id, account);
}

}  // namespace zv::timetrack
