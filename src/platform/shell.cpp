/*
 * Turns values and events into the text pages receive, hands work from other threads to the main
 * thread, and decides downloads and their folder. Optional Shell features get fallbacks here that
 * do nothing or give an error or empty answer through the usual result or callback. run_on_main()
 * rests on the virtual post() and is_main_thread(), and ask_file_dialog() on run_on_main().
 */
#include "platform/shell.h"

#include "platform/bridge_page_js.h"
#include "platform/extension_profile.h"
#include "platform/tab_view.h"

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace zv::platform {

// The replace handler matters: by default the JSON writer throws on bytes that are not UTF-8.
std::string text_of(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

BridgeAnswer BridgeAnswer::from_text(std::string json_text) {
  BridgeAnswer a;
  a.text_ = std::move(json_text);
  return a;
}

std::string BridgeAnswer::text() && { return text_ ? std::move(*text_) : text_of(value_); }

Json BridgeAnswer::value() && {
  if (!text_) return std::move(value_);
  // With exceptions off, bad text yields a discarded value, which becomes an ordinary error answer
  // below.
  Json parsed = Json::parse(*text_, nullptr, false);
  if (parsed.is_discarded()) return Json{{"ok", false}, {"error", "the command's answer is not valid JSON"}};
  return parsed;
}

Result<std::shared_ptr<TabView>> Shell::create_tab_view(std::string_view, const TabViewOptions&, TabViewEvents) {
  return fail("this shell has no tab views");
}

void Shell::read_session_cookies(const WebProfile&, std::function<void(Result<std::vector<SessionCookie>>)> done) {
  if (done) done(fail("this shell has no cookie store"));
}

void Shell::add_session_cookies(const WebProfile&, std::vector<SessionCookie>, std::function<void(int)> done) {
  if (done) done(0);
}

void Shell::set_notification_permissions(const std::string&, std::vector<std::string>, std::vector<std::string>) {}

void Shell::release_profile(const std::string&) {}

void Shell::prepare_profile(const WebProfile&) {}

void Shell::lookup_site_icon(const std::string&, const std::string&,
                             std::function<void(std::optional<std::string>)> done) {
  // Posted, not called here, so the callback does not run inside the caller's own call.
  post([done = std::move(done)] { done(std::nullopt); });
}

Result<void> Shell::reveal_in_folder(const std::string& path) {
  // Only ever a folder is handed to the default handler, never the file itself.
  std::filesystem::path item = std::filesystem::path(path).lexically_normal();
  if (!item.is_absolute()) return fail("cannot show {}: not an absolute path", path);
  // A trailing slash leaves no file name: "/a/b/" becomes "/a/b", so the folder opened is "/a",
  // the same as for "/a/b".
  if (!item.has_filename()) item = item.parent_path();
  const std::filesystem::path folder = item.parent_path();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return fail("no folder to show for {}", path);
  return open_with_system(folder.string());
}

std::shared_ptr<ExtensionProfile> Shell::extension_profile(const std::string&) {
  static const auto unsupported = std::make_shared<UnsupportedExtensionProfile>();
  return unsupported;
}

// After a timeout the queued fn is not withdrawn and may still run, so whatever it captures must
// stay valid until then.
Result<void> Shell::run_on_main(std::function<void()> fn, std::chrono::milliseconds timeout) {
  // Waiting here would block the very loop that has to run fn.
  if (is_main_thread()) {
    fn();
    return {};
  }
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared by the caller and the queued task, since either may finish last when the wait times
  // out.
  auto waiter = std::make_shared<Waiter>();
  const bool queued = post([waiter, fn = std::move(fn)] {
    fn();
    // Locked only after fn has run; held during fn, the lock would keep a timed-out caller from
    // returning.
    std::lock_guard l(waiter->m);
    waiter->done = true;
    waiter->cv.notify_all();
  });
  if (!queued) return fail("the main loop is not running");
  std::unique_lock l(waiter->m);
  // The predicate covers both a spurious wake-up and a task that finished before the wait began.
  if (!waiter->cv.wait_for(l, timeout, [&] { return waiter->done; })) {
    return fail("the main thread did not answer within {} ms", timeout.count());
  }
  return {};
}

Result<std::vector<std::string>> Shell::ask_file_dialog(const FileDialogOptions& options) {
  Result<std::vector<std::string>> answer = fail("no dialog");
  if (auto ran = run_on_main([&] { answer = file_dialog(options); }, std::chrono::hours(24)); !ran)
    return std::unexpected(ran.error());
  return answer;
}

void Shell::deliver_file_drop(const std::string& view_label, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (file_drop_observer_) file_drop_observer_(view_label, paths);
  emit_to_view(view_label, "file-drop", Json{{"paths", paths}});
}

std::string bridge_page_script() {
  return std::string(kBridgePageFunction) + "(" + Json(std::string(kAppOrigin) + std::string(kBridgePath)).dump() + ");";
}

// Event "tick" with {"n":1} gives window.__ZV__&&window.__ZV__.emit("tick",{"n":1}); and a page
// without __ZV__ skips the call.
std::string event_delivery_script(std::string_view event, const Json& payload) {
  // Both parts go through the JSON writer, so neither can break out of the call.
  return "window.__ZV__&&window.__ZV__.emit(" + Json(std::string(event)).dump() + "," +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

// Gives an array such as ["tick",{"n":1}], whose order kEventDeliveryFunction relies on when it
// reads e[0] and e[1].
std::string event_delivery_message(std::string_view event, const Json& payload) {
  return Json::array({std::string(event), payload}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool response_is_download(int status, bool engine_shows_type, std::string_view content_disposition) {
  // Redirects never get here; an error page or an empty answer is the server's to show.
  if (status < 200 || status > 299 || status == 204 || status == 205) return false;
  if (!engine_shows_type) return true;
  // Only the part before the first ';' counts, in any letter case: " Attachment ; filename=x" is
  // trimmed to "Attachment" and downloads, while "inline" does not.
  std::string_view type = content_disposition.substr(0, content_disposition.find(';'));
  const auto first = type.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
  constexpr std::string_view kAttachment = "attachment";
  if (type.size() != kAttachment.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(type[i])) != kAttachment[i]) return false;
  return true;
}

}  // namespace zv::platform

#include <cstdlib>
#include <fstream>

namespace zv::platform {

std::string dialog_title(const FileDialogOptions& o) {
  if (!o.title.empty()) return o.title;
  if (o.save) return "Save As";
  if (o.directory) return "Select Folder";
  return o.multiple ? "Open Files" : "Open File";
}

std::string user_download_dir() {
  const char* home_env = std::getenv("HOME");
  const std::string home = home_env ? home_env : "";
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    config = x;
  } else {
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // XDG_DOWNLOAD_DIR="$HOME/Downloads"
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    // The prefix test comes first, so back() is never called on an empty line.
    if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // With HOME=/home/u, "$HOME/Files" becomes "/home/u/Files"; 5 is the length of "$HOME".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // An empty or relative value is passed over and the search goes on; a missing file ends at the
    // fallback below.
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/Downloads";
}

}  // namespace zv::platform
