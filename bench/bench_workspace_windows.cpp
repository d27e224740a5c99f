// Workspace windows on the real engine under an X server: from the in-process
// open_workspace call to the toolbar drawn with its window's tabs and the tab's first page
// loaded, the later of the two the figure and each beside it (the first open of a process, a
// workspace's first open, a reopen of a workspace whose engine context went with its last
// window, a second workspace beside an open one; each after a click with no rest before it
// and after the pointer rested on the card as a person's does, the home screen starting the
// workspace's engine processes meanwhile), the memory of the process tree per open
// window beside the bare engine's (bench/floor_engine, run beside it) and per open/close
// cycle of one workspace, thirty distinct workspaces opened and closed one after another
// with the engine's network processes counted (and the bare engine making and closing the
// same pages as often), and two hundred tabs opened and closed in one window. The last line
// gives the three figures beside their targets.
#include <benchmark/benchmark.h>

#include "engine_bench.h"
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <map>
#include <mutex>

#include "app/app.h"
#include "core/log.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_test_support.h"

namespace {

using namespace zv;
using namespace zv::platform::gtk_test;
using Steady = std::chrono::steady_clock;

// Which wait gave up, on stderr, so that an aborted run says more than its signal.
[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::abort();
}

// The shell's "first paint" lines, by view label, with the moment they were written.
struct Paints {
  std::mutex mutex;
  std::map<std::string, Steady::time_point> seen;
  // ZV_BENCH_TRACE=1: every log line goes to stderr with the milliseconds since the
  // current open began, to see where an open spends its time.
  const bool trace = std::getenv("ZV_BENCH_TRACE") != nullptr;
  std::atomic<Steady::time_point> began{Steady::now()};
  void note(const std::string& line) {
    if (trace) {
      const auto ms = std::chrono::duration<double, std::milli>(Steady::now() - began.load()).count();
      std::fprintf(stderr, "%8.1f %s\n", ms, line.c_str());
    }
    const auto now = Steady::now();
    // A window's tab, by the window's label: "build tab <tab> on <window> ok".
    static constexpr std::string_view kBuilt = "build tab ";
    if (const auto b = line.find(kBuilt); b != std::string::npos && line.find(" ok (", b) != std::string::npos) {
      const auto tab_start = b + kBuilt.size();
      const auto tab_end = line.find(' ', tab_start);
      const auto window_start = line.find(" on ", tab_end);
      if (tab_end == std::string::npos || window_start == std::string::npos) return;
      const auto window_end = line.find(' ', window_start + 4);
      std::lock_guard lock(mutex);
      tab_of[line.substr(window_start + 4, window_end - window_start - 4)] = line.substr(tab_start, tab_end - tab_start);
      return;
    }
    // The tab's page has loaded: "NAVDIAG <tab> nav-completed ok=true".
    static constexpr std::string_view kNav = "NAVDIAG ";
    if (const auto n = line.find(kNav); n != std::string::npos && line.find(" nav-completed ok=true") != std::string::npos) {
      const auto tab_start = n + kNav.size();
      std::lock_guard lock(mutex);
      loaded.emplace(line.substr(tab_start, line.find(' ', tab_start) - tab_start), now);
      return;
    }
    // A workspace window's toolbar drawn with its tabs: "UI: toolbar painted <workspace id>".
    static constexpr std::string_view kToolbar = "UI: toolbar painted ";
    if (const auto t = line.find(kToolbar); t != std::string::npos) {
      std::lock_guard lock(mutex);
      toolbars[line.substr(t + kToolbar.size())] = now;
      return;
    }
    static constexpr std::string_view kHead = "shell: ";
    static constexpr std::string_view kTail = " first paint";
    const auto head = line.find(kHead);
    if (head == std::string::npos || !line.ends_with(kTail)) return;
    const auto start = head + kHead.size();
    std::lock_guard lock(mutex);
    seen[line.substr(start, line.size() - kTail.size() - start)] = now;
  }
  // When the first page of the window's tab finished loading, once it has.
  std::optional<Steady::time_point> page_of(const std::string& window) {
    std::lock_guard lock(mutex);
    auto tab = tab_of.find(window);
    if (tab == tab_of.end()) return std::nullopt;
    auto it = loaded.find(tab->second);
    if (it == loaded.end()) return std::nullopt;
    return it->second;
  }
  // When the workspace's toolbar was drawn with its window's tabs, once it has.
  std::optional<Steady::time_point> toolbar_of(const std::string& workspace_id) {
    std::lock_guard lock(mutex);
    auto it = toolbars.find(workspace_id);
    if (it == toolbars.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Steady::time_point> at(const std::string& label) {
    std::lock_guard lock(mutex);
    auto it = seen.find(label);
    if (it == seen.end()) return std::nullopt;
    return it->second;
  }
  void forget(const std::string& workspace_id, const std::string& window) {
    std::lock_guard lock(mutex);
    toolbars.erase(workspace_id);
    if (auto tab = tab_of.find(window); tab != tab_of.end()) loaded.erase(tab->second);
    tab_of.erase(window);
  }
  std::map<std::string, std::string> tab_of;             // window label -> its tab's id
  std::map<std::string, Steady::time_point> loaded;      // tab id -> its page's first load
  std::map<std::string, Steady::time_point> toolbars;    // workspace id -> its toolbar drawn
};

// The engine's processes started in the last `within_ms`, each with its name and how many
// milliseconds ago it started (to the clock's tick), to see where an open waits for one.
std::string recent_engine_processes(double within_ms) {
  std::string out;
  double uptime_s = 0;
  std::ifstream("/proc/uptime") >> uptime_s;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& p : zv::bench::proc_stats()) {
    const double ago_ms = (uptime_s - static_cast<double>(p.start_ticks) / tick) * 1000;
    if (p.ppid == ::getpid() && p.name.starts_with("WebKit") && ago_ms <= within_ms)
      out += fmt::format(" {} {:.0f} ms ago", p.name, ago_ms);
  }
  return out;
}

int web_processes() { return child_processes("WebKitWebProcess"); }
int network_processes() { return child_processes("WebKitNetworkProcess"); }

struct Program {
  Program() {
    dir = fs::temp_directory_path() / ("zv-bench-wswin-" + std::to_string(::getpid()));
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>page</title><p>a small page</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 2,
                                                             .api_origin = "http://127.0.0.1:" + std::to_string(port)});
    if (!app->setup()) give_up("the program did not set up");
    set_log_sink([this](const std::string& line) { paints.note(line); });
    if (!app->open_main_window()) give_up("the main window did not open");
    // ZV_BENCH_STALLS=1: a line whenever the main loop went more than 40 ms without a turn.
    if (std::getenv("ZV_BENCH_STALLS")) {
      g_timeout_add(5, +[](gpointer) -> gboolean {
        static auto last = Steady::now();
        const auto now = Steady::now();
        const auto gap = std::chrono::duration<double, std::milli>(now - last).count();
        if (gap > 40) logf("bench: main loop stalled {:.0f} ms", gap);
        last = now;
        return G_SOURCE_CONTINUE;
      }, nullptr);
    }
    pump_until([&] { return paints.at("main").has_value(); }, std::chrono::seconds(60));
    // The web process of the home screen is the one the program's own pages share.
    chrome = zv::bench::web_process_ids();
  }
  zv::bench::TreePss pss() const { return zv::bench::tree_pss(::getpid(), chrome, floor_pid); }
  ~Program() {
    app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    set_log_sink({});
    server.stop();
    thread.join();
    fs::remove_all(dir);
  }
  Result<Json> call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
               std::chrono::seconds(60));
    return f.get();
  }
  // The pages' notes ("UI: ...") go to the debug log itself, not through the log's sink:
  // the lines its file gained since the last look.
  void read_notes() {
    const fs::path file = dir / "zorvane-debug.log";
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size == notes_read) return;
    if (size < notes_read) notes_read = 0;  // a new generation
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(notes_read));
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
      notes_read += line.size() + 1;
      if (line.find(" UI: ") != std::string::npos) paints.note(line);
    }
  }
  std::uintmax_t notes_read = 0;
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  std::string create() {
    auto r = call("create_workspace", {{"input",
                                        {{"name", "Bench " + std::to_string(++made)},
                                         {"homepageUrl", "http://127.0.0.1:" + std::to_string(port) + "/page"}}}});
    if (!r) give_up("create_workspace: " + r.error().message);
    return (*r)["id"].get<std::string>();
  }
  // Opens the workspace and waits for its toolbar drawn with its tabs and its tab's first
  // page; the seconds from the call to each.
  struct Opened {
    double toolbar = 0, page = 0;
    double both() const { return std::max(toolbar, page); }
  };
  Opened open(const std::string& id) {
    const std::string toolbar = label("toolbar_", id);
    const std::string window = label("ws_", id);
    paints.forget(id, window);
    const auto start = Steady::now();
    paints.began = start;
    if (auto r = call("open_workspace", {{"id", id}}); !r) give_up("open_workspace: " + r.error().message);
    if (!pump_until([&] { return read_notes(), paints.toolbar_of(id).has_value(); }, std::chrono::seconds(120)))
      give_up(toolbar + " was not drawn with its tabs in two minutes");
    if (!pump_until([&] { return paints.page_of(window).has_value(); }, std::chrono::seconds(120)))
      give_up("the tab of " + window + " loaded no page in two minutes");
    if (paints.trace) {
      logf("bench: {} web processes; started meanwhile:{}", web_processes(),
           recent_engine_processes(std::chrono::duration<double, std::milli>(Steady::now() - start).count()));
      // Where the page's own time went, in milliseconds since the open began.
      const double began_epoch_ms =
          std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() -
          std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      if (auto v = shell->find_view(toolbar)) {
        auto t = evaluate(*v, "(() => { const n = performance.getEntriesByType('navigation')[0]; const o = performance.timeOrigin;"
                              " const r = {}; for (const k of ['fetchStart','responseEnd','domInteractive','domContentLoadedEventEnd','loadEventStart'])"
                              " r[k] = o + n[k]; r.resources = performance.getEntriesByType('resource').map(e => [e.name.split('/').pop(), o + e.startTime, o + e.responseEnd]); return r; })()");
        if (t) {
          std::string line = "bench: toolbar timing";
          for (const char* k : {"fetchStart", "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventStart"})
            if ((*t)[k].is_number()) line += fmt::format(" {}={:.0f}", k, (*t)[k].get<double>() - began_epoch_ms);
          for (const auto& e : (*t)["resources"])
            line += fmt::format(" [{} {:.0f}-{:.0f}]", e[0].get<std::string>(), e[1].get<double>() - began_epoch_ms,
                                e[2].get<double>() - began_epoch_ms);
          log_line(line);
        }
      }
    }
    return {std::chrono::duration<double>(*paints.toolbar_of(id) - start).count(),
            std::chrono::duration<double>(*paints.page_of(window) - start).count()};
  }
  // As a person opens a card: the pointer comes to rest on it and clicks `rest` later. The
  // home screen asks for the workspace's engine processes once the pointer has rested
  // kPointerRestMs; the figure still runs from the click.
  Opened open_after_rest(const std::string& id, std::chrono::milliseconds rest) {
    const auto came = Steady::now();
    pump_until([&] { return Steady::now() - came >= kPointerRestMs; }, std::chrono::seconds(5));
    if (auto r = call("prepare_workspace_open", {{"id", id}}); !r) give_up("prepare_workspace_open: " + r.error().message);
    pump_until([&] { return Steady::now() - came >= rest; }, std::chrono::seconds(5));
    return open(id);
  }
  // Home's REST_MS (frontend/src/model/workspaces/openAhead.ts).
  static constexpr std::chrono::milliseconds kPointerRestMs{65};
  void close(const std::string& id) {
    if (auto r = call("close_workspace", {{"workspaceId", id}}); !r) give_up("close_workspace: " + r.error().message);
    pump_until([&] { return !shell->find_window(label("ws_", id)); }, std::chrono::seconds(60));
  }

  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
  Paints paints;
  int made = 0;
  std::set<int> chrome;
  int floor_pid = 0;  // the bare engine's tree, left out of the program's
};

