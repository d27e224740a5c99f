/*
 * Merges a local record with the server's copy field by field, keeps in main.sync_base what both
 * sides last agreed on, and holds the guards that may settle a collection's meetings themselves.
 * record_base() gives the base and the taken values in the form merge() expects; the set, note and
 * forget functions keep that row current as versions are exchanged. The guards sit in one locked
 * map, and they and their hooks are copied out so that they run with the lock released.
 */
#include "sync/merge.h"

#include <algorithm>
#include <limits>
#include <map>

#include "core/guarded.h"
#include "sync/journal.h"
#include "sync/replaced.h"

namespace zv::sync {

namespace {

constexpr std::size_t kTakenKept = 16;

// Null means the field is missing; a field holding JSON null gives a valid pointer. The pointer
// leads into `record` and lasts only while that is unchanged.
const Json* member_of(const Json& record, const std::string& key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Two missing fields are equal; a missing one never equals a present one, not even a JSON null.
bool same(const Json* a, const Json* b) { return a && b ? *a == *b : a == b; }

}  // namespace

// Starts from `mine`, so fields that `theirs` lacks survive. With base a=1, mine a=2 and theirs
// a=1, the result is 2; with mine a=1 and theirs a=3 it is 3. With mine a=2 and theirs a=3 both
// changed, and `mine_later` decides.
Merged merge(std::string_view collection, const std::optional<Json>& base, const Json& mine, const Json& theirs,
             bool mine_later, const std::optional<Json>& taken) {
  Merged out{mine.is_object() ? mine : Json::object(), {}, {}};
  if (!theirs.is_object()) return out;
  const Json* known = base && base->is_object() ? &*base : nullptr;
  const Json* sent = taken && taken->is_object() ? &*taken : nullptr;
  for (const auto& [key, t] : theirs.items()) {
    const Json* m = member_of(mine, key);
    if (!m) {
      out.record[key] = t;
      continue;
    }
    if (*m == t) continue;
    // Theirs still holds what the server took from here: a later change here stands.
    if (const Json* s = sent ? member_of(*sent, key) : nullptr;
        s && s->is_array() && std::find(s->begin(), s->end(), t) != s->end())
      continue;
    // Without a base, or with a base that lacks the field, neither side can be shown to be
    // unchanged, so the difference is handled as a clash.
    const Json* b = known ? member_of(*known, key) : nullptr;
    if (b && *m == *b) {
      out.record[key] = t;
      continue;
    }
    if (b && t == *b) continue;
    if (!mine_later) out.record[key] = t;
    // Bookkeeping, a computer's own fields and what the program keeps for itself: the later
    // stands, nobody is told.
    if (!field_words(collection, key) || kept_by_the_program(collection, mine)) continue;
    (mine_later ? out.theirs_lost : out.mine_lost).push_back(key);
  }
  return out;
}

bool differs_from(const Json& merged, const Json& theirs) {
  if (!merged.is_object() || !theirs.is_object()) return merged != theirs;
  // Only the fields of `theirs` are compared: merged {"a":1,"b":2} does not differ from theirs
  // {"a":1}.
  for (const auto& [key, t] : theirs.items())
    if (!same(member_of(merged, key), &t)) return true;
  return false;
}

// True when `theirs` brings nothing beyond the base, except an "updated_at" equal to the one in
// `mine`. One other field that differs from the base makes it false.
bool sent_again(const Json& base, const Json& mine, const Json& theirs) {
  if (!base.is_object() || !theirs.is_object()) return base == theirs;
  for (const auto& [key, t] : theirs.items()) {
    if (same(member_of(base, key), &t)) continue;
    if (key == "updated_at" && same(member_of(mine, key), &t)) continue;
    return false;
  }
  return true;
}

// A failed query looks the same as no row: `kept` stays false. A row can also exist without a
// readable base, so `kept` and `base` have to be tested separately.
RecordBase record_base(store::Db& db, std::string_view collection, std::string_view id) {
  RecordBase out;
  auto st = db.prepare_cached("SELECT base, stamp, taken FROM main.sync_base WHERE collection = ?1 AND id = ?2");
  if (!st || !st->bind_all(collection, id)) return out;
  auto row = st->step();
  if (!row || !*row) return out;
  out.kept = true;
  if (!st->is_null(0)) {
    Json parsed = Json::parse(st->text(0), nullptr, false);
    // A base that does not read is as good as none: every difference then counts as a clash.
    if (parsed.is_object()) out.base = std::move(parsed);
  }
  if (!st->is_null(1)) out.stamp = st->int64(1);
  if (!st->is_null(2)) {
    Json parsed = Json::parse(st->text(2), nullptr, false);
    if (parsed.is_object()) out.taken = std::move(parsed);
  }
  // The statement is cached and was stepped only once, so it is reset to end its read; the column
  // texts have been parsed by then.
  st->reset();
  return out;
}

// Clears `taken` as well, since those values were gathered against the base being replaced.
Result<void> set_record_base(store::Db& db, std::string_view collection, std::string_view id, const Json& base,
                             std::optional<std::int64_t> stamp) {
  return db.execute(
      "INSERT INTO main.sync_base(collection, id, base, stamp) VALUES(?1, ?2, ?3, ?4) ON CONFLICT(collection, id) "
      "DO UPDATE SET base = excluded.base, stamp = excluded.stamp, taken = NULL",
      collection, id, base.dump(-1, ' ', false, Json::error_handler_t::replace), stamp);
}

Result<void> note_taken_version(store::Db& db, std::string_view collection, std::string_view id, const Json& taken,
                                std::optional<std::int64_t> stamp) {
  const RecordBase kept = record_base(db, collection, id);
  if (!kept.kept) return {};
  if (!taken.is_object()) {
    // A deletion the server took: only its stamp.
    if (!stamp || outbox_stamp(db, collection, id)) return {};
    return db.execute("UPDATE main.sync_base SET stamp = ?3 WHERE collection = ?1 AND id = ?2", collection, id, *stamp);
  }
  Json values = kept.taken ? *kept.taken : Json::object();
  for (const auto& [key, v] : taken.items()) {
    // Indexing creates a missing field as null, which the next line turns into an empty list.
    Json& list = values[key];
    if (!list.is_array()) list = Json::array();
    // A value already listed keeps its place and is not moved to the end. The 17th different value
    // pushes out the first.
    if (std::find(list.begin(), list.end(), v) != list.end()) continue;
    list.push_back(v);
    // A record only this computer edits keeps its base for good, so the oldest values go: a
    // copy made elsewhere from one of them then counts as a clash, told, not a loss.
    if (list.size() > kTakenKept) list.erase(list.begin());
  }
  // Becomes the base only where none is stored. For the stamp, with 10 stored and 8 given, a
  // waiting change keeps 10, while without one it becomes 8; no stamp given leaves it alone.
  const std::string text = taken.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The stamp the server holds, unless a change made here since waits with its own.
  return db.execute(
      "UPDATE main.sync_base SET base = COALESCE(base, ?3), taken = ?4, stamp = CASE WHEN ?5 IS NULL THEN stamp "
      "WHEN EXISTS (SELECT 1 FROM main.sync_outbox o WHERE o.collection = ?1 AND o.id = ?2) "
      "THEN MAX(COALESCE(stamp, ?5), ?5) ELSE ?5 END WHERE collection = ?1 AND id = ?2",
      collection, id, text, values.dump(-1, ' ', false, Json::error_handler_t::replace), stamp);
}

// Adds to the base only fields that it lacks or holds as null. Without this, merge() would take a
// value filled in here for a local change; overwriting a known value would hide a real one.
Result<void> note_filled_here(store::Db& db, std::string_view collection, std::string_view id, const Json& filled) {
  if (!filled.is_object()) return {};
  RecordBase kept = record_base(db, collection, id);
  if (!kept.base) return {};
  bool moved = false;
  for (const auto& [key, v] : filled.items()) {
    const Json* was = member_of(*kept.base, key);
    if (was && !was->is_null()) continue;
    (*kept.base)[key] = v;
    moved = true;
  }
  if (!moved) return {};
  return db.execute("UPDATE main.sync_base SET base = ?3 WHERE collection = ?1 AND id = ?2", collection, id,
                    kept.base->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Holds only for the very next stamp: 41 taken and 42 on the copy is true, 43 is not. The test
// against the maximum keeps the addition from overflowing.
bool kept_over_ours(std::optional<std::int64_t> taken_stamp, std::optional<std::int64_t> copy_stamp) {
  return taken_stamp && copy_stamp && *taken_stamp < std::numeric_limits<std::int64_t>::max() &&
         *copy_stamp == *taken_stamp + 1;
}

Result<void> forget_record_base(store::Db& db, std::string_view collection, std::string_view id) {
  return db.execute("DELETE FROM main.sync_base WHERE collection = ?1 AND id = ?2", collection, id);
}

namespace {

struct KindGuard {
  MergeGuard meets;
  GuardHooks hooks;
};

// Built on first use, so a guard can be registered during static initialisation. std::less<>
// allows lookups by string_view without building a string.
Guarded<std::map<std::string, KindGuard, std::less<>>>& guards() {
  static Guarded<std::map<std::string, KindGuard, std::less<>>> kept;
  return kept;
}

// Copies the hooks under the lock for the callers to run afterwards, in order of collection name.
// If the lock cannot be had, the list is empty and no hook runs.
std::vector<GuardHooks> all_hooks() {
  std::vector<GuardHooks> out;
  auto l = guards().lock();
  if (!l) return out;
  for (const auto& [collection, g] : **l)
    if (g.hooks.pull_begins || g.hooks.pull_done) out.push_back(g.hooks);
  return out;
}

}  // namespace

void register_merge_guard(std::string_view collection, MergeGuard guard, GuardHooks hooks) {
  auto l = guards().lock();
  if (!l) return;
  // Replaces an earlier guard of the collection; an empty guard removes the entry together with
  // its hooks.
  if (guard) (**l)[std::string(collection)] = {std::move(guard), std::move(hooks)};
  else (**l).erase(std::string(collection));
}

bool has_merge_guard(std::string_view collection) {
  auto l = guards().lock();
  return l && (**l).contains(collection);
}

bool guard_settles(store::Db& db, const Meeting& meeting) {
  // Copied within the inner scope so that the lock is released before the guard runs, and the
  // guard can itself use these functions.
  MergeGuard guard;
  {
    auto l = guards().lock();
    if (!l) return false;
    auto it = (**l).find(meeting.collection);
    if (it == (**l).end()) return false;
    guard = it->second.meets;
  }
  return guard(db, meeting);
}

void guards_pull_begins(store::Db& db) {
  for (const auto& r : all_hooks())
    if (r.pull_begins) r.pull_begins(db);
}

void guard_written(store::Db& db, std::string_view collection, std::string_view id) {
  std::function<void(store::Db&, std::string_view, std::string_view)> written;
  {
    auto l = guards().lock();
    if (!l) return;
    auto it = (**l).find(collection);
    if (it == (**l).end()) return;
    written = it->second.hooks.written;
  }
  if (written) written(db, collection, id);
}

bool guards_pull_done(store::Db& db) {
  bool freed = false;
  // Each hook is called before `freed` is set, so a true answer from one does not keep the later
  // ones from running.
  for (const auto& r : all_hooks())
    if (r.pull_done && r.pull_done(db)) freed = true;
  return freed;
}

}  // namespace zv::sync
