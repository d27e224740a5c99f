/*
 * Turns the program's capability, a list of permission references, into lookup tables of allowed
 * and denied commands. build_permission_catalogue() first generates a manifest per module from the
 * tables in module_sources(). expand_capability() then feeds each reference to an Expander, which
 * follows default sets recursively down to single permissions and records an entry under each
 * command's key. Permissions that name no command add their scope to the module's global scope
 * instead. A reference that names no known module, permission or set is an error.
 */
#include "config/permissions.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace zv::config {

namespace {

// One module as its manifest is written down: commands in manifest order and the
// default set in member order. The allow-/deny- pairs are generated from the commands so
// the two can never drift apart.
struct ModuleSource {
  std::string_view module;
  std::vector<std::string_view> commands;
  // A member without a colon names a permission of the same module; one with a colon is a full
  // reference into another module, as in the "core" entry.
  std::vector<std::string_view> default_members;
};

// Applies to permission identifiers only. The command keeps its underscores, so "start_dragging"
// is granted by "allow-start-dragging" but looked up as "start_dragging".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Each default member must match a generated identifier, or expanding the set fails:
// "allow-toolkit-version" resolves only while kShellVersionCommand hyphenates to
// "toolkit-version". A command left out of the default set still gets its allow and deny
// permissions but needs a reference of its own; "core:webview" lists 18 commands and grants four
// by default. The "core" module has no commands and only gathers the default sets of the others.
std::vector<ModuleSource> module_sources() {
  return {
      {"core", {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", kShellVersionCommand, "version"},
       {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"},
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
        "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
        "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
        "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
        "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
        "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
        "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
        "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
        "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
        "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
        "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
        "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
        "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
        "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
        "allow-register-action-types", "allow-register-listener", "allow-cancel", "allow-get-pending",
        "allow-remove-active", "allow-get-active", "allow-check-permissions", "allow-show", "allow-batch",
        "allow-list-channels", "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
}

// The opener's address scope: the only permission that names no command. It allows
// mail, telephone and web addresses, and only with the system's default handler.
Permission default_urls_permission() {
  Permission p;
  p.identifier = "allow-default-urls";
  // With no commands beside it, this list ends up in the global scope stored under "opener".
  p.scope_allow = std::vector<ScopeValue>{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return p;
}

// Drops a leading "core:", so "core:window" becomes "window". Plain "core" has no colon and stays
// as it is, like "opener".
std::string_view module_name(std::string_view module) {
  constexpr std::string_view core = "core:";
  return module.starts_with(core) ? module.substr(core.size()) : module;
}

// Works for one capability and is used once: grant() for each reference, then take(). It keeps a
// reference to the catalogue, which must therefore outlive it.
class Expander {
 public:
  Expander(const Capability& capability, const PermissionCatalogue& catalogue)
      : catalogue_(catalogue) {
    // Context and labels are the same for everything the capability grants, so they are prepared
    // once and copied into each entry.
    entry_.context = capability.context;
    for (const auto& w : capability.windows) entry_.windows.emplace_back(w);
    for (const auto& w : capability.webviews) entry_.webviews.emplace_back(w);
    // Sorting by text makes the entries independent of the order in which the capability lists its
    // labels.
    auto by_text = [](const LabelPattern& a, const LabelPattern& b) { return a.text() < b.text(); };
    std::sort(entry_.windows.begin(), entry_.windows.end(), by_text);
    std::sort(entry_.webviews.begin(), entry_.webviews.end(), by_text);
  }

  Result<void> grant(std::string_view reference) {
    // The last colon separates module from name, because module names may contain one:
    // "core:window:allow-close" gives "core:window" and "allow-close", and "core:default" gives
    // "core" and "default".
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return fail("permission reference {} names no module", reference);
    return resolve(reference.substr(0, colon), reference.substr(colon + 1), reference);
  }

  // Moves the tables out, so nothing may be granted afterwards.
  AccessTables take() { return std::move(tables_); }

 private:
  // The full reference is passed along only for the error texts. "default" is tested first, then
  // single permissions, then named sets, so a permission hides a set of the same name.
  Result<void> resolve(std::string_view module, std::string_view name, std::string_view reference) {
    const ModuleManifest* manifest = catalogue_.manifest(module);
    if (!manifest) return fail("permission reference {} names an unknown module", reference);
    if (name == "default") return expand_set(module, manifest->default_set);
    if (const Permission* p = manifest->permission(name)) {
      apply(module, *p);
      return {};
    }
    if (const PermissionSet* s = manifest->set(name)) return expand_set(module, *s);
    return fail("permission reference {} names nothing", reference);
  }

  // Expands members in order and stops at the first that fails. "core:default" leads to
  // "core:path:default", which leads to that module's own allow permissions.
  Result<void> expand_set(std::string_view module, const PermissionSet& set) {
    std::string key = fmt::format("{}:{}", module, set.identifier);
    // Only sets still being expanded are listed, so this catches a set that reaches itself,
    // directly or through others, and would otherwise recurse without end. Reaching a set again
    // after it has finished is not a cycle.
    if (std::find(open_sets_.begin(), open_sets_.end(), key) != open_sets_.end())
      return fail("permission set {} contains itself", key);
    open_sets_.push_back(key);
    for (const auto& member : set.members) {
      auto colon = member.rfind(':');
      // A bare member gets the module put in front of it for error messages; a qualified one goes
      // back through grant() to be split.
      Result<void> r = colon == std::string::npos
                           ? resolve(module, member, fmt::format("{}:{}", module, member))
                           : grant(member);
      if (!r) return r;
    }
    // Takes the set off the stack so that a later member or reference may use it again.
    open_sets_.pop_back();
    return {};
  }

  // A permission takes one of two routes. If it names commands, each gets an entry, linked to the
  // permission's scope if it has one. If it names none, its scope applies to the module as a
  // whole.
  void apply(std::string_view module, const Permission& p) {
    const bool names_commands = !p.commands_allow.empty() || !p.commands_deny.empty();
    const bool has_scope = p.scope_allow.has_value() || p.scope_deny.has_value();
    AccessScope scope;
    if (p.scope_allow) scope.allow = *p.scope_allow;
    if (p.scope_deny) scope.deny = *p.scope_deny;

    if (!names_commands) {
      // Neither commands nor scope: nothing to record.
      if (!has_scope) return;
      // Appends rather than replaces, so the scopes of several such permissions in one module add
      // up.
      auto& global = tables_.global_scopes[std::string(module_name(module))];
      global.allow.insert(global.allow.end(), scope.allow.begin(), scope.allow.end());
      global.deny.insert(global.deny.end(), scope.deny.begin(), scope.deny.end());
      return;
    }
    // A copy, so that a scope id set for this permission does not carry over to the next.
    AccessEntry entry = entry_;
    if (has_scope) {
      // Ids count up from 1. Scopes are only ever added here, so the size plus one is always a
      // free id.
      std::uint64_t id = tables_.command_scopes.size() + 1;
      tables_.command_scopes.emplace(id, std::move(scope));
      entry.scope_id = id;
    }
    // Entries accumulate without a check for duplicates. With the program's capability,
    // is_maximized is granted by the window default set and again by its own reference, so its key
    // holds two entries. All commands of one permission share the same scope id.
    for (const auto& c : p.commands_allow) tables_.allowed[command_key(module, c)].push_back(entry);
    for (const auto& c : p.commands_deny) tables_.denied[command_key(module, c)].push_back(entry);
  }

  const PermissionCatalogue& catalogue_;
  AccessEntry entry_;
  AccessTables tables_;
  // The "module:set" keys of the expansions in progress, outermost first.
  std::vector<std::string> open_sets_;
};

}  // namespace

// The pointer leads into this manifest and is valid only while the manifest is; null means there
// is no such permission.
const Permission* ModuleManifest::permission(std::string_view identifier) const {
  auto it = permissions.find(identifier);
  return it == permissions.end() ? nullptr : &it->second;
}

const PermissionSet* ModuleManifest::set(std::string_view identifier) const {
  auto it = sets.find(identifier);
  return it == sets.end() ? nullptr : &it->second;
}

// Collects from the allow permissions only, in the order of the permissions container rather than
// that of the source table. "allow-default-urls" has the prefix too but adds nothing, since it
// names no command.
std::vector<std::string> ModuleManifest::commands() const {
  std::vector<std::string> out;
  for (const auto& [id, p] : permissions)
    if (id.starts_with("allow-")) out.insert(out.end(), p.commands_allow.begin(), p.commands_allow.end());
  return out;
}

const ModuleManifest* PermissionCatalogue::manifest(std::string_view module) const {
  auto it = manifests_.find(module);
  return it == manifests_.end() ? nullptr : &it->second;
}

// Builds the key under which the tables store a command: "core:window" and "close" give
// "plugin:window|close". A lookup must use the same form, without the "core:" prefix.
std::string command_key(std::string_view module, std::string_view command) {
  return fmt::format("plugin:{}|{}", module_name(module), command);
}

// Gives each command exactly one allow and one deny permission, each naming that command alone.
// Default members are copied without being checked; a wrong name shows up only when a capability
// expands the set.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue::Manifests manifests;
  for (const auto& source : module_sources()) {
    ModuleManifest m;
    m.default_set.identifier = "default";
    m.default_set.members.assign(source.default_members.begin(), source.default_members.end());
    for (auto command : source.commands) {
      Permission allow;
      allow.identifier = "allow-" + hyphenated(command);
      allow.commands_allow.emplace_back(command);
      Permission deny;
      deny.identifier = "deny-" + hyphenated(command);
      deny.commands_deny.emplace_back(command);
      m.permissions.emplace(allow.identifier, std::move(allow));
      m.permissions.emplace(deny.identifier, std::move(deny));
    }
    // The one permission not generated from a command. It has to be added by hand because the
    // opener's default set refers to it.
    if (source.module == "opener") {
      Permission urls = default_urls_permission();
      m.permissions.emplace(urls.identifier, std::move(urls));
    }
    manifests.emplace(std::string(source.module), std::move(m));
  }
  return PermissionCatalogue(std::move(manifests));
}

// The four default references bring in the "core" group and the three other modules. Of the window
// references after them, six add commands that the window module's default set lacks, among them
// close and start_dragging; allow-is-maximized repeats one it already has.
Capability program_capability() {
  Capability c;
  c.identifier = "main-capability";
  c.description = "The program's own pages in its own windows and webviews";
  c.context = ExecutionContext::local_pages();
  c.windows = {"catmgr_*", "dl_*", "extmgr_*", "extpop_*", "extwin_*",
               "hist_*",   "main", "pwsave_*", "torn_*",   "ws_*"};
  c.webviews = {"browser_*", "catmgr_*", "dl_*",    "extmgr_*",  "extpop_*",     "extwin_*",
                "hist_*",    "pwsave_*", "rail_*",  "toolbar_*", "torntoolbar_*"};
  // The main window draws its own title bar, so its controls need the window commands
  // beyond the window module's default set.
  c.permissions = {"core:default",
                   "notification:default",
                   "opener:default",
                   "updater:default",
                   "core:window:allow-close",
                   "core:window:allow-minimize",
                   "core:window:allow-maximize",
                   "core:window:allow-unmaximize",
                   "core:window:allow-toggle-maximize",
                   "core:window:allow-start-dragging",
                   "core:window:allow-is-maximized"};
  return c;
}

Result<AccessTables> expand_capability(const Capability& capability, const PermissionCatalogue& catalogue) {
  Expander expander(capability, catalogue);
  // All references go through the same Expander, so their grants collect in one set of tables.
  for (const auto& reference : capability.permissions) ZV_CHECK(expander.grant(reference));
  return expander.take();
}

}  // namespace zv::config
