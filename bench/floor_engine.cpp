// The bare engine, for benchmarks to measure the program against in the same run: each line
// "open" on stdin opens a window with a view of the front end's toolbar page (served from the
// built front end's folder) and a view of a page, both made the engine's default way;
// "painted N" on stdout once both of window N have loaded; a line "main" opens a window with
// one view of the front end's main page, the program's first screen, and prints "painted
// main HH:MM:SS.mmm" once it has loaded, the local time of day as the program's log writes
// it. A line "cycle" opens a window with the toolbar and rail pages of the workspace
// windows, transparent and in one web process with a main page that stays (made on the
// first "cycle"), and closes it again once the toolbar's chrome is drawn and the rail has
// loaded: "cycled N" on stdout. A line "window" does the same with a third view, of the page
// in a web context with folders of its own, as a workspace window's tab: "windowed N" once
// all three are in. End of input quits.
// Usage: floor_engine <built front end folder> <page address>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/own_pages_memory.h"

namespace {

std::string dist;
std::string page;
std::string profiles;  // the folders of "window"'s pages, one per window
int windows = 0;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = dist + webkit_uri_scheme_request_get_path(request);
  gchar* body = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &body, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(body, gssize(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(size), mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

// Views of one window that have loaded, and the window's number.
struct Loaded {
  int views = 0;
  int window = 0;
};

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* loaded = static_cast<Loaded*>(data);
  if (event != WEBKIT_LOAD_FINISHED || ++loaded->views != 2) return;
  std::printf("painted %d\n", loaded->window);
  std::fflush(stdout);
}

void open_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  auto* loaded = new Loaded{0, ++windows};  // lives as long as the program: windows are never closed
  const std::string urls[] = {"floor://app/index.html?view=toolbar&ws=floor", page};
  for (const std::string& url : urls) {
    GtkWidget* view = webkit_web_view_new();
    const bool is_page = &url != &urls[0];
    gtk_widget_set_size_request(view, -1, is_page ? 720 : 80);
    gtk_box_pack_start(GTK_BOX(box), view, is_page, TRUE, 0);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), loaded);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  }
  gtk_widget_show_all(window);
}

void on_main_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The local time of day to the millisecond, as the program's log writes its lines.
  GDateTime* now = g_date_time_new_now_local();
  gchar* at = g_date_time_format(now, "%H:%M:%S");
  std::printf("painted main %s.%03d\n", at, g_date_time_get_microsecond(now) / 1000);
  std::fflush(stdout);
  g_free(at);
  g_date_time_unref(now);
}

void open_main() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_main_loaded), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://app/index.html");
  gtk_widget_show_all(window);
}

// The pages of "cycle": one web process, its memory checked the way the program has its own
// pages' checked, so both release what closed pages left at the same moments.
struct Cycles {
  WebKitWebContext* context = nullptr;
  GtkWidget* home = nullptr;
  int done = 0;
};
Cycles cycles;

void wait_for_loads(int* loaded, int want) {
  while (*loaded < want) g_main_context_iteration(nullptr, TRUE);
}

void on_cycle_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
}

void make_home() {
  if (!cycles.context) {
    WebKitMemoryPressureSettings* pressure = zv::platform::new_own_pages_memory_settings();
    cycles.context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_register_uri_scheme(cycles.context, "floor", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(cycles.context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    cycles.home = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", cycles.context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), cycles.home);
    int loaded = 0;
    g_signal_connect(cycles.home, "load-changed", G_CALLBACK(on_cycle_load), &loaded);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(cycles.home), "floor://app/index.html");
    gtk_widget_show_all(window);
    wait_for_loads(&loaded, 1);
    g_signal_handlers_disconnect_by_data(cycles.home, &loaded);
  }
}

// The toolbar page's load ends before its chunk is in and its chrome drawn: it counts once the
// frame that first shows the chrome is out, as the program's own toolbar notes it.
constexpr const char* kChromeDrawnScript = R"((() => {
  let done = false;
  const seen = new MutationObserver(() => {
    const root = document.getElementById("root");
    if (done || !root || !root.childElementCount) return;
    done = true;
    seen.disconnect();
    requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.floor.postMessage("drawn"), 0));
  });
  seen.observe(document, { childList: true, subtree: true });
})();)";

