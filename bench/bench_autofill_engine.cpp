// The password probe on the real engine: its walk of a page of 15,000 elements (the most it
// walks) under 30 ms, timed inside the page around the probe's own fill function, which
// walks the page for its boxes before it looks at the origin it was given.
#include <benchmark/benchmark.h>

#include "engine_bench.h"
#include "loopback_engine.h"

#include <httplib.h>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_test_support.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace {

using namespace zv;
using namespace zv::platform::gtk_test;

struct Engine : zv::bench::LoopbackEngine {
  Engine() {
    // 7,497 blocks of two elements, the sign-in form's four and the page's own.
    std::string page = "<!doctype html><title>x</title><body>";
    for (int i = 0; i < 7497; ++i) page += "<div><span>row</span></div>";
    page += "<form><input name=username autocomplete=username><input type=password name=password>"
            "<button>Sign in</button></form><script>onload=()=>{document.title='ready'}</script></body>";
    server.Get("/big", [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
    start("zv-bench-autofill-engine");
  }
};

Engine* engine = nullptr;

void BM_ProbeWalksA15000ElementPage(benchmark::State& state) {
  auto view = webviews::build_tab_webview(
      *engine->app, {"ws_bench", "bench", "bench", "walk", "http://127.0.0.1:" + std::to_string(engine->port) + "/big",
                     false, false});
  if (!view) std::abort();
  if (!pump_until([&] { return (*view)->title() == "ready"; }, std::chrono::seconds(60))) std::abort();
  const std::string script =
      "(function(){if(!window.__zfillAsked)return -1;const n=document.getElementsByTagName('*').length;"
      "const t=performance.now();window.__zfillAsked('u','p','https://nowhere.invalid');"
      "return [performance.now()-t,n]})()";
  double best = 1e9;
  double elements = 0;
  for (auto _ : state) {
    std::optional<Result<Json>> answer;
    if (!(*view)->evaluate_isolated(script, [&](Result<Json> r) { answer = std::move(r); })) std::abort();
    if (!pump_until([&] { return answer.has_value(); }, std::chrono::seconds(30))) std::abort();
    if (!*answer || !(*answer)->is_array()) std::abort();
    const double ms = (**answer)[0].get<double>();
    elements = (**answer)[1].get<double>();
    state.SetIterationTime(ms / 1000);
    best = std::min(best, ms);
  }
  state.counters["ms"] = best;
  state.counters["target_ms"] = 30;
  state.counters["elements"] = elements;
  state.counters["met"] = best <= 30 ? 1 : 0;
  (*view)->close();
}
BENCHMARK(BM_ProbeWalksA15000ElementPage)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv::bench::run_with_display("bench_autofill_engine", argc, argv, engine); }
