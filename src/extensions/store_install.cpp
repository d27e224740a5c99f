/*
 * Carries a store extension from a page's request to a registered install. The request is a store
 * page's message or a package download; a worker fetches and verifies the package, then the main
 * thread parks it under a number and announces a card. An allowing answer from the window's own
 * toolbar leads to unpacking on a worker and registration on the main thread, while a declined,
 * expired or orphaned card ends as a reported failure. Waiting requests sit in one guarded map,
 * and whoever erases an entry owns it, so answer, expiry and tab close cannot handle the same
 * request twice.
 */
#include "extensions/store_install.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstdio>
#include <fstream>
#include <map>

#include "commands/command.h"
#include "config/origins.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/uuid.h"
#include "extensions/crx.h"
#include "extensions/folders.h"
#include "extensions/profile_steps.h"
#include "platform/tab_view.h"
#include "store/db_state.h"
#include "sync/transfer.h"
#include "tabs/hooks.h"
#include "tabs/views.h"
#include "tabs/runtime.h"
#include "webviews/downloads.h"
#include "webviews/extension_hooks.h"
#include "webviews/page_rules.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/extension_names.h"
#include "workspaces/profile.h"
#include "workspaces/url.h"

namespace zv::extensions {

namespace fs = std::filesystem;
using commands::AppHandle;

namespace {

// An unknown source reads as the Chrome store.
bool from_edge(const std::string& source) { return source == kEdgeSource; }
const char* store_name(const std::string& source) { return from_edge(source) ? "Edge Add-ons store" : "Chrome Web Store"; }

// Travels by value from step to step, so no step depends on the caller or the tab still being
// there.
struct PendingInstall {
  std::string workspace_id;
  std::string window_id;
  std::string view_label;
  std::string store_id;
  std::string site;  // the host of the page that asked
  std::string source = kChromeSource;
  fs::path extensions_dir;
  // Null until fetch_and_ask has verified the download; ask_user and install_allowed dereference
  // it without a test. Being shared, it is not duplicated when the struct is copied.
  std::shared_ptr<VerifiedPackage> package;
};

// Package downloads refused in a view, on the page it shows (main thread): one log line
// for the page, the count when the view shows another.
struct RefusedPackages {
  std::string page;
  int count = 0;
};

struct StoreInstalls {
  Guarded<std::map<std::uint64_t, PendingInstall>> pending;
  std::map<std::string, RefusedPackages> refused_by_view;
  // Numbers are not reused during a run, so a late answer or expiry finds nothing instead of
  // somebody else's request.
  std::atomic<std::uint64_t> next_id{1};
  // Borrowed from the dispatcher at registration. While it is null, run_task runs the job on the
  // caller's own thread, which then blocks for the whole download or unpack.
  asio::thread_pool* pool = nullptr;
};

StoreInstalls& store_installs(commands::StateRegistry& states) {
  if (auto* s = states.try_get<StoreInstalls>()) return *s;
  return states.emplace<StoreInstalls>();
}

void run_task(AppHandle& app, std::function<void()> job) {
  auto& s = store_installs(app.states());
  if (s.pool) asio::post(*s.pool, std::move(job));
  else job();
}

// The text as a log shows it: escaped, at most 200 characters.
std::string for_log(const std::string& text) {
  // dump() escapes line breaks and quotes, so text from a page stays on one log line.
  std::string shown = Json(text).dump();
  if (shown.size() > 200) shown = shown.substr(0, 200) + "…";
  return shown;
}

// The store page's hook lives in our isolated world, so its answers go there too.
void eval_in_view(AppHandle& app, const std::string& label, const std::string& script) {
  // Views are looked up inside the posted step, because the caller may be a worker and the view
  // may be gone by the time it runs; the script is then dropped.
  app.shell().post([&app, label, script] {
    // The shell knows the tab's plain view only; the tab view that reaches the isolated
    // world is the tab views' own.
    if (auto tab = webviews::find_tab_view(app, label)) tab->evaluate_isolated(script);
    else if (auto view = app.shell().find_view(label)) view->evaluate_script(script);
  });
}

// A failure reaches the log, the page and the front end, in that order.
void report_failure(AppHandle& app, const std::string& workspace_id, const std::string& view_label,
                    const std::string& text) {
  std::fprintf(stderr, "Failed to install extension: %s\n", text.c_str());
  logf("EXT install failed ws={}: {}", workspace_id, text);
  // Writing the text as a JSON string keeps its quotes and line breaks inside the script's
  // literal. The && guard turns the call into nothing on a page that has no hook.
  eval_in_view(app, view_label, "window.__zextFail&&window.__zextFail(" + Json(text).dump() + ")");
  app.emit("extension-install-error-" + workspace_id, Json(text));
}

// Must give the same label the window's toolbar view carries, since respond_extension_install
// compares the two. A window "ab-1" gives "toolbar_ab_1", while "torn_b-1" keeps its dash and
// gives "torntoolbar_torn_b-1".
std::string toolbar_label(const std::string& window_id) {
  if (window_id.starts_with("torn_")) return "torntoolbar_" + window_id;
  std::string label = "toolbar_" + window_id;
  std::replace(label.begin(), label.end(), '-', '_');
  return label;
}

// The caller must have taken the entry out of `pending` already; this part only takes the card
// down and reports the reason.
void withdraw(AppHandle& app, std::uint64_t id, const PendingInstall& p, const std::string& why) {
  app.emit("extension-install-withdrawn-" + p.window_id, Json{{"id", id}});
  report_failure(app, p.workspace_id, p.view_label, why);
}

// The card, once the package is fetched and verified (main thread).
void ask_user(AppHandle& app, PendingInstall pending) {
  // The tab can close while the package downloads, and a card would then have no page to answer
  // to.
  if (!app.shell().find_view(pending.view_label)) {
    report_failure(app, pending.workspace_id, pending.view_label, "browser webview not found");
    return;
  }
  auto& s = store_installs(app.states());
  const std::uint64_t id = s.next_id.fetch_add(1);
  const Json& m = pending.package->manifest;
  // These values come from the package's manifest, so a missing or non-string one reads as empty
  // text. An empty name makes the card show the store id instead.
  auto text = [&](const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const bool running = workspace_extension_profile(app, pending.workspace_id)->runs_extensions();
  Json card = {{"id", id},
               {"workspaceId", pending.workspace_id},
               {"storeId", pending.store_id},
               {"name", text("name").empty() ? pending.store_id : text("name")},
               {"version", text("version")},
               {"permissions", manifest_permissions(m)},
               {"source", pending.source},
               {"site", pending.site},
               {"running", running}};
  // Copied out now because `pending` is moved into the map before the event below needs the
  // window.
  const std::string window_id = pending.window_id;
  {
    auto l = s.pending.lock();
    if (!l) return;
    (**l)[id] = std::move(pending);
  }
  // Sent only after the entry is in the map; otherwise a quick answer could meet "unknown install
  // request".
  app.emit("extension-install-confirm-" + window_id, card);
  // The timer's callback only posts, so the lookup and the withdrawal happen on the main thread.
  auto expire = [&app, id] {
    app.shell().post([&app, id] {
      // Moved out of the map so that withdraw runs after the lock is released. It stays empty when
      // the card was answered or withdrawn first, and the expiry then does nothing.
      std::optional<PendingInstall> gone;
      if (auto l = store_installs(app.states()).pending.lock(); l)
        if (auto it = (*l)->find(id); it != (*l)->end()) {
          gone = std::move(it->second);
          (*l)->erase(it);
        }
      if (gone) withdraw(app, id, *gone, "The install request expired.");
    });
  };
  // Without this state no timer is set, and the card stays until it is answered or its tab goes.
  if (auto* health = app.states().try_get<webviews::TabHealthState>())
    health->timers.schedule(kInstallCardExpiryMs, expire);
}

// Streams the package body to disk. The constructor cannot return an error, so a file that failed
// to open is reported by `begin`.
class FileSink final : public sync::DownloadSink {
 public:
  explicit FileSink(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  Result<void> begin(const sync::TransferHead&) override {
    if (!out_) return fail("write crx: {}", std::strerror(errno));
    return {};
  }
  Result<void> write(std::span<const char> bytes) override {
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return fail("write crx: {}", std::strerror(errno));
    return {};
  }
  // Bytes can still sit in the stream's buffer after the last good write, so a full disk may show
  // only at this flush. The file itself stays open until the sink is destroyed.
  bool close() {
    out_.flush();
    return static_cast<bool>(out_);
  }

 private:
  std::ofstream out_;
};

// The worker's part: fetch, verify, then the card on the main thread.
void fetch_and_ask(AppHandle& app, PendingInstall pending) {
  const auto& origins = config::extension_origins();
  if (!origins) return report_failure(app, pending.workspace_id, pending.view_label, origins.error().message);
  const fs::path staging = pending.extensions_dir / kStagingFolder;
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return report_failure(app, pending.workspace_id, pending.view_label, "staging dir: " + ec.message());
  // A fresh name for each request keeps two downloads of the same extension from writing to one
  // file.
  const fs::path file = staging / (uuid_v4() + ".crx");
  // Deletes the downloaded file on every way out of the function. It is declared before `sink` and
  // so destroyed after it, once the stream has closed the file; an open file may refuse deletion
  // on Windows.
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code e;
      fs::remove(p, e);
    }
  } remove{file};
  sync::TransferRequest request;
  const bool edge = from_edge(pending.source);
  request.url = edge ? addons_package_url(origins->addons_update, pending.store_id)
                     : store_package_url(origins->update, pending.store_id);
  request.user_agent = edge ? kEdgeUserAgent : kChromeUserAgent;
  request.limits.connect = std::chrono::seconds(15);
  request.limits.idle = std::chrono::seconds(30);
  // Bounds a transfer that keeps moving too slowly to be useful: a chunk every 20 seconds stays
  // within the 30-second idle limit but still ends at 120.
  request.limits.total = std::chrono::seconds(120);
  request.limits.max_bytes = PackageLimits{}.max_package;
  request.limits.max_redirects = 5;
  FileSink sink(file);
  auto reply = sync::download(request, sink);
  const bool written = sink.close();
  std::string error;
  // The first cause found is the one reported. A 404 with a body is named by its status here
  // instead of going on to verify_crx as if it were a package.
  if (!reply) {
    error = reply.error().kind == sync::TransferFailure::too_large ? kTooLarge : reply.error().text;
  } else if (!reply->success()) {
    error = std::string(store_name(pending.source)) + " returned HTTP " + sync::status_line(reply->status);
  } else if (reply->body_bytes == 0) {
    error = std::string(store_name(pending.source)) + " returned an empty response";
  } else if (!written) {
    error = "write crx: the package could not be saved";
  }
  if (!error.empty()) {
    std::fprintf(stderr, "Failed to download extension %s: %s\n", pending.store_id.c_str(), error.c_str());
    return report_failure(app, pending.workspace_id, pending.view_label, error);
  }
  auto verified = verify_crx(file, {}, pending.store_id);
  if (!verified) return report_failure(app, pending.workspace_id, pending.view_label, verified.error().message);
  // The staged file is deleted when this function returns, so the later unpacking has to work from
  // this object alone.
  pending.package = std::make_shared<VerifiedPackage>(std::move(*verified));
  app.shell().post([&app, pending = std::move(pending)]() mutable { ask_user(app, std::move(pending)); });
}

// After the user allowed it: unpack on a worker, register on the main thread.
void install_allowed(AppHandle& app, PendingInstall p) {
  auto folder = unpack_verified(*p.package, p.extensions_dir);
  // Released before `p` is copied into the callbacks below, which would otherwise keep the package
  // in memory until registration ends.
  p.package.reset();
  if (!folder) return report_failure(app, p.workspace_id, p.view_label, folder.error().message);
  app.shell().post([&app, p, folder = *folder] {
    auto profile = workspace_extension_profile(app, p.workspace_id);
    // Kept for the closing message: where the engine runs no extensions the install can still
    // succeed, and the page then gets a notice along with its success call.
    const bool running = profile->runs_extensions();
    install_extension_into_workspace(profile, folder, p.extensions_dir, [&app, p, running](Result<std::string> id) {
      if (!id) return report_failure(app, p.workspace_id, p.view_label, id.error().message);
      std::printf("Installed extension from %s store: %s\n", p.source.c_str(), id->c_str());
      logf("extension installed from {} store: {}", p.source, *id);
      workspaces::start_extension_audit(app, p.view_label, p.workspace_id, true);
      app.emit("extension-installed-" + p.workspace_id, Json(*id));
      // Pins the new extension in the workspace. A row that clashes with an existing pin is
      // ignored, and a missing database or a failed insert leaves the install standing.
      if (auto* db = app.states().try_get<store::DbState>())
        if (auto l = db->lock("extensions: store pin"))
          (void)(*l)->execute("INSERT OR IGNORE INTO extension_pins (workspace_id, extension_id) VALUES (?1, ?2)",
                              p.workspace_id, *id);
      eval_in_view(app, p.view_label,
                   running ? std::string("window.__zextDone&&window.__zextDone()")
                           : "window.__zextDone&&window.__zextDone(" + Json(platform::kExtensionsNotRunNotice).dump() + ")");
      app.emit("extension-installed-" + p.workspace_id, Json(*id));
      app.emit("extension-pins-changed-" + p.workspace_id, Json(nullptr));
    });
  });
}

// The workspace id stands in for the window when there is no tab model to ask or the tab's row
// names no window. A tab without a row gives nullopt: the message handler then drops the request,
// while on_package_download falls back to the workspace id.
std::optional<std::string> window_of_tab(AppHandle& app, const std::string& tab_id, const std::string& workspace_id) {
  auto& seams = webviews::tab_model_seams(app.states());
  if (!seams.tab_row) return workspace_id;
  auto row = seams.tab_row(tab_id);
  if (!row) return std::nullopt;
  return row->window_id.empty() ? workspace_id : row->window_id;
}

// Which store an origin's pages belong to: exactly one of the two configured origins.
std::optional<std::string> store_of_origin(const std::string& origin) {
  const auto& origins = config::extension_origins();
  // Unreadable settings match no store. An empty origin is turned away here, so it cannot equal a
  // setting that is itself empty.
  if (!origins || origin.empty()) return std::nullopt;
  if (origin == origins->store) return kChromeSource;
  if (origin == origins->addons_store) return kEdgeSource;
  return std::nullopt;
}

// "host[:port]" of an origin.
std::string origin_host(const std::string& origin) {
  const auto scheme = origin.find("://");
  // With the scheme "https" the marker starts at 5, so the host is kept from position 8 on.
  return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

// A package download a page started: only a store's own page, right after the user's
// press in its view, asks for an install (the program then fetches the package itself);
// everything else is cancelled and fetches nothing. A package asked for by its address is
// always the extension store's, whichever store's page started it.
void on_package_download(AppHandle& a, const webviews::PackageDownload& d) {
  const auto id = store_id_from_package_url(d.url);
  const std::string page_origin = workspaces::site_origin(d.page_url).value_or("");
  const bool from_store = store_of_origin(page_origin).has_value();
  // The first failed check gives the logged reason; the pointer stays null only when all three
  // pass.
  const char* refused = !id           ? "not a store package"
                        : !from_store ? "not the store's page"
                        : !d.recent_press ? "no press in the view before the request"
                                          : nullptr;
  if (refused) {
    auto& seen = store_installs(a.states()).refused_by_view[d.view_label];
    if (seen.page != d.page_url) {
      if (seen.count > 1)
        logf("DOWNLOAD extension packages cancelled on {}: {} in all", tabs::redact_url_for_log(seen.page), seen.count);
      seen = {d.page_url, 0};
    }
    // If a page tries five times, the first refusal writes the log line and the error event and
    // the other four end here. The total of 5 is logged when a package is next refused in this
    // view on a different page.
    if (seen.count++ > 0) return;
    logf("DOWNLOAD extension package cancelled - {} (page {}, package {})", refused,
         tabs::redact_url_for_log(d.page_url), tabs::redact_url_for_log(d.url));
    a.emit("extension-install-error-" + d.workspace_id,
           Json("Extension packages from web pages are not installed. Add extensions from the store."));
    return;
  }
  std::string tab_id;
  auto& state = webviews::webviews_state(a.states());
  if (auto it = state.views.find(d.view_label); it != state.views.end()) tab_id = it->second->tab_id;
  auto window = window_of_tab(a, tab_id, d.workspace_id);
  start_store_install(a, *id, d.workspace_id, window.value_or(d.workspace_id), d.view_label, origin_host(page_origin),
                      kChromeSource);
}

}  // namespace

// The id and the words after it are together the value of the one parameter `x`, so their own =
// and & are written as %3D and %26. The id is inserted unescaped and must be one that
// is_extension_id accepts.
std::string store_package_url(const std::string& update_origin, const std::string& id) {
  return update_origin +
         "/service/update2/crx?response=redirect&os=win&arch=x64&os_arch=x86_64&nacl_arch=x86-64&prod=chrome"
         "&prodchannel=stable&prodversion=124.0.6367.91&lang=en-US&acceptformat=crx3&x=id%3D" +
         id + "%26installsource%3Dondemand%26uc";
}

std::string addons_package_url(const std::string& update_origin, const std::string& id) {
  return update_origin +
         "/extensionwebstorebase/v1/crx?response=redirect&prod=chromiumcrx&prodchannel=&x=id%3D" + id +
         "%26installsource%3Dondemand%26uc";
}

std::optional<std::string> store_id_from_package_url(const std::string& url) {
  // Both texts have to be tried, because "prod=chromiumcrx" does not contain "prod=chrome".
  if (url.find("prod=chromiumcrx") == std::string::npos && url.find("prod=chrome") == std::string::npos)
    return std::nullopt;
  const auto at = url.find("id%3D");
  if (at == std::string::npos) return std::nullopt;
  // Skips the five characters of "id%3D" and collects lowercase letters up to the first other
  // character. From "x=id%3Dabc%26uc" this takes "abc", which is_extension_id then judges.
  std::size_t end = at + 5;
  while (end < url.size() && url[end] >= 'a' && url[end] <= 'z') ++end;
  const std::string id = url.substr(at + 5, end - at - 5);
  if (!is_extension_id(id)) return std::nullopt;
  return id;
}

// Expects an id that has passed is_extension_id and a request already found to come from a store
// page after a press. Both callers check this first, and it is not checked again here.
void start_store_install(AppHandle& app, const std::string& store_id, const std::string& workspace_id,
                         const std::string& window_id, const std::string& view_label, const std::string& site,
                         const std::string& source) {
  PendingInstall p;
  p.source = from_edge(source) ? kEdgeSource : kChromeSource;
  p.workspace_id = workspace_id;
  p.window_id = window_id;
  p.view_label = view_label;
  p.store_id = store_id;
  p.site = site;
  // Resolved before the worker starts, so a workspace without a usable folder fails before
  // anything is fetched.
  auto dir = workspaces::workspace_extensions_dir(app, workspace_id);
  if (!dir) return report_failure(app, workspace_id, view_label, dir.error().message);
  p.extensions_dir = *dir;
  logf("zext install request: {} ws={} from the {} store", store_id, workspace_id, p.source);
  run_task(app, [&app, p = std::move(p)]() mutable { fetch_and_ask(app, std::move(p)); });
}

bool on_store_page_message(AppHandle& app, const StoreMessageSource& source, const Json& message) {
  // A store message is a few short texts; anything over 1 MiB is not one.
  if (const auto text = message.dump(); text.size() > (1u << 20)) {
    logf("zext dropped: {} bytes {}", text.size(), for_log(text));
    return false;
  }
  // The configured origins are https, or plain http only to a loopback override.
  const auto store = store_of_origin(source.origin);
  if (!store) {
    logf("zext dropped: not the store's page ({}) {}", for_log(source.origin), for_log(message.dump()));
    return false;
  }
  // Handled after the origin check but ahead of the id and press checks, because a diagnostic
  // message carries neither and starts nothing beyond a log line.
  if (auto op = message.find("op"); op != message.end() && op->is_string() && op->get<std::string>() == "diag") {
    auto detail = message.find("detail");
    logf("zext diag: href={} detail={}", for_log(source.origin),
         detail != message.end() && detail->is_boolean() && detail->get<bool>());
    return true;
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_string() || !is_extension_id(id->get<std::string>())) {
    logf("zext dropped: bad id {}", for_log(message.dump()));
    return false;
  }
  if (!source.recent_press) {
    logf("zext dropped: no press in the view before the request {}", for_log(message.dump()));
    return false;
  }
  start_store_install(app, id->get<std::string>(), source.workspace_id, source.window_id, source.view_label,
                      origin_host(source.origin), *store);
  // True means the request was taken up, not that it worked; the outcome arrives later through the
  // page's hook and the events.
  return true;
}

Result<void> respond_extension_install(AppHandle& app, const std::string& calling_view, std::uint64_t id, bool allow) {
  auto& s = store_installs(app.states());
  PendingInstall p;
  {
    auto l = ZV_TRY(s.pending.lock());
    auto it = l->find(id);
    if (it == l->end()) return fail("unknown install request");
    // Tested before the entry is erased, so an answer from the wrong view leaves the card standing
    // for the right one.
    if (calling_view != toolbar_label(it->second.window_id)) return fail("not allowed from this view");
    p = std::move(it->second);
    l->erase(it);
  }
  // The card comes down for either answer, before the unpacking starts.
  app.emit("extension-install-withdrawn-" + p.window_id, Json{{"id", id}});
  // From here on problems go through report_failure and the command still succeeds, because the
  // answer itself was accepted.
  if (allow && !app.shell().find_view(p.view_label)) {
    report_failure(app, p.workspace_id, p.view_label, "The tab that asked for the extension was closed.");
    return {};
  }
  if (!allow) {
    report_failure(app, p.workspace_id, p.view_label, "The install was declined.");
    return {};
  }
  run_task(app, [&app, p = std::move(p)]() mutable { install_allowed(app, std::move(p)); });
  return {};
}

// A label takes that view's cards, whether or not the shell can still find the view. An empty
// label takes the cards whose view the shell no longer finds, which suits a destroyed window that
// may have held several tabs.
void withdraw_install_cards(AppHandle& app, const std::string& view_label) {
  // Filled under the lock and worked through after it, so no event is sent while the map is held.
  std::vector<std::pair<std::uint64_t, PendingInstall>> gone;
  if (auto l = store_installs(app.states()).pending.lock(); l) {
    for (auto it = (*l)->begin(); it != (*l)->end();) {
      if (it->second.view_label == view_label || (view_label.empty() && !app.shell().find_view(it->second.view_label))) {
        gone.emplace_back(it->first, std::move(it->second));
        it = (*l)->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, p] : gone) withdraw(app, id, p, "The tab that asked for the extension was closed.");
}

void register_store_install(commands::Dispatcher& d, AppHandle& app) {
  using commands::Application;
  using commands::Arg;
  using commands::CallingView;
  using commands::command;
  using commands::CommandKind;
  using commands::params;
  // The pool is borrowed, so it has to outlive the jobs that run_task posts to it.
  store_installs(app.states()).pool = &d.pool();
  d.add(command("respond_extension_install", CommandKind::Sync,
                params(Application{}, CallingView{}, Arg<std::uint64_t>("id"), Arg<bool>("allow")),
                [](AppHandle& a, const std::shared_ptr<platform::View>& view, std::uint64_t id, bool allow) {
                  // A call without a view passes an empty label, which never equals a toolbar
                  // label because those start with a fixed prefix.
                  return respond_extension_install(a, view ? view->label() : std::string(), id, allow);
                }));
  auto& web = webviews::webviews_state(app.states());
  web.channel.add("zext", platform::ScriptWorld::Isolated,
                  [](const webviews::PageSender& s, const webviews::PageMessage& m) {
                    if (!s.app || !s.view) return false;
                    auto& a = *s.app;
                    StoreMessageSource source;
                    source.workspace_id = s.workspace_id;
                    source.view_label = s.view->label();
                    source.origin = s.origin;
                    auto& state = webviews::webviews_state(a.states());
                    // The press counts when the view's last input is at most kUserActivationMs
                    // old, the limit itself included. A view missing from the map leaves the field
                    // at its default.
                    if (auto it = state.views.find(source.view_label); it != state.views.end())
                      source.recent_press =
                          state.clock.steady_ms() - it->second->last_input_ms <= webviews::kUserActivationMs;
                    auto window = window_of_tab(a, s.tab_id, s.workspace_id);
                    if (!window) return false;
                    source.window_id = *window;
                    // The result is dropped on purpose of the return below: a refused message has
                    // been logged and still counts as handled.
                    on_store_page_message(a, source, m.body);
                    return true;
                  });
  // A card whose tab went with its window is withdrawn, and so is one whose tab closes (or
  // sleeps, or is swapped) while its window stays open.
  app.shell().on_window_destroyed([&app](const std::string&) { withdraw_install_cards(app, ""); });
  auto& tab_hooks = tabs::tab_view_hooks(app.states());
  // The hook set earlier is kept in `before` and runs first; assigning without it would cut off
  // whoever registered before.
  tab_hooks.tab_view_closed = [before = tab_hooks.tab_view_closed](AppHandle& a, const std::string& tab_id) {
    if (before) before(a, tab_id);
    if (auto label = tabs::tab_webview_label(tab_id)) withdraw_install_cards(a, *label);
  };
  // Unlike the closed hook above, this assignment does not chain, so a handler set earlier is
  // replaced.
  webviews::extension_view_hooks(app.states()).on_store_download_starting = &on_package_download;
}

}  // namespace zv::extensions
