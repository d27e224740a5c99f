#include "config/access.h"

#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/shell.h"

namespace zv::config {

LabelPattern::LabelPattern(std::string text) : text_(std::move(text)) {
  std::string_view rest = text_;
  for (auto star = rest.find('*'); star != std::string_view::npos; star = rest.find('*')) {
    pieces_.emplace_back(rest.substr(0, star));
    rest.remove_prefix(star + 1);
  }
  pieces_.emplace_back(rest);
}

bool LabelPattern::matches(std::string_view label) const {
  if (pieces_.size() == 1) return label == pieces_.front();
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (label.size() < first.size() + last.size() || !label.starts_with(first) || !label.ends_with(last))
    return false;
  // The middle pieces may sit anywhere between the fixed ends; taking each at its
  // earliest place leaves the most room for the ones after it.
  std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    auto at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

bool is_local_page(std::string_view page_url) {
  if (!page_url.starts_with(platform::kAppOrigin)) return false;
  if (page_url.size() == platform::kAppOrigin.size()) return true;
  const char next = page_url[platform::kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

AccessAuthority::AccessAuthority(PermissionCatalogue catalogue, AccessTables tables)
    : catalogue_(std::move(catalogue)), tables_(std::move(tables)) {}

namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view text) {
  for (const auto& p : patterns)
    if (p.matches(text)) return true;
  return false;
}

bool fits_origin(const ExecutionContext& context, const CallOrigin& origin) {
  if (context.local) return origin.local;
  return !origin.local && any_matches(context.urls, origin.url);
}

// Views that show outside pages: tab pages, rescue views of stalled tabs, and pages of
// browser extensions. None of them is meant to reach the backend through the bridge, so
// a call from one is refused even if its address looks like one of ours (a tab that was
// steered to the program's scheme, say).
constexpr std::array<std::string_view, 4> kOutsidePageViews = {"tabwv_", "defib_", "extpop_", "extwin_"};

bool shows_outside_pages(std::string_view window_label, std::string_view webview_label) {
  for (auto prefix : kOutsidePageViews)
    if (webview_label.starts_with(prefix)) return true;
  // Extension windows hold nothing but extension pages, whatever their views are called.
  return window_label.starts_with("extpop_") || window_label.starts_with("extwin_");
}

std::string refusal(std::string_view identifier) {
  return fmt::format("Command {} not allowed by ACL", identifier);
}

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::optional<std::vector<const AccessEntry*>> AccessAuthority::entries_for_call(
    std::string_view identifier, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
  if (tables_.denied.contains(identifier)) return std::nullopt;
  auto it = tables_.allowed.find(identifier);
  if (it == tables_.allowed.end()) return std::nullopt;
  std::vector<const AccessEntry*> kept;
  for (const auto& entry : it->second) {
    if (!fits_origin(entry.context, origin)) continue;
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label))
      kept.push_back(&entry);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

const AccessScope* AccessAuthority::global_scope(std::string_view module) const {
  auto it = tables_.global_scopes.find(module);
  return it == tables_.global_scopes.end() ? nullptr : &it->second;
}

const AccessAuthority& program_authority() {
  static const AccessAuthority authority = [] {
    PermissionCatalogue catalogue = build_permission_catalogue();
    auto tables = expand_capability(program_capability(), catalogue);
    if (!tables) {
      logf("config: the access tables cannot be built: {}", tables.error().message);
      std::abort();
    }
    return AccessAuthority(std::move(catalogue), std::move(*tables));
  }();
  return authority;
}

std::optional<std::string> check_call(const AccessAuthority& authority, std::string_view identifier,
                                      std::string_view window_label, std::string_view webview_label,
                                      std::string_view page_url) {
  // A tab showing one of the program's own pages (its new-tab page, bookmarks…) is the
  // program, exactly while the view's real address is the program's own; the shell hands
  // that address over, never a page's word.
  const bool own_page_in_tab = webview_label.starts_with("tabwv_") && is_local_page(page_url) &&
                               !window_label.starts_with("extpop_") && !window_label.starts_with("extwin_");
  if (!own_page_in_tab && shows_outside_pages(window_label, webview_label)) return refusal(identifier);
  const CallOrigin origin = is_local_page(page_url) ? CallOrigin::local_page()
                                                    : CallOrigin::remote_page(std::string(page_url));
  const bool shell_command = identifier.starts_with("plugin:");
  if (!shell_command && origin.local && !authority.tables().own_commands_need_entry) return std::nullopt;
  if (authority.entries_for_call(identifier, window_label, webview_label, origin)) return std::nullopt;
  return refusal(identifier);
}

std::optional<std::string> check_open_url(const AccessAuthority& authority, std::string_view url,
                                          bool with_program) {
  auto refused = [&] { return fmt::format("Not allowed to open url {}", url); };
  const AccessScope* scope = authority.global_scope("opener");
  // Addresses go to the desktop's handler as they are; one with a line break or other
  // control character is never a link a page could show, only a smuggling attempt.
  if (!scope || with_program || has_control_character(url)) return refused();
  auto url_matches = [&](const ScopeValue& value) {
    auto it = value.find("url");
    return it != value.end() && LabelPattern(it->second).matches(url);
  };
  for (const auto& value : scope->deny)
    if (url_matches(value)) return refused();
  for (const auto& value : scope->allow)
    if (!value.contains("app") && url_matches(value)) return std::nullopt;
  return refused();
}

}  // namespace zv::config
