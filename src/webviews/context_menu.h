// The program's right-click menu of tab pages. The page menu script draws it in the isolated
// world; the engine's own menu never shows. On an editable field the engine's spelling items
// go to the page menu and are held until the page answers once with the request's number.
// The menu's "ctx" messages are taken only from the isolated world, only soon after a
// native right-click in the view and only for the menu that right-click opened (an F12 /
// Ctrl+Shift+I press for "inspect").
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "platform/tab_view.h"
#include "webviews/page_channel.h"

namespace zv::webviews {

struct TabViewEntry;

// A menu action counts this long after the right-click that opened the menu.
inline constexpr std::int64_t kMenuGestureMs = 60'000;
inline constexpr std::size_t kMaxCtxUrlBytes = 8 * 1024;
inline constexpr std::size_t kMaxCtxTextBytes = 4 * 1024;
inline constexpr std::size_t kMaxNoteChars = 1000;

// The next request number: never 0, 4294967295 wraps to 1.
std::uint32_t next_spell_seq(std::uint32_t current);

// The engine's right-click in a tab view.
void on_tab_context_menu(commands::AppHandle& app, TabViewEntry& entry, const platform::ContextMenuRequest& request);
// Ends the held spelling request `seq` (once): with `choice`, the item the page picked
// replaces or learns the word. A stale number does nothing.
void finish_spelling_request(commands::AppHandle& app, TabViewEntry& entry, std::uint32_t seq,
                             std::optional<std::int64_t> choice);
// F12 and Ctrl+Shift+I, seen natively before the page.
bool is_inspect_key(const platform::KeyPress& key);

// The note text as the user typed it: control characters out, trimmed, at most 1,000
// characters.
std::string clean_note_text(std::string_view text);

// The "ctx" message handler (isolated world).
bool on_context_menu_message(const PageSender& sender, const PageMessage& message);

}  // namespace zv::webviews
