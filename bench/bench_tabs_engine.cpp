// Memory of tabs on the real engine: how much of the memory that 20 loaded tabs add is
// given back once they are put to sleep (each tab's page holds a large script array, like
// a heavy web application), and what a tab of another site costs now that it has a page
// process of its own, beside the bare engine's cost of an unrelated view. Memory is the
// proportional resident size of this process and every engine process under it. Needs an
// X display; without one the program runs itself again under xvfb-run.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <unistd.h>

#include <dirent.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "commands/app_handle.h"
#include "platform/tab_view.h"
#include "platform/gtk/gtk_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/runtime.h"
#include "tabs/views.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

// The smallest app handle that the tab code can run on. It owns the state registry but only refers
// to the shell, so the shell must outlive it; the benchmark declares the shell first for that
// reason.
class GtkApp final : public commands::AppHandle {
 public:
  GtkApp(platform::Shell& shell, fs::path dir) : shell_(shell), dir_(std::move(dir)) {}
  platform::Shell& shell() override { return shell_; }
  commands::StateRegistry& states() override { return states_; }
  const fs::path& data_dir() const override { return dir_; }

 private:
  platform::Shell& shell_;
  commands::StateRegistry states_;
  fs::path dir_;
};

// Proportional resident memory (MiB) of this process and all its descendants.
double tree_rss_mb() {
  // Works in two passes: first a map from each process to its parent, then a climb from each
  // process to see whether it descends from this one.
  std::map<int, int> parent;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      // Entries that are not process numbers, such as "self", convert to 0 and are skipped.
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name stands in parentheses and may itself hold spaces or a closing
      // parenthesis, so the fields are read after the last one. From "12 (a b) c) S 7" this takes
      // state S and parent 7.
      const auto close = line.rfind(')');
      // A process that ended after the directory was read leaves the line empty and is passed
      // over.
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[pid] = ppid;
    }
    ::closedir(d);
  }
  const int self = ::getpid();
  double kib = 0;
  for (const auto& [pid, ppid] : parent) {
    int p = pid;
    // With self 100, a process 300 whose parent is 200, itself a child of 100, climbs 300, 200,
    // 100 and counts. This process counts without a step. A climb that reaches process 1 or an
    // unknown parent ends elsewhere and is left out.
    while (p > 1 && p != self) {
      auto it = parent.find(p);
      if (it == parent.end()) break;
      p = it->second;
    }
    if (p != self) continue;
    // Proportional size: a library shared by every engine process counts once in all.
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    // Compares the first word of each line and drops the rest, so only the exact "Pss:" total is
    // added and not its breakdown lines such as "Pss_Anon:". A file that cannot be read adds
    // nothing.
    for (std::string key; rollup >> key;) {
      if (key == "Pss:") {
        double kb = 0;
        rollup >> kb;
        kib += kb;
        break;
      }
      std::getline(rollup, key);
    }
  }
  return kib / 1024.0;
}

