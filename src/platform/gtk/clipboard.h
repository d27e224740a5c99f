// The desktop's clipboard and primary selection as GTK keeps them, for text the program
// copies and takes off again later.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace zv::platform::gtk_detail {

// Main thread only. The copied text is served to whoever pastes it while the program owns
// the selections; it is kept until the next copy or clear, then wiped.
class DesktopClipboard {
 public:
  DesktopClipboard();
  ~DesktopClipboard();
  DesktopClipboard(const DesktopClipboard&) = delete;
  DesktopClipboard& operator=(const DesktopClipboard&) = delete;

  bool copy(std::string_view text);
  void clear_copied(std::function<void(bool emptied)> done);
  void read(Shell::Selection which, std::function<void(std::optional<std::string>)> done);
  // Each new owner of the clipboard, told as ours or another program's (X11 only: the other
  // desktops do not say who took it).
  void watch(std::function<void(bool ours)> fn);

 private:
  static void serve(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer owner);
  static void lost(GtkClipboard* clipboard, gpointer owner) {
    (void)clipboard;
    (void)owner;
  }
  static void owner_changed(GtkClipboard* clipboard, GdkEvent* event, gpointer self);

  // The owner GTK names for the selections while they hold our text; it points back here.
  GObject* owner_;
  std::string served_;
  std::optional<std::string> copied_;
  std::vector<std::function<void(bool ours)>> watchers_;
  gulong watch_handler_ = 0;
};

}  // namespace zv::platform::gtk_detail
