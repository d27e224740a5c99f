#include "sync/account.h"

#include "commands/command.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "sync/api.h"
#include "sync/identity.h"
#include "sync/refused.h"

namespace zv::sync {

namespace fs = std::filesystem;
using commands::AppHandle;

// ---- seams and background work ---------------------------------------------------------------

AccountHooks& account_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<AccountHooks>()) return *h;
  return states.emplace<AccountHooks>();
}

BackgroundWork::~BackgroundWork() {
  std::list<Task> all;
  {
    std::lock_guard l(mutex_);
    all.swap(tasks_);
  }
  for (auto& t : all) t.thread.join();
}

void BackgroundWork::run(std::function<void()> fn) {
  std::list<Task> finished;
  std::lock_guard l(mutex_);
  // Tasks that ended are joined as new ones come, so the list stays short.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  ++running_;
  auto& task = tasks_.emplace_back();
  task.thread = std::thread([this, &task, fn = std::move(fn)] {
    fn();
    std::lock_guard inner(mutex_);
    task.done = true;
    --running_;
    idle_.notify_all();
  });
  for (auto& t : finished) t.thread.join();
}

void BackgroundWork::wait_idle() {
  std::unique_lock l(mutex_);
  idle_.wait(l, [this] { return running_ == 0; });
}

void register_account_state(commands::StateRegistry& states, std::optional<ServerSession> restored) {
  auto session = std::make_shared<SyncSession>();
  if (restored) {
    if (auto l = session->slot.lock()) **l = std::move(restored);
  }
  states.manage(std::move(session));
  states.emplace<MembershipCache>();
  states.emplace<SettingsSlot>();
  states.emplace<BackgroundWork>();
  (void)account_hooks(states);
}

// ---- the account on the maker's server ---------------------------------------------------------

namespace {
constexpr const char* kFinishFailed =
    "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us.";
}

Result<SessionIdentity> api_me(const std::string& token) {
  auto r = direct({"GET", "/v1/me", std::nullopt, token, {}});
  if (!r) {
    logf("api_me: request failed - {}", r.error().message);
    return fail(kFinishFailed);
  }
  if (r->status == 426) {
    log_line("api_me: HTTP 426 - build below server minimum");
    return fail("This version of Zorvane needs an update before you can sign in. Please install the latest version.");
  }
  if (!r->success()) {
    logf("api_me: HTTP {}", r->status);
    return fail(kFinishFailed);
  }
  auto body = parse_reply_json(r->body_read ? r->body : std::string());
  if (!body) {
    logf("api_me: bad body - {}", kDecodeText);
    return fail(kFinishFailed);
  }
  if (!body->is_object() || !(*body)["id"].is_string()) return fail(kFinishFailed);
  SessionIdentity who{(*body)["id"].get<std::string>(), ""};
  if (auto it = body->find("email"); it != body->end() && it->is_string()) who.email = it->get<std::string>();
  return who;
}

void revoke_other_sessions(const std::string& token) {
  auto r = direct({"POST", "/v1/me/sessions/revoke-others", std::nullopt, token, {}});
  if (!r) logf("revoke-others failed: {}", r.error().message);
  else logf("revoke-others -> {}", status_line(r->status));
}

// ---- adoption ---------------------------------------------------------------------------------

