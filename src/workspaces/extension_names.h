// What a workspace's extensions folder holds, in words: one line per unpacked extension
// for the repair notice and the stall reports, their count, and the request for an audit
// of the engine profile's extensions against the folder.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace zv::commands {
class AppHandle;
class StateRegistry;
}  // namespace zv::commands

namespace zv::workspaces {

// Manifests and message catalogues larger than this count as empty.
inline constexpr std::uintmax_t kMaxManifestBytes = 1u << 20;

// The display name of an extension: a "__MSG_key__" name is looked up in the folder's
// "_locales" catalogue of the default locale, then "en", "en_US", "en_GB"; any other name,
// or one found nowhere, is returned unchanged.
std::string load_extension_name(const std::filesystem::path& folder, const std::string& name,
                                const std::optional<std::string>& default_locale);

// "{name} {version} [{folder}]" for every subfolder holding a "manifest.json" file,
// sorted by bytes. Unreadable manifests give "Unknown extension" and "?"; symbolic links
// are not followed; folder names that are not UTF-8 get U+FFFD. Empty when the folder
// cannot be read.
std::vector<std::string> extension_lines(const std::filesystem::path& extensions_dir);
std::vector<std::string> workspace_extension_names(commands::AppHandle& app, const std::string& workspace_id);

// Subfolders holding a "manifest.json" file: 0 when the folder cannot be read, -1 when the
// workspace's profile cannot be resolved.
long count_workspace_extensions(commands::AppHandle& app, const std::string& workspace_id);

// The audit of the engine profile's extensions (built with the extensions): given the
// view's label, the workspace and the ids its folder holds. Empty: no audit runs. It must
// return at once (its own work goes to its own thread).
struct ExtensionAuditSeam {
  std::function<void(commands::AppHandle& app, const std::string& view_label, const std::string& workspace_id,
                     std::set<std::string> installed_ids)>
      audit;
  // Hands the workspace's extension folders to its engine profile, before the audit of a
  // non-private web view it builds (main thread). Never fails the build. Empty: nothing.
  std::function<void(commands::AppHandle& app, const std::string& workspace_id,
                     const std::filesystem::path& extensions_dir)>
      load_extensions_into_profile;
  // The workspaces whose unforced audit was asked for in this run (never shrinks).
  Guarded<std::set<std::string>> audited;
};
ExtensionAuditSeam& extension_audit_seam(commands::StateRegistry& states);

// Asks for the audit once per workspace and run (unforced), or always (forced). True when
// the request went to the seam. An extensions folder that cannot be read asks for none.
bool start_extension_audit(commands::AppHandle& app, const std::string& view_label, const std::string& workspace_id,
                           bool forced);

}  // namespace zv::workspaces