Program* program = nullptr;

// Each open's click to toolbar and page painted, by benchmark, for the last line's medians.
std::map<std::string, std::vector<double>> open_seconds;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The machine's load averages, printed beside the figures: other work on the machine slows
// every open, the bare engine's too.
std::string machine_load() {
  std::string line;
  std::getline(std::ifstream("/proc/loadavg"), line);
  return line;
}

// Click to toolbar and page painted, the later of the two, with each on its own beside it.
void record(benchmark::State& state, const std::string& name, const Program::Opened& o) {
  open_seconds[name].push_back(o.both());
  state.SetIterationTime(o.both());
  state.counters["toolbar_ms"] = o.toolbar * 1000;
  state.counters["page_ms"] = o.page * 1000;
}

// Runs first: the process has opened no workspace window yet.
void BM_FirstOpenInTheProcess(benchmark::State& state) {
  for (auto _ : state) {
    const std::string id = program->create();
    record(state, "BM_FirstOpenInTheProcess", program->open(id));
    program->close(id);
  }
}
BENCHMARK(BM_FirstOpenInTheProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The click that ends a pointer's rest on the card (state.range(0) ms; 0: a click with no
// rest before it, as a keyboard's or a script's open).
Program::Opened open_by(benchmark::State& state, const std::string& id) {
  const auto rest = std::chrono::milliseconds(state.range(0));
  return rest.count() > 0 ? program->open_after_rest(id, rest) : program->open(id);
}
// The benchmark's name in the last line's medians, with its rest.
std::string named(const char* name, benchmark::State& state) {
  return state.range(0) > 0 ? fmt::format("{}/rest:{}", name, state.range(0)) : std::string(name);
}
// How long a person's pointer rests on a card before the click: the few hundred
// milliseconds people take to aim and press, and a short rest of a quick hand.
constexpr int kRestMs = 300;
constexpr int kShortRestMs = 200;

void BM_FirstOpenOfAWorkspace(benchmark::State& state) {
  for (auto _ : state) {
    const std::string id = program->create();
    record(state, named("BM_FirstOpenOfAWorkspace", state), open_by(state, id));
    program->close(id);
  }
}
BENCHMARK(BM_FirstOpenOfAWorkspace)->Arg(0)->Arg(kShortRestMs)->Arg(kRestMs)->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// Each reopen finds the workspace's engine context gone with its last window: its
// network process has ended before the workspace opens again.
void BM_ReopenOfAWorkspace(benchmark::State& state) {
  static const std::string id = program->create();
  static int network_before = 0;
  static bool opened = false;
  auto closed_and_ended = [] {
    program->close(id);
    pump_until([] { return network_processes() <= network_before; }, std::chrono::seconds(10));
  };
  if (!opened) {
    pump_until([] { return false; }, std::chrono::seconds(1));
    network_before = network_processes();
    program->open(id);
    closed_and_ended();
    opened = true;
  }
  for (auto _ : state) {
    record(state, named("BM_ReopenOfAWorkspace", state), open_by(state, id));
    closed_and_ended();
  }
}
BENCHMARK(BM_ReopenOfAWorkspace)->Arg(0)->Arg(kShortRestMs)->Arg(kRestMs)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SecondWorkspaceBesideAnOpenOne(benchmark::State& state) {
  const std::string first = program->create();
  program->open(first);
  for (auto _ : state) {
    const std::string id = program->create();
    record(state, named("BM_SecondWorkspaceBesideAnOpenOne", state), open_by(state, id));
    program->close(id);
  }
  program->close(first);
}
BENCHMARK(BM_SecondWorkspaceBesideAnOpenOne)->Arg(0)->Arg(kShortRestMs)->Arg(kRestMs)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);


