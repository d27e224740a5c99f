#include "store/user_protect.h"

#include <exception>

#include <sodium.h>

namespace zv::store {
namespace {

void wipe_string(std::string& s) {
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

std::optional<std::string> dpapi_protect(platform::Protector& protector, std::string_view plain) {
  // The protector interface takes a std::string: this copy holds the secret and is wiped
  // whichever way the call ends.
  std::string copy(plain);
  std::optional<std::string> out;
  try {
    if (auto blob = protector.protect(copy)) out = std::move(*blob);
  } catch (const std::exception&) {
    out.reset();
  }
  wipe_string(copy);
  return out;
}

std::optional<SecretBytes> dpapi_unprotect(platform::Protector& protector, std::string_view blob) {
  Result<std::string> plain;
  try {
    plain = protector.unprotect(std::string(blob));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!plain) return std::nullopt;
  try {
    return SecretBytes::take(*plain);
  } catch (const std::exception&) {
    wipe_string(*plain);
    return std::nullopt;
  }
}

}  // namespace zv::store