Result<SessionIdentity> save_session(AppHandle& app, const std::string& token, bool remember) {
  auto who = ZV_TRY(api_me(token));
  auto& states = app.states();
  auto& hooks = account_hooks(states);
  const fs::path data_dir = app.data_dir();

  // No key, no account: without a key the account could only be kept in the clear or in
  // memory, and either would look like a working program that loses or exposes data.
  if (!hooks.load_db_key) return fail("{}no user-bound protection is available", kNoKeyPrefix);
  auto key = hooks.load_db_key(data_dir);
  if (!key) return fail("{}{}", kNoKeyPrefix, key.error().message);
  if (!*key) return fail("{}a new database key could not be protected or stored", kNoKeyPrefix);

  auto opened = ZV_TRY(store::open_account_db(data_dir, who.account_id, *key));

  auto& db_state = states.get<store::DbState>();
  auto& session = states.get<SyncSession>();
  ServerSession next{token, who.account_id, who.email};
  store::Db previous;  // closed when this function returns, after both locks are released
  {
    auto dbl = ZV_TRY(db_state.lock("sign-in: adopt account"));
    auto sl = ZV_TRY(session.slot.lock());
    previous = std::move(*dbl);
    *dbl = std::move(opened);
    std::string previous_account = dbl.account_id();
    dbl.set_account_id(who.account_id);
    std::optional<ServerSession> previous_session = std::move(*sl);
    *sl = next;

    Result<void> stored;
    if (remember) stored = store_session_rows(*dbl, next);
    else clear_saved_session(*dbl);
    if (!stored) {
      // Both go back as they were; the new connection closes with `opened`.
      opened = std::move(*dbl);
      *dbl = std::move(previous);
      dbl.set_account_id(std::move(previous_account));
      *sl = std::move(previous_session);
      return std::unexpected(stored.error());
    }
    // A sign-in may bring other rights; a refusal outside any workspace has no later
    // memberships read to be tried again by.
    if (auto again = retry_refused_without_workspace(*dbl); !again)
      logf("sync: refused changes not released at sign-in - {}", again.error().message);
  }
  if (auto* cache = states.try_get<MembershipCache>()) cache->clear();
  if (remember) write_last_account(data_dir, who.account_id);
  else remove_last_account(data_dir);
  if (hooks.vault_device_unlock) hooks.vault_device_unlock(app);
  revoke_other_sessions(token);
  return who;
}

// ---- sign-out ---------------------------------------------------------------------------------

namespace {

void close_workspace_windows(AppHandle& app) {
  auto& hooks = account_hooks(app.states());
  auto work = [&app, close = hooks.close_all_workspace_windows] {
    if (close) {
      close(app);
      return;
    }
    for (const auto& w : app.shell().windows()) {
      const auto& label = w->label();
      if (label.rfind("ws_", 0) == 0 || label.rfind("hist_", 0) == 0 || label.rfind("dl_", 0) == 0) w->close();
    }
  };
  if (app.shell().is_main_thread()) work();
  else app.shell().post(std::move(work));
}

// What both sign-outs share. Returns the token that was signed in (none when nobody
// was), or the poisoned-lock text after doing every step it could.
Result<std::optional<std::string>> forget_session(AppHandle& app) {
  auto& states = app.states();
  close_workspace_windows(app);
  auto memory = store::open_memory_account_db();
  if (!memory) logf("sign-out: in-memory database failed: {}", memory.error().message);

  std::optional<std::string> token;
  std::optional<Error> failure;
  store::Db previous;  // the signed-out account's connection, closed after the locks
  {
    auto* db_state = states.try_get<store::DbState>();
    auto dbl = db_state ? db_state->lock("sign-out: forget session") : Result<store::DbState::Lock>(fail(kPoisonedText));
    if (dbl) clear_saved_session(**dbl);
    else if (db_state) failure = dbl.error();
    auto sl = states.get<SyncSession>().slot.lock();
    if (sl) {
      if (**sl) token = (**sl)->token;
      (**sl).reset();
    } else if (!failure) {
      failure = sl.error();
    }
    if (dbl && memory) {
      previous = std::move(**dbl);
      **dbl = std::move(*memory);
      dbl->set_account_id("");
    }
  }
  if (auto* cache = states.try_get<MembershipCache>()) cache->clear();
  // What the signed-out account was told stays with it, not with the next one to sign in.
  notices::clear_unseen_alerts();
  notices::clear_held_alerts();
  if (auto& hooks = account_hooks(states); hooks.vault_lock) hooks.vault_lock(app);
  remove_last_account(app.data_dir());
  if (failure) return std::unexpected(*failure);
  return token;
}

}  // namespace

Result<void> sign_out(AppHandle& app) {
  auto token = ZV_TRY(forget_session(app));
  if (token) {
    // The session ends at the identity service too, without holding the command.
    app.states().get<BackgroundWork>().run([t = std::move(*token)] { end_identity_session(t, "sign-out"); });
  }
  return {};
}

void force_sign_out(AppHandle& app, const std::string& rejected_token) {
  auto work = [&app, rejected_token] {
    // Someone signed in again meanwhile: the new session was never rejected.
    const auto current = current_session_token(app.states().get<SyncSession>());
    if (!current || *current != rejected_token) return;
    if (auto r = forget_session(app); !r) logf("force_sign_out: {}", r.error().message);
    if (auto main = app.shell().find_window("main")) {
      main->show();
      main->set_focus();
    }
    app.emit("force-signed-out", nullptr);
  };
  if (app.shell().is_main_thread()) work();
  else app.shell().post(std::move(work));
}

}  // namespace zv::sync
