#include "webviews/page_channel.h"

#include "core/log.h"
#include "workspaces/url.h"

namespace zv::webviews {

using platform::ScriptWorld;

Result<PageMessage> parse_page_message(ScriptWorld world, const std::optional<std::string>& text) {
  if (!text) return fail("not a text");
  const std::size_t limit = world == ScriptWorld::Page ? kPageWorldLimit : kIsolatedWorldLimit;
  if (text->size() > limit) return fail("{} bytes, over the limit", text->size());
  Json body = Json::parse(*text, nullptr, false);
  if (body.is_discarded()) return fail("not JSON");
  if (!body.is_object()) return fail("not an object");
  auto t = body.find("t");
  if (t == body.end() || !t->is_string()) return fail("no kind");
  std::string kind = t->get<std::string>();
  return PageMessage{std::move(kind), std::move(body)};
}

bool PageChannel::add(std::string kind, ScriptWorld world, PageKindHandler handler) {
  std::lock_guard l(mutex_);
  return handlers_.emplace(std::make_pair(std::move(kind), world), std::move(handler)).second;
}

std::uint64_t PageChannel::handled() const { return handled_.load(); }

std::uint64_t PageChannel::dropped() const {
  std::lock_guard l(mutex_);
  return dropped_;
}

void PageChannel::note_drop(const std::string& view_label, const std::string& why) {
  bool line = false;
  {
    std::lock_guard l(mutex_);
    ++dropped_;
    const std::int64_t now = clock_.steady_ms();
    auto it = last_drop_line_.find(view_label);
    if (it == last_drop_line_.end() || now - it->second >= 60'000) {
      // Views come and go all day: a view quiet for a minute needs no entry.
      std::erase_if(last_drop_line_, [&](const auto& e) { return now - e.second >= 60'000; });
      last_drop_line_[view_label] = now;
      line = true;
    }
  }
  if (line) logf("page message dropped view={}: {}", view_label, why);
}

bool PageChannel::dispatch(PageSender sender, const std::optional<std::string>& text) {
  const std::string label = sender.view ? sender.view->label() : sender.tab_id;
  if (!sender.view || !sender.view->alive()) {
    note_drop(label, "the view is closed");
    return false;
  }
  // The page's address as the engine has it, not as any message claims.
  sender.page_url = sender.view->url();
  auto origin = workspaces::site_origin(sender.page_url);
  if (!origin) {
    note_drop(label, "not a web page");
    return false;
  }
  sender.origin = *origin;
  auto message = parse_page_message(sender.world, text);
  if (!message) {
    note_drop(label, message.error().message);
    return false;
  }
  PageKindHandler handler;
  {
    std::lock_guard l(mutex_);
    auto it = handlers_.find({message->kind, sender.world});
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    note_drop(label, "unknown kind");
    return false;
  }
  if (!handler(sender, *message)) {
    note_drop(label, "wrong members for its kind");
    return false;
  }
  ++handled_;
  return true;
}

}  // namespace zv::webviews
