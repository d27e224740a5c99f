// The one road from page scripts to the backend. A message is one JSON text naming its
// kind in "t"; each kind has one owner that registers it here with the world it may come
// from. Nothing a page posts is trusted: the view must be alive and showing an http(s)
// page, and handlers read the page's address from the view, never from the message.
//
// The engine has a handler only in the isolated world of our own scripts, which no page
// script or frame can reach or change; their messages are our scripts' words about the
// page. The kinds, each with the one frame it may come from:
//
//   kind          world     frame  checks
//   ctx           isolated  any    the menu a native right-click opened (seq), its origin
//   crashreload   isolated  top    a trusted press; the crash page showing, its nonce
//   crashrepair   isolated  top    as crashreload, and a native press in the view within 1 s
//   loadretry     isolated  top    a trusted press; the load-failure page showing, its nonce
//   scan          isolated  top    not a private view; the password manager on
//   scan-parked   isolated  top    not a private view
//   pwgen         isolated  top    not a private view; the password manager on
//   filled        isolated  top    not a private view (the debug log only)
//   typed         isolated  top    not a private view; the document's origin the view's own
//   submit        isolated  top    not a private view; a password of at most 4,096 characters;
//                                  the user entered a password in that document
//   clip          isolated  top    not a private view; answered into the view's isolated world
//   formtyping    isolated  top    "typing" a boolean: a form of the page holds the user's typing
//
// From the page's own world: none. New windows, print() and capture come from the
// engine's own signals.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/tab_view.h"

namespace zv::webviews {

// Room for a frame's HTML in a print request; the isolated world sends small reports.
inline constexpr std::size_t kPageWorldLimit = 4u << 20;
inline constexpr std::size_t kIsolatedWorldLimit = 64u << 10;

struct PageMessage {
  std::string kind;
  Json body;  // the whole object
};

// Text, within the world's size limit, a JSON object, "t" a string.
Result<PageMessage> parse_page_message(platform::ScriptWorld world, const std::optional<std::string>& text);

// Who posted: filled by the view's owner from the engine, never from the message.
struct PageSender {
  commands::AppHandle* app = nullptr;
  std::shared_ptr<platform::TabView> view;
  std::string tab_id;
  std::string workspace_id;
  platform::ScriptWorld world = platform::ScriptWorld::Page;
  std::string page_url;  // the view's current address
  std::string origin;    // its canonical origin
};

// A kind's handler: false when the message's members are not what the kind needs.
using PageKindHandler = std::function<bool(const PageSender&, const PageMessage&)>;

class PageChannel {
 public:
  explicit PageChannel(const Clock& clock) : clock_(clock) {}
  // Registers a kind for one world; a second registration of the same kind and world is
  // refused (false).
  bool add(std::string kind, platform::ScriptWorld world, PageKindHandler handler);
  // Checks and hands one message to its kind's owner. False when it was dropped.
  bool dispatch(PageSender sender, const std::optional<std::string>& text);
  std::uint64_t dropped() const;
  std::uint64_t handled() const;

 private:
  void note_drop(const std::string& view_label, const std::string& why);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, platform::ScriptWorld>, PageKindHandler> handlers_;
  std::map<std::string, std::int64_t> last_drop_line_;  // per view: at most one line a minute
  std::uint64_t dropped_ = 0;
  std::atomic<std::uint64_t> handled_{0};
};

}  // namespace zv::webviews
