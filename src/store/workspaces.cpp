/*
 * Keeps the workspace records and what hangs on them: sharing flags, default category, archived
 * roster and repair requests. Functions that take a DbState lock it themselves for their whole
 * database work, while those that take a Db run on a connection the caller has already locked;
 * calling the first kind with the lock held would ask for it twice. Input text is trimmed or
 * replaced by defaults before it is written, and records are read through one column list and one
 * row reader. Services of other subsystems arrive as optional hooks, so their absence is handled
 * at each use.
 */
#include "store/workspaces.h"

#include <fstream>
#include <set>

#include "commands/app_handle.h"
#include "commands/command.h"
#include "commands/state_registry.h"
#include "core/log.h"
#include "core/uuid.h"
#include "store/account_db.h"
#include "store/paths.h"
#include "store/row.h"
#include "store/settings.h"

namespace zv::store {
namespace fs = std::filesystem;

namespace {

// ---- JSON -------------------------------------------------------------------------------

[[noreturn]] void refuse(const Json& at, std::string text) { throw Json::type_error::create(302, text, &at); }

// Null and a missing value mean the same to the callers. Any other type throws through refuse, and
// the command layer turns the text into its "invalid args" error.
std::optional<std::string> optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) refuse(v, fmt::format("invalid type: {}, expected a string", commands::detail::type_name(v)));
  return v.get<std::string>();
}

// An absent value becomes an explicit null, so the key is still present in the answer.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- Text -------------------------------------------------------------------------------

bool is_white_space(char32_t c) {
  // Covers white space beyond ASCII, such as the no-break space 0xa0 and the ideographic space
  // 0x3000, which std::isspace on single bytes would not recognise in UTF-8.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Decodes the UTF-8 sequence at `i`; 0 for a malformed one (never white space).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The leading bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is
  // 3 and 11110xxx is 4. A continuation byte in first place gives 0, as does a sequence that runs
  // past the end of the text.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Drops the length bits, then takes six bits from each following byte. For the bytes C2 A0, cp
  // starts as 0x02 and becomes (0x02 << 6) | 0x20 = 0xa0, the no-break space.
  cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    // A following byte has to look like 10xxxxxx; anything else makes the sequence malformed.
    if ((c & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  return len;
}

// Blank text counts as not given. Text that is given comes back untrimmed, so a caller that wants
// it trimmed has to do so itself.
std::optional<std::string> given(const std::optional<std::string>& v) {
  if (v && !is_blank(*v)) return v;
  return std::nullopt;
}

const std::string& select_workspace_by_id_sql() {
  // Built once, on first use. The columns come in the order that read_workspace_row reads by
  // index.
  static const std::string sql = fmt::format("SELECT {} FROM workspaces WHERE id = ?1", kWorkspaceColumns);
  return sql;
}

const std::string& list_workspaces_sql() {
  // Archived workspaces are listed too; their archivedAt tells them apart. Those with a priority
  // come first, and within a group the names sort without regard to ASCII case.
  static const std::string sql =
      fmt::format("SELECT {} FROM workspaces ORDER BY priority DESC, name COLLATE NOCASE", kWorkspaceColumns);
  return sql;
}

// Needs the connection for the setting, so both callers ask after taking the lock. A homepage that
// was given skips the setting.
std::string homepage_or_default(Db& db, std::optional<std::string> homepage) {
  if (homepage) return std::move(*homepage);
  return read_setting(db, "default_homepage", kGoogleSearchHomepage);
}

// ---- Schema -----------------------------------------------------------------------------

constexpr std::string_view kCreateWorkspacesSql = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  colour TEXT NOT NULL DEFAULT '#534AB7',
  logo TEXT,
  homepage_url TEXT NOT NULL DEFAULT 'https://www.google.com/',
  company_url TEXT,
  search_engine TEXT NOT NULL DEFAULT 'duckduckgo',
  priority INTEGER NOT NULL DEFAULT 0,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_opened TEXT,
  time_today_seconds INTEGER NOT NULL DEFAULT 0
))sql";

// A column that a workspaces table made earlier may lack, with the statement that adds it. CREATE
// TABLE IF NOT EXISTS leaves an existing table as it is, so new columns have to come this way.
struct LaterColumn {
  std::string_view name;
  std::string_view sql;
};
// SQLite adds a NOT NULL column only with a default that is not NULL, which is why the flags and
// the sharing mode carry one. The rows already present take on that default.
constexpr LaterColumn kLaterColumns[] = {
    {"logo", "ALTER TABLE workspaces ADD COLUMN logo TEXT"},
    {"win_x", "ALTER TABLE workspaces ADD COLUMN win_x INTEGER"},
    {"win_y", "ALTER TABLE workspaces ADD COLUMN win_y INTEGER"},
    {"win_w", "ALTER TABLE workspaces ADD COLUMN win_w INTEGER"},
    {"win_h", "ALTER TABLE workspaces ADD COLUMN win_h INTEGER"},
    {"win_maximized", "ALTER TABLE workspaces ADD COLUMN win_maximized INTEGER NOT NULL DEFAULT 0"},
    {"parent_id", "ALTER TABLE workspaces ADD COLUMN parent_id TEXT"},
    {"auto_share_subs", "ALTER TABLE workspaces ADD COLUMN auto_share_subs INTEGER NOT NULL DEFAULT 0"},
    {"password_sharing", "ALTER TABLE workspaces ADD COLUMN password_sharing TEXT NOT NULL DEFAULT 'all'"},
};