void settle() { pump_until([] { return false; }, std::chrono::seconds(3)); }

// The tree's memory once it has settled: the lowest of readings a second apart over
// `span`. The engine checks the memory of the program's own pages once a minute and only
// then hands back what closed windows left, so readings after closes span a whole check
// (kAfterCloses); between two checks the page process holds that garbage, which is no
// growth. Readings with windows open span less.
constexpr auto kAfterCloses = std::chrono::seconds(65);
zv::bench::TreePss settled_pss(const std::function<zv::bench::TreePss()>& read,
                               std::chrono::seconds span = std::chrono::seconds(17)) {
  settle();
  zv::bench::TreePss lowest = read();
  for (std::chrono::seconds i{0}; i < span; ++i) {
    pump_until([] { return false; }, std::chrono::seconds(1));
    const auto now = read();
    if (now.engine() < lowest.engine()) lowest = now;
  }
  return lowest;
}
// The most processes outside the program's tree that mapped the engine's library at one of
// the program's readings: anything else running the engine (a test suite, a second bench)
// moves the tree's PSS by itself.
int outside_sharers = 0;
zv::bench::TreePss settled_pss(std::chrono::seconds span = std::chrono::seconds(17)) {
  return settled_pss([] {
    outside_sharers = std::max(outside_sharers, zv::bench::outside_engine_sharers(::getpid(), program->floor_pid));
    return program->pss();
  }, span);
}

