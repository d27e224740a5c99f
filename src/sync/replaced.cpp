#include "sync/replaced.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "commands/command.h"
#include "core/clock.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/transaction.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/merge.h"
#include "sync/push.h"

namespace zv::sync {

namespace {

struct Naming {
  std::string_view collection;
  std::string_view member;  // the column that names a record; empty: the noun only
  std::string_view noun;
};

// Only names and titles are shown. Kinds whose only words are private (a secret, a filed
// e-mail's subject, a web page's title) are called by their noun.
constexpr std::array<Naming, 27> kNamings = {{
    {"workspaces", "name", "a workspace"},
    {"tabs", "", "a tab"},
    {"stickies", "name", "a pinned site"},
    {"bookmarks", "title", "a bookmark"},
    {"bookmark_folders", "title", "a bookmark folder"},
    {"categories", "name", "a time category"},
    {"billing_rates", "", "a billing rate"},
    {"billing_settings", "", "a workspace's billing settings"},
    {"expenses", "description", "an expense"},
    {"contacts", "name", "a contact"},
    {"workspace_profile", "", "a workspace's client profile"},
    {"deals", "title", "a deal"},
    {"contact_emails", "", "a filed e-mail"},
    {"account_prefs", "", "a setting"},
    {"invoices", "", "an invoice"},
    {"invoice_lines", "", "an invoice line"},
    {"calendar_entries", "title", "a calendar entry"},
    {"calendar_entry_log", "", "an entry's activity"},
    {"calendar_overrides", "", "an occurrence of a series"},
    {"calendar_projects", "name", "a project"},
    {"calendar_statuses", "name", "a board column"},
    {"tags", "name", "a tag"},
    {"member_roles", "", "a member's role"},
    {"roaming_secrets", "", "a saved secret"},
    {"calendar_invite_answers", "", "an invitation answer"},
    {"pending_workspaces", "name", "a workspace"},
    {"time_segments", "", "a time entry"},
}};

constexpr std::size_t kLabelChars = 60;    // code points of a name shown
constexpr std::size_t kLabelsNamed = 3;    // names in a grouped alert
constexpr std::size_t kLoggedChanges = 20; // records listed in the log line

const Naming* naming_of(std::string_view collection) {
  for (const auto& n : kNamings)
    if (n.collection == collection) return &n;
  return nullptr;
}

// One line of plain text: control characters and runs of blanks become one blank, and a
// long name ends in "…" (cut between characters, never inside one).
std::string one_line(std::string_view text) {
  std::string flat;
  bool blank = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == ' ') {
      blank = !flat.empty();
      continue;
    }
    if (blank) flat += ' ';
    blank = false;
    flat += ch;
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if ((static_cast<unsigned char>(flat[i]) & 0xC0) == 0x80) continue;
    if (chars++ < kLabelChars) continue;
    std::string cut = flat.substr(0, i);
    if (cut.ends_with(' ')) cut.pop_back();
    return cut + "\u2026";
  }
  return flat;
}

// Up to three records by name; beyond that, or when several share one label (records of
// a kind that is never named), two distinct labels and how many others.
std::string joined_labels(const std::vector<ReplacedChange>& changes) {
  std::vector<std::string_view> distinct;
  for (const auto& c : changes)
    if (std::find(distinct.begin(), distinct.end(), c.label) == distinct.end()) distinct.push_back(c.label);
  const std::size_t n = changes.size();
  if (n <= kLabelsNamed && distinct.size() == n) {
    if (n == 2) return fmt::format("{} and {}", distinct[0], distinct[1]);
    return fmt::format("{}, {} and {}", distinct[0], distinct[1], distinct[2]);
  }
  const std::size_t named = std::min<std::size_t>(distinct.size(), kLabelsNamed - 1);
  const std::size_t rest = n - named;
  const std::string others = fmt::format("{} other record{}", rest, rest == 1 ? "" : "s");
  if (named == 1) return fmt::format("{} and {}", distinct[0], others);
  return fmt::format("{}, {} and {}", distinct[0], distinct[1], others);
}

}  // namespace

