// Adopting a signed-in account, signing out, and the seams other subsystems fill.
//
// Adoption swaps the account database and the session in one critical section (DbState's
// lock, then SyncSession's), writes or clears the stored session there, and puts both back
// if that fails; the previous connection closes only once the adoption has succeeded.
#pragma once
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "store/db_key.h"
#include "sync/session.h"

namespace zv::sync {

// Work of other subsystems that sign-in and sign-out call. Filled during start-up; an
// empty member is skipped.
struct AccountHooks {
  // Password vault: opens the vault with the device key after an adoption.
  std::function<void(commands::AppHandle&)> vault_device_unlock;
  // Password vault: locks the vault and wipes its keys at sign-out.
  std::function<void(commands::AppHandle&)> vault_lock;
  // Workspace windows: closes every window of every open workspace (main thread). When
  // empty, the windows whose labels start "ws_", "hist_" or "dl_" are closed.
  std::function<void(commands::AppHandle&)> close_all_workspace_windows;
  // The database key for the data folder: a key; none when no key can be kept; or why the
  // existing key cannot be opened. When empty, no key can be had.
  std::function<Result<std::optional<store::DbKey>>(const std::filesystem::path&)> load_db_key;
};
// The registered hooks, registering empty ones first when there are none (start-up only).
AccountHooks& account_hooks(commands::StateRegistry& states);

// Short-lived background requests (the identity logout after sign-out), joined when the
// object goes away with the application.
class BackgroundWork {
 public:
  ~BackgroundWork();
  void run(std::function<void()> fn);
  // Waits until every task started so far has finished (tests).
  void wait_idle();

 private:
  struct Task {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  std::list<Task> tasks_;
};

// Registers SyncSession (with the restored session), the membership cache, the recovery
// settings slot and the background work.
void register_account_state(commands::StateRegistry& states, std::optional<ServerSession> restored);

// GET /v1/me: the account behind the token.
Result<SessionIdentity> api_me(const std::string& token);
// POST /v1/me/sessions/revoke-others; only logged.
void revoke_other_sessions(const std::string& token);

inline constexpr const char* kNoKeyPrefix = "Zorvane can't store your account safely on this computer: ";

// Makes the token's account the signed-in one (database, session, stored session as
// `remember` says, vault, other sessions revoked).
Result<SessionIdentity> save_session(commands::AppHandle& app, const std::string& token, bool remember);

// The command sync_sign_out: closes the workspace windows, forgets the session in memory
// and storage, makes an empty in-memory database current, locks the vault and ends the
// session at the identity service on a worker.
Result<void> sign_out(commands::AppHandle& app);
// The sync round's forced sign-out of the session whose token the server rejected: the
// same without the logout, on the main thread; then shows and focuses "main" and emits
// "force-signed-out". Nothing when another session (or none) is current by then. Returns
// at once.
void force_sign_out(commands::AppHandle& app, const std::string& rejected_token);

// Registers the account commands and the server relays.
void register_account_commands(commands::Dispatcher& d);

}  // namespace zv::sync
