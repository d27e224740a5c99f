/*
 * Makes ids from 16 random bytes and checks ids given as text. The other checks build on
 * is_canonical_uuid, which fixes the length, the hyphen places and lower case.
 */
#include "core/uuid.h"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "core/random.h"

namespace zv {

std::string uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b.data(), b.size());
  // Keeps the low four random bits and sets the high four: 0xff becomes 0x4f, so the third group
  // starts with the 4 that is_uuid_v4 reads at index 14.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 fall at text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

bool is_canonical_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool is_uuid_v4(std::string_view t) {
  return is_canonical_uuid(t) && t[14] == '4' && (t[19] == '8' || t[19] == '9' || t[19] == 'a' || t[19] == 'b');
}

namespace {
constexpr const char* kIdForm = "a UUID in lower-case hexadecimal digits, grouped 8-4-4-4-12 by \"-\"";
}

Result<void> check_id(std::string_view text) {
  if (is_canonical_uuid(text)) return {};
  return fail("not an id (an id is {})", kIdForm);
}

Result<void> check_window_id(std::string_view text) {
  constexpr std::string_view kTorn = "torn_";
  // The prefix comes off once, so a doubled one leaves 41 characters and is refused.
  if (is_canonical_uuid(text.starts_with(kTorn) ? text.substr(kTorn.size()) : text)) return {};
  return fail("not a window id (a window id is an id, or \"torn_\" followed by one; an id is {})", kIdForm);
}

}  // namespace zv
