// The user's own press on a page, as the X server delivers it (xdotool, through XTest):
// what the engine and the program count as a user activation, unlike any click a page
// script makes.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/gtk/gtk_test_support.h"
#include "platform/tab_view.h"

namespace zv::platform::gtk_test {

// The engine's widget of a view, found by the address it shows.
inline GtkWidget* engine_widget(const View& view) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (found) return;
    if (WEBKIT_IS_WEB_VIEW(w)) {
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w));
      if (uri && view.url() == uri && gtk_widget_get_mapped(w)) found = w;
      return;
    }
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* k = kids; k; k = k->next) walk(GTK_WIDGET(k->data));
      g_list_free(kids);
    }
  };
  for (GList* t = tops; t; t = t->next) walk(GTK_WIDGET(t->data));
  g_list_free(tops);
  return found;
}

// A real press of `button` at (x, y) of the view, once its page is laid out `width` wide.
inline void native_press(View& view, int x, int y, unsigned button = 1, int width = 600) {
  ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed";
  GtkWidget* web = nullptr;
  ASSERT_TRUE(pump_until([&] { return (web = engine_widget(view)) && gtk_widget_get_window(web); }));
  // The page is laid out at its place before the press lands on it.
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "innerWidth").value_or(Json(0)) == width; }));
  GtkWidget* top = gtk_widget_get_toplevel(web);
  gtk_window_set_keep_above(GTK_WINDOW(top), TRUE);
  ASSERT_TRUE(raise_and_wait_mapped(GTK_WINDOW(top))) << "the view's window never showed";
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(web), &ox, &oy);
  const std::string click = "xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) +
                            " click " + std::to_string(button);
  ASSERT_EQ(std::system(click.c_str()), 0);
}

// A real press the page is known to have had: a press the X server drops (the window not yet
// where it shows, a busy machine) never reaches the page and is made again; one the page saw
// is never repeated.
inline void native_press_seen(View& view, int x, int y, unsigned button = 1, int width = 600) {
  ASSERT_TRUE(evaluate(view, "if (!window.__zvPressed) { window.__zvPressed = 0; addEventListener('pointerdown', "
                             "function () { window.__zvPressed++; }, true); } 1"));
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  for (;;) {
    native_press(view, x, y, button, width);
    if (::testing::Test::HasFatalFailure()) return;
    if (pump_until([&] { return evaluate(view, "window.__zvPressed").value_or(Json(0)) != 0; },
                   std::chrono::seconds(10)))
      return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no press ever reached the page";
  }
}

}  // namespace zv::platform::gtk_test
