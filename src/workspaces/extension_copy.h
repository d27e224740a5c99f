// Copying an installed store extension ("store_*" folder) from one workspace's extensions
// folder into another's, by extension id: a target that already holds the id keeps its
// copy, a folder name already taken by something else gives the copy a new "store_" name,
// and the metadata record travels to the copy's id. Nesting and the copy commands share it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "store/db.h"

namespace zv::workspaces {

enum class CopyOutcome { Copied, Already, Failed };

struct FolderCopyResult {
  CopyOutcome outcome = CopyOutcome::Failed;
  std::filesystem::path folder;  // the target's folder (copied or already)
  std::string error;             // Failed: why
};

// "copied", "already" or "failed".
const char* outcome_name(CopyOutcome outcome);

// Copies `source_folder` (a store folder of `source_dir`) into `target_dir`, created when
// missing. A failed copy leaves nothing behind.
FolderCopyResult copy_extension_folder(const std::filesystem::path& source_dir,
                                       const std::filesystem::path& source_folder,
                                       const std::filesystem::path& target_dir);

// Pins the target's copy when the source's extension is pinned in the source workspace.
// Errors are ignored. True when a pin was carried over.
bool copy_extension_pin(store::Db& db, const std::string& source_workspace,
                        const std::filesystem::path& source_folder, const std::string& target_workspace,
                        const std::filesystem::path& target_folder);

}  // namespace zv::workspaces
