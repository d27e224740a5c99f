// Printing a tab view's page, and printing a page of our own in a window of its own: the
// print dialog, or straight to a PDF file when tests ask for one.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/log.h"
#include "platform/gtk/gtk_tab_view_internal.h"
#include "platform/print_file.h"

namespace zv::platform::gtk_detail {

// --- Printing -------------------------------------------------------------------------------

namespace {
// "Print to File" wrote a file for the user: it takes the user's own modes, not the private
// ones the program gives what it makes for itself. Any other printer's job is left alone (its
// settings may still name a file from an earlier run).
void hand_over_printed_file(WebKitPrintOperation* op) {
  GtkPrintSettings* settings = webkit_print_operation_get_print_settings(op);
  if (!settings) return;
  const char* printer = gtk_print_settings_get_printer(settings);
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  if (!printer || !uri) return;
  // GTK translates this printer's name, so both forms are compared: run_print() sets the English
  // one itself, while the dialog can give the translated one.
  const std::string name = printer;
  if (name != "Print to File" && name != g_dgettext("gtk30", "Print to File")) return;
  // Null when the URI doesn't name a local file; there is then nothing to hand over.
  gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
  if (!path) return;
  print_file_written(path);
  g_free(path);
}
}  // namespace

// Starts one print job and reports "printed", "failed" or "cancelled" through `ended`, at most
// once. The operation owns the callback as object data. Its one reference is dropped by the
// "finished" handler, or at the end of this method when the dialog is cancelled.
void DesktopTabView::run_print(WebKitWebView* web, std::function<void(const std::string&)> ended) {
  WebKitPrintOperation* op = webkit_print_operation_new(web);
  auto* done = new std::function<void(const std::string&)>(std::move(ended));
  auto finish = [](WebKitPrintOperation* op, const std::string& outcome) {
    auto* d = static_cast<std::function<void(const std::string&)>*>(g_object_get_data(G_OBJECT(op), "zv-ended"));
    if (d && *d) {
      // The callback is moved out and the stored one cleared before the call, so a nested or later
      // signal finds it empty, and it survives even if the operation is freed meanwhile.
      auto f = std::move(*d);
      *d = nullptr;
      f(outcome);
    }
  };
  g_object_set_data_full(G_OBJECT(op), "zv-ended", done,
                         +[](gpointer p) { delete static_cast<std::function<void(const std::string&)>*>(p); });
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) {
                     hand_over_printed_file(op);
                     auto* d = static_cast<std::function<void(const std::string&)>*>(
                         g_object_get_data(G_OBJECT(op), "zv-ended"));
                     if (d && *d) {
                       auto f = std::move(*d);
                       *d = nullptr;
                       f("printed");
                     }
                     // Drops the reference from webkit_print_operation_new(); the stored callback
                     // goes with the operation.
                     g_object_unref(op);
                   }),
                   nullptr);
  // No release here: WebKit emits "finished" after "failed", and that handler does it. The
  // callback is used up by then, so "printed" doesn't follow "failed".
  g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* error, gpointer) {
                     log_line(std::string("print: the print operation failed: ") + (error ? error->message : ""));
                     auto* d = static_cast<std::function<void(const std::string&)>*>(
                         g_object_get_data(G_OBJECT(op), "zv-ended"));
                     if (d && *d) {
                       auto f = std::move(*d);
                       *d = nullptr;
                       f("failed");
                     }
                   }),
                   nullptr);
  const char* pdf_dir = std::getenv("ZORVANE_PRINT_PDF_DIR");
  if (pdf_dir && *pdf_dir) {
    // Counts within one run of the program: with the variable set to /tmp/out, the first two jobs
    // go to /tmp/out/print-1.pdf and /tmp/out/print-2.pdf.
    static int seq = 0;
    const std::string file = std::string(pdf_dir) + "/print-" + std::to_string(++seq) + ".pdf";
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // Needs an absolute path; for a relative one GLib returns null.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    webkit_print_operation_print(op);  // "finished" releases the operation
    return;
  }
  // "Print to File" proposes the page's title in the user's documents folder; left alone,
  // the dialog names "output.pdf" in the folder the program was started from.
  {
    GtkPrintSettings* settings = gtk_print_settings_new();
    // GLib returns null for a folder the user has not configured, and a path can't be built from
    // null, so that becomes an empty optional.
    const auto special = [](GUserDirectory d) -> std::optional<std::filesystem::path> {
      const char* dir = g_get_user_special_dir(d);
      if (!dir || !*dir) return std::nullopt;
      return std::filesystem::path(dir);
    };
    const auto folder = print_file_folder(special(G_USER_DIRECTORY_DOCUMENTS), special(G_USER_DIRECTORY_DOWNLOAD),
                                          std::filesystem::path(g_get_home_dir()));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.c_str());
    const char* title = webkit_web_view_get_title(web);
    // A page without a title passes an empty string. If no usable name comes back, the key stays
    // unset and the dialog proposes its own.
    if (const auto base = print_file_base(title ? title : ""); !base.empty())
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, base.c_str());
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
  }
  // For a widget outside any window GTK returns the topmost widget, not a window, hence the check;
  // the dialog then has no parent.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web));
  const auto response = webkit_print_operation_run_dialog(op, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  // Nothing was started, so no "finished" will come: the outcome and the release both happen here.
  // For any other response the signal handlers take over.
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    finish(op, "cancelled");
    g_object_unref(op);
  }
}