// The bare engine as its own process: windows with a view of the built front end's toolbar
// page and one of the same page as the workspaces' tabs.
struct Floor {
  Floor() {
    const std::string page = "http://127.0.0.1:" + std::to_string(program->port) + "/page";
    const char* argv[] = {ZV_FLOOR_ENGINE, ZV_FRONTEND_DIST, page.c_str(), nullptr};
    GError* error = nullptr;
    // The bare engine runs with glibc's own allocator settings, not those the shell gives its
    // engine processes.
    gchar** env = g_environ_unsetenv(g_get_environ(), "GLIBC_TUNABLES");
    const bool spawned = g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                                  nullptr, nullptr, &pid, &in, &out, nullptr, &error);
    g_strfreev(env);
    if (!spawned) {
      std::fprintf(stderr, "floor_engine: %s\n", error->message);
      std::abort();
    }
    program->floor_pid = pid;
  }
  ~Floor() {
    ::close(in);
    ::waitpid(pid, nullptr, 0);
    ::close(out);
    program->floor_pid = 0;
  }
  // Opens a window and waits until both its views have loaded.
  void open() {
    const std::string want = "painted " + std::to_string(++windows) + "\n";
    if (::write(in, "open\n", 5) != 5) give_up("the bare engine is gone");
    if (!pump_until([&] { return read_until(want); }, std::chrono::seconds(60))) give_up("the bare engine did not say " + want);
  }
  // Whether the floor has said `want` yet.
  bool read_until(const std::string& want) {
    pollfd p{out, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) {
      char c;
      if (::read(out, &c, 1) != 1) return false;
      seen += c;
    }
    return seen.find(want) != std::string::npos;
  }
  // Opens and closes a window of the workspace windows' own pages, transparent and in the
  // one web process of a main page that stays, as the program's windows are.
  void cycle() {
    const std::string want = "cycled " + std::to_string(++cycles) + "\n";
    if (::write(in, "cycle\n", 6) != 6) give_up("the bare engine is gone");
    if (!pump_until([&] { return read_until(want); }, std::chrono::seconds(60))) give_up("the bare engine did not say " + want);
  }
  // Opens a window of the toolbar, the rail and a page in a profile of its own, as a
  // workspace's first open makes, and closes it once the toolbar's chrome is drawn and the
  // other two have loaded; the seconds until then.
  double window() {
    const std::string want = "windowed " + std::to_string(++own_profile_windows) + "\n";
    const auto start = Steady::now();
    if (::write(in, "window\n", 7) != 7) give_up("the bare engine is gone");
    if (!pump_until([&] { return read_until(want); }, std::chrono::seconds(60))) give_up("the bare engine did not say " + want);
    return std::chrono::duration<double>(Steady::now() - start).count();
  }
  zv::bench::TreePss pss() const { return zv::bench::tree_pss(pid); }
  int own_profile_windows = 0;
  GPid pid = 0;
  int cycles = 0;
  int in = -1, out = -1;
  int windows = 0;
  std::string seen;
};

