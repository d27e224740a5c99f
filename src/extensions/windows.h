// The extension windows of a workspace: its one popup ("extpop_{ws}") and its page and
// options windows ("extwin_{ws}_{hash}"), owned by the workspace window and closed with it.
// Each starts on "about:blank" and loads its extension page 150 ms later; where the engine
// runs no extensions, it shows the program's notice page instead.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "platform/shell.h"

namespace zv::extensions {

inline constexpr const char* kNotExtensionPage = "Not an extension page";
inline constexpr int kPageLoadDelayMs = 150;

// "extpop_" + the workspace id with "-" as "_".
std::string popup_window_label(std::string_view workspace_id);
// "extwin_" + the workspace id with "-" as "_" + "_" + the first 20 hex digits of the
// SHA-256 of the address: every page gets its own window, and no workspace's page opens
// in another's.
std::string page_window_label(std::string_view workspace_id, std::string_view url);
// "chrome-extension://{32 letters a-p}/…": the extension id; none for any other address.
std::optional<std::string> extension_id_of_page(std::string_view url);

// Where the popup goes (logical pixels): 30 in from the workspace window's right edge and
// 96 below its top; (200, 120) without a window, a left edge of 120 and a top of 176 when
// its position is unknown, a width of 1280 when that is unknown; never negative.
struct PopupAnchor {
  bool has_parent = false;
  std::optional<platform::Point> position;  // outer position
  std::optional<int> width;                 // outer width
  double scale = 1.0;                       // divides position and width
};
platform::Point popup_position(const PopupAnchor& anchor);

// The notice page a window shows where the engine runs no extensions: the extension's
// name (escaped) and the notice.
std::string notice_page_html(const std::string& name);

// Main thread. Replaces the workspace's popup with a new one on `popup_url`.
void build_extension_popup_window(commands::AppHandle& app, const std::string& workspace_id,
                                  const std::string& title, const std::string& popup_url,
                                  const std::optional<std::string>& active_url, bool runs);
// Main thread. Shows and focuses the window of that address when it is open; otherwise
// builds it ("Extension", 1100×800, or "Extension options", 980×720) and, for an extension
// page, records it as the extension's last page in the workspace.
void build_extension_page_window(commands::AppHandle& app, const std::string& workspace_id, const std::string& url,
                                 bool options, const std::string& name, bool runs);
// Main thread: asks the window of that label to close, when there is one.
void close_window_by_label(commands::AppHandle& app, const std::string& label);

// The document-start script of a popup: answers the active-tab query with the page that
// was active when the user clicked.
std::string popup_active_tab_script(const std::optional<std::string>& active_url);

// What a new window an extension window's page asks for becomes: a sign-in popup (a size,
// a sign-in address, or a blank page the user asked for), nothing (browser-internal
// addresses, blank pages), or a link opened for the workspace.
enum class ExtensionNewWindow { Popup, Skip, Open };
ExtensionNewWindow decide_extension_new_window(const platform::PageWindowRequest& request);

// Puts an address an extension window asked for where the user expects it, past the tabs'
// storm guard: an extension page in its own window, any other address in the workspace
// window's tab that already shows it, else in a new tab there. Then the asking window
// (`source_label`), when named, is closed. Not on the main thread: tab changes wait for it.
void open_extension_link(commands::AppHandle& app, const std::string& workspace_id, const std::string& url,
                         const std::optional<std::string>& source_label);

// Where the windows' link openings run (the dispatcher's workers); unset: in the caller.
void set_extension_link_runner(commands::AppHandle& app, std::function<void(std::function<void()>)> run);

}  // namespace zv::extensions
