// Files dragged onto a page from the desktop: the engine never sees them; the shell hands
// their paths to the page's own drop handling.
#include "platform/gtk/gtk_shell_internal.h"

namespace zv::platform::gtk_detail {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from outside the page: it offers a uri-list and was not started by a
// page of this program (the engine's own drags of links and images stay the engine's).
bool is_file_drag(GdkDragContext* context) {
  if (GtkWidget* source = gtk_drag_get_source_widget(context); source && WEBKIT_IS_WEB_VIEW(source)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// The local paths of a uri-list, byte for byte; other addresses are ignored.
std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  for (gchar** u = uris; u && *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

}  // namespace

void DesktopView::take_file_drops() {
  g_signal_connect(web_, "drag-motion", G_CALLBACK(&DesktopView::on_drag_motion), this);
  g_signal_connect(web_, "drag-leave", G_CALLBACK(&DesktopView::on_drag_leave), this);
  g_signal_connect(web_, "drag-drop", G_CALLBACK(&DesktopView::on_drag_drop), this);
  g_signal_connect(web_, "drag-data-received", G_CALLBACK(&DesktopView::on_drag_data), this);
}

gboolean DesktopView::on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_ || !is_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  const bool entering = !v->file_drag_;
  v->file_drag_ = true;
  v->shell_->emit_to_view(v->label(), entering ? "file-drop-enter" : "file-drop-over", Json::object());
  return TRUE;
}

void DesktopView::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_ || !v->file_drag_) return;
  // GTK also sends this just before a drop; the page hears the drop right after.
  v->file_drag_ = false;
  v->shell_->emit_to_view(v->label(), "file-drop-leave", Json::object());
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean DesktopView::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                   gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_ || !is_file_drag(context)) return FALSE;
  v->awaited_drop_ = context;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void DesktopView::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                               guint time, gpointer self) {
  auto* v = static_cast<DesktopView*>(self);
  if (!v->alive_ || context != v->awaited_drop_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  v->awaited_drop_ = nullptr;
  v->file_drag_ = false;
  const auto paths = dropped_paths(data);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  v->shell_->files_dropped(v->label(), paths);
}

}  // namespace zv::platform::gtk_detail
