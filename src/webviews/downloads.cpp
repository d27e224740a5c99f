#include "webviews/downloads.h"

#include "core/secret_cut.h"
#include "webviews/extension_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "browsing/downloads.h"
#include "core/bidi.h"
#include "core/log.h"
#include "core/uuid.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "store/settings.h"
#include "tabs/rows.h"
#include "tabs/views.h"
#include "webviews/tab_health.h"
#include "webviews/tab_views.h"
#include "workspaces/signin_params.h"
#include "workspaces/url.h"

namespace zv::webviews {

namespace fs = std::filesystem;
using commands::AppHandle;

namespace {

struct RecentDownloads {
  std::mutex mutex;
  std::map<std::string, std::int64_t, std::less<>> at;
};
RecentDownloads& recent() {
  static RecentDownloads r;
  return r;
}

// The extension update service's host; its package downloads are never ours.
constexpr std::string_view kUpdateServicePath = "clients2.google.com/service/update2/crx";

constexpr std::size_t kMaxNameBytes = 200;

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace

std::optional<std::int64_t> recent_downloads(std::string_view view_label) {
  auto& r = recent();
  std::lock_guard l(r.mutex);
  auto it = r.at.find(view_label);
  if (it == r.at.end()) return std::nullopt;
  return it->second;
}

void note_recent_download(std::string_view view_label, std::int64_t steady_ms) {
  auto& r = recent();
  std::lock_guard l(r.mutex);
  r.at.insert_or_assign(std::string(view_label), steady_ms);
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string safe_download_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (std::size_t i = 0; i < suggested.size(); ++i) {
    // A direction override would show "invoice<RLO>txt.exe" as "invoiceexe.txt".
    if (is_direction_control(suggested, i)) {
      name += '_';
      i += 2;
      continue;
    }
    const char c = suggested[i];
    const auto u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  // Surrounding blanks are never meant; leading dots would hide the file.
  const auto first = name.find_first_not_of(" \t");
  name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(" \t") - first + 1);
  if (name == "." || name == "..") return "download";
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
  if (name.empty()) return "download";
  if (name.size() > kMaxNameBytes) {
    auto [stem, ext] = split_extension(name);
    if (ext.size() > 32) ext.clear();  // no real extension is that long
    name = cut_utf8(stem, kMaxNameBytes - ext.size()) + ext;
  }
  return name;
}

Result<fs::path> reserve_download_path(const fs::path& dir, std::string_view name) {
  const auto [stem, ext] = split_extension(name);
  for (int n = 1; n <= 100000; ++n) {
    const fs::path candidate = dir / (n == 1 ? std::string(name) : fmt::format("{} ({}){}", stem, n, ext));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return fail("{} cannot be written ({})", dir.string(), std::strerror(errno));
  }
  return fail("no free name for {} in {}", name, dir.string());
}

fs::path download_folder(AppHandle& app) {
  std::string setting;
  if (auto* db = app.states().try_get<store::DbState>()) {
    if (auto l = db->lock("downloads: download_dir")) setting = store::read_setting(**l, "download_dir", "");
  }
  const auto first = setting.find_first_not_of(" \t\r\n");
  if (first != std::string::npos) {
    setting = setting.substr(first, setting.find_last_not_of(" \t\r\n") - first + 1);
    std::error_code ec;
    if (fs::is_directory(setting, ec)) return setting;
  }
  return app.shell().download_dir();
}

Result<fs::path> ready_download_folder(AppHandle& app) {
  const fs::path folder = download_folder(app);
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return folder;
  // A desktop whose download folder was never made (or was removed) still downloads.
  if (fs::create_directories(folder, ec); !ec && fs::is_directory(folder, ec)) {
    store::hand_to_user(folder);
    logf("DOWNLOAD folder created {}", folder.string());
    return folder;
  }
  if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
  return fail("the download folder {} cannot be created ({})", folder.string(), ec.message());
}

void notify_download_failed(AppHandle& app, const std::string& workspace_id, const std::string& file,
                            const std::string& reason) {
  logf("DOWNLOAD notice: {}: {}", file, reason);
  notices::notify_with_mode(app, workspace_display_name(app, workspace_id), kDownloadFailedTitle,
                            fmt::format("{}: {}", file, reason));
}

bool is_extension_package(std::string_view url, std::string_view mime) {
  std::string lower(url);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string lower_mime(mime);
  for (auto& c : lower_mime) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto end = std::min(lower.find_first_of("?#"), lower.size());
  return std::string_view(lower).substr(0, end).ends_with(".crx") || url.find(kUpdateServicePath) != std::string::npos ||
         url.find("prod=chromiumcrx") != std::string::npos ||
         std::string_view(lower_mime).substr(0, lower_mime.find(';')) == "application/x-chrome-extension";
}

ExtensionViewHooks& extension_view_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<ExtensionViewHooks>()) return *h;
  return states.emplace<ExtensionViewHooks>();
}

