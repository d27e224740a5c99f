// Every command the front end may call, with its kind. Registration must match it: a
// command under a wrong name or of the wrong kind would never be reached by the screens
// that call it, or would block the window loop.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/headless/headless_shell.h"

namespace zv::app {
namespace {

const std::set<std::string> kSync = {
    "account_pref_get", "account_pref_set",
    "accounting_raised_count", "accounting_unlink_invoice", "active_tab_snapshot", "add_entry_log",
    "add_sticky", "add_time_entry", "apply_workspace_template", "archive_project",
    "archive_workspace", "audio_state", "autofill_fill_active", "autofill_fill_entry",
    "booking_base", "calendar_due_counts", "capture_pending", "category_names", "cfm_cancel_upload",
    "cfm_default_download_dir", "cfm_holder", "cfm_pick_dir", "cfm_pick_files", "cfm_pick_folder",
    "chat_prefs", "chat_set_active", "chat_set_mute", "chat_set_notifications",
    "clear_archived_roster", "clear_downloads", "clear_history", "clear_site_data",
    "close_all_workspaces", "close_other_workspaces", "close_window", "close_workspace",
    "complete_entry", "contact_delete", "contact_save", "contacts_last_touch", "contacts_list",
    "contacts_list_all", "contacts_profile_get", "contacts_profile_set", "core_version",
    "create_bookmark_folder", "create_category", "create_entry", "create_project", "create_status",
    "create_tag", "create_workspace", "credentials_for_origin", "deal_delete", "deal_save",
    "deals_list", "debug_dump", "debug_dump_previous", "debug_log_path", "debug_note",
    "defer_entry", "delete_bookmark", "delete_category", "delete_credential", "delete_download",
    "delete_entry", "delete_expense", "delete_folder", "delete_history_entry", "delete_invoice",
    "delete_project", "delete_rate", "delete_status", "delete_sticky", "delete_tag",
    "delete_time_entries", "delete_workspace_permanently", "dismiss_capture", "ensure_rate_covers",
    "extcal_connect_start", "extcal_connections_all", "extcal_previous_owner",
    "extcal_select_calendar", "extcal_set_blocks_time", "extcal_set_export_local",
    "extcal_set_writeback_pref", "extcal_status", "extcal_writeback_cancel",
    "extcal_writeback_queue", "extcal_writeback_withdraw", "extension_add_to_workspaces",
    "finalise_invoice", "find_start", "find_step", "find_stop", "focus_home_window", "focus_window",
    "focus_workspace_windows", "generate_password", "get_app_settings", "get_archived_roster",
    "get_billing_settings", "get_default_category", "get_invoice", "get_invoice_settings",
    "get_tabs", "get_time_today", "get_url_zoom", "get_vault_settings", "get_workspace",
    "home_search", "ignore_origin", "import_browser_bookmarks", "import_credentials",
    "inherit_window_geometry", "is_bookmarked", "list_all_credentials", "list_all_extensions",
    "list_all_invoices", "list_board", "list_bookmark_tree", "list_bookmarks",
    "list_browser_profiles", "list_categories", "list_credentials", "list_downloads",
    "list_due_entries", "list_entries", "list_entry_log", "list_expenses", "list_history",
    "list_invites", "list_invoices", "list_open_workspaces", "list_pending_workspaces",
    "list_projects", "list_rates", "list_stickies", "list_tags", "list_time_entries",
    "list_torn_windows", "list_workspace_rates_all", "list_workspace_windows", "list_workspaces",
    "mail_last_emailed", "mail_timeline", "mail_tray", "mail_tray_discard", "mail_tray_file",
    "mail_unread_tabs", "mail_unread_workspaces", "match_credentials", "media_state",
    "media_turn_off", "member_role_set", "member_roles_list", "merge_time_entries", "move_card",
    "move_credentials", "move_entry", "move_node", "move_sticky", "nest_workspace",
    "omnibox_suggest", "open_download", "open_external", "open_find", "open_tab_devtools",
    "origin_has_credential", "personal_fill_count", "planner_candidates", "pomodoro_end",
    "pomodoro_get", "pomodoro_pause", "pomodoro_resume", "pomodoro_skip", "pomodoro_start",
    "project_summaries", "pwgen_fill", "pwshare_ack_consent", "pwshare_card_csv", "pwshare_cards",
    "pwshare_dismiss_card", "pwshare_shared_preview", "recategorise_time_entries",
    "regenerate_recovery_key", "rename_bookmark", "rename_folder", "rename_workspace",
    "reorder_statuses", "reorder_stickies", "reorder_tabs", "repair_workspace_now", "resolve_rate",
    "respond_invite", "respond_permission", "reveal_active_tab", "reveal_credential",
    "reveal_download", "reveal_torn_tab", "save_captured_credential", "save_credential",
    "save_expense", "save_invoice", "send_tab_to_workspace", "set_app_settings",
    "set_archived_roster", "set_autolock", "set_billing_settings", "set_category_order",
    "set_chrome_height", "set_credential_shared", "set_default_category", "set_entry_tags",
    "set_extension_pinned", "set_invoice_paid", "set_invoice_settings", "set_lock_by_default",
    "set_rail_expanded", "set_rate", "set_retainer_burn_pct", "set_tab_focused", "set_tab_muted",
    "set_tab_pinned", "set_time_entries_project", "set_toolbar_expanded", "set_torn_chrome_height",
    "set_torn_toolbar_expanded", "set_workspace_auto_share", "set_workspace_password_sharing",
    "shutdown_summary", "stop_loading", "sync_backfill", "sync_first_round_done", "sync_session",
    "sync_sign_out", "tab_group_fullscreen_toggle", "task_actual_minutes",
    "team_reassign_departing", "tile_workspace_windows", "timer_add_note",
    "timer_debug_block_recording", "timer_debug_pretend_idle", "timer_debug_simulate_gap",
    "timer_enter_workspace", "timer_integrity_answer", "timer_integrity_pending", "timer_pause",
    "timer_report_drift", "timer_resume", "timer_revert_from_admin", "timer_set_project",
    "timer_start", "timer_status", "timer_switch_category", "timer_switch_to_admin",
    "timer_unattended_answer", "toggle_bookmark", "torn_go_back", "torn_go_forward", "torn_reload",
    "unarchive_workspace", "update_category", "update_credential", "update_entry", "update_project",
    "update_status", "update_sticky", "update_tag", "update_time_entry", "update_workspace_props",
    "updater_status", "vault_adopt_cloud", "vault_change_master", "vault_lock", "vault_merge_bak",
    "vault_reset", "vault_setup", "vault_status", "vault_sync_info", "vault_unlock",
    "vault_unlock_with_recovery", "window_fullscreen_toggle", "workspace_auto_share",
    "workspace_go_back", "workspace_go_forward", "workspace_password_sharing", "zoom_active_tab",
};

const std::set<std::string> kAsync = {
    "account_change_email", "account_change_password", "account_delete", "account_email",
    "account_verify_email_code", "accounting_contacts", "accounting_providers_enabled", "accounting_create_contact",
    "accounting_options", "accounting_push_invoice", "apply_update", "billing_close_window",
    "billing_open_window", "booking_widget_create", "booking_widget_delete",
    "booking_widget_update", "booking_widgets_identity_refresh", "booking_widgets_list",
    "broker_connections", "broker_disconnect", "broker_probe", "broker_start", "cfm_copy_file",
    "cfm_create_folder", "cfm_delete_file", "cfm_delete_folder", "cfm_download",
    "cfm_download_dialog", "cfm_download_dir", "cfm_download_into", "cfm_ensure_root",
    "cfm_folder_download", "cfm_folder_size", "cfm_image_url", "cfm_list", "cfm_lock",
    "cfm_move_file", "cfm_move_folder", "cfm_open", "cfm_open_in_tab", "cfm_purge_file",
    "cfm_purge_folder", "cfm_recent", "cfm_rename_file", "cfm_rename_folder", "cfm_replace_dialog",
    "cfm_restore_file", "cfm_restore_folder", "cfm_star", "cfm_starred", "cfm_trash", "cfm_unlock",
    "cfm_upload", "cfm_upload_bytes", "cfm_upload_dialog", "cfm_upload_new_version", "cfm_usage",
    "cfm_walk_paths", "chat_add_members", "chat_contacts", "chat_conversations", "chat_create",
    "chat_edit_message", "chat_leave", "chat_messages", "chat_poll_now", "chat_read",
    "chat_receipts", "chat_rename", "chat_search", "chat_send", "close_extension_popup",
    "close_extensions_panel", "close_pw_save_panel", "close_tab", "consents_get", "consents_set",
    "contacts_export_csv", "create_tab", "crm_notify_action", "dedupe_extensions",
    "dev_load_unpacked_extension", "dismiss_pending_workspace", "extcal_disconnect",
    "extcal_event_description", "extcal_list_calendars", "extcal_series_change",
    "extcal_series_delete", "extcal_sync_now", "get_my_availability", "import_v1_passwords",
    "kratos_recovery_finish", "kratos_recovery_start", "kratos_verification_start",
    "list_extensions", "mail_address", "mail_address_rotate", "mail_senders_set",
    "migration_self_run", "migration_self_status", "move_tab", "navigate_workspace",
    "notice_dismiss", "notices_list", "open_category_manager", "open_downloads",
    "open_extension_options", "open_extension_page_window", "open_extension_popup",
    "open_extensions_panel", "open_history", "open_in_new_tab", "open_private_tab_from",
    "open_pw_save_panel", "open_url_here", "open_workspace", "profile_update_name",
    "purge_cloud_segments", "pwshare_confirm_member_key", "pwshare_reconcile_now", "pwshare_status",
    "remove_extension", "remove_extension_anywhere", "reopen_closed_tab", "run_page_eyedropper",
    "save_invoice_csv", "save_timesheet_pdf", "save_timesheet_xlsx", "send_feedback",
    "set_extension_enabled", "set_my_availability", "set_my_avatar", "start_task", "switch_tab",
    "sync_pull", "sync_push", "sync_sign_in", "sync_sign_up_finish", "sync_sign_up_start",
    "team_accept_invite", "team_add_member", "team_contacts", "team_decline_invite",
    "team_freebusy", "team_invite", "team_leave", "team_list_members", "team_memberships",
    "team_my_invites", "team_remove_member", "team_roster", "team_set_member_budget",
    "team_share_sub_cmd", "team_transfer", "team_update_access", "team_withdraw_invite",
    "team_workspace_invites", "tear_out_tab", "torn_navigate", "updater_check_now",
    "workspace_reload",
};

// The program's own helpers beyond that list: the main page keeps the home screen's last
// picture through the first; the extensions panel asks the second whether the engine runs
// extensions at all.
const std::set<std::string> kOwnAsync = {"home_picture_save", "extensions_run_here",
                                         // the vault's recovery key, saved where the user picks
                                         "vault_save_recovery_key",
                                         // "Sync now": the push and the pull told as one
                                         "sync_now",
                                         // a readable copy of kept changes, saved where the user picks
                                         "sync_unsent_save"};
// The extension store's install card is answered through this one; the chat badges and
// the chat screen without the server read the last conversation list through this one; the
// bell lists the alerts the desktop could not show, and clears them, through the next two;
// the home screen offers back what sync kept of a lost workspace through the next three,
// and this computer's versions that newer ones replaced through the last three.
const std::set<std::string> kOwnSync = {"respond_extension_install", "chat_known_lists", "alerts_unseen",
                                        "alert_seen", "sync_unsent_list", "sync_unsent_restore",
                                        "sync_unsent_discard", "sync_replaced_list", "sync_keep_mine",
                                        "sync_replaced_dismiss",
                                        // whether the server answers, for the title bar and toolbars
                                        "sync_offline",
                                        // the timesheet's choice of lost workspaces whose own time stays here
                                        "time_left_workspaces",
                                        // Settings' list of every file of kept changes
                                        "sync_kept_files",
                                        // Settings' list of the changes the server refused that wait here,
                                        // sent again or discarded through the next two
                                        "sync_refused_list", "sync_refused_send", "sync_refused_discard",
                                        // Settings' list of the records whose pulled copy could not be read here,
                                        // a change held behind one sent anyway or discarded, and the discards
                                        // that wait for the next sync
                                        "sync_set_aside_list", "sync_set_aside_send", "sync_set_aside_discard",
                                        "sync_discards_waiting",
                                        // a card the pointer rests on starts its workspace's engine processes
                                        "prepare_workspace_open",
                                        // a password or the recovery key copied by the program itself, which
                                        // takes a secret off the clipboard again 30 seconds later; a page's own
                                        // clipboard call needs a fresh click, which an awaited answer never is
                                        "copy_to_clipboard",
                                        // the detail pane's notes of a sign-in, read without its password
                                        "reveal_credential_notes",
                                        // Home's offer of a sign-in kept beside a newer change from another
                                        // computer, listed and put away through these two
                                        "vault_kept_list", "vault_kept_dismiss",
                                        // the invoices screen files the PDFs of invoices finalised here
                                        // once their numbers are confirmed, under the number they end with
                                        "invoice_pdfs_due", "invoice_pdf_filed"};

// Commands of the list above that this program answers asynchronously all the same.
const std::set<std::string> kMadeAsync = {
    // finalising online brings in the account's invoices from the server first and sends
    // the finalised one at once, which must not hold the UI thread
    "finalise_invoice"};

TEST(CommandCatalogTest, TheCatalogHoldsEveryNameOnce) {
  EXPECT_EQ(kSync.size(), 288u);
  EXPECT_EQ(kAsync.size(), 161u);
  for (const auto& n : kSync) {
    EXPECT_FALSE(kAsync.contains(n)) << n;
    EXPECT_GE(n.size(), 8u) << n;
    EXPECT_LE(n.size(), 32u) << n;
  }
  // The program's own commands are its own: none of them stands in the lists above too.
  for (const auto* own : {&kOwnSync, &kOwnAsync})
    for (const auto& n : *own) EXPECT_FALSE(kSync.contains(n) || kAsync.contains(n)) << n;
  for (const auto& n : kOwnSync) EXPECT_FALSE(kOwnAsync.contains(n)) << n;
  for (const auto& n : kMadeAsync) EXPECT_TRUE(kSync.contains(n)) << n;
}

TEST(CommandCatalogTest, EveryRegisteredCommandIsListedWithItsKind) {
  platform::HeadlessShell shell;
  const auto dir = std::filesystem::temp_directory_path() / ("zv-catalog-" + std::to_string(::getpid()));
  App app(shell, {.data_dir = dir, .worker_threads = 1});
  ASSERT_TRUE(app.setup());
  const auto names = app.dispatcher().names();
  EXPECT_FALSE(names.empty());
  for (const auto& name : names) {
    const auto* entry = app.dispatcher().find(name);
    ASSERT_NE(entry, nullptr);
    const bool listed_sync = kSync.contains(name) || kOwnSync.contains(name);
    const bool listed_async = kAsync.contains(name) || kOwnAsync.contains(name) || kMadeAsync.contains(name);
    EXPECT_TRUE(listed_sync || listed_async) << name << " is not a known command";
    const auto expected = listed_async ? commands::CommandKind::Async : commands::CommandKind::Sync;
    if (listed_sync || listed_async) {
      EXPECT_EQ(entry->kind, expected) << name;
    }
  }
  app.shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zv::app
