// What the shell asks of the desktop: opening files and addresses with other programs,
// showing them in their folder, the file and message dialogs, the single running instance,
// and the interface font.
#include "platform/gtk/gtk_shell_internal.h"

namespace zv::platform::gtk_detail {

// --- Shell: desktop services -----------------------------------------------------------

bool DesktopShell::typed_as_program(const std::string& path) const {
  // Read from the file's content as well as its name, as the desktop's opener will.
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr,
                                      nullptr);
  g_object_unref(file);
  if (!info) return false;
  const char* type = g_file_info_get_content_type(info);
  bool program = false;
  if (type) {
    gchar* mime = g_content_type_get_mime_type(type);
    const std::string m = mime ? mime : type;
    g_free(mime);
    static constexpr const char* kRunnable[] = {
        "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
        "application/x-desktop",    "application/x-shellscript",    "application/x-msdownload",
        "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
    };
    for (const char* r : kRunnable) program = program || g_content_type_is_a(type, r);
    program = program || m.find("script") != std::string::npos;
  }
  g_object_unref(info);
  return program;
}

bool DesktopShell::engine_shows(std::string_view mime_type) {
  const std::string mime(mime_type);
  for (const auto& [label, v] : views_)
    if (v->alive_ && v->web_) return webkit_web_view_can_show_mime_type(v->web_, mime.c_str());
  // No view to ask: a passing one answers for the engine.
  auto* probe = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(own_context())));
  const bool shows = webkit_web_view_can_show_mime_type(probe, mime.c_str());
  gtk_widget_destroy(GTK_WIDGET(probe));
  g_object_unref(probe);
  return shows;
}

Result<void> DesktopShell::open_with_system(const std::string& url_or_path) {
  if (url_or_path.empty()) return fail("nothing to open");
  std::string uri;
  if (char* scheme = g_uri_parse_scheme(url_or_path.c_str()); scheme && url_or_path[0] != '/') {
    g_free(scheme);
    uri = url_or_path;
  } else {
    g_free(scheme);
    gchar* absolute = g_canonicalize_filename(url_or_path.c_str(), nullptr);
    GError* error = nullptr;
    gchar* converted = g_filename_to_uri(absolute, nullptr, &error);
    g_free(absolute);
    if (!converted) return fail("cannot open {}: {}", url_or_path, take_error(error, "invalid path"));
    uri = converted;
    g_free(converted);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // A web address is named by its site alone: its query can be long and carry a sign-in's
    // state, and the message is shown to the user.
    std::string shown = url_or_path;
    const bool web = uri.starts_with("http://") || uri.starts_with("https://");
    if (web) {
      if (GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        const char* host = g_uri_get_host(parsed);
        const int port = g_uri_get_port(parsed);
        shown = fmt::format("{}://{}{}", g_uri_get_scheme(parsed), host ? host : "",
                            port > 0 ? fmt::format(":{}", port) : "");
        g_uri_unref(parsed);
      }
    }
    if (web && error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
      g_error_free(error);
      return fail("cannot open {}: no web browser is set to open links on this desktop", shown);
    }
    return fail("cannot open {}: {}", shown, take_error(error, "no handler"));
  }
  return {};
}

Result<void> DesktopShell::reveal_in_folder(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail("cannot show {}: no such file", path);
  // The desktop's file manager shows the file selected; without a session bus or a file
  // manager on it, the folder opens instead.
  if (gtk_detail::session_bus_reachable()) {
    GError* error = nullptr;
    gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(absolute, nullptr, &error);
    g_free(absolute);
    if (uri) {
      if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_object_unref(bus);
        if (reply) {
          g_variant_unref(reply);
          g_free(uri);
          return {};
        }
      }
      g_free(uri);
    }
    if (error) g_error_free(error);
  }
  return Shell::reveal_in_folder(path);
}

GtkWindow* DesktopShell::active_window() const {
  GtkWindow* visible = nullptr;
  for (const auto& [label, w] : windows_) {
    if (gtk_window_is_active(w->gtk())) return w->gtk();
    if (!visible && gtk_widget_get_visible(w->window_)) visible = w->gtk();
  }
  return visible;
}

