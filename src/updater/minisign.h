// Verification of minisign signatures with libsodium's Ed25519, no outside program.
// The public key is the Base64 of the two-line minisign public-key file; a package's
// "signature" is the Base64 of the four-line signature file. Only the prehashed algorithm
// ("ED": the signature is over the package's BLAKE2b-512 digest) is taken. The trusted
// comment, covered by the global signature, must carry "version:{v}" for the version the
// manifest offers, so an old package can't be passed off as a newer one.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::updater {

inline constexpr const char* kSignatureUnreadable = "the package's signature can't be read";
inline constexpr const char* kSignatureMismatch = "the package's signature doesn't match";
inline constexpr std::size_t kSignatureMaxBytes = 4096;

using Digest = std::array<unsigned char, 64>;  // BLAKE2b-512

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Error: "the package's public key can't be read".
Result<MinisignKey> parse_public_key(std::string_view base64_file);
// Error: kSignatureUnreadable (not Base64, over 4 KiB, not four lines, wrong sizes).
Result<MinisignSignature> parse_signature(std::string_view base64_file);

// The "version:" value of a trusted comment; none without one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Checks `signature_b64` over a package with this digest against `public_key_b64` and
// `version`. Errors: kSignatureUnreadable (also for the legacy algorithm "Ed"),
// kSignatureMismatch (another key, a changed package, comment or signature), "the package's
// signature names no version", "the package is signed for version {x}, not {v}".
Result<void> verify_package(std::string_view public_key_b64, std::string_view signature_b64, const Digest& digest,
                            std::string_view version);

}  // namespace zv::updater