std::string joined_words(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

void ReplacedChanges::add(ReplacedChange change) {
  for (const auto& c : changes_)
    if (c.collection == change.collection && c.id == change.id) return;
  changes_.push_back(std::move(change));
}

void ReplacedChanges::drop_workspace(std::string_view workspace_id) {
  std::erase_if(changes_, [&](const ReplacedChange& c) {
    return (c.collection == "workspaces" && c.id == workspace_id) || c.workspace_id == workspace_id;
  });
}

std::vector<ReplacedChange> ReplacedChanges::take() {
  std::vector<ReplacedChange> out;
  out.swap(changes_);
  return out;
}

std::string replaced_label(std::string_view collection, const Json* record) {
  const Naming* naming = naming_of(collection);
  if (!naming) return "a record";
  if (!naming->member.empty() && record && record->is_object()) {
    auto it = record->find(std::string(naming->member));
    if (it != record->end() && it->is_string()) {
      std::string name = one_line(it->get_ref<const std::string&>());
      if (!name.empty()) return name;
    }
  }
  return std::string(naming->noun);
}

std::string replaced_record_text(std::string_view label, const std::vector<std::string>& fields,
                                 std::string_view kept) {
  std::string text = fmt::format(
      "Your change to {} made on this computer was replaced by a newer change from another computer.", label);
  if (fields.empty()) return text + fmt::format(" Your version is {}.", kept);
  return text + fmt::format(" Your version of {} is {}.", joined_words(fields), kept);
}

std::string put_back_met_here_text(std::string_view label, const std::vector<std::string>& fields,
                                   std::string_view kept) {
  std::string text = fmt::format(
      "Your kept change to {} was put back over a newer change made on this computer, which stands.", label);
  if (fields.empty()) return text + fmt::format(" Your kept version is {}.", kept);
  return text + fmt::format(" Your kept version of {} is {}.", joined_words(fields), kept);
}

std::string replaced_alert_text(const std::vector<ReplacedChange>& changes) {
  if (changes.empty()) return {};
  if (changes.size() == 1) {
    const auto& c = changes[0];
    if (c.newer_here) return put_back_met_here_text(c.label, c.mine ? c.fields : std::vector<std::string>{}, kKeptMineText);
    if (!c.mine)
      return fmt::format(
          "Your change to {} made on this computer was replaced by a newer change from another computer.", c.label);
    return replaced_record_text(c.label, c.fields, kKeptMineText);
  }
  const auto here = std::count_if(changes.begin(), changes.end(), [](const ReplacedChange& c) { return c.newer_here; });
  const bool all_here = here == static_cast<std::ptrdiff_t>(changes.size());
  std::string text =
      all_here ? fmt::format("Your kept changes to {} were put back over newer changes made on this computer, which stand.",
                             joined_labels(changes))
      : here   ? fmt::format("Your changes to {} made on this computer were replaced by newer changes, made on this "
                             "computer or on another one.",
                             joined_labels(changes))
               : fmt::format("Your changes to {} made on this computer were replaced by newer changes from another computer.",
                             joined_labels(changes));
  const bool kept = std::any_of(changes.begin(), changes.end(), [](const ReplacedChange& c) { return c.mine.has_value(); });
  if (kept) text += " Your versions are kept on this computer: \"Keep mine\" on Home sends them again.";
  return text;
}

// ---- kept versions ----------------------------------------------------------------------------

namespace {

// The record as it stands here: an object, or null when there is no row.
Result<Json> current_record(store::Db& db, std::string_view collection, std::string_view id) {
  const auto table = synced_table_for_collection(collection);
  if (!table || !main_table_exists(db, table->table)) return Json(nullptr);
  auto row = ZV_TRY(read_synced_record(db, table->table, table->key, id));
  return row ? std::move(*row) : Json(nullptr);
}

}  // namespace

std::vector<std::string> differing_fields(std::string_view collection, const Json& mine, const Json& theirs,
                                          const std::vector<std::string>& order) {
  std::vector<std::string> columns;
  if (!mine.is_object() || kept_by_the_program(collection, mine)) return columns;
  for (const auto& [key, value] : mine.items()) {
    if (!field_words(collection, key)) continue;
    if (theirs.is_object()) {
      auto it = theirs.find(key);
      if (it != theirs.end() && *it == value) continue;
    } else if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
      continue;
    }
    columns.push_back(key);
  }
  auto rank = [&](const std::string& c) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), c) - order.begin());
  };
  std::stable_sort(columns.begin(), columns.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  std::vector<std::string> out;
  for (const auto& c : columns) {
    auto words = *field_words(collection, c);
    // Two columns the screens call alike are named once.
    if (std::find(out.begin(), out.end(), words) == out.end()) out.push_back(std::move(words));
  }
  return out;
}

