#include "webviews/popups.h"

#include <map>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "tabs/views.h"
#include "webviews/context_menu.h"
#include "webviews/page_rules.h"
#include "webviews/signin.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::webviews {

using commands::AppHandle;

std::pair<int, int> popup_size(bool has_size, int width, int height, bool blank) {
  const int w = has_size && width >= 200 ? width : (blank ? 1200 : 480);
  const int h = has_size && height >= 200 ? height : (blank ? 850 : 640);
  return {w, h};
}

std::string with_base_element(const std::string& html, const std::string& base) {
  if (base.empty() || (base.size() > 5 && base.starts_with("about:"))) return html;
  std::string lower = html;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("<base") != std::string::npos) return html;
  std::string quoted;
  for (char c : base) {
    if (c == '"') {
      quoted += "&quot;";
    } else {
      quoted += c;
    }
  }
  const std::string element = "<base href=\"" + quoted + "\">";
  const auto head = lower.find("<head");
  const auto close = head == std::string::npos ? std::string::npos : lower.find('>', head);
  if (close == std::string::npos) return element + html;
  return html.substr(0, close + 1) + element + html.substr(close + 1);
}

std::string print_window_caption(const std::string& host, const std::string& title) {
  std::string caption = "Print";
  if (!host.empty()) caption += " - " + host;
  if (title.find_first_not_of(" \t\r\n") != std::string::npos) caption += " - " + title;
  return caption;
}

namespace {

struct Popup {
  std::string tab_id;
  std::string key;  // "popup:N"
  std::shared_ptr<platform::TabView> view;
  std::int64_t last_input_ms = INT64_MIN / 2;  // steady clock of the last native press in it
  std::uint64_t presses = 0;                // native presses in it so far
  std::uint64_t press_spent_on_window = 0;  // the press that opened a window already
  int refused_after_press = 0;  // further opens refused within that press
  // Since when its page shows a sign-in form (the password probe's word, where the engine
  // hands the popup's messages to the popup); none while it shows none.
  std::int64_t form_since_ms = INT64_MIN / 2;
};

struct PopupState {
  std::mutex mutex;
  int next_window = 0;
  std::vector<std::shared_ptr<Popup>> popups;           // open popups, oldest first
  std::map<std::string, std::int64_t> pending_prints;   // tab id → when relayed
  std::map<std::string, std::int64_t> prints_in_flight;  // popup key → when its print began

  void prune() {
    std::erase_if(popups, [](const auto& p) { return !p->view || !p->view->alive(); });
  }
};

PopupState& popup_state(AppHandle& app) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = app.states().try_get<PopupState>()) return *s;
  return app.states().emplace<PopupState>();
}

std::int64_t now_ms(AppHandle& app) { return webviews_state(app.states()).clock.steady_ms(); }

