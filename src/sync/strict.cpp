/*
 * Turns a JSON body into a tree of `Value`s that owns its texts, then reads records out of that
 * tree field by field. `parse` runs a one-use `Reader` whose parsing methods share one cursor:
 * each starts on the first byte of its construct and, on success, leaves the cursor just past the
 * last. A refusal stores its text and travels up as plain `false` until `document` makes an error
 * of it. `Record::open` then maps field positions to pointers into the tree, and the getters
 * check, copy or move what lies behind them, so the tree must outlive the `Record` and keep its
 * vectors unchanged.
 */
#include "sync/strict.h"

#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/utf8.h"

namespace zv::sync::strict {

namespace {

// A recursive reader over the body's bytes. The general JSON reader's lexer handles one
// character at a time through an input adapter and was most of a large roster's reading
// time; this one scans runs of plain characters at once and builds the tree as it goes.
// It accepts exactly the JSON grammar (RFC 8259) with UTF-8 checked, as that reader does.
class Reader {
 public:
  explicit Reader(std::string_view body) : p_(body.data()), begin_(body.data()), end_(body.data() + body.size()) {}

  Result<Value> document() {
    Value root;
    skip_space();
    if (!value(root, 0)) return fail("{}", problem_);
    skip_space();
    if (p_ != end_) return fail("trailing characters at {}", where(p_));
    return root;
  }

 private:
  static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void skip_space() {
    while (p_ != end_ && space(*p_)) ++p_;
  }

  // "line 3 column 7", counted only when something is refused.
  std::string where(const char* at) const {
    // Both counts start at 1 and the column counts bytes, not characters, so a two-byte letter
    // moves it by two. In `[1] 2` the byte at offset 4 is reported as column 5.
    std::size_t line = 1, column = 1;
    for (const char* q = begin_; q < at && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return fmt::format("line {} column {}", line, column);
  }
  bool refuse(std::string_view what, const char* at) {
    // Returning false lets callers write `return refuse(...)`. The first text stays, so the
    // message names the innermost place where reading stopped.
    if (problem_.empty()) problem_ = fmt::format("{} at {}", what, where(at));
    return false;
  }

  // Picks the reader from the first byte alone. White space is skipped by the callers, so a space
  // here would be refused as "expected value". `depth` is the number of arrays and objects already
  // open around this value.
  bool value(Value& out, int depth) {
    if (p_ == end_) return refuse("EOF while parsing a value", p_);
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"':
        out.kind = Value::Kind::text;
        return string(out.text);
      case 't': return literal("true", out, Value::Kind::boolean, true);
      case 'f': return literal("false", out, Value::Kind::boolean, false);
      case 'n': return literal("null", out, Value::Kind::null, false);
      default:
        // A leading `+` or `.` matches no case and is refused below; `number` relies on being
        // entered on a minus or a digit.
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(out);
        return refuse("expected value", p_);
    }
  }

  bool literal(std::string_view word, Value& out, Value::Kind kind, bool truth) {
    // The length is compared first, so a body ending in `tru` is refused without reading past its
    // end. The cursor has not moved yet, so the position reported is the start of the word.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return refuse("expected value", p_);
    p_ += word.size();
    out.kind = kind;
    out.boolean = truth;
    return true;
  }

  bool nest(int depth) {
    // The outermost container has depth 0, so depths 0 to 255 pass and 256 containers may be open
    // at once; the 257th is refused. This bounds the recursion here and, for trees built by
    // `parse`, in `to_json` as well.
    if (depth >= kMaxNesting) {
      if (problem_.empty()) problem_ = fmt::format("nested deeper than {} levels", kMaxNesting);
      return false;
    }
    return true;
  }

  bool object(Value& out, int depth) {
    if (!nest(depth)) return false;
    out.kind = Value::Kind::object;
    ++p_;
    skip_space();
    // The empty object is settled before the loop, because the loop insists on a key. That is also
    // why `{"a":1,}` is refused: after a comma a `}` is not a quote.
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    // Records here have a handful of keys: one allocation instead of several growing ones.
    out.members.reserve(8);
    for (;;) {
      if (p_ == end_) return refuse("EOF while parsing an object", p_);
      if (*p_ != '"') return refuse("key must be a string", p_);
      // The reference stays good through the nested read, which fills the member's own vectors and
      // never grows this one. Repeated keys are simply added again; `Record::open` and `to_json`
      // decide what a repeat means.
      auto& member = out.members.emplace_back();
      if (!string(member.first)) return false;
      skip_space();
      if (p_ == end_) return refuse("EOF while parsing an object", p_);
      if (*p_ != ':') return refuse("expected `:`", p_);
      ++p_;
      skip_space();
      if (!value(member.second, depth + 1)) return false;
      skip_space();
      if (p_ == end_) return refuse("EOF while parsing an object", p_);
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return refuse("expected `,` or `}`", p_);
      ++p_;
      skip_space();
    }
  }

