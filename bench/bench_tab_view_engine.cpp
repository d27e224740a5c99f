// Tab views on the real engine: a cold build to the first animation frame of a loopback
// page (a workspace's first view, and a further one), a page flooding the page-message
// channel while the main loop's heartbeat is watched, and the memory of the process tree
// per further view.
#include <benchmark/benchmark.h>

#include "engine_bench.h"
#include "loopback_engine.h"
#include <dirent.h>

#include <httplib.h>
#include <webkit2/webkit2.h>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_test_support.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace {

using namespace zv;
using namespace zv::platform::gtk_test;
using Steady = std::chrono::steady_clock;

struct Engine : zv::bench::LoopbackEngine {
  Engine() {
    // The title starts as "x" and turns to "frame" inside the animation frame callback, which is
    // what `open` polls for. The route is registered before `start` is called.
    server.Get("/frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>x</title><p>page</p>"
                      "<script>requestAnimationFrame(function(){document.title='frame'})</script>",
                      "text/html");
    });
    start("zv-bench-engine");
  }
  std::string url() const { return address("/frame"); }
  // Builds a view and waits for its page's first animation frame; the seconds it took.
  std::pair<std::shared_ptr<platform::TabView>, double> open(const std::string& workspace, bool is_private = false) {
    // The counter belongs to the shared engine, so tab ids stay distinct across benchmarks:
    // bench-1, bench-2 and so on.
    const std::string tab = "bench-" + std::to_string(++tabs);
    const auto start = Steady::now();
    auto view = webviews::build_tab_webview(*app, {"ws_bench", "bench", workspace, tab, url(), is_private, false});
    if (!view) std::abort();
    pump_until([&] { return (*view)->title() == "frame"; }, std::chrono::seconds(30));
    return {*view, std::chrono::duration<double>(Steady::now() - start).count()};
  }

  int tabs = 0;
};

// Null until `run_with_display` runs, to which main hands it. The benchmarks dereference it
// unchecked, so it must be set before the first of them.
Engine* engine = nullptr;

void BM_FirstViewOfAWorkspace(benchmark::State& state) {
  // Static because each repetition calls the function anew. A plain local would start over at
  // "cold1", and from the second repetition on the workspace would no longer be a new one.
  static int n = 0;
  for (auto _ : state) {
    auto [view, seconds] = engine->open("cold" + std::to_string(++n));
    state.SetIterationTime(seconds);
    view->close();
  }
}
BENCHMARK(BM_FirstViewOfAWorkspace)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FurtherViewOfAWorkspace(benchmark::State& state) {
  // This view stays open through the loop, so each timed view joins a workspace that already has a
  // live one.
  auto [first, ignored] = engine->open("warm");
  for (auto _ : state) {
    auto [view, seconds] = engine->open("warm");
    state.SetIterationTime(seconds);
    view->close();
  }
  first->close();
}
BENCHMARK(BM_FurtherViewOfAWorkspace)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The last engine view below `widget`.
WebKitWebView* last_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it; it = it->next) {
    // No early exit: a later match replaces an earlier one. For a container holding view A and
    // then a box with view B, the result is B.
    if (auto* v = last_web_view(GTK_WIDGET(it->data))) found = v;
  }
  // Frees only the list; the widgets still belong to their container.
  g_list_free(children);
  return found;
}

// Moments of the crash page's way to the screen, in ms after the termination call.
struct Moments {
  // Used in two ways: one instance per crash holds that crash's times, and another adds them up
  // for the averages.
  Steady::time_point start;
  double handled = 0, started = 0, committed = 0, finished = 0;
  double since() const { return std::chrono::duration<double, std::milli>(Steady::now() - start).count(); }
};