std::set<std::string> workspace_columns(Db& db) {
  std::set<std::string> out;
  auto stmt = db.prepare("SELECT name FROM pragma_table_info('workspaces')");
  // A failed read gives an empty or partial set. The caller then tries to add columns that exist,
  // and those attempts fail and are logged without stopping the start.
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    out.insert(stmt->text(0));
  }
  return out;
}

Result<std::set<std::string>> table_names(Db& db) {
  std::set<std::string> out;
  // Lists the tables of the main database; TEMP tables are kept in another catalogue and do not
  // appear.
  auto stmt = ZV_TRY(db.prepare_cached("SELECT name FROM sqlite_master WHERE type = 'table'"));
  while (ZV_TRY(stmt.step())) out.insert(stmt.text(0));
  return out;
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    // A quote inside the name is doubled, so a"b becomes "a""b" and stays one identifier.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---- Permanent deletion -----------------------------------------------------------------

Result<void> delete_family(Db& db, std::string_view id, const WorkspaceServices* services) {
  // Runs inside the transaction of delete_workspace_data, which undoes everything when an error
  // returns from here. The tables are looked up first because a statement on a table that does not
  // exist would fail and stop the deletion.
  const auto tables_present = ZV_TRY(table_names(db));
  const bool calendar_journal = tables_present.contains("extcal_ctl");
  // While set, the external-calendar triggers leave the provider's events alone.
  if (calendar_journal) ZV_CHECK(db.execute("UPDATE extcal_ctl SET applying = 1 WHERE id = 1"));

  // The workspace itself, followed by the rows that name it as their parent. The list is complete
  // before the first delete, so the loop below does not read a table that it is changing.
  std::vector<std::string> ids{std::string(id)};
  {
    auto subs = ZV_TRY(db.prepare_cached("SELECT id FROM workspaces WHERE parent_id = ?1"));
    ZV_CHECK(subs.bind(1, id));
    while (ZV_TRY(subs.step())) {
      // A NULL id names nothing that a delete by id could reach.
      if (sqlite3_column_type(subs.raw(), 0) == SQLITE_NULL) continue;
      ids.push_back(ZV_TRY(column<std::string>(subs, 0)));
    }
  }

  // Tables are found by their workspace_id column, so a table added later is cleared without a
  // change here, provided it uses that column name.
  std::vector<std::string> keyed_tables;
  {
    // The change journal keeps its rows: they carry these deletions to the server.
    auto list = ZV_TRY(db.prepare(
        "SELECT DISTINCT m.name FROM sqlite_master m, pragma_table_info(m.name) c\n"
        "             WHERE m.type = 'table' AND c.name = 'workspace_id' AND m.name != 'sync_outbox'"));
    while (ZV_TRY(list.step())) keyed_tables.push_back(ZV_TRY(column<std::string>(list, 0)));
  }

  // Both the services object and the hook may be missing. That is logged for each id and does not
  // stop the deletion, whereas a hook that fails does.
  const bool can_forget_link = services && services->forget_roamed_link;
  for (const auto& wid : ids) {
    for (const auto& table : keyed_tables) {
      // A table name cannot be a bound parameter, so it goes into the text quoted, and the
      // statement is prepared anew for each table. The id is still bound.
      auto del = ZV_TRY(db.prepare(fmt::format("DELETE FROM {} WHERE workspace_id = ?1", quote_identifier(table))));
      ZV_CHECK(del.bind(1, wid));
      ZV_CHECK(del.run());
    }
    // The record's own key is id and not workspace_id, so the search by column did not find this
    // table.
    ZV_CHECK(db.execute("DELETE FROM workspaces WHERE id = ?1", wid));
    ZV_CHECK(db.execute("DELETE FROM archived_team_roster WHERE workspace_id = ?1", wid));
    // Escaped, so that "_" or "%" in an id never reaches another workspace's settings.
    ZV_CHECK(db.execute(R"sql(DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\')sql",
                        "extcal." + escape_like(wid) + ".%"));
    if (can_forget_link) {
      ZV_CHECK(services->forget_roamed_link(db, wid));
    } else {
      logf("workspaces: roamed calendar link of {} not forgotten - roaming secrets are not available", wid);
    }
    if (tables_present.contains("extcal_tombstones")) {
      ZV_CHECK(db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", wid));
    }
    if (tables_present.contains("extcal_writeback")) {
      ZV_CHECK(db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", wid));
    }
  }

  // Reached only on success. After an earlier error the rollback takes the value 1 back together
  // with the deletions.
  if (calendar_journal) ZV_CHECK(db.execute("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"));
  return {};
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------

void from_json(const Json& j, CreateWorkspaceInput& input) {
  // fields and kKeys are parallel: entry i of one belongs to entry i of the other, and the array
  // form uses the same positions. A new field must go into both at the same place.
  std::optional<std::string>* fields[] = {&input.name,       &input.colour,    &input.logo,
                                          &input.homepage_url, &input.company_url, &input.parent_id,
                                          &input.search_engine};
  static constexpr const char* kKeys[] = {"name",       "colour",   "logo",        "homepageUrl",
                                          "companyUrl", "parentId", "searchEngine"};
  constexpr std::size_t kCount = std::size(kKeys);
  if (j.is_object()) {
    for (std::size_t i = 0; i < kCount; ++i) {
      // A missing key clears the field, so nothing from an earlier use of input remains. Keys that
      // are not in the list are ignored.
      auto it = j.find(kKeys[i]);
      *fields[i] = it == j.end() ? std::nullopt : optional_text(*it);
    }
  } else if (j.is_array()) {
    // Positions carry the meaning in this form, so a shorter or longer array is refused instead of
    // being filled up with nulls.
    if (j.size() != kCount) {
      refuse(j, fmt::format("invalid length {}, expected struct CreateWorkspaceInput with {} elements", j.size(), kCount));
    }
    for (std::size_t i = 0; i < kCount; ++i) *fields[i] = optional_text(j[i]);
  } else {
    refuse(j, fmt::format("invalid type: {}, expected struct CreateWorkspaceInput", commands::detail::type_name(j)));
  }
}

void to_json(Json& j, const Workspace& w) {
  // Optional fields are written as null and not left out, so a reader finds the same thirteen keys
  // for any workspace.
  j = Json::object();
  j["id"] = w.id;
  j["parentId"] = opt(w.parent_id);
  j["name"] = w.name;
  j["colour"] = w.colour;
  j["logo"] = opt(w.logo);
  j["homepageUrl"] = w.homepage_url;
  j["companyUrl"] = opt(w.company_url);
  j["searchEngine"] = w.search_engine;
  j["priority"] = w.priority;
  j["archivedAt"] = opt(w.archived_at);
  j["lastOpened"] = opt(w.last_opened);
  j["timeTodaySeconds"] = w.time_today_seconds;
  j["createdAt"] = opt(w.created_at);
}

void to_json(Json& j, const PendingWorkspace& p) {
  j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["colour"] = opt(p.colour);
  j["ownerName"] = opt(p.owner_name);
}

// ---- Schema -----------------------------------------------------------------------------

Result<void> create_workspace_tables(Db& db) {
  // A failure here is returned. The steps after it log or drop their errors, so a start goes on
  // even if one of them could not be done.
  ZV_CHECK(db.exec(kCreateWorkspacesSql));
  const auto have = workspace_columns(db);
  for (const auto& column : kLaterColumns) {
    // SQLite has no ADD COLUMN IF NOT EXISTS, so the columns found above decide. On a table that
    // has them all, the loop does nothing.
    if (have.contains(std::string(column.name))) continue;
    if (auto added = db.exec(column.sql); !added) {
      logf("workspaces: adding column {} failed - {}", column.name, added.error().message);
    }
  }
  (void)db.exec("CREATE INDEX IF NOT EXISTS idx_workspaces_parent ON workspaces(parent_id)");
  // Here as well as in its own later step: the migration below records itself in it.
  (void)db.exec("CREATE TABLE IF NOT EXISTS app_settings (\n  key TEXT PRIMARY KEY,\n  value TEXT NOT NULL\n)");

  // The marker makes this conversion a one-time step. Without it, each start would turn a user's
  // own choice of duckduckgo back into 'default'. A failed count is treated like a missing marker.
  auto done = db.query_value<std::int64_t>("SELECT COUNT(*) FROM app_settings WHERE key = 'mig_search_engine_default'");
  if (!done || !*done || **done == 0) {
    (void)db.exec("UPDATE workspaces SET search_engine = 'default' WHERE search_engine = 'duckduckgo'");
    (void)db.exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('mig_search_engine_default', '1')");
  }

  (void)db.exec(
      "CREATE TABLE IF NOT EXISTS pending_workspaces (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  name TEXT NOT NULL,\n"
      "  colour TEXT,\n"
      "  owner_name TEXT\n"
      ")");
  (void)db.exec(
      "CREATE TABLE IF NOT EXISTS archived_team_roster (\n"
      "  workspace_id TEXT PRIMARY KEY,\n"
      "  roster_json TEXT NOT NULL,\n"
      "  archived_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
      ")");
  return {};
}

void register_workspace_schema_steps() {
  // Enters the function for its step; the tables themselves are created when the schema steps run.
  register_schema_step(SchemaStep::create_workspace_tables, create_workspace_tables);
}

// ---- Text rules -------------------------------------------------------------------------

std::string_view trim_white_space(std::string_view text) {
  // The result is a view into text and is valid no longer than the text it was cut from. A
  // malformed byte at either end stops the trimming there, so it is kept.
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_at(text, begin, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back over continuation bytes to the start of the last character, at most four bytes in
    // all. For "x" followed by E3 80 80, start moves from 3 to 1, the three bytes decode to
    // 0x3000, and end becomes 1.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    char32_t cp = 0;
    const std::size_t len = decode_at(text, start, cp);
    // The decoded character has to end exactly at end. In "a" followed by a stray 80, start moves
    // back to the "a", whose length of 1 does not reach end = 2, so nothing is cut.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// For patterns used with ESCAPE '\': the escape character itself is escaped along with the two
// wildcards. "a_b%" becomes "a\_b\%" and then matches just that text.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a char above 0x7f may be negative and its shifted value would index
    // outside kHex.
    const auto u = static_cast<unsigned char>(c);
    // Works on bytes: each byte of a longer character gets its own code, so "é" (C3 A9) becomes
    // "%C3%A9".
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0x0f]);
    }
  }
  return out;
}

std::optional<std::string> favicon_url_for(std::string_view address) {
  const std::string_view trimmed = trim_white_space(address);
  if (trimmed.empty()) return std::nullopt;
  // An owned copy: rest and host are views into url, so it must not change after they are taken.
  std::string url(trimmed);
  if (!url.starts_with("http://") && !url.starts_with("https://")) url = "https://" + url;
  std::string_view rest = std::string_view(url).substr(url.find("://") + 3);
  // Cuts at a second "://", if there is one; with npos, substr keeps the whole rest.
  rest = rest.substr(0, rest.find("://"));
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty()) return std::nullopt;
  // Encoded: a host carrying "&", "#" or spaces must not change the service request.
  return fmt::format("{}/s2/favicons?domain={}&sz=64", kFaviconServiceBase, percent_encode(host));
}

