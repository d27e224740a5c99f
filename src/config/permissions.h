// The shell's permission catalogue (one manifest per module of built-in commands), the
// program's one capability, and the expansion of a capability into access tables.
//
// Identifiers: a built-in command is called as "plugin:" + module + "|" + command, where
// a module "core:x" is written "x" ("plugin:window|close"). A grant names a permission
// or set as module + ":" + name ("core:window:allow-close", "notification:default").
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_tables.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::config {

// The app module's query of the shell's own version. It has to sort between
// "supports_multiple_windows" and "version", which rules out a name starting "shell".
inline constexpr std::string_view kShellVersionCommand = "toolkit_version";

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare names are permissions or sets of the same module; "module:set" names a set of
  // another module.
  std::vector<std::string> members;
};

struct ModuleManifest {
  PermissionSet default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
  std::optional<Json> global_scope_schema;

  const Permission* permission(std::string_view identifier) const;
  const PermissionSet* set(std::string_view identifier) const;
  // The module's commands in manifest order: the order of their allow- permissions.
  std::vector<std::string> commands() const;
};

class PermissionCatalogue {
 public:
  using Manifests = std::map<std::string, ModuleManifest, std::less<>>;

  PermissionCatalogue() = default;
  explicit PermissionCatalogue(Manifests manifests) : manifests_(std::move(manifests)) {}

  const ModuleManifest* manifest(std::string_view module) const;
  const Manifests& manifests() const { return manifests_; }

 private:
  Manifests manifests_;
};

// The catalogue of this program's shell: thirteen manifests, every command with its
// allow-/deny- pair.
PermissionCatalogue build_permission_catalogue();

// "plugin:" + module without its "core:" prefix + "|" + command.
std::string command_key(std::string_view module, std::string_view command);

struct Capability {
  std::string identifier;
  std::string description;
  ExecutionContext context;
  std::vector<std::string> windows;   // label patterns, sorted by text
  std::vector<std::string> webviews;  // label patterns, sorted by text
  std::vector<std::string> permissions;  // grant references, in grant order
};

// The one grant of this program: local pages of its own windows and webviews.
Capability program_capability();

// Expands every grant, in order, into entries of the allowed and denied tables and into
// the modules' global scopes. Fails on a reference that names nothing or a set that
// contains itself; with this program's data neither happens.
Result<AccessTables> expand_capability(const Capability& capability, const PermissionCatalogue& catalogue);

}  // namespace zv::config