Result<std::vector<std::string>> DesktopShell::file_dialog(const FileDialogOptions& o) {
  if (!is_main_thread()) return fail("file dialogs open from the main thread");
  if (!gtk_ready_) return fail("no display to open a dialog on");
  const GtkFileChooserAction action = o.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = dialog_title(o);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), active_window(), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple && !o.save);
  if (o.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // A save that names no folder starts in the download folder, never in whatever folder
  // the program was started from.
  const bool names_folder = std::filesystem::path(o.default_path).is_absolute();
  if (o.save && !names_folder) {
    const std::string downloads = download_dir();
    if (g_mkdir_with_parents(downloads.c_str(), 0755) == 0) gtk_file_chooser_set_current_folder(chooser, downloads.c_str());
    if (!o.default_path.empty()) {
      gchar* base = g_path_get_basename(o.default_path.c_str());
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(base);
    }
  } else if (!o.default_path.empty()) {
    const char* path = o.default_path.c_str();
    if (g_file_test(path, G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path);
    } else if (o.save) {
      gchar* dir = g_path_get_dirname(path);
      gchar* base = g_path_get_basename(path);
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else if (g_file_test(path, G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, path);
    }
  }
  for (const auto& [name, patterns] : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  std::vector<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it; it = it->next) {
      chosen.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  g_object_unref(dialog);
  return chosen;
}

Result<void> DesktopShell::message_dialog(const MessageDialogOptions& o) {
  if (!is_main_thread()) return fail("message dialogs open from the main thread");
  if (!gtk_ready_) return fail("no display to open a dialog on");
  const GtkMessageType type = o.kind == MessageDialogOptions::Kind::error     ? GTK_MESSAGE_ERROR
                              : o.kind == MessageDialogOptions::Kind::warning ? GTK_MESSAGE_WARNING
                                                                              : GTK_MESSAGE_INFO;
  GtkWindow* parent = active_window();
  GtkWidget* dialog = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags(0), type,
                                             GTK_BUTTONS_OK, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), plain_name(o.title).c_str());
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return {};
}

Result<InstanceClaim> DesktopShell::acquire_single_instance(const std::string& instance_name, const std::string& lock_dir,
                                                            std::function<void()> on_second) {
  if (instance_) return InstanceClaim::First;
  // The guard reports from inside a socket signal; the app's callback runs as its own task.
  bool answered = false;
  auto guard = ZV_TRY(gtk_detail::InstanceGuard::take(
      instance_name, lock_dir,
      [this, life = std::weak_ptr<Life>(life_), on_second = std::move(on_second)] {
        if (life.lock() && on_second) post(on_second);
      },
      &answered));
  if (!guard) return answered ? InstanceClaim::HandedOver : InstanceClaim::NoAnswer;
  instance_ = std::move(guard);
  return InstanceClaim::First;
}

namespace {

// The file fontconfig gives the engine for a family at a weight, as the engine asks for it:
// the user's configuration applied first, its defaults after. Empty when nothing matches.
std::string matched_font_file(const char* family, int weight) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  std::string file;
  FcChar8* path = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
    file = reinterpret_cast<const char*>(path);
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) file += "#" + std::to_string(index);
  }
  if (match) FcPatternDestroy(match);
  return file;
}

}  // namespace

bool DesktopShell::interface_font_is_sans_serif() const {
  // Whether the engine takes "system-ui" or falls back to "sans-serif", it draws whatever
  // the two match here: the same face at the plain and the bold weight means the same text.
  static const bool same = [] {
    if (!FcInit()) return false;
    for (int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_BOLD}) {
      const auto ui = matched_font_file("system-ui", weight);
      if (ui.empty() || ui != matched_font_file("sans-serif", weight)) return false;
    }
    return true;
  }();
  return same;
}

}  // namespace zv::platform::gtk_detail