constexpr int kBareRepetitions = 5;

// The bare engine's window beside the program's: the toolbar and rail pages in the main
// page's process and a page in a profile of its own, its engine processes started for it.
void BM_BareEngineWindowWithAProfileOfItsOwn(benchmark::State& state) {
  static Floor* floor = nullptr;
  static int runs = 0;
  if (!floor) {
    floor = new Floor;
    floor->cycle();  // the main page and its process, as the program's home
  }
  for (auto _ : state) {
    const double seconds = floor->window();
    open_seconds["BM_BareEngineWindowWithAProfileOfItsOwn"].push_back(seconds);
    state.SetIterationTime(seconds);
  }
  // Gone before the next benchmark: a second engine beside the program moves its memory.
  if (++runs == kBareRepetitions) {
    delete floor;
    floor = nullptr;
  }
}
BENCHMARK(BM_BareEngineWindowWithAProfileOfItsOwn)->Iterations(1)->Repetitions(kBareRepetitions)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// The figures of the last line.
struct Figures {
  double window_ratio = 0, thirty_growth_pct = 0, thirty_floor_growth_pct = 0, tabs_growth_pct = 0;
} figures;

void print_kinds(const char* when, const zv::bench::TreePss& t) { std::printf("  %s: %s\n", when, t.line().c_str()); }

