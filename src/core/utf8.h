// A code point written as UTF-8, for the readers and writers that build text by hand.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>

namespace zv {

// `cp` must be a Unicode scalar value (no surrogate, at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The first `chars` characters (code points) of UTF-8 text, never cutting a sequence in two;
// a lead byte whose sequence runs past the end keeps what there is.
inline std::string_view utf8_prefix(std::string_view text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < chars; ++count) {
    const auto c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace zv
