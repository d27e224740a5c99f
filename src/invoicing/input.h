// Reads a record that arrives as a JSON object by key or as an array of its values in
// order, with the reader's usual complaints: a missing field, a wrong length, a value of
// the wrong type (naming its key).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::invoicing {

class RecordReader {
 public:
  RecordReader(const Json& v, std::string name, std::initializer_list<const char*> keys)
      : v_(v), name_(std::move(name)), keys_(keys) {}

  Result<void> check() const {
    if (v_.is_object()) return {};
    if (!v_.is_array()) return fail("invalid type: {}, expected struct {}", commands::detail::type_name(v_), name_);
    if (v_.size() < keys_.size())
      return fail("invalid length {}, expected struct {} with {} elements", v_.size(), name_, keys_.size());
    if (v_.size() > keys_.size()) return fail("invalid length {}, expected fewer elements in array", v_.size());
    return {};
  }
  // The value at position i, or none when the object lacks its key.
  const Json* at(std::size_t i) const {
    if (v_.is_array()) return &v_[i];
    auto it = v_.find(keys_[i]);
    return it == v_.end() ? nullptr : &*it;
  }
  template <typename T>
  Result<T> required(std::size_t i) const {
    const Json* j = at(i);
    if (!j) return fail("missing field `{}`", keys_[i]);
    return named(i, commands::detail::convert<T>(*j));
  }
  template <typename T>
  Result<std::optional<T>> optional(std::size_t i) const {
    const Json* j = at(i);
    if (!j || j->is_null()) return std::optional<T>();
    return std::optional<T>(ZV_TRY(named(i, commands::detail::convert<T>(*j))));
  }
  Result<std::string> text(std::size_t i) const { return required<std::string>(i); }
  Result<std::optional<std::string>> opt_text(std::size_t i) const { return optional<std::string>(i); }
  Result<std::int64_t> integer(std::size_t i) const { return required<std::int64_t>(i); }
  Result<std::optional<std::int64_t>> opt_integer(std::size_t i) const { return optional<std::int64_t>(i); }
  Result<bool> boolean(std::size_t i) const { return required<bool>(i); }
  Result<std::optional<double>> opt_number(std::size_t i) const { return optional<double>(i); }

 private:
  template <typename T>
  Result<T> named(std::size_t i, Result<T> r) const {
    if (!r) return fail("{} for `{}`", r.error().message, keys_[i]);
    return r;
  }
  const Json& v_;
  std::string name_;
  std::vector<const char*> keys_;
};

}  // namespace zv::invoicing
