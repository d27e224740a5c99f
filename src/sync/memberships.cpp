/*
 * Turns the server's memberships reply into decisions about what the local database may hold.
 * Entries are read one at a time, and the unreadable ones become gaps that hold back removals. The
 * readable ones feed the cache, the contacts and funnel check, the financial scrub and the pull's
 * own check. The last three work through a MembershipRead: an area to be taken away goes to
 * narrow(), whose verdict says whether its rows went, and an area that stays goes to not_asked(),
 * which clears earlier markers. What must survive between reads lives in sync_state, under
 * "memberships", "perm_levels", "cursor" and the "crm_bf:" markers.
 */
#include "sync/memberships.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "store/transaction.h"
#include "sync/api.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/push.h"
#include "sync/record_fields.h"
#include "sync/refused.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// The comparison is exact, so a role spelled otherwise, "Owner" for instance, is handled as a
// restricted one.
bool exempt(const std::string& role) { return role == "owner" || role == "admin"; }

// The name serves both as the key in "perm_levels" and as the area name given to the narrowing, so
// changing it cuts the link to levels already stored.
struct Area {
  const char* name;
  std::vector<std::string_view> tables;
};
// The position matters: level_of() switches on the same index and apply_membership_check() loops
// over exactly 0 to 2. A new or moved area needs all three places changed together.
const Area kAreas[] = {
    {"calendar", {"calendar_entries", "calendar_overrides"}},
    {"projects", {"calendar_projects", "calendar_statuses"}},
    {"emails", {"contact_emails"}},
};

// A level that was not sent reads as "rw", so silence about calendar or projects takes nothing
// away. Emails is a plain grant that defaults to false: an entry without "permissions" gives "rw",
// "rw" and "none".
std::string level_of(const RoundMembership& m, int area) {
  switch (area) {
    case 0: return m.calendar.value_or("rw");
    case 1: return m.projects.value_or("rw");
    default: return m.emails ? "rw" : "none";
  }
}

// One entry of a memberships reply; the error names the field that cannot be read.
Result<RoundMembership> read_membership_entry(const Json& e) {
  auto unreadable = [](std::string_view why) { return fail("{}", why); };
  if (!e.is_object()) return unreadable("not an object");
  auto ws = e.find("workspaceId");
  if (ws == e.end()) return unreadable("no \"workspaceId\"");
  if (!ws->is_string()) return unreadable("\"workspaceId\" is not a text");
  // An id that is not one cannot stand for a workspace: read as absent, it would remove
  // the workspace it was meant to name.
  if (!is_membership_id(ws->get_ref<const std::string&>())) return unreadable("\"workspaceId\" is not an id");
  RoundMembership m;
  m.workspace_id = ws->get<std::string>();
  if (auto role = e.find("role"); role != e.end()) {
    if (!role->is_string()) return unreadable("\"role\" is not a text");
    m.role = role->get<std::string>();
  }
  if (auto p = e.find("permissions"); p != e.end()) {
    if (!p->is_object()) return unreadable("\"permissions\" is not an object");
    // The lambdas below cannot return from the function, so they note the first problem here and
    // it is checked once after the five reads. With both "contacts" and "calendar" malformed, the
    // error names "contacts", which is read first.
    std::optional<std::string> wrong;
    // An absent key is simply no grant, but a key sent as null is present and not a boolean, so it
    // makes the entry unreadable.
    auto grant = [&](const char* key) {
      auto it = p->find(key);
      if (it == p->end()) return false;
      if (!it->is_boolean()) {
        if (!wrong) wrong = fmt::format("\"permissions.{}\" is not a boolean", key);
        return false;
      }
      return it->get<bool>();
    };
    // The text is passed on without checking it against known levels; later code compares it only
    // with "none".
    auto level = [&](const char* key) -> std::optional<std::string> {
      auto it = p->find(key);
      if (it == p->end()) return std::nullopt;
      // A level may also come as a grant ("calendar": true reads as no level given).
      if (it->is_boolean()) return std::nullopt;
      if (!it->is_string()) {
        if (!wrong) wrong = fmt::format("\"permissions.{}\" is not a text", key);
        return std::nullopt;
      }
      return it->get<std::string>();
    };
    m.contacts = grant("contacts");
    m.funnel = grant("funnel");
    m.emails = grant("emails");
    m.calendar = level("calendar");
    m.projects = level("projects");
    if (wrong) return unreadable(*wrong);
  }
  return m;
}

}  // namespace

