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
  // `count` is how many Expose events still follow: a series of three arrives as 2, 1, 0, and the
  // 0 alone queues a draw.
  if (e->type == Expose && e->xexpose.count == 0) gtk_widget_queue_draw(GTK_WIDGET(window));
  return GDK_FILTER_CONTINUE;
}

void watch(GtkWidget* window) {
  // There is no native window before the widget is realized, and on other backends than X11 no
  // filter is added.
  GdkWindow* native = gtk_widget_get_window(window);
  if (native && GDK_IS_X11_WINDOW(native)) gdk_window_add_filter(native, &on_native_event, window);
}

// Set on a view while the whole redraw it asked for is still to come.
constexpr const char* kAskedWhole = "zv-asked-whole";

// Whether this draw leaves out some of what the view shows on the screen.
bool drawn_in_part(GtkWidget* view, cairo_t* cr) {
  GdkWindow* own = gtk_widget_get_window(view);
  if (!own) return false;
  cairo_region_t* drawn = cairo_region_create();
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  if (clip->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < clip->num_rectangles; ++i) {
      const cairo_rectangle_t& r = clip->rectangles[i];
      const int x = static_cast<int>(r.x), y = static_cast<int>(r.y);
      // Edges round outwards, so a pixel touched in part counts as drawn: x 10.5 with width 20
      // becomes 10 to 31, a width of 21.
      const cairo_rectangle_int_t whole_pixels{x, y, static_cast<int>(r.x + r.width + 0.999) - x,
                                               static_cast<int>(r.y + r.height + 0.999) - y};
      cairo_region_union_rectangle(drawn, &whole_pixels);
    }
  } else {
    // A clip that cannot be given as rectangles is judged by its bounding box.
    GdkRectangle extents;
    if (gdk_cairo_get_clip_rectangle(cr, &extents)) cairo_region_union_rectangle(drawn, &extents);
  }
  cairo_rectangle_list_destroy(clip);
  const cairo_rectangle_int_t all{0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
  cairo_region_t* missed = cairo_region_create_rectangle(&all);
  // What lies under a view above it is never drawn, asked or not.
  if (cairo_region_t* shown = gdk_window_get_visible_region(own)) {
    // A view without a GdkWindow of its own shares its parent's, so the region comes in the
    // parent's coordinates. The shift brings it to the view's origin, where the clip is measured:
    // with the view at (0, 40), row 40 becomes row 0.
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation at;
      gtk_widget_get_allocation(view, &at);
      cairo_region_translate(shown, -at.x, -at.y);
    }
    cairo_region_intersect(missed, shown);
    cairo_region_destroy(shown);
  }
  cairo_region_subtract(missed, drawn);
  const bool part = !cairo_region_is_empty(missed);
  cairo_region_destroy(missed);
  cairo_region_destroy(drawn);
  return part;
}

gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer) {
  const bool asked = g_object_get_data(G_OBJECT(view), kAskedWhole) != nullptr;
  const bool part = drawn_in_part(view, cr);
  // A partial draw asks for a whole one just once. If the draw that follows is partial too, the
  // mark is cleared and nothing is queued; otherwise a view that keeps being drawn in part would
  // redraw without end. Three partial draws in a row ask, stay quiet, then ask again.
  g_object_set_data(G_OBJECT(view), kAskedWhole, GINT_TO_POINTER(part && !asked));
  if (part && !asked) gtk_widget_queue_draw(view);
  // FALSE lets the view's own drawing go on after this handler.
  return FALSE;
}

}  // namespace

void draw_whole_when_drawn_in_part(GtkWidget* view) {
  g_signal_connect(view, "draw", G_CALLBACK(&on_view_draw), nullptr);
}

void redraw_when_uncovered(GtkWidget* window) {
  g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { watch(w); }), nullptr);
  // This handler runs before GTK's default one drops the native window, so the filter can still be
  // removed from it.
  g_signal_connect(window, "unrealize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (GdkWindow* native = gtk_widget_get_window(w)) gdk_window_remove_filter(native, &on_native_event, w);
                   }),
                   nullptr);
  // A window realized earlier has already sent its "realize" signal, so it is watched at once.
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
                     // Only the change out of the iconified state counts; maximizing, for one,
                     // leaves that bit out of `changed_mask`.
                     if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && !(e->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
                       redraw_whole(w);
                     return FALSE;
                   }),
                   nullptr);
}

}  // namespace zv::platform::gtk_detail
