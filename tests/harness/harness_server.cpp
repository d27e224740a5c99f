#include "harness_server.h"
#include "files/commands.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "app/assets.h"
#include "core/log.h"
#include "core/random.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/headless_tab_view.h"
#include "tabs/hooks.h"
#include "timetrack/timer_threads.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::harness {
namespace {

// The HTTP library Brotli-compresses the types it knows at its slowest setting whenever
// the browser offers Brotli: about a second for the front end's bundle and for a list of
// ten thousand contacts, on loopback where it saves nothing. With the charset named (and
// scripts under their other JavaScript type) it leaves them as they are.
constexpr const char* kJsonUncompressed = "application/json; charset=utf-8";
std::string uncompressed_type(std::string_view mime) {
  if (mime.starts_with("text/javascript")) return "application/javascript; charset=utf-8";
  if (mime == "application/json") return kJsonUncompressed;
  return std::string(mime);
}


// The library's set_content copies the text on the worker thread; this keeps the block the
// text was written in.
void set_moved_content(httplib::Response& res, std::string text, const char* type) {
  res.body = std::move(text);
  res.set_header("Content-Type", type);
}

std::string random_token() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) {
    t.push_back(kHex[c >> 4]);
    t.push_back(kHex[c & 15]);
  }
  return t;
}

// Makes the front end's invoke/listen travel over this HTTP face instead of the engine's
// message handler. Requests carry the token; the page learns it from this script, which is
// itself served only to requests that carry it.
std::string shim_script(const std::string& token) {
  return "(function(){var T=" + Json(token).dump() + R"JS(;
var listeners=new Map();
function emit(name,payload){var s=listeners.get(name);if(!s)return;Array.from(s).forEach(function(cb){try{cb({event:name,payload:payload});}catch(e){console.error(e);}});}
window.__ZV__={
 invoke:function(name,args){return fetch("/invoke",{method:"POST",headers:{"Content-Type":"application/json","X-Harness-Token":T},body:JSON.stringify(Object.assign({name:String(name),args:args===undefined?{}:args},window.__ZV_HARNESS_AS__?{as:String(window.__ZV_HARNESS_AS__)}:{}))}).then(function(r){return r.json();}).then(function(a){if(a.ok)return a.value;throw a.error;});},
 listen:function(name,cb){var s=listeners.get(name);if(!s){s=new Set();listeners.set(name,s);}s.add(cb);
  var id=window.__ZV__.invoke("plugin:event|listen",{event:name,target:{kind:"Any"},handler:0}).catch(function(e){console.error(e);return null;});
  return function(){s.delete(cb);id.then(function(n){if(n!==null)window.__ZV__.invoke("plugin:event|unlisten",{event:name,eventId:n}).catch(function(){});});};},
 emit:emit
};
(async function(){try{var r=await fetch("/events",{headers:{"X-Harness-Token":T}});var rd=r.body.getReader();var dec=new TextDecoder();var buf="";
for(;;){var x=await rd.read();if(x.done)break;buf+=dec.decode(x.value,{stream:true});var i;
while((i=buf.indexOf("\n\n"))>=0){var chunk=buf.slice(0,i);buf=buf.slice(i+2);chunk.split("\n").forEach(function(l){if(l.indexOf("data: ")===0){var e=JSON.parse(l.slice(6));emit(e.name,e.payload);}});}}}catch(e){console.error(e);}})();
})();)JS";
}

std::string inject_shim(std::string html) {
  const std::string tag = "<script src=\"/__harness/shim.js\"></script>";
  auto at = html.find("<script");
  if (at == std::string::npos) at = html.find("</head>");
  if (at == std::string::npos) return tag + html;
  html.insert(at, tag);
  return html;
}

// The downloads pages started through "download", by id, for the engine's steps that follow
// (a download outlives its view, as the engine's do).
struct EngineDownloads {
  std::map<std::string, std::shared_ptr<platform::HeadlessDownload>> by_id;
  std::map<std::string, std::string> latest;  // view label -> id of its last download
  int next = 0;
};

Json download_answer(const std::string& id, const platform::HeadlessDownload& d) {
  const char* state = d.finished()                ? "finished"
                      : d.cancelled()             ? "cancelled"
                      : d.ended()                 ? "failed"
                      : d.destination().empty()   ? "waiting"
                                                  : "running";
  return Json{{"id", id},
              {"url", d.url()},
              {"name", d.suggested_name()},
              {"destination", d.destination()},
              {"received", d.received_bytes()},
              {"total", d.total_bytes()},
              {"state", state}};
}

