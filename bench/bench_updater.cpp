// Updater benchmarks against the in-process stand-in's update host on loopback:
//   - a 200 MiB package downloaded with hashing and progress events, beside `curl -o` on the
//     same address (target: at least 0.8 × curl's throughput);
//   - verify, unpack and swap of that package (20 files), after its last byte (target: under 3 s);
//   - peak resident growth of an install of 50 MiB and of 400 MiB packages (target: under
//     32 MiB for both: the package is streamed, never held);
//   - one manifest check (target: median under 5 ms).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/json.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "process_memory.h"
#include "updater/config.h"
#include "updater/install.h"
#include "updater/manifest.h"

namespace {

using namespace zv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Peak resident set of this process in KiB, since the last reset_peak().
long peak_kib() { return static_cast<long>(bench::resident().second / 1024); }
using bench::reset_peak;

// Everything the benchmarks share: two temp folders, the server on loopback and its public key.
// start() must have succeeded before control() or config() is called, since both read ports from
// the server pointer. The folders are declared before the server, so they are destroyed after it.
struct Host {
  testing::TempDir server_dir{"zv-bench-updates"};
  testing::TempDir home{"zv-bench-install"};
  std::unique_ptr<standin::StandIn> server;
  std::string pubkey;

  // A failed start puts the server's message in *why. An empty key also counts as failure but
  // leaves *why untouched, so the caller has to put a default message there first, as host() does.
  bool start(std::string* why) {
    auto s = standin::StandIn::start({.data_dir = server_dir.path});
    if (!s) {
      *why = s.error().message;
      return false;
    }
    server = std::move(*s);
    pubkey = control("GET", "/control/updates/key", nullptr).value("pubkey", "");
    return !pubkey.empty();
  }
  // Sends one request to the control port with the server's token; any method other than "GET"
  // goes out as a POST. A null result stands for both no answer and a status other than 200. The
  // read timeout is long because one publish can ask for hundreds of MiB of padding.
  Json control(const char* method, const std::string& path, const Json& body) {
    httplib::Client c("127.0.0.1", server->control_port());
    c.set_read_timeout(120, 0);
    httplib::Headers h{{"X-Control-Token", server->token()}};
    auto r = std::string(method) == "GET" ? c.Get(path, h) : c.Post(path, h, body.dump(), "application/json");
    if (!r || r->status != 200) return nullptr;
    return Json::parse(r->body, nullptr, false);
  }
  // A package of `pad_mib` incompressible MiB in one stored file plus 19 small ones.
  static Json package_body(int pad_mib) {
    Json files = Json::object();
    // "#!/bin/sh\necho zorvane 2.1.5\n" and the marker, in Base64.
    files["zorvane"] = "IyEvYmluL3NoCmVjaG8gem9ydmFuZSAyLjEuNQo=";
    files["install.json"] = "eyJwcm9kdWN0Ijoiem9ydmFuZSIsInZlcnNpb24iOiIyLjEuNSJ9";
    // These 17 files and the two above make up the 19 small ones.
    for (int i = 0; i < 17; ++i) files["share/f" + std::to_string(i) + ".txt"] = "c29tZSBkYXRhCg==";
    // The size is widened to 64 bits before the shift: 200 gives 209,715,200 bytes, while a 32-bit
    // int would overflow from 2048 MiB on.
    return Json{{"version", "2.1.5"}, {"notes", "bench"}, {"files", files}, {"padBytes", std::int64_t{pad_mib} << 20}};
  }

