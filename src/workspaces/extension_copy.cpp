/*
 * Copies one store extension folder into another extensions folder, together with its record under
 * "_meta", and can carry its pin to another workspace. The target is scanned for the same
 * extension first, and files are copied just when none is found. Both outcomes end in copy_meta,
 * since records are named after ids and a keyless copy has a new id. The pin is a separate, later
 * step: it needs the folder that the copy returned.
 */
#include "workspaces/extension_copy.h"

#include <fstream>
#include <sstream>

#include "core/uuid.h"
#include "workspaces/copy_dir.h"
#include "workspaces/extension_ids.h"

namespace zv::workspaces {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_store_dir(const fs::directory_entry& e) {
  std::error_code ec;
  // The link itself is looked at, not what it leads to, so a link named "store_x" does not count
  // as a store folder.
  return fs::is_directory(e.symlink_status(ec)) && e.path().filename().string().starts_with("store_") &&
         fs::exists(fs::symlink_status(e.path() / "manifest.json", ec));
}

// Both ids are worked out from the folders, so the target folder must exist by now: a keyless one
// gets its id from its resolved path. A record the target already has is kept. Errors are dropped,
// so a copy counts as done even without its record.
void copy_meta(const fs::path& source_dir, const fs::path& source_folder, const fs::path& target_dir,
               const fs::path& target_folder) {
  const auto from_id = extension_id_of(source_folder);
  const auto to_id = extension_id_of(target_folder);
  if (!from_id || !to_id) return;
  const fs::path from = source_dir / "_meta" / (*from_id + ".json");
  const fs::path to = target_dir / "_meta" / (*to_id + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) return;
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, ec);
}

}  // namespace

const char* outcome_name(CopyOutcome outcome) {
  switch (outcome) {
    case CopyOutcome::Copied: return "copied";
    case CopyOutcome::Already: return "already";
    default: return "failed";
  }
}

FolderCopyResult copy_extension_folder(const fs::path& source_dir, const fs::path& source_folder,
                                       const fs::path& target_dir) {
  FolderCopyResult r;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(source_folder / "manifest.json", ec))) {
    r.error = "unreadable manifest";
    return r;
  }
  const std::string name = source_folder.filename().string();
  // A path that ends in a slash has an empty file name.
  if (name.empty()) {
    r.error = "bad store dir";
    return r;
  }
  fs::create_directories(target_dir, ec);
  if (ec) {
    r.error = ec.message();
    return r;
  }
  const auto key_id = extension_id_from_manifest_key(source_folder);
  const auto manifest = file_text(source_folder / "manifest.json");
  bool name_taken = false;
  for (fs::directory_iterator it(target_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_store_dir(*it)) continue;
    std::error_code same_ec;
    // When source and target share one directory, the source would otherwise match itself. Skipped
    // here, its name is still found taken after the loop, so the copy gets a new name.
    if (fs::equivalent(it->path(), source_folder, same_ec)) continue;
    // The same extension: the same key id, or for one without a key the same manifest,
    // byte for byte (a copy of a keyless folder has an id of its own).
    if (it->path().filename() == name) name_taken = true;
    const bool same = key_id ? extension_id_from_manifest_key(it->path()) == key_id
                             : !extension_id_from_manifest_key(it->path()) &&
                                   file_text(it->path() / "manifest.json") == manifest;
    if (same) {
      copy_meta(source_dir, source_folder, target_dir, it->path());
      r.outcome = CopyOutcome::Already;
      r.folder = it->path();
      return r;
    }
  }
  fs::path target = target_dir / name;
  // The second test catches what the scan passes over: a plain file, a link or a folder without a
  // manifest under that name.
  if (name_taken || fs::exists(fs::symlink_status(target, ec))) target = target_dir / ("store_" + uuid_v4());
  if (auto copied = copy_dir_all(source_folder, target); !copied) {
    std::error_code rm;
    // The target name was free before the copy, so this clears away just the partial copy.
    fs::remove_all(target, rm);
    r.error = copied.error().message;
    return r;
  }
  copy_meta(source_dir, source_folder, target_dir, target);
  r.outcome = CopyOutcome::Copied;
  r.folder = target;
  return r;
}

bool copy_extension_pin(store::Db& db, const std::string& source_workspace, const fs::path& source_folder,
                        const std::string& target_workspace, const fs::path& target_folder) {
  const auto from_id = extension_id_of(source_folder);
  const auto to_id = extension_id_of(target_folder);
  if (!from_id || !to_id) return false;
  auto pinned = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM extension_pins WHERE workspace_id = ?1 AND extension_id = ?2", source_workspace, *from_id);
  // A failed query leaves the outer value empty and a missing number the inner one; both count as
  // not pinned.
  if (!pinned || pinned->value_or(0) <= 0) return false;
  // A row that clashes with an existing pin is skipped without an error, so the result is true
  // then too.
  return db
      .execute("INSERT OR IGNORE INTO extension_pins (workspace_id, extension_id) VALUES (?1, ?2)", target_workspace,
               *to_id)
      .has_value();
}

}  // namespace zv::workspaces
