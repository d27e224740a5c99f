#include "extensions/folders.h"

#include <fstream>

#include "core/json.h"
#include "core/log.h"
#include "core/uuid.h"
#include "workspaces/extension_ids.h"
#include "workspaces/extension_names.h"

namespace zv::extensions {

namespace fs = std::filesystem;

namespace {

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A real folder, never a link to one.
bool is_plain_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  return fs::is_directory(entry.symlink_status(ec));
}

}  // namespace

bool is_extension_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (c < 'a' || c > 'p') return false;
  return true;
}

std::string new_store_folder_name() { return std::string(kStorePrefix) + uuid_v4(); }

void remove_extension_folder(const fs::path& extensions_dir, const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return;
  const fs::path trash = extensions_dir / (std::string(kTrashPrefix) + uuid_v4());
  std::error_code move_ec;
  fs::rename(folder, trash, move_ec);
  if (!move_ec) {
    fs::remove_all(trash, ec);
    return;
  }
  std::ofstream marker(folder / kDeleteMarker, std::ios::binary | std::ios::trunc);
}

void purge_marked_extension_dirs(const fs::path& extensions_dir) {
  std::error_code ec;
  fs::directory_iterator it(extensions_dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_plain_dir(*it)) continue;
    const std::string name = it->path().filename().string();
    if (name.starts_with(kTrashPrefix) ||
        (name.starts_with(kStorePrefix) && exists_no_follow(it->path() / kDeleteMarker)))
      doomed.push_back(it->path());
  }
  for (const auto& d : doomed) {
    std::error_code rm;
    fs::remove_all(d, rm);
  }
}

void sweep_pre_key_extension_installs(const fs::path& extensions_dir) {
  const fs::path marker = extensions_dir / kKeySweepMarker;
  if (exists_no_follow(marker)) return;
  {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    if (!out) return;
  }
  for (const auto& folder : store_folders(extensions_dir)) {
    if (folder.key_id) continue;
    std::string name = "unknown";
    std::ifstream in(folder.path / "manifest.json", std::ios::binary);
    if (in) {
      const Json m = Json::parse(in, nullptr, false);
      if (m.is_object() && m.contains("name") && m["name"].is_string()) name = m["name"].get<std::string>();
    }
    if (folder.path_id) {
      std::error_code ec;
      fs::remove(extensions_dir / kMetaFolder / (*folder.path_id + ".json"), ec);
    }
    remove_extension_folder(extensions_dir, folder.path);
    logf("EXT sweep: removed pre-key install {} - reinstall gets the real id", name);
  }
}

std::vector<StoreFolder> store_folders(const fs::path& extensions_dir) {
  std::vector<StoreFolder> out;
  std::error_code ec;
  fs::directory_iterator it(extensions_dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_plain_dir(*it)) continue;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kStorePrefix)) continue;
    if (!exists_no_follow(it->path() / "manifest.json") || exists_no_follow(it->path() / kDeleteMarker)) continue;
    out.push_back({it->path(), workspaces::extension_id_from_manifest_key(it->path()),
                   workspaces::extension_id_for_path(it->path())});
  }
  return out;
}

bool folder_has_id(const StoreFolder& folder, const std::string& id) {
  return (folder.path_id && *folder.path_id == id) || (folder.key_id && *folder.key_id == id);
}

void remove_extension_files(const fs::path& extensions_dir, const std::string& id) {
  for (const auto& folder : store_folders(extensions_dir))
    if (folder_has_id(folder, id)) remove_extension_folder(extensions_dir, folder.path);
  std::error_code ec;
  fs::remove(extensions_dir / kMetaFolder / (id + ".json"), ec);
}

}  // namespace zv::extensions
