#include "sync/recovery_files.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "commands/command.h"
#include "core/encode.h"
#include "core/log.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/refused.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// Past this a readable copy is not written: no workspace's unsent changes come near it.
constexpr std::size_t kLargestCopy = 64u << 20;

struct KindWords {
  std::string_view collection, one, many;
};
// What the screens call a kind of record.
constexpr KindWords kKindWords[] = {
    {"workspaces", "workspace", "workspaces"},
    {"tabs", "tab", "tabs"},
    {"stickies", "pinned site", "pinned sites"},
    {"bookmarks", "bookmark", "bookmarks"},
    {"bookmark_folders", "bookmark folder", "bookmark folders"},
    {"categories", "time category", "time categories"},
    {"billing_rates", "billing rate", "billing rates"},
    {"billing_settings", "billing settings", "billing settings"},
    {"expenses", "expense", "expenses"},
    {"contacts", "contact", "contacts"},
    {"workspace_profile", "client profile", "client profiles"},
    {"deals", "deal", "deals"},
    {"contact_emails", "filed e-mail", "filed e-mails"},
    {"account_prefs", "setting", "settings"},
    {"invoices", "invoice", "invoices"},
    {"invoice_lines", "invoice line", "invoice lines"},
    {"calendar_entries", "calendar entry", "calendar entries"},
    {"calendar_entry_log", "entry's activity", "entries' activity"},
    {"calendar_overrides", "occurrence of a series", "occurrences of series"},
    {"calendar_projects", "project", "projects"},
    {"calendar_statuses", "board column", "board columns"},
    {"tags", "tag", "tags"},
    {"member_roles", "member's role", "members' roles"},
    {"roaming_secrets", "saved secret", "saved secrets"},
    {"calendar_invite_answers", "invitation answer", "invitation answers"},
};

}  // namespace

std::string kind_words(std::string_view collection, bool many) {
  for (const auto& k : kKindWords)
    if (k.collection == collection) return std::string(many ? k.many : k.one);
  std::string out(collection);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

namespace {

std::string area_words(std::string_view area) {
  if (area == "funnel") return "deals";
  if (area == "emails") return "filed e-mails";
  if (area == "financials") return "money figures";
  return std::string(area);
}

std::string utc_text(std::int64_t ms) {
  // Broken down by hand: the formatting library reads a clock's time in the local zone.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// A name the save dialog can offer: no folder separators, control characters or the
// characters other systems refuse.
std::string file_name_part(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) continue;
    out += c;
  }
  while (!out.empty() && (out.front() == ' ' || out.front() == '.')) out.erase(out.begin());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? std::string("workspace") : out.substr(0, 80);
}

std::string cell_of(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json kinds_of(const RecoveryFile& f) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const auto& r : f.records) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == r.collection; });
    if (it == counts.end()) counts.emplace_back(r.collection, 1);
    else ++it->second;
  }
  Json out = Json::array();
  for (const auto& [collection, n] : counts)
    out.push_back(
        {{"kind", collection}, {"words", kind_words(collection, n != 1)}, {"many", kind_words(collection)}, {"count", n}});
  return out;
}

bool workspace_here(store::Db& db, std::string_view workspace_id) {
  auto here = db.query_value<std::int64_t>("SELECT 1 FROM main.workspaces WHERE id = ?1", workspace_id);
  return here && *here;
}

// Whether the access to the file's area is back, its workspace being here.
bool area_open(commands::AppHandle& app, store::Db& db, const RecoveryFile& file) {
  if (file.area == "workspace") return true;
  if (file.area == kIssuedArea) return false;
  auto* cache = app.states().try_get<MembershipCache>();
  // Until the memberships are read nobody knows whether the access came back.
  if (!cache || !membership_cache_ready(*cache)) return false;
  const auto access = cached_workspace_access(*cache, file.workspace_id);
  if (!access || access->role == "owner" || access->role == "admin") return true;
  if (file.area == "contacts") return access->contacts;
  if (file.area == "funnel") return access->funnel;
  if (file.area == "financials") return access->role != "member";
  // The levels of the last memberships check: "none" keeps the area closed.
  const Json levels = Json::parse(sync_state_get(db, "perm_levels").value_or("{}"), nullptr, false);
  if (!levels.is_object()) return false;
  auto ws = levels.find(file.workspace_id);
  if (ws == levels.end() || !ws->is_object()) return true;
  auto level = ws->find(file.area);
  return level == ws->end() || *level != "none";
}

