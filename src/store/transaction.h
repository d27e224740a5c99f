// One change made of several statements, all or nothing, on the connection the caller
// holds. A savepoint rather than BEGIN, so that a change can sit inside another one (a
// module's write inside the sync engine's page, say) and still undo only its own part.
#pragma once
#include <expected>
#include <utility>

#include "core/error.h"
#include "store/db.h"

namespace zv::store {

// Runs fn inside a savepoint: its error undoes every statement it ran, the TEMP tables
// included. A failed release is rolled back too and reported.
template <typename F>
auto in_transaction(Db& db, F&& fn) -> decltype(fn()) {
  if (auto begun = db.exec("SAVEPOINT zv_change"); !begun) return std::unexpected(begun.error());
  auto result = fn();
  if (result) {
    if (auto done = db.exec("RELEASE zv_change"); !done) {
      (void)db.exec("ROLLBACK TO zv_change; RELEASE zv_change");
      return std::unexpected(done.error());
    }
  } else {
    (void)db.exec("ROLLBACK TO zv_change; RELEASE zv_change");
  }
  return result;
}

}  // namespace zv::store
