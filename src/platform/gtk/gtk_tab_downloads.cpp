// Downloads of the tab views' pages: the engine's downloads, each told to the tab that
// started it, and ended with the shell.
#include <gtk/gtk.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_tab_view_internal.h"

namespace zv::platform::gtk_detail {
namespace {

// --- Downloads ----------------------------------------------------------------------------------

class DesktopDownload final : public Download {
 public:
  // The pointer to the engine's download is weak: GObject sets d_ to null when the download goes,
  // so an owner may keep this object longer. That is why the methods that use d_ test it first.
  DesktopDownload(WebKitDownload* d, bool gesture) : d_(d), gesture_(gesture) {
    g_object_add_weak_pointer(G_OBJECT(d_), reinterpret_cast<gpointer*>(&d_));
  }
  // If this object goes first, the registration must go too, or GObject would later write null
  // into freed memory.
  ~DesktopDownload() override {
    if (d_) g_object_remove_weak_pointer(G_OBJECT(d_), reinterpret_cast<gpointer*>(&d_));
  }
  std::string url() const override {
    WebKitURIRequest* r = d_ ? webkit_download_get_request(d_) : nullptr;
    const char* u = r ? webkit_uri_request_get_uri(r) : nullptr;
    return u ? u : "";
  }
  std::string suggested_name() const override { return suggested_; }
  // The engine gives 0 when no length is known, and that becomes -1: a response announcing 2048
  // bytes gives 2048, one without a length gives -1. So does a missing response or a download that
  // is gone.
  std::int64_t total_bytes() const override {
    WebKitURIResponse* r = d_ ? webkit_download_get_response(d_) : nullptr;
    const guint64 n = r ? webkit_uri_response_get_content_length(r) : 0;
    return n ? static_cast<std::int64_t>(n) : -1;
  }
  std::int64_t received_bytes() const override {
    return d_ ? static_cast<std::int64_t>(webkit_download_get_received_data_length(d_)) : 0;
  }
  bool user_gesture() const override { return gesture_; }
  std::string mime_type() const override {
    WebKitURIResponse* r = d_ ? webkit_download_get_response(d_) : nullptr;
    const char* m = r ? webkit_uri_response_get_mime_type(r) : nullptr;
    return m ? m : "";
  }
  // False means the download is gone or has ended, and nothing was changed. The path is kept
  // because the "finished" handler hands it to on_finished.
  bool set_destination(const std::string& path) override {
    if (!d_ || ended_) return false;
    webkit_download_set_allow_overwrite(d_, TRUE);  // the file there is the one we reserved
    webkit_download_set_destination(d_, path.c_str());
    destination_ = path;
    return true;
  }
  // This only asks the engine to stop. ended_ stays false until the "failed" handler sets it, and
  // cancelled_ keeps a second call, or the tear-down, from asking again.
  void cancel() override {
    if (!d_ || ended_ || cancelled_) return;
    cancelled_ = true;
    webkit_download_cancel(d_);
  }