namespace {

// The record's columns in the table's own order (the order its form shows them in).
std::vector<std::string> table_columns(store::Db& db, std::string_view collection) {
  std::vector<std::string> out;
  const auto table = synced_table_for_collection(collection);
  if (!table) return out;
  auto st = db.prepare(fmt::format("SELECT name FROM pragma_table_info('{}', 'main') ORDER BY cid", table->table));
  if (!st) return out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    out.push_back(st->text(0));
  }
  return out;
}

}  // namespace

namespace {

Json fields_json(const std::vector<std::string>& fields) { return Json(fields); }

std::vector<std::string> fields_from(std::string_view text) {
  std::vector<std::string> out;
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& f : j)
    if (f.is_string()) out.push_back(f.get<std::string>());
  return out;
}

struct StoredVersion {
  KeptVersion shown;
  Json mine;
  std::optional<Json> theirs;  // none: only claimed stale, the newer copy not seen here yet
  std::optional<std::int64_t> stamp;
};

Result<std::vector<StoredVersion>> stored_versions(store::Db& db) {
  std::vector<StoredVersion> out;
  auto st = ZV_TRY(db.prepare_cached(
      "SELECT collection, id, workspace_id, label, mine, theirs, fields, replaced_at, stamp, COALESCE(newer_here, 0) "
      "FROM main.sync_replaced ORDER BY replaced_at DESC, collection, id"));
  while (ZV_TRY(st.step())) {
    StoredVersion v;
    v.shown.collection = st.text(0);
    v.shown.id = st.text(1);
    if (!st.is_null(2)) v.shown.workspace_id = st.text(2);
    v.shown.label = st.text(3);
    v.mine = Json::parse(st.text(4), nullptr, false);
    if (!st.is_null(5)) v.theirs = Json::parse(st.text(5), nullptr, false);
    v.shown.fields = fields_from(st.text(6));
    v.shown.replaced_at_ms = st.int64(7);
    if (!st.is_null(8)) v.stamp = st.int64(8);
    v.shown.newer_here = st.int64(9) != 0;
    out.push_back(std::move(v));
  }
  return out;
}

Result<void> forget_version(store::Db& db, std::string_view collection, std::string_view id) {
  return db.execute("DELETE FROM main.sync_replaced WHERE collection = ?1 AND id = ?2", collection, id);
}

// The columns where the kept version and the copy it is offered against differ: the fields
// it lost, and only those (the rest of the version is the record as it was merged).
std::vector<std::string> lost_columns(const Json& mine, const Json& against) {
  std::vector<std::string> out;
  if (!mine.is_object()) return out;
  for (const auto& [key, value] : mine.items()) {
    if (!against.is_object()) {
      out.push_back(key);
      continue;
    }
    auto it = against.find(key);
    if (it == against.end() || *it != value) out.push_back(key);
  }
  return out;
}

// Whether the version is still offered. A claim is never offered; it waits for its newer
// copy until it expires. A later change of the record, pulled or made here, moves what the
// version is offered against and never ends the offer: it ends at Keep mine, Dismiss, the
// kept time, or once the record holds this version's values itself.
Result<bool> still_offered(store::Db& db, StoredVersion& v, std::int64_t now_ms) {
  const bool expired = now_ms - v.shown.replaced_at_ms >= kKeptVersionMs;
  if (!expired && !v.theirs) return false;
  if (expired || !v.mine.is_object()) {
    ZV_CHECK(forget_version(db, v.shown.collection, v.shown.id));
    return false;
  }
  // A version the record may no longer become (a draft of an invoice issued since) is not offered.
  if (has_merge_guard(v.shown.collection)) {
    std::string why;
    Meeting offer{"offer", v.shown.collection, v.shown.id, &v.mine, v.theirs ? &*v.theirs : nullptr};
    offer.refusal = &why;
    if (guard_settles(db, offer)) {
      ZV_CHECK(forget_version(db, v.shown.collection, v.shown.id));
      return false;
    }
  }
  const Json now = ZV_TRY(current_record(db, v.shown.collection, v.shown.id));
  // Deleted since: the version is offered against nothing, and Keep mine makes it again.
  if (!now.is_object()) return true;
  Json against = v.mine;
  for (const auto& column : lost_columns(v.mine, *v.theirs)) {
    auto it = now.find(column);
    if (it == now.end()) against.erase(column);
    else against[column] = *it;
  }
  if (against == *v.theirs) return true;
  const auto fields = differing_fields(v.shown.collection, v.mine, against, table_columns(db, v.shown.collection));
  if (fields.empty()) {
    ZV_CHECK(forget_version(db, v.shown.collection, v.shown.id));
    return false;
  }
  ZV_CHECK(db.execute("UPDATE main.sync_replaced SET theirs = ?3, fields = ?4 WHERE collection = ?1 AND id = ?2",
                      v.shown.collection, v.shown.id, against.dump(-1, ' ', false, Json::error_handler_t::replace),
                      fields_json(fields).dump()));
  v.theirs = std::move(against);
  v.shown.fields = fields;
  return true;
}

}  // namespace

