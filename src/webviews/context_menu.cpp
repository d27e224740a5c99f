/*
 * Builds the right-click menu of a tab page and carries out what is picked from it. The target
 * chooses one set of entries, and an entry is an engine action, an index into the engine's own
 * items, or a closure that looks its tab up again when it runs. Page-script messages arrive on a
 * separate path and meet the menu in the tab's service cells. A selection report must come shortly
 * before the menu is built, while a note counts only after its menu entry was picked and the user
 * gave recent input.
 */
#include "webviews/context_menu.h"

#include <cctype>

#include "core/log.h"
#include "core/utf8.h"
#include "store/db_state.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/tab_ops.h"
#include "webviews/save_as.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::webviews {

using commands::AppHandle;
using platform::ContextMenuEntry;
using platform::EngineAction;
using platform::MenuItemKind;

bool is_inspect_key(const platform::KeyPress& key) {
  // Letting go of a key is not a press, so one stroke does not count twice.
  if (key.release) return false;
  if (key.keyval == 0xffc9) return true;  // F12
  // Shift normally gives the capital, but with Caps Lock on it can give the small letter, so both
  // are taken.
  return key.ctrl && key.shift && (key.keyval == 'I' || key.keyval == 'i');
}

namespace {

// The length of a leading "http://" or "https://" in any case; 0 without one.
std::size_t web_scheme_length(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.size() < scheme.size()) continue;
    bool same = true;
    // The cast matters: std::tolower is undefined for negative values, which UTF-8 bytes have
    // where char is signed.
    for (std::size_t i = 0; i < scheme.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(text[i])) == scheme[i];
    if (same) return scheme.size();
  }
  return 0;
}

}  // namespace

std::optional<std::string> go_to_host(std::string_view sel) {
  const std::string_view rest = sel.substr(web_scheme_length(sel));
  const std::string host(rest.substr(0, rest.find_first_of("/?#")));
  if (host.empty() || host.front() == '.' || host.find("..") != std::string::npos ||
      host.find_first_of(" \t\r\n\f\v") != std::string::npos)
    return std::nullopt;
  const auto dot = host.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string last = host.substr(dot + 1);
  if (last.size() < 2 || last.size() > 24) return std::nullopt;
  for (char c : last)
    if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
  return host;
}

std::string clean_note_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or more, so they pass both checks untouched. A
    // carriage return is dropped, which turns CRLF into a plain line feed.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\t') continue;
    if (u == 0x7f) continue;
    out += c;
  }
  const auto first = out.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  // Trimming comes before the cut, so leading blanks use up none of the allowed characters. A note
  // that is cut short can still end in a blank.
  out = out.substr(first, out.find_last_not_of(" \t\n") - first + 1);
  // At most 1,000 characters, whole UTF-8 sequences.
  out.resize(utf8_prefix(out, kMaxNoteChars).size());
  return out;
}

namespace {

std::int64_t steady_now(AppHandle& app) { return webviews_state(app.states()).clock.steady_ms(); }

// Gives nothing when there is no database, the lock or the query fails, or the stored id is empty;
// callers then drop their action silently. Only the string leaves, so the database lock is
// released before the caller goes on.
std::optional<std::string> window_of(AppHandle& app, const std::string& tab_id) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return std::nullopt;
  auto l = db->lock("ctx: tab_window_id");
  if (!l) return std::nullopt;
  auto w = tabs::tab_window_id(**l, tab_id);
  if (!w || w->empty()) return std::nullopt;
  return *w;
}

// Unlike the window id above, an empty stored address is not turned into nothing.
std::optional<std::string> stored_url(AppHandle& app, const std::string& tab_id) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return std::nullopt;
  auto l = db->lock("ctx: tab_url");
  if (!l) return std::nullopt;
  auto u = tabs::tab_url(**l, tab_id);
  if (!u) return std::nullopt;
  return *u;
}

// A text cut to `chars` characters, "…" after it when it was longer.
std::string shortened(std::string_view text, std::size_t chars) {
  // The head is a prefix of the text, so equal byte sizes mean nothing was cut. "the quick brown
  // fox jumps over the lazy dog" at 26 characters keeps the blank after "jumps", and the ellipsis
  // follows that blank.
  const auto head = utf8_prefix(text, chars);
  return head.size() == text.size() ? std::string(text) : std::string(head) + "\u2026";
}

