/*
 * Tracks outbox changes the server refused, until they go out again, are discarded or turn stale.
 * A refusal is a row in sync_refused tied to one outbox row by change_seq and stamp_ms, so a later
 * edit of the record is not bound by it. When the access changes or the user asks, what it was
 * refused under moves to sync_refused_tried and the refusal goes. A discarded workspace or
 * calendar row waits under a sync_state key until a pull from the start shows whether the server
 * holds it. Other functions here word the notices and build the lists for Settings.
 */
#include "sync/refused.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "commands/command.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "sync/apply.h"
#include "sync/merge.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/push.h"
#include "sync/record_fields.h"
#include "sync/session.h"
#include "sync/recovery_files.h"
#include "sync/replaced.h"

namespace zv::sync {

namespace {

// The access a read shows to the area of a workspace that holds the collection's records,
// as one text to compare: the role, and the area's own grant or level. A permission of
// another area has no say in whether the server takes this change.
std::string area_access(const RoundMembership& m, std::string_view collection) {
  // "-" stands for a collection with no area of its own as well as for a calendar or projects
  // level that is not set. With the role "member", a record of "contacts" gives "member|0" without
  // the grant and "member|1" with it, while a record of "tabs" gives "member|-" whatever the
  // grants are.
  std::string area = "-";
  if (collection == "calendar_entries" || collection == "calendar_overrides") area = m.calendar.value_or("-");
  else if (collection == "calendar_projects" || collection == "calendar_statuses") area = m.projects.value_or("-");
  else if (collection == "contact_emails") area = m.emails ? "1" : "0";
  else if (collection == "contacts") area = m.contacts ? "1" : "0";
  else if (collection == "deals") area = m.funnel ? "1" : "0";
  // This text is stored in the access and tried columns and later compared as a whole. If its form
  // changes, stored rows no longer equal what a read yields, and refused changes look as if their
  // access had changed.
  return fmt::format("{}|{}", m.role, area);
}

}  // namespace

// A condition for a query over outbox rows: it holds unless this very change of the record stands
// refused. The alias is pasted into the text five times over and cannot be bound, so it must be a
// fixed name of a row that has collection, id, change_seq and stamp_ms.
std::string not_refused_sql(std::string_view alias) {
  // IS also matches NULL with NULL. With "=" a change without a change_seq or stamp_ms would not
  // find its own refusal, and the condition would let it through.
  return fmt::format(
      "NOT EXISTS (SELECT 1 FROM main.sync_refused r WHERE r.collection = {0}.collection AND r.id = {0}.id AND "
      "r.change_seq IS {0}.change_seq AND r.stamp_ms IS {0}.stamp_ms)",
      alias);
}

// Records the refusals and returns those the user is still to be told of. A refusal names its
// change by updated_at and change_seq, the stamp_ms being taken from the outbox row itself. Both
// the outbox row and any sync_refused_tried row must still be in place when this runs.
Result<std::vector<Refusal>> mark_refused(store::Db& db, const std::vector<Refusal>& refused, std::int64_t now_ms) {
  std::vector<Refusal> told;
  for (const auto& r : refused) {
    // The same change refused again for the same reason after it went out again: it keeps
    // the access of its first refusal (its return is judged against that one) and is not
    // told twice.
    auto again = ZV_TRY(db.query_value<std::int64_t>(
        "SELECT 1 FROM main.sync_refused_tried t JOIN main.sync_outbox o ON o.collection = t.collection AND o.id = "
        "t.id AND o.change_seq IS t.change_seq AND o.stamp_ms IS t.stamp_ms WHERE t.collection = ?1 AND t.id = ?2 AND "
        "t.reason = ?3 AND o.updated_at = ?4 AND o.change_seq IS ?5",
        r.collection, r.id, r.reason, r.updated_at, r.change_seq));
    // The access is copied from sync_refused_tried when ?7 is 1, that is for a repeat. Otherwise
    // the subselect finds nothing and access stays NULL, which retry_refused_on_access_change
    // takes as "not yet seen" and fills at its next read.
    ZV_CHECK(db.execute(
        "INSERT OR REPLACE INTO main.sync_refused (collection, id, change_seq, stamp_ms, reason, refused_at, access) "
        "SELECT collection, id, change_seq, stamp_ms, ?5, ?6, (SELECT t.access FROM main.sync_refused_tried t WHERE "
        "t.collection = ?1 AND t.id = ?2 AND ?7) FROM main.sync_outbox "
        "WHERE collection = ?1 AND id = ?2 AND updated_at = ?3 AND change_seq IS ?4",
        r.collection, r.id, r.updated_at, r.change_seq, r.reason, now_ms, again.has_value() ? 1 : 0));
    // No row was inserted, so the outbox no longer holds the change that was refused: it was
    // edited again or went while the answer was on its way. Such a refusal is neither recorded nor
    // told. The count belongs to the last statement, so nothing may run between the insert and
    // this check.
    if (db.changes() == 0) continue;
    if (!again) {
      // A new change or a new reason starts afresh. An old row left here would pass its tried
      // access on through release_refused.
      ZV_CHECK(db.execute("DELETE FROM main.sync_refused_tried WHERE collection = ?1 AND id = ?2", r.collection, r.id));
      told.push_back(r);
    }
  }
  return told;
}

// Runs in a fixed order: first the outbox rows whose record is gone, then the rows of the two
// refusal tables that no longer match an outbox row. Because the later steps look at the outbox,
// what the first step removes is cleared from both tables in the same call.
Result<void> forget_stale_refusals(store::Db& db) {
  // A refused edit whose record is gone from here (its workspace went) holds nothing more.
  std::vector<std::pair<std::string, std::string>> empty;
  {
    // Deletions are left out by deleted = 0. Their record is expected to be missing here, so the
    // check below would throw away a refused deletion as if it held nothing.
    auto st = ZV_TRY(db.prepare(
        "SELECT o.collection, o.id FROM main.sync_refused r JOIN main.sync_outbox o ON o.collection = r.collection "
        "AND o.id = r.id AND o.change_seq IS r.change_seq AND o.stamp_ms IS r.stamp_ms WHERE o.deleted = 0"));
    std::vector<std::pair<std::string, std::string>> live;
    while (ZV_TRY(st.step())) live.emplace_back(st.text(0), st.text(1));
    for (auto& [collection, id] : live) {
      const auto table = synced_table_for_collection(collection);
      // A collection with no known table, or whose table this database lacks, cannot be checked,
      // so its outbox row is kept.
      if (!table || !main_table_exists(db, table->table)) continue;
      auto here = ZV_TRY(db.query_value<std::int64_t>(
          fmt::format("SELECT 1 FROM main.\"{}\" WHERE \"{}\" = ?1", table->table, table->key), id));
      if (!here) empty.emplace_back(std::move(collection), std::move(id));
    }
  }
  for (const auto& [collection, id] : empty)
    ZV_CHECK(db.execute("DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", collection, id));
  ZV_CHECK(db.execute(
      "DELETE FROM main.sync_refused_tried WHERE NOT EXISTS (SELECT 1 FROM main.sync_outbox o WHERE o.collection = "
      "sync_refused_tried.collection AND o.id = sync_refused_tried.id AND o.change_seq IS sync_refused_tried.change_seq "
      "AND o.stamp_ms IS sync_refused_tried.stamp_ms)"));
  // An edit made after the refusal gives the outbox row another change_seq or stamp_ms, so the old
  // refusal matches nothing and goes, while the new edit stays in the outbox.
  return db.execute(
      "DELETE FROM main.sync_refused WHERE NOT EXISTS (SELECT 1 FROM main.sync_outbox o WHERE o.collection = "
      "sync_refused.collection AND o.id = sync_refused.id AND o.change_seq IS sync_refused.change_seq AND "
      "o.stamp_ms IS sync_refused.stamp_ms)");
}

// The reason code of the refusal that holds for the record's present outbox row. A refusal of an
// earlier change does not count, as the join compares change_seq and stamp_ms too. A failed query
// gives the same empty answer as no refusal.
std::optional<std::string> refused_reason(store::Db& db, std::string_view collection, std::string_view id) {
  auto reason = db.query_value<std::string>(
      "SELECT r.reason FROM main.sync_refused r JOIN main.sync_outbox o ON o.collection = r.collection AND o.id = r.id "
      "AND o.change_seq IS r.change_seq AND o.stamp_ms IS r.stamp_ms WHERE r.collection = ?1 AND r.id = ?2",
      collection, id);
  if (!reason || !*reason) return std::nullopt;
  return **reason;
}

// Turns a reason code into the clause that ends a sentence in refused_text, so the words carry no
// capital and no full stop. Codes that share their words, such as "not_owner" and
// "not_parent_owner", also share one sentence there.
std::string refusal_words(std::string_view reason) {
  if (reason == "no_access") return "you no longer have access";
  if (reason == "read_only") return "you can only view it";
  if (reason == "not_owner" || reason == "not_parent_owner") return "only the workspace's owner can make it";
  if (reason == "not_authorized") return "you are not allowed to make it";
  if (reason == "invalid_change") return "it could not be read";
  // The server's own code stays out of what the user reads.
  return "it was not accepted";
}

namespace {

// The records of one reason as a person names them: each by its name; those of a kind that
// is never named by their noun, counted ("a tab", "8 tabs"); past three, two of them and
// how many other records.
std::string refused_labels(const std::vector<const Refusal*>& records) {
  // One item of the spoken list. It stands for one named record, or for the nameless records of
  // one collection gathered together, with records as their count.
  struct Piece {
    std::string collection;  // empty for a record named by its own name
    std::string text;
    std::size_t records = 1;
  };
  std::vector<Piece> pieces;
  for (const auto* r : records) {
    // replaced_label with no record gives the label of a nameless record. A label that differs
    // from it is the record's own name and gets a piece to itself, even when two records share
    // that name.
    if (r->label != replaced_label(r->collection, nullptr)) {
      pieces.push_back({{}, r->label});
      continue;
    }
    auto kind = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.collection == r->collection; });
    // The first nameless record keeps its label as it is, such as "a tab". The next of its kind
    // raises the count to 2 and replaces the text with "2 tabs". Named pieces have an empty
    // collection and so are not picked up by the search above.
    if (kind == pieces.end()) pieces.push_back({r->collection, r->label});
    else kind->text = fmt::format("{} {}", ++kind->records, kind_words(r->collection));
  }
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> words;
  if (pieces.size() <= kNamed) {
    for (const auto& p : pieces) words.push_back(p.text);
    return joined_words(words);
  }
  // Counts records, not pieces. With the pieces "A", "8 tabs", "B" and "C" there are 11 records,
  // and 11 - 1 - 8 leaves "2 other records" after the first two pieces.
  const std::size_t rest = records.size() - pieces[0].records - pieces[1].records;
  return joined_words({pieces[0].text, pieces[1].text, fmt::format("{} other record{}", rest, rest == 1 ? "" : "s")});
}

}  // namespace