// Whether a version of the record kept against a newer copy is offered with "Keep mine".
bool version_offered(store::Db& db, std::string_view collection, std::string_view id) {
  auto row = db.query_value<std::int64_t>(
      "SELECT 1 FROM main.sync_replaced WHERE collection = ?1 AND id = ?2 AND theirs IS NOT NULL", collection, id);
  return row && *row;
}

// How many of the file's changes the records here hold as they stand (put back, waiting or
// refused again): discarding the file leaves those where they are.
std::size_t held_here(store::Db& db, const RecoveryFile& file) {
  std::size_t n = 0;
  for (const auto& r : file.records) {
    const auto table = synced_table_for_collection(r.collection);
    if (!table || !main_table_exists(db, table->table)) continue;
    auto row = read_synced_record(db, table->table, table->key, r.id);
    if (row && (r.deleted ? !*row : *row && r.payload && **row == *r.payload)) ++n;
  }
  return n;
}

}  // namespace

std::string kept_invoice_number(store::Db& db, const RecoveryFile& file) {
  if (file.area != kIssuedArea) return {};
  if (!file.invoice_number.empty()) return file.invoice_number;
  // A file kept before it recorded the number: the invoice as issued here, when it is.
  for (const auto& r : file.records) {
    std::string invoice;
    if (r.collection == "invoices") invoice = r.id;
    else if (r.collection == "invoice_lines" && r.payload && r.payload->is_object())
      if (auto at = r.payload->find("invoice_id"); at != r.payload->end() && at->is_string())
        invoice = at->get<std::string>();
    if (invoice.empty() || !main_table_exists(db, "invoices")) continue;
    auto number = db.query_value<std::string>("SELECT number FROM main.invoices WHERE id = ?1 AND number <> ''", invoice);
    if (number && *number) return **number;
  }
  return {};
}

Json kept_file_json(commands::AppHandle& app, store::Db& db, const RecoveryFile& file) {
  const bool here = workspace_here(db, file.workspace_id);
  const std::string name = file.path.filename().string();
  // Put back and waiting for the server: not offered again until it answered.
  const bool put_back = put_back_pending(db, name);
  std::size_t refused = 0, offered = 0;
  // The records it holds: a change put back and refused again waits in the outbox too, and
  // Settings lists it once, with its file.
  Json records = Json::array();
  for (const auto& r : file.records) {
    // Put back, a change is refused only if the server refused it again.
    if (put_back ? refused_reason(db, r.collection, r.id).has_value() : r.refused.has_value()) ++refused;
    // Put back over a newer change and offered with "Keep mine": it waits for the user, not the server.
    if (put_back && version_offered(db, r.collection, r.id)) ++offered;
    records.push_back(Json::array({r.collection, r.id}));
  }
  const bool sending = put_back && offered < file.records.size();
  return {{"file", name},
          {"workspaceId", file.workspace_id},
          {"workspaceName", file.workspace_name},
          {"area", file.area},
          {"invoiceNumber", kept_invoice_number(db, file)},
          {"keptAt", file.kept_at_ms},
          {"changes", file.records.size()},
          {"kinds", kinds_of(file)},
          {"workspaceHere", here},
          {"sending", sending},
          {"refused", refused},
          {"offered", offered},
          {"heldHere", here ? held_here(db, file) : 0},
          {"records", std::move(records)},
          {"canPutBack", here && !put_back && area_open(app, db, file)}};
}

