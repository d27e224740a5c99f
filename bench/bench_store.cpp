// Opening the account database the way every start and sign-in does: open the existing
// file, key it, tune it and run the whole schema sequence (which finds every table there).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "store/account_db.h"

namespace {
namespace fs = std::filesystem;

void BM_OpenExistingAccountDb(benchmark::State& state) {
  char pattern[] = "/tmp/zv-bench-store-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const auto key = zv::store::DbKey::from_hex(std::string(64, 'a'));
  if (!key) std::abort();
  {
    auto first = zv::store::open_account_db(dir, "bench-account", *key);
    if (!first || !first->exec("INSERT INTO app_settings VALUES ('dark_mode', '1');")) std::abort();
  }
  for (auto _ : state) {
    auto db = zv::store::open_account_db(dir, "bench-account", *key);
    if (!db) {
      state.SkipWithError(db.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(db->raw());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_OpenExistingAccountDb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