// Builds one sentence per distinct wording of the reasons. Refusals with "no_access",
// "invalid_change" and "no_access" give two sentences: the first covers both "no_access" records
// in the plural, the second the one that could not be read. An empty list gives an empty text.
std::string refused_text(const std::vector<Refusal>& refused) {
  // In the order the reasons first came, their records together.
  std::vector<std::string> order;
  // The map sorts its keys by text, which is why the order of first arrival is kept apart in the
  // vector. The pointers refer to elements of the caller's list, which does not change while this
  // runs.
  std::map<std::string, std::vector<const Refusal*>> records;
  for (const auto& r : refused) {
    const std::string words = refusal_words(r.reason);
    if (!records.contains(words)) order.push_back(words);
    records[words].push_back(&r);
  }
  std::string text;
  for (const auto& words : order) {
    const auto& these = records[words];
    if (!text.empty()) text += " ";
    text += fmt::format("Your {} to {} {} refused by the server: {}.", these.size() == 1 ? "change" : "changes",
                        refused_labels(these), these.size() == 1 ? "was" : "were", words);
  }
  return text;
}

// Tells the screens first, with the full list as an event, and then the user, with one alert for
// the whole list. Meant for what mark_refused returns, as passing in all refusals would repeat
// those already told.
void tell_refused(commands::AppHandle& app, const std::vector<Refusal>& refused) {
  if (refused.empty()) return;
  // For the screens that show the record: its form can say why its save did not hold.
  Json list = Json::array();
  for (const auto& r : refused)
    list.push_back({{"collection", r.collection},
                    {"id", r.id},
                    {"workspaceId", r.workspace_id ? Json(*r.workspace_id) : Json(nullptr)},
                    {"label", r.label},
                    {"reason", r.reason},
                    {"words", refusal_words(r.reason)}});
  app.emit(kChangesRefusedEvent, std::move(list));
  // The alert names a workspace only when all the refusals share it. One that differs, or has
  // none, clears the name for good, since an empty value is not filled again by the loop.
  std::optional<std::string> workspace = refused[0].workspace_id;
  for (const auto& r : refused)
    if (r.workspace_id != workspace) workspace.reset();
  std::optional<std::string> name;
  if (workspace) name = notices::workspace_name_by_id(app, *workspace);
  notices::alert_or_hold(app, std::move(name), "Sync", refused_text(refused), "alert");
}

