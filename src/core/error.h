// Errors are values. `Error` carries the text a user may read; `Result<T>` is a value or
// such an error. Exceptions never cross a module's public functions.
#pragma once
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zv {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side of a Result.
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace zv

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise
// yields the value. Uses a GNU statement expression so the value can be bound in one line:
//   auto rows = ZV_TRY(read_rows(db));
#define ZV_TRY(expr)                                                   \
  ({                                                                   \
    auto&& zv_try_result_ = (expr);                                    \
    if (!zv_try_result_) return std::unexpected(std::move(zv_try_result_).error()); \
    std::move(*zv_try_result_);                                        \
  })

// The same for a Result<void>: returns the error, yields nothing.
#define ZV_CHECK(expr)                                                 \
  do {                                                                 \
    auto&& zv_check_result_ = (expr);                                  \
    if (!zv_check_result_) return std::unexpected(std::move(zv_check_result_).error()); \
  } while (0)
