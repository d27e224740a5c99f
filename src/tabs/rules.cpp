#include "tabs/rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "commands/app_handle.h"
#include "core/encode.h"
#include "core/log.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "tabs/rows.h"
#include "tabs/views.h"
#include "workspaces/url.h"

namespace zv::tabs {

const ThirdPartyHosts& third_party_hosts() {
  static const ThirdPartyHosts hosts;
  return hosts;
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

bool ends_with_host(std::string_view host, std::string_view suffix) {
  return host == suffix || (host.size() > suffix.size() && host.ends_with(suffix) &&
                            host[host.size() - suffix.size() - 1] == '.');
}

// Unicode white space at either end (ASCII and the common non-breaking and wide spaces).
std::string_view trim_unicode_space(std::string_view s) {
  static constexpr std::string_view kMulti[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                               "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                               "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
                                               "\u0085"};
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (std::strchr(" \t\n\v\f\r", s.front()) && s.front() != '\0') {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    if (std::strchr(" \t\n\v\f\r", s.back()) && s.back() != '\0') {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (auto m : kMulti) {
      if (s.starts_with(m)) {
        s.remove_prefix(m.size());
        changed = true;
      } else if (s.ends_with(m)) {
        s.remove_suffix(m.size());
        changed = true;
      }
    }
  }
  return s;
}

bool is_local_host(std::string_view text) {
  std::string_view authority = text.substr(0, std::min(text.find_first_of("/?#"), text.size()));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    host.remove_prefix(1);
    host = host.substr(0, std::min(host.find(']'), host.size()));
  } else {
    host = host.substr(0, std::min(host.find(':'), host.size()));
  }
  const std::string h = ascii_lower(trim_unicode_space(host));
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4.s_addr);
    if (b[0] == 10 || b[0] == 127) return true;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
    if (b[0] == 192 && b[1] == 168) return true;
    return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    static const in6_addr any{};
    in6_addr loop{};
    loop.s6_addr[15] = 1;
    return std::memcmp(&v6, &any, sizeof v6) == 0 || std::memcmp(&v6, &loop, sizeof v6) == 0;
  }
  return h == "localhost" || h.ends_with(".localhost") || h.ends_with(".local") || h.ends_with(".test");
}

constexpr std::pair<std::string_view, std::string_view> kBuiltinTitles[] = {
    {"zorvane://newtab", "New tab"},       {"zorvane://team", "Team"},
    {"zorvane://pipeline", "Pipeline"},    {"zorvane://contacts", "Contacts"},
    {"zorvane://chat", "Chat"},            {"zorvane://capacity", "Capacity"},
    {"zorvane://files", "Files"},          {"zorvane://invoices", "Invoices"},
    {"zorvane://timesheet", "Timesheet"},  {"zorvane://rates", "Billing rates"},
    {"zorvane://calendar", "Calendar"},    {"zorvane://passwords", "Passwords"},
    {"zorvane://bookmarks", "Bookmarks"},  {"zorvane://projects", "Projects"},
};

constexpr std::string_view kBuiltinPages[] = {"bookmarks", "passwords", "calendar", "rates",   "timesheet",
                                              "invoices",  "capacity",  "chat",     "contacts", "pipeline",
                                              "projects",  "team",      "newtab",   "files"};

std::string path_of(const workspaces::Url& u) {
  if (u.opaque_path) return *u.opaque_path;
  std::string p;
  for (const auto& seg : u.path) p += "/" + seg;
  return p.empty() ? "/" : p;
}

bool has_txn_id(const workspaces::Url& u) {
  if (!u.query) return false;
  for (const auto& [k, v] : workspaces::parse_form_urlencoded(*u.query))
    if (k == "txnId") return true;
  return false;
}

}  // namespace

bool is_builtin_address(std::string_view url) { return url.size() >= kBuiltinScheme.size() && url.starts_with(kBuiltinScheme); }

bool is_browser_internal(std::string_view url) {
  return url.starts_with("chrome-search://") || url.starts_with("chrome://") || url.starts_with("edge://");
}

bool allowed_browser_page(std::string_view url) {
  const auto s = strip_trailing_slashes(url);
  return s == "edge://kill" || s == "edge://crash" || s == "chrome://kill" || s == "chrome://crash";
}

