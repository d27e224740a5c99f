// Page services on the real engine: a 512 MiB download from a loopback server through a
// tab view against curl on the same file (throughput ratio, target median at least 0.8;
// progress writes, target at most size / 512 KiB + 2), and "Save Link As…" of 1 GiB from
// a loopback server (peak memory growth of the process, target under 32 MiB). Beside the
// tab view, the same download in a bare engine view with no handler of ours shows what the
// engine alone reaches on this machine.
#include <benchmark/benchmark.h>

#include "engine_bench.h"

#include <atomic>
#include <fstream>
#include <optional>

#include <httplib.h>
#include <webkit2/webkit2.h>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_test_support.h"
#include "platform/tab_view.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "webviews/page_services.h"
#include "webviews/save_as.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace {

using namespace zv;
using namespace zv::platform::gtk_test;
using Steady = std::chrono::steady_clock;

// 2^29, or 536,870,912 bytes. The served length, the bare run's size check and both MiB/s figures
// derive from it, so a change here carries through them, while the benchmark names go on saying
// 512 MiB.
constexpr std::size_t kDownloadBytes = std::size_t{512} << 20;
constexpr std::size_t kSaveBytes = std::size_t{1} << 30;

// Serves `size` bytes from one 1 MiB block, so the server itself holds no file.
void serve_bytes(httplib::Server& server, const std::string& path, std::size_t size) {
  // Static because the provider below runs on the server's threads long after this function has
  // returned; it uses the block without capturing it.
  static const std::string block(std::size_t{1} << 20, 'z');
  server.Get(path, [size](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"big.bin\"");
    res.set_content_provider(size, "application/octet-stream",
                             [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                               // httplib calls the provider again with the remaining length until
                               // `size` bytes are out. Each call sends at most one block, so 512
                               // MiB takes 512 calls, and the `min` keeps a shorter last piece
                               // from running past the declared length.
                               sink.write(block.data(), std::min(length, block.size()));
                               return true;
                             });
  });
}

// Holds what the benchmarks share: the loopback server, the shell, the app on it and one tab view
// showing `/page`. A setup step that fails aborts the process, so a benchmark never meets a
// half-built one.
struct Engine {
  Engine() {
    // The process id keeps two runs at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("zv-bench-pagesvc-" + std::to_string(::getpid()));
    fs::create_directories(dir / "dl");
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><p>page</p>", "text/html");
    });
    serve_bytes(server, "/big", kDownloadBytes);
    serve_bytes(server, "/huge", kSaveBytes);
    // Binding before the thread starts fixes the port first, so `origin()` is valid for everything
    // built below.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir / "data", .worker_threads = 2});
    if (!app->setup() || !app->open_main_window()) std::abort();
    auto& s = webviews::tab_model_seams(app->states());
    // Gives the same row for whatever id is asked, since no tab is created here for the `t-1` used
    // below.
    s.tab_row = [](const std::string&) -> std::optional<webviews::TabRow> {
      return webviews::TabRow{"", "", "w1", "w1", true};
    };
    // Every run starts a download from the same document without a gesture.
    webviews::page_service_seams(app->states()).may_auto_download =
        [](const std::string&, const std::string&, std::function<void(bool)> answer) { answer(true); };
    {
      // The lock is held only for this block and is let go before the window and the view are
      // made.
      auto db = app->states().get<store::DbState>().lock("bench").value();
      // Sends the app's downloads into the folder that `clear_folder` empties and curl also writes
      // to, so both sides are measured on the same file system.
      if (!store::write_setting(*db, "download_dir", (dir / "dl").string())) std::abort();
      // Counts the progress statements the downloads make, without touching their code.
      if (!db->exec("CREATE TEMP TABLE bench_writes(n INTEGER); INSERT INTO bench_writes VALUES (0);"
                    "CREATE TEMP TRIGGER bench_count AFTER UPDATE OF received_bytes ON main.downloads "
                    "WHEN NEW.state = 'in_progress' BEGIN UPDATE bench_writes SET n = n + 1; END;"))
        std::abort();
    }
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.size = {900, 700};
    if (!shell->create_window(w)) std::abort();
    auto v = webviews::build_tab_webview(*app, {"ws_w1", "w1", "w1", "t-1", origin() + "/page", false, false});
    if (!v) std::abort();
    view = *v;
    // The title shows that the page is in place. The download benchmark later navigates to the
    // relative address `/big`, which resolves against this document's origin.
    if (!pump_until([&] { return view->title() == "outside"; }, std::chrono::seconds(30))) std::abort();
  }
  // Order matters: the view goes before the app, and the app before the shell it was built on. The
  // server stops once its clients are gone; `stop` lets `listen_after_bind` return so that the
  // join ends. The folder goes last, when nothing here uses it any more.
  ~Engine() {
    view.reset();
    app->shutdown();
    app.reset();
    shell.reset();
    server.stop();
    thread.join();
    fs::remove_all(dir);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Takes the database lock for one statement only, so polling with it leaves the database free
  // between calls. With no row, or a null, it gives `T{}`: 0 for a count, an empty string for a
  // state.
  template <class T>
  T query(const std::string& sql) {
    auto db = app->states().get<store::DbState>().lock("bench").value();
    return db->query_value<T>(sql).value().value_or(T{});
  }

  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
  std::shared_ptr<platform::TabView> view;
};

