// The vault's commands and its place in the start-up and the sign-in.
#include <chrono>

#include "commands/command.h"
#include "core/log.h"
#include "platform/shell.h"
#include "store/private_files.h"
#include "store/secret_arg.h"
#include "sync/account.h"
#include "vault/clipboard.h"
#include "vault/credentials.h"
#include "vault/legacy_import.h"
#include "vault/sharing.h"
#include "vault/split.h"
#include "vault/vault.h"
#include "vault/vault_sync.h"

namespace zv::vault {

using commands::CommandKind;
using commands::State;
using commands::command;
using commands::params;
using store::DbState;
using store::OptSecretArg;
using store::SecretArg;
using store::SecretBytes;

namespace {

// The recovery key's file, written where the user picks in the save dialog; the file is
// the user's alone, as it opens the vault. False when the dialog was cancelled.
Result<bool> save_recovery_key(commands::AppHandle& app, const SecretBytes& contents) {
  // The dialog opens in save mode with a suggested file name and a text filter; where the file
  // lands is the user's choice, and default_path is merely what they start from.
  platform::FileDialogOptions o;
  o.title = "Save your recovery key";
  o.save = true;
  o.default_path = "zorvane-recovery-key.txt";
  o.filters = {{"Text", {"*.txt"}}};
  // An error from the dialog itself leaves here as an error, while a cancelled dialog comes back
  // as a success with an empty list. The two stay apart, so the caller can tell a failure from a
  // user who changed their mind.
  const auto picked = ZV_TRY(app.shell().ask_file_dialog(o));
  if (picked.empty()) return false;
  // The dialog answers with a list, and a save uses its first path. A failed write returns its
  // error here, so true means that the file was written.
  ZV_CHECK(store::write_private_file(picked.front(), contents.view()));
  return true;
}

// The roaming seams the start-up filled, for the sweep an unlock runs.
UnlockRoaming unlock_roaming(commands::AppHandle& app) { return {app.states().try_get<RoamingSeams>(), {}}; }

}  // namespace

// In each registration the entries in params match the lambda's arguments by place: the first
// entry feeds the first argument, and so on. A parameter added, dropped or moved in one list needs
// the same change in the other.
void register_vault_module(commands::Dispatcher& d, commands::StateRegistry& states) {
  d.add(command("vault_status", CommandKind::Sync, params(State<DbState>("db"), State<VaultState>("vault")),
                [](DbState& db, VaultState& vault) { return vault_status(db, vault); }));
  d.add(command("vault_unlock", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), commands::Application{},
                       SecretArg("masterPassword")),
                [](DbState& db, VaultState& vault, commands::AppHandle& app, SecretBytes password) {
                  // Built afresh for this call, with nothing restored yet. vault_unlock gets its
                  // address and can fill restored, so the object has to outlive the call and is
                  // read just after it.
                  UnlockRoaming roaming = unlock_roaming(app);
                  auto r = vault_unlock(db, vault, password, &roaming);
                  // Runs whether or not the unlock succeeded, with whatever restored holds by
                  // then. That is why the result waits in r instead of being returned straight
                  // from the call.
                  emit_calendar_changed(app, roaming.restored);
                  return r;
                }));
  // A secret copied from the vault leaves the clipboard with the keys.
  d.add(command("vault_lock", CommandKind::Sync, params(commands::Application{}, State<VaultState>("vault")),
                [](commands::AppHandle& app, VaultState& vault) {
                  // Goes before the lock. With no secret waiting it returns at once, so a plain
                  // copied user name stays. Otherwise it gives the main thread two seconds to
                  // answer, and as its outcome is not reported, the vault is locked either way.
                  secret_clipboard(app.states()).clear_now();
                  return vault_lock(vault);
                }));
  d.add(command("vault_setup", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), commands::Application{},
                       SecretArg("masterPassword")),
                [](DbState& db, VaultState& vault, commands::AppHandle& app, SecretBytes password) {
                  // Setting up an identity takes the same roaming path as an unlock: seams in,
                  // restored out, then the calendar event before the result is returned.
                  UnlockRoaming roaming = unlock_roaming(app);
                  auto r = create_vault_identity(db, vault, password, &roaming);
                  emit_calendar_changed(app, roaming.restored);
                  return r;
                }));
  d.add(command("vault_unlock_with_recovery", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), commands::Application{},
                       SecretArg("recoveryKey"), SecretArg("newMasterPassword")),
                [](DbState& db, VaultState& vault, commands::AppHandle& app, SecretBytes key, SecretBytes password) {
                  UnlockRoaming roaming = unlock_roaming(app);
                  auto r = vault_unlock_with_recovery(db, vault, key, password, &roaming);
                  emit_calendar_changed(app, roaming.restored);
                  return r;
                }));
  d.add(command("vault_change_master", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), SecretArg("oldPassword"),
                       SecretArg("newPassword")),
                [](DbState& db, VaultState& vault, SecretBytes old_password, SecretBytes new_password) {
                  // No Application is asked for here, as a change of master password sends no
                  // event from this handler and runs no roaming sweep.
                  return vault_change_master(db, vault, old_password, new_password);
                }));
  d.add(command("regenerate_recovery_key", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), SecretArg("masterPassword")),
                [](DbState& db, VaultState& vault, SecretBytes password) {
                  return regenerate_recovery_key(db, vault, password);
                }));
  d.add(command("get_vault_settings", CommandKind::Sync, params(State<DbState>("db")),
                [](DbState& db) { return get_vault_settings(db); }));
  d.add(command("set_autolock", CommandKind::Sync, params(State<DbState>("db"), commands::Arg<std::int64_t>("mins")),
                [](DbState& db, std::int64_t mins) { return set_autolock(db, mins); }));
  d.add(command("set_lock_by_default", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), commands::Arg<bool>("enabled")),
                [](DbState& db, VaultState& vault, bool enabled) { return set_lock_by_default(db, vault, enabled); }));
  d.add(command("vault_reset", CommandKind::Sync,
                params(commands::Application{}, State<DbState>("db"), State<VaultState>("vault")),
                [](commands::AppHandle& app, DbState& db, VaultState& vault) {
                  // As with the lock, a waiting secret is taken off first, and the reset goes
                  // ahead even when the main thread gave no answer in time.
                  secret_clipboard(app.states()).clear_now();
                  return vault_reset(db, vault);
                }));

  d.add(command("vault_sync_info", CommandKind::Sync, params(State<DbState>("db")),
                [](DbState& db) { return vault_sync_info(db); }));
  d.add(command("vault_adopt_cloud", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), commands::Application{},
                       SecretArg("accountPassword"), OptSecretArg("localPassword")),
                [](DbState& db, VaultState& vault, commands::AppHandle& app, SecretBytes account,
                   std::optional<SecretBytes> local) {
                  UnlockRoaming roaming = unlock_roaming(app);
                  auto r = vault_adopt_cloud(db, vault, account, local, &roaming);
                  // Two events with different conditions: this one is sent on failure too, whereas
                  // the vault's own event below needs a successful adoption and carries its value.
                  emit_calendar_changed(app, roaming.restored);
                  // The account's entries open from now on: the views that list them read again.
                  if (r) app.emit(kVaultChangedEvent, Json(*r));
                  return r;
                }));
  d.add(command("vault_merge_bak", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), commands::Application{},
                       SecretArg("oldPassword")),
                [](DbState& db, VaultState& vault, commands::AppHandle& app, SecretBytes old_password) {
                  auto r = vault_merge_bak(db, vault, old_password);
                  // A failed merge tells the views nothing, and the error goes back to the caller
                  // alone. No roaming is passed here, so there is no calendar event either.
                  if (r) app.emit(kVaultChangedEvent, Json(*r));
                  return r;
                }));

  // The one command registered as Async in this function: its handler waits in the save dialog for
  // as long as the user takes to answer.
  d.add(command("vault_save_recovery_key", CommandKind::Async,
                params(commands::Application{}, SecretArg("contents")),
                [](commands::AppHandle& app, SecretBytes contents) { return save_recovery_key(app, contents); }));

  register_vault_round_steps(states);
  // Registered here, filled by the start-up from the calendar link code.
  (void)roaming_seams(states);
  // Puts the SecretClipboard into states and adds its quit hook. The lock and reset handlers above
  // look it up when they are called, not when they are registered, so it may come after them, but
  // it has to be there before the first such call.
  register_clipboard_command(d, states);
  register_credential_commands(d);
  register_legacy_import_command(d);
  register_sharing_commands(d);

  // The reference matters: the hooks are set on the registry's own object, and a copy would leave
  // the account code with empty ones. The lambdas capture nothing and find their state through the
  // app they are given.
  auto& hooks = sync::account_hooks(states);
  hooks.vault_device_unlock = [](commands::AppHandle& app) { vault_device_unlock(app); };
  hooks.vault_lock = [](commands::AppHandle& app) {
    // Same order as the vault_lock command. The vault is looked up with try_get, so without a
    // registered VaultState the clipboard is still cleared and the lock is skipped. A hook returns
    // nothing, hence the dropped result.
    secret_clipboard(app.states()).clear_now();
    if (auto* vault = app.states().try_get<VaultState>()) (void)vault_lock(*vault);
  };
}

VaultState& register_vault_state(commands::StateRegistry& states, const VaultOptions& options) {
  // A clock in the options takes the place of the real one. copy_to_clipboard passes vault.clock()
  // on to the clipboard's watcher, so a test that moves its clock by 30,000 ms makes a copied
  // secret due without waiting.
  const Clock& clock = options.clock ? *options.clock : RealClock::instance();
  // The protector may be null: the log then says so, and the null is passed on to the VaultState
  // as it is.
  logf("vault: device key kept by {}", options.protector ? options.protector->describe() : "nothing (no protector)");
  return states.emplace<VaultState>(clock, options.protector);
}

}  // namespace zv::vault
