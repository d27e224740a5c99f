/*
 * Brings one Outlook calendar from Microsoft Graph into calendar_entries, either in full over a
 * fixed window or incrementally from a stored delta link. extcal_pull_ms drives a round: it stages
 * the delta pages, reads series instances and master data, then stores the items through
 * MsEventApplier in short locked slices. Entries that seem deleted are first gathered, then probed
 * through Graph's batch endpoint, and the ones confirmed gone are deleted in a last transaction
 * that also moves the cursor. Network calls run without the database lock, so each later hold
 * checks again that the link is still the one the round began with. Workspace settings such as
 * sync_cursor, msmasterfix and msconfirm_present carry state from one round to the next, and a
 * round that fails early leaves the cursor where it was.
 */
#include "extcal/ms_pull.h"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "calendar/services.h"
#include "core/encode.h"
#include "core/log.h"
#include "core/utf8.h"
#include "extcal/fields.h"
#include "extcal/link.h"
#include "extcal/ms_series.h"
#include "extcal/services.h"
#include "extcal/time_text.h"
#include "extcal/tokens.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/transaction.h"
#include "sync/http.h"
#include "sync/journal.h"

namespace zv::extcal {

using store::DbState;

// Seconds outside the two bounds give an empty string instead of a malformed timestamp. The pull
// passes now minus 90 days and now plus 365 days, well inside them.
std::string graph_time_text(std::int64_t seconds) {
  constexpr std::int64_t kMax = 253'402'300'799;  // 9999-12-31T23:59:59Z
  if (seconds > kMax || seconds < -62'135'596'800) return {};
  return utc_clock(seconds) + "Z";
}

// Graph's dateTime carries no zone of its own, and graph_get asks for UTC, so text without a zone
// gets a Z before parsing. YYYY-MM-DDTHH:MM:SS is 19 characters, hence the minimum, and an offset
// such as +02:00 adds six, hence 25. With a fraction like .0000000 the sixth character from the
// end is a digit, so such text counts as unzoned.
std::optional<std::int64_t> parse_graph_time(const std::string& text) {
  if (text.size() < 19) return std::nullopt;
  const char last = text.back();
  const bool zoned = last == 'Z' || last == 'z' || (text.size() >= 25 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-'));
  return parse_rfc3339(zoned ? text : text + "Z");
}

// Collects across pages, so an occurrence may come before or after its master. masters_ keeps
// arrival order without duplicates, named_ holds the series that some listed occurrence belongs
// to, and ids_ is the union of both.
void SeriesPlanner::add(const Json& item) {
  const DeltaItemKind k = graph_delta_item_kind(item);
  if (k.kind == DeltaItemKind::SeriesMaster) {
    if (std::find(masters_.begin(), masters_.end(), k.id) == masters_.end()) masters_.push_back(k.id);
    ids_.insert(k.id);
  } else if (k.kind == DeltaItemKind::Event && k.series_master_id) {
    named_.insert(*k.series_master_id);
    ids_.insert(*k.series_master_id);
  }
}

SeriesPlan SeriesPlanner::finish(bool full) const {
  SeriesPlan plan;
  plan.ids = ids_;
  for (const auto& m : masters_) {
    // An incremental pull skips a master whose occurrences came in the same listing. With masters
    // A and B and one occurrence of A, it reads the instances of B alone, while a full pull reads
    // both; ids holds A and B either way.
    if (full || named_.empty() || !named_.contains(m)) plan.to_read.push_back(m);
  }
  return plan;
}

SeriesPlan plan_ms_series_reads(const std::vector<Json>& items, bool full) {
  SeriesPlanner planner;
  for (const auto& item : items) planner.add(item);
  return planner.finish(full);
}

// An occurrence can arrive without the text its series shares, so title, notes and attendees fall
// back to the master's data. Times, etag, organizer flag and blocking come from the item itself.
ProviderEvent map_graph_event(const Json& event, const std::string& id, const MasterDataMap& masters) {
  const MsMasterData* master = nullptr;
  if (auto sid = string_member(event, "seriesMasterId"); sid && !masters.empty()) {
    if (auto it = masters.find(*sid); it != masters.end()) master = &it->second;
  }
  ProviderEvent e;
  e.provider_id = id;
  if (auto s = string_member(event, "subject")) e.title = *s;
  else e.title = master ? master->title : "(no title)";
  // An empty preview counts as absent, so the master's notes still get their turn.
  if (auto p = string_member(event, "bodyPreview"); p && !p->empty()) e.notes = p;
  else if (master) e.notes = master->notes;
  e.etag = string_member(event, "@odata.etag");
  // Must be set before the loop below, which picks the date-only or the date-and-time parser by
  // it. A missing flag means a timed event.
  e.all_day = bool_member(event, "isAllDay") == true;
  for (auto [key, out] : {std::pair{"start", &e.start}, std::pair{"end", &e.end}}) {
    if (const Json* t = member(event, key)) {
      if (auto dt = string_member(*t, "dateTime")) *out = e.all_day ? parse_graph_date_only(*dt) : parse_graph_time(*dt);
    }
  }
  e.attendee_emails = attendee_emails_json(event, ProviderKind::microsoft);
  // The fallback applies when no attendee value at all came out of the item.
  if (!e.attendee_emails && master) e.attendee_emails = master->attendee_emails;
  const GraphBlocks b = graph_event_blocks_time(event);
  e.blocks_time = b.blocks;
  e.away = b.away;
  e.is_organizer = bool_member(event, "isOrganizer");
  return e;
}

// ---- batched probes --------------------------------------------------------------------------

std::string graph_event_probe_path(const std::string& kind, const std::string& calendar_id, const std::string& event_id) {
  // Kind "c" looks the event up inside the linked calendar, any other kind in the whole mailbox.
  // The pull asks for both, because read_batch_responses counts an event as present when either
  // path finds it. Selecting just the id keeps the replies small.
  if (kind == "c") {
    return "/me/calendars/" + sync::percent_encode(calendar_id) + "/events/" + sync::percent_encode(event_id) +
           "?$select=id";
  }
  return "/me/events/" + sync::percent_encode(event_id) + "?$select=id";
}

// Graph takes at most 20 requests in a batch, and each event needs one per kind: 2 kinds give 10
// events, 3 give 6 (18 requests). Zero kinds is treated as one, and the result is at least 1, so
// the loop in graph_batch moves forward on each pass.
std::size_t batch_chunk_size(std::size_t kinds) {
  const std::size_t k = std::max<std::size_t>(kinds, 1);
  return k > 20 ? 1 : std::max<std::size_t>(20 / k, 1);
}

namespace {

// Nineteen digits at most, since even nineteen nines fit in 64 bits and the multiplication cannot
// overflow. One leading plus is accepted; an empty string or any other character gives no value.
std::optional<std::uint64_t> small_decimal(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

}  // namespace

// Matches each answer to its event through the request id that graph_batch made: "3c" is position
// 3 in this chunk, kind "c". Answers may come in any order. A reply without a responses array
// settles nothing, and an event that fits none of the three sets must be read as unknown, not as
// gone.
BatchOutcome read_batch_responses(const Json& reply, const std::vector<std::string>& ids,
                                  const std::vector<std::string>& kinds) {
  BatchOutcome out;
  const Json* responses = member(reply, "responses");
  if (!responses || !responses->is_array()) return out;
  std::map<std::size_t, std::vector<std::pair<std::string, int>>> answers;
  for (const auto& r : *responses) {
    auto id = string_member(r, "id");
    if (!id) continue;
    for (const auto& kind : kinds) {
      // The id must be longer than the kind, so that a position is left over to parse.
      if (id->size() <= kind.size() || !id->ends_with(kind)) continue;
      auto pos = small_decimal(std::string_view(*id).substr(0, id->size() - kind.size()));
      // Positions outside the chunk are dropped here because the loop below indexes ids with them.
      if (!pos || *pos >= ids.size()) continue;
      const Json* st = member(r, "status");
      // A missing, non-integer or out-of-range status becomes 0, which proves neither presence nor
      // absence.
      const int status = st && st->is_number_integer() && st->get<std::int64_t>() >= 0 && st->get<std::int64_t>() < 1000
                             ? static_cast<int>(st->get<std::int64_t>())
                             : 0;
      if (status == 429) out.rate_limited = true;
      answers[static_cast<std::size_t>(*pos)].emplace_back(kind, status);
      break;
    }
  }
  for (const auto& [pos, list] : answers) {
    // One success under any kind settles the event as present, whatever the other paths said.
    if (std::any_of(list.begin(), list.end(), [](const auto& a) { return a.second >= 200 && a.second <= 299; })) {
      out.present.insert(ids[pos]);
      continue;
    }
    // True when each requested kind has an answer with one of these statuses, so a lost answer
    // keeps the event out of both sets. For example, c=404 with m=410 is gone and refused, c=400
    // with m=404 is refused only, and c=404 with m=500 is neither.
    auto every = [&](std::initializer_list<int> statuses) {
      return std::all_of(kinds.begin(), kinds.end(), [&](const std::string& k) {
        return std::any_of(list.begin(), list.end(), [&](const auto& a) {
          return a.first == k && std::find(statuses.begin(), statuses.end(), a.second) != statuses.end();
        });
      });
    };
    if (every({404, 410})) out.gone.insert(ids[pos]);
    if (every({400, 404, 410})) out.refused.insert(ids[pos]);
  }
  return out;
}

// Works through the events chunk by chunk and stops at the first failure, returning what the
// earlier chunks settled. Events that were not reached appear in no set, so callers must not take
// silence as proof of deletion.
BatchOutcome graph_batch(const std::string& graph_base, const std::string& token, const std::string& calendar_id,
                         const std::vector<std::string>& event_ids, const std::vector<std::string>& kinds) {
  BatchOutcome out;
  const std::size_t chunk = batch_chunk_size(kinds.size());
  for (std::size_t from = 0; from < event_ids.size(); from += chunk) {
    const std::vector<std::string> ids(event_ids.begin() + static_cast<std::ptrdiff_t>(from),
                                       event_ids.begin() + static_cast<std::ptrdiff_t>(std::min(event_ids.size(), from + chunk)));
    Json requests = Json::array();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (const auto& kind : kinds) {
        // The number is the position within this chunk, not within event_ids, which is why
        // read_batch_responses below is given the chunk's own ids.
        requests.push_back({{"id", std::to_string(i) + kind},
                            {"method", "GET"},
                            {"url", graph_event_probe_path(kind, calendar_id, ids[i])}});
      }
    }
    auto req = provider_request("POST", graph_base + "/v1.0/$batch");
    req.headers.emplace_back("Authorization", "Bearer " + token);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = Json{{"requests", requests}}.dump();
    auto reply = provider_http_client().send(req);
    if (!reply) break;
    if (reply->status == 429) {
      out.rate_limited = true;
      break;
    }
    if (!reply->success() || !reply->body_read) break;
    auto j = sync::parse_reply_json(reply->body);
    if (!j) break;
    BatchOutcome part = read_batch_responses(*j, ids, kinds);
    // The answers are merged before the rate-limit test, so a partly throttled batch still hands
    // over what it did settle.
    out.gone.insert(part.gone.begin(), part.gone.end());
    out.present.insert(part.present.begin(), part.present.end());
    out.refused.insert(part.refused.begin(), part.refused.end());
    if (part.rate_limited) {
      out.rate_limited = true;
      break;
    }
  }
  return out;
}

// ---- repairs ---------------------------------------------------------------------------------

namespace {

// Reads a stored JSON list of strings. The parse does not throw; missing text, bad JSON or a
// non-array gives an empty list, and a single non-string element voids the whole list instead of
// returning part of it.
std::vector<std::string> text_array(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  auto j = Json::parse(*text, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& v : j) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<std::string> read_msseries(store::Db& db, const std::string& ws) {
  return text_array(extcal_setting(db, ws, "msseries"));
}

void write_msseries(store::Db& db, const std::string& ws, const std::vector<std::string>& ids) {
  // An empty list removes the setting instead of storing an empty array; read_msseries gives an
  // empty list for both.
  if (ids.empty()) delete_extcal_setting(db, ws, "msseries");
  else put_extcal_setting(db, ws, "msseries", write_json_string_array(ids));
}

// Removes just the named ids from the list as it is now, so ids that were added while a pull was
// running survive. Nothing is written when none of them was found.
void prune_msseries(store::Db& db, const std::string& ws, const std::vector<std::string>& ids) {
  auto list = read_msseries(db, ws);
  const auto before = list.size();
  std::erase_if(list, [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); });
  if (list.size() != before) write_msseries(db, ws, list);
}

// Returns the imported ids first and the authored ids second. An id with no stored row is in
// neither set, and one with rows of both origins is in both. The IS comparison gives 0 for a null
// origin, so such rows count as imported. If the statement cannot be prepared, both sets come back
// empty.
std::pair<std::set<std::string>, std::set<std::string>> split_ms_series_by_origin(store::Db& db, const std::string& ws,
                                                                                 const std::set<std::string>& ids) {
  std::set<std::string> imported, authored;
  for (const auto& id : ids) {
    auto st = db.prepare_cached(
        "SELECT external_origin IS 'local' FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms'"
        " AND external_id = ?2");
    if (!st) return {};
    if (!st->bind_all(ws, id)) continue;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      (st->int64(0) == 1 ? authored : imported).insert(id);
    }
  }
  return {imported, authored};
}

// Gives the next value of the msmasterfix marker, or nothing to leave it alone. Any value other
// than "1" makes the next pull a full one. Starting without a marker, incomplete full pulls write
// "try1", then "try2", and the third writes "1" so that full pulls do not repeat forever. A
// complete full pull writes "1" at once, and an incomplete incremental one writes "try0", which
// asks for a full pull with a fresh count.
std::optional<std::string> next_msmasterfix(const std::optional<std::string>& current, bool full, bool complete) {
  std::uint64_t n = 1;
  if (current && current->starts_with("try")) {
    // An unreadable or oversized count is ignored and counting starts at 1 again.
    if (auto v = small_decimal(std::string_view(*current).substr(3)); v && *v <= 0xFFFFFFFFull) n = *v + 1;
  }
  if (full && complete) return current == "1" ? std::nullopt : std::optional<std::string>("1");
  if (full) return n <= 2 ? "try" + std::to_string(n) : std::string("1");
  if (complete) return std::nullopt;
  return std::string("try0");
}

AppliedIds::AppliedIds(std::initializer_list<std::string_view> ids) {
  for (auto id : ids) insert(id);
}

// The set keeps hashes instead of the ids, to stay small on large calendars. Two ids with the same
// hash make contains answer yes for one that was not inserted; in the sweep that means an entry is
// kept, not deleted. std::hash values may differ between runs, so they must not be stored.
std::uint64_t AppliedIds::hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

void AppliedIds::insert(std::string_view id) {
  const std::uint64_t h = hash_of(id);
  // Notes the first value that breaks ascending order, so that contains sorts only when it has to.
  // Equal neighbours do no harm to the binary search.
  if (sorted_ && !hashes_.empty() && hashes_.back() > h) sorted_ = false;
  hashes_.push_back(h);
}

// Sorts and removes duplicates on the first lookup after unordered inserts, so a const call still
// changes the object, and two threads must not query the same one at once. Finishing the inserts
// before the lookups avoids sorting again and again.
bool AppliedIds::contains(std::string_view id) const {
  if (!sorted_) {
    std::sort(hashes_.begin(), hashes_.end());
    hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
    sorted_ = true;
  }
  return std::binary_search(hashes_.begin(), hashes_.end(), hash_of(id));
}

// Lists stored entries that a full pull should have brought but did not. They are suspects, and
// nothing is deleted until Graph confirms it. An imported row must belong to this account and to
// this calendar or to none; a local one must be linked to this calendar. The range includes from
// and excludes to, and entries with a pending writeback are left out. A failed query gives no
// suspects, so nothing is swept.
std::vector<SweepCandidate> ms_sweep_candidates(store::Db& db, const std::string& ws, const std::string& calendar_id,
                                                std::int64_t from, std::int64_t to, const std::string& account_id,
                                                const AppliedIds& applied) {
  std::vector<SweepCandidate> out;
  auto st = db.prepare(
      "SELECT id, external_id FROM calendar_entries c WHERE workspace_id = ?1 AND external_provider = ?2"
      " AND external_id IS NOT NULL"
      " AND ((COALESCE(external_origin, 'provider') = 'provider' AND created_by = ?5"
      " AND (external_calendar_id IS NULL OR external_calendar_id IS ?6))"
      " OR (external_origin IS 'local' AND external_calendar_id IS ?6))"
      " AND start_unix >= ?3 AND start_unix < ?4"
      " AND NOT EXISTS (SELECT 1 FROM extcal_writeback w WHERE w.entry_id = c.id)");
  if (!st) {
    logf("extcal: sweep query failed for {} - {}", ws, st.error().message);
    return out;
  }
  if (!st->bind_all(ws, std::string("ms"), from, to, account_id, calendar_id)) return out;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    SweepCandidate c{st->text(0), st->text(1)};
    if (!applied.contains(c.provider_id)) out.push_back(std::move(c));
  }
  return out;
}

std::set<std::string> read_msconfirm_present(store::Db& db, const std::string& ws) {
  auto list = text_array(extcal_setting(db, ws, "msconfirm_present"));
  return {list.begin(), list.end()};
}

// A removal from Graph carries little more than an id, so the stored rows tell which entry it
// means and whether it was authored here. An event that was not stored gives an empty list, and
// the removal has no further effect.
std::vector<RemovalRecord> find_removed_ms_entries(store::Db& db, const std::string& ws, const std::string& provider_id) {
  std::vector<RemovalRecord> out;
  auto st = db.prepare_cached(
      "SELECT id, external_origin IS 'local' FROM calendar_entries WHERE external_provider = 'ms' AND external_id = ?1"
      " AND workspace_id = ?2");
  if (!st || !st->bind_all(provider_id, ws)) return out;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    out.push_back({st->text(0), provider_id, st->int64(1) == 1});
  }
  return out;
}

// The order matters because the pull probes only the first 200 ids: removals of entries authored
// here come first, then removed imports, then sweep candidates. Candidates that an earlier round
// found present are skipped, which leaves room for those not yet checked. A repeated id keeps its
// first place.
std::vector<std::string> ms_confirm_list(const std::vector<RemovalRecord>& removals,
                                         const std::vector<SweepCandidate>& candidates,
                                         const std::set<std::string>& confirmed_present) {
  std::vector<std::string> out;
  auto add = [&](const std::string& id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  for (const auto& r : removals) {
    if (r.authored) add(r.provider_id);
  }
  for (const auto& r : removals) {
    if (!r.authored) add(r.provider_id);
  }
  for (const auto& c : candidates) {
    if (!confirmed_present.contains(c.provider_id)) add(c.provider_id);
  }
  return out;
}

std::int64_t remove_gone_sweep_entries(store::Db& db, const std::string& ws, const std::vector<SweepCandidate>& gone) {
  std::int64_t n = 0;
  for (const auto& c : gone) {
    // The lock was released while Graph was asked, so the row is checked again: it must still
    // carry the same external id and have no writeback waiting. Otherwise the confirmation no
    // longer speaks for this entry, and it stays.
    auto still = db.query_value<std::int64_t>(
        "SELECT 1 FROM calendar_entries c WHERE id = ?1 AND workspace_id = ?2 AND external_id = ?3"
        " AND NOT EXISTS (SELECT 1 FROM extcal_writeback w WHERE w.entry_id = c.id)",
        c.entry_id, ws, c.provider_id);
    if (!still || !*still) continue;
    (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", c.entry_id);
    (void)db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", c.entry_id);
    // The change count belongs to the latest statement, so it is read right after this delete.
    // Rows that refer to the entry were removed first.
    if (db.execute("DELETE FROM calendar_entries WHERE id = ?1", c.entry_id)) n += db.changes();
  }
  return n;
}

// Deletes the confirmed removals and returns the authored count first, the imported count second.
// Records whose id is not in gone are left as they are.
std::pair<std::int64_t, std::int64_t> remove_gone_ms_removals(store::Db& db, const std::vector<RemovalRecord>& removals,
                                                              const std::set<std::string>& gone) {
  std::int64_t authored = 0, imported = 0;
  for (const auto& r : removals) {
    if (!gone.contains(r.provider_id)) continue;
    if (r.authored) {
      // The conditions repeat what was true when the removal was recorded, so an entry relinked or
      // changed in origin since then is not deleted.
      if (db.execute("DELETE FROM calendar_entries WHERE id = ?1 AND external_id = ?2 AND external_origin IS 'local'",
                     r.entry_id, r.provider_id)) {
        authored += db.changes();
      }
      continue;
    }
    // Tests the import again before anything is touched, because the overrides and tags below are
    // deleted by entry id alone.
    auto still = db.query_value<std::int64_t>(
        "SELECT 1 FROM calendar_entries WHERE id = ?1 AND external_id = ?2"
        " AND COALESCE(external_origin, 'provider') = 'provider'",
        r.entry_id, r.provider_id);
    if (!still || !*still) continue;
    (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", r.entry_id);
    (void)db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", r.entry_id);
    // The count must be taken before the writeback delete, which would replace it. Unlike in the
    // sweep, a waiting writeback does not hold back a confirmed removal; its row goes with the
    // entry.
    if (db.execute("DELETE FROM calendar_entries WHERE id = ?1", r.entry_id) && db.changes() > 0) {
      imported += db.changes();
      (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", r.entry_id);
    }
  }
  return {authored, imported};
}

// ---- the apply -------------------------------------------------------------------------------

void record_prov_series(store::Db& db, const std::string& ws, const std::string& provider_id, const Json& event) {
  std::optional<std::string> series = string_member(event, "seriesMasterId");
  // An empty series id, or one equal to the event's own id, is stored as null. The update compares
  // with IS NOT, which handles nulls, so a row that leaves its series is cleared and an unchanged
  // row is not written again.
  if (series && (series->empty() || *series == provider_id)) series.reset();
  (void)sync::without_journal(db, [&]() -> Result<void> {
    (void)db.execute(
        "UPDATE calendar_entries SET prov_series = ?3 WHERE workspace_id = ?1 AND external_provider = 'ms'"
        " AND external_id = ?2 AND prov_series IS NOT ?3",
        ws, provider_id, series);
    return {};
  });
}

// Gives an account to imports that have none, without taking over rows that already name one.
// ms_sweep_candidates requires created_by to match, so an unclaimed import could not become a
// candidate.
std::int64_t claim_unattributed_imports(store::Db& db, const std::string& ws, const std::string& account_id,
                                        const std::set<std::string>& applied_ids) {
  std::int64_t n = 0;
  for (const auto& id : applied_ids) {
    if (db.execute("UPDATE calendar_entries SET created_by = ?3 WHERE workspace_id = ?1 AND external_provider = 'ms'"
                   " AND external_id = ?2 AND COALESCE(external_origin, 'provider') = 'provider' AND created_by IS NULL",
                   ws, id, account_id)) {
      n += db.changes();
    }
  }
  return n;
}

MsEventApplier::MsEventApplier(store::Db& db, const std::string& ws, const MasterDataMap& masters,
                               const std::optional<std::string>& account_id, bool claim, std::size_t expected_items)
    : db_(db), ws_(ws), masters_(masters), account_id_(account_id), claim_(claim) {
  out_.applied_ids.reserve(expected_items);
}

// Stores one item and remembers what finish will need. Removals are just recorded, since deletion
// waits for confirmation, and series masters are passed over here because finish settles them once
// their occurrences are stored.
void MsEventApplier::add(const Json& item) {
  const DeltaItemKind k = graph_delta_item_kind(item);
  if (k.kind == DeltaItemKind::Removed) {
    auto found = find_removed_ms_entries(db_, ws_, k.id);
    out_.removals.insert(out_.removals.end(), found.begin(), found.end());
    return;
  }
  if (k.kind != DeltaItemKind::Event) return;
  if (k.series_master_id) occurrence_ids_[*k.series_master_id].push_back(k.id);
  // Recorded before the upsert and whatever its result, because the sweep asks whether Graph
  // listed the event, not whether the row changed.
  out_.applied_ids.insert(k.id);
  if (upsert_provider_event(db_, ws_, "ms", map_graph_event(item, k.id, masters_), account_id_)) ++out_.applied;
  // Has to follow the upsert: it updates an existing row, and a new event has none before.
  record_prov_series(db_, ws_, k.id, item);
  // Claimed as it is stored rather than at the end: the ids need not be kept for it.
  if (claim_ && account_id_) out_.claimed += claim_unattributed_imports(db_, ws_, *account_id_, {k.id});
}

// Settles the stored series masters after the last item has been added, since their data may move
// onto occurrences that must already be stored. The result is moved out at the end, so it may be
// called once per applier.
MsApplyResult MsEventApplier::finish(const std::set<std::string>& series_ids,
                                     const std::set<std::string>& read_series) {
  store::Db& db = db_;
  const std::string& ws = ws_;
  const MasterDataMap& masters = masters_;
  MsApplyResult& out = out_;
  const auto& occurrence_ids = occurrence_ids_;

  // Looked up again here, not taken from the caller, because the rows may have changed while the
  // items were being stored.
  const auto [imported, authored] = split_ms_series_by_origin(db, ws, series_ids);
  static const std::vector<std::string> kNone;
  auto occurrences_of = [&](const std::string& id) -> const std::vector<std::string>& {
    auto it = occurrence_ids.find(id);
    return it == occurrence_ids.end() ? kNone : it->second;
  };
  std::set<std::string> settle_now;
  for (const auto& id : series_ids) {
    // A stored master is settled only when its instances were read in this round; without them
    // there may be no occurrence to take its data. Ids with no stored row are let through as well.
    if ((!imported.contains(id) && !authored.contains(id)) || read_series.contains(id)) settle_now.insert(id);
  }
  for (const auto& id : settle_now) {
    // An id with an authored row is left to the loop further down, even when an imported row
    // shares it.
    if (authored.contains(id)) continue;
    switch (retire_stored_ms_master(db, ws, id, occurrences_of(id))) {
      case MasterMergeOutcome::EntryRemoved: ++out.removed; break;
      case MasterMergeOutcome::MergedOntoOccurrence: ++out.merged; break;
      case MasterMergeOutcome::EntryKept: ++out.kept; break;
      default: break;
    }
  }
  for (const auto& id : imported) {
    if (!settle_now.contains(id)) logf("extcal: ms pull {} - stored master {} kept (its occurrences were not read)", ws, id);
  }
  for (const auto& id : authored) {
    std::optional<std::string> emails;
    if (auto it = masters.find(id); it != masters.end()) emails = it->second.attendee_emails;
    // Authored masters go through this on every round; whether their instances were read is passed
    // along, so the merge can decide with that knowledge.
    switch (merge_authored_ms_master(db, ws, id, occurrences_of(id), read_series.contains(id), emails)) {
      case MasterMergeOutcome::EntryRemoved: ++out.removed; break;
      case MasterMergeOutcome::MergedOntoOccurrence: ++out.merged; break;
      case MasterMergeOutcome::EntryGuarded: ++out.guarded; break;
      case MasterMergeOutcome::SeriesHandedOver: ++out.handed_over; break;
      default: break;
    }
  }
  return std::move(out);
}


// Does in one go what the pull does in slices, with the same calls in the same order. Series
// instances come after the delta items, so where both hold the same event the instance is stored
// last.
MsApplyResult apply_ms_events(store::Db& db, const std::string& ws, const std::vector<Json>& delta_items,
                              const std::vector<Json>& series_instances, const MasterDataMap& masters,
                              const std::optional<std::string>& account_id, bool claim,
                              const std::set<std::string>& series_ids, const std::set<std::string>& read_series) {
  ExtcalApplying applying(db);
  MsEventApplier applier(db, ws, masters, account_id, claim, delta_items.size() + series_instances.size());
  for (const auto* list : {&delta_items, &series_instances}) {
    for (const auto& item : *list) applier.add(item);
  }
  return applier.finish(series_ids, read_series);
}

// ---- the pull --------------------------------------------------------------------------------

namespace {

constexpr std::int64_t kDays90 = 7'776'000;
constexpr std::int64_t kDays365 = 31'536'000;
// The page limits end a chain of next links that would otherwise never finish.
constexpr int kMaxDeltaPages = 1000;
constexpr int kMaxInstancePages = 50;
// A slice of the apply ends once this much time went by or this many items went in.
constexpr auto kSliceTime = std::chrono::milliseconds(20);
constexpr std::size_t kSliceItems = 128;

// Has three outcomes: json is set on success, error is set when no usable answer came, and with
// neither the server refused and status and body tell why. Callers test error first, then json.
struct GraphReply {
  std::optional<Json> json;
  int status = 0;
  std::string body;   // a refusal's text, or the JSON's text as it came
  std::string error;  // transport or reader failure
  bool rate_limited = false;
  std::optional<std::int64_t> retry_after;
};

// Graph's answer to a link it no longer takes: gone (410, or the delta's own codes for a
// lost sync state) or unreadable (400, 404).
bool graph_link_gone(const GraphReply& r) {
  if (r.status == 410 || r.status == 400 || r.status == 404) return true;
  if (r.status < 400 || r.status > 499) return false;
  // Other 4xx replies count as a lost link only when the error code says so, so a 401 or 429 does
  // not throw the cursor away.
  const Json j = Json::parse(r.body, nullptr, false);
  const Json* error = member(j, "error");
  const auto code = error ? string_member(*error, "code") : std::nullopt;
  return code == "syncStateNotFound" || code == "syncStateInvalid" || code == "resyncRequired";
}

// The Prefer header makes Graph express event times in UTC, which parse_graph_time relies on when
// it appends a Z. Reads that select no times can leave it out.
GraphReply graph_get(const std::string& url, const std::string& token, bool prefer_utc) {
  GraphReply out;
  auto req = provider_request("GET", url);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  if (prefer_utc) req.headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
  auto reply = provider_http_client().send(req);
  if (!reply) {
    out.error = reply.error().text;
    return out;
  }
  out.status = reply->status;
  if (!reply->success()) {
    out.body = reply->body_read ? reply->body : std::string();
    // Throttling can also come as a 403, told apart from a permission refusal by its body.
    out.rate_limited = reply->status == 429 || (reply->status == 403 && is_rate_limit_error(out.body));
    for (const auto& v : reply->header_values("retry-after")) {
      out.retry_after = parse_retry_after(v, calendar::calendar_clock().now_ms());
    }
    return out;
  }
  // A success status with an unreadable body is reported as a failure; otherwise an empty page
  // could pass for a calendar without events.
  if (!reply->body_read) {
    out.error = sync::kDecodeText;
    return out;
  }
  auto j = sync::parse_reply_json(reply->body);
  if (!j) {
    out.error = j.error().message;
    return out;
  }
  out.json = std::move(*j);
  // The original text is kept beside the parsed value because the pull stages pages as text.
  out.body = std::move(reply->body);
  return out;
}

}  // namespace

// Runs one round and returns the number of changes made. An error, or 0 when the link changed
// during the apply, leaves the cursor unmoved, and the next pull lists the same items again.
Result<std::uint64_t> extcal_pull_ms(PullScope& scope, const std::optional<std::string>& cursor) {
  commands::AppHandle& app = scope.app;
  const std::string& ws = scope.workspace_id;
  const auto origins = ZV_TRY(provider_endpoints(app));
  const std::string graph = origins.microsoft_graph + "/v1.0/";
  const std::int64_t now = now_seconds();
  const std::int64_t window_from = now - kDays90, window_to = now + kDays365;
  const std::string full_query = graph + "me/calendars/" + sync::percent_encode(scope.calendar_id) +
                                 "/calendarView/delta?startDateTime=" + graph_time_text(window_from) +
                                 "&endDateTime=" + graph_time_text(window_to);

  std::optional<std::string> attfix, msmasterfix;
  {
    auto l = app.states().get<DbState>().lock("extcal: ms markers");
    if (!l) return fail("poisoned lock: another task failed inside");
    attfix = extcal_setting(**l, ws, "attfix");
    msmasterfix = extcal_setting(**l, ws, "msmasterfix");
  }
  // An incremental pull needs a cursor and both markers in their finished state. With msmasterfix
  // at "try1", for example, the cursor is ignored and the whole window is listed.
  bool full = !(cursor && attfix && msmasterfix == "1");
  std::string address = full ? full_query : *cursor;

  // ---- delta pages ----
  // The pages wait in the database, not in memory; what the steps before the apply need of
  // the whole listing is gathered as the pages come: the series to read, the masters' own
  // data, and the series whose occurrences came without it.
  StagedPages staged(app, ws);
  std::size_t items = 0;
  SeriesPlanner planner;
  MasterDataMap masters;
  std::vector<std::string> fetch_candidates;
  // Remembers the series of occurrences that came without a subject, since map_graph_event will
  // need the master's data for them. It is used for delta items and series instances alike.
  auto note_item = [&](const Json& item) {
    if (member(item, "@removed") || string_member(item, "subject")) return;
    auto sid = string_member(item, "seriesMasterId");
    if (sid && std::find(fetch_candidates.begin(), fetch_candidates.end(), *sid) == fetch_candidates.end()) {
      fetch_candidates.push_back(*sid);
    }
  };
  std::optional<std::string> delta_link;
  int pages = 0;
  // A link that stops working (the stored delta link, or a next link on the way) is dropped
  // and the calendar read in full, once: one the token may not go to, one Graph calls gone
  // or cannot read. What was gathered from it goes with it.
  bool read_again = false;
  // Returns true the first time, with everything reset for a full listing, and false after that,
  // so a round cannot restart endlessly. Anything new that is gathered page by page has to be
  // reset here too, or items from the dropped link would mix with the new listing.
  auto start_over = [&](std::string_view why) -> Result<bool> {
    if (read_again) return false;
    read_again = true;
    drop_listing_link(scope, why);
    full = true;
    address = full_query;
    ZV_CHECK(staged.clear());
    items = 0;
    planner = SeriesPlanner();
    masters.clear();
    fetch_candidates.clear();
    pages = 0;
    return true;
  };
  while (true) {
    // A link from a reply (or the stored one) is followed only to Graph itself: the token
    // goes nowhere else.
    if (!address.starts_with(graph)) {
      if (ZV_TRY(start_over("delta link refused - not the Microsoft Graph origin"))) continue;
      return fail("graph delta: link refused - not the Microsoft Graph origin");
    }
    if (++pages > kMaxDeltaPages) return fail("graph delta: more than {} pages", kMaxDeltaPages);
    GraphReply r = graph_get(address, scope.token, true);
    if (!r.error.empty()) return fail("{}", r.error);
    // The full query itself is exempt, because starting over would send the same request again.
    // When no restart is left, the refusal is reported below.
    if (address != full_query && graph_link_gone(r)) {
      if (ZV_TRY(start_over(fmt::format("delta link gone (HTTP {})", r.status)))) continue;
    }
    if (!r.json) {
      const std::string head(utf8_prefix(r.body, 300));
      if (r.rate_limited) {
        rate_limit_registry().note_rate_limit(ws, r.retry_after);
      } else if (head.find("insufficient") != std::string::npos ||
                 head.find("Authorization_RequestDenied") != std::string::npos) {
        set_extcal_status_locked(app, ws, "needs_reauth", fmt::format("Outlook pull HTTP {} - permission missing", r.status));
      }
      return fail("graph delta HTTP {}: {}", r.status, head);
    }
    if (const Json* v = member(*r.json, "value"); v && v->is_array()) {
      items += v->size();
      for (const auto& item : *v) {
        planner.add(item);
        note_item(item);
        const DeltaItemKind k = graph_delta_item_kind(item);
        // The listing serves as master data only when it has both subject and attendees; a partial
        // master stays out of the map and is fetched later if it is needed.
        if (k.kind != DeltaItemKind::SeriesMaster || !string_member(item, "subject") || !member(item, "attendees")) continue;
        MsMasterData m;
        m.title = *string_member(item, "subject");
        if (auto p = string_member(item, "bodyPreview"); p && !p->empty()) m.notes = p;
        m.attendee_emails = attendee_emails_json(item, ProviderKind::microsoft);
        masters[k.id] = std::move(m);
      }
    }
    auto next = string_member(*r.json, "@odata.nextLink");
    // The delta link is expected on the last page. Without one the items are still stored, but the
    // cursor stays and no sweep runs.
    if (!next) delta_link = string_member(*r.json, "@odata.deltaLink");
    ZV_CHECK(staged.add(r.body));
    if (next) {
      address = *next;
      continue;
    }
    break;
  }
  // What came is Graph's own; only the link for next time goes elsewhere, and is never kept.
  if (delta_link && !delta_link->starts_with(graph)) {
    drop_listing_link(scope, "new delta link refused - not the Microsoft Graph origin");
    delta_link.reset();
  }

  // ---- series ----
  SeriesPlan plan = planner.finish(full);
  std::vector<std::string> start_series;
  std::set<std::string> authored_masters, imported_masters;
  {
    auto l = app.states().get<DbState>().lock("extcal: ms series");
    if (!l) return fail("poisoned lock: another task failed inside");
    start_series = read_msseries(**l, ws);
    // Series ids saved in msseries join the plan even when this listing did not mention them, so
    // their stored rows are classified as well.
    plan.ids.insert(start_series.begin(), start_series.end());
    std::tie(imported_masters, authored_masters) = split_ms_series_by_origin(**l, ws, plan.ids);
  }
  // Masters that have a stored row are read even when the planner skipped them, because finish
  // settles imported ones only with their instances at hand.
  for (const auto* set : {&imported_masters, &authored_masters}) {
    for (const auto& id : *set) {
      if (std::find(plan.to_read.begin(), plan.to_read.end(), id) == plan.to_read.end()) plan.to_read.push_back(id);
    }
  }
  bool series_complete = true;
  std::vector<Json> instances;
  std::set<std::string> read_series;
  for (const auto& id : plan.to_read) {
    std::string url = graph + "me/calendars/" + sync::percent_encode(scope.calendar_id) + "/events/" +
                      sync::percent_encode(id) + "/instances?startDateTime=" + graph_time_text(window_from) +
                      "&endDateTime=" + graph_time_text(window_to);
    // Pages are gathered here and handed on only when the whole series was read. A half-read
    // series must not enter read_series, or finish would settle its master against an incomplete
    // set of occurrences.
    std::vector<Json> got;
    std::string error;
    for (int page = 1;; ++page) {
      if (page > kMaxInstancePages) {
        error = fmt::format("instances: more than {} pages", kMaxInstancePages);
        break;
      }
      if (!url.starts_with(graph)) {
        error = "instances: link refused - not the Microsoft Graph origin";
        break;
      }
      GraphReply r = graph_get(url, scope.token, true);
      if (!r.error.empty()) {
        error = r.error;
        break;
      }
      if (!r.json) {
        // Throttling ends the whole round, since the next series would meet it too. Other failures
        // cost just this series.
        if (r.rate_limited) {
          rate_limit_registry().note_rate_limit(ws, r.retry_after);
          return fail("instances HTTP {}: {}", r.status, utf8_prefix(r.body, 200));
        }
        error = fmt::format("instances HTTP {}: {}", r.status, utf8_prefix(r.body, 200));
        break;
      }
      if (const Json* v = member(*r.json, "value"); v && v->is_array()) {
        for (const auto& it : *v) got.push_back(it);
      }
      if (auto next = string_member(*r.json, "@odata.nextLink")) {
        url = *next;
        continue;
      }
      break;
    }
    if (error.empty()) {
      // Has to happen before the master data step, which fetches what these instances lack.
      for (const auto& item : got) note_item(item);
      instances.insert(instances.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
      read_series.insert(id);
      continue;
    }
    // A 404 for a series waiting in msseries is a settled answer and does not count as incomplete;
    // otherwise it would keep forcing full pulls. The test relies on the wording of the error
    // built above, so the two must change together.
    if (std::find(start_series.begin(), start_series.end(), id) != start_series.end() &&
        error.starts_with("instances HTTP 404")) {
      logf("extcal: ms pull {} - a series made from an entry here is gone in Outlook", ws);
    } else {
      // An incomplete round skips the sweep, because events missing from it may simply not have
      // been read, and it keeps msmasterfix from being settled as complete.
      series_complete = false;
      logf("extcal: ms series instances not read for {} - {}", ws, error);
    }
  }

  // ---- master data ----
  std::vector<std::string> fetch;
  for (const auto& sid : fetch_candidates) {
    if (!masters.contains(sid)) fetch.push_back(sid);
  }
  // Authored masters are fetched even when no occurrence lacks a subject, since finish passes
  // their attendees to the merge.
  for (const auto& id : authored_masters) {
    if (!masters.contains(id) && std::find(fetch.begin(), fetch.end(), id) == fetch.end()) fetch.push_back(id);
  }
  // A failed fetch is logged and does not stop the round. No times are selected, so the UTC
  // preference is not sent.
  for (const auto& id : fetch) {
    GraphReply r = graph_get(graph + "me/events/" + sync::percent_encode(id) +
                                 "?$select=subject,bodyPreview,attendees,isOrganizer,organizer",
                             scope.token, false);
    MsMasterData m;
    if (r.json) {
      if (auto s = string_member(*r.json, "subject")) m.title = *s;
      if (auto p = string_member(*r.json, "bodyPreview"); p && !p->empty()) m.notes = p;
      m.attendee_emails = attendee_emails_json(*r.json, ProviderKind::microsoft);
    } else {
      logf("extcal: ms master fetch failed for {}", id);
    }
    masters[id] = std::move(m);
  }

  // ---- apply section ----
  std::uint64_t applied = 0;
  MsApplyResult result;
  std::vector<SweepCandidate> candidates;
  std::set<std::string> confirmed_present;
  bool sweep_ran = false;
  // The items go in slices: each takes the lock, stores items until its share of time is
  // spent, commits and lets go, so the windows and the commands never wait on the pull for
  // long. The pages stay staged and the cursor where it was until the last hold below: a
  // pull cut short is brought in whole by the next one from the same cursor, and a link
  // changed between slices takes what this round stored away with the link.
  std::optional<MsEventApplier> applier;
  // Writes only while the round still belongs to the link and the account it began with.
  auto locked_apply = [&](auto&& apply) -> Result<bool> {
    auto l = app.states().get<DbState>().lock("extcal: ms apply");
    if (!l) return fail("poisoned lock: another task failed inside");
    if (!pull_scope_holds(**l, l->account_id(), scope) || !staged.intact()) {
      logf("extcal: ms pull {} discarded - the link changed during the round", ws);
      return false;
    }
    ZV_CHECK(store::in_transaction(**l, [&]() -> Result<void> {
      ExtcalApplying applying(**l);
      return apply(**l);
    }));
    return true;
  };
  {
    std::optional<std::vector<std::int64_t>> numbers;
    // These positions outlive each slice, so the next one goes on at the exact item where the last
    // stopped.
    std::size_t at_page = 0, at_item = 0, at_instance = 0;
    std::int64_t held_number = -1;
    Json held;
    bool done = false;
    while (!done) {
      if (!ZV_TRY(locked_apply([&](store::Db& db) -> Result<void> {
            if (!applier) applier.emplace(db, ws, masters, scope.account_id, full, items + instances.size());
            if (!numbers) numbers = ZV_TRY(staged.numbers(db));
            const auto until = std::chrono::steady_clock::now() + kSliceTime;
            // Ends on whichever limit comes first. With 300 quick items the slices take 128, 128
            // and 44, and a slow store cuts them shorter. Moving to the next page does not count
            // as an item.
            for (std::size_t n = 0; !done && n < kSliceItems && std::chrono::steady_clock::now() < until;) {
              if (at_page < numbers->size()) {
                // The parsed page is kept between slices, so one with many items is loaded and
                // parsed once, not at each slice.
                if ((*numbers)[at_page] != held_number) {
                  held = ZV_TRY(staged.page(db, (*numbers)[at_page]));
                  held_number = (*numbers)[at_page];
                }
                const Json* v = member(held, "value");
                if (!v || !v->is_array() || at_item >= v->size()) {
                  ++at_page;
                  at_item = 0;
                  continue;
                }
                applier->add((*v)[at_item++]);
              } else if (at_instance < instances.size()) {
                applier->add(instances[at_instance++]);
              } else {
                done = true;
              }
              ++n;
            }
            return {};
          }))) {
        return 0;
      }
      // Whoever waits for the lock gets it before the next slice.
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  {
    // Runs after the last slice, in a hold of its own: masters can be settled only when all
    // occurrences are stored, and the sweep query must see the final rows and the complete set of
    // applied ids.
    if (!ZV_TRY(locked_apply([&](store::Db& db) -> Result<void> {
          result = applier->finish(plan.ids, read_series);
          // Removes the ids read at the start of the round, not the whole list, so a series added
          // meanwhile waits for the next pull.
          if (!start_series.empty()) prune_msseries(db, ws, start_series);
          // Absence from the listing means something only after a full listing that reached its
          // delta link, with all series read and a known account. Each other case logs why no
          // sweep was made.
          if (delta_link && full) {
            if (!series_complete) {
              logf("extcal: ms full-pull sweep {} skipped - the round was incomplete", ws);
            } else if (!scope.account_id) {
              logf("extcal: ms full-pull sweep {} skipped - no signed-in account", ws);
            } else {
              // The range is a day narrower at each end than the listed window, from 89 days back
              // to 364 days ahead. An entry at the very edge may be missing just because of where
              // the window was cut.
              candidates = ms_sweep_candidates(db, ws, scope.calendar_id, window_from + 86400, window_to - 86400,
                                               *scope.account_id, result.applied_ids);
              confirmed_present = read_msconfirm_present(db, ws);
              sweep_ran = true;
            }
          } else if (full) {
            logf("extcal: ms full-pull sweep {} skipped - no delta link", ws);
          }
          return {};
        }))) {
      return 0;
    }
    ZV_CHECK(staged.release());
    // Masters that were kept are not counted, as nothing changed for them.
    applied += result.applied + static_cast<std::uint64_t>(result.removed + result.merged + result.guarded +
                                                           result.handed_over);
    if (result.removed + result.merged + result.kept + result.guarded != 0) {
      logf("extcal: ms pull {} - stored series master rows: {} removed, {} merged onto an occurrence, {} kept (their "
           "data has no occurrence to go to yet), {} of ours guarded",
           ws, result.removed, result.merged, result.kept, result.guarded);
    }
    if (result.claimed != 0) logf("extcal: ms pull {} - {} unattributed import(s) claimed", ws, result.claimed);
  }

  // ---- confirmations ----
  const std::vector<std::string> confirm = ms_confirm_list(result.removals, candidates, confirmed_present);
  BatchOutcome outcome;
  if (!confirm.empty()) {
    // At most 200 ids are probed per round; with two kinds that makes 20 batches of 10 events. The
    // rest stay unconfirmed, are not deleted, and make the round count as incomplete further down.
    const std::vector<std::string> probed(confirm.begin(), confirm.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(confirm.size(), 200)));
    outcome = graph_batch(origins.microsoft_graph, scope.token, scope.calendar_id, probed, {"c", "m"});
    if (outcome.rate_limited) {
      // The cursor is not moved: the next pull brings the same removals to be confirmed.
      rate_limit_registry().note_rate_limit(ws);
      return fail("graph batch: rate limited");
    }
  }

  // ---- repair section ----
  {
    auto l = app.states().get<DbState>().lock("extcal: ms repair");
    if (!l) return fail("poisoned lock: another task failed inside");
    // Checked once more because the probes ran without the lock. What the slices stored is already
    // committed, so its count is returned, but neither the cursor nor any confirmed removal is
    // written.
    if (!pull_scope_holds(**l, l->account_id(), scope)) {
      logf("extcal: ms pull {} - link changed before the sweep; nothing removed", ws);
      return applied;
    }
    store::Db& db = **l;
    // The cursor, the deletions and the markers share one transaction. If the cursor could move
    // without them, the removals it passed would not be listed again.
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      // The cursor moves once the removals it brought were settled, for the link it belongs to.
      if (delta_link) put_extcal_setting(db, ws, "sync_cursor", *delta_link);
      // Set after the first round that ended with a delta link; until then every pull is a full
      // one.
      if (delta_link && !attfix) put_extcal_setting(db, ws, "attfix", "1");
      if (!outcome.gone.empty()) {
        std::vector<SweepCandidate> gone_candidates;
        // Narrows the suspects to those Graph confirmed, so candidates that were unanswered or
        // found present stay stored.
        for (const auto& c : candidates) {
          if (outcome.gone.contains(c.provider_id)) gone_candidates.push_back(c);
        }
        ExtcalApplying applying(db);
        const auto r1 = remove_gone_sweep_entries(db, ws, gone_candidates);
        const auto [r2, r3] = remove_gone_ms_removals(db, result.removals, outcome.gone);
        applied += static_cast<std::uint64_t>(r1 + r2 + r3);
        if (r2 + r3 != 0) {
          logf("extcal: ms pull {} - {} Zorvane entr(ies) and {} import(s) removed in Outlook, confirmed and removed here",
               ws, r2, r3);
        }
        if (r1 != 0 || !candidates.empty()) {
          logf("extcal: ms full-pull sweep {} - {} of {} candidate(s) confirmed gone and removed", ws, r1,
               candidates.size());
        }
      } else if (!candidates.empty()) {
        logf("extcal: ms full-pull sweep {} - none of {} candidate(s) confirmed gone", ws, candidates.size());
      }
      if (sweep_ran) {
        // Carries forward the candidates known to be present, so the next sweep does not spend
        // probes on them. With candidates A, B and C, earlier confirmations A and D, and B found
        // present now, A and B are saved; D is dropped because it is no longer a candidate.
        std::set<std::string> candidate_ids;
        for (const auto& c : candidates) candidate_ids.insert(c.provider_id);
        std::set<std::string> next;
        for (const auto* s : {&confirmed_present, &outcome.present}) {
          for (const auto& id : *s) {
            if (candidate_ids.contains(id) && !outcome.gone.contains(id)) next.insert(id);
          }
        }
        // An empty result is still written when the earlier list had entries, which clears it.
        if (!next.empty() || !confirmed_present.empty()) {
          put_extcal_setting(db, ws, "msconfirm_present", write_json_string_array({next.begin(), next.end()}));
        }
      }
      if (delta_link) {
        // The round is complete when the series were read, each removal was confirmed gone and
        // each candidate was settled as gone or present. One unanswered probe after a full pull
        // thus turns a missing marker into "try1", and the next pull is full again.
        bool complete = series_complete;
        for (const auto& r : result.removals) complete = complete && outcome.gone.contains(r.provider_id);
        for (const auto& c : candidates) {
          complete = complete && (outcome.gone.contains(c.provider_id) || outcome.present.contains(c.provider_id) ||
                                  confirmed_present.contains(c.provider_id));
        }
        if (auto v = next_msmasterfix(msmasterfix, full, complete)) {
          // Reaching "1" on an incomplete round means the attempts are used up, which is logged to
          // tell it from a real completion.
          if (*v == "1" && !complete) logf("extcal: ms heal {} stopped after {} incomplete full pulls", ws, 3);
          put_extcal_setting(db, ws, "msmasterfix", *v);
        }
        put_extcal_setting(db, ws, "synced_at", std::to_string(now_seconds()));
      }
      return {};
    }));
  }
  if (items > 0 || !instances.empty() || applied > 0) {
    logf("extcal: ms pull {} - {} items, {} series instances, {} applied, {}", ws, items, instances.size(),
         applied, full ? "full" : "incremental");
  }
  return applied;
}

}  // namespace zv::extcal
