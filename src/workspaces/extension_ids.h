// The 32-letter id an unpacked extension folder has: from the public key in its manifest
// when it carries one, otherwise from the folder's canonical path (so a copy of a folder
// without a key has an id of its own).
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/encode.h"
#include "core/error.h"

namespace zv::workspaces {

// Strict standard base64 (padding required, no white space, unused bits zero).
std::optional<std::string> decode_base64_strict(std::string_view text);

// The first 16 bytes of the SHA-256 of `bytes`, each written as two letters "a" to "p",
// high nibble first.
std::string extension_id_from_bytes(std::string_view bytes);

// From the "key" string of the folder's "manifest.json"; none when the file is
// unreadable, not a JSON object, has no text key or the key is not strict base64.
std::optional<std::string> extension_id_from_manifest_key(const std::filesystem::path& folder);
// From the folder's canonical path, hashed as UTF-16LE text; none when it cannot be
// resolved.
std::optional<std::string> extension_id_for_path(const std::filesystem::path& folder);
// The key id, else the path id.
std::optional<std::string> extension_id_of(const std::filesystem::path& folder);

// Every id the subfolders holding a "manifest.json" answer to: the path id and the key id
// of each. An extensions folder that cannot be read is an error (never the empty set: an
// empty set would make every extension of the profile foreign); a missing one is empty.
Result<std::set<std::string>> installed_extension_ids(const std::filesystem::path& extensions_dir);

}  // namespace zv::workspaces
