// A minisign signer for the update host stand-in and the updater's tests: an Ed25519 pair
// (libsodium) and the standard two-line public-key and four-line signature files, each as
// the Base64 text the manifest and the program's build setting carry.
#pragma once
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::standin {

struct MinisignSigner {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};

  // A new pair with a random key id.
  static MinisignSigner generate();
  // The pair kept in `file` (mode 0600), made there on first use.
  static Result<MinisignSigner> load_or_create(const std::filesystem::path& file);

  // Base64 of "untrusted comment: minisign public key {ID}\n{key line}\n".
  std::string public_key_base64() const;
  // Base64 of the signature file for `data`. `prehashed`: algorithm "ED" over the BLAKE2b-512
  // digest; otherwise the legacy "Ed" over the data itself.
  std::string sign(std::span<const unsigned char> data, std::string_view trusted_comment, bool prehashed = true) const;
  // The same for a package on disk (prehashed, read in pieces).
  Result<std::string> sign_file(const std::filesystem::path& file, std::string_view trusted_comment) const;
  // The signature file from a digest already computed.
  std::string sign_digest(std::span<const unsigned char, 64> digest, std::string_view trusted_comment) const;
};

std::string base64(std::span<const unsigned char> bytes);
std::string base64(std::string_view text);

}  // namespace zv::standin
