// The password maker behind the `generate_password` command.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::store {

inline constexpr std::string_view kLowerAlphabet = "abcdefghijkmnpqrstuvwxyz";   // no l, o
inline constexpr std::string_view kUpperAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ";   // no I, O
inline constexpr std::string_view kDigitAlphabet = "23456789";                   // no 0, 1
inline constexpr std::string_view kSymbolAlphabet = "!@#$%^&*()-_=+[]{};:,.?";
// Used when no class is chosen: lower, upper and digits.
inline constexpr std::string_view kDefaultAlphabet =
    "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

inline constexpr std::uint64_t kMinPasswordLength = 8;
inline constexpr std::uint64_t kMaxPasswordLength = 128;

// A password of `length` clamped to 8..128 characters, each drawn uniformly and
// independently from the chosen classes together (a chosen class need not appear). Fails
// only when the OS random source does ("OS CSPRNG unavailable").
Result<std::string> make_password(std::uint64_t length, bool lower, bool upper, bool digits, bool symbols);

// Body of the `generate_password` command; argument reading is the dispatcher's.
Result<std::string> generate_password(std::uint64_t length, bool lower, bool upper, bool digits, bool symbols);

}  // namespace zv::store
