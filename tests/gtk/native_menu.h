// The program's right-click menu as the toolkit shows it: a popup window of its own over the
// view, read and picked from as a person does (the pointer and keys through the X server).
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gtk/gtk_test_support.h"

namespace zv::platform::gtk_test {

// The menu the toolkit shows now; none when no menu is up.
inline GtkMenu* shown_native_menu() {
  GtkMenu* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t && !found; t = t->next) {
    GtkWidget* child = GTK_IS_BIN(t->data) ? gtk_bin_get_child(GTK_BIN(t->data)) : nullptr;
    if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) found = GTK_MENU(child);
  }
  g_list_free(tops);
  return found;
}

// An entry's text without the toolkit's mnemonic marks ("__" is a "_", any other "_" none).
inline std::string native_item_text(GtkMenuItem* item) {
  std::string text;
  for (const char* c = gtk_menu_item_get_label(item); c && *c; ++c) {
    if (*c != '_') text += *c;
    else if (c[1] == '_') text += '_', ++c;
  }
  return text;
}

// The entries of the shown menu, "" for a separator.
inline std::vector<std::string> native_menu_labels() {
  std::vector<std::string> out;
  GtkMenu* menu = shown_native_menu();
  if (!menu) return out;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* k = kids; k; k = k->next) {
    if (!gtk_widget_get_visible(GTK_WIDGET(k->data))) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(k->data)) {
      out.emplace_back();
    } else if (GTK_IS_MENU_ITEM(k->data)) {
      out.push_back(native_item_text(GTK_MENU_ITEM(k->data)));
    }
  }
  g_list_free(kids);
  return out;
}

// Waits for a menu to show.
inline bool native_menu_shows() { return pump_until([] { return shown_native_menu() != nullptr; }); }

// The user points at `label` in the shown menu and clicks it.
inline void native_menu_pick(const std::string& label) {
  GtkMenu* menu = shown_native_menu();
  ASSERT_TRUE(menu) << "no menu shown";
  GtkWidget* item = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* k = kids; k && !item; k = k->next) {
    if (!GTK_IS_MENU_ITEM(k->data) || GTK_IS_SEPARATOR_MENU_ITEM(k->data)) continue;
    if (native_item_text(GTK_MENU_ITEM(k->data)) == label) item = GTK_WIDGET(k->data);
  }
  g_list_free(kids);
  ASSERT_TRUE(item) << "no entry " << label;
  GtkAllocation a;
  gtk_widget_get_allocation(item, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(item), &ox, &oy);
  const std::string cmd = "xdotool mousemove " + std::to_string(ox + a.x + a.width / 2) + " " +
                          std::to_string(oy + a.y + a.height / 2) + " sleep 0.15 click 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(pump_until([] { return shown_native_menu() == nullptr; })) << "the menu stayed up after the pick";
}

// The user closes the shown menu with Escape.
inline void native_menu_escape() {
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  ASSERT_TRUE(pump_until([] { return shown_native_menu() == nullptr; })) << "Escape left the menu up";
}

}  // namespace zv::platform::gtk_test
