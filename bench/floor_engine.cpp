// The bare engine, for benchmarks to measure the program against in the same run: each line
// "open" on stdin opens a window with a view of the front end's toolbar page (served from the
// built front end's folder) and a view of a page, both made the engine's default way;
// "painted N" on stdout once both of window N have loaded; a line "main" opens a window with
// one view of the front end's main page, the program's first screen, and prints "painted
// main" once it has loaded. End of input quits.
// Usage: floor_engine <built front end folder> <page address>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string dist;
std::string page;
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
  std::printf("painted main\n");
  std::fflush(stdout);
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

gboolean on_input(GIOChannel* in, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (g_str_has_prefix(line, "open")) open_window();
  if (g_str_has_prefix(line, "main")) open_main();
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
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_main();
  return 0;
}