// Raises one engine event on a headless tab view, as the engine would have ("build" makes
// the view first). The answer says what the event gave back.
Result<Json> raise_engine_event(app::App& app, platform::HeadlessShell& shell, EngineDownloads& downloads,
                                const std::string& label, const std::string& event, const Json& args) {
  auto text = [&](const char* key) { return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string(); };
  auto flag = [&](const char* key) { return args.contains(key) && args[key].is_boolean() && args[key].get<bool>(); };
  auto integer = [&](const char* key, std::int64_t fallback) {
    return args.contains(key) && args[key].is_number_integer() ? args[key].get<std::int64_t>() : fallback;
  };
  // A download's steps, each answered with its state: "download-data" {bytes} (written into
  // its file), "download-finish", "download-fail" {reason}. "id" names the download; without
  // it, the view's last one.
  if (event.starts_with("download-")) {
    std::string id = text("id");
    if (id.empty())
      if (auto it = downloads.latest.find(label); it != downloads.latest.end()) id = it->second;
    auto it = downloads.by_id.find(id);
    if (it == downloads.by_id.end()) return fail("no download `{}` (view `{}`)", id, label);
    auto& d = *it->second;
    if (event == "download-data") {
      d.receive(integer("bytes", 0));
    } else if (event == "download-finish") {
      d.finish();
    } else if (event == "download-fail") {
      const std::string reason = text("reason");
      d.fail(reason.empty() ? "failed" : reason);
    } else {
      return fail("unknown engine event `{}`", event);
    }
    return download_answer(id, d);
  }
  // The answer of the next native dialogs: "dialog" {paths} ([]: dismissed).
  if (event == "dialog" || event == "file-drop") {
    std::vector<std::string> paths;
    if (args.contains("paths") && args["paths"].is_array())
      for (const auto& p : args["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    if (event == "dialog") {
      shell.set_file_dialog_answer(paths);
      return Json{{"ok", true}};
    }
    // Files dropped on one of the program's own views, as the desktop's drop hands them over.
    if (!shell.drop_files(label, paths)) return fail("view `{}` takes no file drops", label);
    return Json{{"ok", true}};
  }
  // A window of the program gains or loses the focus, as the desktop reports it:
  // "window-focus" {focused} on the window's label.
  if (event == "window-focus") {
    auto window = shell.window(label);
    if (!window) return fail("no window `{}`", label);
    window->focus_changes(flag("focused"));
    return Json(nullptr);
  }
  if (event == "build") {
    webviews::TabViewBuild b{text("windowLabel"), text("windowId"), text("workspaceId"), text("tabId"), text("url"),
                             flag("private"), flag("muted")};
    // Tabs built here have no row in the tab model (no tab command made them): the harness
    // keeps theirs (address, title, workspace, mute) in front of the model's, so the
    // views' reports still reach the pages.
    auto& seams = webviews::tab_model_seams(app.states());
    static std::map<std::string, webviews::TabRow> rows;
    // Once per program (each test's program has seams of its own).
    static const void* wrapped = nullptr;
    if (wrapped != &seams) {
      wrapped = &seams;
      auto model_row = seams.tab_row;
      seams.tab_row = [model_row](const std::string& id) -> std::optional<webviews::TabRow> {
        if (auto it = rows.find(id); it != rows.end()) return it->second;
        return model_row ? model_row(id) : std::nullopt;
      };
      auto model_nav = seams.write_navigation;
      seams.write_navigation = [model_nav](const std::string& id, const std::string& url,
                                           const std::optional<std::string>& host, bool same) {
        if (auto it = rows.find(id); it != rows.end()) {
          it->second.url = url;
        } else if (model_nav) {
          model_nav(id, url, host, same);
        }
      };
      auto model_title = seams.write_title;
      seams.write_title = [model_title](const std::string& id, const std::string& title) {
        if (auto it = rows.find(id); it != rows.end()) {
          it->second.title = title;
          return true;
        }
        return model_title ? model_title(id, title) : false;
      };
    }
    rows[b.tab_id] = webviews::TabRow{"", "", b.workspace_id, b.window_id, true, b.is_private, b.is_muted};
    auto made = webviews::build_tab_webview(app, b);
    if (!made) return fail(made.error().message);
    return Json((*made)->label());
  }
  // A page of one of the program's other views (an extension window) asks for a new
  // window: {url, gesture, width?, height?}.
  if (event == "page-new-window") {
    auto plain = shell.view(label);
    if (!plain) return fail("no view `{}`", label);
    plain->page_opens_window({text("url"), flag("gesture"), args.contains("width"), args.value("width", 0),
                              args.value("height", 0)});
    return Json(nullptr);
  }
  auto view = shell.tab_view(label);
  if (!view) return fail("no tab view `{}`", label);
  auto& ev = view->events();
  // The page starts a download: {url, name (the engine's proposed file name), total (-1:
  // unknown), gesture (default true: the user clicked the link, a press in the view and
  // the engine's flag)}. The answer is the download's state, with its "id".
  if (event == "download") {
    const bool gesture = !args.contains("gesture") || flag("gesture");
    if (gesture) view->user_input(true);
    auto d = view->page_downloads(text("url"), text("name"), integer("total", -1), gesture);
    const std::string id = "download-" + std::to_string(++downloads.next);
    downloads.by_id[id] = d;
    downloads.latest[label] = id;
    return download_answer(id, *d);
  }
  if (event == "navigate") {
    auto d = view->page_navigates(text("url"), flag("gesture"));
    return Json(d == platform::NavigationDecision::Allow ? "allow" : "cancel");
  }
  if (event == "uri") view->page_changes_address(text("url"));
  else if (event == "title") view->page_sets_title(text("title"));
  else if (event == "audio") view->page_plays_audio(flag("playing"));
  else if (event == "favicon") view->page_sets_favicon(text("png"));
  else if (event == "zoom") view->set_zoom(args.value("factor", 1.0));
  else if (event == "fullscreen" && ev.on_fullscreen) ev.on_fullscreen(flag("entering"));
  else if (event == "input") view->user_input(!args.contains("pointer") || flag("pointer"));
  else if (event == "message")
    view->page_posts(text("world") == "isolated" ? platform::ScriptWorld::Isolated : platform::ScriptWorld::Page,
                     args.contains("text") && args["text"].is_string() ? std::optional<std::string>(text("text"))
                                                                        : std::nullopt);
  else if (event == "new-window" && ev.on_new_window)
    ev.on_new_window({text("url"), flag("gesture"), args.contains("width"), args.value("width", 0), args.value("height", 0)});
  else if (event == "key" && ev.on_key)
    return Json(ev.on_key({args.value("keyval", 0u), flag("ctrl"), flag("shift"), flag("alt"), flag("release")}));
  else if (event == "print" && ev.on_print) ev.on_print();
  // The page's process and loads, for the failure handling: "process-failed" {kind, reason},
  // "hang" {hung} (probes go unanswered until it ends), "hold-loads" {hold}, "respond",
  // "commit", "load-failed" {webError}.
  else if (event == "process-failed") view->process_fails({args.value("kind", 1), args.value("reason", -1), -1});
  else if (event == "hang") {
    view->hold_script_answers(flag("hung"));
    if (!flag("hung")) view->answer_held(Json(1));
  }
  else if (event == "hold-loads") view->hold_loads(flag("hold"));
  else if (event == "respond") view->page_responds(view->url());
  else if (event == "commit") view->page_commits();
  else if (event == "load-failed")
    view->page_finishes(platform::LoadStatus::Failed, args.value("webError", 0),
                        args.contains("error") ? text("error") : std::string("failed"));
  // The addresses the view was asked to load, oldest first.
  else if (event == "loads") return Json(view->inner()->navigations());
  else if (event == "permission") view->page_requests_permission(text("kind"));
  else if (event == "capture")
    view->page_captures({flag("camera") ? platform::CaptureState::Active : platform::CaptureState::None,
                         flag("microphone") ? platform::CaptureState::Active : platform::CaptureState::None,
                         flag("display") ? platform::CaptureState::Active : platform::CaptureState::None});
  // Find in the page: "find-answer" {outcome: "found" | "not-found" | "counted", count}
  // plays the engine's answer; "find-calls" gives what the page was asked so far.
  else if (event == "find-answer" && ev.on_find) {
    const std::string outcome = text("outcome");
    ev.on_find({outcome == "counted" ? platform::FindOutcome::Counted
                : outcome == "not-found" ? platform::FindOutcome::NotFound
                                         : platform::FindOutcome::Found,
                args.value("count", 0u)});
  }
  else if (event == "find-calls") return Json(view->find_calls());
  // The page the program put in place of the address (crash, failed load): {url, html}.
  else if (event == "shown-page") {
    if (view->alternate_pages().empty()) return Json(nullptr);
    const auto& [html, url] = view->alternate_pages().back();
    return Json{{"url", url}, {"html", html}};
  }
  else if (event == "close") {
    // The view closes as the tab model closes tab views, telling their owners.
    view->close();
    std::string tab_id = label.substr(std::min<std::size_t>(label.size(), 6));
    for (auto& c : tab_id) c = c == '_' ? '-' : c;
    if (auto* h = app.states().try_get<tabs::TabViewHooks>(); h && h->tab_view_closed) h->tab_view_closed(app, tab_id);
  }
  else return fail("unknown engine event `{}`", event);
  return Json(nullptr);
}

}  // namespace

