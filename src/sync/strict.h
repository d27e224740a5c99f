// The strict reading of the server's records, for readers built field by field: the body
// is read once into a tree that keeps every key of an object as often as it came, so a
// reader can refuse a known key given twice while free values (a member's permissions)
// keep the last occurrence, as JSON readers usually do.
//
// The rules every record reader here follows: exact keys; unknown keys skipped whatever
// they hold; a known key twice, a required key missing, null in a required or defaulted
// key, a value of the wrong JSON type, an integer with a fraction or exponent or out of
// range refuse; a record may also come as the array of its values in field order; only
// white space around the body; nesting deeper than 256 levels refuses. Refusals carry the
// JSON reader's kind of wording ("missing field `role`"); callers show their own text.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zv::sync::strict {

inline constexpr int kMaxNesting = 256;

struct Value {
  enum class Kind : std::uint8_t { null, boolean, integer, big, real, text, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;  // integer
  std::uint64_t big = 0;     // big: a whole number above the signed 64-bit range
  double real = 0;           // real: written with a fraction or an exponent
  std::string text;
  std::vector<Value> items;                             // array
  std::vector<std::pair<std::string, Value>> members;  // object: every key, in order
};

// The whole body as one value.
Result<Value> parse(std::string_view body);

// "integer `7`", "floating point `7.5`", "string \"x\"", "map", "sequence", "null", …
std::string describe(const Value& v);

// A free value as JSON: inside it, a repeated key's last occurrence counts. The value's
// texts are moved into the result.
Json to_json(Value&& v);

// One record: the value of each field, found by name in an object or by position in the
// array form. `fields` names the fields in their order and must outlive the record. Each
// field is taken once: its texts are moved out of the tree.
class Record {
 public:
  static Result<Record> open(Value& v, std::string_view record, std::span<const std::string_view> fields);

  // Required text / boolean / signed 64-bit integer.
  Result<std::string> text(std::size_t field);
  Result<bool> boolean(std::size_t field) const;
  Result<std::int64_t> int64(std::size_t field) const;
  // Defaulted boolean: missing reads as the default, null refuses.
  Result<bool> boolean_or(std::size_t field, bool fallback) const;
  // Optional text: missing or null reads as none.
  Result<std::optional<std::string>> opt_text(std::size_t field);
  // Optional signed 64-bit integer: missing or null reads as none.
  Result<std::optional<std::int64_t>> opt_int64(std::size_t field) const;
  // Defaulted integers: missing reads as the default, null refuses.
  Result<std::int64_t> int64_or(std::size_t field, std::int64_t fallback) const;
  Result<std::uint32_t> u32_or(std::size_t field, std::uint32_t fallback) const;
  // A free value as read; missing or null reads as none.
  std::optional<Json> free(std::size_t field);
  // Required list: every element through `element`, the first refusal refusing the list.
  template <typename T, typename F>
  Result<std::vector<T>> list(std::size_t field, F&& element) {
    Value* v = ZV_TRY(required(field));
    if (v->kind != Value::Kind::array) return fail("invalid type: {}, expected a sequence", describe(*v));
    std::vector<T> out;
    out.reserve(v->items.size());
    for (auto& item : v->items) out.push_back(ZV_TRY(element(item)));
    return out;
  }

 private:
  Record(std::string_view record, std::span<const std::string_view> fields) : record_(record), fields_(fields) {}
  Result<Value*> required(std::size_t field) const;
  // The value when present and not null.
  const Value* present(std::size_t field) const;
  Result<std::optional<std::int64_t>> integer(const Value& v, std::int64_t lo, std::int64_t hi,
                                              const char* expected) const;

  std::string_view record_;
  std::span<const std::string_view> fields_;
  std::vector<Value*> values_;  // per field; null when the field was not given
  bool array_form_ = false;
  std::size_t given_ = 0;  // array form: elements given
};

}  // namespace zv::sync::strict