namespace {

struct FieldWords {
  std::string_view collection;  // empty: every collection
  std::string_view column;
  std::string_view words;
};
// Where the screens call a field otherwise than its column reads.
constexpr FieldWords kFieldWords[] = {
    {"workspaces", "colour", "accent colour"},
    {"workspaces", "homepage_url", "homepage URL"},
    {"workspaces", "company_url", "company website"},
    {"workspaces", "parent_id", "parent workspace"},
    {"workspaces", "auto_share_subs", "sharing of sub-workspaces"},
    {"", "url", "URL"},
    {"", "rrule", "repeat"},
    {"", "attendee_emails", "guests"},
    {"", "enc_blob", "secret"},
    {"calendar_entries", "start_date", "start"},
    {"calendar_entries", "end_date", "end"},
    {"calendar_entries", "recurrence_rule", "repeat"},
    {"calendar_entries", "planned_date", "day"},
    {"time_segments", "started_at_unix", "start"},
    {"time_segments", "duration_seconds", "length"},
};
// Columns no screen shows: the sync and provider bookkeeping of an entry, and the zone its
// series is stepped in.
constexpr FieldWords kUnshown[] = {
    {"calendar_entries", "tz", ""},          {"calendar_entries", "sync_state", ""},
    {"calendar_entries", "etag", ""},        {"calendar_entries", "external_provider", ""},
    {"calendar_entries", "external_id", ""}, {"calendar_entries", "external_origin", ""},
    {"calendar_entries", "external_calendar_id", ""}, {"calendar_entries", "made_on", ""},
    {"calendar_entries", "notified_at", ""}, {"calendar_entries", "is_organizer", ""},
    // What a timer and an invoice write on an entry, never typed.
    {"time_segments", "closed", ""},         {"time_segments", "close_reason", ""},
    {"time_segments", "account", ""},        {"time_segments", "invoice_id", ""},
};
// The fields of one computer.
constexpr FieldWords kPerComputer[] = {
    {"workspaces", "win_x", ""},   {"workspaces", "win_y", ""},        {"workspaces", "win_w", ""},
    {"workspaces", "win_h", ""},   {"workspaces", "win_maximized", ""}, {"workspaces", "last_opened", ""},
    {"workspaces", "time_today_seconds", ""}, {"tabs", "is_active", ""}, {"tabs", "is_focused", ""},
    {"tabs", "window_id", ""},
};

}  // namespace

bool per_computer_field(std::string_view collection, std::string_view column) {
  return std::any_of(std::begin(kPerComputer), std::end(kPerComputer),
                     [&](const FieldWords& f) { return f.collection == collection && f.column == column; });
}

bool kept_by_the_program(std::string_view collection, const Json& record) {
  if (collection != "account_prefs" || !record.is_object()) return false;
  auto key = record.find("key");
  if (key == record.end() || !key->is_string()) return false;
  // The next invoice number: each issue moves it on, on whichever computer issued.
  static const std::string kCounters[] = {std::string(store::kRoamingPrefix) + "invoice_next_number"};
  return std::find(std::begin(kCounters), std::end(kCounters), key->get_ref<const std::string&>()) != std::end(kCounters);
}

