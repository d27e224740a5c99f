#include "timetrack/segment_sync.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "commands/quit_hooks.h"
#include "core/log.h"
#include "sync/api.h"
#include "sync/http.h"
#include "sync/pull.h"
#include "sync/push.h"  // session_now
#include "sync/record_fields.h"
#include "sync/replaced.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "timetrack/segment_merge.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"
#include "timetrack/timer_threads.h"

namespace zv::timetrack {

namespace {

constexpr const char* kPushPath = "/v1/sync/push";

// What the server last accepted of this install's live records, for the whole process.
struct LiveSendState {
  std::optional<std::string> segment_id;
  std::int64_t sent_at_ms = 0;  // process clock of that record's snapshot
  bool sent = false;
};
std::mutex live_send_mutex;
LiveSendState live_send_state;

std::int64_t wall_ms(const TimerState& s) { return std::max<std::int64_t>(0, s.clock().now_ms()); }

Result<sync::HttpResponse> post_changes(const std::string& token, const std::vector<sync::PushChange>& changes) {
  sync::DirectRequest r;
  r.method = "POST";
  r.path = kPushPath;
  r.body = sync::push_request_body(changes);
  r.token = token;
  return sync::direct(r);
}

// A reply that is not JSON counts as null.
Json reply_json(const sync::HttpResponse& r) {
  if (!r.body_read || r.body.empty()) return nullptr;
  auto j = sync::parse_reply_json(r.body);
  return j ? std::move(*j) : Json(nullptr);
}

Json text_or_null(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

// The entries a push answer calls stale: the server holds a copy saved later.
std::set<std::string> stale_ids(const Json& answer) {
  std::set<std::string> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("stale");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_object())
      if (auto id = e.find("id"); id != e.end() && id->is_string()) out.insert(id->get<std::string>());
  return out;
}

// What this computer typed of an entry and lost to a later copy, for the offer ("Keep mine").
sync::ReplacedChange lost_change(const std::string& id, const PulledMeeting& met) {
  sync::ReplacedChange c;
  c.collection = kSegmentCollection;
  c.id = id;
  c.label = sync::replaced_label(kSegmentCollection, &met.kept);
  c.workspace_id = met.workspace_id;
  c.how = "newer copy pulled";
  c.mine = met.kept;
  c.theirs = met.now;
  return c;
}

// One cursor read or write, under the account database's lock for the round's account.
template <typename F>
auto with_round_db(sync::RoundContext& ctx, const char* holder, F&& fn) -> decltype(fn(std::declval<store::Db&>())) {
  auto l = ctx.lock(holder);
  if (!l) return fail(kPoisonedLockText);
  return fn(**l);
}

}  // namespace

std::vector<sync::PushChange> segment_change_records(const std::vector<TimeSegment>& batch,
                                                     const std::map<std::string, std::int64_t>& stamps,
                                                     std::int64_t now_ms, const std::string& account_id) {
  std::vector<sync::PushChange> out;
  out.reserve(batch.size());
  for (const auto& t : batch) {
    Json payload = segment_payload(t);
    if (!t.account) payload["account"] = account_id;
    auto stamp = stamps.find(t.id);
    sync::PushChange c;
    c.collection = "time_segments";
    c.id = t.id;
    c.workspace_id = t.workspace_id;
    c.updated_at = stamp != stamps.end() ? stamp->second : secs_to_ms_at_least(t.started_at_unix, now_ms);
    c.payload = std::move(payload);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<sync::PushChange> integrity_event_changes(const std::vector<IntegrityEvent>& events, std::int64_t now_ms) {
  std::vector<sync::PushChange> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    auto detail = parse_detail_json(e.detail);
    sync::PushChange c;
    c.collection = "timer_integrity";
    c.id = e.id;
    c.updated_at = now_ms;
    c.payload = Json{{"at_unix", e.at_unix},
                     {"cause", e.cause},
                     {"detail", detail ? std::move(*detail) : Json(nullptr)},
                     {"from_unix", e.from_unix},
                     {"kind", e.kind},
                     {"prompt", text_or_null(e.prompt)},
                     {"seconds", e.seconds},
                     {"to_unix", e.to_unix},
                     {"workspace_id", text_or_null(e.workspace_id)}};
    out.push_back(std::move(c));
  }
  return out;
}

Result<void> push_time_segments(commands::AppHandle& app, const std::string& token, const std::string& account_id) {
  auto& s = timer_state(app);
  for (;;) {
    // One more than a batch tells whether another pass is due (entries closed meanwhile join
    // it), without reading the whole backlog on every pass. Time recorded under another
    // account waits for that account to sign in again: it never goes up under this one.
    auto listed = ZV_TRY(timer_unsynced_segments_of(app, account_id, kSegmentPushBatch + 1));
    if (listed.empty()) return {};
    const bool more = listed.size() > kSegmentPushBatch;
    listed.resize(std::min(listed.size(), kSegmentPushBatch));
    const auto stamps = timer_push_stamps(app);
    const auto changes = segment_change_records(listed, stamps, wall_ms(s), account_id);
    const auto reply = ZV_TRY(post_changes(token, changes));
    if (!reply.success()) return fail("segment push failed: HTTP {}", reply.status);
    const Json answer = reply_json(reply);
    sync::handle_push_result(app, answer);
    const auto marked = ZV_TRY(timer_segments_answered(app, listed, stale_ids(answer)));
    // A pass that marked nothing would list the same batch again.
    if (!more || marked == 0) return {};
  }
}

void reset_live_send_state() {
  std::lock_guard l(live_send_mutex);
  live_send_state = {};
}

void push_live_record(commands::AppHandle& app, const std::string& token) {
  auto snap = timer_live_snapshot(app);
  if (!snap) return;
  auto& s = timer_state(app);
  const std::int64_t now = wall_ms(s);
  const std::int64_t reading = s.process_clock_ms();
  LiveSendState seen;
  {
    std::lock_guard l(live_send_mutex);
    seen = live_send_state;
  }
  bool due = false;
  if (!snap->entry) {
    due = !seen.sent || seen.segment_id.has_value();
  } else if (seen.segment_id && snap->entry->segment_id == seen.segment_id) {
    due = std::max<std::int64_t>(0, reading - seen.sent_at_ms) >= kLiveResendMs;
  } else {
    due = snap->entry->duration_seconds >= kLiveAnnounceSeconds;
  }
  if (!due) return;
  if (!snap->entry) snap->seen_unix = now / 1000;
  sync::PushChange c;
  c.collection = "time_segments_live";
  c.id = "live-" + snap->device;
  c.updated_at = now;
  c.payload = live_record_payload(*snap);
  auto reply = post_changes(token, {c});
  // Not accepted: decided again from the same memory next round.
  if (!reply || !reply->success()) return;
  std::lock_guard l(live_send_mutex);
  live_send_state.segment_id = snap->entry ? snap->entry->segment_id : std::nullopt;
  live_send_state.sent_at_ms = reading;
  live_send_state.sent = true;
}

std::int64_t parse_segment_cursor(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view v = *text;
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return 0;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return out;
}

Result<std::uint64_t> sync_time_segments(sync::RoundContext& ctx) {
  auto& app = ctx.app;
  auto& s = timer_state(app);
  const std::string& token = ctx.token;

  // 1. Finished entries; a failure ends the step with the push's own text.
  ZV_CHECK(push_time_segments(app, token, ctx.account_id));

  // 2. What this install records now.
  push_live_record(app, token);

  // 3. Deletions, 500 a request, all with one stamp.
  const auto tombstones = ZV_TRY(timer_list_tombstones(app));
  if (!tombstones.empty()) {
    const std::int64_t stamp = wall_ms(s);
    for (std::size_t at = 0; at < tombstones.size(); at += kSegmentPushBatch) {
      const std::size_t end = std::min(tombstones.size(), at + kSegmentPushBatch);
      std::vector<sync::PushChange> changes;
      std::vector<std::string> ids;
      for (std::size_t i = at; i < end; ++i) {
        sync::PushChange c;
        c.collection = "time_segments";
        c.id = tombstones[i].first;
        c.workspace_id = tombstones[i].second;
        c.updated_at = stamp;
        c.deleted = true;
        c.payload = Json::object();
        changes.push_back(std::move(c));
        ids.push_back(tombstones[i].first);
      }
      const auto reply = ZV_TRY(post_changes(token, changes));
      if (!reply.success()) return fail("segment tombstone push failed: HTTP {}", reply.status);
      sync::handle_push_result(app, reply_json(reply));
      ZV_CHECK(timer_forget_tombstone(app, ids));
      logf("sync: {} time entry deletions tombstoned", ids.size());
    }
  }

  // 4. The integrity findings of this account (and of nobody); failures wait for next time.
  if (auto events = timer_unsynced_integrity_events(app); events) {
    std::erase_if(*events, [&](const IntegrityEvent& e) { return e.account && *e.account != ctx.account_id; });
    if (!events->empty()) {
      const auto reply = post_changes(token, integrity_event_changes(*events, wall_ms(s)));
      if (reply && !reply->success()) {
        logf("sync: integrity log not accepted - HTTP {}", reply->status);
      } else if (reply) {
        std::vector<std::string> ids;
        for (const auto& e : *events) ids.push_back(e.id);
        (void)timer_mark_integrity_synced(app, ids);
      }
    }
  }

  // 5. Once per account database, the whole collection again.
  ZV_CHECK(with_round_db(ctx, "sync: segment cursor reset", [](store::Db& db) -> Result<void> {
    if (sync::sync_state_get(db, "seg_reattributed")) return {};
    ZV_CHECK(sync::sync_state_set(db, "seg_cursor", "0"));
    return sync::sync_state_set(db, "seg_reattributed", "1");
  }));

  // 6. The pull, page after page from the stored cursor. A recorded entry that ends a little
  // ahead of this computer's clock (no further than a clock can be off) waits in `seg_ahead`
  // (payloads by id) until the clock passes its end; a newer version of one, or its deletion,
  // takes its place. One that cannot be (further ahead, or past any bound) is set aside and
  // listed, and so is one that finds as many held as are kept: what waits never stops the
  // pull of anything else. Every readable entry meets this journal's through the one merge;
  // what this computer typed and lost goes to the round's changes to tell (even when a later
  // page fails: the merge already took what it replaced).
  std::uint64_t total = 0;
  // Today's clocks are told only by events; what the pull changed is told once, at the end.
  std::set<std::string> touched;
  const auto pulled = [&]() -> Result<void> {
    const auto now_unix = [&] { return timer_state(app).clock().now_seconds(); };
    bool any_set_aside = ZV_TRY(with_round_db(ctx, "sync: entries set aside", [](store::Db& db) -> Result<bool> {
      const auto found = ZV_TRY(db.query_value<std::int64_t>(
          "SELECT 1 FROM main.sync_set_aside WHERE collection = 'time_segments' LIMIT 1"));
      return found.has_value();
    }));
    const auto set_aside = [&](const sync::PullChange& change, const std::string& why) {
      sync::note_set_aside("sync: ", kSegmentCollection, change.id, why);
      auto kept = with_round_db(ctx, "sync: time entry set aside",
                                [&](store::Db& db) { return sync::remember_set_aside(db, change, why); });
      if (!kept) logf("sync: set-aside time_segments:{} not kept - {}", change.id, kept.error().message);
      else any_set_aside = true;
    };
    const auto readable = [&](const std::string& id) {
      if (!any_set_aside) return;
      auto read = with_round_db(ctx, "sync: time entry read",
                                [&](store::Db& db) { return sync::forget_set_aside(db, kSegmentCollection, id); });
      if (!read) logf("sync: set-aside time_segments:{} not forgotten - {}", id, read.error().message);
    };
    const auto meet = [&](const sync::PullChange& change, const TimeSegment& segment) {
      auto met = timer_insert_pulled_segment(app, segment, change.updated_at);
      if (!met) {
        set_aside(change, met.error().message);
        return;
      }
      readable(change.id);
      if (met->kind == PulledMeeting::added || met->kind == PulledMeeting::written || met->kind == PulledMeeting::merged)
        touched.insert(segment.workspace_id);
      if (met->kind == PulledMeeting::merged) {
        logf("sync: merged time entry {} with the pulled copy - the merged entry goes out", change.id);
        sync::set_sync_soon();
      }
      // Told with the rest of the round's, once it ends.
      if (!met->mine_lost.empty()) ctx.replaced.add(lost_change(change.id, *met));
    };
    // Read field by field, and its times against this computer's clock: an entry that cannot
    // be is set aside alone, told once.
    const auto read = [&](const sync::PullChange& change) -> std::optional<TimeSegment> {
      auto segment = parse_pulled_segment(change.payload);
      if (segment) {
        if (auto times = check_pulled_segment_times(*segment, now_unix()); !times)
          segment = std::unexpected(times.error());
      }
      if (!segment) {
        set_aside(change, segment.error().message);
        return std::nullopt;
      }
      return std::move(*segment);
    };

    Json ahead = ZV_TRY(with_round_db(ctx, "sync: entries ahead", [](store::Db& db) -> Result<Json> {
      Json held = Json::parse(sync::sync_state_get(db, "seg_ahead").value_or("{}"), nullptr, false);
      return held.is_object() ? held : Json::object();
    }));
    bool ahead_changed = false;
    for (auto it = ahead.begin(); it != ahead.end();) {
      const sync::PullChange change{std::string(kSegmentCollection), it.key(), false, it.value(), std::nullopt};
      auto segment = parse_pulled_segment(change.payload);
      if (segment && pulled_segment_ends_ahead(*segment, now_unix())) {
        ++it;
        continue;
      }
      // Held by an older build past the bounds (an end a day or 95 years ahead): set aside now.
      if (auto counted = read(change)) {
        meet(change, *counted);
        logf("sync: time entry {} held until this computer's clock passed its end - counted now", change.id);
      }
      it = ahead.erase(it);
      ahead_changed = true;
    }
    for (;;) {
      const auto cursor = ZV_TRY(with_round_db(ctx, "sync: segment cursor", [](store::Db& db) -> Result<std::int64_t> {
        return parse_segment_cursor(sync::sync_state_get(db, "seg_cursor"));
      }));
      sync::DirectRequest req;
      req.path = fmt::format("/v1/sync/pull?collection=time_segments&since={}&limit={}", cursor, kSegmentPullLimit);
      req.token = token;
      req.max_body = sync::kPullBodyLimit;
      const auto reply = ZV_TRY(sync::direct(req));
      if (reply.status == 426) return fail(kSegmentPullUpgradeText);
      if (reply.status == 401) return fail(kSegmentPullAuthText);
      ZV_CHECK(sync::direct_status(reply));
      if (!reply.body_read) return fail(sync::kDecodeText);
      const auto page = ZV_TRY(sync::read_pull_resp(reply.body));
      for (const auto& change : page.changes) {
        if (ahead.erase(change.id) > 0) ahead_changed = true;
        if (change.deleted) {
          readable(change.id);
          if (auto r = timer_apply_pulled_tombstone(app, change.id); !r)
            logf("sync: segment tombstone {} skipped \u2014 {}", change.id, r.error().message);
          else if (*r)
            touched.insert(**r);
          continue;
        }
        auto segment = read(change);
        if (!segment) continue;
        if (pulled_segment_ends_ahead(*segment, now_unix())) {
          if (ahead.size() >= kSegmentsHeldAhead) {
            set_aside(change, "it ends after this computer's clock, behind as many entries as wait for it");
            continue;
          }
          logf("sync: time entry {} ends after this computer's clock - held, uncounted, until then", change.id);
          ahead[change.id] = change.payload;
          ahead_changed = true;
          continue;
        }
        meet(change, *segment);
      }
      ZV_CHECK(with_round_db(ctx, "sync: segment cursor", [&](store::Db& db) -> Result<void> {
        // What waits ahead is stored with the cursor that moved past it.
        if (ahead_changed) ZV_CHECK(sync::sync_state_set(db, "seg_ahead", ahead.dump()));
        return sync::sync_state_set(db, "seg_cursor", std::to_string(page.cursor));
      }));
      ahead_changed = false;
      total += page.changes.size();
      if (!page.has_more) break;
    }
    if (ahead_changed)
      ZV_CHECK(with_round_db(ctx, "sync: entries ahead", [&](store::Db& db) -> Result<void> {
        return sync::sync_state_set(db, "seg_ahead", ahead.dump());
      }));
    return {};
  }();
  if (!pulled) {
    for (const auto& workspace : touched) notify_time_today_changed(app, workspace);
    return std::unexpected(pulled.error());
  }

  // 7. Entries other installs were recording when they fell silent.
  const auto rebuilt = timer_apply_live_records(app);
  for (const auto& [workspace, seconds] : rebuilt) touched.insert(workspace);
  for (const auto& workspace : touched) notify_time_today_changed(app, workspace);
  if (!rebuilt.empty()) sync::set_sync_soon();
  return total;
}

Result<void> quit_push_task(commands::AppHandle& app, const std::string& token, const std::string& account_id) {
  return push_time_segments(app, token, account_id);
}

void upload_time_entries_at_quit(commands::AppHandle& app, std::stop_token stop) {
  auto* session = app.states().try_get<sync::SyncSession>();
  if (!session || !app.states().try_get<TimerState>()) return;
  const auto now = sync::session_now(*session);
  if (!now || now->token.empty()) return;
  // The quit list's bound cancels the request in flight; the hook is joined, never left running.
  sync::ScopedRequestCancel cancel{CancelToken(stop)};
  const auto pushed = quit_push_task(app, now->token, now->account_id);
  if (pushed) {
    log_line("quit: time entries uploaded");
  } else if (stop.stop_requested()) {
    log_line("quit: upload timed out - time entries go up at the next launch");
  } else {
    logf("quit: time entries not uploaded ({}) - they go up at the next launch", pushed.error().message);
  }
}

void register_segment_sync(commands::AppHandle& app) {
  register_time_journal_guard();
  sync::round_steps(app.states())
      .fill(sync::RoundSlot::time_segments, {[](sync::RoundContext& ctx) -> Result<std::uint64_t> {
              // No journal, nothing to exchange (a start-up that stopped before it).
              if (!ctx.app.states().try_get<TimerState>()) return std::uint64_t{0};
              return sync_time_segments(ctx);
            },
                                             {}});
  commands::quit_hooks(app.states())
      .add("upload_time_entries_at_quit", kQuitUploadBound,
           [&app](std::stop_token stop) { upload_time_entries_at_quit(app, std::move(stop)); });
}

}  // namespace zv::timetrack
