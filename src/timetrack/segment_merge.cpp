#include "timetrack/segment_merge.h"

#include <algorithm>
#include <set>

#include "core/log.h"
#include "store/transaction.h"
#include "sync/replaced.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"

namespace zv::timetrack {

namespace {


// What an invoice bills of an entry: while it is on one, these are the invoice's.
constexpr const char* kBilled[] = {"workspace_id", "category_id", "started_at_unix", "duration_seconds", "project_id"};

std::string text_of(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

const Json& member(const Json& record, const char* key) {
  static const Json kNull;
  if (!record.is_object()) return kNull;
  auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

bool invoiced(const Json* record) { return record && member(*record, "invoice_id").is_string(); }

bool billed_differ(const Json& a, const Json& b) {
  return std::any_of(std::begin(kBilled), std::end(kBilled),
                     [&](const char* k) { return member(a, k) != member(b, k); });
}

Result<std::optional<TimeSegment>> read_row(store::Db& db, std::string_view id) {
  auto st = ZV_TRY(db.prepare_cached("SELECT " + std::string(kSegmentColumns) + " FROM time_segments WHERE id = ?1"));
  ZV_CHECK(st.bind(1, id));
  if (!ZV_TRY(st.step())) return std::optional<TimeSegment>();
  TimeSegment t = read_segment_row(st);
  st.reset();
  return std::optional<TimeSegment>(std::move(t));
}

// Writes a version over the entry here; unsent, it is a change of this computer's (the
// journal's triggers keep its base). `keep_invoice`: a copy without an invoice stamp leaves
// this computer's in place (the copy never says it was lifted).
Result<void> write_row(store::Db& db, const TimeSegment& t, bool synced, bool keep_invoice = false) {
  return db.execute(
      "UPDATE time_segments SET workspace_id = ?2, category_id = ?3, started_at_unix = ?4, duration_seconds = ?5, "
      "closed = ?6, close_reason = ?7, note = ?8, account = ?9, "
      "invoice_id = CASE WHEN ?13 THEN COALESCE(?10, invoice_id) ELSE ?10 END, project_id = ?11, synced = ?12 "
      "WHERE id = ?1",
      t.id, t.workspace_id, t.category_id, t.started_at_unix, t.duration_seconds, t.closed, t.close_reason, t.note,
      t.account, t.invoice_id, t.project_id, synced, keep_invoice);
}

Result<void> insert_row(store::Db& db, const TimeSegment& t) {
  return db.execute(
      "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
      "close_reason, synced, note, account, invoice_id, project_id, pulled) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11, 1)",
      t.id, t.workspace_id, t.category_id, t.started_at_unix, t.duration_seconds, t.closed, t.close_reason, t.note,
      t.account, t.invoice_id, t.project_id);
}

Result<void> forget_base(store::Db& db, std::string_view id) {
  return db.execute("DELETE FROM segment_base WHERE id = ?1", id);
}

// The copy now here is what a further change is made from; it goes out no earlier than
// just after the copy it met.
Result<void> rebase(store::Db& db, std::string_view id, const Json& theirs, std::optional<std::int64_t> theirs_at) {
  return db.execute(
      "INSERT INTO segment_base (id, base, stamp_ms) VALUES (?1, ?2, MAX(zv_change_ms(), COALESCE(?3, 0))) "
      "ON CONFLICT(id) DO UPDATE SET base = excluded.base, taken = NULL, "
      "stamp_ms = MAX(COALESCE(segment_base.stamp_ms, 0), excluded.stamp_ms)",
      id, text_of(theirs), theirs_at ? std::optional<std::int64_t>(*theirs_at + 1) : std::nullopt);
}

Result<bool> provisional(store::Db& db, std::string_view id) {
  const auto n = ZV_TRY(db.query_value<std::int64_t>("SELECT COUNT(*) FROM provisional_segments WHERE id = ?1", id));
  return n.value_or(0) > 0;
}

Result<TimeSegment> as_segment(const Json& record) { return parse_pulled_segment(record); }

bool seen_ours(const Json& base, const Json& taken, const Json& mine, const Json& theirs) {
  for (const auto& [key, t] : theirs.items()) {
    const Json& values = member(taken, key.c_str());
    if (!values.is_array() || t == member(base, key.c_str()) || t != member(mine, key.c_str())) continue;
    if (std::find(values.begin(), values.end(), t) != values.end()) return true;
  }
  return false;
}

}  // namespace

Result<SegmentBase> segment_base(store::Db& journal, std::string_view id) {
  SegmentBase out;
  auto st = ZV_TRY(journal.prepare_cached("SELECT base, stamp_ms, taken FROM segment_base WHERE id = ?1"));
  ZV_CHECK(st.bind(1, id));
  if (!ZV_TRY(st.step())) return out;
  out.kept = true;
  if (!st.is_null(0)) {
    Json parsed = Json::parse(st.text(0), nullptr, false);
    if (parsed.is_object()) out.base = std::move(parsed);
  }
  if (!st.is_null(1)) out.stamp = st.int64(1);
  if (!st.is_null(2)) {
    Json parsed = Json::parse(st.text(2), nullptr, false);
    if (parsed.is_object()) out.taken = std::move(parsed);
  }
  st.reset();
  return out;
}

Result<std::map<std::string, std::int64_t>> segment_change_stamps(store::Db& journal) {
  std::map<std::string, std::int64_t> out;
  auto st = ZV_TRY(journal.prepare_cached(
      "SELECT b.id, b.stamp_ms FROM segment_base b JOIN time_segments t ON t.id = b.id "
      "WHERE t.synced = 0 AND b.stamp_ms IS NOT NULL"));
  while (ZV_TRY(st.step())) out.emplace(st.text(0), st.int64(1));
  return out;
}

Result<void> note_segment_taken(store::Db& journal, const TimeSegment& sent) {
  const SegmentBase kept = ZV_TRY(segment_base(journal, sent.id));
  if (!kept.kept) return {};
  Json values = kept.taken ? *kept.taken : Json::object();
  constexpr std::size_t kTakenKept = 16;
  const Json payload = segment_payload(sent);
  for (const auto& [key, v] : payload.items()) {
    Json& list = values[key];
    if (!list.is_array()) list = Json::array();
    if (std::find(list.begin(), list.end(), v) != list.end()) continue;
    list.push_back(v);
    if (list.size() > kTakenKept) list.erase(list.begin());
  }
  return journal.execute("UPDATE segment_base SET taken = ?2 WHERE id = ?1", sent.id, text_of(values));
}

namespace {

enum class Billed { merged, mine, theirs };

// The meeting past the guard: `billed`, which side's billed time stands (an invoice's).
Result<PulledMeeting> meet_copy(store::Db& journal, const TimeSegment& pulled, std::optional<std::int64_t> updated_at,
                                Billed billed) {
  PulledMeeting out;
  out.workspace_id = pulled.workspace_id;
  const Json theirs = segment_payload(pulled);
  return store::in_transaction(journal, [&]() -> Result<PulledMeeting> {
    const auto row = ZV_TRY(read_row(journal, pulled.id));
    if (!row) {
      ZV_CHECK(insert_row(journal, pulled));
      out.kind = PulledMeeting::added;
      return out;
    }
    const Json mine = segment_payload(*row);
    // Rebuilt here from another computer's live record: none of it is this computer's, and
    // the copy its own computer finished is the entry.
    if (ZV_TRY(provisional(journal, pulled.id)) || (!row->synced && row->close_reason == "recovered-live")) {
      ZV_CHECK(write_row(journal, pulled, true));
      ZV_CHECK(journal.execute("DELETE FROM provisional_segments WHERE id = ?1", pulled.id));
      ZV_CHECK(forget_base(journal, pulled.id));
      return out;
    }
    const SegmentBase base = ZV_TRY(segment_base(journal, pulled.id));
    if (mine == theirs) {
      // This computer's own version back: nothing is left to send; the base stays.
      if (!row->synced) ZV_CHECK(journal.execute("UPDATE time_segments SET synced = 1 WHERE id = ?1", pulled.id));
      out.kind = PulledMeeting::same;
      return out;
    }
    if (!base.kept && billed == Billed::merged) {
      // Changed here from no copy the server had (made here, its first push still to come).
      if (!row->synced) {
        out.kind = PulledMeeting::kept_here;
        return out;
      }
      ZV_CHECK(write_row(journal, pulled, true, true));
      return out;
    }
    const bool waits = !row->synced;
    const bool mine_later = updated_at && base.stamp && *base.stamp >= *updated_at;
    // The very copy this computer already merged with, sent again over the merged entry the
    // server took: the other side chose its version; the later stands and ours is offered.
    const bool met_again = !waits && base.base && sync::sent_again(*base.base, mine, theirs);
    // A copy that holds a change of ours the server took (a value this entry has here, taken,
    // unlike its base) was saved after its computer had seen our version: what it changes
    // besides was changed over ours on purpose, and is no loss of ours to offer.
    const bool saw_ours =
        !waits && !met_again && base.base && base.taken && seen_ours(*base.base, *base.taken, mine, theirs);
    sync::Merged merged =
        saw_ours ? sync::merge(kSegmentCollection, mine, mine, theirs, false)
                 : sync::merge(kSegmentCollection, met_again ? std::nullopt : base.base, mine, theirs,
                               met_again ? false : mine_later, met_again ? std::nullopt : base.taken);
    if (billed != Billed::merged) {
      // The time an invoice bills stands as the invoiced side has it: a change of it on the
      // other side may not be kept, so none is offered.
      const Json& from = billed == Billed::mine ? mine : theirs;
      for (const char* k : kBilled) {
        merged.record[k] = from[k];
        std::erase(merged.mine_lost, std::string(k));
      }
      merged.record["invoice_id"] = from["invoice_id"];
    }
    Json now = theirs;
    if (sync::differs_from(merged.record, theirs)) {
      const TimeSegment written = ZV_TRY(as_segment(merged.record));
      ZV_CHECK(write_row(journal, written, false));
      ZV_CHECK(rebase(journal, pulled.id, theirs, updated_at));
      now = segment_payload(written);
      out.kind = sync::differs_from(merged.record, mine) ? PulledMeeting::merged : PulledMeeting::kept_here;
    } else {
      ZV_CHECK(write_row(journal, pulled, true));
      ZV_CHECK(forget_base(journal, pulled.id));
    }
    if (!merged.mine_lost.empty()) {
      out.mine_lost = merged.mine_lost;
      out.now = now;
      out.kept = now;
      for (const auto& column : merged.mine_lost) out.kept[column] = mine[column];
    }
    return out;
  });
}

}  // namespace

Result<PulledMeeting> meet_pulled_segment(store::Db& journal, const TimeSegment& pulled,
                                          std::optional<std::int64_t> updated_at) {
  const auto row = ZV_TRY(read_row(journal, pulled.id));
  if (row && sync::has_merge_guard(kSegmentCollection)) {
    const Json mine = segment_payload(*row);
    const Json theirs = segment_payload(pulled);
    const sync::Meeting meeting{"pull", kSegmentCollection, pulled.id, &mine, &theirs};
    if (sync::guard_settles(journal, meeting)) {
      PulledMeeting out;
      out.kind = PulledMeeting::settled;
      out.workspace_id = pulled.workspace_id;
      return out;
    }
  }
  // On an invoice elsewhere: its billed time is the invoice's.
  const bool billed_elsewhere = row && !row->invoice_id && pulled.invoice_id;
  return meet_copy(journal, pulled, updated_at, billed_elsewhere ? Billed::theirs : Billed::merged);
}

bool time_journal_guard(store::Db& db, const sync::Meeting& m) {
  if (m.collection != kSegmentCollection) return false;
  if (m.road == "pull") {
    if (!m.mine) return false;
    if (member(*m.mine, "closed") == false) {
      logf("sync: time entry {} is being recorded here - the copy from elsewhere waits for it to finish", m.id);
      return true;
    }
    // On an invoice elsewhere, the merge keeps what it bills (see meet_pulled_segment).
    if (!m.theirs || !invoiced(m.mine) || !billed_differ(*m.mine, *m.theirs)) return false;
    // On an invoice here: the invoice's time stands, the rest merges, and the entry goes out
    // again over the copy.
    auto theirs = as_segment(*m.theirs);
    auto settled = theirs ? meet_copy(db, *theirs, std::nullopt, Billed::mine) : std::unexpected(theirs.error());
    if (settled && settled->kind == PulledMeeting::written) {
      // Nothing of this computer's differed but the billed time: it goes out all the same.
      (void)db.execute("UPDATE time_segments SET synced = 0 WHERE id = ?1", m.id);
    }
    if (!settled) logf("sync: time entry {} on an invoice could not be settled - {}", m.id, settled.error().message);
    else logf("sync: time entry {} is on an invoice here - its billed time is the invoice's", m.id);
    return true;
  }
  if (m.road == "keep mine") {
    if (!m.app || !m.mine || !m.mine->is_object()) return false;
    auto* state = m.app->states().try_get<TimerState>();
    if (!state) return false;
    std::optional<std::string> workspace;
    {
      auto t = lock_timer(*state);
      store::Db& journal = t->journal.db;
      const auto row = read_row(journal, m.id);
      if (!row) return false;
      if (!*row || (*row)->invoice_id || !(*row)->closed) {
        // Gone, on an invoice since, or recording again: nothing of the kept version may be
        // written over it.
        logf("sync: the kept version of time entry {} is not written again - the entry is {}", m.id,
             !*row ? "gone" : (*row)->invoice_id ? "on an invoice" : "being recorded");
        sync::forget_replaced(db, m.collection, m.id);
        return true;
      }
      Json written = segment_payload(**row);
      for (const auto& [key, value] : m.mine->items()) {
        if (!sync::field_words(m.collection, key)) continue;
        if (m.offered_against && member(*m.offered_against, key.c_str()) == value) continue;
        written[key] = value;
      }
      const auto segment = as_segment(written);
      if (!segment) return false;
      if (auto done = write_row(journal, *segment, false); !done) {
        logf("sync: the kept version of time entry {} could not be written - {}", m.id, done.error().message);
        return false;
      }
      workspace = segment->workspace_id;
    }
    sync::forget_replaced(db, m.collection, m.id);
    if (workspace) notify_time_today_changed(*m.app, *workspace);
    return true;
  }
  return false;
}

void register_time_journal_guard() { sync::register_merge_guard(kSegmentCollection, time_journal_guard); }

}  // namespace zv::timetrack