// A path on this computer ("/tmp/report.pdf", "~/notes.txt", "C:\\x", "file:///x"): tabs
// show the web, so it is searched as typed rather than read as a host named "tmp".
static bool looks_like_local_path(std::string_view text) {
  if (text.starts_with('/') || text.starts_with("~/") || text.starts_with('\\')) return true;
  if (text.size() >= 5 && ascii_lower(text.substr(0, 5)) == "file:") return true;
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

static std::string search_for(std::string_view text, std::string_view engine);

std::string search_url(std::string_view text, std::string_view engine) {
  if (is_builtin_address(text)) return std::string(text);
  if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
  if (allowed_browser_page(text)) return std::string(text);
  if (looks_like_local_path(text)) return search_for(text, engine);
  if (is_local_host(text)) return "http://" + std::string(text);
  if (text.find('.') != std::string_view::npos && text.find(' ') == std::string_view::npos)
    return "https://" + std::string(text);
  return search_for(text, engine);
}

// The search engine's page for the text.
static std::string search_for(std::string_view text, std::string_view engine) {
  const auto& hosts = third_party_hosts();
  std::string_view host = hosts.google_search, path = "/search";
  if (engine == "bing") {
    host = hosts.bing_search;
  } else if (engine == "ecosia") {
    host = hosts.ecosia_search;
  } else if (engine == "duckduckgo") {
    host = hosts.duckduckgo_search;
    path = "/";
  }
  return fmt::format("https://{}{}?q={}", host, path, form_encode(text));
}

std::string workspace_search_engine(AppHandle& app, std::string_view window_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return "google";
  // A poisoned lock cannot read the setting either: the plain default, like no setting.
  auto l = state->lock("workspace_search_engine");
  if (!l) return "google";
  auto& db = **l;
  auto v = db.query_value<std::string>(
      "SELECT search_engine FROM workspaces WHERE id = ?1 UNION ALL SELECT w.search_engine FROM torn_windows t "
      "JOIN workspaces w ON w.id = t.workspace_id WHERE t.label = ?1",
      window_id);
  if (v && *v && (**v == "bing" || **v == "google" || **v == "ecosia" || **v == "duckduckgo")) return **v;
  return store::read_setting(db, "default_search_engine", "google");
}

std::optional<std::string> page_key(std::string_view url) {
  std::string_view scheme, rest;
  if (url.starts_with("https://")) {
    scheme = "https";
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    scheme = "http";
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  const auto q = rest.find('?');
  const std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q);
  const std::string_view before = rest.substr(0, std::min(q, rest.size()));
  const auto slash = before.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : before.substr(slash);
  const std::string host = ascii_lower(before.substr(0, std::min(slash, before.size())));
  if (ascii_lower(path).find("search") != std::string::npos) return std::nullopt;
  for (std::string_view m : {"?q=", "&q=", "?query=", "&query="})
    if (url.find(m) != std::string_view::npos) return std::nullopt;
  path = strip_trailing_slashes(path);
  if (path.empty()) path = "/";
  return fmt::format("{}://{}{}{}", scheme, host, path, query);
}

std::optional<std::string> builtin_page_title(std::string_view url) {
  if (url.size() >= 16 && url.starts_with(kNewTabUrl) && url.find("private=1") != std::string_view::npos)
    return "Private tab";
  const auto cut = strip_trailing_slashes(url.substr(0, std::min(url.find('?'), url.size())));
  for (const auto& [address, title] : kBuiltinTitles)
    if (cut == address) return std::string(title);
  return std::nullopt;
}

std::optional<std::string> new_tab_url(std::string_view url, std::string_view workspace_id) {
  if (!url.starts_with(kBuiltinScheme)) return std::nullopt;
  std::string_view rest = url.substr(kBuiltinScheme.size());
  const auto q = rest.find('?');
  std::string_view path = rest.substr(0, std::min(q, rest.size()));
  const std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  path = strip_trailing_slashes(path);
  if (std::find(std::begin(kBuiltinPages), std::end(kBuiltinPages), path) == std::end(kBuiltinPages))
    return std::nullopt;
  std::string out = fmt::format("index.html?view={}&ws={}", path, workspace_id);
  if (!query.empty()) out += fmt::format("&{}", query);
  return out;
}

bool guard_newtab_storm(AppHandle& app, const std::string& url) {
  auto* rt = find_runtime(app);
  if (!rt) return true;
  auto l = rt->storm.lock();
  if (!l) return true;
  auto& st = **l;
  if (st.blacklist.contains(url)) return false;
  const std::int64_t now = rt->clock().steady_ms();
  std::erase_if(st.recent, [&](const auto& e) { return (now - e.second) / 1000 >= 30; });
  const auto count = std::count_if(st.recent.begin(), st.recent.end(), [&](const auto& e) { return e.first == url; });
  if (count <= 1) {
    st.recent.emplace_back(url, now);
    return true;
  }
  const auto storms = ++st.storms[url];
  if (storms == 1) {
    logf("newtab STORM suppressed url={} ({} recent opens)", redact_url_for_log(url), count);
  } else {
    st.blacklist.insert(url);
    logf("newtab STORM blacklisted for session url={}", redact_url_for_log(url));
  }
  return false;
}

bool auto_open_allowed(AppHandle& app, const std::string& url) {
  auto* rt = find_runtime(app);
  if (!rt) return true;
  auto l = rt->auto_opens.lock();
  if (!l) return true;
  const auto n = ++(**l)[url];
  if (n > 2) {
    logf("newtab AUTO-OPEN suppressed url={} (open #{} this session)", redact_url_for_log(url), n);
    return false;
  }
  return true;
}

std::optional<std::string> non_private_tabs(AppHandle& app, std::string_view window_id, std::string_view url) {
  const auto key = page_key(url);
  if (!key) return std::nullopt;
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return std::nullopt;
  auto l = state->lock("non_private_tabs");
  if (!l) return std::nullopt;
  // Private tabs live in their own table: this one holds only ordinary tabs.
  auto stmt = (*l)->prepare_cached("SELECT id, url FROM tabs WHERE window_id = ?1 AND is_incognito = 0");
  if (!stmt || !stmt->bind_all(window_id)) return std::nullopt;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    auto tab = store::columns<std::string, std::string>(*stmt);
    if (!tab) continue;
    auto& [id, tab_url] = *tab;
    if (page_key(tab_url) == key) return id;
  }
}