void restore_tab_after_download(AppHandle& app, const std::string& tab_id, const std::string& url) {
  std::string previous = std::string(kNewTabAddress);
  {
    auto& state = webviews_state(app.states());
    std::lock_guard l(state.mutex);
    if (auto it = state.previous_tab_urls.find(tab_id); it != state.previous_tab_urls.end()) previous = it->second;
  }
  const std::string file = workspaces::strip_signin_params(url);
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return;
  std::string window_id;
  {
    auto l = db->lock("restore_tab_after_download");
    if (!l) return;
    auto stored = tabs::tab_url(**l, tab_id);
    if (!stored || *stored != file) return;
    (void)tabs::set_tab_url(**l, tab_id, previous);
    logf("DOWNLOAD tab {} was left on the file - restored to {}", tab_id, tabs::redact_url_for_log(previous));
    auto window = tabs::tab_window_id(**l, tab_id);
    if (!window) return;
    window_id = *window;
  }
  (void)tabs::tabs_for_app(app, window_id);
}

namespace {

// One download from its start to its end. `app` is cleared when the program stops the
// run at shutdown: the engine may still report on the download after the program is gone.
struct DownloadRun {
  AppHandle* app = nullptr;
  std::string tab_id;
  std::string workspace_id;
  std::weak_ptr<platform::Download> download;
  std::string url;
  std::string proposed_name;  // the engine's, made safe: the row's filename
  std::string name;           // the file's name as the user is told of it
  std::string id;         // the row's; empty until it was inserted
  fs::path reserved;      // the file we created for it
  std::int64_t total_at_start = -1;
  std::int64_t last_written = 0;
  bool ended = false;
  bool refused = false;  // the page's own, past its allowance: logged once for the page

  template <class F>
  void with_db(const char* holder, F&& fn) {
    if (!app) return;
    auto* db = app->states().try_get<store::DbState>();
    if (!db) return;
    if (auto l = db->lock(holder)) fn(**l);
  }
  void changed() {
    if (app) app->emit("downloads-changed-" + workspace_id, nullptr);
  }

  // The download cannot go anywhere: it ends here and the user hears why.
  void refuse(platform::Download& d, const std::string& reason) {
    logf("DOWNLOAD refused - {}", reason);
    if (app) notify_download_failed(*app, workspace_id, name, reason);
    d.cancel();
  }

  void proceed() {
    auto d = download.lock();
    if (!d || ended || !app) return;
    auto folder = ready_download_folder(*app);
    if (!folder) return refuse(*d, folder.error().message);
    auto path = reserve_download_path(*folder, name);
    if (!path) return refuse(*d, path.error().message);
    reserved = *path;
    if (!d->set_destination(reserved.string())) {
      std::error_code ec;
      fs::remove(reserved, ec);
      reserved.clear();
      return refuse(*d, "the browser did not take the file's place in " + folder->string());
    }
    name = reserved.filename().string();
    total_at_start = d->total_bytes();
    logf("DOWNLOAD dest total={} -> {}", total_at_start, reserved.string());
    id = uuid_v4();
    const std::int64_t now = webviews_state(app->states()).clock.now_ms();
    with_db("downloads: insert", [&](store::Db& db) {
      (void)browsing::insert_download(db, id, workspace_id, url, proposed_name, reserved.string(), total_at_start, now);
    });
    changed();
  }