// Starts null and is handed to `run_with_display` in main. The benchmarks dereference it
// unchecked, so an Engine has to exist before the first of them runs.
Engine* engine = nullptr;

double seconds_since(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Expects an existing folder holding plain files: `fs::remove` throws on a subfolder that is not
// empty.
void clear_folder(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
}

// The same file fetched by curl into the download folder, for comparison; the seconds it took.
std::optional<double> curl_download_seconds(const Engine& e) {
  // The quotes keep a temporary path with spaces in one piece for the shell that `std::system`
  // starts. The time of that shell and of curl's own start is part of the result.
  const std::string curl = "curl -s -o '" + (e.dir / "dl" / "curl.bin").string() + "' " + e.origin() + "/big";
  const auto start = Steady::now();
  if (std::system(curl.c_str()) != 0) return std::nullopt;
  // Read before the folder is cleared, so deleting 512 MiB is not charged to curl.
  const double seconds = seconds_since(start);
  clear_folder(e.dir / "dl");
  return seconds;
}

// One iteration: the tab view's download (the timed part), then curl on the same address.
void BM_Download512MiBThroughATabViewVersusCurl(benchmark::State& state) {
  auto& e = *engine;
  // Kept outside the loop because the counters are set after it. They hold the last iteration's
  // values, which is the whole run as long as `Iterations(1)` stands.
  double writes = 0, engine_s = 0, curl_s = 0;
  for (auto _ : state) {
    clear_folder(e.dir / "dl");
    {
      // Starts the progress count afresh for this run. The block ends the lock before `query`
      // takes it again.
      auto db = e.app->states().get<store::DbState>().lock("bench").value();
      (void)db->exec("UPDATE bench_writes SET n = 0");
    }
    const auto before = e.query<std::int64_t>("SELECT count(*) FROM downloads");
    const auto start = Steady::now();
    // The attachment header turns this navigation into a download, so the page stays and the next
    // repetition starts from it again. The closing `1` gives the script a plain number as its
    // result.
    evaluate(*e.view, "location.href = '/big'; 1");
    // The row count has to rise first: until the new row exists, the state query would answer with
    // the previous download's "completed", or with an empty string, and the wait would end at
    // once.
    const bool done = pump_until([&] {
      return e.query<std::int64_t>("SELECT count(*) FROM downloads") > before &&
             e.query<std::string>("SELECT state FROM downloads ORDER BY rowid DESC LIMIT 1") != "in_progress";
    }, std::chrono::seconds(600));
    engine_s = seconds_since(start);
    // Leaving "in_progress" is not success in itself, so the state is read again and anything but
    // "completed" discards the run.
    const auto final_state = e.query<std::string>("SELECT state FROM downloads ORDER BY rowid DESC LIMIT 1");
    if (!done || final_state != "completed") {
      state.SkipWithError("the download did not complete");
      return;
    }
    state.SetIterationTime(engine_s);
    // The trigger fires on updates that set `received_bytes` and leave the row in progress, so an
    // update that also moves the row to its final state is not counted.
    writes = static_cast<double>(e.query<std::int64_t>("SELECT n FROM bench_writes"));
    clear_folder(e.dir / "dl");

    // Runs after the download, so the two never compete for the loopback or the disk. With manual
    // time its duration stays out of the reported figure.
    const auto curl = curl_download_seconds(e);
    if (!curl) {
      state.SkipWithError("curl failed");
      return;
    }
    curl_s = *curl;
  }
  const double mib = static_cast<double>(kDownloadBytes) / (1 << 20);
  state.counters["engine_MiBps"] = mib / engine_s;
  state.counters["curl_MiBps"] = mib / curl_s;
  // With 2 s for the engine and 1.5 s for curl, the rates are 256 and about 341 MiB/s and the
  // ratio is 0.75.
  state.counters["ratio"] = curl_s / engine_s;  // engine throughput over curl's
  state.counters["progress_writes"] = writes;
  // 536,870,912 / 524,288 + 2 = 1,026 writes.
  state.counters["writes_allowed"] = static_cast<double>(kDownloadBytes / (512 << 10) + 2);
}
BENCHMARK(BM_Download512MiBThroughATabViewVersusCurl)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// The same download in a bare engine view: an ephemeral context of its own and no handler
// but the destination, pumped the same way. `chunk_KiB` is the engine's bytes per
// "received-data" (one per piece its network process reads and writes).
void BM_Download512MiBBareEngineVersusCurl(benchmark::State& state) {
  auto& e = *engine;
  // The signal handlers get a pointer to this one object, so it must outlive the view and the
  // context, and each run resets it in place. The handlers run while this thread pumps the main
  // loop, so plain fields are enough.
  struct Run {
    std::string destination;
    bool done = false;
    bool ok = false;
    std::int64_t chunks = 0;
  } run;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* web = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), web);
  gtk_widget_show_all(window);
  // GLib takes plain function pointers, so the lambdas capture nothing and reach the run through
  // the user data argument.
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, Run* r) {
                     g_signal_connect(d, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, gchar*, Run* r) -> gboolean {
                                        webkit_download_set_allow_overwrite(d, TRUE);
                                        webkit_download_set_destination(d, r->destination.c_str());
                                        // TRUE marks the signal as handled and keeps the default
                                        // handler from choosing a destination.
                                        return TRUE;
                                      }),
                                      r);
                     g_signal_connect(d, "received-data", G_CALLBACK(+[](WebKitDownload*, guint64, Run* r) { ++r->chunks; }), r);
                     // WebKit emits "finished" after "failed" too. A failure has already set
                     // `done`, so `ok` stays false and the run is not taken for a success.
                     g_signal_connect(d, "finished", G_CALLBACK(+[](WebKitDownload*, Run* r) {
                                        if (!r->done) r->ok = true;
                                        r->done = true;
                                      }),
                                      r);
                     g_signal_connect(d, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, Run* r) { r->done = true; }), r);
                   }),
                   &run);
  double engine_s = 0, curl_s = 0;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    clear_folder(e.dir / "dl");
    run = Run{(e.dir / "dl" / "bare.bin").string()};
    const auto start = Steady::now();
    webkit_web_view_download_uri(WEBKIT_WEB_VIEW(web), (e.origin() + "/big").c_str());
    const bool done = pump_until([&] { return run.done; }, std::chrono::seconds(600));
    engine_s = seconds_since(start);
    // The size check also turns away a file that finished short.
    if (!done || !run.ok || fs::file_size(run.destination) != kDownloadBytes) {
      state.SkipWithError("the bare engine's download did not complete");
      // Leaves the loop instead of returning, so the window and the context below are still
      // released.
      break;
    }
    state.SetIterationTime(engine_s);
    chunks = run.chunks;
    clear_folder(e.dir / "dl");

    const auto curl = curl_download_seconds(e);
    if (!curl) {
      state.SkipWithError("curl failed");
      break;
    }
    curl_s = *curl;
  }
  // Destroying the window takes the web view inside it along; only then is this function's
  // reference to the context dropped.
  gtk_widget_destroy(window);
  g_object_unref(context);
  // A run that stopped early leaves a zero here, and the rates below would divide by it.
  if (engine_s <= 0 || curl_s <= 0) return;
  const double mib = static_cast<double>(kDownloadBytes) / (1 << 20);
  state.counters["engine_MiBps"] = mib / engine_s;
  state.counters["curl_MiBps"] = mib / curl_s;
  state.counters["ratio"] = curl_s / engine_s;
  // 8,192 signals for the 524,288 KiB would mean 64 KiB each.
  state.counters["chunk_KiB"] = chunks > 0 ? static_cast<double>(kDownloadBytes) / 1024 / static_cast<double>(chunks) : 0;
}
BENCHMARK(BM_Download512MiBBareEngineVersusCurl)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