namespace {

// The refused change goes out again: what it was refused under is remembered, so that a
// refusal of the same change for the same reason is not told again.
Result<void> release_refused(store::Db& db, const std::string& collection, const std::string& id,
                             const std::optional<std::string>& tried) {
  // This copy must come before the delete below, as it reads the row that goes. A caller that
  // gives no access keeps the tried value of an earlier return, so a send by hand does not let the
  // same access trigger one more automatic try.
  ZV_CHECK(db.execute(
      "INSERT OR REPLACE INTO main.sync_refused_tried (collection, id, change_seq, stamp_ms, reason, access, tried) "
      "SELECT collection, id, change_seq, stamp_ms, reason, access, COALESCE(?3, (SELECT t.tried FROM "
      "main.sync_refused_tried t WHERE t.collection = ?1 AND t.id = ?2)) FROM main.sync_refused WHERE collection = ?1 "
      "AND id = ?2",
      collection, id, tried));
  return db.execute("DELETE FROM main.sync_refused WHERE collection = ?1 AND id = ?2", collection, id);
}

}  // namespace

// Lets refused changes go out again when the access to their area differs from the one that
// refused them. Take a contact refused at "member|0": at "member|1" it is released with tried
// "member|1". If it is refused again for the same reason, access stays "member|0" and tried equals
// the present access, so it waits. A read of "member|0" clears tried, and the next "member|1"
// releases it once more. Returns how many were released.
Result<std::uint64_t> retry_refused_on_access_change(store::Db& db, const std::vector<RoundMembership>& memberships,
                                                     const ReadGaps& gaps) {
  std::map<std::string, const RoundMembership*> read;
  for (const auto& m : memberships) read[m.workspace_id] = &m;  // a later duplicate wins
  struct Row {
    std::string collection, id, workspace;
    std::optional<std::string> seen, tried;
  };
  std::vector<Row> rows;
  {
    // All rows are read before the loop, which changes both refusal tables. Changes without a
    // workspace have no membership to compare and are left to retry_refused_without_workspace.
    auto st = ZV_TRY(db.prepare(
        "SELECT r.collection, r.id, o.workspace_id, r.access, (SELECT t.tried FROM main.sync_refused_tried t WHERE "
        "t.collection = r.collection AND t.id = r.id AND t.change_seq IS r.change_seq AND t.stamp_ms IS r.stamp_ms) "
        "FROM main.sync_refused r JOIN main.sync_outbox o ON o.collection = r.collection AND o.id = r.id WHERE "
        "o.workspace_id IS NOT NULL"));
    while (ZV_TRY(st.step())) rows.push_back({st.text(0), st.text(1), st.text(2), st.opt_text(3), st.opt_text(4)});
  }
  std::uint64_t again = 0;
  for (const auto& r : rows) {
    const auto found = read.find(r.workspace);
    // A workspace the read could not read has not changed its access; nor has one it left
    // out when an entry it could not read may have been that workspace's.
    if (gaps.unread.contains(r.workspace) || (found == read.end() && gaps.untold)) continue;
    // A workspace the read leaves out is "absent": its return is a change of access too.
    const std::string now = found == read.end() ? std::string("absent") : area_access(*found->second, r.collection);
    // The first read after a refusal only notes the access and releases nothing. That text is then
    // the mark later reads are compared with.
    if (!r.seen) {
      ZV_CHECK(db.execute("UPDATE main.sync_refused SET access = ?3 WHERE collection = ?1 AND id = ?2", r.collection,
                          r.id, now));
    } else if (*r.seen == now) {
      // Back to the access that refused it: the next change of it is a return again.
      ZV_CHECK(db.execute("UPDATE main.sync_refused_tried SET tried = NULL WHERE collection = ?1 AND id = ?2",
                          r.collection, r.id));
    } else if (r.tried != now) {
      // Once per return: refused again under this same access, it waits for the next.
      ZV_CHECK(release_refused(db, r.collection, r.id, now));
      ++again;
    }
  }
  if (again > 0) logf("sync: the access changed - {} refused change(s) go out again", again);
  return again;
}