void on_chrome_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) { ++*static_cast<int*>(data); }

// Opens a window of the toolbar and rail pages in the main page's process, with a page in a
// web context of its own folders when `own_profile_page` (as a workspace window's tab), and
// closes it once the toolbar is drawn and the others have loaded.
void own_pages_window(int n, bool own_profile_page) {
  make_home();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  int loaded = 0;
  std::vector<GtkWidget*> views;
  const struct {
    const char* view;
    int x, y, width, height;
  } pages[] = {{"toolbar", 0, 0, 1280, 80}, {"stickies", 0, 80, 60, 720}};
  std::vector<WebKitUserContentManager*> contents;
  for (const auto& page : pages) {
    const bool toolbar = std::string_view(page.view) == "toolbar";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    contents.push_back(content);
    if (toolbar) {
      WebKitUserScript* script =
          webkit_user_script_new(kChromeDrawnScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      webkit_user_content_manager_register_script_message_handler(content, "floor");
      g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_chrome_drawn), &loaded);
    }
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", cycles.home, "user-content-manager", content, nullptr));
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_widget_set_size_request(view, page.width, page.height);
    gtk_fixed_put(GTK_FIXED(fixed), view, page.x, page.y);
    if (!toolbar) g_signal_connect(view, "load-changed", G_CALLBACK(on_cycle_load), &loaded);
    views.push_back(view);
    const std::string url = std::string("floor://app/index.html?view=") + page.view + "&ws=cycle-" + std::to_string(n);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  }
  WebKitWebContext* profile = nullptr;
  if (own_profile_page) {
    const std::string folder = profiles + "/" + std::to_string(n);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (folder + "/data").c_str(), "base-cache-directory", (folder + "/cache").c_str(), nullptr);
    profile = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", profile, nullptr));
    gtk_widget_set_size_request(view, 1220, 720);
    gtk_fixed_put(GTK_FIXED(fixed), view, 60, 80);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_cycle_load), &loaded);
    views.push_back(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  }
  gtk_widget_show_all(window);
  wait_for_loads(&loaded, static_cast<int>(views.size()));
  for (GtkWidget* view : views) g_signal_handlers_disconnect_by_data(view, &loaded);
  for (WebKitUserContentManager* content : contents) {
    g_signal_handlers_disconnect_by_data(content, &loaded);
    g_object_unref(content);
  }
  gtk_widget_destroy(window);
  if (profile) g_object_unref(profile);
}

void cycle() {
  const int n = ++cycles.done;
  own_pages_window(n, false);
  std::printf("cycled %d\n", n);
  std::fflush(stdout);
}

void window_with_own_profile() {
  static int done = 0;
  const int n = ++done;
  own_pages_window(n, true);
  std::printf("windowed %d\n", n);
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* in, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (g_str_has_prefix(line, "open")) open_window();
  if (g_str_has_prefix(line, "main")) open_main();
  if (g_str_has_prefix(line, "cycle")) cycle();
  if (g_str_has_prefix(line, "window")) window_with_own_profile();
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_engine <built front end folder> <page address>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  dist = argv[1];
  page = argv[2];
  gchar* folder = g_dir_make_tmp("floor-engine-XXXXXX", nullptr);
  if (!folder) {
    std::fprintf(stderr, "floor_engine: no folder for the pages' profiles\n");
    return 1;
  }
  profiles = folder;
  g_free(folder);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_main();
  // The profiles' folders go with the program; the engine's processes have ended with it.
  const char* rm[] = {"rm", "-rf", "--", profiles.c_str(), nullptr};
  g_spawn_sync(nullptr, const_cast<char**>(rm), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
  return 0;
}
