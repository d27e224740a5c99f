// The tab views' engine contexts: one for each web profile (and for each workspace's
// private profile), with their cookies, favicons and notification answers.
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/log.h"
#include "platform/gtk/engine_run_store.h"
#include "platform/gtk/gtk_tab_view_internal.h"

namespace zv::platform::gtk_detail {
namespace {

// Downloads, page sources, the spell checker in the user's languages (those with a
// dictionary here, else American English): once for each web profile's context.
void prepare_web_context(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
  serve_page_sources(context);
  std::vector<std::string> languages;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string lang = *name;
    if (lang == "C" || lang == "POSIX" || lang.find_first_of(".@") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::exists("/usr/share/hunspell/" + lang + ".dic", ec) &&
        std::find(languages.begin(), languages.end(), lang) == languages.end())
      languages.push_back(lang);
  }
  if (languages.empty()) languages.push_back("en_US");
  std::vector<const gchar*> list;
  for (const auto& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

// --- Engine contexts ---------------------------------------------------------------------

// The notification answers of each profile (by its key), read whenever the engine starts a
// page process of one of its contexts: pages that look at Notification.permission before
// asking see what the user answered.
struct NotificationOrigins {
  std::vector<std::string> allowed, denied;
};
std::map<std::string, NotificationOrigins>& notification_origins() {
  static std::map<std::string, NotificationOrigins> origins;
  return origins;
}

GList* security_origins(const std::vector<std::string>& origins) {
  GList* list = nullptr;
  for (const auto& o : origins) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(o.c_str());
    // Opaque origins (no scheme or host) cannot be granted anything.
    if (!origin || !webkit_security_origin_get_protocol(origin) || !webkit_security_origin_get_host(origin)) {
      if (origin) webkit_security_origin_unref(origin);
      continue;
    }
    list = g_list_prepend(list, origin);
  }
  return g_list_reverse(list);
}

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  const auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(context), "zv-profile-key"));
  if (!key) return;
  auto& map = notification_origins();
  auto it = map.find(key);
  if (it == map.end()) return;
  GList* allowed = security_origins(it->second.allowed);
  GList* denied = security_origins(it->second.denied);
  webkit_web_context_initialize_notification_permissions(context, allowed, denied);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void follow_notification_permissions(WebKitWebContext* context, const std::string& profile_key) {
  g_object_set_data_full(G_OBJECT(context), "zv-profile-key", g_strdup(profile_key.c_str()), g_free);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(&on_initialize_notification_permissions),
                   nullptr);
}

// Web profiles live until they are released: their views come and go, their cookies and
// caches stay.
std::map<std::string, WebKitWebContext*>& web_contexts() {
  static std::map<std::string, WebKitWebContext*> contexts;
  return contexts;
}

// Contexts of released profiles, held only by their last views and downloads (weakly here).
// A profile taken up again before they go joins the same context: two contexts on one
// folder would share its cookie file and stores.
std::map<std::string, GWeakRef*>& released_contexts() {
  static std::map<std::string, GWeakRef*> contexts;
  return contexts;
}

void forget_released(std::map<std::string, GWeakRef*>::iterator it) {
  g_weak_ref_clear(it->second);
  delete it->second;
  released_contexts().erase(it);
}

}  // namespace

// Drops a reference from an idle turn of the main loop, never inside an engine call that
// may still use the object.
void unref_when_idle(gpointer object) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object, nullptr);
}

