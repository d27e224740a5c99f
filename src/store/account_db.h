// The per-account database: "zorvane-{account id}.db" in the data folder, encrypted with
// the database key, tuned for a write-ahead log, and carrying every subsystem's tables.
//
// The schema is one fixed sequence of named steps. This module owns the tables of the
// local store itself; every other subsystem owns its tables and fills its own place in the
// sequence with register_schema_step before the first database is opened:
//
//   register_schema_step(SchemaStep::create_tabs_table, [](Db& db) { return db.exec(kTabsSql); });
//
// A place nobody filled yet is passed over, so the order of the steps stays the one below
// whichever subsystems are built in.
#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string_view>

#include "core/error.h"
#include "store/db.h"
#include "store/db_key.h"

namespace zv::store {

// The steps of create_account_schema, in the order they run. Steps marked (own) are built
// into this module and cannot be registered; the others belong to the subsystem named.
enum class SchemaStep {
  create_workspace_tables,   // workspaces
  workspace_user_prefs,      // (own)
  create_tabs_table,         // tabs
  torn_windows,              // (own)
  ensure_categories_schema,  // time tracking
  browsing_history,          // (own)
  downloads,                 // (own)
  closed_tabs,               // (own)
  zoom_levels,               // (own)
  ensure_bookmarks_schema,   // history, downloads, bookmarks
  extension_pins,            // (own) extension_pins and extension_pages, one batch
  create_billing_settings_table,  // time tracking
  stickies,                  // (own)
  app_settings,              // (own)
  native_dark,               // start-up: sets the native background flag from "dark_mode"
  init_vault_schema,         // password vault
  site_permissions,          // (own)
  ensure_calendar_schema,    // calendar
  create_billing_rates_table,  // invoicing
  expenses,                  // (own)
  create_invoice_tables,     // invoicing
  ensure_contacts_schema,    // contacts
  ensure_deals_schema,       // contacts
  contact_emails,            // (own)
  account_prefs,             // (own)
  member_roles,              // (own)
  roaming_secrets,           // (own)
  ensure_sync_schema,        // change journal; adds triggers, so runs after every synced table
  seed_roaming_settings,     // settings stores; never fails the sequence
  chat_outbox,               // (own)
};
inline constexpr std::size_t kSchemaStepCount = static_cast<std::size_t>(SchemaStep::chat_outbox) + 1;

using SchemaStepFn = std::function<Result<void>(Db&)>;

// The step's name as the sequence above spells it.
std::string_view schema_step_name(SchemaStep step);
// Whether this module builds the step itself.
bool is_own_schema_step(SchemaStep step);

// Fills (or, with an empty function, empties) another subsystem's place in the sequence.
// The step must be safe to repeat: it runs at every opening. Registering one of this
// module's own steps is a programming error and ends the process with a message, and so
// is filling a place that another registration (another line of code) filled already:
// the second would silently replace the first's tables. The same registration run again
// (a second program started in one process) replaces itself.
void register_schema_step(SchemaStep step, SchemaStepFn fn,
                          std::source_location where = std::source_location::current());

// Runs the sequence on the connection, in order, and stops at the first step that fails,
// returning that step's error text; the steps before it stay applied.
Result<void> create_account_schema(Db& db);

// Run by open_account_db on every account database once its schema exists (the external
// calendar subsystem clears sign-in flows that a previous run left open). Its failures
// are its own business; an empty function removes it.
void register_recover_interrupted_connects(std::function<void(Db&)> fn);

// "zorvane-{account id}.db" in the data folder, after checking the id is one safe file
// name part.
Result<std::filesystem::path> account_db_path(const std::filesystem::path& data_dir, std::string_view account_id);

// Opens the account's database: adopts "zorvane.db" of the earlier single-file layout
// when the account file does not exist yet and that file's recorded account id matches,
// converts an account file still in plain text, keys, tunes, creates the schema.
// Without a key no account file is touched at all: the account is opened in memory (with
// a loud log line) so that nothing of it lands on disk unencrypted.
Result<Db> open_account_db(const std::filesystem::path& data_dir, std::string_view account_id,
                           const std::optional<DbKey>& key);

// An in-memory database with the full schema, used when no account is recorded; its
// content is gone when the connection closes or is replaced.
Result<Db> open_memory_account_db();

}  // namespace zv::store