void open_tab(AppHandle& app, const std::string& tab_id, const std::string& url, bool foreground) {
  auto& seams = page_service_seams(app.states());
  // A seam that is set takes the place of the tab code; the two never both run.
  if (seams.open_tab) {
    seams.open_tab(tab_id, url, foreground);
  } else {
    tabs::open_in_new_tab_core(app, tab_id, url, foreground, true);
  }
}

// The page's address and title as the engine has them, for the window's front end.
// The page's address and title as the tab stores them (without a password the user sent),
// never the engine's own: a bookmark or a sticky made of them goes to every teammate.
void tell_window(AppHandle& app, TabViewEntry& e, platform::TabView& view, const std::string& action) {
  auto window = window_of(app, e.tab_id);
  if (!window) return;
  std::string url = stored_address(app, e.tab_id, view.url());
  std::string title = stored_title(app, e.tab_id, view.title(), view.url());
  // The tab model's row replaces address and title as a pair. If its address is empty neither is
  // taken, so the two values never mix sources.
  if (const auto& row_of = tab_model_seams(app.states()).tab_row) {
    if (auto row = row_of(e.tab_id); row && !row->url.empty()) {
      url = row->url;
      title = row->title;
    }
  }
  // The window id is part of the event name, as in ctx-action-w1, so the front end must listen
  // under its own id.
  app.emit("ctx-action-" + *window, Json{{"action", action},
                                         {"ws", e.workspace_id},
                                         {"url", url},
                                         {"title", action == "fill-login" ? std::string() : title}});
}

// Asks the page script for a tool of its own (`call` names a function of the isolated world).
void ask_page(platform::TabView& view, const std::string& call, std::function<void(Result<Json>)> done = {}) {
  // For "__zctxNote()" the name up to the bracket is tested first, giving
  // window.__zctxNote?window.__zctxNote():0, so a page without the function answers 0 and throws
  // nothing. The call goes into the script as it stands, with no escaping; the callers here pass
  // fixed text.
  view.evaluate_isolated("(function(){try{return window." + call.substr(0, call.find('(')) + "?window." + call +
                             ":0}catch(e){return 0}})()",
                         std::move(done));
}

// A box's entries that the engine carries out itself.
void add_edit_entries(std::vector<ContextMenuEntry>& entries) {
  // The four fields are label, engine action, index into the request's items, and closure. A real
  // entry uses one of the last three; the others stay at None or empty.
  for (auto [label, action] : {std::pair{"Cut", EngineAction::Cut}, std::pair{"Copy", EngineAction::Copy},
                               std::pair{"Paste", EngineAction::Paste},
                               std::pair{"Paste as Plain Text", EngineAction::PasteAsPlainText}})
    entries.push_back({label, action, std::nullopt, {}});
  // An entry with nothing set is drawn as a separator.
  entries.push_back({});
  entries.push_back({"Select All", EngineAction::SelectAll, std::nullopt, {}});
}

// Builds the menu's entries for one right-click; each program entry finds its tab again
// when picked, and does nothing when the tab's view has gone.
class MenuBuilder {
 public:
  // Only a reference comes in, so the weak pointer is fetched from the table of views by label. If
  // the label is not there it stays empty: the program's entries then do nothing, while the
  // engine's still work.
  MenuBuilder(AppHandle& app, TabViewEntry& entry) : app_(&app) {
    auto& views = webviews_state(app.states()).views;
    if (auto it = views.find(entry.label); it != views.end()) weak_ = it->second;
  }
  void sep() { entries_.push_back({}); }
  void engine(std::string label, EngineAction a) { entries_.push_back({std::move(label), a, std::nullopt, {}}); }
  void item(std::string label, std::function<void(AppHandle&, TabViewEntry&, platform::TabView&)> run) {
    // Copies are captured instead of `this`, because the builder is gone by the time the user
    // picks from the open menu.
    auto weak = weak_;
    AppHandle* a = app_;
    entries_.push_back({std::move(label), EngineAction::None, std::nullopt, [a, weak, run] {
                          // Both locks are held as shared pointers until `run` returns, so the tab
                          // and its view cannot be destroyed halfway through an entry's work.
                          auto e = weak.lock();
                          auto view = e ? e->view.lock() : nullptr;
                          if (view && view->alive()) run(*a, *e, *view);
                        }});
  }
  std::vector<ContextMenuEntry>& entries() { return entries_; }