struct HarnessServer::Impl {
  app::App& app;
  platform::HeadlessShell& shell;
  httplib::Server server;
  std::string token = random_token();
  int port = 0;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<std::deque<std::string>>> subscribers;
  bool stopping = false;
  EngineDownloads downloads;  // main thread
  // The desktop alerts the program raised, which a test reads at /alerts.
  std::shared_ptr<platform::HeadlessNotifier> alerts;
  // The keyboard and pointer as POST /input sets them (a user present at first).
  std::shared_ptr<platform::HeadlessInput> input;
  ManualClock* clock = nullptr;

  Impl(app::App& a, platform::HeadlessShell& s) : app(a), shell(s) {
    if (!app.states().try_get<platform::Notifier>()) {
      alerts = std::make_shared<platform::HeadlessNotifier>();
      app.states().manage<platform::Notifier>(notices::with_program_fallback(app, alerts));
    }
    if (!app.states().try_get<platform::InputMonitor>()) {
      input = std::make_shared<platform::HeadlessInput>();
      app.states().manage<platform::InputMonitor>(input);
    }
  }

  // Time passing as the program lives it: the clock moves in heartbeat steps, each followed
  // by the timer's heartbeat round.
  Result<Json> move_clock(const Json& body) {
    if (!clock) return fail("the harness runs without --manual-clock");
    auto amount = [&](const char* key) -> std::optional<std::int64_t> {
      auto it = body.find(key);
      if (it == body.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<std::int64_t>();
    };
    if (auto ms = amount("advanceMs")) {
      if (*ms < 0) return fail("advanceMs must not be negative");
      for (std::int64_t left = *ms; left > 0;) {
        const std::int64_t step = std::min<std::int64_t>(left, timetrack::kHeartbeatMs);
        clock->advance_ms(step);
        left -= step;
        timetrack::heartbeat_round(app);
      }
    } else if (auto sleep = amount("suspendMs")) {
      if (*sleep < 0) return fail("suspendMs must not be negative");
      clock->suspend_ms(*sleep);
      timetrack::heartbeat_round(app);
    } else if (auto wall = amount("wallMs")) {
      clock->jump_wall_ms(*wall);
    } else {
      return fail("the request body needs \"advanceMs\", \"suspendMs\" or \"wallMs\" as an integer");
    }
    return Json{{"nowMs", clock->now_ms()}};
  }

  void publish(const platform::RecordedEvent& e) {
    const std::string line =
        "data: " + platform::text_of(Json{{"name", e.name}, {"payload", e.payload}}) +
        "\n\n";
    std::lock_guard l(mutex);
    for (auto& q : subscribers) q->push_back(line);
    cv.notify_all();
  }

  void routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("X-Harness-Token") != token) {
        res.status = 403;
        res.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post("/invoke", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        res.status = 400;
        res.set_content(app::answer_json(fail("the request body is not a JSON object")).dump(), "application/json");
        return;
      }
      auto promise = std::make_shared<std::promise<std::string>>();
      auto future = promise->get_future();
      // The very road a page of the main window takes: on the main thread, through the
      // access check, into the dispatcher. A page that says "as" (a test's
      // window.__ZV_HARNESS_AS__) calls as that view of the program, on that view's address.
      std::string as = std::string(app::kMainWindow);
      if (auto it = body.find("as"); it != body.end()) {
        if (it->is_string()) as = it->get<std::string>();
        body.erase(it);
      }
      const bool posted = shell.post([this, body, promise, as] {
        auto view = shell.find_view(as);
        const std::string url = view && as != app::kMainWindow ? view->url() : std::string(platform::kAppOrigin) + "/index.html";
        app.bridge().handle(as, url, view, body,
                            [promise](platform::BridgeAnswer answer) {
                              // The answer's text is written where the answer was made and
                              // only moved to the worker: written on the worker, each of the
                              // pool's threads grew its own malloc arena to the largest
                              // answer it had sent (megabytes for a long contact list) and
                              // kept it. An answer the command wrote as text goes as it is.
                              std::string text = std::move(answer).text();
                              try {
                                promise->set_value(std::move(text));
                              } catch (const std::future_error&) {
                              }
                            });
      });
      std::string answer;
      if (posted && future.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
        answer = future.get();
      else
        answer = platform::text_of(app::answer_json(fail("the harness is shutting down")));
      set_moved_content(res, std::move(answer), kJsonUncompressed);
    });