  bool array(Value& out, int depth) {
    if (!nest(depth)) return false;
    out.kind = Value::Kind::array;
    ++p_;
    skip_space();
    // As with objects, only an array with nothing in it may close here. After a comma the loop
    // asks for a value, so `[1,]` is refused at the bracket.
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      // The element is built in place in the vector, and the recursion touches only that element,
      // so the reference holds until the next turn of the loop.
      if (!value(out.items.emplace_back(), depth + 1)) return false;
      skip_space();
      if (p_ == end_) return refuse("EOF while parsing a list", p_);
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return refuse("expected `,` or `]`", p_);
      ++p_;
      skip_space();
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Reads exactly four hex digits in either case, the first the most significant: `00e9` gives 14
  // * 16 + 9 = 233. The cursor moves only on success, so callers can point back at the digits with
  // `p_ - 4`.
  bool four_hex(std::uint32_t& unit) {
    if (end_ - p_ < 4) return refuse("EOF while parsing a string", end_);
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex(p_[i]);
      if (d < 0) return refuse("invalid escape", p_ + i);
      unit = unit * 16 + static_cast<std::uint32_t>(d);
    }
    p_ += 4;
    return true;
  }
  // Length of the well-formed UTF-8 sequence at `q` (no overlong forms, no surrogates,
  // nothing above U+10FFFF), or 0.
  std::size_t utf8_length(const char* q) const {
    const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(q[i]); };
    // Checks the bound before reading the byte. The tests below call this first, so `b(1)` is
    // looked at only once it is known to lie inside the body.
    const auto cont = [&](std::ptrdiff_t i) { return q + i < end_ && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2. A stray
    // continuation byte, or a lead above F4, falls through to 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      // After E0, a second byte below A0 would spell a code point that fits in two bytes, as in E0
      // 80 AF. The next line stops ED A0 80, which would be the surrogate U+D800.
      if (c == 0xE0 && b(1) < 0xA0) return 0;
      if (c == 0xED && b(1) > 0x9F) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // The same limits for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F,
      // since F4 90 80 80 would be U+110000.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      if (c == 0xF4 && b(1) > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Appends the decoded text to `out`, which callers pass in empty, and must be entered on the
  // opening quote.
  bool string(std::string& out) {
    ++p_;  // the opening quote
    // Start of the bytes not yet copied. It stays put across checked UTF-8 sequences, so text
    // without escapes goes out in one append at the closing quote.
    const char* run = p_;
    for (;;) {
      // A run of plain characters is taken whole.
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return refuse("EOF while parsing a string", p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8_length(p_);
        if (n == 0) return refuse("invalid UTF-8 in a string", p_);
        p_ += n;
        continue;
      }
      if (c < 0x20) return refuse("control character (\\u0000-\\u001F) found while parsing a string", p_);
      // An escape: what came before it goes out first.
      out.append(run, p_);
      if (!escape(out)) return false;
      // The escape has written its own character, so the next run begins after it; keeping the old
      // start would copy the earlier bytes twice.
      run = p_;
    }
  }

  bool escape(std::string& out) {
    ++p_;  // the backslash
    if (p_ == end_) return refuse("EOF while parsing a string", p_);
    // The cursor passes the escape letter here, which is why the refusal in the default case
    // points one byte back.
    const char e = *p_++;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return refuse("invalid escape", p_ - 1);
    }
    std::uint32_t unit = 0;
    if (!four_hex(unit)) return false;
    // A low surrogate may only come second, where the branch below consumes it; one met here has
    // no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return refuse("lone trailing surrogate in hex escape", p_ - 4);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return refuse("unexpected end of hex escape", p_);
      p_ += 2;
      std::uint32_t low = 0;
      if (!four_hex(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return refuse("invalid surrogate pair in hex escape", p_ - 4);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(unit));
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  // First walks the JSON number grammar by hand, then converts the span from `start` to the
  // cursor. The walk is needed because `std::from_chars` has its own rules: it would take `01` or
  // `1.` without complaint.
  bool number(Value& out) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !digit(*p_)) return refuse("invalid number", p_);
    // A leading zero stands alone. Any digit after it is left for the caller, who refuses it as
    // something unexpected.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    // Decided by the spelling, not the amount: `1E+2` becomes a real, so the integer getters
    // refuse it although it equals 100.
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return refuse("invalid number", p_);
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return refuse("invalid number", p_);
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (whole) {
      // Whole numbers keep their exact value: signed where it fits, else unsigned above
      // the signed range; only past both do they become floating point.
      if (*start == '-') {
        std::int64_t v = 0;
        // The span is already known to be well formed, so failure here means out of range.
        // -9223372036854775808 still fits; -9223372036854775809 falls through to the double
        // conversion.
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out.kind = Value::Kind::integer;
          out.integer = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          // 9223372036854775807 is stored as `integer`, 9223372036854775808 as `big`. Keeping
          // small values out of `big` lets the getters treat that kind as out of range for int64.
          if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out.kind = Value::Kind::big;
            out.big = v;
          } else {
            out.kind = Value::Kind::integer;
            out.integer = static_cast<std::int64_t>(v);
          }
          return true;
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small rounds to zero; too large is out of the double range.
      bool tiny = false;
      for (const char* q = start; q < p_; ++q)
        if (*q == 'e' || *q == 'E') tiny = q + 1 < p_ && q[1] == '-';
      if (!tiny) return refuse("number out of range", start);
      d = *start == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return refuse("invalid number", start);
    }
    out.kind = Value::Kind::real;
    out.real = d;
    return true;
  }