bool is_office_document_tab(AppHandle& app, std::string_view tab_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return false;
  std::string url;
  {
    auto l = state->try_lock("is_office_document_tab");
    if (!l) return false;
    auto u = tab_url(**l, tab_id);
    if (!u) return false;
    url = std::move(*u);
  }
  std::string_view rest = url;
  if (auto p = rest.find("://"); p != std::string_view::npos) rest.remove_prefix(p + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, std::min(rest.find(':'), rest.size()));
  const std::string host = ascii_lower(rest);
  for (auto h : third_party_hosts().office_documents)
    if (ends_with_host(host, h)) return true;
  return false;
}

void remember_invoice_link(AppHandle& app, const std::string& tab_id, std::string_view url) {
  auto u = workspaces::parse_url(url);
  if (!u || !u->host || !u->host->ends_with(third_party_hosts().quickbooks_app)) return;
  if (path_of(*u) != "/app/invoice" || !has_txn_id(*u)) return;
  auto* rt = find_runtime(app);
  if (!rt) return;
  auto l = rt->follow_through_links.lock();
  if (!l) return;
  std::erase_if(**l, [&](const auto& e) { return e.first == tab_id; });
  (*l)->emplace_back(tab_id, std::string(url));
}

void check_invoice_tab_landing(AppHandle& app, const std::string& tab_id, std::string_view landed_url,
                               std::shared_ptr<platform::View> view) {
  auto* rt = find_runtime(app);
  if (!rt) return;
  std::string link;
  {
    auto l = rt->follow_through_links.lock();
    if (!l) return;
    auto it = std::find_if((*l)->begin(), (*l)->end(), [&](const auto& e) { return e.first == tab_id; });
    if (it == (*l)->end()) return;
    link = it->second;
  }
  const auto& qb = third_party_hosts().quickbooks_app;
  auto landed = workspaces::parse_url(landed_url);
  if (!landed || !landed->host || landed->host->size() < qb.size() || !landed->host->ends_with(qb)) return;
  auto forget = [&] {
    if (auto l = rt->follow_through_links.lock()) std::erase_if(**l, [&](const auto& e) { return e.first == tab_id; });
  };
  if (has_txn_id(*landed)) {
    forget();
    return;
  }
  const std::string path = path_of(*landed);
  if (path != "/app/sales" && path != "/app/invoice" && path != "/app/invoices" && path != "/app/homepage") return;
  forget();
  logf("FOLLOW-THROUGH {}: landed on {} without the invoice - reissuing the link once", tab_id, path);
  auto& shell = app.shell();
  rt->delayed.schedule(rt->clock().steady_ms() + 400, [&shell, view = std::move(view), link] {
    (void)shell.post([view, link] {
      if (view && workspaces::parse_url(link)) (void)view->load_url(link);
    });
  });
}

std::optional<std::string> shortcut_action(int vk, bool ctrl, bool shift, bool alt) {
  if (ctrl && alt) return std::nullopt;
  if (ctrl) {
    if (vk >= 49 && vk <= 56) return fmt::format("switch-{}", vk - 48);
    switch (vk) {
      case 9: return shift ? "prev-tab" : "next-tab";
      case 48: return "zoom-reset";
      case 57: return "switch-last";
      case 68: return "bookmark";
      case 70: return "find";
      case 72: return "history";
      case 74: return "downloads";
      case 76: return "focus-address";
      case 79: return shift ? std::optional<std::string>("bookmarks") : std::nullopt;
      case 80: return shift ? "print-system" : "print";
      case 82: return shift ? "hard-reload" : "reload";
      case 84: return shift ? "reopen-tab" : "new-tab";
      case 87: return "close-tab";
      case 107:
      case 187: return "zoom-in";
      case 109:
      case 189: return "zoom-out";
      default: return std::nullopt;
    }
  }
  if (alt) {
    if (vk == 37) return "back";
    if (vk == 39) return "forward";
    return std::nullopt;
  }
  if (vk == 116) return "reload";
  if (vk == 122) return "fullscreen";
  return std::nullopt;
}

}  // namespace zv::tabs