std::string text_of(const Json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The print dialog of a popup, noted as in flight for its window.
void popup_print(AppHandle& app, const std::shared_ptr<Popup>& popup) {
  auto& state = popup_state(app);
  {
    std::lock_guard l(state.mutex);
    state.prints_in_flight[popup->key] = now_ms(app);
  }
  show_print_dialog(app, *popup->view, popup->key);
}

// The relayed print arriving at a popup window.
void deliver_popup_print(AppHandle& app, const std::shared_ptr<Popup>& popup) {
  if (webviews_state(app.states()).marks.recent(popup->key, now_ms(app))) {
    log_line("print: popup relay within 2s of our own preview - ignored");
    return;
  }
  popup_print(app, popup);
}

Result<void> open_popup_for(AppHandle& app, const std::string& tab_id, const platform::NewWindowRequest& request,
                            int width, int height, bool blank);

void run_popup_probe(const std::weak_ptr<Popup>& weak, int number) {
  auto p = weak.lock();
  if (!p || !p->view || !p->view->alive()) return;
  (void)p->view->evaluate_script(kPopupProbeScript,
                                 [number](Result<Json> outcome) { log_line(popup_probe_line(number, outcome)); });
}

// The probes run on the tab views' timer queue and post themselves to the main thread; a
// popup closed by then is left alone.
void start_popup_probes(AppHandle& app, const std::shared_ptr<Popup>& popup) {
  auto& timers = tab_health_state(app.states()).timers;
  int number = 0;
  for (const std::int64_t delay : kPopupProbeDelaysMs) {
    ++number;
    (void)timers.schedule(delay, [&app, weak = std::weak_ptr<Popup>(popup), number] {
      app.shell().post([weak, number] { run_popup_probe(weak, number); });
    });
  }
}

// The menu's fill on a box of the popup: that box takes the focus (a page may have moved
// it), then the opener's window fills as its key would, here.
void fill_from_menu(AppHandle& app, const std::weak_ptr<Popup>& weak) {
  auto p = weak.lock();
  if (!p || !p->view || !p->view->alive()) return;
  p->last_input_ms = now_ms(app);  // the pick is the user's, in this popup
  AppHandle* a = &app;
  p->view->evaluate_isolated("(function(){try{return window.__zctxFocusField?window.__zctxFocusField():0}catch(e){return 0}})()",
                             [a, weak](Result<Json>) {
                               auto popup = weak.lock();
                               if (!popup || !popup->view || !popup->view->alive()) return;
                               auto& seams = tab_model_seams(a->states());
                               auto row = seams.tab_row ? seams.tab_row(popup->tab_id) : std::nullopt;
                               if (!row || row->window_id.empty()) {
                                 logf("PWDIAG {} {} fill from the popup's menu: its tab has no window",
                                      popup->tab_id, popup->key);
                                 return;
                               }
                               a->emit("ctx-action-" + row->window_id, Json{{"action", "fill-login"},
                                                                            {"ws", row->workspace_id},
                                                                            {"url", popup->view->url()},
                                                                            {"title", ""}});
                             });
}

platform::TabViewEvents popup_events(AppHandle& app, std::weak_ptr<Popup> weak) {
  platform::TabViewEvents ev;
  AppHandle* a = &app;
  ev.on_close_request = [a, weak]() {
    auto p = weak.lock();
    if (!p) return true;
    auto& state = popup_state(*a);
    std::int64_t began = INT64_MIN / 2;
    {
      std::lock_guard l(state.mutex);
      if (auto it = state.prints_in_flight.find(p->key); it != state.prints_in_flight.end()) began = it->second;
    }
    if (now_ms(*a) - began < kPrintInFlightMs) {
      log_line("popup close requested - print in flight, window left to the user");
      return false;
    }
    log_line("popup close requested - closing");
    return true;
  };
  ev.on_new_window = [a, weak](const platform::NewWindowRequest& r) {
    auto p = weak.lock();
    if (!p) return;
    const bool blank = r.url.empty() || r.url == "about:blank";
    logf("POPUP newwindow uri={} size={}x{} blank={}", logged_address(*a, p->tab_id, r.url), r.has_size ? r.width : 0,
         r.has_size ? r.height : 0, blank);
    // A popup's page opens more windows only on the user's press in that popup, as a tab's
    // does: the engine's flag alone is the page's word.
    if (!r.user_gesture || now_ms(*a) - p->last_input_ms > kUserActivationMs) {
      log_line("POPUP newwindow refused: no user gesture");
      return;
    }
    if (p->press_spent_on_window == p->presses) {
      if (p->refused_after_press++ == 0) log_line("POPUP newwindow refused: the press opened a window already");
      return;
    }
    p->press_spent_on_window = p->presses;
    p->refused_after_press = 0;
    if (auto opened = open_popup_for(*a, p->tab_id, r, r.has_size ? r.width : 0, r.has_size ? r.height : 0, blank);
        !opened)
      logf("POPUP newwindow: nested open failed {}", opened.error().message);
  };
  ev.on_load = [a, weak](const platform::LoadEvent& l) {
    if (l.phase != platform::LoadPhase::Started) return;
    if (auto p = weak.lock()) logf("POPNAV {}", logged_address(*a, p->tab_id, l.url));
  };
  ev.on_print = [a, weak]() {
    auto p = weak.lock();
    if (!p) return;
    if (now_ms(*a) - p->last_input_ms > kUserActivationMs) {
      log_line("print: popup print refused: no user gesture");
      return;
    }
    popup_print(*a, p);
  };
  ev.on_context_menu = [a, weak](const platform::ContextMenuRequest& request) {
    return popup_context_menu(request, [a, weak] { fill_from_menu(*a, weak); });
  };
  // Of its scripts' words only the password probe's are heard here: whether the page shows
  // a sign-in form, and how a fill went (for the debug log).
  ev.on_page_message = [a, weak](platform::ScriptWorld world, std::optional<std::string> text) {
    auto p = weak.lock();
    auto message = parse_page_message(world, text);
    if (!p || !message || world != platform::ScriptWorld::Isolated) return;
    const auto flag = [&](const char* name) {
      auto it = message->body.find(name);
      return it != message->body.end() && it->is_boolean() && it->get<bool>();
    };
    if (message->kind == "scan") {
      const bool form = flag("pw") || flag("fillable");
      if (!form) {
        p->form_since_ms = INT64_MIN / 2;
      } else if (p->form_since_ms == INT64_MIN / 2) {
        p->form_since_ms = now_ms(*a);
      }
    } else if (message->kind == "filled") {
      logf("PWDIAG {} {} filled ok={}", p->tab_id, p->key, flag("ok") ? "yes" : "no");
    }
  };
  ev.on_user_input = [a, weak](bool) {
    if (auto p = weak.lock()) {
      p->last_input_ms = now_ms(*a);
      ++p->presses;
    }
  };
  return ev;
}

Result<void> open_popup_for(AppHandle& app, const std::string& tab_id, const platform::NewWindowRequest& request,
                            int width, int height, bool blank) {
  if (!request.open_popup) return fail("the engine cannot open a window here");
  auto& state = popup_state(app);
  int count = 0;
  std::string key;
  {
    std::lock_guard l(state.mutex);
    state.prune();
    for (const auto& p : state.popups) count += p->tab_id == tab_id;
    if (count >= kMaxPopupsPerTab) return fail("this tab already has {} sign-in popups open", kMaxPopupsPerTab);
    key = "popup:" + std::to_string(++state.next_window);
  }
  auto popup = std::make_shared<Popup>(Popup{tab_id, key, nullptr});
  const auto [w, h] = popup_size(width > 0 || height > 0, width, height, blank);
  platform::PopupOptions options;
  options.width = w;
  options.height = h;
  auto view = request.open_popup(options, popup_events(app, popup));
  if (!view) return fail("{}", view.error().message);
  popup->view = *view;
  std::optional<std::int64_t> pending;
  {
    std::lock_guard l(state.mutex);
    state.popups.push_back(popup);
    if (auto it = state.pending_prints.find(tab_id); it != state.pending_prints.end()) {
      pending = it->second;
      state.pending_prints.erase(it);
    }
  }
  start_popup_probes(app, popup);
  if (pending && now_ms(app) - *pending < kPendingPrintMs) {
    log_line("print: popup window up - honouring the pending print");
    deliver_popup_print(app, popup);
  }
  return {};
}

}  // namespace