// Words the notice for changes held back because the server's copy could not be read here. A
// change without a record is named by the label of its kind, and an empty list gives an empty
// text.
std::string held_text(const std::vector<HeldChange>& held) {
  if (held.empty()) return {};
  std::vector<std::string> labels;
  for (const auto& h : held) labels.push_back(replaced_label(h.collection, h.record ? &*h.record : nullptr));
  const bool one = held.size() == 1;
  return fmt::format(
      "Your {} to {} {} held on this computer: the server has a copy this computer could not read, and sending {} "
      "would write over it. See Settings \u203a Kept changes.",
      one ? "change" : "changes", joined_words(labels), one ? "is" : "are", one ? "yours" : "them");
}

void tell_held(commands::AppHandle& app, const std::vector<HeldChange>& held) {
  if (held.empty()) return;
  for (const auto& h : held) logf("sync: {}:{} changed here is held - its pulled copy was set aside", h.collection, h.id);
  // As in tell_refused, a single workspace is named only when all the held changes agree on it.
  std::optional<std::string> workspace = held[0].workspace_id;
  for (const auto& h : held)
    if (h.workspace_id != workspace) workspace.reset();
  std::optional<std::string> name;
  if (workspace) name = notices::workspace_name_by_id(app, *workspace);
  app.emit("sync-unsent-changed", nullptr);
  notices::alert_or_hold(app, std::move(name), "Sync", held_text(held), "alert");
}