// One window, then three more, of the program and of the bare engine in the same run: what
// each further window costs the tree, and the ratio of the two.
void BM_MemoryPerWindow(benchmark::State& state) {
  for (auto _ : state) {
    const auto base = settled_pss();
    std::vector<std::string> ids;
    ids.push_back(program->create());
    program->open(ids.back());
    const auto one = settled_pss();
    for (int i = 0; i < 3; ++i) {
      ids.push_back(program->create());
      program->open(ids.back());
    }
    const auto four = settled_pss();
    for (const auto& id : ids) program->close(id);

    Floor floor;
    floor.open();
    const auto floor_one = settled_pss([&] { return floor.pss(); });
    for (int i = 0; i < 3; ++i) floor.open();
    const auto floor_four = settled_pss([&] { return floor.pss(); });

    const double per_window = (four.engine() - one.engine()) / 3;
    const double floor_per_window = (floor_four.engine() - floor_one.engine()) / 3;
    figures.window_ratio = per_window / floor_per_window;
    print_kinds("program, no workspace window", base);
    print_kinds("program, one window", one);
    print_kinds("program, four windows", four);
    print_kinds("bare engine, one window", floor_one);
    print_kinds("bare engine, four windows", floor_four);
    state.SetIterationTime(1);
    state.counters["program_mb"] = base.engine();
    state.counters["first_window_mb"] = one.engine() - base.engine();
    state.counters["per_further_window_mb"] = per_window;
    state.counters["floor_per_further_window_mb"] = floor_per_window;
    state.counters["ratio"] = figures.window_ratio;
  }
}
BENCHMARK(BM_MemoryPerWindow)->Iterations(1)->UseManualTime();

