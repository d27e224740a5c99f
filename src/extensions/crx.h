// Extension packages (CRX2 and CRX3, a signed header in front of a ZIP archive). A package
// is taken only when its signature verifies: CRX2 the archive's RSA signature under the
// header's key; CRX3 a header that parses, every key proof verifying over the signed data,
// and the signed id equal to the id of one of its RSA keys. The manifest gets that key,
// so the extension keeps its store id. Plain ZIPs carry no signature and are refused.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace zv::extensions {

inline constexpr const char* kNotRecognised = "Downloaded file is not a recognised CRX or ZIP archive";
inline constexpr const char* kCrx2TooShort = "CRX2 header exceeds file size";
inline constexpr const char* kCrx3TooShort = "CRX3 header exceeds file size";
inline constexpr const char* kNoManifest = "Extracted extension is missing manifest.json";
inline constexpr const char* kNotSigned = "Extension package carries no signature";
inline constexpr const char* kBadSignature = "Extension package signature does not verify";
inline constexpr const char* kBadHeader = "Extension package header cannot be read";
inline constexpr const char* kTooLarge = "Extension package is larger than allowed";
inline constexpr const char* kUnsafePath = "Extension package contains an unsafe path";
inline constexpr const char* kWrongId = "Extension package id does not match the requested extension";

struct PackageLimits {
  std::uint64_t max_package = 100ull << 20;
  std::size_t max_entries = 10'000;
  std::uint64_t max_unpacked = 400ull << 20;
};

struct VerifiedPackage {
  std::string id;          // the signed id (the key id of `public_key`)
  std::string public_key;  // DER
  std::string bytes;       // the whole file
  std::size_t zip_offset = 0;
  Json manifest;           // the archive's manifest.json (an object)
};

// Reads and verifies a package file; with `expected_id` its id must be that one.
Result<VerifiedPackage> verify_crx(const std::filesystem::path& file, const PackageLimits& limits = {},
                                   const std::optional<std::string>& expected_id = std::nullopt);

// Unpacks a verified package into "_staging/{uuid}" of the extensions folder, writes its
// key into the manifest, and renames it to a new "store_{uuid}" folder, whose path it
// returns. A failure leaves nothing behind.
Result<std::filesystem::path> unpack_verified(const VerifiedPackage& package,
                                              const std::filesystem::path& extensions_dir,
                                              const PackageLimits& limits = {});

// verify_crx then unpack_verified; the package file is removed once unpacked.
Result<std::filesystem::path> unpack_crx(const std::filesystem::path& file,
                                         const std::filesystem::path& extensions_dir,
                                         const std::optional<std::string>& expected_id = std::nullopt,
                                         const PackageLimits& limits = {});

// The "permissions", "host_permissions" and content-script "matches" strings of a
// manifest, at most `limit`, in that order, without repeats.
std::vector<std::string> manifest_permissions(const Json& manifest, std::size_t limit = 20);

}  // namespace zv::extensions