namespace {

// A record as Settings lists it: its kind, its name, and the workspace it sits in.
Json listed_record(const std::string& collection, const std::string& id, const std::optional<Json>& record,
                   const std::optional<std::string>& workspace, const std::optional<std::string>& workspace_name) {
  return {{"collection", collection},
          {"id", id},
          {"kind", kind_words(collection, false)},
          {"label", replaced_label(collection, record ? &*record : nullptr)},
          {"workspaceId", workspace ? Json(*workspace) : Json(nullptr)},
          {"workspaceName", workspace_name ? Json(*workspace_name) : Json(nullptr)}};
}

}  // namespace

// Lists the records set aside, oldest first, with "held" telling whether a change made here waits
// behind the copy. The order by collection and id after set_at keeps the list steady when several
// were set aside at the same moment.
Result<Json> set_aside_json(store::Db& db) {
  struct Row {
    std::string collection, id;
    std::optional<std::string> workspace, workspace_name;
    std::string payload;
    bool held = false;
  };
  std::vector<Row> rows;
  {
    // A statement that names a missing table cannot be prepared, so without a workspaces table the
    // name column is written as NULL and the list still comes out.
    const bool workspaces = main_table_exists(db, "workspaces");
    auto st = ZV_TRY(db.prepare(fmt::format(
        "SELECT a.collection, a.id, a.workspace_id, {}, a.payload, {} FROM main.sync_set_aside a ORDER BY a.set_at, "
        "a.collection, a.id",
        workspaces ? "(SELECT w.name FROM main.workspaces w WHERE w.id = a.workspace_id)" : "NULL",
        held_behind_sql("a"))));
    while (ZV_TRY(st.step()))
      rows.push_back({st.text(0), st.text(1), st.opt_text(2), st.opt_text(3), st.text(4), st.int64(5) != 0});
  }
  Json list = Json::array();
  for (const auto& r : rows) {
    // Named by the record here when it has one, else by what the server sent.
    std::optional<Json> record;
    if (const auto table = synced_table_for_collection(r.collection); table && main_table_exists(db, table->table))
      record = ZV_TRY(read_synced_record(db, table->table, table->key, r.id));
    if (!record) {
      // Parsing is told not to throw. A payload that is not valid JSON, or not an object, leaves
      // the record empty, and the row is then listed under the label of its kind.
      Json sent = Json::parse(r.payload, nullptr, false);
      if (sent.is_object()) record = std::move(sent);
    }
    Json row = listed_record(r.collection, r.id, record, r.workspace, r.workspace_name);
    row["held"] = r.held;
    list.push_back(std::move(row));
  }
  return list;
}

// Frees refused changes that belong to no workspace and so have no access that could change. The
// rows are deleted without a copy in sync_refused_tried. Unless an earlier send by hand left a
// matching row there, the same refusal will be told to the user again.
Result<std::uint64_t> retry_refused_without_workspace(store::Db& db) {
  ZV_CHECK(db.execute(
      "DELETE FROM main.sync_refused WHERE EXISTS (SELECT 1 FROM main.sync_outbox o WHERE o.collection = "
      "sync_refused.collection AND o.id = sync_refused.id AND o.workspace_id IS NULL)"));
  const auto again = static_cast<std::uint64_t>(db.changes());
  if (again > 0) logf("sync: signed in - {} refused change(s) outside any workspace go out again", again);
  return again;
}

// Lists the refusals that still match their outbox row, oldest first. One whose record was edited
// since is left out, even before forget_stale_refusals has removed it.
Result<Json> refused_changes_json(store::Db& db) {
  struct Row {
    std::string collection, id;
    std::optional<std::string> workspace, workspace_name;
    bool deleted = false;
    std::string reason;
    std::int64_t refused_at = 0;
  };
  std::vector<Row> rows;
  {
    const bool workspaces = main_table_exists(db, "workspaces");
    auto st = ZV_TRY(db.prepare(fmt::format(
        "SELECT r.collection, r.id, o.workspace_id, {}, o.deleted, r.reason, r.refused_at FROM main.sync_refused r "
        "JOIN main.sync_outbox o ON o.collection = r.collection AND o.id = r.id AND o.change_seq IS r.change_seq AND "
        "o.stamp_ms IS r.stamp_ms ORDER BY r.refused_at, r.collection, r.id",
        workspaces ? "(SELECT w.name FROM main.workspaces w WHERE w.id = o.workspace_id)" : "NULL")));
    while (ZV_TRY(st.step()))
      rows.push_back({st.text(0), st.text(1), st.opt_text(2), st.opt_text(3), st.int64(4) != 0, st.text(5), st.int64(6)});
  }
  Json list = Json::array();
  for (const auto& r : rows) {
    // Named as the notice named it: by the record as it stands here.
    std::optional<Json> record;
    // A refused deletion is not looked up and gets the label of its kind, as the record it would
    // be named by is meant to be gone here.
    if (const auto table = synced_table_for_collection(r.collection);
        !r.deleted && table && main_table_exists(db, table->table))
      record = ZV_TRY(read_synced_record(db, table->table, table->key, r.id));
    Json row = listed_record(r.collection, r.id, record, r.workspace, r.workspace_name);
    // "holds" says what else sits in a workspace whose refused change might be discarded, because
    // discarding may take the workspace and its contents along. It is empty for other kinds and
    // for a deletion.
    row.update(Json{{"deleted", r.deleted},
                    {"reason", r.reason},
                    {"words", refusal_words(r.reason)},
                    {"refusedAt", r.refused_at},
                    {"holds", r.collection == "workspaces" && !r.deleted ? Json(held_only_by(db, r.id)) : Json("")}});
    list.push_back(std::move(row));
  }
  return list;
}