// Success means only that the window is open and the page is loading; the outcome comes later
// through on_closed. When this returns a failure, on_closed is not called.
Result<void> DesktopTabView::print_in_window(PrintWindowOptions o) {
  if (!alive()) return fail("the view is closed");
  static int seq = 0;
  WindowOptions wo;
  // Gives print_1, print_2 and so on, with the views named print_1_view, print_2_view.
  wo.label = "print_" + std::to_string(++seq);
  wo.title = o.title;
  wo.size = {o.width, o.height};
  if (auto opened = host_->open_plain_window(wo); !opened) return fail(opened.error().message);
  // No script runs in it, and nothing of the opener's page scripts or handlers.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Its settings are given at creation, with the opener's drawing path: changed on a live
  // view of a shared process, the page would never load.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(
      settings, webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(web_)));
  // A new widget's reference is floating; sinking it makes it ours until the unref below.
  // "related-view" puts the page in the opener's web process.
  auto* web = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", web_,
                                                             "user-content-manager", content, "settings",
                                                             settings, nullptr)));
  g_object_unref(settings);
  ViewOptions vo;
  vo.label = wo.label + "_view";
  vo.bounds = {0, 0, o.width, o.height};
  vo.visible = true;
  auto inner = host_->adopt_view(wo.label, vo, web, content);
  g_object_unref(content);
  if (!inner) {
    g_object_unref(web);
    return fail(inner.error().message);
  }
  // State shared by the load, print and destroy handlers. Only the first outcome is passed on:
  // after "printed", the "closed" from destroying the window is ignored.
  struct Job {
    std::function<void(const std::string&)> closed;
    bool printed = false;
    bool ended = false;
    void end(const std::string& outcome) {
      if (ended) return;
      ended = true;
      if (closed) closed(outcome);
    }
  };
  auto* job = new Job{std::move(o.on_closed)};
  g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView* w, WebKitLoadEvent e, gpointer data) {
                     auto* job = static_cast<Job*>(data);
                     // The signal also comes for earlier load stages, and printing must wait for
                     // the whole page. `printed` is set before run_print(), whose dialog runs a
                     // nested main loop, so another finished load can't start a second job.
                     if (e != WEBKIT_LOAD_FINISHED || job->printed) return;
                     job->printed = true;
                     run_print(w, [w](const std::string& outcome) {
                       // Looked up instead of captured: if the view was destroyed meanwhile, the
                       // job is deleted and the key is null.
                       auto* job = static_cast<Job*>(g_object_get_data(G_OBJECT(w), "zv-job"));
                       // Must come before the window is destroyed, or the destroy handler would
                       // report "closed" first. After the destroy the job is gone.
                       if (job) job->end(outcome);
                       GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(w));
                       if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                     });
                   }),
                   job);
  g_object_set_data(G_OBJECT(web), "zv-job", job);
  // Owns the job's deletion. A window closed before an outcome reports "closed"; clearing the key
  // first lets a late print outcome see that the job is gone.
  g_signal_connect(web, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* job = static_cast<Job*>(data);
                     job->end("closed");
                     g_object_set_data(G_OBJECT(w), "zv-job", nullptr);
                     delete job;
                   }),
                   job);
  // Started only after the handlers are connected, so the end of the load can't be missed.
  webkit_web_view_load_html(web, o.html.c_str(), "about:blank");
  g_object_unref(web);
  return {};
}

// Way into run_print() for callers that hold only a web view; `ended` gets the same outcomes.
void print_web_view(WebKitWebView* web, std::function<void(const std::string&)> ended) {
  DesktopTabView::run_print(web, std::move(ended));
}

}  // namespace zv::platform::gtk_detail
