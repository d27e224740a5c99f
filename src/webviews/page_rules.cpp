#include "webviews/page_rules.h"

#include <array>
#include <charconv>

#include "core/log.h"
#include "tabs/rules.h"
#include "tabs/views.h"
#include "webviews/signin.h"
#include "workspaces/url.h"

namespace zv::webviews {
namespace {

bool is_http(std::string_view url) {
  auto parsed = workspaces::parse_url(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

}  // namespace

bool is_kill_or_crash_page(std::string_view url) { return tabs::allowed_browser_page(url); }

bool is_browser_internal(std::string_view url) {
  if (is_kill_or_crash_page(url)) return false;
  // The tab model's list, and the engine's own internal pages.
  return tabs::is_browser_internal(url) || url.starts_with("webkit://");
}

bool is_browser_newtab(std::string_view url) {
  return is_browser_internal(url) && (url.starts_with("chrome-search://local-ntp") ||
                                      url.starts_with("chrome://newtab") || url.starts_with("edge://newtab"));
}

bool is_program_address(std::string_view url) {
  const std::string own = std::string(platform::kAppScheme) + ":";
  return url.starts_with(own) || url.starts_with("zorvane:");
}

namespace {

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

GuardResult guard_navigation(std::string_view tab_id, platform::TabViewKind kind,
                             const platform::NavigationRequest& request, bool activated) {
  const std::string& url = request.url;
  const std::string shown = tabs::redact_url_for_log(url);
  if (kind == platform::TabViewKind::BuiltIn) {
    if (url.starts_with(std::string(platform::kAppOrigin) + "/")) return {};
    // A document the page made itself (an invoice's PDF shown in a frame) is the program's
    // own too; blobs of any other origin are not.
    if (url.starts_with("blob:" + std::string(platform::kAppOrigin) + "/")) return {};
    return {GuardAction::Cancel, fmt::format("nav guard {}: a built-in page may not leave the program ({})", tab_id, shown)};
  }
  if (is_kill_or_crash_page(url)) {
    // Only the user's own load ends the page's process; a page may not do it.
    if (request.own_load) return {GuardAction::CancelAndKill, fmt::format("nav guard {}: kill page {} - ending the page", tab_id, shown)};
    return {GuardAction::Cancel, fmt::format("nav guard {}: cancelled a page's navigation to {}", tab_id, shown)};
  }
  if (is_browser_newtab(url))
    return {GuardAction::CancelToNewTab,
            fmt::format("nav guard {}: cancelled browser-internal url {} -> {}", tab_id, shown, kNewTabAddress)};
  if (is_browser_internal(url))
    return {GuardAction::Cancel, fmt::format("nav guard {}: cancelled browser-internal url {}", tab_id, shown)};
  if (is_program_address(url))
    return {GuardAction::Cancel, fmt::format("nav guard {}: cancelled a web page's navigation to the program ({})", tab_id, shown)};
  // What the engine would do with any other scheme is no page's to choose: a redirect to
  // a file: address ends the page's process, and local files are none of a site's.
  const std::string scheme = lower_scheme(url);
  if (scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || url == "about:blank" ||
      url == "about:srcdoc")
    return {};
  if (request.own_load && scheme != "file") return {};
  if ((scheme == "mailto" || scheme == "tel") && !request.redirect && request.user_gesture && activated)
    return {GuardAction::CancelToDesktop, fmt::format("nav guard {}: {} link -> the desktop's handler", tab_id, scheme)};
  return {GuardAction::Cancel, fmt::format("nav guard {}: refused a {}navigation to {}", tab_id,
                                           request.redirect ? "redirect " : "", shown)};
}

bool skips_address_bookkeeping(std::string_view url) {
  // A built-in page's row keeps its "zorvane://" address; the program page that draws it
  // is no address of the tab's.
  return url.empty() || url == "about:blank" || url.starts_with("data:") || url.starts_with("chrome-extension://") ||
         is_kill_or_crash_page(url) || is_program_address(url);
}

NewWindowAction decide_new_window(const platform::NewWindowRequest& request, bool gesture) {
  const bool blank = request.url.empty() || request.url == "about:blank";
  const bool popup = request.has_size || is_signin_url(request.url) || blank;
  // Nothing but web addresses become tabs: internal and program opens go nowhere.
  if (!popup && !is_http(request.url)) return NewWindowAction::Skip;
  if (!gesture) return NewWindowAction::Blocked;
  return popup ? NewWindowAction::Popup : NewWindowAction::Open;
}

void OwnPreviewMarks::mark(const std::string& key, std::int64_t steady_ms) {
  std::lock_guard l(mutex_);
  marks_[key] = steady_ms;
}

bool OwnPreviewMarks::recent(const std::string& key, std::int64_t steady_ms) const {
  std::lock_guard l(mutex_);
  auto it = marks_.find(key);
  return it != marks_.end() && steady_ms - it->second < 2000;
}

PrintDecision classify_print_request(const std::string& key, const Json& m, const OwnPreviewMarks& marks,
                                     std::int64_t steady_ms) {
  auto text = [&](const char* name, std::string fallback) {
    auto it = m.find(name);
    return it != m.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  const std::string src = text("src", "call");
  const std::string callers = page_text(text("callers", ""));
  if (src == "after") {
    std::int64_t dt = -1;
    if (auto it = m.find("dt"); it != m.end() && (it->is_number_integer() || it->is_number_unsigned())) {
      if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        dt = -1;
      } else {
        dt = it->get<std::int64_t>();
      }
    }
    logf("print: {} afterprint {} ms after beforeprint", key, dt);
    return PrintDecision::Ignore;
  }
  if (marks.recent(key, steady_ms)) {
    logf("print: {} within 2s of our own preview {} - echo, ignored", page_text(src), key);
    return PrintDecision::Ignore;
  }
  if (src == "frame") {
    std::size_t bytes = 0;
    if (auto it = m.find("html"); it != m.end() && it->is_string()) bytes = it->get_ref<const std::string&>().size();
    logf("print: {} a frame asked to print ({}, {} bytes), from: {}", key, page_text(text("via", "")), bytes, callers);
    return PrintDecision::FramePrint;
  }
  if (src == "script") {
    logf("print: {} beforeprint from a script caller: {}", key, callers);
    return PrintDecision::ScriptBeforePrint;
  }
  if (src == "browser") {
    logf("print: {} beforeprint, browser-started - left to the browser", key);
    return PrintDecision::Ignore;
  }
  if (src == "call-other") {
    logf("print: {} print() aimed at another window, from: {}", key, callers);
    return PrintDecision::OtherWindow;
  }
  if (src == "frame-dropped") {
    logf("print: {} print message from a foreign-origin frame dropped ({})", key, callers);
    return PrintDecision::Ignore;
  }
  logf("print: {} page called print(), from: {}", key, callers);
  return PrintDecision::PageCall;
}

std::string page_text(std::string_view text) {
  constexpr std::size_t kMax = 200;
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    if (chars == kMax) {
      out += "…";
      break;
    }
    if (len == 1 && (lead < 0x20 || lead == 0x7f || lead >= 0x80)) {
      if (lead == '\n') {
        out += "\\n";
      } else {
        out += fmt::format("\\x{:02x}", lead);
      }
    } else if (lead == '"' || lead == '\\') {
      out += '\\';
      out += static_cast<char>(lead);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
    ++chars;
  }
  return out;
}

int virtual_key_of(unsigned k) {
  if (k >= 'a' && k <= 'z') return static_cast<int>(k - 'a' + 'A');
  if (k >= 'A' && k <= 'Z') return static_cast<int>(k);
  if (k >= '0' && k <= '9') return static_cast<int>(k);
  if (k >= 0xffbe && k <= 0xffc9) return static_cast<int>(0x70 + (k - 0xffbe));  // F1..F12
  if (k >= 0xffb0 && k <= 0xffb9) return static_cast<int>(0x60 + (k - 0xffb0));  // keypad digits
  switch (k) {
    case 0xff09: case 0xfe20: return 0x09;  // Tab, Shift+Tab
    case 0xff0d: case 0xff8d: return 0x0D;  // Return, keypad Enter
    case 0xff1b: return 0x1B;               // Escape
    case 0xff08: return 0x08;               // BackSpace
    case 0xff50: return 0x24;               // Home
    case 0xff51: return 0x25;               // Left
    case 0xff52: return 0x26;               // Up
    case 0xff53: return 0x27;               // Right
    case 0xff54: return 0x28;               // Down
    case 0xff55: return 0x21;               // Page Up
    case 0xff56: return 0x22;               // Page Down
    case 0xff57: return 0x23;               // End
    case 0xffff: return 0x2E;               // Delete
    case '=': case '+': return 0xBB;        // the plus key
    case '-': case '_': return 0xBD;        // the minus key
    case 0xffab: return 0x6B;               // keypad +
    case 0xffad: return 0x6D;               // keypad -
    default: return 0;
  }
}

std::string shortest_number(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", value);
}

}  // namespace zv::webviews