std::optional<std::string> field_words(std::string_view collection, std::string_view column) {
  static constexpr std::string_view kBookkeeping[] = {"id",         "workspace_id", "created_at", "updated_at",
                                                      "deleted_at", "sort_order",   "position",   "user_id",
                                                      "created_by", "stage_changed_at"};
  for (auto b : kBookkeeping)
    if (column == b) return std::nullopt;
  if (column.empty() || column.starts_with("prov_") || per_computer_field(collection, column)) return std::nullopt;
  for (const auto& f : kUnshown)
    if (f.collection == collection && f.column == column) return std::nullopt;
  for (const auto& f : kFieldWords)
    if ((f.collection.empty() || f.collection == collection) && f.column == column) return std::string(f.words);
  // "is_pinned" is "pinned", "value_minor" "value", "start_unix" "start", "contact_id" "contact".
  std::string_view words = column;
  if (words.starts_with("is_")) words.remove_prefix(3);
  for (std::string_view tail : {"_minor", "_unix", "_id", "_at"})
    if (words.size() > tail.size() && words.ends_with(tail)) {
      words.remove_suffix(tail.size());
      break;
    }
  std::string out(words);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

namespace {

// A calendar entry as a provider gave it and nobody changed here: written by a pull from
// the linked calendar, it is no change of the user's on this computer. The provider's
// version is this computer's own record of it (never synced, so the pull left it); one that
// is the user's edit written back there from here is the user's change all the same.
bool untouched_provider_copy(store::Db& db, std::string_view collection, std::string_view id, const Json& mine) {
  if (collection != "calendar_entries" || !mine.is_object()) return false;
  auto at = [&](const char* k) -> const Json& {
    static const Json kNull;
    auto it = mine.find(k);
    return it == mine.end() ? kNull : *it;
  };
  if (at("external_origin") != "provider" || at("sync_state") == "dirty" || !at("title").is_string()) return false;
  auto st = db.prepare_cached(
      "SELECT 1 FROM main.calendar_entries WHERE id = ?1 AND prov_title IS ?2 AND prov_start IS ?3 AND prov_end IS ?4"
      " AND prov_all_day IS ?5 AND COALESCE(prov_written_back, 0) = 0");
  if (!st) return false;
  auto number = [&](const char* k) -> std::optional<std::int64_t> {
    const Json& v = at(k);
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return v.is_number_integer() ? std::optional<std::int64_t>(v.get<std::int64_t>()) : std::nullopt;
  };
  if (!st->bind_all(id, at("title").get<std::string>(), number("start_unix"), number("end_unix"), number("all_day")))
    return false;
  auto row = st->step();
  const bool untouched = row && *row;
  st->reset();
  return untouched;
}

}  // namespace

void keep_replaced_versions(store::Db& db, std::vector<ReplacedChange>& changes, std::int64_t now_ms) {
  std::vector<ReplacedChange> told;
  for (auto& c : changes) {
    // A claim says nothing until its newer copy is here.
    if (!c.theirs) continue;
    if (c.mine && untouched_provider_copy(db, c.collection, c.id, *c.mine)) {
      (void)forget_version(db, c.collection, c.id);
      logf("sync: {}:{} here was only the linked calendar's copy - nothing to tell", c.collection, c.id);
      continue;
    }
    if (!c.mine || !c.mine->is_object()) {
      // This computer's deletion lost: nothing to keep, the change is only told.
      (void)forget_version(db, c.collection, c.id);
      told.push_back(std::move(c));
      continue;
    }
    c.fields = differing_fields(c.collection, *c.mine, *c.theirs, table_columns(db, c.collection));
    if (c.fields.empty()) {
      // Only where a window sat or when it was last opened on each computer: no clash.
      (void)forget_version(db, c.collection, c.id);
      logf("sync: {}:{} differed from the newer copy only in this computer's own fields - nothing to tell",
           c.collection, c.id);
      continue;
    }
    auto kept = db.execute(
        "INSERT INTO main.sync_replaced(collection, id, workspace_id, label, mine, theirs, fields, replaced_at, stamp, "
        "newer_here) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(collection, id) DO UPDATE SET "
        "workspace_id = excluded.workspace_id, label = excluded.label, mine = excluded.mine, "
        "theirs = excluded.theirs, fields = excluded.fields, replaced_at = excluded.replaced_at, stamp = excluded.stamp, "
        "newer_here = excluded.newer_here",
        c.collection, c.id, c.workspace_id, c.label, c.mine->dump(), c.theirs->dump(), fields_json(c.fields).dump(), now_ms,
        c.stamp, c.newer_here ? 1 : 0);
    if (!kept) {
      logf("sync: keeping this computer's version of {}:{} failed - {}", c.collection, c.id, kept.error().message);
      c.mine.reset();
    }
    told.push_back(std::move(c));
  }
  changes = std::move(told);
}

void note_stale_claims(store::Db& db, const std::vector<ReplacedChange>& claims, std::int64_t now_ms) {
  for (const auto& c : claims) {
    auto noted = db.execute(
        "INSERT INTO main.sync_replaced(collection, id, workspace_id, label, mine, theirs, fields, replaced_at, stamp) "
        "VALUES(?1, ?2, ?3, ?4, ?5, NULL, '[]', ?6, ?7) ON CONFLICT(collection, id) DO UPDATE SET "
        "workspace_id = excluded.workspace_id, label = excluded.label, mine = excluded.mine, theirs = NULL, "
        "fields = '[]', replaced_at = excluded.replaced_at, stamp = excluded.stamp "
        // A version offered to the user stays offered: a claim never takes its place.
        "WHERE sync_replaced.theirs IS NULL",
        c.collection, c.id, c.workspace_id, c.label, c.mine ? c.mine->dump() : std::string("null"), now_ms, c.stamp);
    if (!noted) {
      logf("sync: noting {}:{} as stale on push failed - {}", c.collection, c.id, noted.error().message);
      continue;
    }
    logf("sync: {}:{} came back stale on push - told only once a newer copy of it is here", c.collection, c.id);
  }
}

std::optional<StaleClaim> stale_claim(store::Db& db, std::string_view collection, std::string_view id) {
  auto st = db.prepare_cached(
      "SELECT label, workspace_id, mine, stamp FROM main.sync_replaced WHERE collection = ?1 AND id = ?2 AND theirs IS NULL");
  if (!st || !st->bind_all(collection, id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  StaleClaim out{st->text(0), st->opt_text(1), Json::parse(st->text(2), nullptr, false), std::nullopt};
  if (!st->is_null(3)) out.stamp = st->int64(3);
  st->reset();
  if (out.mine.is_discarded()) return std::nullopt;
  return out;
}

void forget_replaced(store::Db& db, std::string_view collection, std::string_view id) {
  (void)forget_version(db, collection, id);
}

Result<std::vector<KeptVersion>> kept_versions(store::Db& db, std::int64_t now_ms) {
  return store::in_transaction(db, [&]() -> Result<std::vector<KeptVersion>> {
    std::vector<KeptVersion> out;
    for (auto& v : ZV_TRY(stored_versions(db)))
      if (ZV_TRY(still_offered(db, v, now_ms))) out.push_back(std::move(v.shown));
    return out;
  });
}

namespace {

// A record that is part of another: changed in one edit with it, offered with it.
struct PartOf {
  std::string_view collection;
  std::string_view member;  // the part's column holding the whole's id
  std::string_view whole;
  std::string_view shown;   // what the whole's offer calls the part
};
constexpr PartOf kPartsOf[] = {{"invoice_lines", "invoice_id", "invoices", "a line"}};

std::optional<std::string> whole_id(const PartOf& p, const StoredVersion& v) {
  // A deletion's version holds nothing: the copy it lost to names the whole.
  for (const Json* r : {&v.mine, v.theirs ? &*v.theirs : nullptr})
    if (r && r->is_object())
      if (auto at = r->find(std::string(p.member)); at != r->end() && at->is_string()) return at->get<std::string>();
  return std::nullopt;
}

}  // namespace

Result<std::vector<KeptVersion>> kept_offers(store::Db& db, std::int64_t now_ms) {
  return store::in_transaction(db, [&]() -> Result<std::vector<KeptVersion>> {
    std::vector<StoredVersion> offered;
    for (auto& v : ZV_TRY(stored_versions(db)))
      if (ZV_TRY(still_offered(db, v, now_ms))) offered.push_back(std::move(v));
    std::vector<KeptVersion> out;
    std::vector<bool> folded(offered.size(), false);
    for (std::size_t i = 0; i < offered.size(); ++i) {
      const auto& v = offered[i];
      const auto part = std::find_if(std::begin(kPartsOf), std::end(kPartsOf),
                                     [&](const PartOf& p) { return p.collection == v.shown.collection; });
      if (part == std::end(kPartsOf)) continue;
      const auto whole = whole_id(*part, v);
      if (!whole) continue;
      for (std::size_t j = 0; j < offered.size(); ++j) {
        auto& w = offered[j].shown;
        if (w.collection != part->whole || w.id != *whole) continue;
        w.with.emplace_back(v.shown.collection, v.shown.id);
        if (v.shown.fields.empty()) w.fields.emplace_back(part->shown);
        for (const auto& f : v.shown.fields) w.fields.push_back(fmt::format("{}'s {}", part->shown, f));
        folded[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < offered.size(); ++i)
      if (!folded[i]) out.push_back(std::move(offered[i].shown));
    return out;
  });
}

Result<void> keep_mine(store::Db& db, std::string_view collection, std::string_view id, std::int64_t now_ms,
                       commands::AppHandle* app) {
  // Forgetting a version no longer offered must stand even though the call fails.
  std::optional<StoredVersion> found;
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    for (auto& v : ZV_TRY(stored_versions(db))) {
      if (v.shown.collection != collection || v.shown.id != id) continue;
      if (ZV_TRY(still_offered(db, v, now_ms))) found = std::move(v);
      break;
    }
    return {};
  }));
  if (!found) return fail(kNoLongerKeptText);
  const Json now = ZV_TRY(current_record(db, collection, id));
  // Asked before the table is looked for: a kind kept outside this database writes it there.
  if (has_merge_guard(collection)) {
    std::string why;
    Meeting meeting{"keep mine", collection, id, &found->mine, now.is_object() ? &now : nullptr};
    meeting.app = app;
    if (found->theirs) meeting.offered_against = &*found->theirs;
    meeting.refusal = &why;
    if (guard_settles(db, meeting)) {
      if (!why.empty()) return fail(why);
      return {};
    }
  }
  const auto table = synced_table_for_collection(collection);
  if (!table || !main_table_exists(db, table->table)) return fail(kNoLongerKeptText);
  // Mine against what is there now: the fields it lost are written again, and whatever the
  // record took since in its other fields stays.
  const Json written = now.is_object() && found->theirs && found->theirs->is_object()
                           ? merge(collection, found->theirs, found->mine, now, true).record
                           : found->mine;
  const bool waited = outbox_stamp(db, collection, id).has_value();
  // The latest the server holds of the record as this computer knows it: the copy the user
  // chose over, or what this computer sent since (the merged record, say).
  std::optional<std::int64_t> over = found->stamp;
  if (const auto sent = record_base(db, collection, id).stamp; over && sent && !waited && *sent > *over) over = sent;
  return store::in_transaction(db, [&]() -> Result<void> {
    // Journalled like any edit made here now: the next push sends it as the latest change.
    ZV_CHECK(apply_remote_row(db, table->table, table->key, written));
    guard_written(db, collection, id);
    // Stamped just after that, and no later: the computer whose change the copy was reads it
    // as kept over its own, seen, and a change made there since outdoes it (this version is
    // then offered here again). A change of this computer's that waited keeps its own stamp
    // if later.
    if (over)
      ZV_CHECK(db.execute(waited ? "UPDATE main.sync_outbox SET stamp_ms = MAX(stamp_ms, ?3) WHERE collection = ?1 AND id = ?2"
                                 : "UPDATE main.sync_outbox SET stamp_ms = ?3 WHERE collection = ?1 AND id = ?2",
                          collection, id, *over + 1));
    return forget_version(db, collection, id);
  });
}

void register_replaced_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::Arg;
  using commands::State;
  auto now = [] { return RealClock::instance().now_ms(); };
  d.add(commands::command("sync_replaced_list", commands::CommandKind::Sync, commands::params(State<store::DbState>("db")),
                          [now](store::DbState& db) -> Result<Json> {
                            auto l = ZV_TRY(db.lock("sync: kept versions"));
                            Json list = Json::array();
                            for (const auto& v : ZV_TRY(kept_offers(*l, now()))) {
                              Json with = Json::array();
                              for (const auto& [c, i] : v.with) with.push_back(Json::array({c, i}));
                              list.push_back({{"collection", v.collection},
                                              {"id", v.id},
                                              {"label", v.label},
                                              {"workspaceId", v.workspace_id ? Json(*v.workspace_id) : Json(nullptr)},
                                              {"fields", v.fields},
                                              {"replacedAt", v.replaced_at_ms},
                                              {"newerHere", v.newer_here},
                                              {"with", std::move(with)},
                                              {"until", v.replaced_at_ms + kKeptVersionMs}});
                            }
                            return list;
                          }));
  d.add(commands::command("sync_keep_mine", commands::CommandKind::Sync,
                          commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("collection"),
                                           Arg<std::string>("id")),
                          [now](commands::AppHandle& app, store::DbState& db, std::string collection,
                                std::string id) -> Result<Json> {
                            {
                              auto l = ZV_TRY(db.lock("sync: keep mine"));
                              ZV_CHECK(keep_mine(*l, collection, id, now(), &app));
                            }
                            logf("sync: this computer's version of {}:{} written again", collection, id);
                            app.emit("sync-replaced-changed", nullptr);
                            return Json(nullptr);
                          }));
  d.add(commands::command("sync_replaced_dismiss", commands::CommandKind::Sync,
                          commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("collection"),
                                           Arg<std::string>("id")),
                          [now](commands::AppHandle& app, store::DbState& db, std::string collection,
                                std::string id) -> Result<Json> {
                            {
                              auto l = ZV_TRY(db.lock("sync: forget kept version"));
                              // The records offered with it go with it: the offer was one.
                              for (const auto& v : ZV_TRY(kept_offers(*l, now())))
                                if (v.collection == collection && v.id == id)
                                  for (const auto& [c, i] : v.with) ZV_CHECK(forget_version(*l, c, i));
                              ZV_CHECK(forget_version(*l, collection, id));
                            }
                            app.emit("sync-replaced-changed", nullptr);
                            return Json(nullptr);
                          }));
}

