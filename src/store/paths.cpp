/*
 * Accepts a text as a single file name and returns it unchanged, or refuses it with a message for
 * the first rule it breaks.
 */
#include "store/paths.h"

namespace zv::store {

Result<std::string> safe_path_component(std::string_view text) {
  if (text.empty()) return fail("unsafe name for a file: it is empty");
  if (text == "." || text == "..") return fail("unsafe name for a file: it is \".\" or \"..\"");
  if (text.size() > kMaxPathComponentBytes) {
    return fail("unsafe name for a file: it is longer than {} bytes", kMaxPathComponentBytes);
  }
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would be reported as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return fail("unsafe name for a file: it contains a path separator");
    if (u < 0x20 || u == 0x7f) return fail("unsafe name for a file: it contains a control character");
    // Works on bytes, so non-ASCII letters are refused, while "a..b" passes.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_' || c == '.';
    if (!allowed) {
      return fail("unsafe name for a file: it contains a character other than letters, digits, '-', '_' and '.'");
    }
  }
  return std::string(text);
}

}  // namespace zv::store