void BM_MemoryOverOpenCloseCycles(benchmark::State& state) {
  constexpr int kCycles = 10;
  for (auto _ : state) {
    const std::string id = program->create();
    std::vector<double> after;
    for (int i = 0; i < kCycles; ++i) {
      program->open(id);
      program->close(id);
      settle();
      after.push_back(program->pss().engine());
    }
    state.SetIterationTime(1);
    state.counters["after_first_cycle_mb"] = after.front();
    state.counters["after_last_cycle_mb"] = after.back();
    state.counters["growth_per_cycle_mb"] = (after.back() - after.front()) / (kCycles - 1);
  }
}
BENCHMARK(BM_MemoryOverOpenCloseCycles)->Iterations(1)->UseManualTime();

// Thirty distinct workspaces opened and closed one after another, as a day of work goes:
// the tree's memory after the last close against after the first, and the engine's network
// processes, at most while one workspace is open and after the last close. The workspaces
// exist before the first open, so the home screen lists as many at both measures.
void BM_ThirtyWorkspacesOpenedAndClosed(benchmark::State& state) {
  constexpr int kWorkspaces = 30;
  for (auto _ : state) {
    std::vector<std::string> ids;
    for (int i = 0; i < kWorkspaces; ++i) ids.push_back(program->create());
    settle();
    const int network_before = network_processes();
    zv::bench::TreePss first;
    double after_first = 0;
    int most_while_open = 0;
    std::vector<double> ended_ms;  // from the window's end to its network process's
    for (int i = 0; i < kWorkspaces; ++i) {
      const std::string& id = ids[i];
      program->open(id);
      most_while_open = std::max(most_while_open, network_processes());
      program->close(id);
      const auto closed = Steady::now();
      pump_until([&] { return network_processes() <= network_before; }, std::chrono::seconds(10));
      ended_ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - closed).count());
      if (i == 0) {
        first = settled_pss(kAfterCloses);
        after_first = first.engine();
      }
    }
    const auto last = settled_pss(kAfterCloses);
    const double after_last = last.engine();
    print_kinds("after the first close", first);
    print_kinds("after the last close", last);
    figures.thirty_growth_pct = (after_last - after_first) / after_first * 100;

    // The bare engine, the same pages made and closed as often in one process of its own.
    Floor floor;
    floor.cycle();
    const auto floor_first = settled_pss([&] { return floor.pss(); }, kAfterCloses);
    for (int i = 1; i < kWorkspaces; ++i) floor.cycle();
    const auto floor_last = settled_pss([&] { return floor.pss(); }, kAfterCloses);
    print_kinds("bare engine, after the first close", floor_first);
    print_kinds("bare engine, after the last close", floor_last);
    figures.thirty_floor_growth_pct = (floor_last.engine() - floor_first.engine()) / floor_first.engine() * 100;
    state.counters["floor_growth_pct"] = figures.thirty_floor_growth_pct;
    std::sort(ended_ms.begin(), ended_ms.end());
    state.SetIterationTime(1);
    state.counters["pss_after_first_close_mb"] = after_first;
    state.counters["pss_after_last_close_mb"] = after_last;
    state.counters["pss_growth_pct"] = (after_last - after_first) / after_first * 100;
    state.counters["network_before"] = network_before;
    state.counters["network_most_while_one_open"] = most_while_open;
    state.counters["network_after_last_close"] = network_processes();
    state.counters["network_end_ms_median"] = ended_ms[ended_ms.size() / 2];
    state.counters["network_end_ms_max"] = ended_ms.back();
  }
}
BENCHMARK(BM_ThirtyWorkspacesOpenedAndClosed)->Iterations(1)->UseManualTime();

