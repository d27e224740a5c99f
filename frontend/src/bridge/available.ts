// The commands the backend implements today, kept current as subsystems land. A control whose command is missing here is left out of the screen
// rather than shown and failing; adding the name here is all it takes to bring it back.
export const AVAILABLE_COMMANDS: readonly string[] = [
  "core_version",
  "debug_dump",
  "debug_dump_previous",
  "debug_log_path",
  "debug_note",
  "generate_password",
  // workspace records
  "create_workspace",
  "get_workspace",
  "list_workspaces",
  "update_workspace_props",
  "rename_workspace",
  "archive_workspace",
  "unarchive_workspace",
  "delete_workspace_permanently",
  "list_pending_workspaces",
  "nest_workspace",
  "repair_workspace_now",
  // sharing flags and default category
  "workspace_auto_share",
  "set_workspace_auto_share",
  "workspace_password_sharing",
  "set_workspace_password_sharing",
  "get_default_category",
  "set_default_category",
  // archived team roster
  "get_archived_roster",
  "set_archived_roster",
  "clear_archived_roster",
  // settings and preferences
  "home_search",
  "get_app_settings",
  "set_app_settings",
  "get_invoice_settings",
  "set_invoice_settings",
  "account_pref_get",
  "account_pref_set",
  // workspace windows
  "open_workspace",
  "list_open_workspaces",
  "list_workspace_windows",
  "focus_window",
  "focus_workspace_windows",
  "focus_home_window",
  "close_window",
  "close_workspace",
  "close_other_workspaces",
  "close_all_workspaces",
  "workspace_go_back",
  "workspace_go_forward",
  "stop_loading",
  "reveal_active_tab",
  "window_fullscreen_toggle",
  "open_tab_devtools",
  "tile_workspace_windows",
  "inherit_window_geometry",
  "set_chrome_height",
  "set_torn_chrome_height",
  "set_toolbar_expanded",
  "set_torn_toolbar_expanded",
  "set_rail_expanded",
  "billing_open_window",
  "billing_close_window",
  // tab views
  "audio_state",
  "find_step",
  "find_stop",
];

const available = new Set(AVAILABLE_COMMANDS);

export function hasCommand(name: string): boolean {
  return available.has(name);
}
