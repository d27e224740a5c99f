// Small rules about tab addresses: typed text to an address, the search engine of a
// window, page keys, the built-in pages and their titles, the guards of new-tab opens,
// the keyboard shortcuts of tab pages, office-document and invoice-link tabs.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "tabs/runtime.h"

namespace zv::tabs {

// Hosts of third parties that the rules compare addresses with (build settings).
struct ThirdPartyHosts {
  std::string_view google_search = "www.google.com";
  std::string_view bing_search = "www.bing.com";
  std::string_view duckduckgo_search = "duckduckgo.com";
  std::string_view ecosia_search = "www.ecosia.org";
  std::string_view quickbooks_app = "app.qbo.intuit.com";  // the invoice web application
  std::array<std::string_view, 9> office_documents = {
      "docs.google.com",     "sheets.google.com", "slides.google.com",  "officeapps.live.com",
      "word.office.com",     "excel.office.com",  "powerpoint.office.com", "notion.so",
      "notion.site"};
};
const ThirdPartyHosts& third_party_hosts();

inline constexpr std::string_view kBuiltinScheme = "zorvane://";
inline constexpr std::string_view kNewTabUrl = "zorvane://newtab";
inline constexpr std::string_view kPrivateNewTabUrl = "zorvane://newtab?private=1";

// At least the 10 bytes of "zorvane://" and beginning with them.
bool is_builtin_address(std::string_view url);
// "chrome-search://", "chrome://" or "edge://", byte for byte.
bool is_browser_internal(std::string_view url);
// The engine's kill and crash pages, trailing "/" ignored; exempt wherever browser-internal
// addresses are refused.
bool allowed_browser_page(std::string_view url);

// Typed text → the address to open (the engine name picks the search engine).
std::string search_url(std::string_view text, std::string_view engine);
// The engine of the window (a workspace id or a torn label): the workspace's own, then
// the "default_search_engine" setting, then "google". Takes DbState itself.
std::string workspace_search_engine(AppHandle& app, std::string_view window_id);
// The same-page key of an http(s) address; none for any other and for searches.
std::optional<std::string> page_key(std::string_view url);

std::optional<std::string> builtin_page_title(std::string_view url);
// "index.html?view=…&ws=…[&query]" for a built-in page address; none otherwise.
std::optional<std::string> new_tab_url(std::string_view url, std::string_view workspace_id);

// False when the address was already opened twice in new tabs within 30 s, or refused
// twice in a storm this run.
bool guard_newtab_storm(AppHandle& app, const std::string& url);
// Pages may open each address twice per run without a user gesture.
bool auto_open_allowed(AppHandle& app, const std::string& url);
// An open, non-private tab of the window showing the same page.
std::optional<std::string> non_private_tabs(AppHandle& app, std::string_view window_id, std::string_view url);
// Whether the tab's stored address is on an office-document host; never waits for the
// database (a busy lock answers false).
bool is_office_document_tab(AppHandle& app, std::string_view tab_id);

// Invoice links: remembered at tab creation, checked at each completed navigation; a
// landing on an overview page reissues the link once, 400 ms later on the main thread.
void remember_invoice_link(AppHandle& app, const std::string& tab_id, std::string_view url);
void check_invoice_tab_landing(AppHandle& app, const std::string& tab_id, std::string_view landed_url,
                               std::shared_ptr<platform::View> view);

// Windows virtual-key code and modifiers → the action name of a tab page shortcut.
std::optional<std::string> shortcut_action(int vk, bool ctrl, bool shift, bool alt);

}  // namespace zv::tabs
