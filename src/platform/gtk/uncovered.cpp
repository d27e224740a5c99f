// The X half of redraw_when_uncovered: kept apart, as Xlib's names would clash with ours.
#include "platform/gtk/uncovered.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace zv::platform::gtk_detail {
namespace {

// The last report of a series asks for one redraw of the whole window: the engine's views
// paint nothing into a part of themselves drawn alone.
GdkFilterReturn on_native_event(GdkXEvent* native, GdkEvent*, gpointer window) {
  const auto* e = static_cast<const XEvent*>(native);
  if (e->type == Expose && e->xexpose.count == 0) gtk_widget_queue_draw(GTK_WIDGET(window));
  return GDK_FILTER_CONTINUE;
}

void watch(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (native && GDK_IS_X11_WINDOW(native)) gdk_window_add_filter(native, &on_native_event, window);
}

}  // namespace

void redraw_when_uncovered(GtkWidget* window) {
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { watch(w); }), nullptr);
  g_signal_connect(window, "unrealize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (GdkWindow* native = gtk_widget_get_window(w)) gdk_window_remove_filter(native, &on_native_event, w);
                   }),
                   nullptr);
  if (gtk_widget_get_realized(window)) watch(window);
}

void redraw_whole(GtkWidget* window) { gtk_widget_queue_draw(window); }

void redraw_when_shown_again(GtkWidget* window) {
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     redraw_whole(w);
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* e, gpointer) -> gboolean {
                     if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && !(e->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
                       redraw_whole(w);
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace zv::platform::gtk_detail
