#include "webviews/navdiag.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/log.h"
#include "tabs/views.h"
#include "webviews/tab_views.h"

namespace zv::webviews {

std::optional<std::string> netlog_dir_from(const char* value) {
  if (!value) return std::nullopt;
  std::string v = value;
  if (v.find_first_not_of(" \t\r\n\f\v") == std::string::npos || v.find('"') != std::string::npos) return std::nullopt;
  while (v.size() > 1 && v.back() == '/') v.pop_back();
  return v;
}

std::string netlog_name(std::optional<std::string_view> data_dir) {
  std::string name;
  if (data_dir && !data_dir->empty()) {
    std::filesystem::path p(*data_dir);
    if (!p.has_filename()) p = p.parent_path();
    name = p.filename().string();
    if (name == "EBWebView" && p.has_parent_path() && p.parent_path().has_filename())
      name = p.parent_path().filename().string();
    if (name == "..") name.clear();
  }
  if (name.empty()) return "default";
  for (auto& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && c != '-') c = '_';  // letters and digits beyond ASCII stay
  }
  return name;
}

namespace {

struct NetLogFiles {
  std::mutex mutex;
  std::map<std::string, std::FILE*> files;
  ~NetLogFiles() {
    for (auto& [path, f] : files) std::fclose(f);
  }
  void append(const std::string& path, const std::string& line) {
    std::lock_guard l(mutex);
    auto it = files.find(path);
    if (it == files.end()) {
      std::FILE* f = std::fopen(path.c_str(), "a");
      if (!f) return;  // a folder that is missing or not writable is the user's to fix
      it = files.emplace(path, f).first;
    }
    std::fputs(line.c_str(), it->second);
    std::fputc('\n', it->second);
    std::fflush(it->second);
  }
};

NetLogFiles& netlog_files() {
  static NetLogFiles files;
  return files;
}

std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

int error_number(platform::LoadStatus s) {
  switch (s) {
    case platform::LoadStatus::Ok:
      return 0;
    case platform::LoadStatus::Cancelled:
      return 14;
    case platform::LoadStatus::TlsError:
      return 5;
    case platform::LoadStatus::Failed:
      return 16;
  }
  return 0;
}

template <class... A>
void chain(std::function<void(A...)>& slot, std::type_identity_t<std::function<void(A...)>> added) {
  if (!slot) {
    slot = std::move(added);
    return;
  }
  slot = [first = std::move(slot), added = std::move(added)](A... args) {
    first(args...);
    added(args...);
  };
}

}  // namespace

void attach_navigation_diagnostics(commands::AppHandle& app, const std::shared_ptr<TabViewEntry>& entry,
                                   platform::TabViewEvents& ev, std::optional<std::string> data_dir) {
  std::weak_ptr<TabViewEntry> weak = entry;
  const Clock* clock = &webviews_state(app.states()).clock;
  auto& cells = entry->services->diag;
  cells.started_ms = clock->steady_ms();
  entry->services->netlog_name = entry->private_tab() ? entry->workspace_id + "-private" : netlog_name(data_dir);
  const auto netlog_dir = netlog_dir_from(std::getenv("ZORVANE_NETLOG_DIR"));

  chain<const platform::LoadEvent&>(ev.on_load, [&app, weak, clock](const platform::LoadEvent& l) {
    auto e = weak.lock();
    if (!e) return;
    auto& d = e->services->diag;
    const auto elapsed = [&] { return clock->steady_ms() - d.started_ms; };
    switch (l.phase) {
      case platform::LoadPhase::Started:
        d.started_ms = clock->steady_ms();
        d.first_response_pending = true;
        d.navigation_url = without_fragment(l.url);
        d.watching_document = true;
        d.response_budget = kDocumentResponseBudget;
        d.extensions_served.clear();
        logf("NAVDIAG {} nav-starting url={}", e->tab_id, logged_address(app, e->tab_id, l.url));
        break;
      case platform::LoadPhase::Committed:
        logf("NAVDIAG {} content-loading (+{}ms)", e->tab_id, elapsed());
        break;
      case platform::LoadPhase::DocumentLoaded:
        logf("NAVDIAG {} dom-content-loaded (+{}ms)", e->tab_id, elapsed());
        break;
      case platform::LoadPhase::Finished:
        logf("NAVDIAG {} nav-completed ok={} err={} (+{}ms)", e->tab_id, l.status == platform::LoadStatus::Ok,
             error_number(l.status), elapsed());
        break;
    }
  });
  auto response = [&app, weak, clock](const std::string& url, int status) {
    auto e = weak.lock();
    if (!e) return;
    auto& d = e->services->diag;
    if (!d.first_response_pending && !d.watching_document) return;
    const std::int64_t elapsed = clock->steady_ms() - d.started_ms;
    if (d.first_response_pending) {
      d.first_response_pending = false;
      logf("NAVDIAG {} first-response status={} (+{}ms) url={}", e->tab_id, status, elapsed,
           logged_address(app, e->tab_id, url));
    }
    if (!d.watching_document) return;
    if (d.response_budget == 0) {
      d.watching_document = false;
      return;
    }
    --d.response_budget;
    constexpr std::string_view kExt = "chrome-extension://";
    if (url.size() > 18 && url.starts_with(kExt)) {
      const auto id = url.substr(kExt.size(), url.find('/', kExt.size()) - kExt.size());
      if (!id.empty() && std::find(d.extensions_served.begin(), d.extensions_served.end(), id) == d.extensions_served.end())
        d.extensions_served.push_back(id);
    }
    if (without_fragment(url) == d.navigation_url) {
      d.watching_document = false;
      // Extensions never run here, so this stays quiet unless the document is slow.
      if (elapsed >= 1500 || !d.extensions_served.empty()) {
        std::string ids;
        for (const auto& id : d.extensions_served) ids += (ids.empty() ? "" : " ") + id;
        logf("EXTDIAG {} document-response (+{}ms) first-served={} [{}]", e->tab_id, elapsed, d.extensions_served.size(),
             ids);
      }
    }
  };
  // The main document's response arrives first from the engine's response decision.
  chain<const platform::ResponseInfo&>(ev.on_response,
                                       [response](const platform::ResponseInfo& r) { response(r.url, r.status); });
  chain<const std::string&, int>(ev.on_resource, [&app, weak, response, netlog_dir, clock](const std::string& url,
                                                                                             int status) {
    response(url, status);
    auto e = weak.lock();
    if (!e || !netlog_dir) return;
    const Json line{{"t", clock->now_ms()}, {"tab", e->tab_id}, {"url", logged_address(app, e->tab_id, url)},
                    {"status", status}};
    netlog_files().append(*netlog_dir + "/netlog-" + e->services->netlog_name + ".json", line.dump());
  });
}

}  // namespace zv::webviews
