// The file store's transfers against the loopback stand-in, beside curl doing the same
// requests. Targets: a 1 GiB upload through `cfm_upload` and a download through
// `cfm_download_dialog` each at least 0.8 of curl's speed (median ratio), with resident
// growth under 64 MiB; a folder download of 10,000 files (1–64 KiB, 100 folders, 4 deep) at
// least 0.5 of `curl -K` making the same two requests per file (asking for compressed
// replies as the program's client does; ZV_BENCH_CURL_PLAIN=1 leaves that out); a walk of 100,000 local
// entries under 1 s; the size of 1,000 stored folders under 3 s.
// ZV_BENCH_FILES_MIB and ZV_BENCH_FILES_COUNT scale the first three down for quick runs.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "process_memory.h"
#include "files/client.h"
#include "files/commands.h"
#include "files/local.h"
#include "files/transfers.h"
#include "sync/api.h"
#include "sync/session.h"

namespace {

using zv::Json;
namespace fs = std::filesystem;

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0,
// because that is what strtoull returns for it.
std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

using zv::bench::resident;
double seconds_of(const std::function<void()>& f) { return zv::bench::ms_of(f) / 1000.0; }

// Blocks until the command has ended, so a timing around it includes starting the shell and curl.
// The shell parses cmd, which is why callers put paths and URLs in single quotes: a bare & in a
// URL would cut the command in two.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A loopback server with one signed-in account, and an app and dispatcher pointed at it. Members
// are destroyed in reverse order, so the dispatcher goes before the app it points to, and the temp
// folder goes last, after the server that keeps its data there.
struct World {
  zv::testing::TempDir dir{"zv-bench-files"};
  std::unique_ptr<zv::standin::StandIn> server;
  std::unique_ptr<zv::commands::testing::TestApp> app;
  std::unique_ptr<zv::commands::Dispatcher> d;
  std::string token, root;
  World() {
    server = std::move(*zv::standin::StandIn::start({.data_dir = dir.path / "server"}));
    auto& ctx = server->context();
    {
      // The lock covers just the direct calls on the server's context. The block ends it before
      // the first HTTP request below.
      std::lock_guard l(ctx.mutex());
      const auto id = *ctx.create_identity("bench@files.test", "password1", true, Json::object());
      token = ctx.create_session(id);
    }
    // Only the api address is replaced; the other endpoints keep their values. The port is read
    // from the running server, so this has to follow start and come before any request.
    zv::sync::Endpoints e = zv::sync::endpoints();
    e.api = "http://127.0.0.1:" + std::to_string(server->api_port());
    zv::sync::set_endpoints(e);
    app = std::make_unique<zv::commands::testing::TestApp>(dir.path / "data");
    fs::create_directories(dir.path / "data");
    app->states().emplace<zv::sync::SyncSession>();
    **app->states().get<zv::sync::SyncSession>().slot.lock() = zv::sync::ServerSession{token, "a", "b"};
    d = std::make_unique<zv::commands::Dispatcher>(2, app.get());
    zv::files::register_files_module(*d, app->states());
    // Needs the endpoint set above. The id it returns is the parent under which the benchmarks put
    // their files and folders.
    root = (*zv::files::cfm_request("POST", "/v1/cfm/folders/ensure-root", Json{{"workspaceId", "W"}, {"name", "W"}},
                                    token))["folder"]["id"];
  }
  // Stops the dispatcher while the app and the server are still alive.
  ~World() { d->shutdown(); }
  // The command runs on a second thread while this one keeps pumping the shell, so work the
  // command hands to the shell can be served while it runs. The lambda holds name and args by
  // reference, which is sound because the future is collected before returning. A failed command
  // becomes an exception and ends the run.
  Json call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return d->call(name, args); });
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app->shell_.pump();
    auto r = f.get();
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }
  // The stand-in's events are only drawn by pages; drop them so memory measures transfers.
  void drop_events() { app->shell_.pump(); }
};

// Writes in 1 MiB blocks and cuts the last one to fit, so the size is exact: 2.5 MiB is written as
// 1, 1 and 0.5. Memory use stays at one block however large the file is, which keeps it out of the
// growth figures.
void make_file(const fs::path& p, std::uint64_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, 'z');
  for (std::uint64_t done = 0; done < bytes; done += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), bytes - done)));
}