// Skips the six characters of "VmRSS:"; `atol` then passes over the blanks and stops at the unit.
// Gives 0 if the line is not found.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// The page menu's save of a 1 GiB file: the peak resident memory above where it started,
// sampled every 2 ms while the save runs.
void BM_SaveAs1GiBPeakMemory(benchmark::State& state) {
  auto& e = *engine;
  double growth_mb = 0;
  for (auto _ : state) {
    clear_folder(e.dir / "dl");
    const long base = rss_kb();
    // Starting at the base keeps the growth from going below zero.
    std::atomic<long> peak = base;
    std::atomic<bool> running = true;
    std::thread sampler([&] {
      while (running) {
        // Only the sampler writes `peak`, so a separate load and store lose nothing. A rise
        // shorter than the sampling gap can go unseen.
        peak = std::max(peak.load(), rss_kb());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    webviews::SaveJob job{"huge.bin", e.origin() + "/huge", std::nullopt, {}};
    webviews::SaveDesktop desktop;
    const std::string target = (e.dir / "dl" / "huge.bin").string();
    // Answers the file dialog at once with a fixed path, so no one has to choose.
    desktop.choose = [&](const platform::FileDialogOptions&) -> std::optional<std::string> { return target; };
    std::string failure;
    desktop.notice = [&](const std::string& title, const std::string& body) { failure = title + ": " + body; };
    const auto start = Steady::now();
    auto saved = webviews::save_url_to_file(job, desktop);
    state.SetIterationTime(seconds_since(start));
    // The sampler uses this scope's locals and a joinable thread may not be destroyed, so it is
    // stopped and joined before the result is checked and the function can return.
    running = false;
    sampler.join();
    if (!saved || fs::file_size(target) != kSaveBytes) {
      state.SkipWithError(("the save failed: " + failure).c_str());
      return;
    }
    // Kilobytes to MiB: a base of 200,000 and a peak of 220,480 give 20.
    growth_mb = static_cast<double>(peak - base) / 1024;
    clear_folder(e.dir / "dl");
  }
  state.counters["peak_growth_MiB"] = growth_mb;
}
BENCHMARK(BM_SaveAs1GiBPeakMemory)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv::bench::run_with_display("bench_page_services_engine", argc, argv, engine); }