  // The three pointers look into the caller's bytes, which must outlive the reader. `p_` moves
  // from `begin_` towards `end_`, and the body need not end in a NUL, hence the test against
  // `end_` before bytes are read.
  const char* p_;
  const char* begin_;
  const char* end_;
  std::string problem_;
};

}  // namespace

// The tree holds its own strings, so the body may go away once this returns.
Result<Value> parse(std::string_view body) { return Reader(body).document(); }

// Words a value for the "invalid type" and "invalid value" refusals. `integer` and `big` read
// alike, since the split between them is a matter of storage; containers are named without their
// content.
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
      // Assigning through the key makes the last occurrence win: `{"a":1,"a":2}` becomes
      // `{"a":2}`.
      for (auto& [k, item] : v.members) out[k] = to_json(std::move(item));
      return out;
    }
  }
  return nullptr;
}

// Fills one pointer per field and copies no value. Type checks and missing fields are left to the
// getters, so a record opens even when a required field is absent.
Result<Record> Record::open(Value& v, std::string_view record, std::span<const std::string_view> fields) {
  Record r(record, fields);
  r.values_.assign(fields.size(), nullptr);
  if (v.kind == Value::Kind::object) {
    for (auto& [k, item] : v.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != k) continue;
        // A set pointer means the key was seen, whatever it held, so `null` followed by a text for
        // the same key is refused too.
        if (r.values_[i]) return fail("duplicate field `{}`", k);
        r.values_[i] = &item;
        break;
      }
    }
    return r;
  }
  // A shorter array is accepted here: with three fields and two items the third pointer stays
  // null. A getter that needs it then reports the length rather than a missing name.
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

// Tells apart only given and not given. A JSON null passes through, and the caller's type check
// refuses it. `field` is an unchecked index and must be below the number of fields given to
// `open`.
Result<Value*> Record::required(std::size_t field) const {
  Value* v = values_[field];
  if (!v) {
    if (array_form_)
      return fail("invalid length {}, expected struct {} with {} elements", given_, record_, fields_.size());
    return fail("missing field `{}`", fields_[field]);
  }
  return v;
}

// Folds "not given" and JSON null into one null pointer, for getters where both mean none.
const Value* Record::present(std::size_t field) const {
  const Value* v = values_[field];
  return v && v->kind != Value::Kind::null ? v : nullptr;
}

Result<std::string> Record::text(std::size_t field) {
  Value* v = ZV_TRY(required(field));
  if (v->kind != Value::Kind::text) return fail("invalid type: {}, expected a string", describe(*v));
  // The type is checked before the move, so a refused value stays whole for `describe`.
  return std::move(v->text);
}

Result<bool> Record::boolean(std::size_t field) const {
  const Value* v = ZV_TRY(required(field));
  if (v->kind != Value::Kind::boolean) return fail("invalid type: {}, expected a boolean", describe(*v));
  return v->boolean;
}

Result<bool> Record::boolean_or(std::size_t field, bool fallback) const {
  // Only an absent field takes the fallback; a null was given, so it goes on to `boolean` and is
  // refused there.
  if (!values_[field]) return fallback;
  return boolean(field);
}

Result<std::optional<std::string>> Record::opt_text(std::size_t field) {
  Value* v = values_[field];
  if (!v || v->kind == Value::Kind::null) return std::optional<std::string>();
  if (v->kind != Value::Kind::text) return fail("invalid type: {}, expected a string", describe(*v));
  return std::optional<std::string>(std::move(v->text));
}

// The one range check behind the integer getters, with both bounds included. On success the
// optional is filled, so callers may dereference it unchecked.
Result<std::optional<std::int64_t>> Record::integer(const Value& v, std::int64_t lo, std::int64_t hi,
                                                    const char* expected) const {
  // Whole numbers that are too large get the "invalid value" wording, while 7.5 or 7.0 is an
  // "invalid type"; hence this test before the general one.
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

Result<std::int64_t> Record::int64(std::size_t field) const {
  const Value* v = ZV_TRY(required(field));
  auto n = ZV_TRY(integer(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64"));
  return *n;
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
  // The upper bound 4294967295 fits in int64, so the comparison is exact and the cast below loses
  // nothing; -1 is refused as an invalid value.
  auto n = ZV_TRY(integer(*v, 0, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(*n);
}

std::optional<Json> Record::free(std::size_t field) {
  Value* v = values_[field];
  if (!v || v->kind == Value::Kind::null) return std::nullopt;
  // Moves the content out of the tree, nested texts included, so this field should not be read
  // again through the record.
  return to_json(std::move(*v));
}

}  // namespace zv::sync::strict
