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
  // tab views
  "audio_state",
  "find_step",
  "find_stop",
];

const available = new Set(AVAILABLE_COMMANDS);

export function hasCommand(name: string): boolean {
  return available.has(name);
}
