/*
 * Opens outside web pages in a popup window and recognises when such a page lands on the broker
 * callback address. A request is checked on the calling thread, then the window is built on the
 * main thread, where failures can only be logged. The window holds two views: the outside page,
 * and a loading page with the bridge that closes at the outside page's first commit. Each
 * navigation of the outside page is compared with the API origin, and a match is emitted to the
 * program as an event carrying the provider.
 */
#include "workspaces/web_popup.h"

#include <atomic>

#include "commands/app_handle.h"
#include "core/log.h"
#include "store/workspaces.h"
#include "workspaces/url.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {

namespace {

// Counts up for the life of the process, so a new popup never shares a label with an earlier one
// that has been asked to close.
std::atomic<std::uint64_t>& popup_sequence() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// scheme://host[:port] of a parsed address, the default port left out.
std::string origin_of(const Url& u) {
  std::string out = u.scheme + "://" + u.host.value_or("");
  if (u.port) out += ":" + std::to_string(*u.port);
  return out;
}

void build_popup(commands::AppHandle& app, const std::string& url, const std::string& title,
                 const std::optional<std::string>& note, bool wide) {
  auto& shell = app.shell();
  // Earlier popups go first, which keeps to one popup at a time even when creating the new one
  // fails.
  for (auto& w : shell.windows())
    if (w->label().starts_with("billing_")) (void)w->close();
  const std::string label = "billing_" + std::to_string(popup_sequence().fetch_add(1));
  platform::WindowOptions o;
  o.label = label;
  o.title = "Zorvane - " + title;
  o.size = wide ? platform::Size{980, 760} : platform::Size{520, 780};
  o.dark_background = dark_theme(app);
  auto window = shell.create_window(o);
  if (!window) {
    logf("billing window failed: {}", window.error().message);
    return;
  }
  // The outside page: no bridge, its own profile (sign-ins stay out of every workspace).
  platform::ViewOptions page;
  page.label = label + "_page";
  page.fill_window = true;
  page.data_dir = (app.data_dir() / "popup" / "webkit" / "data").string();
  page.cache_dir = (app.data_dir() / "popup" / "webkit" / "cache").string();
  auto page_view = shell.create_view(label, page);
  platform::ViewOptions loading;
  loading.label = label;
  loading.bridge = true;
  loading.fill_window = true;
  auto loading_view = shell.create_view(label, loading);
  // Either view missing makes the popup useless, so the whole window is destroyed, along with the
  // view that was made.
  if (!page_view || !loading_view) {
    logf("billing window failed: {}", (!page_view ? page_view : loading_view).error().message);
    (*window)->destroy();
    return;
  }
  (*loading_view)->load_url(std::string(platform::kAppOrigin) + "/" + billing_load_page(note));

  // Stays empty when no configuration is registered; empty text does not parse as an address, so
  // no navigation then counts as a callback.
  std::string api_origin;
  if (auto* c = app.states().try_get<WindowsConfig>()) api_origin = c->api_origin;
  (*page_view)->on_navigation([&app, api_origin](const std::string& target) {
    if (auto provider = broker_callback_provider(target, api_origin)) app.emit(kBrokerCallbackLanded, *provider);
  });
  // The loading view goes once the outside page has something to show; a page that fails
  // to load keeps it, so the window never shows an empty engine view.
  std::weak_ptr<platform::View> weak_loading = *loading_view;
  (*page_view)->on_first_commit([weak_loading](const std::string&) {
    // The weak pointer keeps this handler from holding the loading view alive; once that view is
    // gone, a commit does nothing.
    if (auto v = weak_loading.lock()) v->close();
  });
  // Loading starts after both handlers are set, so the first navigation and the first commit are
  // not missed.
  if (!(*page_view)->load_url(url)) logf("billing window navigate failed: {}", "the view refused the address");
}

}  // namespace

std::string billing_load_page(const std::optional<std::string>& note) {
  std::string page = "index.html?view=billingload";
  if (!note) return page;
  // A note of nothing but white space adds no parameter, just like an absent one.
  const auto trimmed = store::trim_white_space(*note);
  if (!trimmed.empty()) page += "&note=" + store::percent_encode(trimmed);
  return page;
}

std::optional<std::string> broker_callback_provider(const std::string& url, const std::string& api_origin) {
  auto target = parse_url(url);
  auto api = parse_url(api_origin);
  if (!target || !api || origin_of(*target) != origin_of(*api)) return std::nullopt;
  std::string path;
  // Joined from the parsed segments, so query and fragment take no part in the match.
  for (const auto& segment : target->path) path += "/" + segment;
  const std::string_view prefix = kBrokerCallbackPrefix;
  if (!path.starts_with(prefix)) return std::nullopt;
  // "/v1/broker/callback/acme?code=1" gives "acme". A path that ends right after the prefix gives
  // an empty string, not none.
  return path.substr(prefix.size());
}

Result<void> open_web_popup(commands::AppHandle& app, const std::string& url, const std::string& title,
                            const std::optional<std::string>& note, bool wide) {
  // Only lower-case web schemes: script, file and other schemes never reach the engine.
  if (!url.starts_with("https://") && !url.starts_with("http://")) return fail(kUnsupportedUrl);
  auto parsed = parse_url_or_reason(url);
  if (!parsed) return fail("bad url: {}", parsed.error().message);
  if (!parsed->host || parsed->host->empty()) return fail("bad url: empty host");
  // The strings are captured by value because the build runs after this call has returned; `app`
  // is held by reference and must outlive the posted work.
  return post_to_main(app, [&app, target = parsed->serialize(), title, note, wide] {
    build_popup(app, target, title, note, wide);
  });
}

void close_billing_windows(commands::AppHandle& app) {
  auto close_all = [&app] {
    for (auto& w : app.shell().windows())
      if (w->label().starts_with("billing_")) (void)w->close();
  };
  // Runs at once on the main thread, so the close requests are made before this returns; from
  // other threads they are only queued.
  if (app.shell().is_main_thread()) {
    close_all();
  } else {
    (void)app.shell().post(close_all);
  }
}

}  // namespace zv::workspaces
