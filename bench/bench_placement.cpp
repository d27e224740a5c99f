// Placement: a session-cookie snapshot of 1,000 cookies sealed and put in place (target:
// under 20 ms).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/protect.h"
#include "placement/session_cookies.h"

namespace {

void BM_SessionSnapshot1000(benchmark::State& state) {
  auto protector = zv::platform::make_key_protector(std::string(32, 'k'), "bench key");
  // `i % 50` spreads the cookies over 50 domains, 20 on each, and the remainders vary the flags
  // and the last field.
  std::vector<zv::platform::SessionCookie> cookies;
  for (int i = 0; i < 1000; ++i)
    cookies.push_back({"cookie" + std::to_string(i), std::string(64, 'v'), ".site" + std::to_string(i % 50) + ".example",
                       "/", i % 2 == 0, i % 3 == 0, i % 3});
  const auto dir = std::filesystem::temp_directory_path() / ("zv-bench-cookies-" + std::to_string(::getpid()));
  const auto file = dir / "session_cookies.bin";
  for (auto _ : state) {
    // Each iteration writes to the same path, so from the second on a snapshot is already there.
    // Building the cookies stays outside the timed loop.
    auto r = zv::placement::write_session_snapshot(file, cookies, *protector);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  // Cleans up after a failed write as well.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SessionSnapshot1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