std::string recovery_json(const RecoveryFile& file, std::string_view invoice_number) {
  Json changes = Json::array();
  for (const auto& r : file.records) {
    Json c{{"kind", kind_words(r.collection)},
           {"collection", r.collection},
           {"id", r.id},
           {"change", change_word(r)}};
    if (r.refused) c["refusedBecause"] = refusal_words(*r.refused);
    if (r.payload) c["record"] = *r.payload;
    changes.push_back(std::move(c));
  }
  const std::string invoice = invoice_number.empty() ? std::string("the invoice") : fmt::format("invoice {}", invoice_number);
  Json doc{{"workspace", file.workspace_name},
           {"workspaceId", file.workspace_id},
           {"keptBecause", file.area == "workspace"  ? std::string("the workspace left this computer")
                           : file.area == kIssuedArea ? invoice + " was issued on another computer"
                                                      : "access to its " + area_words(file.area) + " was withdrawn"},
           {"keptAt", utc_text(file.kept_at_ms)},
           {"changes", std::move(changes)}};
  if (!invoice_number.empty()) doc["invoice"] = std::string(invoice_number);
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string recovery_csv(const RecoveryFile& file, std::string_view collection) {
  std::vector<std::string> columns;
  std::set<std::string> seen;
  for (const auto& r : file.records) {
    if (r.collection != collection || !r.payload || !r.payload->is_object()) continue;
    for (const auto& [key, value] : r.payload->items())
      if (key != "id" && seen.insert(key).second) columns.push_back(key);
  }
  std::string out = "change,id";
  for (const auto& c : columns) out += "," + csv_field(c);
  out += "\r\n";
  for (const auto& r : file.records) {
    if (r.collection != collection) continue;
    out += change_word(r);
    out += "," + csv_field(r.id);
    for (const auto& c : columns) {
      out += ",";
      if (!r.payload || !r.payload->is_object()) continue;
      auto it = r.payload->find(c);
      if (it != r.payload->end()) out += csv_field(cell_of(*it));
    }
    out += "\r\n";
  }
  return out;
}

void register_recovery_file_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::Arg;
  using commands::OptArg;
  using commands::State;
  d.add(commands::command(
      "sync_kept_files", commands::CommandKind::Sync, commands::params(Application{}, State<store::DbState>("db")),
      [](commands::AppHandle& app, store::DbState& db) -> Result<Json> {
        Json list = Json::array();
        const auto files = account_recovery_files(app);
        auto l = ZV_TRY(db.lock("sync: kept files"));
        for (const auto& f : files) list.push_back(kept_file_json(app, *l, f));
        return list;
      }));
  d.add(commands::command(
      "sync_unsent_save", commands::CommandKind::Async,
      commands::params(Application{}, Arg<std::string>("file"), OptArg<std::string>("kind")),
      [](commands::AppHandle& app, std::string name, std::optional<std::string> kind) -> Result<Json> {
        const auto f = ZV_TRY(named_file(app, name));
        std::string number;
        if (auto* db = app.states().try_get<store::DbState>())
          if (auto l = db->lock("sync: kept invoice number")) number = kept_invoice_number(**l, f);
        if (kind && std::none_of(f.records.begin(), f.records.end(),
                                 [&](const UnsentRecord& r) { return r.collection == *kind; }))
          return fail("those kept changes hold no {}", kind_words(*kind));
        const std::string content = kind ? recovery_csv(f, *kind) : recovery_json(f, number);
        if (content.size() > kLargestCopy) return fail("those kept changes are too large to save as one file");
        platform::FileDialogOptions o;
        o.save = true;
        o.title = "Save kept changes";
        // Two invoices' files of one workspace are told apart by their numbers.
        const std::string what = number.empty() ? file_name_part(f.workspace_name)
                                                : fmt::format("invoice {} of {}", file_name_part(number),
                                                              file_name_part(f.workspace_name));
        const std::string base = fmt::format("Kept changes to {} {:%Y-%m-%d}", what,
                                             fmt::localtime(static_cast<std::time_t>(f.kept_at_ms / 1000)));
        if (kind) {
          o.default_path = fmt::format("{} - {}.csv", base, file_name_part(kind_words(*kind)));
          o.filters = {{"CSV (comma-separated)", {"*.csv"}}};
        } else {
          o.default_path = base + ".json";
          o.filters = {{"JSON", {"*.json"}}};
        }
        const auto picked = ZV_TRY(app.shell().ask_file_dialog(o));
        if (picked.empty()) return Json(false);
        // The copy holds what the sealed file guards: it is the user's alone too.
        if (auto written = store::write_private_file(picked.front(), content); !written) {
          // The chosen place stays out of the log; the screen says it.
          logf("sync: a readable copy of {} was not saved", f.path.filename().string());
          return std::unexpected(written.error());
        }
        logf("sync: saved a readable copy of {}", f.path.filename().string());
        return Json(true);
      }));
}

}  // namespace zv::sync