  void progress(std::int64_t received, std::int64_t total) {
    if (id.empty() || ended || !browsing::progress_due(last_written, received, total)) return;
    last_written = received;
    with_db("downloads: progress",
            [&](store::Db& db) { (void)browsing::record_download_progress(db, id, received, total); });
  }

  // `told`: the user has heard of the failure already, or asked for it (a cancel).
  void finish(const std::string& state, std::int64_t received, const std::string& path, const std::string& reason,
              bool told = true) {
    if (ended) return;
    ended = true;
    if (refused) return;
    if (!told && app) notify_download_failed(*app, workspace_id, name, reason);
    if (state != "completed" && !reserved.empty()) {
      // Nothing half-written stays: the partial file goes with the download.
      std::error_code ec;
      fs::remove(reserved, ec);
    }
    // The program's own files are private from their first byte; a download is the user's.
    if (state == "completed" && !path.empty()) store::hand_to_user(path);
    if (id.empty()) {
      logf("DOWNLOAD {} before it had a destination reason={}", state, reason);
      return;
    }
    with_db("downloads: finish", [&](store::Db& db) { (void)browsing::finish_download(db, id, state, received, path); });
    logf("DOWNLOAD {} bytes={}/{} reason={} -> {}", state, received, total_at_start, reason, path);
    changed();
  }
};

// The runs not yet ended, for the shutdown to end while the program is still whole.
struct RunningDownloads {
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::weak_ptr<DownloadRun>> runs;
};

RunningDownloads& running_downloads(commands::StateRegistry& states) {
  if (auto* r = states.try_get<RunningDownloads>()) return *r;
  return states.emplace<RunningDownloads>();
}

}  // namespace

void stop_tab_downloads(AppHandle& app) {
  auto& running = running_downloads(app.states());
  std::vector<std::shared_ptr<DownloadRun>> runs;
  {
    std::lock_guard l(running.mutex);
    running.stopped = true;
    for (auto& weak : std::exchange(running.runs, {}))
      if (auto run = weak.lock()) runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    if (run->ended) continue;
    auto d = run->download.lock();
    // As a cancel: the row says interrupted, the partial file goes, nobody is alerted.
    run->finish("interrupted", d ? d->received_bytes() : run->last_written,
                run->reserved.empty() ? std::string() : run->reserved.string(), "cancelled");
    run->app = nullptr;
    if (d) d->cancel();
  }
}

