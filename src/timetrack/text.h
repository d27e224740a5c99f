// Small UTF-8 text helpers the time screens' backend shares: reading a text code point by
// code point (a bad byte reads as U+FFFD, so nothing here fails on odd input), Unicode
// white space, and trimming by it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace zv::timetrack {

// The code point at `pos`, moving `pos` past it. A byte that starts no valid sequence (a
// stray continuation byte, an overlong or surrogate form, a cut-off sequence) is one
// U+FFFD and moves one byte on.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// Without white space at either end.
std::string_view trim_white_space(std::string_view text);
// Code points, each bad byte counting as one.
std::size_t code_point_count(std::string_view text);

}  // namespace zv::timetrack