Result<void> open_signin_popup(AppHandle& app, const std::string& tab_id, const platform::NewWindowRequest& request,
                               int width, int height, bool blank) {
  return open_popup_for(app, tab_id, request, width, height, blank);
}

std::string popup_probe_line(int number, const Result<Json>& outcome) {
  if (!outcome) return fmt::format("print: popup diag #{} hr={} -", number, page_text(outcome.error().message));
  std::string report;
  if (!outcome->is_string()) {
    report = page_text(outcome->dump());
  } else {
    const std::string& text = outcome->get_ref<const std::string&>();
    Json body = Json::parse(text, nullptr, false);
    if (body.is_object()) {
      // The page's address keeps no query, fragment, user or token-like part in the log.
      if (auto url = body.find("url"); url != body.end() && url->is_string())
        *url = tabs::redact_url_for_log(url->get<std::string>());
      report = body.dump();
      // The script cuts its texts short; a page that swapped its functions may not.
      if (report.size() > 600) report = page_text(report);
    } else {
      report = page_text(text);  // "ERR ..." from the page
    }
  }
  return fmt::format("print: popup diag #{} hr=ok {}", number, report);
}

std::shared_ptr<platform::TabView> signin_popup_view(AppHandle& app, const std::string& tab_id) {
  // The engine hands a popup's script messages to its opener's view, so the probe's word on
  // a popup's form does not always reach the popup; the user's presses in it always do.
  // The popup last pressed in or last showing a form, when that came after the user's last
  // press in the tab, is where the user signs in.
  std::int64_t latest = INT64_MIN / 2;
  auto& views = webviews_state(app.states()).views;
  if (auto it = views.find(tab_webview_label(tab_id)); it != views.end()) latest = it->second->last_input_ms;
  auto& state = popup_state(app);
  std::lock_guard l(state.mutex);
  state.prune();
  std::shared_ptr<Popup> chosen;
  for (const auto& p : state.popups) {  // oldest first: of two at one moment, the newer
    if (p->tab_id != tab_id) continue;
    const std::int64_t moment = std::max(p->last_input_ms, p->form_since_ms);
    if (chosen ? moment >= latest : moment > latest) {
      latest = moment;
      chosen = p;
    }
  }
  return chosen ? chosen->view : nullptr;
}

