/*
 * Binds command names to the functions that read and write settings, preferences and zoom, and to
 * the password generator. Most entries are thin lambdas that hand their arguments on and return
 * the result unchanged. The two preference helpers do more: they take the database lock
 * themselves, and the setter also emits an event once its write has succeeded.
 */
#include "store/commands.h"

#include "commands/command.h"
#include "store/password_gen.h"
#include "store/settings.h"
#include "store/settings_records.h"
#include "store/zoom.h"

namespace zv::store {

namespace {

using commands::Application;
using commands::Arg;
using commands::command;
using commands::CommandKind;
using commands::OptArg;
using commands::params;
using commands::State;

// The lock is held until the value has been read, since db lives until the function returns.
Result<std::optional<std::string>> account_pref_get(DbState& state, const std::string& key) {
  auto db = ZV_TRY(state.lock("settings: account_pref_get"));
  return account_pref_value(*db, key);
}

Result<void> account_pref_set(commands::AppHandle& app, DbState& state, const std::string& key,
                              const std::optional<std::string>& value) {
  {
    // An error from the lock or the write returns from here, so no event is sent for a change that
    // did not happen.
    auto db = ZV_TRY(state.lock("settings: account_pref_set"));
    // The view borrows from value for the length of this call. A missing value stays distinct from
    // an empty string.
    ZV_CHECK(put_account_pref(*db, key, value ? std::optional<std::string_view>(*value) : std::nullopt));
  }
  // Only after the lock is let go: the pages that reload on this event read the database.
  app.emit("account-prefs-changed", Json(nullptr));
  return {};
}

}  // namespace

// In each entry the params list and the lambda's parameters match by position, so a new argument
// has to be added at the same place in both.
void register_store_commands(commands::Dispatcher& d) {
  d.add(command("get_app_settings", CommandKind::Sync, params(State<DbState>("state")),
                [](DbState& state) { return load_app_settings(state); }));
  d.add(command("set_app_settings", CommandKind::Sync,
                params(State<DbState>("state"), Arg<AppSettings>("settings")),
                [](DbState& state, AppSettings s) { return save_app_settings(state, s); }));
  d.add(command("get_invoice_settings", CommandKind::Sync, params(State<DbState>("state")),
                [](DbState& state) { return load_invoice_settings(state); }));
  d.add(command("set_invoice_settings", CommandKind::Sync,
                params(State<DbState>("state"), Arg<InvoiceSettings>("settings")),
                [](DbState& state, InvoiceSettings s) { return save_invoice_settings(state, s); }));
  d.add(command("account_pref_get", CommandKind::Sync, params(State<DbState>("state"), Arg<std::string>("key")),
                [](DbState& state, std::string key) { return account_pref_get(state, key); }));
  d.add(command("account_pref_set", CommandKind::Sync,
                params(Application{}, State<DbState>("state"), Arg<std::string>("key"), OptArg<std::string>("value")),
                [](commands::AppHandle& app, DbState& state, std::string key, std::optional<std::string> value) {
                  return account_pref_set(app, state, key, value);
                }));
  // Needs no database state. The four switches share the type bool, so swapping two of them would
  // still compile.
  d.add(command("generate_password", CommandKind::Sync,
                params(Arg<std::uint64_t>("length"), Arg<bool>("lower"), Arg<bool>("upper"), Arg<bool>("digits"),
                       Arg<bool>("symbols")),
                [](std::uint64_t length, bool lower, bool upper, bool digits, bool symbols) {
                  return generate_password(length, lower, upper, digits, symbols);
                }));
  d.add(command("get_url_zoom", CommandKind::Sync,
                params(State<DbState>("state"), Arg<std::string>("workspaceId"), Arg<std::string>("url")),
                [](DbState& state, std::string workspace_id, std::string url) {
                  return get_url_zoom(state, workspace_id, url);
                }));
}

}  // namespace zv::store