std::optional<std::string> file_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".png" has none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = file_name.substr(dot + 1);
  // Extensions have one to five characters: "a." and names with a longer ending give nothing.
  if (ext.empty() || ext.size() > 5) return std::nullopt;
  bool letter = false;
  std::string out;
  for (const char c : ext) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    // ASCII letters and digits alone get through, so the result can hold no separator, dot or
    // space.
    if (!digit && !upper && !lower) return std::nullopt;
    letter = letter || !digit;
    out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Digits alone are no extension: "scan.001" gives nothing, while "LOGO.PNG" gives "png" and
  // "a.mp4" gives "mp4".
  if (!letter) return std::nullopt;
  return out;
}

std::string settle_search_engine(const std::optional<std::string>& engine) {
  // The comparison is exact, so "Bing" ends up as "default" just like an absent or unknown engine.
  if (engine && (*engine == "bing" || *engine == "duckduckgo" || *engine == "google" || *engine == "ecosia")) {
    return *engine;
  }
  return "default";
}

// ---- Row reading ------------------------------------------------------------------------

Result<Workspace> read_workspace_row(const Stmt& row) {
  // The indexes follow the order of kWorkspaceColumns, which both SELECTs above are built from;
  // change the two together. A column that cannot be read as its type ends the whole read with an
  // error.
  Workspace w;
  w.id = ZV_TRY(column<std::string>(row, 0));
  w.name = ZV_TRY(column<std::string>(row, 1));
  w.colour = ZV_TRY(column<std::string>(row, 2));
  w.logo = ZV_TRY(column<std::optional<std::string>>(row, 3));
  w.homepage_url = ZV_TRY(column<std::string>(row, 4));
  w.company_url = ZV_TRY(column<std::optional<std::string>>(row, 5));
  w.search_engine = ZV_TRY(column<std::string>(row, 6));
  // Stored as an integer, where any value but 0 counts as true.
  w.priority = ZV_TRY(column<std::int64_t>(row, 7)) != 0;
  w.archived_at = ZV_TRY(column<std::optional<std::string>>(row, 8));
  w.last_opened = ZV_TRY(column<std::optional<std::string>>(row, 9));
  w.time_today_seconds = ZV_TRY(column<std::int64_t>(row, 10));
  w.parent_id = ZV_TRY(column<std::optional<std::string>>(row, 11));
  w.created_at = ZV_TRY(column<std::optional<std::string>>(row, 12));
  return w;
}