void BM_UploadAndDownloadVsCurl(benchmark::State& state) {
  World w;
  // The variable counts MiB and the shift turns it into bytes: 1024 becomes 1,073,741,824.
  const std::uint64_t bytes = env_or("ZV_BENCH_FILES_MIB", 1024) << 20;
  const fs::path src = w.dir.path / "big.bin";
  make_file(src, bytes);
  // The answer has to be in place before the command that opens the dialog, here and before the
  // download below.
  w.app->shell_.set_file_dialog_answer({src.string()});
  w.call("cfm_pick_files", Json::object());
  std::vector<double> up_ratio, down_ratio;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    // The first value is what the process holds now, the second its peak. Growth is later taken as
    // the peak minus this starting level.
    const auto [rss0, hwm0] = resident();
    (void)hwm0;
    std::string id;
    // The id of the uploaded file is kept, because both downloads below fetch that same file.
    const double ours_up = seconds_of([&] {
      id = w.call("cfm_upload", {{"workspaceId", "W"}, {"folderId", w.root}, {"localPath", src.string()}, {"progressId", "p"}})["id"];
    });
    w.drop_events();
    // Registering the file yields the URL curl sends to. It happens outside the timed part, so
    // curl_up covers the PUT alone, while the command's own time includes all it does. The
    // download link further down is fetched untimed in the same way.
    auto made = *zv::files::cfm_request("POST", "/v1/cfm/files",
                                        Json{{"workspaceId", "W"}, {"folderId", w.root}, {"name", "curl.bin"},
                                             {"size", bytes}, {"contentType", "x"}},
                                        w.token);
    const double curl_up = seconds_of([&] {
      sh("curl -s -o /dev/null -T '" + src.string() + "' '" + made["uploadUrl"].get<std::string>() + "'");
    });
    const fs::path out = w.dir.path / "down.bin";
    w.app->shell_.set_file_dialog_answer({out.string()});
    const double ours_down = seconds_of([&] {
      w.call("cfm_download_dialog", {{"fileId", id}, {"name", "down.bin"}, {"progressId", "d"}});
    });
    w.drop_events();
    auto link = *zv::files::request_download_link(w.token, id);
    const double curl_down = seconds_of([&] {
      sh("curl -s -o '" + (w.dir.path / "curl.out").string() + "' '" + link["downloadUrl"].get<std::string>() + "'");
    });
    growth = std::max(growth, resident().second - rss0);
    // Curl's time goes on top, so a higher ratio means the program did better: curl at 2.0 s
    // against 2.5 s gives 0.8, and anything above 1 beats curl.
    up_ratio.push_back(curl_up / ours_up);
    down_ratio.push_back(curl_down / ours_down);
    // Both copies go before the next pass, so each download writes a new file and the disk does
    // not fill up with 1 GiB copies.
    fs::remove(out);
    fs::remove(w.dir.path / "curl.out");
  }
  // Sorted so that the middle element is the median: with the three passes set below, size / 2 is
  // 1, the second of three.
  std::ranges::sort(up_ratio);
  std::ranges::sort(down_ratio);
  state.counters["upload_vs_curl"] = up_ratio[up_ratio.size() / 2];
  state.counters["download_vs_curl"] = down_ratio[down_ratio.size() / 2];
  state.counters["resident_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["MiB"] = static_cast<double>(bytes >> 20);
}
// Wall time is used because the work happens on other threads and in curl processes, which the CPU
// time of this thread would miss.
BENCHMARK(BM_UploadAndDownloadVsCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FolderDownloadVsCurl(benchmark::State& state) {
  World w;
  const std::uint64_t count = env_or("ZV_BENCH_FILES_COUNT", 10'000);
  // 100 folders, 4 deep (25 chains of 4), files of 1–64 KiB spread over them.
  auto& ctx = w.server->context();
  (void)ctx;
  httplib::Client control("127.0.0.1", w.server->control_port());
  const httplib::Headers h{{"X-Control-Token", w.server->token()}};
  // Creates the items straight on the server through its control port, without uploading them, and
  // returns the server's list of what it made, whose ids the callers collect.
  auto seed = [&](const std::string& parent, const Json& items) {
    auto r = control.Post("/control/files/seed", h,
                          Json{{"accountId", "x"}, {"workspaceId", "W"}, {"parentId", parent}, {"items", items}}.dump(),
                          "application/json");
    return Json::parse(r->body)["items"];
  };
  std::vector<std::string> folders;
  // parent moves down to the folder just made, so each chain nests: f0-0 holds f0-1, which holds
  // f0-2, and so on. 25 chains of 4 give the 100 folders, stored chain by chain.
  for (int chain = 0; chain < 25; ++chain) {
    std::string parent = w.root;
    for (int depth = 0; depth < 4; ++depth) {
      parent = seed(parent, Json::array({{{"name", "f" + std::to_string(chain) + "-" + std::to_string(depth)}, {"folder", true}}}))[0]["id"];
      folders.push_back(parent);
    }
  }
  std::vector<std::string> ids;
  // The header has no increment because the inner loop moves i on, one seed request per batch of
  // up to 100 files.
  for (std::uint64_t i = 0; i < count;) {
    Json items = Json::array();
    // Each batch goes to the next folder: i = 2500 is batch 25, so it lands in folders[25], which
    // is f6-1. 10,000 files fill each of the 100 folders once; a larger count wraps round to the
    // first.
    const std::string& folder = folders[(i / 100) % folders.size()];
    // The size formula spreads files between 1,024 and 65,535 bytes and repeats exactly from run
    // to run. For i = 9, 9 × 7919 = 71,271, less 64,512 leaves 6,759, and adding 1,024 gives
    // 7,783.
    for (int k = 0; k < 100 && i < count; ++k, ++i)
      items.push_back({{"name", "n" + std::to_string(i) + ".bin"}, {"size", 1024 + (i * 7919) % (63 * 1024)}});
    for (const auto& made : seed(folder, items)) ids.push_back(made["id"]);
  }
  const fs::path out = w.dir.path / "out";
  fs::create_directories(out);
  w.app->shell_.set_file_dialog_answer({out.string()});
  w.call("cfm_pick_dir", Json::object());
  std::vector<double> ratios;
  std::uint64_t growth = 0;
  int round = 0;
  for (auto _ : state) {
    const auto rss0 = resident().first;
    const double ours = seconds_of([&] {
      // The round number gives each pass a folder name of its own, so no pass writes over the
      // files of an earlier one.
      w.call("cfm_folder_download", {{"workspaceId", "W"}, {"folderId", w.root}, {"folderName", "run" + std::to_string(round)},
                                     {"dir", out.string()}, {"progressId", "fd"}});
    });
    w.drop_events();
    growth = std::max(growth, resident().second - rss0);
    // curl: the same two requests per file, link then bytes, from one config each.
    const fs::path cfg = w.dir.path / "links.cfg";
    const fs::path cfg2 = w.dir.path / "bytes.cfg";
    const std::string api = "http://127.0.0.1:" + std::to_string(w.server->api_port());
    {
      // The inner block closes the stream, so the whole config is on disk before curl reads it.
      std::ofstream c(cfg);
      c << "header = \"X-Session-Token: " << w.token << "\"\n";
      // The program's client accepts compressed replies, so curl asks for them too: the
      // stand-in compresses each small reply, which costs about as much as the request.
      if (!std::getenv("ZV_BENCH_CURL_PLAIN")) c << "compressed\n";
      // Curl pairs the outputs with the URLs in order, so each URL needs its own output line.
      for (const auto& id : ids) c << "url = \"" << api << "/v1/cfm/files/" << id << "/download\"\noutput = \"/dev/null\"\n";
    }
    const double curl_links = seconds_of([&] { sh("curl -s -K '" + cfg.string() + "'"); });
    {
      std::ofstream c(cfg2);
      const fs::path curl_out = out / ("curl" + std::to_string(round));
      fs::create_directories(curl_out);
      // The timed link run threw its replies away, so the links are fetched again here, untimed,
      // to build the second config. Files are named by position, which keeps them apart without
      // using their stored names.
      for (std::size_t k = 0; k < ids.size(); ++k) {
        auto link = *zv::files::request_download_link(w.token, ids[k]);
        c << "url = \"" << link["downloadUrl"].get<std::string>() << "\"\noutput = \"" << (curl_out / std::to_string(k)).string()
          << "\"\n";
      }
    }
    const double curl_bytes = seconds_of([&] { sh("curl -s -K '" + cfg2.string() + "'"); });
    // Curl's two runs are added, since the command does both steps in one call: 6 s for links plus
    // 4 s for bytes against 20 s gives 0.5.
    ratios.push_back((curl_links + curl_bytes) / ours);
    // These three are overwritten on each pass and end up holding the last one, unlike vs_curl,
    // which is a median over the passes.
    state.counters["ours_s"] = ours;
    state.counters["curl_links_s"] = curl_links;
    state.counters["curl_bytes_s"] = curl_bytes;
    ++round;
  }
  std::ranges::sort(ratios);
  state.counters["vs_curl"] = ratios[ratios.size() / 2];
  state.counters["resident_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["files"] = static_cast<double>(count);
}
BENCHMARK(BM_FolderDownloadVsCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WalkLocalFolder(benchmark::State& state) {
  zv::testing::TempDir dir("zv-bench-walk");
  for (int d = 0; d < 100; ++d) {
    const fs::path sub = dir.path / ("d" + std::to_string(d));
    fs::create_directories(sub);
    // Opening the temporary stream is enough to create an empty file. With 999 files in each of
    // 100 folders, 99,900 files and 100 folders make exactly the 100,000 entries checked below;
    // the top folder is not counted.
    for (int f = 0; f < 999; ++f) std::ofstream(sub / ("f" + std::to_string(f)));
  }
  for (auto _ : state) {
    auto folder = zv::files::pick_folder_record(dir.path);
    if (!folder || folder->entries.size() != 100'000) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(folder);
  }
}
BENCHMARK(BM_WalkLocalFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FolderSize1000(benchmark::State& state) {
  World w;
  httplib::Client control("127.0.0.1", w.server->control_port());
  const httplib::Headers h{{"X-Control-Token", w.server->token()}};
  Json items = Json::array();
  // All 1,000 folders are empty and sit directly under the root, so this measures a wide tree, not
  // a deep one. The check below expects 1,000, so the root itself is not part of the count.
  for (int i = 0; i < 1000; ++i) items.push_back({{"name", "f" + std::to_string(i)}, {"folder", true}});
  control.Post("/control/files/seed", h, Json{{"accountId", "x"}, {"workspaceId", "W"}, {"parentId", w.root}, {"items", items}}.dump(),
               "application/json");
  for (auto _ : state) {
    auto size = zv::files::folder_size(w.token, "W", w.root);
    if (!size || size->folders != 1000) state.SkipWithError("folder size failed");
  }
}
BENCHMARK(BM_FolderSize1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
