#include "platform/gtk/clipboard.h"

#include <sodium.h>

#include <cstring>

namespace zv::platform::gtk_detail {

namespace {

constexpr const char* kSelf = "zv-clipboard";

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

GtkClipboard* selection(Shell::Selection which) {
  return gtk_clipboard_get_for_display(gdk_display_get_default(),
                                       which == Shell::Selection::Clipboard ? GDK_SELECTION_CLIPBOARD
                                                                            : GDK_SELECTION_PRIMARY);
}

constexpr Shell::Selection kBoth[] = {Shell::Selection::Clipboard, Shell::Selection::Primary};

}  // namespace

DesktopClipboard::DesktopClipboard()
    : owner_(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {
  g_object_set_data(owner_, kSelf, this);
}

DesktopClipboard::~DesktopClipboard() {
  // Owned selections stop asking us: GTK drops its claim and calls `lost`.
  if (gdk_display_get_default())
    for (auto which : kBoth) {
      GtkClipboard* c = selection(which);
      if (c && gtk_clipboard_get_owner(c) == owner_) gtk_clipboard_clear(c);
    }
  if (watch_handler_ && gdk_display_get_default())
    g_signal_handler_disconnect(selection(Shell::Selection::Clipboard), watch_handler_);
  g_object_set_data(owner_, kSelf, nullptr);
  g_object_unref(owner_);
  wipe(served_);
  if (copied_) wipe(*copied_);
}

void DesktopClipboard::serve(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer owner) {
  (void)clipboard;
  (void)info;
  auto* self = static_cast<DesktopClipboard*>(g_object_get_data(G_OBJECT(owner), kSelf));
  if (!self) return;
  gtk_selection_data_set_text(data, self->served_.data(), static_cast<gint>(self->served_.size()));
}

bool DesktopClipboard::copy(std::string_view text) {
  if (!gdk_display_get_default()) return false;
  wipe(served_);
  served_.assign(text);
  if (copied_) wipe(*copied_);
  copied_ = served_;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  bool any = false;
  for (auto which : kBoth) {
    GtkClipboard* c = selection(which);
    if (c && gtk_clipboard_set_with_owner(c, targets, static_cast<guint>(n), &DesktopClipboard::serve,
                                          &DesktopClipboard::lost, owner_))
      any = true;
  }
  gtk_target_table_free(targets, n);
  return any;
}

void DesktopClipboard::clear_copied(std::function<void(bool emptied)> done) {
  if (!copied_ || !gdk_display_get_default()) {
    if (copied_) wipe(*copied_);
    copied_.reset();
    if (done) done(false);
    return;
  }
  // Each selection is settled apart; `done` hears the outcome once both are.
  struct Pending {
    std::string text;
    int left = 2;
    bool emptied = false;
    std::function<void(bool)> done;
    ~Pending() { wipe(text); }
  };
  auto pending = std::make_shared<Pending>();
  pending->text = std::move(*copied_);
  copied_.reset();
  pending->done = std::move(done);
  auto settle = [](const std::shared_ptr<Pending>& p, GtkClipboard* c, bool holds_it) {
    if (holds_it) {
      gtk_clipboard_set_text(c, "", 0);
      p->emptied = true;
    }
    if (--p->left == 0 && p->done) p->done(p->emptied);
  };
  for (auto which : kBoth) {
    GtkClipboard* c = selection(which);
    if (!c) {
      settle(pending, c, false);
    } else if (gtk_clipboard_get_owner(c) == owner_) {
      // Still ours, so still what we copied.
      settle(pending, c, true);
    } else {
      // Someone else holds it now: a clipboard manager that took our text over, or another
      // copy the user made. Only the first is taken off.
      using Settle = decltype(settle);
      struct Ask {
        std::shared_ptr<Pending> pending;
        Settle then;
      };
      gtk_clipboard_request_text(
          c,
          +[](GtkClipboard* c, const gchar* text, gpointer data) {
            std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
            ask->then(ask->pending, c, text && ask->pending->text == text);
          },
          new Ask{pending, settle});
    }
  }
  if (!served_.empty()) wipe(served_);
}

void DesktopClipboard::watch(std::function<void(bool ours)> fn) {
  GdkDisplay* display = gdk_display_get_default();
  // By the display's type: the X headers' names would clash with the engine's here.
  if (!display || std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkX11Display") != 0) return;
  watchers_.push_back(std::move(fn));
  if (watch_handler_) return;
  watch_handler_ = g_signal_connect(selection(Shell::Selection::Clipboard), "owner-change",
                                    G_CALLBACK(&DesktopClipboard::owner_changed), this);
}

void DesktopClipboard::owner_changed(GtkClipboard* clipboard, GdkEvent* event, gpointer self) {
  (void)clipboard;
  const auto* change = reinterpret_cast<const GdkEventOwnerChange*>(event);
  // An owner that went away leaves nothing to paste; whoever takes over next is told then.
  if (!change || change->reason != GDK_OWNER_CHANGE_NEW_OWNER) return;
  // Windows of this program are known to GDK; another program's arrive wrapped as foreign.
  const bool ours = change->owner && gdk_window_get_window_type(change->owner) != GDK_WINDOW_FOREIGN;
  // A watcher may add another while it runs.
  const auto watchers = static_cast<DesktopClipboard*>(self)->watchers_;
  for (const auto& w : watchers) w(ours);
}

void DesktopClipboard::read(Shell::Selection which, std::function<void(std::optional<std::string>)> done) {
  GtkClipboard* c = gdk_display_get_default() ? selection(which) : nullptr;
  if (!c) return done(std::nullopt);
  auto* ask = new std::function<void(std::optional<std::string>)>(std::move(done));
  gtk_clipboard_request_text(
      c,
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        (*done)(text ? std::optional<std::string>(text) : std::nullopt);
      },
      ask);
}

}  // namespace zv::platform::gtk_detail
