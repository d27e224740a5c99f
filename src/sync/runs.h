// One sync run per account at a time. Push, pull, the membership check and the backfills
// all read and write the account's outbox and cursor; if two overlapped, a pull could apply
// an older page after a newer one, or a push remove what another just journalled.
//
// A caller waits (never holding the database lock) until the account is free. Callers of
// the same operation that arrive while one is waiting do not queue a run each: they share
// the next run and all get its result.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"

namespace zv::sync {

class AccountRuns {
 public:
  // Runs `body` as `operation` (one name per body and result type: "push", "pull", …) of
  // the account, or joins a queued run of the same operation and returns its result.
  template <typename T>
  Result<T> run(const std::string& account, const std::string& operation, const std::function<Result<T>()>& body) {
    auto result = run_erased(account, operation, [&body]() -> std::shared_ptr<void> {
      return std::make_shared<Result<T>>(body());
    });
    // Only a run that ended by an exception leaves no result; its caller got the exception.
    if (!result) return fail("the sync run failed");
    return *std::static_pointer_cast<Result<T>>(result);
  }

  // Whether a run of the account is under way (tests).
  bool busy(const std::string& account);
  // How many callers wait for the account's next runs (tests).
  int waiting(const std::string& account);

 private:
  std::shared_ptr<void> run_erased(const std::string& account, const std::string& operation,
                                   const std::function<std::shared_ptr<void>()>& body);
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

// The process's runs.
AccountRuns& account_runs();

}  // namespace zv::sync
