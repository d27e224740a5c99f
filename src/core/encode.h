// Texts the program builds for other programs to read: form-encoded query values, JSON
// arrays of strings and CSV cells; and the standard Base64 that file bodies arrive in from
// the pages.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zv {

// A query value as an HTML form sends it: the RFC 3986 unreserved bytes kept, a space as
// "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// The JSON text of an array of strings, in order. Bytes that are not UTF-8 go out as
// U+FFFD rather than failing: the result is always valid JSON.
std::string write_json_string_array(const std::vector<std::string>& items);

// Appends JSON text to `out` for a long answer written straight from its records, with no
// tree in between: each value comes out byte for byte as the page's JSON text writes it
// (Json::dump(-1, ' ', false, replace): compact, bytes that are not UTF-8 as U+FFFD). The
// caller writes the brackets, the commas and the keys.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out);
  ~JsonTextWriter();
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  void raw(std::string_view text) { out_.append(text); }
  void string(std::string_view text);
  void integer(std::int64_t n);
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void null() { out_.append("null"); }

 private:
  struct Serializer;
  std::string& out_;
  std::unique_ptr<Serializer> serializer_;
  // Reused for every string, so that writing one copies it without allocating.
  Json scratch_;
};

// Standard Base64 with its padding, strictly: a length not a multiple of 4, a byte outside
// the alphabet or bits left over in the last symbol refuse, with the offset. A body that
// would decode to more than `max_bytes` refuses with `too_large` before anything is decoded.
Result<std::string> decode_base64(std::string_view text, std::uint64_t max_bytes, std::string_view too_large);
// The value of one character of the standard Base64 alphabet, -1 for any other.
int base64_value(char c);
// Standard Base64 with its padding; what decode_base64 reads back unchanged.
std::string encode_base64(std::string_view bytes);

// A cell a spreadsheet would run as a formula (one starting "=", "+", "-", "@", a tab or a
// carriage return) with a leading "'" so that it opens as text; any other cell unchanged.
// Cells the program writes itself (amounts) need no guard.
std::string csv_guard(std::string_view cell);
// One CSV field: guarded, then inside double quotes with each quote doubled when it holds a
// quote, a comma, a line feed or a carriage return; unchanged otherwise.
std::string csv_field(std::string_view cell);

}  // namespace zv
