// Texts the program builds for other programs to read: form-encoded query values and JSON
// arrays of strings.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// A query value as an HTML form sends it: the RFC 3986 unreserved bytes kept, a space as
// "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// The JSON text of an array of strings, in order. Bytes that are not UTF-8 go out as
// U+FFFD rather than failing: the result is always valid JSON.
std::string write_json_string_array(const std::vector<std::string>& items);

}  // namespace zv
