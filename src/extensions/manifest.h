// What the program keeps of an extension's manifest: its popup page, options page and one
// icon as a data address (ExtensionMeta, saved as "_meta/{id}.json"), and its raw name.
// Manifests and records over 1 MiB or not JSON count as absent; icons over 512 KiB give
// no icon.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace zv::extensions {

inline constexpr std::uintmax_t kMaxIconBytes = 512u << 10;

struct ExtensionMeta {
  std::optional<std::string> popup;
  std::optional<std::string> options;
  std::optional<std::string> icon;
  bool empty() const { return !popup && !options && !icon; }
  bool operator==(const ExtensionMeta&) const = default;
};

// The manifest of a folder as a JSON object; none when missing, over 1 MiB, a link, not
// JSON (trailing text included) or not an object.
std::optional<Json> read_manifest(const std::filesystem::path& folder);
// The manifest's top-level "name" when it is text.
std::optional<std::string> read_manifest_name(const std::filesystem::path& folder);

// One icon path from a "default_icon" or "icons" value.
std::optional<std::string> choose_icon_path(const Json& value);
// Popup, options and icon of a folder's manifest; never fails.
ExtensionMeta read_extension_manifest(const std::filesystem::path& folder);

// Members popup, options, icon in that order, absent ones left out, two-space indented.
std::string encode_extension_meta(const ExtensionMeta& meta);
// Any order, null as absent, other members ignored; a repeated member, or anything not a
// JSON object, is no record.
std::optional<ExtensionMeta> parse_extension_meta(const std::string& text);
std::optional<ExtensionMeta> read_extension_meta(const std::filesystem::path& extensions_dir, const std::string& id);
Result<void> save_extension_meta(const std::filesystem::path& extensions_dir, const std::string& id,
                                 const ExtensionMeta& meta);

// "chrome-extension://{id}/" + the path without its leading "/" characters.
std::string extension_page_url(const std::string& id, const std::string& path);

}  // namespace zv::extensions