// Runs the main loop until done() holds, or returns false once the limit has passed. It sleeps 2
// ms only when no event was waiting, so a busy loop is not slowed. With a condition that stays
// false it serves as a pause of fixed length in which the engine keeps working.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void BM_MemoryReleasedBySleeping20Tabs(benchmark::State& state) {
  char pattern[] = "/tmp/zv-bench-tabs-engine-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  httplib::Server server;
  // The array takes 4,000,000 times 8 bytes, about 30 MiB a page. Every element is written so that
  // the memory is really resident, and the title changes only afterwards, so "loaded" also means
  // that the memory is in use.
  server.Get("/heavy", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>loading</title><script>"
                    "window.big=new Float64Array(4000000);for(var i=0;i<big.length;i++)big[i]=i*1.5;"
                    "document.title='loaded';</script>",
                    "text/html");
  });
  server.Get("/home", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>loaded</title><p>home</p>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // The server answers on its own thread because this one is busy running the main loop while
  // pages load.
  std::thread listener([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  {
    // The shell, the app and the database live in this inner block, so they are gone before the
    // server stops and the directory is removed.
    auto shell = platform::make_gtk_shell();
    GtkApp app(*shell, dir);
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    auto db = store::open_account_db(dir, "bench", store::DbKey::from_hex(std::string(64, 'e')).value());
    if (!db) std::abort();
    app.states().emplace<store::DbState>(std::move(*db));
    app.states().emplace<tabs::TabRuntime>();
    tabs::tab_view_hooks(app.states()).build_tab_view = [](commands::AppHandle& a, const tabs::BuildTabViewArgs& args)
        -> Result<std::shared_ptr<platform::View>> {
      platform::ViewOptions o;
      // show below finds the view again by this same label, made from the tab id.
      o.label = *tabs::tab_webview_label(args.tab_id);
      o.bounds = {0, tabs::kHiddenViewY, 400, 300};
      auto v = a.shell().create_view(args.window_label, o);
      if (v) (void)(*v)->load_url(args.url);
      return v;
    };
    platform::WindowOptions w;
    w.label = "ws_w";
    w.size = {1280, 720};
    if (!shell->create_window(w)) std::abort();
    tabs::put_tab_group(app, "w", tabs::TabGroup{"w", "ws_w", false, std::nullopt});
    // Adds the row, shows the tab and waits up to 60 s for the title "loaded". A missing view and
    // a timeout both give false.
    auto show = [&](const std::string& id, const std::string& url, int position) {
      {
        // The lock ends with this inner block, so it is not held while the tab is shown and the
        // main loop runs.
        auto l = app.states().get<store::DbState>().lock("bench").value();
        (void)tabs::insert_tab(*l, tabs::NewTab{id, "w", "w", url, std::nullopt, position, false, false});
      }
      tabs::show_tab_in_group(app, "w", id, url);
      auto v = shell->find_view(*tabs::tab_webview_label(id));
      return v && pump_until([&] { return v->title() == "loaded"; }, std::chrono::seconds(60));
    };
    if (!show("home", base + "/home", 0)) state.SkipWithError("the home page did not load");
    pump_until([] { return false; }, std::chrono::seconds(1));
    // Read with the home page already loaded, so the cost of starting the engine and its first
    // page is not counted as memory added by the heavy tabs.
    const double baseline = tree_rss_mb();
    std::vector<std::string> heavy;
    for (int i = 0; i < 20; ++i) {
      heavy.push_back("heavy-" + std::to_string(i));
      if (!show(heavy.back(), base + "/heavy", i + 1)) state.SkipWithError("a heavy page did not load");
    }
    // Brings the home tab back to the front, so that none of the tabs about to sleep is the one
    // being shown.
    tabs::show_tab_in_group(app, "w", "home", base + "/home");
    pump_until([] { return false; }, std::chrono::seconds(1));
    const double loaded = tree_rss_mb();
    const double added = loaded - baseline;
    double released = 0;
    // Runs once, as Iterations(1) below demands: the loaded figure is taken before the loop, and
    // tabs already asleep would have nothing more to give back.
    for (auto _ : state) {
      tabs::sleep_tabs(app, heavy);
      pump_until(
          [&] {
            // With a baseline of 300, 1100 loaded and 500 now, 600 of the 800 added are back,
            // which is 0.75 and enough. The timed part ends at the first sample of two thirds or
            // more; on a timeout the last sample stays for the counter and the check below.
            released = (loaded - tree_rss_mb()) / added;
            return released >= 2.0 / 3.0;
          },
          std::chrono::seconds(10));
    }
    state.counters["added_MB"] = added;
    state.counters["released_fraction"] = released;
    if (released < 2.0 / 3.0) state.SkipWithError("less than two thirds released within 10 s");
  }
  // Handles events left over from closing the shell. It stops when none is waiting, and after 100
  // at the latest, so it cannot run on without end.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // The listener thread returns only after the stop, so joining first would wait forever.
  server.stop();
  listener.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_MemoryReleasedBySleeping20Tabs)->Iterations(1)->Unit(benchmark::kMillisecond);

// Tabs of other sites, each in a page process of its own, against the same number of bare
// engine views that are related to nothing (each with a context, and so a process, of its
// own): MiB each adds to the tree. The tab's process may cost no more than the engine's own.
void BM_MemoryPerTabOfAnotherSite(benchmark::State& state) {
  constexpr int kAdded = 4;
  char pattern[] = "/tmp/zv-bench-site-tabs-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::thread> listeners;
  std::vector<std::string> sites;
  // Nine servers: site 0 for the first tab, 1 to 4 for the added tabs and 5 to 8 for the bare
  // views. Each has its own port, so no two views load the same origin.
  for (int i = 0; i < 2 * kAdded + 1; ++i) {
    auto s = std::make_unique<httplib::Server>();
    s->Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>loaded</title><p>a site</p><script>window.data=new Array(20000).fill('x')"
                      "</script>",
                      "text/html");
    });
    const int port = s->bind_to_any_port("127.0.0.1");
    sites.push_back("http://127.0.0.1:" + std::to_string(port) + "/");
    // The thread keeps a plain pointer to the server. It stays valid when the owner moves into the
    // vector and when the vector grows, because the server itself does not move.
    listeners.emplace_back([srv = s.get()] { srv->listen_after_bind(); });
    servers.push_back(std::move(s));
  }
  double per_tab = 0, per_bare = 0;
  {
    auto shell = platform::make_gtk_shell();
    platform::WindowOptions w;
    w.label = "ws_w";
    w.size = {1280, 720};
    if (!shell->create_window(w)) std::abort();
    std::vector<std::shared_ptr<platform::View>> views;
    auto settle = [] { pump_until([] { return false; }, std::chrono::seconds(2)); };
    // All tabs share one profile key and one pair of directories and differ only in label and
    // site, while each bare view below gets directories of its own.
    auto tab = [&](int i) {
      platform::TabViewOptions o;
      o.label = "tabwv_" + std::to_string(i);
      // Far below the 720 high window, so the page is marked visible but lies outside the area
      // shown.
      o.bounds = {0, 100000, 800, 600};
      o.visible = true;
      o.kind = platform::TabViewKind::Web;
      o.profile_key = "w";
      o.data_dir = (dir / "w" / "data").string();
      o.cache_dir = (dir / "w" / "cache").string();
      o.url = sites[static_cast<std::size_t>(i)];
      auto v = shell->create_tab_view("ws_w", o, {});
      if (!v) return false;
      // Keeping the pointer keeps every view alive, since each later reading must still include
      // the earlier pages.
      views.push_back(*v);
      return pump_until([&] { return (*v)->title() == "loaded"; }, std::chrono::seconds(60));
    };
    auto bare = [&](int i) {
      platform::ViewOptions o;
      o.label = "bare_" + std::to_string(i);
      o.bounds = {0, 100000, 800, 600};
      o.data_dir = (dir / ("bare" + std::to_string(i)) / "data").string();
      o.cache_dir = (dir / ("bare" + std::to_string(i)) / "cache").string();
      auto v = shell->create_view("ws_w", o);
      if (!v) return false;
      (*v)->load_url(sites[static_cast<std::size_t>(i)]);
      views.push_back(*v);
      return pump_until([&] { return (*v)->title() == "loaded"; }, std::chrono::seconds(60));
    };
    for (auto _ : state) {
      // The first tab loads before the first reading, so costs paid only once for tabs do not
      // enter the figure per tab.
      if (!tab(0)) state.SkipWithError("the first tab did not load");
      settle();
      const double first = tree_rss_mb();
      for (int i = 1; i <= kAdded; ++i)
        if (!tab(i)) state.SkipWithError("a tab did not load");
      settle();
      const double tabs = tree_rss_mb();
      // The bare views come on top of the tabs, which stay open, so the difference between the two
      // readings is theirs alone.
      for (int i = kAdded + 1; i <= 2 * kAdded; ++i)
        if (!bare(i)) state.SkipWithError("a bare view did not load");
      settle();
      const double all = tree_rss_mb();
      // For readings of 400, 560 and 760 MiB a tab costs 40 and a bare view 50. The limit is then
      // 50 * 1.25 + 2 = 64.5, and the run passes.
      per_tab = (tabs - first) / kAdded;
      per_bare = (all - tabs) / kAdded;
    }
    state.counters["tab_of_another_site_MB"] = per_tab;
    state.counters["bare_unrelated_view_MB"] = per_bare;
    // The measure wobbles by a few MiB between runs; more than a quarter above is a fault.
    if (per_tab > per_bare * 1.25 + 2) state.SkipWithError("a tab's own process costs more than the engine's own");
    // Views are closed and released while the shell that made them still exists.
    for (auto& v : views) v->close();
    views.clear();
  }
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  for (auto& s : servers) s->stop();
  for (auto& t : listeners) t.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_MemoryPerTabOfAnotherSite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none. The marker variable is set before the restart, so a second
  // start that still finds no display goes on instead of starting itself again without end.
  if ((!display || !*display) && !std::getenv("ZV_BENCH_XVFB")) {
    ::setenv("ZV_BENCH_XVFB", "1", 1);
    // Started as "bench --x", the program becomes "xvfb-run -a bench --x". execvp needs the null
    // entry at the end of the list.
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    // Reached only when execvp fails, since on success it replaces this process.
    std::fprintf(stderr, "no X display and xvfb-run could not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
