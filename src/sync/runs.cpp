/*
 * Lets one body at a time run for an account, while callers of an operation that is already queued
 * wait for that run and take its result. The first caller of an operation queues a Pending, waits
 * until the account is free, then runs the body itself. One mutex guards the whole state, and one
 * condition variable serves the waiters of all accounts, so each waiter checks its own condition
 * again after a wake-up.
 */
#include "sync/runs.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace zv::sync {

namespace {

struct Pending {
  bool done = false;
  std::shared_ptr<void> result;
};

struct PerAccount {
  bool busy = false;
  int waiting = 0;
  // The next run of each operation, while it waits for the account; later callers join it.
  std::map<std::string, std::shared_ptr<Pending>> queued;
};

}  // namespace

struct AccountRuns::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, PerAccount> accounts;
};

std::shared_ptr<AccountRuns::State> AccountRuns::make_state() { return std::make_shared<State>(); }

std::shared_ptr<void> AccountRuns::run_erased(const std::string& account, const std::string& operation,
                                              const std::function<std::shared_ptr<void>()>& body) {
  auto& s = *state_;
  std::unique_lock l(s.mutex);
  auto& entry = s.accounts[account];
  ++entry.waiting;
  if (auto it = entry.queued.find(operation); it != entry.queued.end()) {
    auto joined = it->second;
    s.changed.wait(l, [&] { return joined->done; });
    // Until here the count kept Release from erasing the account's entry.
    --s.accounts[account].waiting;
    return joined->result;
  }
  auto mine = std::make_shared<Pending>();
  entry.queued.emplace(operation, mine);
  s.changed.wait(l, [&] { return !s.accounts[account].busy; });
  {
    auto& a = s.accounts[account];
    a.busy = true;
    --a.waiting;
    a.queued.erase(operation);  // from now on a caller queues the run after this one
  }
  // The body runs without the mutex, so callers can queue behind it and other accounts can go on.
  l.unlock();

  // The account is freed on every way out, an exception included.
  struct Release {
    State& s;
    const std::string& account;
    std::shared_ptr<Pending> pending;
    ~Release() {
      std::lock_guard g(s.mutex);
      // Set under the mutex after the body has stored its result, so a joined caller that sees
      // `done` also sees `result`; after an exception that is null.
      pending->done = true;
      auto& a = s.accounts[account];
      a.busy = false;
      if (a.waiting == 0 && a.queued.empty()) s.accounts.erase(account);
      s.changed.notify_all();
    }
  } release{s, account, mine};
  mine->result = body();
  return mine->result;
}

bool AccountRuns::busy(const std::string& account) {
  std::lock_guard l(state_->mutex);
  auto it = state_->accounts.find(account);
  return it != state_->accounts.end() && it->second.busy;
}

int AccountRuns::waiting(const std::string& account) {
  std::lock_guard l(state_->mutex);
  auto it = state_->accounts.find(account);
  return it == state_->accounts.end() ? 0 : it->second.waiting;
}

AccountRuns& account_runs() {
  static AccountRuns runs;
  return runs;
}

}  // namespace zv::sync
