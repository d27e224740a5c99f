#include "store/account_db.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "store/paths.h"

namespace zv::store {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLegacyDbFile = "zorvane.db";
// Every page read from the file is decrypted first, so a page cache too small for the rows
// a keystroke's suggestions or a list reads again costs a decryption per page each time: 32 MiB
// (the default is 2 MiB) holds a long-used account's browsing, contacts and calendar. It only
// fills as pages are read.
constexpr const char* kTuningSql =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000; PRAGMA cache_size=-32768;";

constexpr std::array<std::string_view, kSchemaStepCount> kStepNames = {
    "create_workspace_tables", "workspace_user_prefs",   "create_tabs_table",
    "torn_windows",            "ensure_categories_schema", "browsing_history",
    "downloads",               "closed_tabs",            "zoom_levels",
    "ensure_bookmarks_schema", "extension_pins",         "create_billing_settings_table",
    "stickies",                "app_settings",           "native_dark",
    "init_vault_schema",       "site_permissions",       "ensure_calendar_schema",
    "create_billing_rates_table", "expenses",            "create_invoice_tables",
    "ensure_contacts_schema",  "ensure_deals_schema",    "contact_emails",
    "account_prefs",           "member_roles",           "roaming_secrets",
    "ensure_sync_schema",      "seed_roaming_settings",  "chat_outbox",
};

// The tables this module owns, by step; an empty entry is another subsystem's place.
std::array<std::string_view, kSchemaStepCount> own_step_sql() {
  std::array<std::string_view, kSchemaStepCount> sql{};
  auto at = [&](SchemaStep s) -> std::string_view& { return sql[static_cast<std::size_t>(s)]; };
  at(SchemaStep::workspace_user_prefs) = R"sql(
CREATE TABLE IF NOT EXISTS workspace_user_prefs (
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  default_category_id TEXT,
  PRIMARY KEY (user_id, workspace_id)
);)sql";
  at(SchemaStep::torn_windows) = R"sql(
CREATE TABLE IF NOT EXISTS torn_windows (
  label TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  win_x INTEGER,
  win_y INTEGER,
  win_w INTEGER,
  win_h INTEGER,
  seq INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);)sql";
  at(SchemaStep::browsing_history) = R"sql(
CREATE TABLE IF NOT EXISTS browsing_history (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  visited_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_history_scope ON browsing_history (user_id, workspace_id, visited_at DESC);)sql";
  at(SchemaStep::downloads) = R"sql(
CREATE TABLE IF NOT EXISTS downloads (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  url TEXT NOT NULL,
  filename TEXT NOT NULL,
  path TEXT NOT NULL,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  received_bytes INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL,
  started_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_downloads_scope ON downloads (user_id, workspace_id, started_at DESC);)sql";
  at(SchemaStep::closed_tabs) = R"sql(
CREATE TABLE IF NOT EXISTS closed_tabs (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  group_key TEXT NOT NULL,
  url TEXT NOT NULL,
  closed_at INTEGER NOT NULL
);)sql";
  at(SchemaStep::zoom_levels) = R"sql(
CREATE TABLE IF NOT EXISTS zoom_levels (
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  origin TEXT NOT NULL,
  factor REAL NOT NULL,
  PRIMARY KEY (user_id, workspace_id, origin)
);)sql";
  at(SchemaStep::extension_pins) = R"sql(
CREATE TABLE IF NOT EXISTS extension_pins (
  workspace_id TEXT NOT NULL,
  extension_id TEXT NOT NULL,
  PRIMARY KEY (workspace_id, extension_id)
);
CREATE TABLE IF NOT EXISTS extension_pages (
  workspace_id TEXT NOT NULL,
  extension_id TEXT NOT NULL,
  url TEXT NOT NULL,
  PRIMARY KEY (workspace_id, extension_id)
);)sql";
  at(SchemaStep::stickies) = R"sql(
CREATE TABLE IF NOT EXISTS stickies (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  icon TEXT,
  position INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);)sql";
  at(SchemaStep::app_settings) = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);)sql";
  at(SchemaStep::site_permissions) = R"sql(
CREATE TABLE IF NOT EXISTS site_permissions (
  user_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  origin TEXT NOT NULL,
  kind INTEGER NOT NULL,
  allow INTEGER NOT NULL,
  PRIMARY KEY (user_id, workspace_id, origin, kind)
);)sql";
  at(SchemaStep::expenses) = R"sql(