// From the end of a page's process to the first paint of the crash page: its ground
// (#f6f7fb) on the window's screen, where the loopback page was white.
void BM_TerminationToCrashPage(benchmark::State& state) {
  GtkWindow* top = toplevel_titled("bench");
  if (!top) std::abort();
  gtk_window_present(top);
  // Captures a single pixel at (10, 10) of the window and compares it with #f6f7fb, which is 246,
  // 247, 251 in decimal. The capture is a new reference, so it is released on each poll.
  const auto ground = [&] {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top));
    GdkPixbuf* shot = gdk ? gdk_pixbuf_get_from_window(gdk, 10, 10, 1, 1) : nullptr;
    const auto p = pixel(shot, 0, 0);
    if (shot) g_object_unref(shot);
    return p && *p == Rgb{246, 247, 251};
  };
  Moments sum;
  for (auto _ : state) {
    auto [view, ignored] = engine->open("crash");
    view->set_bounds({0, 0, 1000, 800});
    // Waits for the crash ground to be gone from the screen. If the pixel still had that colour
    // from an earlier round, the wait after `terminate` would end at once and time nothing.
    pump_until([&] { return !ground(); }, std::chrono::seconds(10));
    // The search returns the last view in the window, which is taken to be the one just opened.
    WebKitWebView* web = last_web_view(GTK_WIDGET(top));
    if (!web) std::abort();
    Moments m;
    // Connected after the program's own handlers, so "handled" includes them.
    const gulong on_end = g_signal_connect(web, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, int, Moments* m) {
      m->handled = m->since();
    }), &m);
    const gulong on_load = g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, Moments* m) {
      if (e == WEBKIT_LOAD_STARTED) m->started = m->since();
      if (e == WEBKIT_LOAD_COMMITTED) m->committed = m->since();
      if (e == WEBKIT_LOAD_FINISHED) m->finished = m->since();
    }), &m);
    // Set after the handlers are connected and right before the call, since the handlers measure
    // from this moment.
    m.start = Steady::now();
    view->terminate();
    // Only the screen is watched: asking the page would compete with the load it times.
    pump_until(ground, std::chrono::seconds(30));
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - m.start).count());
    // The handlers hold a pointer to `m`, which lives only for this iteration, so they are
    // disconnected before it goes out of scope.
    g_signal_handler_disconnect(web, on_end);
    g_signal_handler_disconnect(web, on_load);
    sum.handled += m.handled;
    sum.started += m.started;
    sum.committed += m.committed;
    sum.finished += m.finished;
    // Confirms that the matching pixel came from the crash page: the loopback page has no h1. It
    // runs after the time is recorded, so the query costs the result nothing.
    if (page_value(*view, "document.querySelector('h1') ? 1 : 0") != Json(1)) std::abort();
    view->close();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["handled_ms"] = sum.handled / n;
  state.counters["load_started_ms"] = sum.started / n;
  state.counters["committed_ms"] = sum.committed / n;
  state.counters["finished_ms"] = sum.finished / n;
}
BENCHMARK(BM_TerminationToCrashPage)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PageFloodsTheChannel(benchmark::State& state) {
  constexpr int kMessages = 50'000;
  auto [view, ignored] = engine->open("flood");
  auto& channel = webviews::webviews_state(engine->app->states()).channel;
  for (auto _ : state) {
    // A 10 ms timer on the main loop records the longest time between two of its beats. If
    // handling messages holds the loop for 80 ms, the gap is at least 80 instead of about 10.
    struct Beat {
      Steady::time_point last = Steady::now();
      double max_gap_ms = 0;
    } beat;
    const guint source = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* b = static_cast<Beat*>(data);
          const auto now = Steady::now();
          b->max_gap_ms = std::max(b->max_gap_ms, std::chrono::duration<double, std::milli>(now - b->last).count());
          b->last = now;
          return G_SOURCE_CONTINUE;
        },
        &beat);
    // The channel's count is cumulative, so progress is measured as the difference from this
    // value.
    const auto before = channel.handled();
    const auto start = Steady::now();
    // The message is serialised once and posted 50,000 times, so the loop in the page does little
    // besides posting.
    view->evaluate_isolated("(function(){var h=window.webkit.messageHandlers.zviso;"
                          "var m=JSON.stringify({t:'ctx',action:'spell',seq:0,id:-1});"
                          "for(var i=0;i<" + std::to_string(kMessages) + ";i++)h.postMessage(m);return 1})()");
    pump_until([&] { return channel.handled() - before >= kMessages; }, std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    // The timer callback writes to `beat`, a local of this iteration, so the source has to go
    // before the iteration ends.
    g_source_remove(source);
    state.SetIterationTime(seconds);
    state.counters["messages_per_s"] = static_cast<double>(channel.handled() - before) / seconds;
    state.counters["max_heartbeat_gap_ms"] = beat.max_gap_ms;
  }
  view->close();
}
BENCHMARK(BM_PageFloodsTheChannel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);


void BM_MemoryPerView(benchmark::State& state) {
  for (auto _ : state) {
    // Holds the views open until the last reading, so that each reading includes all the views
    // opened before it.
    std::vector<std::shared_ptr<platform::TabView>> views;
    const double base = zv::bench::tree_pss_mb();
    views.push_back(engine->open("memory").first);
    // The condition is never true, so this runs the main loop for the full two seconds and lets
    // the new processes settle before memory is read.
    pump_until([] { return false; }, std::chrono::seconds(2));
    const double one = zv::bench::tree_pss_mb();
    for (int i = 0; i < 10; ++i) views.push_back(engine->open("memory").first);
    pump_until([] { return false; }, std::chrono::seconds(2));
    const double eleven = zv::bench::tree_pss_mb();
    for (int i = 0; i < 3; ++i) views.push_back(engine->open("memory", true).first);
    pump_until([] { return false; }, std::chrono::seconds(2));
    const double with_private = zv::bench::tree_pss_mb();
    // A nominal value, because manual timing expects one; the results are in the counters.
    state.SetIterationTime(1);
    state.counters["first_view_mb"] = one - base;
    // The ten views opened between the two readings share the growth equally: from 300 MB to 800
    // MB would be 50 MB each. The private views are worked out the same way over three.
    state.counters["per_further_view_mb"] = (eleven - one) / 10;
    state.counters["per_private_view_mb"] = (with_private - eleven) / 3;
    for (auto& v : views) v->close();
  }
}
BENCHMARK(BM_MemoryPerView)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) { return zv::bench::run_with_display("bench_tab_view_engine", argc, argv, engine); }