    server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      auto queue = std::make_shared<std::deque<std::string>>();
      {
        std::lock_guard l(mutex);
        subscribers.push_back(queue);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [this, queue](size_t, httplib::DataSink& sink) {
            std::deque<std::string> lines;
            {
              std::unique_lock l(mutex);
              cv.wait_for(l, std::chrono::seconds(1), [&] { return stopping || !queue->empty(); });
              if (stopping) {
                l.unlock();
                sink.done();
                return false;
              }
              lines.swap(*queue);
            }
            // Written outside the lock: a client that stops reading must not stall emitters.
            if (lines.empty()) {
              // A comment line keeps the stream alive and tells us when the client left.
              constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
              return sink.write(kKeepAlive.data(), kKeepAlive.size());
            }
            for (const auto& line : lines)
              if (!sink.write(line.data(), line.size())) return false;
            return true;
          },
          [this, queue](bool) {
            std::lock_guard l(mutex);
            std::erase(subscribers, queue);
          });
    });

    // Test-only: raises an engine event on a headless tab view.
    server.Post("/engine", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object() || !body.value("event", Json()).is_string()) {
        res.status = 400;
        res.set_content(app::answer_json(fail("the request body needs \"event\"")).dump(), "application/json");
        return;
      }
      auto promise = std::make_shared<std::promise<Json>>();
      auto future = promise->get_future();
      const bool posted = shell.post([this, body, promise] {
        Json args = body.value("args", Json::object());
        if (!args.is_object()) args = Json::object();
        auto answer = raise_engine_event(app, shell, downloads, body.value("view", std::string()),
                                         body["event"].get<std::string>(), args);
        promise->set_value(app::answer_json(answer));
      });
      Json answer = app::answer_json(fail("the harness is shutting down"));
      if (posted && future.wait_for(std::chrono::seconds(30)) == std::future_status::ready) answer = future.get();
      res.set_content(platform::text_of(answer), "application/json");
    });

    // Test-only: {"advanceMs" | "suspendMs" | "wallMs": n} moves the --manual-clock.
    server.Post("/clock", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      auto answer = body.is_object() ? move_clock(body) : Result<Json>(fail("the request body must be an object"));
      if (!answer) res.status = 400;
      res.set_content(app::answer_json(answer).dump(), "application/json");
    });

    // Test-only: {"idleSeconds": n | null}: seconds since the last input, null: unknown.
    server.Post("/input", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      Result<Json> answer = fail("the request body needs \"idleSeconds\" as an integer or null");
      if (input && body.is_object() && body.contains("idleSeconds")) {
        const auto& v = body["idleSeconds"];
        if (v.is_null()) {
          input->known = false;
          answer = Json(nullptr);
        } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
          input->idle = v.get<std::int64_t>();
          input->known = true;
          answer = Json(nullptr);
        }
      } else if (!input) {
        answer = fail("the program's own input monitor is in use");
      }
      if (!answer) res.status = 400;
      res.set_content(app::answer_json(answer).dump(), "application/json");
    });

    // Test-only: the desktop alerts raised so far, oldest first: [{title, body}].
    server.Get("/alerts", [this](const httplib::Request&, httplib::Response& res) {
      Json list = Json::array();
      if (alerts)
        for (const auto& a : alerts->alerts()) list.push_back({{"title", a.title}, {"body", a.body}});
      res.set_content(platform::text_of(list), "application/json");
    });

    // Test-only: the addresses and files handed to the desktop to open, oldest first,
    // read on the main thread where the shell records them.
    server.Get("/opened", [this](const httplib::Request&, httplib::Response& res) {
      auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
      auto future = promise->get_future();
      const bool posted = shell.post([this, promise] { promise->set_value(shell.opened_with_system()); });
      if (!posted || future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        res.status = 503;
        res.set_content(app::answer_json(fail("the harness is shutting down")).dump(), "application/json");
        return;
      }
      Json list = Json::array();
      for (const auto& u : future.get()) list.push_back(u);
      res.set_content(platform::text_of(list), "application/json");
    });

    // Test-only: what the desktop's clipboard and primary selection hold as text (null:
    // none), read on the main thread where the shell keeps them.
    server.Get("/clipboard", [this](const httplib::Request&, httplib::Response& res) {
      auto promise = std::make_shared<std::promise<Json>>();
      auto future = promise->get_future();
      const bool posted = shell.post([this, promise] {
        Json held = Json::object();
        auto put = [&held](const char* key) {
          return [&held, key](std::optional<std::string> t) { held[key] = t ? Json(*t) : Json(nullptr); };
        };
        shell.read_clipboard_text(platform::Shell::Selection::Clipboard, put("clipboard"));
        shell.read_clipboard_text(platform::Shell::Selection::Primary, put("primary"));
        promise->set_value(std::move(held));
      });
      if (!posted || future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        res.status = 503;
        res.set_content(app::answer_json(fail("the harness is shutting down")).dump(), "application/json");
        return;
      }
      res.set_content(platform::text_of(future.get()), "application/json");
    });

    // Test-only: {"service": false} makes the desktop as one where no notification service
    // answers; true brings it back.
    server.Post("/notifier", [this](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body, nullptr, false);
      Result<Json> answer = Json(nullptr);
      if (!alerts) answer = fail("the program's own notifier is in use");
      else if (!body.is_object() || !body.contains("service") || !body["service"].is_boolean())
        answer = fail("expected {\"service\": true or false}");
      else alerts->service = body["service"].get<bool>();
      if (!answer) res.status = 400;
      res.set_content(app::answer_json(answer).dump(), "application/json");
    });

    server.Post("/shutdown", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"ok\":true}", "application/json");
      shell.post([this] { shell.quit(0); });
    });

    server.Get("/__harness/shim.js", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(shim_script(token), "text/javascript; charset=utf-8");
    });

    // A tab's engine favicon, as the program's scheme serves it to its own pages.
    server.Get(R"(/favicon/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto tab = app::favicon_path_tab(req.path);
      auto png = tab ? webviews::tab_favicon(app.states(), *tab) : std::nullopt;
      if (!png) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(std::move(*png), "image/png");
    });

    server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      const auto& set = app::EmbeddedAssetSet::builtin();
      const std::string path = (req.path == "/" ? "/index.html" : req.path);
      auto bytes = set.get(path);
      if (!bytes) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      if (path == "/index.html") *bytes = inject_shim(std::move(*bytes));
      res.set_header("Content-Security-Policy", app::app_content_security_policy());
      // The library compresses every text/ type whatever its parameters, and a style sheet
      // must be text/css: about 100 ms for the front end's sheet, which holds the first
      // paint of every page. A body of known length from a provider goes out as it is.
      const std::string type = uncompressed_type(app::mime_for_path(path));
      if (bytes->empty()) {
        res.set_content("", type);
        return;
      }
      auto body = std::make_shared<std::string>(std::move(*bytes));
      res.set_content_provider(body->size(), type,
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                               });
    });
  }
};

