// Drawing a window again where another window stops covering it, and when it comes back.
#pragma once
#include <gtk/gtk.h>

namespace zv::platform::gtk_detail {

// From `window`'s realization on, whenever the X server reports part of it uncovered (a
// popup, a menu, a tooltip or another window over it went away), the whole window is drawn
// again. Without a compositor the server leaves that part to the program, and GTK repaints
// just that part: the window's background shows there, but the engine's views paint nothing
// into a part of themselves drawn alone, so a view whose page did not change kept a hole
// until something in it moved. Other display servers keep the picture themselves.
void redraw_when_uncovered(GtkWidget* window);

// The whole window drawn again, every view in it included: for a window that comes back
// (mapped again, out of its minimised state, or brought forward), so that no part of it
// waits for something in a view to change (the pointer passing over it) before it shows.
void redraw_whole(GtkWidget* window);
// From now on, whenever `window` is mapped again or leaves its minimised state.
void redraw_when_shown_again(GtkWidget* window);

}  // namespace zv::platform::gtk_detail
