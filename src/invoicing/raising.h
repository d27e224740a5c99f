// Invoices being raised in an accounting package right now: while one is, the commands
// that would change it under the raise refuse it.
#pragma once
#include <string>

#include "core/error.h"

namespace zv::invoicing {

inline constexpr const char* kBeingRaised =
    "This invoice is being raised in an accounting package - try again in a moment.";

// Holds an invoice's mark while it lives.
class RaisingMark {
 public:
  // None when the invoice is already marked.
  static Result<RaisingMark> take(const std::string& id);
  RaisingMark(RaisingMark&& other) noexcept : id_(std::move(other.id_)) { other.id_.clear(); }
  RaisingMark& operator=(RaisingMark&&) = delete;
  RaisingMark(const RaisingMark&) = delete;
  ~RaisingMark();

 private:
  explicit RaisingMark(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

// kBeingRaised when the invoice is marked.
Result<void> refuse_while_raising(const std::string& id);

}  // namespace zv::invoicing