 private:
  AppHandle* app_;
  std::weak_ptr<TabViewEntry> weak_;
  std::vector<ContextMenuEntry> entries_;
};

// The `printing` flag allows one print dialog per tab: a second pick while it is set does nothing.
// The callback holds the tab weakly, so an open dialog does not keep a closed tab alive.
void print_page(AppHandle& app, TabViewEntry& e, platform::TabView& view) {
  if (e.printing) return;
  e.printing = true;
  std::weak_ptr<TabViewEntry> weak;
  auto& views = webviews_state(app.states()).views;
  if (auto it = views.find(e.label); it != views.end()) weak = it->second;
  show_print_dialog(app, view, e.tab_id, [weak](const std::string&) {
    if (auto done = weak.lock()) done->printing = false;
  });
  // With the view gone, the flag is cleared here without waiting for the dialog's callback.
  if (!view.alive()) e.printing = false;
}

}  // namespace

std::vector<ContextMenuEntry> on_tab_context_menu(AppHandle& app, TabViewEntry& entry,
                                                  const platform::ContextMenuRequest& request) {
  auto& cells = *entry.services;
  MenuBuilder m(app, entry);
  const std::int64_t now = steady_now(app);
  // The page script's report of the selection under this right-click came just before it.
  std::string selection;
  // A report made at 10,000 ms still counts for a right-click at 11,500 and no longer at 11,501.
  // Taking the text also empties the cell.
  if (now - cells.menu_selection_ms <= kSelectionReportMs) selection = std::exchange(cells.menu_selection, {});
  // Reset on each right-click, whatever its target, so a report serves one menu at most. Half of
  // INT64_MIN reads as very old, yet `now` minus it cannot overflow as it would with INT64_MIN
  // itself.
  cells.menu_selection_ms = INT64_MIN / 2;
  // The order of the branches decides mixed targets: an image inside a link gets the link's
  // entries, and selected text inside a box gets the box's.
  if (!request.link_url.empty()) {
    const std::string url = request.link_url;
    // The entry is shown for other kinds of address too, such as mailto, but picking it then does
    // nothing.
    m.item("Open in New Tab", [url](AppHandle& a, TabViewEntry& e, platform::TabView&) {
      if (url.size() >= 4 && url.starts_with("http")) open_tab(a, e.tab_id, url, false);
    });
    m.item("Open in Private Tab", [url](AppHandle& a, TabViewEntry& e, platform::TabView&) {
      if (!url.starts_with("http")) return;
      if (auto& open = page_service_seams(a.states()).open_private_tab) {
        open(e.tab_id, url);
      } else {
        tabs::open_private_tab_from(a, e.tab_id, url);
      }
    });
    m.sep();
    m.engine("Copy Link Address", EngineAction::CopyLinkAddress);
    // The tab's stored address is read at the pick, so it can be newer than the menu.
    m.item("Save Link As\u2026", [url](AppHandle& a, TabViewEntry& e, platform::TabView& v) {
      start_save_as(a, v.label(), url, stored_url(a, e.tab_id));
    });
  } else if (!request.image_url.empty()) {
    const std::string url = request.image_url;
    m.item("Open Image in New Tab", [url](AppHandle& a, TabViewEntry& e, platform::TabView&) {
      if (url.size() >= 4 && url.starts_with("http")) open_tab(a, e.tab_id, url, false);
    });
    m.item("Save Image As\u2026", [url](AppHandle& a, TabViewEntry& e, platform::TabView& v) {
      start_save_as(a, v.label(), url, stored_url(a, e.tab_id));
    });
    m.engine("Copy Image", EngineAction::CopyImage);
    m.engine("Copy Image Address", EngineAction::CopyImageAddress);
  } else if (request.editable) {
    // The engine's spelling entries for the word under the pointer head the menu, as it
    // made them: a guess replaces the word, the others learn or ignore it.
    std::size_t spelling = 0;
    // The index kept is the position in the request, not in the menu. With Cut at 0 and a guess at
    // 1, the guess is the first entry shown but must still carry 1, or the engine would run the
    // wrong item.
    for (std::size_t i = 0; i < request.items.size(); ++i) {
      if (request.items[i].kind == MenuItemKind::Other) continue;
      m.entries().push_back({request.items[i].label, EngineAction::None, i, {}});
      ++spelling;
    }
    if (spelling) m.sep();
    add_edit_entries(m.entries());
    m.sep();
    // The box the user right-clicked takes the focus (a page may have moved it), then the
    // window's key fills it as a press of the key would.
    m.item(kFillEntryLabel, [](AppHandle& a, TabViewEntry& e, platform::TabView& v) {
      std::weak_ptr<TabViewEntry> weak;
      auto& views = webviews_state(a.states()).views;
      if (auto it = views.find(e.label); it != views.end()) weak = it->second;
      AppHandle* app = &a;
      // The script answers later, when the tab may have closed, so the tab is looked up again
      // through the weak pointer. The answer itself is not read; it only marks that the focus step
      // is over.
      ask_page(v, "__zctxFocusField()", [app, weak](Result<Json>) {
        auto entry = weak.lock();
        auto view = entry ? entry->view.lock() : nullptr;
        if (view && view->alive()) tell_window(*app, *entry, *view, "fill-login");
      });
    });
  } else if (request.selection) {
    // An unreported or blank selection leaves `text` empty, and then neither "Go to" nor "Search
    // for" is offered.
    const auto first = selection.find_first_not_of(" \t\r\n\f\v");
    const std::string text =
        first == std::string::npos ? "" : selection.substr(first, selection.find_last_not_of(" \t\r\n\f\v") - first + 1);
    if (auto host = go_to_host(text)) {
      const std::string url = web_scheme_length(text) ? text : "https://" + text;
      m.item("Go to " + shortened(*host, 32),
             [url](AppHandle& a, TabViewEntry& e, platform::TabView&) { open_tab(a, e.tab_id, url, true); });
    }
    m.engine("Copy", EngineAction::Copy);
    if (!text.empty()) {
      m.item("Search for \u201c" + shortened(text, 26) + "\u201d", [text](AppHandle& a, TabViewEntry& e, platform::TabView&) {
        auto window = window_of(a, e.tab_id);
        if (!window) return;
        // The search engine is looked up at the pick, so a change made while the menu is open
        // counts.
        const std::string address = tabs::search_url(text, tabs::workspace_search_engine(a, *window));
        if (auto& open = page_service_seams(a.states()).open_tab) {
          open(e.tab_id, address, true);
        } else {
          tabs::open_in_new_tab_core(a, e.tab_id, address, true, true);
        }
      });
    }
    m.sep();
    m.item("Print", &print_page);
  } else {
    m.engine("Back", EngineAction::Back);
    m.engine("Forward", EngineAction::Forward);
    m.engine("Reload", EngineAction::Reload);
    m.sep();
    m.item("Add Note to Timesheet", [](AppHandle&, TabViewEntry& e, platform::TabView& v) {
      // Set before the page shows its dialog, because the note message is refused without it. It
      // stays set until a note is handed to the timer.
      e.services->note_asked = true;
      ask_page(v, "__zctxNote()");
    });
    m.item("Bookmark this Page", [](AppHandle& a, TabViewEntry& e, platform::TabView& v) { tell_window(a, e, v, "bookmark"); });
    m.item("Save to Stickies", [](AppHandle& a, TabViewEntry& e, platform::TabView& v) { tell_window(a, e, v, "sticky"); });
    m.sep();
    m.item("Print", &print_page);
    m.item("View Source", [](AppHandle& a, TabViewEntry& e, platform::TabView&) {
      if (auto& view_source = page_service_seams(a.states()).view_source) {
        view_source(e.tab_id);
      } else {
        tabs::view_page_source(a, e.tab_id);
      }
    });
    m.sep();
    m.item("Colour Picker", [](AppHandle&, TabViewEntry&, platform::TabView& v) {
      ask_page(v, "__zctxToast(\"Colour picker is not available on this page\")");
    });
    m.item("Font Inspector", [](AppHandle&, TabViewEntry&, platform::TabView& v) { ask_page(v, "__zctxFont()"); });
  }
  m.sep();
  m.item("Inspect", [](AppHandle&, TabViewEntry&, platform::TabView& v) { v.show_inspector(); });
  // The accessor returns a reference, so without the move the whole list would be copied.
  return std::move(m.entries());
}