  fs::path install() const { return home.path / "zorvane-app"; }
  // Each call writes the marker again at 2.1.4, below the 2.1.5 that package_body publishes, so a
  // loop that has just installed starts over from the older version. The stream is a temporary,
  // closed at the end of its statement and so before the updater looks at the folder. The cap of 1
  // GiB leaves room for the largest package used here, 400 MiB.
  std::optional<updater::UpdaterConfig> config() {
    fs::create_directories(install());
    std::ofstream(install() / "install.json") << R"({"product":"zorvane","version":"2.1.4"})";
    updater::UpdaterOverrides o;
    o.origin = "http://127.0.0.1:" + std::to_string(server->updates_port());
    o.public_key = pubkey;
    o.install_dir = install();
    o.package_cap = std::uint64_t{1} << 30;
    auto c = updater::build_updater_for(*o.origin, &o);
    if (!c) return std::nullopt;
    return *c;
  }
};

// One server for the whole process, started by the first benchmark that asks. After a failed start
// the pointer is cleared, so the next benchmark tries again. On null the state already carries the
// error and the caller only has to return.
Host* host(benchmark::State& state) {
  static std::unique_ptr<Host> h;
  if (!h) {
    h = std::make_unique<Host>();
    std::string why = "the update host did not start";
    if (!h->start(&why)) {
      h.reset();
      state.SkipWithError(why.c_str());
      return nullptr;
    }
  }
  return h.get();
}

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values: {1, 2, 3, 4} has index 2 and returns 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// curl saving to a file beside the install, as the updater does.
double curl_bytes_per_second(const std::string& url, const fs::path& out) {
  // With -s the speed is all that reaches the pipe. The buffer is zeroed and read one byte short,
  // so atof finds a terminated string. No output gives 0, which the caller treats as no
  // measurement.
  const std::string cmd = "curl -s -o '" + out.string() + "' -w '%{speed_download}' '" + url + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[64] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return n ? std::atof(buf) : 0;
}

void BM_InstallPeakGrowth(benchmark::State& state) {
  Host* h = host(state);
  if (!h) return;
  // Published once, outside the loop, so building the package is not part of the install's time.
  if (h->control("POST", "/control/updates/publish", Host::package_body(static_cast<int>(state.range(0)))).is_null())
    return state.SkipWithError("publish failed");
  long growth = 0;
  for (auto _ : state) {
    auto config = h->config();
    if (!config) return state.SkipWithError("config");
    auto offer = updater::check_for_update(*config);
    if (!offer || !*offer) return state.SkipWithError("no offer");
    // Reset after the check, so that the peak belongs to the install alone; read straight after
    // the reset, it is the baseline. The server runs in this same process, so what it allocates to
    // send the package is counted too.
    reset_peak();
    const long before = peak_kib();
    auto r = updater::install_update(*config, **offer, {});
    if (!r) return state.SkipWithError(r.error().message.c_str());
    growth = std::max(growth, peak_kib() - before);
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024;
}
// Two sizes eight times apart show whether memory follows the package's size.
BENCHMARK(BM_InstallPeakGrowth)->ArgName("package_MiB")->Arg(50)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Install200MiB(benchmark::State& state) {
  Host* h = host(state);
  if (!h) return;
  const Json published = h->control("POST", "/control/updates/publish", Host::package_body(200));
  if (published.is_null()) return state.SkipWithError("publish failed");
  std::vector<double> ours, theirs, ratios, after_last;
  for (auto _ : state) {
    auto config = h->config();
    if (!config) return state.SkipWithError("config");
    auto offer = updater::check_for_update(*config);
    if (!offer || !*offer) return state.SkipWithError("no offer");
    const auto started = Clock::now();
    // Each progress event moves this on, so when the install returns it splits the time in two:
    // the download before it; verify, unpack and swap after it.
    Clock::time_point last_byte = started;
    std::uint64_t events = 0;
    updater::InstallHooks hooks;
    hooks.progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
      ++events;
      last_byte = Clock::now();
    };
    auto r = updater::install_update(*config, **offer, hooks);
    const auto done = Clock::now();
    if (!r) return state.SkipWithError(r.error().message.c_str());
    const double size = published["size"].get<double>();
    ours.push_back(size / std::chrono::duration<double>(last_byte - started).count());
    after_last.push_back(std::chrono::duration<double>(done - last_byte).count());
    // curl runs once the install is finished, so the two never compete for the loopback or the
    // disk.
    theirs.push_back(curl_bytes_per_second(published["url"].get<std::string>(), h->home.path / "curl.out"));
    // If curl gave no speed the ratio is 0, which avoids a division by zero and counts against the
    // target.
    ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : 0);
    fs::remove(h->home.path / "curl.out");
    benchmark::DoNotOptimize(events);
  }
  // Medians: one busy moment of the machine moves a mean, not these.
  state.counters["ours_MiBps"] = median(ours) / (1 << 20);
  state.counters["curl_MiBps"] = median(theirs) / (1 << 20);
  // The median of each round's own ratio, not the ratio of the two medians: each one compares
  // downloads made moments apart.
  state.counters["ratio"] = median(ratios);
  state.counters["after_last_byte_s"] = median(after_last);
}
BENCHMARK(BM_Install200MiB)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_Check(benchmark::State& state) {
  Host* h = host(state);
  if (!h) return;
  if (h->control("POST", "/control/updates/publish", Host::package_body(0)).is_null())
    return state.SkipWithError("publish failed");
  // One config serves all rounds: nothing is installed here, so the marker stays at 2.1.4 and
  // every check has an offer to find.
  auto config = h->config();
  if (!config) return state.SkipWithError("config");
  for (auto _ : state) {
    auto offer = updater::check_for_update(*config);
    if (!offer || !*offer) return state.SkipWithError("no offer");
  }
}
// v holds one figure per repetition; with five, index 2 is the third smallest. It is const, hence
// the copy to reorder.
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->ComputeStatistics("median", [](const std::vector<double>& v) {
  auto c = v;
  std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2), c.end());
  return c[c.size() / 2];
})->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
