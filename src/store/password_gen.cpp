#include "store/password_gen.h"

#include <algorithm>
#include <array>

#include <sodium.h>

#include "store/crypto.h"

namespace zv::store {

Result<std::string> make_password(std::uint64_t length, bool lower, bool upper, bool digits, bool symbols) {
  std::string alphabet;
  if (lower) alphabet += kLowerAlphabet;
  if (upper) alphabet += kUpperAlphabet;
  if (digits) alphabet += kDigitAlphabet;
  if (symbols) alphabet += kSymbolAlphabet;
  if (alphabet.empty()) alphabet = kDefaultAlphabet;

  const std::uint64_t count = std::clamp(length, kMinPasswordLength, kMaxPasswordLength);
  const std::uint32_t n = static_cast<std::uint32_t>(alphabet.size());
  // Values at or above the largest multiple of n that fits are redrawn, so v mod n is
  // uniform: plain v mod n would favour the first (2^32 mod n) characters.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % n);

  std::string password;
  password.reserve(count);
  std::array<unsigned char, 4> raw{};
  while (password.size() < count) {
    if (auto drawn = detail::fill_random(raw.data(), raw.size()); !drawn) {
      sodium_memzero(password.data(), password.size());
      return std::unexpected(drawn.error());
    }
    const std::uint32_t v = static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                            static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24;
    if (v >= limit) continue;
    password.push_back(alphabet[v % n]);
  }
  sodium_memzero(raw.data(), raw.size());
  return password;
}

Result<std::string> generate_password(std::uint64_t length, bool lower, bool upper, bool digits, bool symbols) {
  return make_password(length, lower, upper, digits, symbols);
}

}  // namespace zv::store