// Two hundred tabs opened on a page and closed again in one workspace window: the tree's
// memory after the last close against after the first.
void BM_TwoHundredTabsInOneWindow(benchmark::State& state) {
  constexpr int kTabs = 200;
  const std::string page = "http://127.0.0.1:" + std::to_string(program->port) + "/page";
  for (auto _ : state) {
    const std::string id = program->create();
    program->open(id);
    auto active_tab = [&] {
      auto tabs = program->call("get_tabs", {{"workspaceId", id}});
      if (!tabs) give_up("get_tabs: " + tabs.error().message);
      for (const auto& t : *tabs)
        if (t.value("isActive", false) || t.value("active", false)) return t["id"].get<std::string>();
      give_up("no active tab");
    };
    zv::bench::TreePss first;
    for (int i = 0; i < kTabs; ++i) {
      if (auto r = program->call("create_tab", {{"workspaceId", id}, {"url", page}}); !r) give_up("create_tab: " + r.error().message);
      const std::string tab = active_tab();
      if (auto r = program->call("close_tab", {{"workspaceId", id}, {"tabId", tab}}); !r) give_up("close_tab: " + r.error().message);
      if (i == 0) first = settled_pss(kAfterCloses);
    }
    const auto last = settled_pss(kAfterCloses);
    program->close(id);
    print_kinds("after the first tab closed", first);
    print_kinds("after the last tab closed", last);
    figures.tabs_growth_pct = (last.engine() - first.engine()) / first.engine() * 100;
    state.SetIterationTime(1);
    state.counters["pss_after_first_close_mb"] = first.engine();
    state.counters["pss_after_last_close_mb"] = last.engine();
    state.counters["pss_growth_pct"] = figures.tabs_growth_pct;
  }
}
BENCHMARK(BM_TwoHundredTabsInOneWindow)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string load_before = machine_load();
  const int rc = zv::bench::run_with_display("bench_workspace_windows", argc, argv, program);
  std::printf("machine load before: %s; after: %s\n", load_before.c_str(), machine_load().c_str());
  if (!open_seconds.empty()) {
    auto ms = [](const std::string& name) { return median(open_seconds[name]) * 1000; };
    const double floor_ms = ms("BM_BareEngineWindowWithAProfileOfItsOwn");
    auto ratio = [&](double v) { return floor_ms > 0 ? v / floor_ms : 0.0; };
    for (const int rest_ms : {0, kShortRestMs, kRestMs}) {
      const std::string after = rest_ms > 0 ? fmt::format("/rest:{}", rest_ms) : std::string();
      const double first = ms("BM_FirstOpenOfAWorkspace" + after), again = ms("BM_ReopenOfAWorkspace" + after),
                   beside = ms("BM_SecondWorkspaceBesideAnOpenOne" + after);
      std::printf("click to toolbar and page painted, medians, %s: a workspace's first open %.0f ms (%.2fx the bare "
                  "engine's), beside an open one %.0f ms (%.2fx) (target <= 300 ms); opened before in this run %.0f "
                  "ms (%.2fx) (target <= 200 ms); the bare engine's window with a page in a profile of its own %.0f "
                  "ms\n",
                  after.empty() ? "a click with no rest before it"
                                : fmt::format("the pointer at rest on the card {} ms before the click", rest_ms).c_str(),
                  first, ratio(first), beside, ratio(beside), again, ratio(again), floor_ms);
    }
  }
  // Said before the figures, which stay the last line.
  if (outside_sharers > 0)
    std::printf("unfair readings: %d other processes mapped the engine's library meanwhile; run this bench alone\n",
                outside_sharers);
  std::printf("each further window %.2fx the bare engine's (target <= 1.10x); 30 workspaces opened and closed %+.1f %% "
              "(target <= 5 %%; the bare engine with the same pages %+.1f %%); 200 tabs opened and closed %+.1f %% "
              "(target <= 5 %%)\n",
              figures.window_ratio, figures.thirty_growth_pct, figures.thirty_floor_growth_pct, figures.tabs_growth_pct);
  return rc;
}