namespace {

// The refused change of the record as it waits here; an error when there is none.
Result<void> refused_here(store::Db& db, const std::string& collection, const std::string& id) {
  // The check before the user's send or discard, as the list on the screen may be older than the
  // database. A change edited since its refusal fails here too, because change_seq and stamp_ms
  // must match.
  auto found = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT 1 FROM main.sync_refused r JOIN main.sync_outbox o ON o.collection = r.collection AND o.id = r.id "
      "AND o.change_seq IS r.change_seq AND o.stamp_ms IS r.stamp_ms WHERE r.collection = ?1 AND r.id = ?2",
      collection, id));
  if (!found) return fail("that change is no longer waiting here");
  return {};
}

}  // namespace

namespace {

// "discarded:{collection}:{id}": a discarded record that waits for the pull starting over to
// show whether the server holds it.
constexpr std::string_view kDiscardedPrefix = "discarded:";
// The first colon after the prefix ends the collection, so a collection name must hold none, while
// an id may. The key is built here for writing and deleting alike; discarded_waiting takes it
// apart.
std::string discarded_key(std::string_view collection, std::string_view id) {
  return fmt::format("{}{}:{}", kDiscardedPrefix, collection, id);
}

// A workspace's own row holds everything in it, and a calendar row reaches a linked provider
// calendar: neither goes at once, as the server's copy, where it has one, is to take its place.
bool waits_for_servers_copy(std::string_view collection) {
  return collection == "workspaces" || collection.starts_with("calendar_");
}

// The collection and id read back from one waiting key.
struct Discarded {
  std::string collection, id;
};
Result<std::vector<Discarded>> discarded_waiting(store::Db& db) {
  std::vector<Discarded> out;
  // In ASCII ";" directly follows ":", so this range covers exactly the keys that begin with
  // "discarded:". The prefix has 10 characters and substr counts from 1, so the rest is read from
  // position 11. The bounds are written out and must change together with kDiscardedPrefix.
  auto st = ZV_TRY(db.prepare("SELECT substr(key, ?1) FROM main.sync_state WHERE key >= 'discarded:' AND key < 'discarded;'"));
  ZV_CHECK(st.bind_all(static_cast<std::int64_t>(kDiscardedPrefix.size() + 1)));
  while (ZV_TRY(st.step())) {
    const std::string rest = st.text(0);
    // Splitting at the first colon turns "contacts:a:b" into the collection "contacts" and the id
    // "a:b". A rest without a colon names no record and is passed over.
    const auto colon = rest.find(':');
    if (colon == std::string::npos) continue;
    out.push_back({rest.substr(0, colon), rest.substr(colon + 1)});
  }
  return out;
}

}  // namespace

// Words what sits in a workspace, counted by table, such as "1 tab" or "8 tabs", in the order the
// tables were first found to hold something. Workspaces are counted apart, by parent_id, so that
// part covers direct children and not deeper ones.
std::string held_only_by(store::Db& db, std::string_view workspace_id) {
  std::vector<std::string_view> tables;
  for (const auto& t : SYNCED_TABLES)
    if (t.table != "workspaces") tables.push_back(t.table);
  std::vector<std::string> words;
  std::map<std::string, std::int64_t> counts;
  std::vector<std::string> order;
  // The condition must use ?1 for the workspace. A table may come up under several conditions, and
  // its counts are then added together. A query that fails counts as nothing, so that kind is
  // simply left out of the text.
  auto count = [&](const std::string& table, const std::string& where) {
    auto n = db.query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM main.\"{}\" WHERE {}", table, where),
                                          workspace_id);
    if (!n || !*n || **n == 0) return;
    if (!counts.contains(table)) order.push_back(table);
    counts[table] += **n;
  };
  if (main_table_exists(db, "workspaces")) count("workspaces", "parent_id = ?1");
  for (const auto& s : workspace_row_selections(db, tables)) count(s.table, s.where);
  for (const auto& table : order) {
    const auto n = counts[table];
    words.push_back(fmt::format("{} {}", n, kind_words(table, n != 1)));
  }
  return joined_words(words);
}

