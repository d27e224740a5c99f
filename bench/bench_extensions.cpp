// Browser extensions: the all-workspaces list, a workspace's list where the engine runs no
// extensions, and unpacking a large signed package. Targets (read, never asserted): the
// all-workspaces list over 200 extensions in 20 workspaces under 60 ms, the 40-folder list
// under 10 ms, a 20 MB package under 700 ms with resident memory growing less than 3×
// the package.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "extensions/commands.h"
#include "extensions/crx.h"
#include "extensions/profile_steps.h"
#include "extensions/test_crx.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "workspaces/profile.h"
#include "workspaces/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

// The index goes in as hex after adding one, so no id is all zeros: n = 0 gives
// 00000001-0000-4000-8000-000000000001, and n = 1000 gives 000003e9 at the front. Different n
// never share an id.
std::string uuid_for(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n + 1, n + 1); }

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends and can
  // be read as soon as write returns.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// 20 workspaces with 10 store extensions each, half named through their translations.
void BM_ListAllExtensions(benchmark::State& state) {
  zv::testing::TempDir dir;
  commands::testing::TestApp app(dir.path / "data");
  commands::Dispatcher d(1, &app);
  auto& db = app.states().emplace<store::DbState>(workspaces::testing::account_db());
  extensions::register_extensions_module(d, app);
  for (int w = 0; w < 20; ++w) {
    const std::string ws = uuid_for(w);
    workspaces::testing::exec(db, "INSERT INTO workspaces (id, name) VALUES ('" + ws + "', 'Space " + std::to_string(w) + "')");
    const fs::path e = workspaces::workspace_extensions_dir(app, ws).value();
    for (int i = 0; i < 10; ++i) {
      // Extension ids start at index 1000 and run to 1199, clear of the workspace ids at 0 to 19,
      // so no folder shares an id with a workspace.
      const fs::path f = e / ("store_" + uuid_for(1000 + w * 10 + i));
      // Odd i gives a manifest whose name is a placeholder, which takes a messages file under
      // _locales to resolve; even i carries the name in the manifest itself.
      if (i % 2) {
        write(f / "manifest.json", R"({"name":"__MSG_appName__","default_locale":"de","version":"1.)" + std::to_string(i) + R"("})");
        for (const char* l : {"de", "fr", "en"})
          write(f / "_locales" / l / "messages.json", R"({"appName":{"message":"Erweiterung )" + std::to_string(i) + R"("}})");
      } else {
        write(f / "manifest.json", R"({"name":"Extension )" + std::to_string(i) + R"(","version":"2.0"})");
      }
    }
  }
  (void)d.call("list_all_extensions");  // warm cache
  for (auto _ : state) benchmark::DoNotOptimize(d.call("list_all_extensions"));
  d.shutdown();
}
BENCHMARK(BM_ListAllExtensions)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ListKeptExtensions(benchmark::State& state) {
  zv::testing::TempDir dir;
  for (int i = 0; i < 40; ++i) {
    const fs::path f = dir.path / ("store_" + uuid_for(i));
    // Two key lengths alternate over the 40 manifests: even i writes TWFuTWFu, odd i writes TWFu.
    write(f / "manifest.json", R"({"name":"Extension )" + std::to_string(i) + R"(","key":"TWFu)" +
                                   std::string(i % 2 ? "" : "TWFu") + R"(","action":{"default_popup":"p.html"}})");
  }
  for (auto _ : state) benchmark::DoNotOptimize(extensions::list_kept_extensions(dir.path));
}
BENCHMARK(BM_ListKeptExtensions)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Linux reports ru_maxrss in KiB. It is the peak for the whole life of the process and never
// falls, so the difference of two readings shows only how far the peak rose between them.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_UnpackLargePackage(benchmark::State& state) {
  zv::testing::TempDir dir;
  // The fixed seed gives the same bytes on each run, and random bytes barely compress, so the
  // package stays close to 20 MiB.
  std::mt19937 rng(7);
  std::string blob(20u << 20, '\0');
  for (auto& c : blob) c = static_cast<char>(rng());
  const auto key = extensions::testing::make_key(true);
  const std::string zip = extensions::testing::zip_bytes(
      dir.path / "scratch.zip", {{"manifest.json", R"({"name":"Big","version":"1"})"}, {"data.bin", blob, 0, false, true}});
  const std::string package = extensions::testing::crx3(key, zip);
  blob.clear();
  blob.shrink_to_fit();
  const long before = max_rss_kib();
  for (auto _ : state) {
    // Rewriting the package and removing the last pass's folder are left out of the time. Each
    // pass then starts with the file in place and nothing unpacked, whatever the pass before left
    // behind.
    state.PauseTiming();
    const fs::path file = dir.path / "pkg.crx";
    extensions::testing::write_bytes(file, package);
    fs::remove_all(dir.path / "extensions");
    state.ResumeTiming();
    auto folder = extensions::unpack_crx(file, dir.path / "extensions", key.id());
    if (!folder) state.SkipWithError(folder.error().message.c_str());
  }
  // KiB are turned into bytes before dividing: growth of 40,960 KiB over a package of about
  // 20,971,520 bytes gives roughly 2.0.
  state.counters["rss_growth_x_package"] =
      static_cast<double>(max_rss_kib() - before) * 1024.0 / static_cast<double>(package.size());
}
BENCHMARK(BM_UnpackLargePackage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