namespace {

// A site's web process measures its own memory every so often, reading the whole of its
// /proc/self/smaps, some 25 ms for a plain page's 1,300 mappings and more for a heavy site;
// at the engine's default of every 30 s that reading was most of what an idle tab's process
// cost, and once a minute still more than half. The measure acts only past a third of the
// engine's limit (the machine's memory, at most 3 GiB), and the engine's watch of the whole
// system's memory tells every process at once when memory runs short, so every five
// minutes sheds a page grown that large in good time.
constexpr double kSitePagesPollSeconds = 300;

WebKitWebContext* new_site_context(WebKitWebsiteDataManager* data) {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kSitePagesPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

// Private profiles are held only by their views (weakly here), so the ephemeral store goes
// with the last private view of the workspace and the next one starts empty.
std::map<std::string, GWeakRef*>& private_contexts() {
  static std::map<std::string, GWeakRef*> contexts;
  return contexts;
}

// --- A page process started ahead of a tab ----------------------------------------------

// The one profile whose tab view is likely in a moment, with a view of nothing that started
// its context's processes. The tab view made next for the profile is related to it and takes
// its page process over (the spare goes as the tab comes), instead of waiting some 200 ms
// for a process of its own; a tab so made has the process to itself from then on, as every
// tab has.
struct Spare {
  std::string profile_key;
  WebKitWebView* view = nullptr;  // owned
  guint expiry = 0;
  // The context was built for the spare: it goes with it unless something else used it.
  bool made_context = false;
};
std::optional<Spare>& spare() {
  static std::optional<Spare> s;
  return s;
}

// Long enough for the click that follows a pointer at rest on a card, short enough that a
// card passed over holds no processes for long.
constexpr guint kSpareSeconds = 10;

void drop_spare(bool release_context = true);

// The run folder the profiles' icon databases live in; none until the shell opens one (the
// engine then keeps no icons at all).
std::optional<std::filesystem::path>& run_store() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

// A web profile's context in web_contexts and released_contexts.
std::string context_key(const WebProfile& p) { return p.key + "\n" + p.data_dir + "\n" + p.cache_dir; }

// Anything but the spare using the profile's context keeps it past the spare.
void profile_used(const std::string& profile_key) {
  if (spare() && spare()->profile_key == profile_key) spare()->made_context = false;
}

// A new reference to the web profile's context, made on first use (also before any view
// of the profile exists: the cookie store is reachable from the start).
WebKitWebContext* web_context(const WebProfile& p, bool for_spare = false) {
  const std::string key = context_key(p);
  if (!for_spare) profile_used(p.key);
  auto& map = web_contexts();
  if (auto it = map.find(key); it != map.end()) return WEBKIT_WEB_CONTEXT(g_object_ref(it->second));
  if (auto it = released_contexts().find(key); it != released_contexts().end()) {
    gpointer live = g_weak_ref_get(it->second);
    forget_released(it);
    if (live) {
      map.emplace(key, WEBKIT_WEB_CONTEXT(live));  // the weak ref's reference is the map's
      return WEBKIT_WEB_CONTEXT(g_object_ref(live));
    }
  }
  // The profile and its cache are the user's alone from the start: the engine writes its
  // files as others may read them, and its cache keeps whole addresses.
  for (const auto* dir : {&p.data_dir, &p.cache_dir}) {
    if (dir->empty()) continue;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  WebKitWebsiteDataManager* data = new_profile_data_manager(p.data_dir, p.cache_dir);
  if (!p.data_dir.empty()) {
    // Cookies stay in memory unless given a file; a workspace keeps its sign-ins.
    std::error_code ec;
    std::filesystem::create_directories(p.data_dir, ec);
    const std::string file = (std::filesystem::path(p.data_dir) / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = new_site_context(data);
  g_object_unref(data);
  // Without a run folder the engine has nowhere to keep its cache but the profile, which
  // outlasts the run: it keeps none.
  if (!p.data_dir.empty() && !run_disk_cache(p.data_dir))
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The engine keeps the pages' icons so the strip can show them without asking any outside
  // service; for the run only, as its database files every address that showed one.
  if (run_store() && !p.data_dir.empty()) {
    const auto icons = run_store_profile(*run_store(), p.data_dir);
    std::error_code ec;
    std::filesystem::create_directories(icons, ec);
    std::filesystem::permissions(icons, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    webkit_web_context_set_favicon_database_directory(context, icons.c_str());
  }
  map.emplace(key, context);
  prepare_web_context(context);
  follow_notification_permissions(context, p.key);
  return WEBKIT_WEB_CONTEXT(g_object_ref(context));
}

WebKitCookieManager* cookie_manager_of(WebKitWebContext* context) {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

}  // namespace

// A new reference to the context for these options.
WebKitWebContext* context_for(TabViewHost& host, const TabViewOptions& o) {
  switch (o.kind) {
    case TabViewKind::BuiltIn:
      return WEBKIT_WEB_CONTEXT(g_object_ref(host.own_context()));
    case TabViewKind::Private: {
      auto& map = private_contexts();
      auto it = map.find(o.profile_key);
      if (it != map.end()) {
        if (gpointer live = g_weak_ref_get(it->second)) return WEBKIT_WEB_CONTEXT(live);
      } else {
        it = map.emplace(o.profile_key, new GWeakRef).first;
        g_weak_ref_init(it->second, nullptr);
      }
      WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
      WebKitWebContext* context = new_site_context(data);
      g_object_unref(data);
      g_weak_ref_set(it->second, context);
      prepare_web_context(context);
      follow_notification_permissions(context, o.profile_key);
      return context;
    }
    case TabViewKind::Web:
      return web_context({o.profile_key, o.data_dir, o.cache_dir});
  }
  return nullptr;
}

void release_profile_context(const std::string& profile_key) {
  if (spare() && spare()->profile_key == profile_key) drop_spare(false);  // its context goes now anyway
  // Contexts already gone leave empty weak references behind: tidied on every release.
  for (auto it = released_contexts().begin(); it != released_contexts().end();) {
    auto next = std::next(it);
    if (gpointer live = g_weak_ref_get(it->second)) {
      g_object_unref(live);
    } else {
      forget_released(it);
    }
    it = next;
  }
  const std::string prefix = profile_key + "\n";
  auto& map = web_contexts();
  for (auto it = map.begin(); it != map.end();) {
    if (!it->first.starts_with(prefix)) {
      ++it;
      continue;
    }
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, it->second);
    if (auto old = released_contexts().find(it->first); old != released_contexts().end()) forget_released(old);
    released_contexts().emplace(it->first, weak);
    unref_when_idle(it->second);
    it = map.erase(it);
  }
}

namespace {

// The spare out of its place, its expiry stopped.
std::optional<Spare> take_spare() {
  auto s = std::exchange(spare(), std::nullopt);
  if (s && s->expiry) g_source_remove(s->expiry);
  return s;
}

// Lets the spare go, and with it the context built for it unless `release_context` is
// false (the caller lets the context go itself).
void drop_spare(bool release_context) {
  auto s = take_spare();
  if (!s) return;
  unref_when_idle(s->view);
  if (release_context && s->made_context) release_profile_context(s->profile_key);
}

}  // namespace

void prepare_profile_context(const WebProfile& profile) {
  auto arm = [](Spare& s) {
    if (s.expiry) g_source_remove(s.expiry);
    s.expiry = g_timeout_add_seconds(kSpareSeconds, [](gpointer) -> gboolean {
      spare()->expiry = 0;
      drop_spare();
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  if (spare() && spare()->profile_key == profile.key) {
    arm(*spare());
    return;
  }
  drop_spare();
  const bool made = !web_contexts().contains(context_key(profile));
  WebKitWebContext* context = web_context(profile, true);
  // A view is the only way the engine starts a context's processes; an empty page in it
  // starts the page process without taking any site.
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context)));
  g_object_unref(context);
  webkit_web_view_load_html(view, "", nullptr);
  spare() = Spare{profile.key, view, 0, made};
  arm(*spare());
}

WebKitWebView* take_spare_view(const std::string& profile_key, WebKitWebContext* context) {
  if (!spare() || spare()->profile_key != profile_key || webkit_web_view_get_context(spare()->view) != context)
    return nullptr;
  return take_spare()->view;
}

void release_engine_contexts() {
  drop_spare(false);
  // As at a release of each profile, but at once: no engine call is under way now. The
  // weak references still join a profile taken up again (a later shell of this process)
  // to a context that has not gone yet.
  for (auto& [key, context] : std::exchange(web_contexts(), {})) {
    if (auto old = released_contexts().find(key); old != released_contexts().end()) forget_released(old);
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, context);
    released_contexts().emplace(key, weak);
    g_object_unref(context);
  }
}

std::optional<std::filesystem::path> run_disk_cache(const std::string& profile_data_dir) {
  if (!run_store() || profile_data_dir.empty()) return std::nullopt;
  return run_store_profile(*run_store(), profile_data_dir) / "http-cache";
}

WebKitWebsiteDataManager* new_profile_data_manager(const std::string& data_dir, const std::string& cache_dir) {
  // Made by the engine when it first writes there, inside the run folder closed to others.
  const auto disk_cache = run_disk_cache(data_dir);
  // The engine keeps each page it caches with its whole address (a sign-in sent by GET puts
  // the password in it) and writes what it holds as it ends, after anything the program can
  // clear: its HTTP cache lives in the run folder, which goes with the run. What else the
  // profile's cache folder keeps (the pages' own Cache API stores) stays the profile's.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), "disk-cache-directory",
      disk_cache ? disk_cache->c_str() : nullptr, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

namespace {

std::vector<pid_t> engine_network_processes();

// The engine's network processes already running when the run folder opened: a run before
// this one in the same process (tests) left them, and they do not end with this one.
std::vector<pid_t>& network_processes_before() {
  static std::vector<pid_t> pids;
  return pids;
}

}  // namespace

void open_engine_run_store(const std::string& data_dir) {
  network_processes_before() = engine_network_processes();
  auto dir = open_run_store(data_dir, run_store_places());
  if (!dir) {
    logf("engine: the pages' icons are not kept - {}", dir.error().message);
    run_store().reset();
    return;
  }
  run_store() = *dir;
}

namespace {

// The engine's network processes this process started and that have not ended (a zombie
// has): they write the HTTP cache, also as they end.
std::vector<pid_t> engine_network_processes() {
  std::vector<pid_t> out;
  const pid_t me = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string line;
    std::getline(in, line);
    // "pid (name) state parent ...": the name may hold spaces and brackets.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != me || state == 'Z') continue;
    if (line.substr(open + 1, close - open - 1).starts_with("WebKitNetworkP")) out.push_back(std::stoi(name));
  }
  return out;
}

bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Once every context is let go the engine ends its network processes, in steps its main-loop
// work takes; a process some context still holds is not waited for past `limit`.
bool wait_for_engine_network_end(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto pids = engine_network_processes();
  std::erase_if(pids, [](pid_t p) {
    const auto& before = network_processes_before();
    return std::find(before.begin(), before.end(), p) != before.end();
  });
  while (true) {
    std::erase_if(pids, process_ended);
    if (pids.empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void close_engine_run_store() {
  auto dir = std::exchange(run_store(), std::nullopt);
  if (!dir) return;
  // The network process writes what it holds of the HTTP cache as it ends: the folder goes
  // after that, or it would be made again around those files. One that something still
  // holds is not waited for long (quitting would hang on it): what it writes later lands
  // in the folder in memory again, never in the data folder, and the next start empties it.
  if (!wait_for_engine_network_end(std::chrono::seconds(3)))
    logf("engine: its network process is still running; the run folder {} goes before it ends", dir->string());
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
  if (ec) logf("engine: the run folder {} was not removed - {}", dir->string(), ec.message());
}

void clear_profile_site_cache(const std::string& profile_key, const std::string& host) {
  const std::string prefix = profile_key + "\n";
  for (const auto& [key, context] : web_contexts())
    if (key.starts_with(prefix)) clear_site_cache_of(webkit_web_context_get_website_data_manager(context), host, {});
}

void lookup_profile_favicon(const std::string& profile_key, const std::string& page_url,
                            std::function<void(std::optional<std::string>)> done) {
  const std::string prefix = profile_key + "\n";
  WebKitFaviconDatabase* db = nullptr;
  for (const auto& [key, context] : web_contexts()) {
    // Without a run folder no context keeps icons.
    if (!run_store() || !key.starts_with(prefix)) continue;
    db = webkit_web_context_get_favicon_database(context);
    break;
  }
  if (!db || page_url.empty()) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> f(
              static_cast<std::function<void(std::optional<std::string>)>*>(p));
          (*f)(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        new std::function<void(std::optional<std::string>)>(std::move(done)), nullptr);
    return;
  }
  struct Pending {
    std::function<void(std::optional<std::string>)> done;
  };
  webkit_favicon_database_get_favicon(
      db, page_url.c_str(), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_favicon_database_get_favicon_finish(WEBKIT_FAVICON_DATABASE(source), result, &error);
        if (error) g_error_free(error);
        std::string png = favicon_png(surface);
        if (surface) cairo_surface_destroy(surface);
        pending->done(png.empty() ? std::nullopt : std::optional<std::string>(std::move(png)));
      },
      new Pending{std::move(done)});
}

void set_profile_notification_permissions(const std::string& profile_key, std::vector<std::string> allowed,
                                          std::vector<std::string> denied) {
  notification_origins()[profile_key] = {std::move(allowed), std::move(denied)};
}

void read_profile_session_cookies(const WebProfile& profile,
                                  std::function<void(Result<std::vector<SessionCookie>>)> done) {
  WebKitWebContext* context = web_context(profile);
  auto* box = new std::function<void(Result<std::vector<SessionCookie>>)>(std::move(done));
  webkit_cookie_manager_get_all_cookies(
      cookie_manager_of(context), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<std::function<void(Result<std::vector<SessionCookie>>)>> cb(
            static_cast<std::function<void(Result<std::vector<SessionCookie>>)>*>(user));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
          Result<std::vector<SessionCookie>> out = fail("{}", error->message);
          g_error_free(error);
          if (*cb) (*cb)(std::move(out));
          return;
        }
        std::vector<SessionCookie> out;
        for (GList* it = list; it; it = it->next) {
          auto* c = static_cast<SoupCookie*>(it->data);
          if (soup_cookie_get_expires(c)) continue;  // the engine keeps those itself
          const char* name = soup_cookie_get_name(c);
          const char* value = soup_cookie_get_value(c);
          const char* domain = soup_cookie_get_domain(c);
          const char* path = soup_cookie_get_path(c);
          if (!name || !value || !domain || !path) continue;
          out.push_back({name, value, domain, path, static_cast<bool>(soup_cookie_get_secure(c)),
                         static_cast<bool>(soup_cookie_get_http_only(c)),
                         static_cast<int>(soup_cookie_get_same_site_policy(c))});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*cb) (*cb)(std::move(out));
      },
      box);
  g_object_unref(context);  // the map keeps the profile's context until it is released
}

void add_profile_session_cookies(const WebProfile& profile, std::vector<SessionCookie> cookies,
                                 std::function<void(int)> done) {
  struct Batch {
    int left = 0;
    int added = 0;
    std::function<void(int)> done;
  };
  auto* batch = new Batch{static_cast<int>(cookies.size()), 0, std::move(done)};
  if (cookies.empty()) {
    if (batch->done) batch->done(0);
    delete batch;
    return;
  }
  WebKitWebContext* context = web_context(profile);
  WebKitCookieManager* manager = cookie_manager_of(context);
  for (const auto& rec : cookies) {
    // No max-age: the engine keeps it as a session cookie.
    SoupCookie* c = soup_cookie_new(rec.name.c_str(), rec.value.c_str(), rec.domain.c_str(), rec.path.c_str(), -1);
    soup_cookie_set_secure(c, rec.secure);
    soup_cookie_set_http_only(c, rec.http_only);
    soup_cookie_set_same_site_policy(c, rec.same_site == 2   ? SOUP_SAME_SITE_POLICY_STRICT
                                        : rec.same_site == 1 ? SOUP_SAME_SITE_POLICY_LAX
                                                             : SOUP_SAME_SITE_POLICY_NONE);
    webkit_cookie_manager_add_cookie(
        manager, c, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
          auto* b = static_cast<Batch*>(user);
          if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr)) ++b->added;
          if (--b->left > 0) return;
          if (b->done) b->done(b->added);
          delete b;
        },
        batch);
    soup_cookie_free(c);
  }
  g_object_unref(context);
}

}  // namespace zv::platform::gtk_detail
