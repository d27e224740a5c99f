// The layout of a workspace's extensions folder: "store_{uuid}" install folders, "_meta"
// records, "_staging" downloads, "_trash_{uuid}" folders on their way out, the deletion
// marker inside an install folder and the one-time key sweep's marker. Identity is by
// extension id (the key id, else the path id), never by manifest name.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::extensions {

inline constexpr std::string_view kStorePrefix = "store_";
inline constexpr std::string_view kTrashPrefix = "_trash_";
inline constexpr std::string_view kMetaFolder = "_meta";
inline constexpr std::string_view kStagingFolder = "_staging";
inline constexpr std::string_view kDeleteMarker = ".zorvane_delete";
inline constexpr std::string_view kKeySweepMarker = ".zorvane_key_sweep_v1";

// 32 letters "a" to "p".
bool is_extension_id(std::string_view text);

// A new install folder's name: "store_" + a new UUID.
std::string new_store_folder_name();

// Deletes an extension folder the engine may still hold open: deleted at once, else moved
// to "_trash_{uuid}" and deleted from there, else marked with ".zorvane_delete" for the
// next purge. The caller learns nothing.
void remove_extension_folder(const std::filesystem::path& extensions_dir, const std::filesystem::path& folder);
// Deletes "_trash_*" folders and marked "store_*" folders; failures wait for the next one.
void purge_marked_extension_dirs(const std::filesystem::path& extensions_dir);
// Once per folder: removes "store_*" installs without a key id (made before keys were
// written into manifests), with their metadata, logging each.
void sweep_pre_key_extension_installs(const std::filesystem::path& extensions_dir);

// One installed extension folder ("store_*" with a manifest, not a link, not marked).
struct StoreFolder {
  std::filesystem::path path;
  std::optional<std::string> key_id;
  std::optional<std::string> path_id;
  // The key id, else the path id.
  std::optional<std::string> id() const { return key_id ? key_id : path_id; }
};
// The store folders in directory order; none when the folder cannot be read.
std::vector<StoreFolder> store_folders(const std::filesystem::path& extensions_dir);
// Whether a folder answers to that id (its path id or its key id).
bool folder_has_id(const StoreFolder& folder, const std::string& id);

// Removes every store folder whose path id or key id is `id`, and the id's metadata file.
void remove_extension_files(const std::filesystem::path& extensions_dir, const std::string& id);

}  // namespace zv::extensions