HarnessServer::HarnessServer(app::App& app, platform::HeadlessShell& shell)
    : impl_(std::make_unique<Impl>(app, shell)) {
  shell.set_event_observer([impl = impl_.get()](const platform::RecordedEvent& e) { impl->publish(e); });
}

HarnessServer::~HarnessServer() {
  impl_->shell.set_event_observer({});
  stop();
}

Result<int> HarnessServer::start(int port) {
  impl_->routes();
  // Small answers go out at once: with Nagle's wait against the browser's delayed
  // acknowledgement, a short call could stall for 40 ms.
  impl_->server.set_tcp_nodelay(true);
  // Every connection a client keeps open holds a worker while it idles (the event streams
  // for good): with the library's few workers, a page's burst of calls queued behind idle
  // connections for their whole keep-alive wait.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port < 0) return fail("cannot bind 127.0.0.1");
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", port)) return fail("cannot bind 127.0.0.1:{}", port);
    impl_->port = port;
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  return impl_->port;
}

void HarnessServer::stop() {
  {
    std::lock_guard l(impl_->mutex);
    impl_->stopping = true;
    impl_->cv.notify_all();
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& HarnessServer::token() const { return impl_->token; }
void HarnessServer::set_manual_clock(ManualClock* clock) { impl_->clock = clock; }
int HarnessServer::port() const { return impl_->port; }

}  // namespace zv::harness