CREATE TABLE IF NOT EXISTS expenses (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL DEFAULT 'local',
  workspace_id TEXT NOT NULL,
  project_id TEXT,
  category_id TEXT,
  date_unix INTEGER NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  amount_minor INTEGER NOT NULL DEFAULT 0,
  billable INTEGER NOT NULL DEFAULT 0,
  bill_amount_minor INTEGER,
  currency TEXT NOT NULL DEFAULT 'GBP',
  invoice_id TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_expenses_ws ON expenses (workspace_id, date_unix);)sql";
  at(SchemaStep::contact_emails) = R"sql(
CREATE TABLE IF NOT EXISTS contact_emails (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL DEFAULT 'local',
  workspace_id TEXT,
  contact_id TEXT,
  server_mail_id TEXT,
  direction TEXT NOT NULL DEFAULT 'out',
  from_addr TEXT NOT NULL DEFAULT '',
  to_addrs TEXT,
  cc_addrs TEXT,
  subject TEXT,
  body_text TEXT,
  attachments TEXT,
  sent_at INTEGER,
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_cem_contact ON contact_emails (contact_id);
CREATE INDEX IF NOT EXISTS idx_cem_ws ON contact_emails (workspace_id);)sql";
  at(SchemaStep::account_prefs) = R"sql(
CREATE TABLE IF NOT EXISTS account_prefs (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0
);)sql";
  at(SchemaStep::member_roles) = R"sql(
CREATE TABLE IF NOT EXISTS member_roles (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT,
  account_id TEXT NOT NULL,
  role TEXT NOT NULL,
  updated_at INTEGER NOT NULL DEFAULT 0
);)sql";
  at(SchemaStep::roaming_secrets) = R"sql(
CREATE TABLE IF NOT EXISTS roaming_secrets (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  enc_blob TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);)sql";
  at(SchemaStep::chat_outbox) = R"sql(
CREATE TABLE IF NOT EXISTS chat_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation_id TEXT NOT NULL,
  kind TEXT,
  body TEXT NOT NULL,
  queued_at INTEGER NOT NULL
);)sql";
  return sql;
}

const std::array<std::string_view, kSchemaStepCount>& own_sql() {
  static const auto sql = own_step_sql();
  return sql;
}

struct Registry {
  std::mutex mutex;
  std::array<SchemaStepFn, kSchemaStepCount> steps;
  // Where each filled place was registered: file and line.
  std::array<std::string, kSchemaStepCount> registered_at;
  std::function<void(Db&)> recover_interrupted_connects;
};

Registry& registry() {
  static Registry r;
  return r;
}

