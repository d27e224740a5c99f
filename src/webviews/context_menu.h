// The program's right-click menu of tab pages. The engine asks for it on a right-click the
// page left alone; the program answers with its entries, which the toolkit draws in a
// window of its own over the view, where no page style, cover or copy reaches, and a pick
// is known to be the user's. What an entry needs inside the page (the note dialog, the
// font inspector, a short notice) the page script (isolated world) shows when asked; its
// "ctx" messages are the selection under a right-click, the note the user saved, and F12 /
// Ctrl+Shift+I.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "platform/tab_view.h"
#include "webviews/page_channel.h"

namespace zv::webviews {

struct TabViewEntry;

// The inspect key counts this long.
inline constexpr std::int64_t kInspectKeyMs = 60'000;
// The page's report of the selection under a right-click is that right-click's this long.
inline constexpr std::int64_t kSelectionReportMs = 1500;
inline constexpr std::size_t kMaxCtxUrlBytes = 8 * 1024;
inline constexpr std::size_t kMaxCtxTextBytes = 4 * 1024;
inline constexpr std::size_t kMaxNoteChars = 1000;
// A box's entry that fills it (and its form) with the saved sign-in, as the window's key does.
inline constexpr const char* kFillEntryLabel = "Fill username & password";

// The menu of the engine's right-click in a tab view.
std::vector<platform::ContextMenuEntry> on_tab_context_menu(commands::AppHandle& app, TabViewEntry& entry,
                                                            const platform::ContextMenuRequest& request);
// The menu of the engine's right-click in a popup window: what the engine carries out
// itself (a box's edit entries, a selection's Copy), and on a box the fill when `fill` is
// given; none on the page itself.
std::vector<platform::ContextMenuEntry> popup_context_menu(const platform::ContextMenuRequest& request,
                                                           std::function<void()> fill = {});
// F12 and Ctrl+Shift+I, seen natively before the page.
bool is_inspect_key(const platform::KeyPress& key);

// The host of a selected text that looks like an address ("Go to"), else none.
std::optional<std::string> go_to_host(std::string_view selection);

// The note text as the user typed it: control characters out, trimmed, at most 1,000
// characters.
std::string clean_note_text(std::string_view text);

// The "ctx" message handler (isolated world).
bool on_context_menu_message(const PageSender& sender, const PageMessage& message);

}  // namespace zv::webviews
