#include "webviews/context_menu.h"

#include "core/log.h"
#include "core/utf8.h"
#include "store/db_state.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/tab_ops.h"
#include "webviews/save_as.h"
#include "webviews/tab_views.h"

namespace zv::webviews {

using commands::AppHandle;
using platform::MenuItemKind;

std::uint32_t next_spell_seq(std::uint32_t current) { return current == UINT32_MAX ? 1 : current + 1; }

bool is_inspect_key(const platform::KeyPress& key) {
  if (key.release) return false;
  if (key.keyval == 0xffc9) return true;  // F12
  return key.ctrl && key.shift && (key.keyval == 'I' || key.keyval == 'i');
}

namespace {

std::int64_t steady_now(AppHandle& app) { return webviews_state(app.states()).clock.steady_ms(); }

std::string spell_script(std::uint32_t seq, const Json& items) {
  return "(function(){try{if(window.__zctxSpell){window.__zctxSpell(" + std::to_string(seq) + "," + items.dump() +
         ");return 1}}catch(e){}return 0})()";
}

}  // namespace

void finish_spelling_request(AppHandle& app, TabViewEntry& entry, std::uint32_t seq,
                             std::optional<std::int64_t> choice) {
  (void)app;
  auto& cell = entry.services->spell;
  if (cell.seq == 0 || cell.seq != seq) return;
  PendingSpellRequest held = std::move(cell);
  cell = PendingSpellRequest{};
  if (!choice || *choice < 0 || static_cast<std::size_t>(*choice) >= held.item_index.size()) return;
  auto view = entry.view.lock();
  if (!view) return;
  const auto i = static_cast<std::size_t>(*choice);
  // A guess goes over the word the right-click selected, whether or not the engine still
  // takes its dismissed menu's item; learning and ignoring are the engine's own items.
  if (held.kinds[i] == MenuItemKind::SpellingGuess) {
    view->execute_editing_command("InsertText", held.labels[i]);
    return;
  }
  view->activate_context_menu_item(held.item_index[i]);
}

void on_tab_context_menu(AppHandle& app, TabViewEntry& entry, const platform::ContextMenuRequest& request) {
  auto& cells = *entry.services;
  cells.last_right_click_ms = steady_now(app);
  // The page menu opens for this request only, and answers for it only.
  cells.menu_seq = next_spell_seq(cells.menu_seq);
  if (auto view = entry.view.lock())
    view->evaluate_isolated("(function(){try{return window.__zctxOpen?window.__zctxOpen(" +
                            std::to_string(cells.menu_seq) + "):0}catch(e){return 0}})()");
  // A newer right-click ends the request held for the last one.
  if (cells.spell.seq != 0) finish_spelling_request(app, entry, cells.spell.seq, std::nullopt);
  if (!request.editable) return;

  std::string names;
  PendingSpellRequest pending;
  Json items = Json::array();
  for (std::size_t i = 0; i < request.items.size(); ++i) {
    const auto& item = request.items[i];
    if (!names.empty()) names += " ";
    names += item.name;
    if (item.kind == MenuItemKind::Other) continue;
    items.push_back(Json{{"id", pending.item_index.size()}, {"label", item.label}, {"en", item.enabled}});
    pending.item_index.push_back(i);
    pending.kinds.push_back(item.kind);
    pending.labels.push_back(item.label);
  }
  logf("CTX-SPELL {}: {} items [{}], spelling {}", entry.tab_id, request.items.size(), names,
       pending.item_index.size());
  if (pending.item_index.empty()) return;

  cells.spell_counter = next_spell_seq(cells.spell_counter);
  pending.seq = cells.spell_counter;
  const std::uint32_t seq = pending.seq;
  cells.spell = std::move(pending);
  auto view = entry.view.lock();
  std::weak_ptr<PageServiceCells> weak_cells = entry.services;
  const std::string label = entry.label;
  AppHandle* a = &app;
  auto done = [a, label, seq](Result<Json> answer) {
    auto& views = webviews_state(a->states()).views;
    auto it = views.find(label);
    if (it == views.end()) return;
    const bool shown = answer && ((answer->is_number_integer() && answer->get<std::int64_t>() == 1) ||
                                  (answer->is_string() && answer->get<std::string>() == "1"));
    if (!shown) finish_spelling_request(*a, *it->second, seq, std::nullopt);
  };
  if (!view || !view->evaluate_isolated(spell_script(seq, items), done))
    finish_spelling_request(app, entry, seq, std::nullopt);
}

std::string clean_note_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\t') continue;
    if (u == 0x7f) continue;
    out += c;
  }
  const auto first = out.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of(" \t\n") - first + 1);
  // At most 1,000 characters, whole UTF-8 sequences.
  out.resize(utf8_prefix(out, kMaxNoteChars).size());
  return out;
}

