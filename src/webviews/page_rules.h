// Decisions about what a tab's page may do, as plain functions of their inputs: which
// navigations go ahead, what becomes of a new window, how a print request is read, which
// key a GDK key value is, and how page-chosen text may appear in a log line.
#pragma once
#include <cstdint>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "platform/tab_view.h"

namespace zv::webviews {

inline constexpr std::string_view kNewTabAddress = "zorvane://newtab";

// The browser's own kill and crash pages (trailing "/" ignored).
bool is_kill_or_crash_page(std::string_view url);
// The browser's internal addresses: "chrome-search://", "chrome://", "edge://" and the
// engine's own "webkit://", kill and crash pages excepted.
bool is_browser_internal(std::string_view url);
bool is_browser_newtab(std::string_view url);
// The program's own schemes: the one it serves its pages under and "zorvane://".
bool is_program_address(std::string_view url);

enum class GuardAction {
  Allow,
  Cancel,           // refused, with a log line
  CancelToNewTab,   // refused; the tab becomes the program's new-tab page
  CancelAndKill,    // the user's own load of a kill page: the page's process is ended
  CancelToDesktop,  // refused here; the desktop's handler opens it (mailto:, tel:)
};
struct GuardResult {
  GuardAction action = GuardAction::Allow;
  std::string log;  // "" when nothing is logged
};
// The navigation guard of a tab view, before anything is recorded. A page (anything but
// the program's own load) reaches only web addresses: http, https, data, blob and
// about:blank (about:srcdoc for its frames); `mailto:` and `tel:` go to the desktop when
// the user just pressed something in the view (`activated`) and never from a redirect.
GuardResult guard_navigation(std::string_view tab_id, platform::TabViewKind kind,
                             const platform::NavigationRequest& request, bool activated = false);

// Skipped by the address bookkeeping: empty, "about:blank", "data:", extension pages and
// kill or crash pages.
bool skips_address_bookkeeping(std::string_view url);

enum class NewWindowAction { Popup, Skip, Blocked, Open };
// `gesture`: the engine's user-gesture flag confirmed by a recent native press. Without
// one, nothing a page asks for opens (Blocked), popup or tab alike.
NewWindowAction decide_new_window(const platform::NewWindowRequest& request, bool gesture);

// A page's request counts as the user's within this time of a native press in the view:
// the engine's own span for a press to carry over to a timer.
inline constexpr std::int64_t kUserActivationMs = 1000;

enum class PrintDecision { PageCall, ScriptBeforePrint, OtherWindow, FramePrint, Ignore };

// When the program itself last opened a print dialog, per print key (tab id, popup and
// print-window keys); echoes of our own dialog within 2 s are ignored.
class OwnPreviewMarks {
 public:
  void mark(const std::string& key, std::int64_t steady_ms);
  bool recent(const std::string& key, std::int64_t steady_ms) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> marks_;
};

PrintDecision classify_print_request(const std::string& key, const Json& message, const OwnPreviewMarks& marks,
                                     std::int64_t steady_ms);

// Page-chosen text for a log line: control characters and quotes escaped, cut at 200
// characters (whole UTF-8 sequences) with "…" when longer.
std::string page_text(std::string_view text);

// The Windows virtual key code the shortcut table takes for a GDK key value; 0 for keys
// that are never shortcuts.
int virtual_key_of(unsigned keyval);

// Ctrl+wheel zoom: "zoom-changed f=" takes the shortest form that reads back the same.
std::string shortest_number(double value);

}  // namespace zv::webviews
