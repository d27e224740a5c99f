// Direction controls in texts that people, servers and pages give. An override or an
// isolate turns the text after it around ("invoice<RLO>txt.exe" reads "invoiceexe.txt"), and
// a pair of the invisible marks turns the words between them around: where such a text is
// shown (a window's title, a file's name), each control becomes a visible "_" and each mark
// goes, so the text reads in the order it was written.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// An embedding, override or isolate (U+202A to U+202E, U+2066 to U+2069) at byte `at` of
// UTF-8 text; each is three bytes long.
inline bool is_direction_control(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return false;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// The length in bytes of a direction mark (U+200E, U+200F, U+061C) at byte `at`, else 0.
inline std::size_t direction_mark_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  if (byte(0) == 0xE2 && byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F)) return 3;
  if (byte(0) == 0xD8 && byte(1) == 0x9C) return 2;
  return 0;
}

// The text as it is shown: direction controls as "_", direction marks left out.
inline std::string plain_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (is_direction_control(text, i)) {
      out += '_';
      i += 3;
    } else if (const auto mark = direction_mark_length(text, i); mark > 0) {
      i += mark;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace zv