Result<Workspace> read_workspace_row(Db& db, std::string_view id) {
  auto stmt = ZV_TRY(db.prepare_cached(select_workspace_by_id_sql()));
  ZV_CHECK(stmt.bind(1, id));
  // A missing row is an error here and not an empty result, so get_workspace reports an unknown
  // id.
  if (!ZV_TRY(stmt.step())) return fail(kNoRowsText);
  return read_workspace_row(stmt);
}

std::optional<std::string> workspace_is_live(Db& db, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  // The id comes back if its row exists and is not archived. A missing id, a missing or archived
  // row and a failed query all give nothing, and a caller cannot tell them apart.
  auto found = db.query_value<std::int64_t>("SELECT 1 FROM workspaces WHERE id = ?1 AND archived_at IS NULL", *id);
  return found && *found ? id : std::nullopt;
}

// ---- Services ---------------------------------------------------------------------------

WorkspaceServices& workspace_services(commands::StateRegistry& states) {
  // Creates the object on first use and returns the same one afterwards, so separate subsystems
  // can each fill in their own hook.
  if (auto* s = states.try_get<WorkspaceServices>()) return *s;
  return states.emplace<WorkspaceServices>();
}

// ---- Workspace records ------------------------------------------------------------------

Result<CreatedWorkspace> create_workspace(DbState& state, const CreateWorkspaceInput& input,
                                          const WorkspaceServices* services) {
  const auto parent = given(input.parent_id);
  CreatedWorkspace out;
  // Read before the lock below is taken, because parent_auto_shares takes that lock itself. Its
  // answer is false on a failure, so the creation goes on without a share. The parent is not
  // required to exist.
  out.share_with_parent_team = parent && parent_auto_shares(state, *parent);

  auto lock = ZV_TRY(state.lock("workspaces: create_workspace"));
  Db& db = *lock;
  const std::string id = uuid_v4();
  const std::string name = given(input.name).value_or(std::string(kUnnamedWorkspaceName));
  // A colour that is given is stored as it stands; the default replaces a missing one.
  const std::string colour = input.colour.value_or(std::string(kDefaultWorkspaceColour));
  const std::string homepage = homepage_or_default(db, given(input.homepage_url));
  const auto company = given(input.company_url);
  auto logo = given(input.logo);
  // An own logo goes first. Otherwise the company's address supplies the link to its icon.
  if (!logo && company) logo = favicon_url_for(*company);
  const std::string engine = settle_search_engine(input.search_engine);

  ZV_CHECK(db.execute(
      "INSERT INTO workspaces (id, name, colour, logo, homepage_url, company_url, parent_id, search_engine)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      id, name, colour, logo, homepage, company, parent, engine));

  // The new row is already stored at this point, and a copy that fails or is not available is
  // merely logged: the workspace is then created without its parent's categories.
  if (parent) {
    if (services && services->copy_workspace_categories) {
      if (auto copied = services->copy_workspace_categories(db, *parent, id); !copied) {
        logf("workspaces: categories of {} not copied to {} - {}", *parent, id, copied.error().message);
      }
    } else {
      logf("workspaces: categories of {} not copied to {} - time tracking is not available", *parent, id);
    }
  }

  // Read back because the table fills in values that the INSERT does not name, such as created_at
  // and the counters.
  out.workspace = ZV_TRY(read_workspace_row(db, id));
  return out;
}

Result<Workspace> get_workspace(DbState& state, std::string_view id) {
  auto lock = ZV_TRY(state.lock("workspaces: get_workspace"));
  return read_workspace_row(*lock, id);
}

Result<std::vector<Workspace>> list_workspaces(DbState& state) {
  auto lock = ZV_TRY(state.lock("workspaces: list_workspaces"));
  // An error in any row ends the call, so the caller gets the full list or none of it.
  auto stmt = ZV_TRY(lock->prepare_cached(list_workspaces_sql()));
  std::vector<Workspace> out;
  while (ZV_TRY(stmt.step())) out.push_back(ZV_TRY(read_workspace_row(stmt)));
  return out;
}

Result<void> update_workspace_props(DbState& state, const WorkspaceProps& props) {
  // The checks on the input come before the lock, so a refused name costs no database access. The
  // view points into props, which outlives the statement.
  const std::string_view name = trim_white_space(props.name);
  if (name.empty()) return fail(kNameRequired);
  const auto company = given(props.company_url);
  auto logo = given(props.logo);
  if (!logo && company) logo = favicon_url_for(*company);
  const std::string engine = settle_search_engine(props.search_engine);

  auto lock = ZV_TRY(state.lock("workspaces: update_workspace_props"));
  Db& db = *lock;
  const std::string_view trimmed_home = trim_white_space(props.homepage_url);
  // A blank homepage is replaced by the default of this moment and stored as such; a later change
  // of the setting does not reach this row.
  const std::string homepage =
      homepage_or_default(db, trimmed_home.empty() ? std::nullopt : std::optional<std::string>(trimmed_home));
  // Writes the whole set of fields: an empty optional clears the old value instead of keeping it.
  // An unknown id matches no row and still counts as success.
  return db.execute(
      "UPDATE workspaces\n"
      "            SET name = ?2, colour = ?3, logo = ?4, homepage_url = ?5, company_url = ?6,\n"
      "                search_engine = ?7\n"
      "          WHERE id = ?1",
      props.id, name, props.colour, logo, homepage, company, engine);
}

Result<void> rename_workspace(DbState& state, std::string_view id, std::string_view name) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail(kNameRequired);
  auto lock = ZV_TRY(state.lock("workspaces: rename_workspace"));
  return lock->execute("UPDATE workspaces SET name = ?2 WHERE id = ?1", id, trimmed);
}

Result<void> archive_workspace(DbState& state, std::string_view id) {
  auto lock = ZV_TRY(state.lock("workspaces: archive_workspace"));
  // One statement gives the workspace and its sub-workspaces the same time, which
  // unarchive_workspace uses to recognise them. Rows archived earlier keep their old stamp, so
  // they are not taken for part of this archiving.
  return lock->execute(
      "UPDATE workspaces SET archived_at = datetime('now')\n"
      "         WHERE (id = ?1 OR parent_id = ?1) AND archived_at IS NULL",
      id);
}

Result<void> unarchive_workspace(DbState& state, std::string_view id) {
  auto lock = ZV_TRY(state.lock("workspaces: unarchive_workspace"));
  Db& db = *lock;
  // The stamp is read before the update sets it to NULL. If none can be read, ?2 is NULL and the
  // sub-workspaces stay as they are.
  std::optional<std::string> stamp;
  if (auto read = db.query_value<std::string>("SELECT archived_at FROM workspaces WHERE id = ?1", id)) {
    stamp = std::move(*read);
  }
  // Brings back the sub-workspaces archived together with their parent. julianday counts days, so
  // 5.0 / 86400.0 is five seconds: a child stamped 10:00:02 returns with a parent stamped
  // 10:00:00, while one archived on its own at 09:00 stays archived.
  return db.execute(
      "UPDATE workspaces SET archived_at = NULL\n"
      "         WHERE id = ?1\n"
      "            OR (parent_id = ?1 AND archived_at IS NOT NULL AND ?2 IS NOT NULL\n"
      "                AND abs(julianday(archived_at) - julianday(?2)) < 5.0 / 86400.0)",
      id, stamp);
}

Result<void> delete_workspace_data(DbState& state, std::string_view id, const WorkspaceServices* services) {
  auto lock = ZV_TRY(state.lock("workspaces: delete_workspace_permanently"));
  Db& db = *lock;
  // IMMEDIATE takes the write lock at the start, so a busy database refuses here, before anything
  // was deleted, and not halfway through.
  ZV_CHECK(db.exec("BEGIN IMMEDIATE"));
  auto done = delete_family(db, id, services);
  // A failed COMMIT takes the same way out as a failed deletion. The first error is the one
  // returned; that of the rollback goes to the log.
  if (done) done = db.exec("COMMIT");
  if (!done) {
    if (auto undone = db.exec("ROLLBACK"); !undone) {
      // A transaction that can be neither committed nor undone leaves the connection in
      // a state nobody should build on.
      logf("workspaces: deleting {} failed and could not be undone - {}", id, undone.error().message);
      lock.poison();
    }
  }
  return done;
}

Result<std::vector<PendingWorkspace>> list_pending_workspaces(DbState& state) {
  auto lock = ZV_TRY(state.lock("workspaces: list_pending_workspaces"));
  // A pending workspace whose id has arrived among the real ones is left out here, although its
  // pending row remains.
  auto stmt = ZV_TRY(lock->prepare_cached(
      "SELECT id, name, colour, owner_name FROM pending_workspaces\n"
      "              WHERE id NOT IN (SELECT id FROM workspaces)\n"
      "              ORDER BY name COLLATE NOCASE"));
  std::vector<PendingWorkspace> out;
  while (ZV_TRY(stmt.step())) {
    PendingWorkspace p;
    p.id = ZV_TRY(column<std::string>(stmt, 0));
    p.name = ZV_TRY(column<std::string>(stmt, 1));
    p.colour = ZV_TRY(column<std::optional<std::string>>(stmt, 2));
    p.owner_name = ZV_TRY(column<std::optional<std::string>>(stmt, 3));
    out.push_back(std::move(p));
  }
  return out;
}

// ---- Sharing flags and default category -------------------------------------------------

bool parent_auto_shares(DbState& state, std::string_view parent_id) {
  auto lock = state.lock("workspaces: parent auto-share flag");
  // Any doubt means no sharing: a lock that cannot be had, a failed query, an unknown parent or a
  // value other than the integer 1 gives false.
  if (!lock) return false;
  auto stmt = (*lock)->prepare_cached("SELECT auto_share_subs FROM workspaces WHERE id = ?1");
  if (!stmt || !stmt->bind(1, parent_id)) return false;
  auto row = stmt->step();
  return row && *row && sqlite3_column_type(stmt->raw(), 0) == SQLITE_INTEGER && stmt->int64(0) == 1;
}

Result<bool> read_auto_share_subs(DbState& state, std::string_view id) {
  auto lock = ZV_TRY(state.lock("workspaces: workspace_auto_share"));
  auto stmt = ZV_TRY(lock->prepare_cached("SELECT auto_share_subs FROM workspaces WHERE id = ?1"));
  ZV_CHECK(stmt.bind(1, id));
  // Unlike parent_auto_shares, this read for the settings reports an unknown workspace or a failed
  // query as an error.
  if (!ZV_TRY(stmt.step())) return fail(kNoRowsText);
  return ZV_TRY(column<std::int64_t>(stmt, 0)) == 1;
}

Result<void> write_auto_share_subs(DbState& state, std::string_view id, bool enabled) {
  auto lock = ZV_TRY(state.lock("workspaces: set_workspace_auto_share"));
  return lock->execute("UPDATE workspaces SET auto_share_subs = ?2 WHERE id = ?1", id, enabled ? 1 : 0);
}

std::string password_sharing_mode(Db& db, std::string_view id) {
  auto stmt = db.prepare_cached("SELECT password_sharing FROM workspaces WHERE id = ?1");
  // "all" has to be read explicitly from the row. An error, an unknown id or any other stored
  // value gives "approve".
  if (!stmt || !stmt->bind(1, id)) return "approve";
  auto row = stmt->step();
  if (row && *row && sqlite3_column_type(stmt->raw(), 0) == SQLITE_TEXT && stmt->text(0) == "all") return "all";
  return "approve";
}

Result<std::string> read_password_sharing(DbState& state, std::string_view id) {
  auto lock = ZV_TRY(state.lock("workspaces: workspace_password_sharing"));
  return password_sharing_mode(*lock, id);
}

Result<void> set_workspace_password_sharing(DbState& state, std::string_view id, std::string_view mode) {
  // Checked before the write, so that the column receives no value that password_sharing_mode
  // would quietly read as "approve".
  if (mode != "approve" && mode != "all") return fail(kUnknownPasswordSharingMode);
  auto lock = ZV_TRY(state.lock("workspaces: set_workspace_password_sharing"));
  return lock->execute("UPDATE workspaces SET password_sharing = ?2 WHERE id = ?1", id, mode);
}

std::optional<std::string> get_account_pref(Db& db, std::string_view workspace_id) {
  // The value synced across the account goes first, and the row of this device is asked when the
  // account has none. The key has to match the one set_default_category writes, for workspace "w"
  // "default_task.w".
  const std::string key = fmt::format("default_task.{}", workspace_id);
  if (auto stmt = db.prepare_cached("SELECT value FROM account_prefs WHERE key = ?1"); stmt && stmt->bind(1, key)) {
    auto row = stmt->step();
    if (row && *row && sqlite3_column_type(stmt->raw(), 0) == SQLITE_TEXT) {
      // The empty text is a default cleared on some device: it wins over the local row.
      std::string value = stmt->text(0);
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  auto local = db.prepare_cached(
      "SELECT default_category_id FROM workspace_user_prefs\n"
      "         WHERE user_id = ?1 AND workspace_id = ?2");
  // The device's own rows carry the fixed user id "local". A stored NULL is a cleared default and
  // falls through to the empty result.
  if (!local || !local->bind_all("local", workspace_id)) return std::nullopt;
  auto row = local->step();
  if (row && *row && sqlite3_column_type(local->raw(), 0) == SQLITE_TEXT) return local->text(0);
  return std::nullopt;
}

Result<std::optional<std::string>> get_default_category(DbState& state, std::string_view workspace_id) {
  auto lock = ZV_TRY(state.lock("workspaces: get_default_category"));
  return get_account_pref(*lock, workspace_id);
}

Result<void> set_default_category(DbState& state, std::string_view workspace_id,
                                  const std::optional<std::string>& category_id, const Clock& clock) {
  auto lock = ZV_TRY(state.lock("workspaces: set_default_category"));
  Db& db = *lock;
  // Written to both places that get_account_pref reads. Clearing stores NULL here but an empty
  // text below, since the account row has to remain in order to say that the default was cleared.
  ZV_CHECK(db.execute(
      "INSERT INTO workspace_user_prefs (user_id, workspace_id, default_category_id)\n"
      "         VALUES (?1, ?2, ?3)\n"
      "         ON CONFLICT(user_id, workspace_id) DO UPDATE SET default_category_id = excluded.default_category_id",
      "local", workspace_id, category_id));
  // Milliseconds, as every other writer of this synced column stamps it.
  return db.execute(
      "INSERT INTO account_prefs (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
      "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      fmt::format("default_task.{}", workspace_id), category_id.value_or(""), clock.now_ms());
}

std::int64_t copy_default_categories_to_prefs(Db& db, const Clock& clock) {
  // IGNORE keeps a row the account already has, also the empty one of a cleared default. The key
  // is built in SQL and must stay equal to the "default_task." form used above. User "local" is
  // the source, and unset defaults are not copied.
  auto r = db.execute(
      "INSERT OR IGNORE INTO account_prefs (key, value, updated_at)\n"
      "         SELECT 'default_task.' || workspace_id, default_category_id, ?2\n"
      "         FROM workspace_user_prefs\n"
      "         WHERE user_id = ?1 AND default_category_id IS NOT NULL AND default_category_id <> ''",
      "local", clock.now_ms());
  // Counts the rows that were really inserted; 0 can also mean that the statement failed.
  return r ? db.changes() : 0;
}

// ---- Archived team roster ---------------------------------------------------------------

Result<std::optional<std::string>> get_archived_roster(DbState& state, std::string_view workspace_id) {
  auto lock = ZV_TRY(state.lock("workspaces: get_archived_roster"));
  auto stmt = ZV_TRY(lock->prepare_cached("SELECT roster_json FROM archived_team_roster WHERE workspace_id = ?1"));
  ZV_CHECK(stmt.bind(1, workspace_id));
  // No roster is a normal answer, so it is an empty value and not an error.
  if (!ZV_TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(ZV_TRY(column<std::string>(stmt, 0)));
}

Result<void> set_archived_roster(DbState& state, std::string_view workspace_id, std::string_view roster_json) {
  auto lock = ZV_TRY(state.lock("workspaces: set_archived_roster"));
  // The first INSERT gets its time from the column default. A replacement has to set archived_at
  // itself, or the old time would stay beside the new roster.
  return lock->execute(
      "INSERT INTO archived_team_roster (workspace_id, roster_json) VALUES (?1, ?2)\n"
      "         ON CONFLICT(workspace_id) DO UPDATE SET roster_json = excluded.roster_json,\n"
      "                                                 archived_at = datetime('now')",
      workspace_id, roster_json);
}

Result<void> clear_archived_roster(DbState& state, std::string_view workspace_id) {
  auto lock = ZV_TRY(state.lock("workspaces: clear_archived_roster"));
  return lock->execute("DELETE FROM archived_team_roster WHERE workspace_id = ?1", workspace_id);
}

// ---- Repair requests --------------------------------------------------------------------

bool write_repair_sentinel(const fs::path& data_dir, std::string_view workspace_id) {
  if (data_dir.empty()) return false;
  // Ids of synced workspaces come from the server: only a plain folder name may be joined.
  auto folder_name = safe_path_component(workspace_id);
  if (!folder_name) return false;
  const fs::path folder = data_dir / "workspaces" / *folder_name;
  std::error_code ec;
  // symlink_status does not follow a link, so a link in the folder's place is refused. A missing
  // folder is refused too, and none is created for a profile that does not exist.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  {
    std::ofstream out(folder / "repair.pending", std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << '1';
    // The stream buffers its output, so a write error may show up no earlier than at the close.
    // Checking afterwards keeps a marker that was not written from being reported as done.
    out.close();
    if (!out) return false;
  }
  logf("sentinel ws={}: repair.pending written", workspace_id);
  return true;
}

void write_repair_sentinel(commands::AppHandle& app, std::string_view workspace_id) {
  (void)write_repair_sentinel(app.data_dir(), workspace_id);
}

void repair_workspace_from_settings(commands::AppHandle& app, std::string_view workspace_id) {
  logf("repair requested from settings ws={}", workspace_id);
  const auto* services = app.states().try_get<WorkspaceServices>();
  if (services && services->request_workspace_repair) {
    services->request_workspace_repair(app, std::string(workspace_id));
    // With the hook present the repair is in its hands, and no marker is written besides.
    return;
  }
  // Without the profile subsystem the caches cannot be reset now; the marker has the
  // profile reset before its next use instead.
  logf("repair ws={}: profile repair is not available now - marking the profile for repair at its next use",
       workspace_id);
  write_repair_sentinel(app, workspace_id);
}

std::vector<std::string> direct_child_workspace_ids(Db& db, std::string_view parent_id) {
  std::vector<std::string> out;
  auto stmt = db.prepare_cached("SELECT id FROM workspaces WHERE parent_id = ?1");
  // Errors are not reported: a failed query gives an empty list, and a failed step gives the ids
  // read so far. Archived children are included.
  if (!stmt || !stmt->bind(1, parent_id)) return out;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (sqlite3_column_type(stmt->raw(), 0) == SQLITE_TEXT) out.push_back(stmt->text(0));
  }
  // The loop may also end on a failed step; the reset puts the cached statement back to its start
  // in either case.
  stmt->reset();
  return out;
}

}  // namespace zv::store
