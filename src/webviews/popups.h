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

// The popup's size: each asked dimension when it is 200 or more, else 480 × 640, or
// 1200 × 850 for a blank request.
std::pair<int, int> popup_size(bool has_size, int width, int height, bool blank);

// The frame's document with a <base> for its address (unless it has one, or none is needed).
std::string with_base_element(const std::string& html, const std::string& base);
// "Print - " + the title, or "Print" for a blank title.
std::string print_window_caption(const std::string& title);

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

// The popups of a tab still open (tests and the relay).
int open_popup_count(commands::AppHandle& app, const std::string& tab_id);

// Fills the tab views' popup and frame-print seams.
void connect_popups(commands::AppHandle& app);

}  // namespace zv::webviews
