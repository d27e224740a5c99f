// Sign-in popups and print windows. A page's window.open that the tab views treat as a
// sign-in popup gets a window of its own holding the engine's related view of the opener
// (same profile, `window.opener` answers), sized as the page asked; a popup may open more
// popups of the same tab, at most 5 at a time. A frame's print request is printed from a
// window of its own that runs no script and loads with an opaque origin. The print relay
// carries a tab's print request to its popup, waiting up to 14 s for the popup to come up.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "commands/app_handle.h"
#include "core/json.h"
#include "platform/tab_view.h"

namespace zv::webviews {

inline constexpr int kMaxPopupsPerTab = 5;
inline constexpr std::int64_t kPendingPrintMs = 15'000;   // honoured while under 15 s
inline constexpr std::int64_t kPrintInFlightMs = 120'000;  // window.close() refused meanwhile
inline constexpr std::size_t kFrameDocumentMin = 64;
inline constexpr std::size_t kFrameDocumentMax = 1'900'000;
// A sign-in popup's page is looked at twice after the window comes up, for the log: what it
// shows, whether its print function is still the hook's and whether a print began in it.
inline constexpr std::int64_t kPopupProbeDelaysMs[] = {2'000, 8'000};
// The first run installs a beforeprint listener that keeps the time in `window.__zbp`.
inline constexpr const char* kPopupProbeScript =
    R"js((function(){try{if(window.__zbp==null){window.__zbp=0;window.addEventListener('beforeprint',function(){window.__zbp=Date.now();});}var b=document.body;return JSON.stringify({title:String(document.title).slice(0,60),len:b?b.innerHTML.length:0,webview:!!(window.chrome&&window.chrome.webview),print:String(window.print).replace(/\s+/g,' ').slice(0,60),beforeprint:window.__zbp||0,installs:window.__zpi||0,frames:document.getElementsByTagName('iframe').length,url:String(location.href).slice(0,80)});}catch(e){return 'ERR '+e;}})())js";

// The popup's size: each asked dimension when it is 200 or more, else 480 × 640, or
// 1200 × 850 for a blank request.
std::pair<int, int> popup_size(bool has_size, int width, int height, bool blank);

// The frame's document with a <base> for its address (unless it has one, or none is needed).
std::string with_base_element(const std::string& html, const std::string& base);
// "Print - {host} - {title}"; a blank title or host is left out ("Print" without both).
std::string print_window_caption(const std::string& host, const std::string& title);

// Opens a sign-in popup for a tab's request. Errors when the engine cannot, or the tab
// already has 5 popups open.
Result<void> open_signin_popup(commands::AppHandle& app, const std::string& tab_id,
                               const platform::NewWindowRequest& request, int width, int height, bool blank);
// The tab's print request goes to its popup, or waits for one.
void relay_popup_print(commands::AppHandle& app, const std::string& tab_id);
// Prints a frame's document from a print window; the requesting view prints itself when
// the document is too large or the window cannot be made.
void print_frame_document(commands::AppHandle& app, platform::TabView& view, const Json& message,
                          const std::string& tab_id);

// The log line of popup probe `number` (1 or 2) from the script's outcome: the page's
// report with its address cut to what logs may carry.
std::string popup_probe_line(int number, const Result<Json>& outcome);

// On the main thread: the tab's popup being signed into: of its open popups, the one the
// user pressed in (the menu's fill included) or whose page came to show a sign-in form
// last, when that was after the user's last press in the tab; none when the user is on
// the tab. The window's key fills there rather than in the tab.
std::shared_ptr<platform::TabView> signin_popup_view(commands::AppHandle& app, const std::string& tab_id);

// The popups of a tab still open (tests and the relay).
int open_popup_count(commands::AppHandle& app, const std::string& tab_id);

// Fills the tab views' popup and frame-print seams.
void connect_popups(commands::AppHandle& app);

}  // namespace zv::webviews