void tune_connection(Db& db) {
  if (auto tuned = db.exec(kTuningSql); !tuned) {
    logf("db: tune_connection pragmas failed — {}", tuned.error().message);
  }
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Adopts the earlier layout's single database for this account. Only a matching recorded
// account id leads to a copy; every reason not to adopt (no file, unopenable, wrong key,
// no sync_state, another account) just lets a new account file be created.
Result<void> adopt_legacy_db(const fs::path& data_dir, std::string_view account_id, const DbKey& key,
                             const fs::path& account_file) {
  const fs::path legacy = data_dir / kLegacyDbFile;
  if (!file_exists(legacy)) return {};
  std::optional<std::string> recorded;
  {
    // Never created here: only an existing file can be adopted.
    auto db = Db::open(legacy, kOpenFlags & ~SQLITE_OPEN_CREATE);
    if (!db) return {};
    // A legacy file whose conversion failed at this start is still plain: read it as it is
    // rather than lose it to a key it was never encrypted with.
    if (!is_plain_sqlite_file(legacy)) (void)apply_key(*db, key);
    auto value = db->query_value<std::string>("SELECT value FROM sync_state WHERE key = ?1", "account_id");
    if (value) recorded = *value;
    // Closing the last connection folds the write-ahead log into the file, so the copy
    // below holds every committed change.
  }
  if (recorded != account_id) return {};

  // Copied under a side name and renamed into place: an interrupted copy never leaves a
  // half account file that would stop this adoption from being tried again.
  fs::path staged = account_file;
  staged += ".adopting";
  std::error_code ec;
  fs::copy_file(legacy, staged, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(staged, account_file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return fail(ec.message());
  }
  logf("db: adopted {} as the database of account {}", kLegacyDbFile, account_id);
  return {};
}

}  // namespace

std::string_view schema_step_name(SchemaStep step) { return kStepNames[static_cast<std::size_t>(step)]; }

bool is_own_schema_step(SchemaStep step) { return !own_sql()[static_cast<std::size_t>(step)].empty(); }

void register_schema_step(SchemaStep step, SchemaStepFn fn, std::source_location where) {
  if (is_own_schema_step(step)) {
    std::fprintf(stderr, "fatal: schema step %s belongs to the account database and cannot be registered\n",
                 std::string(schema_step_name(step)).c_str());
    std::abort();
  }
  auto& r = registry();
  std::lock_guard l(r.mutex);
  const auto i = static_cast<std::size_t>(step);
  std::string site = std::string(where.file_name()) + ":" + std::to_string(where.line());
  if (fn && r.steps[i] && r.registered_at[i] != site) {
    std::fprintf(stderr, "fatal: schema step %s is registered twice (%s, then %s)\n",
                 std::string(schema_step_name(step)).c_str(), r.registered_at[i].c_str(), site.c_str());
    std::abort();
  }
  r.steps[i] = std::move(fn);
  r.registered_at[i] = r.steps[i] ? std::move(site) : std::string();
}

void register_recover_interrupted_connects(std::function<void(Db&)> fn) {
  auto& r = registry();
  std::lock_guard l(r.mutex);
  r.recover_interrupted_connects = std::move(fn);
}

Result<void> create_account_schema(Db& db) {
  std::array<SchemaStepFn, kSchemaStepCount> registered;
  {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    registered = r.steps;
  }
  const auto& own = own_sql();
  for (std::size_t i = 0; i < kSchemaStepCount; ++i) {
    if (!own[i].empty()) {
      ZV_CHECK(db.exec(own[i]));
    } else if (registered[i]) {
      ZV_CHECK(registered[i](db));
    }
  }
  return {};
}

Result<fs::path> account_db_path(const fs::path& data_dir, std::string_view account_id) {
  const std::string id = ZV_TRY(safe_path_component(account_id));
  return data_dir / fmt::format("zorvane-{}.db", id);
}

Result<Db> open_account_db(const fs::path& data_dir, std::string_view account_id, const std::optional<DbKey>& key) {
  const fs::path file = ZV_TRY(account_db_path(data_dir, account_id));
  if (!key) {
    logf("db: NO DATABASE KEY — account {} is opened in memory; nothing of it is saved this run", account_id);
    return open_memory_account_db();
  }

  bool keyed = true;
  if (!file_exists(file)) ZV_CHECK(adopt_legacy_db(data_dir, account_id, *key, file));
  if (file_exists(file) && is_plain_sqlite_file(file)) {
    // Left by a run that had no key: keying it as it is would make it unreadable.
    auto converted = encrypt_plaintext_db(file, *key);
    if (!converted) {
      logf("db: {} migration — {}", file.filename().string(), converted.error().message);
      logf("db: {} is still plain text; opened without encryption this run, converted at the next start",
           file.filename().string());
      keyed = false;
    }
  }

  auto db = ZV_TRY(Db::open(file));
  if (keyed) ZV_CHECK(apply_key(db, *key));
  tune_connection(db);
  // Another connection of this program may hold the same file (the round's, while a sign-in
  // opens the account again) and commit between a step's read and its write; SQLite then
  // refuses the stale snapshot at once, without the busy wait. The steps are the ones every
  // open runs, so running them again is the remedy.
  for (int attempt = 1;; ++attempt) {
    auto made = create_account_schema(db);
    if (made) break;
    if (attempt >= 50 || made.error().message.find("database is locked") == std::string::npos)
      return std::unexpected(made.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::function<void(Db&)> recover;
  {
    auto& r = registry();
    std::lock_guard l(r.mutex);
    recover = r.recover_interrupted_connects;
  }
  if (recover) recover(db);
  return db;
}

Result<Db> open_memory_account_db() {
  auto db = ZV_TRY(Db::open_memory());
  ZV_CHECK(create_account_schema(db));
  return db;
}

}  // namespace zv::store
