#include "sync/converters.h"

#include <cmath>

#include "store/row.h"

namespace zv::sync {

std::string utf8_replace_invalid(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      const unsigned char b = byte(i + k);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (k == len) out.append(s.substr(i, len));
    else out += kReplacement;  // the maximal subpart: the lead and the bytes that fit
    i += k;
  }
  return out;
}

Json sqlite_value_to_json(const store::Stmt& row, int column) {
  switch (store::stored_as(row, column)) {
    case store::Stored::Integer:
      return Json(*store::column<std::int64_t>(row, column));
    case store::Stored::Real: {
      const double d = *store::column<double>(row, column);
      if (!std::isfinite(d)) return nullptr;
      return Json(d);
    }
    case store::Stored::Text:
      return Json(utf8_replace_invalid(*store::column<std::string_view>(row, column)));
    default:
      return nullptr;
  }
}

}  // namespace zv::sync
