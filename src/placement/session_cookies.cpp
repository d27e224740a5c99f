#include "placement/session_cookies.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/log.h"
#include "store/user_protect.h"
#include "placement/placement_common.h"
#include "tabs/views.h"
#include "webviews/tab_views.h"
#include "workspaces/profile.h"

namespace zv::placement {

namespace fs = std::filesystem;
using commands::AppHandle;
using platform::SessionCookie;

SessionCookieState& session_cookie_state(commands::StateRegistry& states) {
  static std::mutex once;
  std::lock_guard l(once);
  if (auto* s = states.try_get<SessionCookieState>()) return *s;
  return states.emplace<SessionCookieState>();
}

std::string cookies_to_json(const std::vector<SessionCookie>& cookies) {
  // Keys in their fixed order: nlohmann's objects sort theirs, so the text is built here.
  // One buffer of about the final size, written in place: a snapshot of a thousand cookies
  // is a few hundred kilobytes, and regrowing and copying a buffer that size costs more
  // than the text itself.
  std::size_t size = 2;
  for (const auto& c : cookies) size += 100 + c.name.size() + c.value.size() + c.domain.size() + c.path.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const auto& c = cookies[i];
    auto s = [](const std::string& v) { return Json(v).dump(-1, ' ', false, Json::error_handler_t::replace); };
    fmt::format_to(std::back_inserter(out),
                   R"({}{{"name":{},"value":{},"domain":{},"path":{},"secure":{},"http_only":{},"same_site":{}}})",
                   i ? "," : "", s(c.name), s(c.value), s(c.domain), s(c.path), c.secure, c.http_only, c.same_site);
  }
  out += ']';
  return out;
}

std::optional<std::vector<SessionCookie>> cookies_from_json(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<SessionCookie> out;
  for (const auto& o : j) {
    if (!o.is_object()) return std::nullopt;
    for (const char* k : {"name", "value", "domain", "path"})
      if (!o.contains(k) || !o[k].is_string()) return std::nullopt;
    for (const char* k : {"secure", "http_only"})
      if (!o.contains(k) || !o[k].is_boolean()) return std::nullopt;
    if (!o.contains("same_site") || !o["same_site"].is_number_integer()) return std::nullopt;
    const auto same_site = o["same_site"].get<std::int64_t>();
    if (same_site < 0 || same_site > 2) return std::nullopt;
    out.push_back({o["name"].get<std::string>(), o["value"].get<std::string>(), o["domain"].get<std::string>(),
                   o["path"].get<std::string>(), o["secure"].get<bool>(), o["http_only"].get<bool>(),
                   static_cast<int>(same_site)});
  }
  return out;
}

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A whole new file beside the old one, flushed, then renamed over it: a crash leaves the
// old file or the new one, never a mix. Readable by the owner only.
Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path side = path.string() + ".tmp";
  const int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("{}", errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(side.c_str());
      return fail("{}", errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(side.c_str());
    return fail("{}", errno_text(err));
  }
  ::close(fd);
  if (::rename(side.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(side.c_str());
    return fail("{}", errno_text(err));
  }
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

struct Profile {
  platform::WebProfile profile;
  fs::path file;
};
std::optional<Profile> profile_of(AppHandle& app, const std::string& workspace_id) {
  auto paths = workspaces::workspace_profile_dir(app, workspace_id);
  if (!paths) return std::nullopt;
  return Profile{{workspace_id, paths->engine_data_dir.string(), paths->engine_cache_dir.string()},
                 paths->profile_dir / kSessionCookieFile};
}

void finish_one(AppHandle& app, SessionCookieState& s, const std::string& workspace_id) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard l(s.mutex);
    --s.in_flight;
    auto it = s.in_flight_by_workspace.find(workspace_id);
    if (it != s.in_flight_by_workspace.end() && --it->second <= 0) {
      s.in_flight_by_workspace.erase(it);
      for (auto w = s.after.begin(); w != s.after.end();) {
        if (w->first != workspace_id) {
          ++w;
          continue;
        }
        ready.push_back(std::move(w->second));
        w = s.after.erase(w);
      }
    }
  }
  s.idle.notify_all();
  for (auto& fn : ready) {
    if (app.shell().is_main_thread()) {
      fn();
    } else {
      (void)app.shell().post(std::move(fn));  // a loop that has ended has nothing left to run
    }
  }
}

// Main thread: reads through the first live non-private view of the list and writes.
void read_and_write(AppHandle& app, const std::string& workspace_id, const std::vector<std::string>& tab_ids) {
  auto& state = session_cookie_state(app.states());
  bool live = false;
  for (const auto& id : tab_ids) {
    auto label = tabs::tab_webview_label(id);
    auto view = label ? webviews::find_tab_view(app, *label) : nullptr;
    if (view && view->kind() == platform::TabViewKind::Web) {
      live = true;
      break;
    }
  }
  auto profile = profile_of(app, workspace_id);
  if (!live || !profile || !state.protector) {
    finish_one(app, state, workspace_id);
    return;
  }
  app.shell().read_session_cookies(profile->profile, [&app, &state, workspace_id, file = profile->file](
                                                         Result<std::vector<SessionCookie>> cookies) {
    if (!cookies) {
      logf("SESSSNAP ws={}: cookies unreadable - {}", workspace_id, cookies.error().message);
      finish_one(app, state, workspace_id);
      return;
    }
    if (auto written = write_session_snapshot(file, *cookies, *state.protector); !written) {
      logf("SESSSNAP ws={}: not saved - {}", workspace_id, written.error().message);
    } else {
      logf("SESSSNAP ws={}: {} session cookies", workspace_id, cookies->size());
    }
    finish_one(app, state, workspace_id);
  });
}

}  // namespace

