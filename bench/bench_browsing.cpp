// Browsing data at the size of a long-used workspace, on a real encrypted account file: a
// workspace of 100,000 visits (80,000 addresses), 10,000 bookmarks, 50 pinned sites and 300
// tabs, beside another as large. Suggestions per keystroke, the recorder with its lock
// (and its share of the batch into the address bar's index, which it enters every 256
// visits), the history list, a 20,000-node bookmark tree, and the import of a 50,000-node
// file.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "browsing/bookmarks.h"
#include "browsing/commands.h"
#include "browsing/history.h"
#include "browsing/import.h"
#include "browsing/search_index.h"
#include "browsing/suggest.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/uuid.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "tabs/rows.h"

namespace {
namespace fs = std::filesystem;
using zv::store::Db;
using zv::store::DbState;

// The suggestion, recording, history and tree benchmarks use this workspace; the import writes
// into the other one.
const std::string kW1 = "11111111-1111-4111-8111-111111111111";
const std::string kW2 = "22222222-2222-4222-8222-222222222222";

// Seeds one workspace in a single transaction: with 10,000 bookmarks that is 110,350 rows, which
// would otherwise each be a commit of their own. A failed insert ends the lambda with its error,
// and the program aborts rather than measure a partly filled file.
void fill(Db& db, const std::string& ws, int bookmark_count) {
  auto ok = zv::store::in_transaction(db, [&]() -> zv::Result<void> {
    for (int i = 0; i < 100000; ++i) {
      // The hosts repeat after 80,000 visits, so visits 80,000 to 99,999 return to the first
      // 20,000 hosts: visit 0 opens site0 at /page/0 and visit 80,000 opens site0 at /page/4.
      const std::string url = "https://site" + std::to_string(i % 80000) + ".example/page/" + std::to_string(i % 7);
      ZV_CHECK(db.execute(
          "INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, 'local', ?2, "
          "?3, ?4, ?5)",
          zv::uuid_v4(), ws, url, "Page " + std::to_string(i), 1'700'000'000'000 + i * 1000LL));
    }
    for (int i = 0; i < bookmark_count; ++i)
      ZV_CHECK(db.execute(
          "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) VALUES (?1, "
          "'local', ?2, ?3, ?4, ?5, 0, 'bar')",
          zv::uuid_v4(), ws, "https://mark" + std::to_string(i) + ".example/", "Mark " + std::to_string(i), i));
    for (int i = 0; i < 50; ++i)
      ZV_CHECK(db.execute("INSERT INTO stickies (id, workspace_id, name, url, position) VALUES (?1, ?2, ?3, ?4, ?5)",
                          zv::uuid_v4(), ws, "Pin " + std::to_string(i), "https://pin" + std::to_string(i) + ".example/",
                          i));
    // ?2 is bound once and used twice, so the window id of each tab is the workspace id.
    for (int i = 0; i < 300; ++i)
      ZV_CHECK(db.execute("INSERT INTO tabs (id, workspace_id, window_id, url, title, position) VALUES (?1, ?2, ?2, ?3, "
                          "?4, ?5)",
                          zv::uuid_v4(), ws, "https://tab" + std::to_string(i) + ".example/", "Tab", i));
    return {};
  });
  if (!ok) std::abort();
}

struct World {
  fs::path dir;
  std::unique_ptr<DbState> state;
  World() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zv-bench-browsing-XXXXXX";
    dir = ::mkdtemp(pattern);
    // The schema steps are registered before the file is opened, since fill() needs their tables
    // straight after.
    zv::store::register_workspace_schema_steps();
    zv::tabs::register_tabs_schema_step();
    zv::browsing::register_browsing_schema_step();
    auto db = zv::store::open_account_db(dir, "bench", zv::store::DbKey::from_hex(std::string(64, 'a')).value());
    if (!db) std::abort();
    fill(*db, kW1, 10000);
    fill(*db, kW2, 10000);
    // As the next opening of the file would: the visits enter the address bar's index.
    if (!zv::browsing::flush_search_index(*db, zv::browsing::kHistorySearch)) std::abort();
    // The database moves into the shared state only after the seeding and the index flush, which
    // work on it directly.
    state = std::make_unique<DbState>(std::move(*db));
  }
  ~World() {
    // The database is closed before its directory is removed. The error_code form keeps a failed
    // removal from throwing out of the destructor.
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built once and shared, so rows that one benchmark adds stay for those that run after it:
// recorded visits and the extra tree nodes in kW1, imported bookmarks in kW2.
World& world() {
  static World w;
  return w;
}

void BM_SuggestPrefix(benchmark::State& s) {
  // The argument is the number of characters typed: 1 gives "s", 5 gives "site4" and 8 gives
  // "site4242".
  const std::string text = std::string("site4242.example").substr(0, static_cast<std::size_t>(s.range(0)));
  auto& st = *world().state;
  for (auto _ : s) benchmark::DoNotOptimize(zv::browsing::omnibox_suggest(st, kW1, text));
}
BENCHMARK(BM_SuggestPrefix)->DenseRange(1, 8)->Unit(benchmark::kMillisecond);

void BM_SuggestNoMatch(benchmark::State& s) {
  // From "qzx" to "qzxjvw", none of which occurs in a seeded address or title.
  const std::string text = std::string("qzxjvw").substr(0, static_cast<std::size_t>(s.range(0)));
  auto& st = *world().state;
  for (auto _ : s) benchmark::DoNotOptimize(zv::browsing::omnibox_suggest(st, kW1, text));
}
BENCHMARK(BM_SuggestNoMatch)->DenseRange(3, 6)->Unit(benchmark::kMillisecond);

void BM_RecordVisit(benchmark::State& s) {
  auto& st = *world().state;
  // Starts later than the last seeded visit, which is at 1,700,099,999,000, so recorded visits are
  // the newest.
  zv::ManualClock clock(1'800'000'000'000);
  int i = 0;
  for (auto _ : s) {
    clock.advance_ms(1);
    // The lock is taken inside the loop, so its cost is part of the figure, and it is released at
    // the end of each pass.
    auto db = st.lock("bench: record");
    // The three addresses take turns (bench1, bench2, bench0), so a visit never repeats the
    // address just before it.
    zv::browsing::record_history_visit(**db, clock, kW1, "https://bench" + std::to_string(++i % 3) + ".example/",
                                       "bench");
  }
}
BENCHMARK(BM_RecordVisit)->Unit(benchmark::kMicrosecond);

void BM_ListHistory(benchmark::State& s) {
  auto& st = *world().state;
  for (auto _ : s) benchmark::DoNotOptimize(zv::browsing::list_history(st, kW1));
}
BENCHMARK(BM_ListHistory)->Unit(benchmark::kMillisecond);

void BM_ListBookmarkTree(benchmark::State& s) {
  // 20,000 nodes: the workspace's 10,000 bookmarks and as many in folders.
  static const bool seeded = [] {
    // The library may call this function several times while it settles on an iteration count; the
    // static initialiser seeds only once, so the tree doesn't grow by 10,000 nodes with each call.
    // The lock ends with the lambda, before the timed calls use the same state.
    auto db = world().state->lock("bench: seed tree").value();
    auto ok = zv::store::in_transaction(*db, [&]() -> zv::Result<void> {
      // 1,000 folders with 9 bookmarks each make the other 10,000 nodes.
      for (int f = 0; f < 1000; ++f) {
        const std::string folder = zv::uuid_v4();
        ZV_CHECK(db->execute("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, "
                             "created_at) VALUES (?1, 'local', ?2, 'other', 'F', ?3, 0)",
                             folder, kW1, f));
        for (int i = 0; i < 9; ++i)
          ZV_CHECK(db->execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, "
                               "parent_id) VALUES (?1, 'local', ?2, 'https://in.example/', 'In', ?3, 0, ?4)",
                               zv::uuid_v4(), kW1, i, folder));
      }
      return {};
    });
    return static_cast<bool>(ok);
  }();
  if (!seeded) std::abort();
  auto& st = *world().state;
  for (auto _ : s) benchmark::DoNotOptimize(zv::browsing::list_bookmark_tree(st, kW1));
}
BENCHMARK(BM_ListBookmarkTree)->Unit(benchmark::kMillisecond);

// A 50,000-node "Bookmarks" file: 2,500 folders in chains 8 deep, 19 bookmarks in each.
zv::Json big_bookmarks() {
  zv::Json bar = zv::Json::array();
  int n = 0;
  // The division is whole: 312 chains of 8 give 2,496 folders and 47,424 bookmarks, 49,920 nodes
  // in all.
  for (int chain = 0; chain < 2500 / 8; ++chain) {
    // `at` points to the children array that takes the next folder. Each chain starts again from
    // the top, so nothing is added to `bar` while `at` points inside one of its elements, which
    // could move them.
    zv::Json* at = &bar;
    for (int depth = 0; depth < 8; ++depth) {
      zv::Json folder = {{"type", "folder"}, {"name", "Folder " + std::to_string(chain) + "." + std::to_string(depth)},
                         {"children", zv::Json::array()}};
      // Braced lists are evaluated left to right, so ++n in the name has happened before the
      // address reads n, and both carry the same number.
      for (int i = 0; i < 19; ++i)
        folder["children"].push_back({{"type", "url"},
                                      {"name", "Bookmark " + std::to_string(++n) + " with a title of some length"},
                                      {"url", "https://bookmark" + std::to_string(n) +
                                                  ".example/a/path/that/is/about/as/long/as/most?q=1"}});
      at->push_back(std::move(folder));
      // The folder just pushed is the last element, after the 19 bookmarks on deeper levels, so
      // stepping into its children makes the next folder one level deeper.
      at = &(*at)[at->size() - 1]["children"];
    }
  }
  return {{"roots", {{"bookmark_bar", {{"children", zv::Json::array()}}}, {"other", {{"children", bar}}}}}};
}

void BM_Import(benchmark::State& s) {
  auto& w = world();
  // The import is told only the browser and the profile, so HOME is pointed at this directory and
  // XDG_CONFIG_HOME is cleared, which keeps the real profile of whoever runs this out of it. World
  // removes the directory with the rest.
  const fs::path home = w.dir / "home";
  const fs::path user_data = home / ".config/google-chrome";
  fs::create_directories(user_data / "Default");
  // Each stream is a temporary that closes at the end of its statement, so both files are fully
  // written before the import reads them.
  std::ofstream(user_data / "Local State") << R"({"profile":{"info_cache":{"Default":{"name":"Bench"}}}})";
  std::ofstream(user_data / "Default/Bookmarks") << big_bookmarks().dump();
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  zv::ManualClock clock;
  for (auto _ : s) {
    auto r = zv::browsing::import_browser_bookmarks(*w.state, clock, kW2, "chrome", "Default");
    if (!r) {
      s.SkipWithError(r.error().message.c_str());
      // SkipWithError doesn't leave the loop by itself, and the counter below needs a result that
      // a failed import doesn't have.
      break;
    }
    s.counters["bookmarks"] = static_cast<double>(r->bookmarks);
  }
}
// Each pass imports the whole file into the same workspace, so the count is fixed at two.
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
