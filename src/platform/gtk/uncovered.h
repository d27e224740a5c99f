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

// An engine's view asked to draw only a part of what it shows draws nothing there: the
// window's ground shows through until the page next changes. Whatever asks for the part (a
// view beside or over it that moved, grew, shrank, went or came, a part of the window the
// desktop handed back), the view is drawn again whole at the next frame. A view that is
// still given a part after it asked for the whole (one partly under another) asks no more
// until it is drawn whole, so it never keeps the window drawing.
void draw_whole_when_drawn_in_part(GtkWidget* view);

}  // namespace zv::platform::gtk_detail