namespace {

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

std::optional<std::string> window_of(AppHandle& app, const std::string& tab_id) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return std::nullopt;
  auto l = db->lock("ctx: tab_window_id");
  if (!l) return std::nullopt;
  auto w = tabs::tab_window_id(**l, tab_id);
  if (!w || w->empty()) return std::nullopt;
  return *w;
}

std::optional<std::string> stored_url(AppHandle& app, const std::string& tab_id) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return std::nullopt;
  auto l = db->lock("ctx: tab_url");
  if (!l) return std::nullopt;
  auto u = tabs::tab_url(**l, tab_id);
  if (!u) return std::nullopt;
  return *u;
}

}  // namespace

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
  if (action.size() < 4 || action.size() > 11) return false;
  bool too_long = false;
  const auto url = member(body, "url", kMaxCtxUrlBytes, too_long);
  const auto text = member(body, "text", kMaxCtxTextBytes, too_long);
  if (too_long) return false;

  const std::int64_t now = steady_now(app);
  auto& cells = *entry.services;
  if (action == "spell") {
    auto seq = body.find("seq");
    auto id = body.find("id");
    std::uint32_t number = 0;
    if (seq != body.end() && seq->is_number_integer() && seq->get<std::int64_t>() >= 0)
      number = static_cast<std::uint32_t>(seq->get<std::uint64_t>() & 0xffffffffu);
    std::optional<std::int64_t> choice;
    if (id != body.end() && id->is_number_integer() && id->get<std::int64_t>() >= 0) choice = id->get<std::int64_t>();
    finish_spelling_request(app, entry, number, choice);
    return true;
  }
  const bool after_right_click = now - cells.last_right_click_ms <= kMenuGestureMs;
  if (action == "inspect") {
    if (!after_right_click && now - cells.last_inspect_key_ms > kMenuGestureMs) {
      logf("ctx: inspect without a right-click or key press ignored (tab={})", entry.tab_id);
      return true;
    }
    sender.view->show_inspector();
    return true;
  }
  auto menu = body.find("menu");
  const bool this_menu = menu != body.end() && menu->is_number_unsigned() && cells.menu_seq != 0 &&
                         menu->get<std::uint64_t>() == cells.menu_seq;
  if (!after_right_click || !this_menu) {
    logf("ctx: {} without {} ignored (tab={})", action, after_right_click ? "the menu of the last right-click" : "a right-click",
         entry.tab_id);
    return true;
  }
  auto& seams = page_service_seams(app.states());
  if (action == "saveas") {
    if (url->empty()) return true;
    start_save_as(app, sender.view->label(), *url, stored_url(app, entry.tab_id));
  } else if (action == "search") {
    const auto first = text->find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return true;
    const std::string query = text->substr(first, text->find_last_not_of(" \t\r\n\f\v") - first + 1);
    auto window = window_of(app, entry.tab_id);
    if (!window) return true;
    const std::string address = tabs::search_url(query, tabs::workspace_search_engine(app, *window));
    if (seams.open_tab) {
      seams.open_tab(entry.tab_id, address, true);
    } else {
      tabs::open_in_new_tab_core(app, entry.tab_id, address, true, true);
    }
  } else if (action == "opentab") {
    if (url->size() < 4 || !url->starts_with("http")) return true;
    if (seams.open_tab) {
      seams.open_tab(entry.tab_id, *url, false);
    } else {
      tabs::open_in_new_tab_core(app, entry.tab_id, *url, false, true);
    }
  } else if (action == "openprivate") {
    if (!url->starts_with("http")) return true;
    if (seams.open_private_tab) {
      seams.open_private_tab(entry.tab_id, *url);
    } else {
      tabs::open_private_tab_from(app, entry.tab_id, *url);
    }
  } else if (action == "bookmark" || action == "sticky" || action == "fill-login") {
    auto window = window_of(app, entry.tab_id);
    if (!window) return true;
    // The page's address and title as the engine has them, not as the message says.
    app.emit("ctx-action-" + *window, Json{{"action", action},
                                           {"ws", entry.workspace_id},
                                           {"url", sender.view->url()},
                                           {"title", action == "fill-login" ? std::string() : sender.view->title()}});
  } else if (action == "note") {
    // Only what the user typed and saved with their own click or key.
    if (now - entry.last_input_ms > kUserActivationMs) {
      logf("ctx: note without the user's click ignored (tab={})", entry.tab_id);
      return true;
    }
    const std::string note = clean_note_text(*text);
    if (note.empty()) return true;
    if (!seams.timer_append_note) {
      logf("ctx: note refused - no running time entry can take it here (tab={})", entry.tab_id);
      return true;
    }
    if (auto added = seams.timer_append_note(entry.workspace_id, note); !added)
      logf("ctx: note refused - {}", added.error().message);
  } else if (action == "viewsource") {
    if (seams.view_source) {
      seams.view_source(entry.tab_id);
    } else {
      tabs::view_page_source(app, entry.tab_id);
    }
  }
  return true;
}

}  // namespace zv::webviews