// Plain ASCII ranges keep the answer independent of the locale. Leaving out the comma also
// matters, because apply_membership_check() stores the ids as one comma-separated text and splits
// it again on the next read.
bool is_membership_id(std::string_view id) {
  if (id.empty() || id.size() > kMembershipIdMax) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<MembershipsReply> read_memberships_reply(const Json& reply) {
  // The order of the tests is needed: indexing a const JSON object by a key it lacks is undefined,
  // so contains() has to come first.
  if (!reply.is_object() || !reply.contains("memberships") || !reply["memberships"].is_array())
    return fail("the memberships reply holds no \"memberships\" list");
  // An entry that cannot be read is set aside alone: the others are applied, and the read
  // narrows nothing (see MembershipsReply). Only the position and the field are named; the
  // server's own text stays out of the log.
  MembershipsReply out;
  std::size_t index = 0;
  for (const auto& e : reply["memberships"]) {
    // The position counts readable entries too and starts at 0: if only the second of three
    // entries is bad, it is reported as "entry 1".
    const std::size_t at = index++;
    auto entry = read_membership_entry(e);
    if (entry) {
      out.memberships.push_back(std::move(*entry));
      continue;
    }
    out.unreadable.push_back(fmt::format("entry {}: {}", at, entry.error().message));
    // An entry that still names its workspace in a text leaves that one as it stands, even
    // where the text is no id (a workspace "" older builds made the server list); one that
    // names none might be any workspace.
    const auto named = e.is_object() ? e.find("workspaceId") : e.end();
    // For example {"workspaceId": "w1", "role": 5} puts "w1" among the unread, while
    // {"workspaceId": 7} names nothing usable and sets untold.
    if (e.is_object() && named != e.end() && named->is_string()) out.gaps.unread.insert(named->get<std::string>());
    else out.gaps.untold = true;
    // The replace handler keeps dump() from throwing when the entry holds invalid UTF-8.
    note_set_aside("sync: ", "memberships", fmt::format("entry {}", at),
                   fmt::format("{} - the read narrows nothing", entry.error().message),
                   e.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return out;
}

bool fill_membership_cache(MembershipCache& cache, std::uint64_t generation, const MembershipsReply& reply) {
  std::map<std::string, WorkspaceAccess> entries;
  // A later duplicate wins, as in the reader.
  for (const auto& m : reply.memberships) entries[m.workspace_id] = WorkspaceAccess{m.role, m.contacts, m.funnel};
  return cache.fill(generation, std::move(entries), reply.complete());
}

Result<Json> fetch_memberships_reply(const std::string& token) {
  auto r = ZV_TRY(direct({"GET", "/v1/teams/memberships", std::nullopt, token, {}}));
  return direct_json(r);
}

Result<MembershipsReply> fetch_round_memberships(const std::string& token) {
  return read_memberships_reply(ZV_TRY(fetch_memberships_reply(token)));
}

// Each entry's two areas are settled independently: a failure is logged and counts as no backfill
// need, and the loop goes on with the next area or workspace.
std::vector<CrmBackfillNeed> enforce_crm_access(store::Db& db, const std::vector<RoundMembership>& memberships,
                                                MembershipRead& read) {
  std::vector<CrmBackfillNeed> needs;
  for (const auto& m : memberships) {
    if (exempt(m.role)) {
      // Not asked for: a marker left by an earlier read must not count towards a later one.
      for (const char* name : {"contacts", "funnel"})
        if (auto cleared = read.not_asked(m.workspace_id, name); !cleared)
          logf("sync: CRM enforce {} {} failed - {}", m.workspace_id, name, cleared.error().message);
      continue;
    }
    // Returns whether the area needs a backfill. The name and the table differ for one of the two:
    // the funnel area of workspace w1 uses the marker "crm_bf:funnel:w1" but its rows are in
    // "deals".
    auto area = [&](bool granted, const char* name, const char* table) -> bool {
      const std::string marker = fmt::format("crm_bf:{}:{}", name, m.workspace_id);
      if (granted) {
        if (auto cleared = read.not_asked(m.workspace_id, name); !cleared)
          logf("sync: CRM enforce {} {} failed - {}", m.workspace_id, table, cleared.error().message);
        // A marker that was never set also differs from "1", so an area granted for the first time
        // is reported.
        return sync_state_get(db, marker) != "1";
      }
      auto step = read.narrow(area_narrowing(m.workspace_id, name, {table}));
      if (!step) {
        logf("sync: CRM enforce {} {} failed - {}", m.workspace_id, table, step.error().message);
        return false;
      }
      // While the rows are still here the marker keeps its value: an area marked "1" that is
      // granted again before its removal needs no new backfill.
      if (step->verdict != NarrowingVerdict::taken) return false;
      if (step->rows > 0) logf("sync: CRM enforce {}: {} {} row(s) removed (no grant)", m.workspace_id, step->rows, table);
      (void)sync_state_set(db, marker, "0");
      return false;
    };
    // Braced initialisers run from left to right, so contacts is settled before funnel.
    CrmBackfillNeed need{m.workspace_id, area(m.contacts, "contacts", "contacts"), area(m.funnel, "funnel", "deals")};
    if (need.contacts || need.funnel) needs.push_back(std::move(need));
  }
  return needs;
}

namespace {

// The condition in `where` has to match the one inside `sql`: it selects the records whose pending
// edits are listed and dropped, and a difference would drop the wrong edits or leave some behind.
struct ScrubStep {
  const char* table;
  const char* where;  // the rows the statement touches (?1 the workspace, ?2 the account)
  const char* sql;
};
// A rate without a person counts as 'local'. With account u1, the rates of NULL and 'local' lose
// their bill_rate, those of u1 are untouched and those of u2 are deleted.
constexpr ScrubStep kScrubSteps[] = {
    {"billing_settings", "workspace_id = ?1",
     "UPDATE main.billing_settings SET retainer_minor = NULL, bill_rate_minor = 0, cost_rate_minor = 0 "
     "WHERE workspace_id = ?1"},
    {"billing_rates", "workspace_id = ?1 AND COALESCE(person_id, 'local') = 'local'",
     "UPDATE main.billing_rates SET bill_rate = NULL WHERE workspace_id = ?1 AND COALESCE(person_id, 'local') = 'local'"},
    {"billing_rates", "workspace_id = ?1 AND COALESCE(person_id, 'local') NOT IN ('local', ?2)",
     "DELETE FROM main.billing_rates WHERE workspace_id = ?1 AND COALESCE(person_id, 'local') NOT IN ('local', ?2)"},
    {"expenses", "workspace_id = ?1", "DELETE FROM main.expenses WHERE workspace_id = ?1"},
    {"deals", "workspace_id = ?1", "DELETE FROM main.deals WHERE workspace_id = ?1"},
};

// Only the third statement names the account.
Result<void> bind_scrub(store::Stmt& st, const ScrubStep& s, std::string_view ws, std::string_view account) {
  // SQLite refuses to bind a parameter the statement does not have, so the account is passed only
  // where ?2 occurs. Testing `where` also serves the outbox statements, which embed that same
  // condition.
  if (std::string_view(s.where).find("?2") != std::string_view::npos) return st.bind_all(ws, account);
  return st.bind_all(ws);
}

}  // namespace

// Only describes the narrowing; the work happens when the callbacks are run. They hold their own
// copies of both ids, but `failed` is kept as a bare pointer and must outlive the returned object.
Narrowing financial_narrowing(std::string workspace_id, std::string account_id, bool* failed) {
  Narrowing n;
  n.workspace_id = workspace_id;
  n.area = std::string(kFinancialsArea);
  n.unsent = [ws = workspace_id, account = account_id](store::Db& db) -> Result<std::vector<UnsentRecord>> {
    std::vector<UnsentRecord> out;
    for (const auto& s : kScrubSteps) {
      if (!main_table_exists(db, s.table)) continue;
      // The lookup is dereferenced directly, so each table in kScrubSteps has to be a synced
      // collection.
      const auto table = *synced_table_for_collection(s.table);
      const auto& key = table.key;
      auto st = ZV_TRY(db.prepare(fmt::format("SELECT id, deleted FROM main.sync_outbox WHERE collection = '{}' AND id IN "
                                              "(SELECT \"{}\" FROM main.\"{}\" WHERE {}) ORDER BY change_seq, id",
                                              s.table, key, s.table, s.where)));
      ZV_CHECK(bind_scrub(st, s, ws, account));
      // The ids are read out to the end before unsent_record() goes back to the same database.
      std::vector<std::pair<std::string, bool>> ids;
      while (ZV_TRY(st.step())) ids.emplace_back(st.text(0), st.int64(1) != 0);
      for (auto& [id, deleted] : ids) {
        // Two statements touch the same rates; each record is kept once.
        if (std::any_of(out.begin(), out.end(), [&](const UnsentRecord& r) { return r.collection == s.table && r.id == id; }))
          continue;
        out.push_back(ZV_TRY(unsent_record(db, table, std::move(id), deleted, ws)));
      }
    }
    return out;
  };
  // take() returns a count even when some of its statements failed, so this flag is how a partial
  // run can be told from a whole one.
  if (failed) n.whole = [failed] { return !*failed; };
  // The ids are moved here, which is possible only because `unsent` above has already copied them.
  n.take = [ws = std::move(workspace_id), account = std::move(account_id), failed](store::Db& db) -> Result<std::uint64_t> {
    std::uint64_t total = 0;
    for (const auto& s : kScrubSteps) {
      if (!main_table_exists(db, s.table)) continue;
      // A pending edit of a scrubbed record must not reach the team as zeroed money or a deletion.
      auto step = store::in_transaction(db, [&]() -> Result<std::uint64_t> {
        const auto key = synced_table_for_collection(s.table)->key;
        // The outbox goes first because its condition looks the records up in the table itself.
        // Once the scrub had deleted those rows, the subquery would find nothing and their pending
        // edits would stay queued.
        auto outbox = ZV_TRY(db.prepare_cached(fmt::format("DELETE FROM main.sync_outbox WHERE collection = '{}' AND id IN "
                                                           "(SELECT \"{}\" FROM main.\"{}\" WHERE {})",
                                                           s.table, key, s.table, s.where)));
        ZV_CHECK(bind_scrub(outbox, s, ws, account));
        ZV_CHECK(outbox.run());
        auto st = ZV_TRY(db.prepare_cached(s.sql));
        ZV_CHECK(bind_scrub(st, s, ws, account));
        ZV_CHECK(st.run());
        // SQLite reports the rows of the latest statement, so this counts the scrub and not the
        // outbox rows. An UPDATE counts each row it matches, even one whose figures were cleared
        // before.
        return static_cast<std::uint64_t>(db.changes());
      });
      // Each step has its own transaction: a failed one leaves its table and outbox as they were,
      // while the others still run.
      if (!step) {
        if (failed) *failed = true;
        logf("sync: financial scrub {} failed - {}", ws, step.error().message);
      } else {
        total += *step;
      }
    }
    return total;
  };
  return n;
}

std::uint64_t scrub_member_financials(const std::vector<RoundMembership>& memberships, std::string_view account_id,
                                      MembershipRead& read, bool* incomplete) {
  std::uint64_t total = 0;
  std::size_t count = 0;
  for (const auto& m : memberships) {
    // Narrower than exempt(): a role that is neither owner, admin nor "member" is restricted in
    // enforce_crm_access() but is not scrubbed here.
    if (m.role != "member") {
      if (auto cleared = read.not_asked(m.workspace_id, kFinancialsArea); !cleared)
        logf("sync: financial scrub {} failed - {}", m.workspace_id, cleared.error().message);
      continue;
    }
    ++count;
    // Fresh for each workspace, so one failure does not mark the next. The narrowing holds its
    // address only within this iteration.
    bool failed = false;
    auto step = read.narrow(financial_narrowing(m.workspace_id, std::string(account_id), &failed));
    if (!step) {
      failed = true;
      logf("sync: financial scrub {} failed - {}", m.workspace_id, step.error().message);
    } else if (step->verdict == NarrowingVerdict::taken) {
      // Of the verdicts that take nothing, `owned` alone counts as settled; the others leave the
      // workspace to be done later.
      total += step->rows;
    } else if (step->verdict != NarrowingVerdict::owned) {
      failed = true;
    }
    // Only ever set to true, so the caller has to start it at false.
    if (failed && incomplete) *incomplete = true;
  }
  if (count > 0) logf("sync: financial scrub touched {} rows across {} member workspace(s)", total, count);
  return total;
}

std::vector<std::string> workspaces_missing_locally(store::Db& db, const std::vector<RoundMembership>& memberships) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& m : memberships) {
    if (!seen.insert(m.workspace_id).second) continue;
    auto row = db.query_value<std::int64_t>("SELECT 1 FROM main.workspaces WHERE id = ?1", m.workspace_id);
    if (!row || !*row) out.push_back(m.workspace_id);
  }
  return out;
}

Result<std::uint64_t> apply_membership_check(store::Db& db, const std::vector<RoundMembership>& memberships,
                                             const NarrowingRules& rules, std::vector<LostWorkspace>* lost,
                                             std::vector<Narrowed>* narrowed) {
  // ZV_TRY and ZV_CHECK inside the lambda return from the lambda, so an error reaches
  // without_journal() as the result of the whole check.
  return without_journal(db, [&]() -> Result<std::uint64_t> {
    MembershipRead read(db, memberships, rules);
    std::uint64_t count = 0;
    // The workspaces known after the last check. They have to be read before "memberships" is
    // rewritten below, or nothing could be seen to have gone.
    std::set<std::string> previous;
    if (auto stored = sync_state_get(db, "memberships")) {
      std::string_view rest = *stored;
      // Empty pieces are skipped: "w1,,w2" gives w1 and w2. After the last piece find() returns
      // npos, rest becomes empty and the loop ends.
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        auto piece = rest.substr(0, comma);
        if (!piece.empty()) previous.emplace(piece);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    }
    std::set<std::string> current;
    std::vector<std::string> kept_list;
    for (const auto& m : memberships) {
      if (!current.insert(m.workspace_id).second) continue;
      kept_list.push_back(m.workspace_id);
      // Back (or never gone): a later absence starts its count again.
      ZV_CHECK(read.not_asked(m.workspace_id, kWorkspaceArea));
    }
    // One new workspace is enough to reset the cursor. With nothing stored yet, the first
    // membership already counts as new.
    for (const auto& m : memberships) {
      if (previous.contains(m.workspace_id)) continue;
      (void)sync_state_set(db, "cursor", "0");
      break;
    }
    for (const auto& ws : previous) {
      if (current.contains(ws)) continue;
      // Must be read before the narrowing, which removes the local data it describes. When the
      // lookup fails the id stands in, and the workspace is not added to `lost`.
      auto gone = read_lost_workspace(db, ws);
      LostWorkspace who = gone ? *gone : LostWorkspace{ws, ws, {}, std::nullopt};
      Narrowing whole{ws, std::string(kWorkspaceArea), [ws](store::Db& d) { return unsent_records(d, ws); },
                      [ws](store::Db& d) { return remove_workspace_locally(d, ws); }, {}};
      const auto step = ZV_TRY(read.narrow(whole));
      // A workspace that was not removed stays in the stored list, so the next check finds it
      // missing again. Dropped from the list, it would never be looked at again while its rows
      // remained.
      if (step.verdict != NarrowingVerdict::taken) {
        kept_list.push_back(ws);
        continue;
      }
      logf("sync: purging local workspace {} (access lost)", ws);
      // back() is the removal just taken, so this has to be read before narrow() is called again.
      who.kept_file = read.narrowed().back().kept_file;
      if (lost && gone) lost->push_back(who);
      (void)db.execute("DELETE FROM main.sync_state WHERE key = ?1", "grant_backfill:" + ws);
      forget_narrowing_state(db, ws);
      ++count;
    }
    std::string joined;
    for (std::size_t i = 0; i < kept_list.size(); ++i) joined += (i ? "," : "") + kept_list[i];
    (void)sync_state_set(db, "memberships", joined);

    // Both maps point into `memberships`, which does not change while they are in use.
    std::map<std::string, const RoundMembership*> last, levelled;
    for (const auto& m : memberships) last[m.workspace_id] = &m;  // a later duplicate wins
    for (const auto& [ws, m] : last) {
      if (!exempt(m->role)) {
        levelled[ws] = m;
        continue;
      }
      // Not asked for: a marker left by an earlier read must not count towards a later one.
      for (const auto& area : kAreas) ZV_CHECK(read.not_asked(ws, area.name));
    }
    Json old = nullptr;
    // Parsing without exceptions turns damaged text into a value that is not an object: nothing
    // counts as noted before, and no re-grant is found in this run.
    if (auto stored = sync_state_get(db, "perm_levels")) old = Json::parse(*stored, nullptr, false);
    // What earlier reads noted of the workspaces this read leaves as they stand is kept.
    Json levels = Json::object();
    // `levels` starts empty, so a workspace that is neither left as it stands nor handled in the
    // loop below drops out of "perm_levels".
    if (old.is_object())
      for (const auto& [ws, noted] : old.items())
        if (read.left_as_is(ws)) levels[ws] = noted;
    for (const auto& [ws, m] : levelled) {
      if (read.left_as_is(ws)) continue;
      for (int a = 0; a < 3; ++a) {
        const Area& area = kAreas[a];
        const std::string level = level_of(*m, a);
        // Noted whatever the verdict on the rows turns out to be, so a level that later rises from
        // "none" is recognised as a re-grant.
        levels[ws][area.name] = level;
        if (level == "none") {
          const auto step = ZV_TRY(read.narrow(area_narrowing(ws, area.name, area.tables)));
          if (step.verdict == NarrowingVerdict::taken && step.rows > 0) {
            logf("sync: purged {} cached {} rows in {} (level none)", step.rows, area.name, ws);
            ++count;
          }
          continue;
        }
        ZV_CHECK(read.not_asked(ws, area.name));
        // Only a step up from a noted "none" counts: {"w1": {"calendar": "none"}} followed by "rw"
        // resets the cursor, while a workspace with nothing noted does not.
        const bool was_none = old.is_object() && old.contains(ws) && old[ws].is_object() &&
                              old[ws].contains(area.name) && old[ws][area.name] == "none";
        if (was_none) {
          logf("sync: {} re-granted in {} \u2014 re-hydrating", area.name, ws);
          (void)sync_state_set(db, "cursor", "0");
        }
      }
    }
    (void)sync_state_set(db, "perm_levels", levels.dump());
    if (auto again = retry_refused_on_access_change(db, memberships, rules.gaps); !again)
      logf("sync: refused changes not looked at again - {}", again.error().message);
    // Comes after the last narrow() and not_asked() call; an error here fails the whole check,
    // unlike the retry above, which is only logged.
    ZV_CHECK(read.finish());
    if (narrowed) *narrowed = read.narrowed();
    return count;
  });
}

}  // namespace zv::sync
