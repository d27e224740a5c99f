// The fixed record the program is built with: identity, the main window the shell opens
// at start, where the front end comes from, the updater's settings, and the package
// information. Every value is a constant of the build; nothing here is read from a file
// or the environment, and nothing changes while the program runs, so the readers hand
// out references to records built once and may be called from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access.h"
#include "core/json.h"

namespace zv::config {

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

// One configured window. The defaults are the shell's defaults for a window; the main
// window's record says where it differs.
struct WindowSettings {
  std::string label = "main";
  // A page of the program's own assets, or a full address.
  std::string url = "index.html";
  std::string title;
  LogicalSize size{800, 600};  // the size when not maximised
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  std::optional<LogicalPosition> position;  // none: the window manager places it
  bool center = false;
  bool maximized = false;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool create_at_start = true;
  bool file_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> data_directory;
  std::optional<std::string> proxy_url;
  std::optional<std::string> background_color;
  std::optional<std::string> theme;  // none: follow the system
  std::optional<bool> devtools;
  std::optional<bool> background_throttling;
  bool javascript_enabled = true;
  // The front end's address uses the plain form of the program's own scheme.
  bool use_https_scheme = false;
  std::optional<std::string> parent;
};

// An address split into the parts a loader needs.
struct HttpAddress {
  std::string text;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

// "http://host:port/path" with a numeric port; nullopt for anything else.
std::optional<HttpAddress> parse_http_address(std::string_view text);

struct AppConfiguration {
  std::string product_name;
  std::string identifier;
  // The record holds no version of its own: the package version is the version.
  std::optional<std::string> version;
  std::vector<WindowSettings> windows;
  std::string frontend_dist;
  // Present only in development builds, which load the front end from that server.
  std::optional<HttpAddress> dev_server;
  std::vector<std::string> bundle_icons;
  // No content security policy is configured for either kind of build.
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool tray_icon = false;
  // Plugin name to the settings handed to that plugin.
  Json plugins = Json::object();
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};

// MAJOR.MINOR.PATCH[-pre][+build], numbers without leading zeros; nullopt otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What the start-up builds the application from. The front-end assets and the default
// window icon stay with the application, which owns them.
struct AppContext {
  AppConfiguration config;
  PackageInfo package;
  const AccessAuthority* authority = nullptr;
};

// The whole context. Every part is fixed; a parse of a built-in value that fails ends
// the process, since a program built that way could not start correctly.
AppContext build_app_context();

// Plain reads of the records above, built on first use.
const AppConfiguration& app_configuration();
const PackageInfo& package_info();
const WindowSettings& main_window_settings();
std::string_view product_name();
std::string_view app_identifier();
std::string_view package_version();
// {"pubkey": <Base64 of the minisign public-key file>, "windows": {"installMode": "passive"}}
const Json& updater_settings();
// The minisign public key that update packages are verified with, as the build set it.
std::string_view update_public_key();

}  // namespace zv::config
