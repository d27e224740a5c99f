// Secrets kept on disk for the next start (the database key file, the vault's device key,
// saved sign-in cookies), bound to the current OS user through platform::Protector.
//
// Neither call gives a reason: an empty result is the only failure signal, and each caller
// decides what it means (e.g. the database key loader must not take it as "no key yet").
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/protect.h"
#include "store/crypto.h"

namespace zv::store {

// The protector's opaque blob for `plain`, or nothing if the protector refuses.
std::optional<std::string> dpapi_protect(platform::Protector& protector, std::string_view plain);

// The plain bytes, or nothing for a blob of another user or machine, a damaged blob, or
// bytes that were never protected. Every intermediate copy of the plain bytes is wiped.
std::optional<SecretBytes> dpapi_unprotect(platform::Protector& protector, std::string_view blob);

}  // namespace zv::store
