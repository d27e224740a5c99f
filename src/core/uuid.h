#pragma once
#include <string>

namespace zv {
// A random version-4 UUID in lower-case hyphenated text (36 characters), from the
// operating system's random source.
std::string uuid_v4();
// True for text of that exact form (any version digit is refused but 4).
bool is_uuid_v4(std::string_view text);
}  // namespace zv
