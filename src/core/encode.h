// Texts the program builds for other programs to read: form-encoded query values and JSON
// arrays of strings; and the standard Base64 that file bodies arrive in from the pages.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zv {

// A query value as an HTML form sends it: the RFC 3986 unreserved bytes kept, a space as
// "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// The JSON text of an array of strings, in order. Bytes that are not UTF-8 go out as
// U+FFFD rather than failing: the result is always valid JSON.
std::string write_json_string_array(const std::vector<std::string>& items);

// Standard Base64 with its padding, strictly: a length not a multiple of 4, a byte outside
// the alphabet or bits left over in the last symbol refuse, with the offset. A body that
// would decode to more than `max_bytes` refuses with `too_large` before anything is decoded.
Result<std::string> decode_base64(std::string_view text, std::uint64_t max_bytes, std::string_view too_large);
// The value of one character of the standard Base64 alphabet, -1 for any other.
int base64_value(char c);

}  // namespace zv