  WebKitDownload* d_;
  bool gesture_;
  std::string suggested_;
  std::string destination_;
  // Set by whichever comes first: "failed", "finished" or the tear-down. Signals that arrive later
  // see it and return without telling the owner.
  bool ended_ = false;
  bool failed_ = false;
  bool cancelled_ = false;
  // Empty until on_download has returned its callbacks, so each one is tested before it is called.
  DownloadEvents events;
};

// Downloads between their start and their end, for the shell's tear-down to end.
std::vector<std::shared_ptr<DesktopDownload>>& running_downloads() {
  static std::vector<std::shared_ptr<DesktopDownload>> running;
  return running;
}

// Compares by pointer; a download that is no longer in the list is simply not found.
void forget_running(const std::shared_ptr<DesktopDownload>& dl) { std::erase(running_downloads(), dl); }

}  // namespace

void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer) {
  // A running download keeps its context (and the network process that carries it), also
  // once the profile was released: the engine lets the download go when it ends.
  g_object_set_data_full(G_OBJECT(download), "zv-context", g_object_ref(context), &unref_when_idle);
  WebKitWebView* web = webkit_download_get_web_view(download);
  std::shared_ptr<DesktopTabView> view;
  // A download without a web view, one whose view is not in the map, and one whose tab is already
  // destroyed all leave `view` null.
  if (auto it = views_by_web().find(web); web && it != views_by_web().end()) view = it->second.lock();
  if (!view) {
    // Not a tab's: nothing chose its name or folder, so nothing is written.
    webkit_download_cancel(download);
    // Leaves before any handler is connected, since the handlers read "zv-download" without a null
    // check.
    return;
  }
  // The engine's download owns this heap-allocated shared pointer through its object data and
  // deletes it when it goes. The gesture is copied now, so later navigations of the tab don't
  // change it.
  auto* holder = new std::shared_ptr<DesktopDownload>(
      std::make_shared<DesktopDownload>(download, view->last_navigation_gesture()));
  running_downloads().push_back(*holder);
  g_object_set_data_full(G_OBJECT(download), "zv-download", holder,
                         +[](gpointer p) { delete static_cast<std::shared_ptr<DesktopDownload>*>(p); });
  // Held weakly, so a long download doesn't keep a closed tab alive.
  std::weak_ptr<DesktopTabView>* weak = new std::weak_ptr<DesktopTabView>(view);
  g_object_set_data_full(G_OBJECT(download), "zv-view", weak,
                         +[](gpointer p) { delete static_cast<std::weak_ptr<DesktopTabView>*>(p); });
  auto self = [](WebKitDownload* d) {
    return *static_cast<std::shared_ptr<DesktopDownload>*>(g_object_get_data(G_OBJECT(d), "zv-download"));
  };
  (void)self;
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                     // A copy of the shared pointer, here and in the handlers below, keeps the
                     // object alive through the owner's callback.
                     auto dl = *static_cast<std::shared_ptr<DesktopDownload>*>(g_object_get_data(G_OBJECT(d), "zv-download"));
                     auto view = static_cast<std::weak_ptr<DesktopTabView>*>(g_object_get_data(G_OBJECT(d), "zv-view"))->lock();
                     // Stored before on_download runs, so the owner can already read
                     // suggested_name() there.
                     dl->suggested_ = suggested ? suggested : "";
                     // With nobody to choose a place the download is cancelled. Its events are
                     // still empty, so the "failed" that follows reaches no one. TRUE keeps the
                     // engine from choosing a destination itself.
                     if (!view || !view->alive() || !view->events().on_download) {
                       webkit_download_cancel(d);
                       return TRUE;
                     }
                     dl->events = view->events().on_download(dl);
                     return TRUE;  // the destination is set now or once the owner decides
                   }),
                   nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(+[](WebKitDownload* d, guint64, gpointer) {
                     auto dl = *static_cast<std::shared_ptr<DesktopDownload>*>(g_object_get_data(G_OBJECT(d), "zv-download"));
                     // Passes running totals, not the size of the latest chunk; the total may be
                     // -1.
                     if (dl->events.on_progress) dl->events.on_progress(dl->received_bytes(), dl->total_bytes());
                   }),
                   nullptr);
  // WebKit emits "finished" after "failed" as well. ended_, set here, keeps that second signal
  // from reporting success.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer) {
                     auto dl = *static_cast<std::shared_ptr<DesktopDownload>*>(g_object_get_data(G_OBJECT(d), "zv-download"));
                     if (dl->ended_) return;
                     dl->ended_ = true;
                     dl->failed_ = true;
                     forget_running(dl);
                     // True for a cancel through WebKit, false for other errors such as a lost
                     // connection. Without an error object the message is "failed" and this is
                     // false.
                     const bool cancelled = error && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                                            error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
                     if (dl->events.on_failed) dl->events.on_failed(error ? error->message : "failed", cancelled);
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                     auto dl = *static_cast<std::shared_ptr<DesktopDownload>*>(g_object_get_data(G_OBJECT(d), "zv-download"));
                     if (dl->ended_) return;
                     dl->ended_ = true;
                     forget_running(dl);
                     if (dl->events.on_finished) dl->events.on_finished(dl->destination_);
                   }),
                   nullptr);
}

void end_running_downloads() {
  // The downloads' owner is going: they end unheard. One cancelled already is on its way
  // out; the engine must not be asked twice.
  for (auto& dl : std::exchange(running_downloads(), {})) {
    // Callbacks are dropped and ended_ is set before the cancel, so a signal raised by it finds
    // nothing to call.
    dl->events = {};
    if (!dl->d_ || dl->ended_) continue;
    dl->ended_ = true;
    if (!dl->cancelled_) webkit_download_cancel(dl->d_);
  }
}

}  // namespace zv::platform::gtk_detail
