// What the engine tests that look at the screen share: solid test icons, colours compared
// with a tolerance, the native window whose title holds a name, and saved pictures.
#pragma once
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_test_support.h"

namespace zv::app::testing {

using platform::gtk_test::Rgb;

// A PNG of `size` × `size` pixels in one colour.
inline std::string solid_png(const Rgb& c, int size = 16) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
  gdk_pixbuf_fill(p, (guint32(c.r) << 24) | (guint32(c.g) << 16) | (guint32(c.b) << 8) | 0xff);
  gchar* buf = nullptr;
  gsize n = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &n, "png", nullptr, nullptr);
  std::string out(buf, n);
  g_free(buf);
  g_object_unref(p);
  return out;
}

inline bool near(const Rgb& a, const Rgb& b, int d = 6) {
  return std::abs(a.r - b.r) <= d && std::abs(a.g - b.g) <= d && std::abs(a.b - b.b) <= d;
}

// The last native window whose title contains `name`.
inline GtkWindow* window_titled_with(std::string_view name) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t && std::string_view(t).find(name) != std::string_view::npos) found = GTK_WINDOW(it->data);
  }
  g_list_free(toplevels);
  return found;
}

// Into ZV_SCREENSHOT_DIR when set, else beside the test binary.
inline std::string shot_path(const std::string& name) {
  const char* dir = std::getenv("ZV_SCREENSHOT_DIR");
  return dir && *dir ? (std::filesystem::path(dir) / name).string() : name;
}

// The window's picture, saved as `name` there.
inline void save_shot(GtkWindow* native, const std::string& name) {
  if (GdkPixbuf* shot = platform::gtk_test::screenshot(native)) {
    EXPECT_TRUE(gdk_pixbuf_save(shot, shot_path(name).c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
  }
}

}  // namespace zv::app::testing