// Strikes pulled records off the waiting list: their arrival shows that the server knows them, so
// settle_discarded must not remove them. It has to see all changes of the pull that starts over.
// The early return spares a delete per change in the usual pull, when no discard waits.
Result<void> note_pulled_for_discard(store::Db& db, const std::vector<PullChange>& changes) {
  if (!ZV_TRY(discards_wait(db))) return {};
  for (const auto& c : changes)
    ZV_CHECK(db.execute("DELETE FROM main.sync_state WHERE key = ?1", discarded_key(c.collection, c.id)));
  return {};
}

Result<bool> discards_wait(store::Db& db) {
  auto any = ZV_TRY(db.query_value<std::int64_t>(
      "SELECT 1 FROM main.sync_state WHERE key >= 'discarded:' AND key < 'discarded;' LIMIT 1"));
  return any.has_value();
}

// Lists the discarded records whose fate is still open. They are named by the record as it stands
// here, since a waiting record is not removed until settle_discarded runs.
Result<Json> discards_waiting_json(store::Db& db) {
  Json list = Json::array();
  const bool workspaces = main_table_exists(db, "workspaces");
  for (const auto& d : ZV_TRY(discarded_waiting(db))) {
    std::optional<Json> record;
    const auto table = synced_table_for_collection(d.collection);
    if (table && main_table_exists(db, table->table))
      record = ZV_TRY(read_synced_record(db, table->table, table->key, d.id));
    std::optional<std::string> workspace;
    // A workspace is listed under itself, as its own id is the workspace. Another record is placed
    // by its workspace_id field, and without a record or a text in that field it is listed with no
    // workspace.
    if (d.collection == "workspaces") {
      workspace = d.id;
    } else if (record && record->is_object()) {
      if (auto ws = record->find("workspace_id"); ws != record->end() && ws->is_string()) workspace = ws->get<std::string>();
    }
    std::optional<std::string> name;
    if (workspace && workspaces)
      name = ZV_TRY(db.query_value<std::string>("SELECT name FROM main.workspaces WHERE id = ?1", *workspace));
    list.push_back(listed_record(d.collection, d.id, record, workspace, name));
  }
  return list;
}

// Removes the discarded records whose keys are still there and returns the sum of what the
// removals report. Call it only once the pull from the start is complete and its changes went
// through note_pulled_for_discard. Earlier, a record the server does hold but has not yet
// delivered would be removed from this computer.
Result<std::uint64_t> settle_discarded(store::Db& db) {
  std::uint64_t gone = 0;
  for (const auto& d : ZV_TRY(discarded_waiting(db))) {
    const auto table = synced_table_for_collection(d.collection);
    if (d.collection == "workspaces") {
      gone += ZV_TRY(remove_workspace_locally(db, d.id));
    } else if (table && main_table_exists(db, table->table)) {
      gone += ZV_TRY(remove_records_locally(db, table->table, fmt::format("\"{}\" = ?1", table->key), d.id));
    }
    // The key goes after the removal. If the removal fails, the function returns before this line,
    // and the record is still waiting at the next call.
    ZV_CHECK(db.execute("DELETE FROM main.sync_state WHERE key = ?1", discarded_key(d.collection, d.id)));
    logf("sync: discarded {}:{} is not on the server - it went from this computer", d.collection, d.id);
  }
  return gone;
}

// Frees one refused change at the user's word. No access is passed on, so the memory of automatic
// tries stays as it was, and a repeat of the same refusal is recorded without a new alert.
Result<void> send_refused_again(store::Db& db, const std::string& collection, const std::string& id) {
  ZV_CHECK(refused_here(db, collection, id));
  return release_refused(db, collection, id, std::nullopt);
}