int open_popup_count(AppHandle& app, const std::string& tab_id) {
  auto& state = popup_state(app);
  std::lock_guard l(state.mutex);
  state.prune();
  int n = 0;
  for (const auto& p : state.popups) n += p->tab_id == tab_id;
  return n;
}

void relay_popup_print(AppHandle& app, const std::string& tab_id) {
  auto& state = popup_state(app);
  std::shared_ptr<Popup> latest;
  {
    std::lock_guard l(state.mutex);
    state.prune();
    for (const auto& p : state.popups)
      if (p->tab_id == tab_id) latest = p;
    if (!latest) state.pending_prints[tab_id] = now_ms(app);
  }
  if (!latest) {
    logf("print: popup print pending - window not up yet (tab={})", tab_id);
    return;
  }
  logf("print: popup print relayed to window (tab={})", tab_id);
  deliver_popup_print(app, latest);
}

void print_frame_document(AppHandle& app, platform::TabView& view, const Json& message, const std::string& tab_id) {
  const std::string html = text_of(message, "html");
  const std::string base = text_of(message, "base");
  const std::string title = stored_title(app, tab_id, text_of(message, "title"), view.url());
  if (html.size() < kFrameDocumentMin) {
    logf("print: frame document empty - ignored (tab={})", tab_id);
    return;
  }
  if (html.size() > kFrameDocumentMax) {
    logf("print: frame document is {} bytes - too large for a print window, printing the page instead", html.size());
    show_print_dialog(app, view, tab_id);
    return;
  }
  const std::string document = with_base_element(html, base);
  logf("print: frame document -> print window ({} bytes, base={}, title={})", document.size(),
       tabs::redact_url_for_log(base), Json(page_text(title)).dump());
  std::string key;
  {
    auto& state = popup_state(app);
    std::lock_guard l(state.mutex);
    key = "print:" + std::to_string(++state.next_window);
  }
  webviews_state(app.states()).marks.mark(key, now_ms(app));
  platform::PrintWindowOptions options;
  // The site it came from leads, so a page cannot pass its document off as another's.
  options.title = print_window_caption(url_host_part(view.url()), title);
  options.html = document;
  options.on_closed = [key](const std::string& outcome) { logf("print: print window {} closed ({})", key, outcome); };
  if (auto made = view.print_in_window(std::move(options)); !made) {
    logf("print: print window failed {} - printing the page instead", made.error().message);
    show_print_dialog(app, view, tab_id);
  }
}

void connect_popups(AppHandle& app) {
  auto& seams = tab_model_seams(app.states());
  AppHandle* a = &app;
  seams.open_signin_popup = [a](const std::string& tab_id, const platform::NewWindowRequest& request, int width,
                                int height, bool blank) {
    return open_signin_popup(*a, tab_id, request, width, height, blank);
  };
  seams.relay_popup_print = [a](const std::string& tab_id) { relay_popup_print(*a, tab_id); };
  seams.print_frame_document = [a](const std::string& tab_id, const Json& message) {
    auto view = find_tab_view(*a, tab_webview_label(tab_id));
    if (view) print_frame_document(*a, *view, message, tab_id);
  };
}

}  // namespace zv::webviews