Result<void> write_session_snapshot(const fs::path& file, const std::vector<SessionCookie>& cookies,
                                    platform::Protector& protector) {
  auto sealed = store::dpapi_protect(protector, cookies_to_json(cookies));
  if (!sealed) return fail("the user-bound protection refused");
  return replace_file(file, *sealed);
}

void capture_session_cookies(AppHandle& app, const std::string& workspace_id) {
  auto ids = placement::with_db(app, "capture_session_cookies", [&](store::Db& db) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    auto s = ZV_TRY(db.prepare_cached("SELECT id FROM main.tabs WHERE workspace_id = ?1 AND is_incognito = 0"));
    ZV_CHECK(s.bind_all(workspace_id));
    while (ZV_TRY(s.step()))
      if (!s.is_null(0)) out.push_back(s.text(0));
    return out;
  });
  if (!ids || !*ids || (*ids)->empty()) return;
  auto& state = session_cookie_state(app.states());
  {
    std::lock_guard l(state.mutex);
    ++state.in_flight;
    ++state.in_flight_by_workspace[workspace_id];
  }
  if (!app.shell().post([&app, workspace_id, list = **ids] { read_and_write(app, workspace_id, list); }))
    finish_one(app, state, workspace_id);
}

void snapshot_tracked_sessions(AppHandle& app) {
  std::vector<std::string> ids;
  {
    auto l = session_cookie_state(app.states()).tracked.lock();
    if (!l) return;
    ids = **l;
  }
  for (const auto& id : ids) capture_session_cookies(app, id);
}

bool wait_for_session_snapshots(AppHandle& app, std::chrono::milliseconds limit) {
  auto& s = session_cookie_state(app.states());
  std::unique_lock l(s.mutex);
  return s.idle.wait_for(l, limit, [&] { return s.in_flight <= 0; });
}

void after_session_snapshots(AppHandle& app, const std::string& workspace_id, std::function<void()> then) {
  auto& s = session_cookie_state(app.states());
  {
    std::lock_guard l(s.mutex);
    if (s.in_flight_by_workspace.contains(workspace_id)) {
      s.after.emplace_back(workspace_id, std::move(then));
      return;
    }
  }
  then();
}

void restore_session_cookies(AppHandle& app, const std::string& workspace_id, const std::string& view_label,
                             std::function<void()> load) {
  (void)view_label;
  auto fired = std::make_shared<bool>(false);
  auto go = [fired, load = std::move(load)] {
    if (*fired) return;
    *fired = true;
    if (load) load();
  };
  auto& state = session_cookie_state(app.states());
  {
    auto l = state.tracked.lock();
    if (!l) return go();
    auto& list = **l;
    if (std::find(list.begin(), list.end(), workspace_id) != list.end()) return go();
    list.push_back(workspace_id);
  }
  auto profile = profile_of(app, workspace_id);
  if (!profile || !state.protector) return go();
  std::error_code ec;
  const auto size = fs::file_size(profile->file, ec);
  if (ec) return go();  // no snapshot yet
  if (size > kMaxCookieFileBytes) {
    logf("SESSREST ws={}: snapshot larger than 4 MiB - skipping", workspace_id);
    return go();
  }
  std::string blob;
  {
    std::ifstream in(profile->file, std::ios::binary);
    blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return go();
  }
  auto plain = store::dpapi_unprotect(*state.protector, blob);
  if (!plain) {
    logf("SESSREST ws={}: snapshot unseal failed - skipping", workspace_id);
    return go();
  }
  auto cookies = cookies_from_json(plain->view());
  if (!cookies || cookies->empty()) return go();
  const std::size_t total = cookies->size();
  // The first load waits for the adds, but never longer than 2 s.
  if (auto* rt = tabs::find_runtime(app))
    rt->delayed.schedule(rt->clock().steady_ms() + kCookieRestoreWaitMs, [&app, go, fired, workspace_id] {
      (void)app.shell().post([go, fired, workspace_id] {
        if (!*fired) logf("SESSREST ws={}: cookie store slow - loading without waiting", workspace_id);
        go();
      });
    });
  app.shell().add_session_cookies(profile->profile, std::move(*cookies), [go, workspace_id, total](int added) {
    logf("SESSREST ws={}: {}/{} session cookies restored", workspace_id, added, total);
    go();
  });
}

void forget_session_workspace(AppHandle& app, const std::string& workspace_id) {
  auto l = session_cookie_state(app.states()).tracked.lock();
  if (!l) return;
  std::erase(**l, workspace_id);
}

void start_session_cookie_loop(AppHandle& app) {
  auto* rt = tabs::find_runtime(app);
  if (!rt) return;
  rt->delayed.schedule(rt->clock().steady_ms() + kSessionSnapshotIntervalMs, [&app] {
    snapshot_tracked_sessions(app);
    start_session_cookie_loop(app);
  });
}

}  // namespace zv::placement
