#include "sync/strict.h"

#include <limits>

#include <fmt/format.h>

namespace zv::sync::strict {

namespace {

// Builds the tree while the parser reads; the first fault stops it.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  Value root;
  std::string problem;

  bool null() override { return put(Value{}); }
  bool boolean(bool v) override {
    Value x;
    x.kind = Value::Kind::boolean;
    x.boolean = v;
    return put(std::move(x));
  }
  bool number_integer(number_integer_t v) override {
    Value x;
    x.kind = Value::Kind::integer;
    x.integer = v;
    return put(std::move(x));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x;
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      x.kind = Value::Kind::big;
      x.big = v;
    } else {
      x.kind = Value::Kind::integer;
      x.integer = static_cast<std::int64_t>(v);
    }
    return put(std::move(x));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Value x;
    x.kind = Value::Kind::real;
    x.real = v;
    return put(std::move(x));
  }
  bool string(string_t& v) override {
    Value x;
    x.kind = Value::Kind::text;
    x.text = std::move(v);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return refuse("invalid type: byte array"); }
  bool start_object(std::size_t) override { return open(Value::Kind::object); }
  bool start_array(std::size_t) override { return open(Value::Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Value{});
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    if (auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return refuse(what);
  }

 private:
  bool refuse(std::string text) {
    if (problem.empty()) problem = std::move(text);
    return false;
  }
  // Where the next value goes: the root, an array's new element or the last key's value.
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->kind == Value::Kind::array) return &top->items.emplace_back();
    return &top->members.back().second;
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value::Kind kind) {
    if (static_cast<int>(stack_.size()) >= kMaxNesting)
      return refuse(fmt::format("nested deeper than {} levels", kMaxNesting));
    Value* v = slot();
    v->kind = kind;
    stack_.push_back(v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  // Open containers, innermost last. Pointers stay valid: a container's children are only
  // added while it is the innermost one.
  std::vector<Value*> stack_;
};

}  // namespace

Result<Value> parse(std::string_view body) {
  // The JSON reader passes over a byte-order mark; only white space may come first here.
  if (body.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  TreeBuilder builder;
  const bool ok = Json::sax_parse(body, &builder);
  if (!ok || !builder.problem.empty()) return fail(builder.problem.empty() ? "invalid reply" : builder.problem);
  return std::move(builder.root);
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::integer: return fmt::format("integer `{}`", v.integer);
    case Value::Kind::big: return fmt::format("integer `{}`", v.big);
    case Value::Kind::real: return fmt::format("floating point `{}`", v.real);
    case Value::Kind::text: return fmt::format("string \"{}\"", v.text);
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "value";
}

Json to_json(Value&& v) {
  switch (v.kind) {
    case Value::Kind::null: return nullptr;
    case Value::Kind::boolean: return v.boolean;
    case Value::Kind::integer: return v.integer;
    case Value::Kind::big: return v.big;
    case Value::Kind::real: return v.real;
    case Value::Kind::text: return std::move(v.text);
    case Value::Kind::array: {
      Json out = Json::array();
      for (auto& item : v.items) out.push_back(to_json(std::move(item)));
      return out;
    }
    case Value::Kind::object: {
      Json out = Json::object();
      for (auto& [k, item] : v.members) out[k] = to_json(std::move(item));
      return out;
    }
  }
  return nullptr;
}

Result<Record> Record::open(Value& v, std::string_view record, std::span<const std::string_view> fields) {
  Record r(record, fields);
  r.values_.assign(fields.size(), nullptr);
  if (v.kind == Value::Kind::object) {
    for (auto& [k, item] : v.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != k) continue;
        if (r.values_[i]) return fail("duplicate field `{}`", k);
        r.values_[i] = &item;
        break;
      }
    }
    return r;
  }
  if (v.kind == Value::Kind::array) {
    if (v.items.size() > fields.size())
      return fail("invalid length {}, expected struct {} with {} elements", v.items.size(), record, fields.size());
    r.array_form_ = true;
    r.given_ = v.items.size();
    for (std::size_t i = 0; i < v.items.size(); ++i) r.values_[i] = &v.items[i];
    return r;
  }
  return fail("invalid type: {}, expected struct {}", describe(v), record);
}

Result<Value*> Record::required(std::size_t field) const {
  Value* v = values_[field];
  if (!v) {
    if (array_form_)
      return fail("invalid length {}, expected struct {} with {} elements", given_, record_, fields_.size());
    return fail("missing field `{}`", fields_[field]);
  }
  return v;
}

const Value* Record::present(std::size_t field) const {
  const Value* v = values_[field];
  return v && v->kind != Value::Kind::null ? v : nullptr;
}

Result<std::string> Record::text(std::size_t field) {
  Value* v = ZV_TRY(required(field));
  if (v->kind != Value::Kind::text) return fail("invalid type: {}, expected a string", describe(*v));
  return std::move(v->text);
}

Result<bool> Record::boolean(std::size_t field) const {
  const Value* v = ZV_TRY(required(field));
  if (v->kind != Value::Kind::boolean) return fail("invalid type: {}, expected a boolean", describe(*v));
  return v->boolean;
}

Result<std::optional<std::string>> Record::opt_text(std::size_t field) {
  Value* v = values_[field];
  if (!v || v->kind == Value::Kind::null) return std::optional<std::string>();
  if (v->kind != Value::Kind::text) return fail("invalid type: {}, expected a string", describe(*v));
  return std::optional<std::string>(std::move(v->text));
}

Result<std::optional<std::int64_t>> Record::integer(const Value& v, std::int64_t lo, std::int64_t hi,
                                                    const char* expected) const {
  if (v.kind == Value::Kind::big) return fail("invalid value: {}, expected {}", describe(v), expected);
  if (v.kind != Value::Kind::integer) return fail("invalid type: {}, expected {}", describe(v), expected);
  if (v.integer < lo || v.integer > hi) return fail("invalid value: {}, expected {}", describe(v), expected);
  return std::optional<std::int64_t>(v.integer);
}

Result<std::optional<std::int64_t>> Record::opt_int64(std::size_t field) const {
  const Value* v = present(field);
  if (!v) return std::optional<std::int64_t>();
  return integer(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

Result<std::int64_t> Record::int64_or(std::size_t field, std::int64_t fallback) const {
  const Value* v = values_[field];
  if (!v) return fallback;
  auto n = ZV_TRY(integer(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64"));
  return *n;
}

Result<std::uint32_t> Record::u32_or(std::size_t field, std::uint32_t fallback) const {
  const Value* v = values_[field];
  if (!v) return fallback;
  auto n = ZV_TRY(integer(*v, 0, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(*n);
}

std::optional<Json> Record::free(std::size_t field) {
  Value* v = values_[field];
  if (!v || v->kind == Value::Kind::null) return std::nullopt;
  return to_json(std::move(*v));
}

}  // namespace zv::sync::strict