// Registers the lists and the send and discard actions for Settings. The lists only read under the
// database lock. The actions change the database first and send their events after that, so a
// failed step returns its error and no screen is told of a change that did not happen.
void register_refused_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::Arg;
  using commands::State;
  d.add(commands::command("sync_refused_list", commands::CommandKind::Sync, commands::params(State<store::DbState>("db")),
                          [](store::DbState& db) -> Result<Json> {
                            auto l = ZV_TRY(db.lock("sync: refused changes"));
                            return refused_changes_json(*l);
                          }));
  d.add(commands::command("sync_set_aside_list", commands::CommandKind::Sync,
                          commands::params(State<store::DbState>("db")), [](store::DbState& db) -> Result<Json> {
                            auto l = ZV_TRY(db.lock("sync: records set aside"));
                            return set_aside_json(*l);
                          }));
  d.add(commands::command("sync_discards_waiting", commands::CommandKind::Sync,
                          commands::params(State<store::DbState>("db")), [](store::DbState& db) -> Result<Json> {
                            auto l = ZV_TRY(db.lock("sync: discards waiting"));
                            return discards_waiting_json(*l);
                          }));
  d.add(commands::command(
      "sync_set_aside_send", commands::CommandKind::Sync,
      commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("collection"), Arg<std::string>("id")),
      [](commands::AppHandle& app, store::DbState& db, std::string collection, std::string id) -> Result<Json> {
        {
          // The inner block gives the lock back before the events go out, so that a screen which
          // reads again at once does not find it still taken by this command. The other actions
          // below are built the same way.
          auto l = ZV_TRY(db.lock("sync: send a held change anyway"));
          ZV_CHECK(send_held_anyway(*l, collection, id));
        }
        logf("sync: held change {}:{} goes out at the user's word, over the copy set aside", collection, id);
        app.emit("sync-unsent-changed", nullptr);
        return Json(nullptr);
      }));
  d.add(commands::command(
      "sync_set_aside_discard", commands::CommandKind::Sync,
      commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("collection"), Arg<std::string>("id")),
      [](commands::AppHandle& app, store::DbState& db, std::string collection, std::string id) -> Result<Json> {
        {
          auto l = ZV_TRY(db.lock("sync: discard a held change"));
          ZV_CHECK(discard_held(*l, collection, id));
        }
        logf("sync: held change {}:{} discarded at the user's word", collection, id);
        app.emit("sync-unsent-changed", nullptr);
        app.emit("sync-applied", Json(1));
        return Json(nullptr);
      }));
  d.add(commands::command(
      "sync_refused_send", commands::CommandKind::Sync,
      commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("collection"), Arg<std::string>("id")),
      [](commands::AppHandle& app, store::DbState& db, std::string collection, std::string id) -> Result<Json> {
        {
          auto l = ZV_TRY(db.lock("sync: send a refused change again"));
          ZV_CHECK(send_refused_again(*l, collection, id));
        }
        logf("sync: refused change {}:{} goes out again at the user's word", collection, id);
        app.emit("sync-unsent-changed", nullptr);
        return Json(nullptr);
      }));
  d.add(commands::command(
      "sync_refused_discard", commands::CommandKind::Sync,
      commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("collection"), Arg<std::string>("id")),
      [](commands::AppHandle& app, store::DbState& db, std::string collection, std::string id) -> Result<Json> {
        {
          auto l = ZV_TRY(db.lock("sync: discard a refused change"));
          // Checked under the same lock as the deletes below, so the change that was found refused
          // is the one that goes.
          ZV_CHECK(refused_here(*l, collection, id));
          const auto table = synced_table_for_collection(collection);
          // The record's removal is this computer giving up its copy, not a deletion the user
          // wants sent, which is why the steps run inside without_journal. A step that fails ends
          // the body before the cursor is set back.
          ZV_CHECK(without_journal(*l, [&]() -> Result<void> {
            ZV_CHECK(l->execute("DELETE FROM main.sync_refused WHERE collection = ?1 AND id = ?2", collection, id));
            // A row in sync_refused_tried may remain for this change. With its outbox row gone it
            // matches nothing, and forget_stale_refusals clears it.
            ZV_CHECK(l->execute("DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", collection, id));
            // Without its base the server's copy meets no change of this computer's: it wins.
            ZV_CHECK(forget_record_base(*l, collection, id));
            // The record as the change left it goes; the server's copy, where it has one,
            // comes back with the pull that starts over. One that waits for that copy goes
            // once that pull has shown the server has none (settle_discarded).
            if (waits_for_servers_copy(collection))
              ZV_CHECK(sync_state_set(*l, discarded_key(collection, id), "1"));
            else if (table && main_table_exists(*l, table->table))
              ZV_CHECK(l->execute(
                  fmt::format("DELETE FROM main.\"{}\" WHERE \"{}\" = ?1", table->table, table->key), id));
            // Setting the cursor to "0" makes the next pull start over. Without it the server's
            // copy of the discarded record might not be delivered again, and a waiting workspace
            // or calendar row could not be settled.
            return sync_state_set(*l, "cursor", "0");
          }));
        }
        logf("sync: refused change {}:{} discarded at the user's word", collection, id);
        app.emit("sync-unsent-changed", nullptr);
        // The screens read again as after a pull: the record they showed may be gone.
        app.emit("sync-applied", Json(1));
        return Json(nullptr);
      }));
}

}  // namespace zv::sync