// A box comes before a selection, so selected text in a box gets the edit entries. With neither,
// the list is empty.
std::vector<ContextMenuEntry> popup_context_menu(const platform::ContextMenuRequest& request,
                                                 std::function<void()> fill) {
  std::vector<ContextMenuEntry> entries;
  if (request.editable) {
    add_edit_entries(entries);
    if (fill) {
      entries.push_back({});
      entries.push_back({kFillEntryLabel, EngineAction::None, std::nullopt, std::move(fill)});
    }
  } else if (request.selection) {
    entries.push_back({"Copy", EngineAction::Copy, std::nullopt, {}});
  }
  return entries;
}

namespace {

// A missing or non-text member reads as an empty string. Only text above `limit` bytes gives no
// value, and then `too_long` is set, so callers must check the flag before they dereference.
std::optional<std::string> member(const Json& body, const char* name, std::size_t limit, bool& too_long) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::string();
  auto s = it->get<std::string>();
  if (s.size() > limit) {
    too_long = true;
    return std::nullopt;
  }
  return s;
}

}  // namespace

// False means a wrong sender, an unknown tab, no action text or an oversized text. A well-formed
// message gets true even when its action is unknown or refused below.
bool on_context_menu_message(const PageSender& sender, const PageMessage& message) {
  if (sender.world != platform::ScriptWorld::Isolated || !sender.app || !sender.view) return false;
  AppHandle& app = *sender.app;
  auto& views = webviews_state(app.states()).views;
  auto found = views.find(sender.view->label());
  if (found == views.end()) return false;
  TabViewEntry& entry = *found->second;
  const Json& body = message.body;
  auto action_it = body.find("action");
  if (action_it == body.end() || !action_it->is_string()) return false;
  const std::string action = action_it->get<std::string>();
  bool too_long = false;
  const auto text = member(body, "text", kMaxCtxTextBytes, too_long);
  if (too_long) return false;

  const std::int64_t now = steady_now(app);
  auto& cells = *entry.services;
  if (action == "selection") {
    // Only a label of the menu the engine opens right after: nothing runs from it.
    cells.menu_selection = *text;
    // A newer report replaces the older one; the next right-click takes whichever came last.
    cells.menu_selection_ms = now;
  } else if (action == "inspect") {
    if (now - cells.last_inspect_key_ms > kInspectKeyMs) {
      logf("ctx: inspect without the key ignored (tab={})", entry.tab_id);
      return true;
    }
    // The press is spent before the inspector opens, so a second message needs a second press.
    cells.last_inspect_key_ms = INT64_MIN / 2;
    sender.view->show_inspector();
  } else if (action == "note") {
    // Only what the user typed and saved with their own click or key, in the dialog they
    // opened from the menu.
    if (!cells.note_asked || now - entry.last_input_ms > kUserActivationMs) {
      logf("ctx: note without the user's dialog and click ignored (tab={})", entry.tab_id);
      return true;
    }
    const std::string note = clean_note_text(*text);
    // A note that is empty after cleaning leaves `note_asked` set, so the user can still save from
    // the same dialog.
    if (note.empty()) return true;
    auto& seams = page_service_seams(app.states());
    if (!seams.timer_append_note) {
      logf("ctx: note refused - no running time entry can take it here (tab={})", entry.tab_id);
      return true;
    }
    // Cleared before the append, so an attempt the timer refuses uses up the dialog too.
    cells.note_asked = false;
    if (auto added = seams.timer_append_note(entry.workspace_id, note); !added)
      logf("ctx: note refused - {}", added.error().message);
  }
  return true;
}

}  // namespace zv::webviews