platform::DownloadEvents start_tab_download(AppHandle& app, const std::shared_ptr<TabViewEntry>& entry,
                                            std::shared_ptr<platform::Download> download) {
  auto& state = webviews_state(app.states());
  const std::string url = download->url();
  // The page whose site started it (a navigation that became a download leaves it shown).
  const auto shown = entry->view.lock();
  const std::string view_url = shown ? shown->url() : "";
  note_recent_download(entry->label, state.clock.steady_ms());
  logf("DOWNLOAD start {}", tabs::redact_url_for_log(cut_sent_address(url)));
  restore_tab_after_download(app, entry->tab_id, url);
  if (is_extension_package(url, download->mime_type())) {
    download->cancel();
    if (auto& hook = extension_view_hooks(app.states()).on_store_download_starting; hook && entry->kind == platform::TabViewKind::Web) {
      const bool pressed = state.clock.steady_ms() - entry->last_input_ms <= kUserActivationMs;
      hook(app, {entry->workspace_id, entry->label, url, view_url, pressed});
    } else {
      logf("DOWNLOAD extension package cancelled - extensions are not installed here");
    }
    return {};
  }

  auto& running = running_downloads(app.states());
  auto run = std::make_shared<DownloadRun>();
  {
    std::lock_guard l(running.mutex);
    if (running.stopped) {
      download->cancel();
      return {};
    }
    std::erase_if(running.runs, [](const std::weak_ptr<DownloadRun>& r) {
      auto live = r.lock();
      return !live || live->ended;
    });
    running.runs.push_back(run);
  }
  run->app = &app;
  run->tab_id = entry->tab_id;
  run->workspace_id = entry->workspace_id;
  run->download = download;
  // The page chose the address and the name: either may carry a password the user sent.
  run->url = cut_sent_address(url);
  run->proposed_name = safe_download_name(cut_sent_text(download->suggested_name()));
  run->name = run->proposed_name;
  platform::DownloadEvents events;
  events.on_progress = [run](std::int64_t received, std::int64_t total) { run->progress(received, total); };
  events.on_finished = [run](const std::string& path) {
    auto d = run->download.lock();
    run->finish("completed", d ? d->received_bytes() : run->last_written, path, "0");
  };
  events.on_failed = [run](const std::string& reason, bool cancelled) {
    auto d = run->download.lock();
    run->finish("interrupted", d ? d->received_bytes() : run->last_written,
                run->reserved.empty() ? std::string() : run->reserved.string(), cancelled ? "cancelled" : reason,
                cancelled);
  };

  // One press of the user's in the view brings one download at once (the engine's gesture
  // flag alone is the page's word); anything else is the page's own doing. The engine
  // gives no flag for a link with a download attribute: a click of the mouse stands for it,
  // a key only with the flag (typing in a field brings no downloads).
  auto& cells = *entry->services;
  const std::int64_t now = state.clock.steady_ms();
  const bool pressed = (download->user_gesture() || entry->last_press_pointer) &&
                       now - entry->last_input_ms <= kUserActivationMs && cells.press_spent_on_download != entry->presses;
  if (pressed) {
    cells.press_spent_on_download = entry->presses;
    run->proceed();
    return events;
  }
  std::erase_if(cells.free_auto_downloads, [now](std::int64_t at) { return now - at >= kAutoDownloadWindowMs; });
  if (cells.free_auto_downloads.size() < kFreeAutoDownloads) {
    cells.free_auto_downloads.push_back(now);
    run->proceed();
    return events;
  }
  const std::string site = download_site(view_url);
  // One log line for the page, the count when it goes.
  auto refuse = [weak = std::weak_ptr<TabViewEntry>(entry), site](DownloadRun& r, const char* why) {
    r.refused = true;
    if (auto d = r.download.lock()) d->cancel();
    auto e = weak.lock();
    if (!e) return;
    auto& c = *e->services;
    c.refused_site = site;
    if (c.downloads_refused++ == 0)
      logf("DOWNLOAD automatic download refused tab={} site={} - {}", r.tab_id, tabs::redact_url_for_log(site), why);
  };
  auto& seam = page_service_seams(app.states()).may_auto_download;
  if (site.empty() || !seam) {
    refuse(*run, site.empty() ? "the page has no site to ask about" : "another one without the user's press");
    return events;
  }
  auto& ask = cells.auto_download_asks[site];
  if (ask && ask->state != AutoDownloadAsk::State::Asking) {
    if (ask->state == AutoDownloadAsk::State::Allowed) {
      run->proceed();
    } else {
      refuse(*run, "the user said no for the site");
    }
    return events;
  }
  const bool first = !ask;
  if (first) ask = std::make_shared<AutoDownloadAsk>();
  ask->waiting.push_back([run, refuse](bool allow) {
    if (allow) {
      run->proceed();
    } else {
      refuse(*run, "the user said no for the site");
    }
  });
  if (!first) return events;
  // The question is the page's site's: a blob: page asks as the site that made it.
  const std::string asked_for = workspaces::site_origin(view_url) ? view_url : site;
  seam(entry->tab_id, asked_for, [ask, &app](bool allow) {
    app.shell().post([ask, allow] {
      if (ask->state != AutoDownloadAsk::State::Asking) return;
      ask->state = allow ? AutoDownloadAsk::State::Allowed : AutoDownloadAsk::State::Refused;
      for (auto& go : std::exchange(ask->waiting, {})) go(allow);
    });
  });
  return events;
}

}  // namespace zv::webviews