void announce_replaced(commands::AppHandle& app, ReplacedChanges& collected, bool alert) {
  auto changes = collected.take();
  // Nothing is told on a claim alone.
  std::erase_if(changes, [](const ReplacedChange& c) { return !c.theirs; });
  if (changes.empty()) return;
  bool kept = false;
  if (auto* db = app.states().try_get<store::DbState>(); db && alert) {
    if (auto l = db->lock("sync: keep replaced versions")) {
      keep_replaced_versions(**l, changes, RealClock::instance().now_ms());
      // The alert points to "Keep mine" on Home only for what Home lists now.
      auto offered = kept_versions(**l, RealClock::instance().now_ms());
      for (auto& c : changes) {
        if (!c.mine) continue;
        const bool listed = offered && std::any_of(offered->begin(), offered->end(), [&](const KeptVersion& v) {
                              return v.collection == c.collection && v.id == c.id;
                            });
        if (!listed) c.mine.reset();
      }
      kept = std::any_of(changes.begin(), changes.end(), [](const ReplacedChange& c) { return c.mine.has_value(); });
    }
  } else {
    for (auto& c : changes) c.mine.reset();
  }
  if (changes.empty()) return;
  if (kept) app.emit("sync-replaced-changed", nullptr);
  std::string listed;
  for (std::size_t i = 0; i < changes.size() && i < kLoggedChanges; ++i)
    listed += fmt::format("{}{}:{} ({})", i ? ", " : "", changes[i].collection, changes[i].id, changes[i].how);
  if (changes.size() > kLoggedChanges) listed += fmt::format(" and {} more", changes.size() - kLoggedChanges);
  logf("sync: {} change{} made here replaced by newer ones from another computer - {}", changes.size(),
       changes.size() == 1 ? "" : "s", listed);
  if (!alert) return;
  // The held-alerts sheet names the workspace when every record is of the same one.
  std::optional<std::string> workspace = changes[0].workspace_id;
  for (const auto& c : changes)
    if (c.workspace_id != workspace) workspace.reset();
  std::optional<std::string> workspace_name;
  if (workspace) workspace_name = notices::workspace_name_by_id(app, *workspace);
  notices::alert_or_hold(app, std::move(workspace_name), kReplacedAlertTitle, replaced_alert_text(changes), "alert");
}

}  // namespace zv::sync
