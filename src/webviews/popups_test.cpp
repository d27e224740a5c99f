/*
 * Checks the popup and print helpers with plain tables, and live popups, relayed prints and frame
 * print windows on a headless shell. The fixture builds one tab view, t-1, and the popups grow out
 * of it through open(), which presses in a view and then lets its page ask for a window. Time is a
 * manual clock: clock.advance_ms only moves it, while advance() also runs the timers that fall
 * due, which the probe tests need. Captured log lines tell one refusal from another, since a
 * refused window looks the same from outside.
 */
#include "core/secret_cut.h"
#include "webviews/popups.h"

#include "core/test_support.h"
#include "webviews/page_service_commands.h"
#include "webviews/page_services_test_support.h"
#include "webviews/tab_health.h"

namespace zv::webviews {
namespace {

using platform::HeadlessTabView;
using platform::NewWindowRequest;
using platform::ScriptWorld;

// Each dimension is judged on its own: 199 falls back to the default and 200 is kept. In the last
// case the width 500 stands while the height 100 gives way to the blank request's 850.
TEST(PopupRulesTest, Sizes) {
  struct Case {
    bool has_size;
    int w, h;
    bool blank;
    std::pair<int, int> size;
  } cases[] = {{false, 0, 0, false, {480, 640}}, {false, 0, 0, true, {1200, 850}}, {true, 199, 199, false, {480, 640}},
               {true, 200, 200, false, {200, 200}}, {true, 500, 100, true, {500, 850}}};
  for (const auto& c : cases) EXPECT_EQ(popup_size(c.has_size, c.w, c.h, c.blank), c.size) << c.w << "x" << c.h;
}

TEST(PopupRulesTest, BaseElementAndCaption) {
  const std::string doc = "<html><head><title>x</title></head><body>hi</body></html>";
  EXPECT_EQ(with_base_element(doc, ""), doc);
  EXPECT_EQ(with_base_element(doc, "about:blank"), doc);
  // The search for an existing base ignores case, so the upper-case one here is found and the
  // document stays as it is.
  EXPECT_EQ(with_base_element("<HTML><HEAD><BASE href=x></HEAD></HTML>", "https://a.example/"),
            "<HTML><HEAD><BASE href=x></HEAD></HTML>");
  // The base goes right behind the opening head tag, ahead of whatever else the head holds.
  EXPECT_EQ(with_base_element(doc, "https://a.example/f/"),
            "<html><head><base href=\"https://a.example/f/\"><title>x</title></head><body>hi</body></html>");
  // Without a head the element goes to the very front. The quote in the address is written as its
  // entity, as a bare one would end the attribute early.
  EXPECT_EQ(with_base_element("<p>no head</p>", "https://a.example/\"x"),
            "<base href=\"https://a.example/&quot;x\"><p>no head</p>");
  EXPECT_EQ(print_window_caption("", "  "), "Print");
  EXPECT_EQ(print_window_caption("", "Invoice"), "Print - Invoice");
  EXPECT_EQ(print_window_caption("shop.example", "  "), "Print - shop.example");
  EXPECT_EQ(print_window_caption("127.0.0.1:8801", "Your bank statement"), "Print - 127.0.0.1:8801 - Your bank statement");
}

class PopupsTest : public testing::PageServicesFixture {
 protected:
  void SetUp() override {
    // The tab views' timer queue on the manual clock: the popup probes wait on it.
    app.states().emplace<TabHealthState>(clock, false);
    PageServicesFixture::SetUp();
    connect_popups(app);
    view = build("t-1", "https://a.example/page");
  }
  // A request that asks for a size above the 200 minimum, so popup_size keeps both numbers. Its
  // gesture flag alone opens nothing; open() adds the press.
  NewWindowRequest sized(int w = 500, int h = 600) {
    NewWindowRequest r;
    r.url = "https://id.example/authorize";
    r.user_gesture = true;
    r.has_size = true;
    r.width = w;
    r.height = h;
    return r;
  }
  // Presses in `from` first, as the gesture flag is believed only together with a recent press in
  // the same view. The popups are counted before and after, so a refused request gives null and
  // not an earlier popup.
  std::shared_ptr<HeadlessTabView> open(const std::shared_ptr<HeadlessTabView>& from, NewWindowRequest r) {
    from->user_input(true);
    const auto before = from->popups().size();
    from->page_opens_window(std::move(r));
    return from->popups().size() > before ? from->popups().back() : nullptr;
  }
  // Moves the clock on by `ms`, running the timers due on the way and what they post.
  void advance(std::int64_t ms) {
    auto& timers = tab_health_state(app.states()).timers;
    const std::int64_t target = clock.steady_ms() + ms;
    // Goes from one due timer to the next rather than straight to the target, so each runs at its
    // own time and one started on the way still gets its turn. Pumping first lets posted work run
    // before the queue is asked. A timer due exactly at the target runs; a later one stays queued.
    for (;;) {
      app.shell_.pump();
      auto next = timers.next_due();
      if (!next || *next > target) break;
      // An overdue timer, as after a plain clock.advance_ms, runs without moving the clock, which
      // must not go back.
      if (*next > clock.steady_ms()) clock.advance_ms(*next - clock.steady_ms());
      timers.run_due();
    }
    if (target > clock.steady_ms()) clock.advance_ms(target - clock.steady_ms());
    app.shell_.pump();
  }
  static int probes_run(const std::shared_ptr<HeadlessTabView>& popup) {
    const auto& scripts = popup->inner()->scripts();
    return static_cast<int>(std::count(scripts.begin(), scripts.end(), std::string(kPopupProbeScript)));
  }
  void TearDown() override { tab_health_state(app.states()).timers.stop(); }
  std::shared_ptr<HeadlessTabView> view;
};

TEST_F(PopupsTest, ASizedOpenBecomesAPopupWindowOfTheOpenersProfile) {
  auto popup = open(view, sized(500, 600));
  ASSERT_TRUE(popup);
  auto window = app.shell_.window(popup->window_label());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options().title, "Zorvane");
  EXPECT_EQ(window->options().size.width, 500);
  EXPECT_EQ(window->options().size.height, 600);
  EXPECT_EQ(popup->options().profile_key, view->options().profile_key) << "sign-ins land in the workspace profile";
  EXPECT_FALSE(popup->inner()->options().bridge);
  EXPECT_EQ(open_popup_count(app, "t-1"), 1);

  auto blank = open(view, NewWindowRequest{"", true});
  ASSERT_TRUE(blank);
  EXPECT_EQ(app.shell_.window(blank->window_label())->options().size.width, 1200);
}

TEST_F(PopupsTest, NestedOpensStayPopupsOfTheTabUpToFive) {
  auto first = open(view, sized());
  ASSERT_TRUE(first);
  auto nested = open(first, NewWindowRequest{"https://id.example/next", true});
  ASSERT_TRUE(nested) << "every window a popup opens is another popup";
  // The limit is the tab's, not each opener's: first, nested and these three make five, so the
  // sixth is refused although nested itself opened only three.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(open(nested, NewWindowRequest{"https://id.example/more", true}));
  EXPECT_EQ(open_popup_count(app, "t-1"), 5);
  zv::testing::LogCapture log;
  EXPECT_FALSE(open(nested, NewWindowRequest{"https://id.example/sixth", true}));
  EXPECT_TRUE(log.contains("nested open failed"));
  EXPECT_EQ(open_popup_count(app, "t-1"), 5);
  // The reverse of a flag without a press: open() presses in the popup, yet the request says no
  // gesture, and that is refused too. The log names the gesture even though five popups are open.
  EXPECT_FALSE(open(first, NewWindowRequest{"https://id.example/unasked", false})) << "no press, no window";
  EXPECT_TRUE(log.contains("POPUP newwindow refused: no user gesture"));
  // The engine's flag without a press in that popup (the press went to the tab), or a press
  // that is too old, is the page's word only.
  advance(kUserActivationMs + 1);
  view->user_input(true);
  first->page_opens_window(NewWindowRequest{"https://id.example/flag-only", true});
  first->user_input(true);
  advance(kUserActivationMs + 1);
  first->page_opens_window(NewWindowRequest{"https://id.example/stale", true});
  // Three in all: the unasked request, the flag without a press in that popup, and the press one
  // millisecond too old.
  EXPECT_EQ(log.count("POPUP newwindow refused: no user gesture"), 3);
  // Closing a popup leaves the ones it opened alone: nested goes, its three stay, and five becomes
  // four.
  nested->close();
  EXPECT_EQ(open_popup_count(app, "t-1"), 4);
}

TEST_F(PopupsTest, APressInAPopupOpensOneMoreWindow) {
  auto first = open(view, sized());
  ASSERT_TRUE(first);
  zv::testing::LogCapture log;
  ASSERT_TRUE(open(first, NewWindowRequest{"https://id.example/next", true}));
  // The press was spent on the window above. Three more requests open nothing and share one log
  // line, so repeated asking adds no further lines.
  for (int i = 0; i < 3; ++i) first->page_opens_window(NewWindowRequest{"https://id.example/again", true});
  EXPECT_EQ(open_popup_count(app, "t-1"), 2);
  EXPECT_EQ(log.count("POPUP newwindow refused: the press opened a window already"), 1);
  EXPECT_TRUE(open(first, NewWindowRequest{"https://id.example/pressed-again", true}));
}

TEST_F(PopupsTest, CloseIsRefusedWhileAPrintInItIsUnder120Seconds) {
  auto popup = open(view, sized());
  ASSERT_TRUE(popup);
  zv::testing::LogCapture refused;
  // The press that opened this popup went to the tab, so the popup has none of its own yet.
  popup->events().on_print();  // a page's print() without a press in the popup
  EXPECT_TRUE(refused.contains("print: popup print refused: no user gesture"));
  popup->user_input(true);
  popup->events().on_print();  // the engine's print() of the popup's page
  EXPECT_EQ(popup->prints(), 1);
  EXPECT_FALSE(popup->page_asks_to_close());
  // The refusal holds through 119,999 ms and ends at exactly 120,000, when the page's close goes
  // through.
  clock.advance_ms(kPrintInFlightMs - 1);
  EXPECT_FALSE(popup->page_asks_to_close());
  clock.advance_ms(1);
  EXPECT_TRUE(popup->page_asks_to_close());
  EXPECT_FALSE(popup->alive());
}

TEST_F(PopupsTest, RelayedPrintsWaitUpTo14SecondsAndTheEchoGuardHolds) {
  // No popup is open yet, so the request waits and the next popup to open takes it up.
  relay_popup_print(app, "t-1");
  clock.advance_ms(14'999);
  auto popup = open(view, sized());
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->prints(), 1) << "14 whole seconds: honoured";
  // Left open, this popup would get the next relay at once, and nothing would wait.
  popup->close();

  relay_popup_print(app, "t-1");
  clock.advance_ms(kPendingPrintMs);
  auto late = open(view, sized());
  ASSERT_TRUE(late);
  EXPECT_EQ(late->prints(), 0) << "15 s: dropped";

  clock.advance_ms(5000);
  relay_popup_print(app, "t-1");
  EXPECT_EQ(late->prints(), 1);
  zv::testing::LogCapture log;
  // The guard counts from the print just made: a relay 1,999 ms later is ignored, one at 2,000 ms
  // prints. The ignored one is not kept for later, so the count ends at two.
  clock.advance_ms(1999);
  relay_popup_print(app, "t-1");
  EXPECT_EQ(late->prints(), 1);
  EXPECT_TRUE(log.contains("print: popup relay within 2s of our own preview - ignored"));
  clock.advance_ms(1);
  relay_popup_print(app, "t-1");
  EXPECT_EQ(late->prints(), 2);
}

TEST_F(PopupsTest, PopupPagesAreProbedAfterTwoAndEightSeconds) {
  auto popup = open(view, sized());
  ASSERT_TRUE(popup);
  auto closed_early = open(view, sized());
  ASSERT_TRUE(closed_early);
  // Answers only this popup's probe; other scripts get null. The report is a string holding JSON,
  // since the probe script returns the text of JSON.stringify.
  app.shell_.set_script_responder([&](const std::string& label, const std::string& script) -> Result<Json> {
    if (label != popup->label() || script != kPopupProbeScript) return Json(nullptr);
    return Json(R"({"title":"Sign in","len":42,"webview":false,"print":"function print() { [native code] }",)"
                R"("beforeprint":0,"installs":1,"frames":0,"url":"https://id.example/authorize?code=s3cret#f"})");
  });
  zv::testing::LogCapture log;
  // The two advances bring the clock to 1,999 ms, one short of the first probe. The other popup
  // closes in between, before either of its probes is due.
  advance(1000);
  closed_early->close();
  advance(999);
  EXPECT_EQ(probes_run(popup), 0);
  advance(1);
  EXPECT_EQ(probes_run(popup), 1);
  EXPECT_TRUE(log.contains(R"(print: popup diag #1 hr=ok {"beforeprint":0,"frames":0,"installs":1,"len":42,)"));
  EXPECT_TRUE(log.contains(R"("url":"https://id.example/authorize","webview":false})"));
  EXPECT_FALSE(log.contains("s3cret")) << "no query in the log";
  // 2,000 + 5,999 = 7,999 ms: the second delay counts from the popup's opening, not from the first
  // probe.
  advance(5999);
  EXPECT_EQ(probes_run(popup), 1);
  advance(1);
  EXPECT_EQ(probes_run(popup), 2);
  EXPECT_TRUE(log.contains("print: popup diag #2 hr=ok"));
  EXPECT_EQ(probes_run(closed_early), 0) << "a popup closed before its probe is left alone";
  EXPECT_FALSE(log.contains("popup diag #3"));
  // Neither a third probe nor a timer of the popup closed early is left in the queue.
  EXPECT_EQ(tab_health_state(app.states()).timers.waiting(), 0u);
}

// The address loses its user, password and query, and a long token-like path part becomes an
// ellipsis. Text that is not JSON is logged as it came, null is spelled out, and a failed script
// puts its error behind hr= with a dash for the missing report.
TEST(PopupProbeLineTest, Outcomes) {
  struct Case {
    Result<Json> outcome;
    std::string line;
  } cases[] = {
      {Json(R"({"title":"x","url":"https://u:p@id.example/a/eyJhbGciOiJIUzI1NiJ9abcdefghijklmnop?x=1"})"),
       R"(print: popup diag #1 hr=ok {"title":"x","url":"https://id.example/a/…"})"},
      {Json("ERR TypeError: x"), "print: popup diag #1 hr=ok ERR TypeError: x"},
      {Json(nullptr), "print: popup diag #1 hr=ok null"},
      {fail("the view refused the script"), "print: popup diag #1 hr=the view refused the script -"},
  };
  for (const auto& c : cases) EXPECT_EQ(popup_probe_line(1, c.outcome), c.line);
  const std::string huge = Json{{"title", std::string(5000, 'a')}}.dump();
  EXPECT_LT(popup_probe_line(2, Json(huge)).size(), 400u) << "a page that replaced its functions is cut short";
}

TEST_F(PopupsTest, FrameDocumentsPrintFromAWindowOfTheirOwn) {
  // Builds a print message whose document is exactly `size` bytes, from 39 up: the tags take 39,
  // so frame(64) holds 25 x's.
  auto frame = [](std::size_t size) {
    return Json{{"t", "print"}, {"src", "frame"}, {"via", "call"}, {"top", false},
                {"html", "<html><head></head><body>" + std::string(size > 39 ? size - 39 : 0, 'x') + "</body></html>"},
                {"base", "https://a.example/frame/"}, {"title", "Invoice"}};
  };
  zv::testing::LogCapture log;
  print_frame_document(app, *view, frame(63), "t-1");
  EXPECT_TRUE(view->print_windows().empty());
  EXPECT_TRUE(log.contains("print: frame document empty - ignored (tab=t-1)"));
  print_frame_document(app, *view, frame(64), "t-1");
  ASSERT_EQ(view->print_windows().size(), 1u);
  const auto& w = view->print_windows()[0];
  EXPECT_EQ(w.title, "Print - a.example - Invoice") << "the site it came from, by the view";
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 760);
  EXPECT_NE(w.html.find("<head><base href=\"https://a.example/frame/\">"), std::string::npos);
  EXPECT_TRUE(view->end_print_window(0, "printed"));
  EXPECT_EQ(view->prints(), 0);
  print_frame_document(app, *view, frame(1'900'001), "t-1");
  EXPECT_EQ(view->print_windows().size(), 1u);
  EXPECT_EQ(view->prints(), 1) << "too large: the page prints itself";
  // A frame's title carrying a password the user sent is logged and shown without it.
  auto cut = std::make_shared<SecretCut>();
  cut->title = [](std::string_view title) {
    return title == "Invoice Sent-Pw-1" ? std::optional<std::string>("Invoice") : std::nullopt;
  };
  set_secret_cut(cut);
  auto carrying = frame(200);
  carrying["title"] = "Invoice Sent-Pw-1";
  print_frame_document(app, *view, carrying, "t-1");
  ASSERT_EQ(view->print_windows().size(), 2u);
  EXPECT_EQ(view->print_windows()[1].title, "Print - a.example - Invoice");
  EXPECT_TRUE(log.contains("title=\"Invoice\")"));
  EXPECT_FALSE(log.contains("Sent-Pw-1"));
  EXPECT_TRUE(view->end_print_window(1, "printed"));
  // The cut is set without naming an app, so it is taken off here lest it reach into later tests.
  set_secret_cut(nullptr);

  // Nothing a page posts makes a print window.
  clock.advance_ms(2000);
  view->page_posts(ScriptWorld::Page, frame(200).dump());
  view->page_posts(ScriptWorld::Isolated, frame(200).dump());
  EXPECT_EQ(view->print_windows().size(), 2u);
}

// A sign-in popup's boxes take a right-click as a tab's do: the engine's edit entries and
// the fill, which the opener's window carries out as its key does, into the popup; the
// tab's page entries (bookmark, note) have no place in a popup, which has no toolbar.
TEST_F(PopupsTest, ARightClickInAPopupOffersTheEditEntriesAndTheFill) {
  auto popup = open(view, sized());
  ASSERT_TRUE(popup);
  popup->page_navigates("https://id.example/authorize");
  popup->page_changes_address("https://id.example/authorize");
  app.shell_.set_script_responder([](const std::string&, const std::string&) -> Result<Json> { return Json(1); });
  platform::ContextMenuRequest box;
  box.editable = true;
  EXPECT_EQ(popup->user_right_clicks(box), (std::vector<std::string>{"Cut", "Copy", "Paste", "Paste as Plain Text", "",
                                                                     "Select All", "", "Fill username & password"}));
  ASSERT_TRUE(popup->user_picks("Paste"));
  EXPECT_EQ(popup->engine_actions(), (std::vector<platform::EngineAction>{platform::EngineAction::Paste}));
  platform::ContextMenuRequest selection;
  selection.selection = true;
  EXPECT_EQ(popup->user_right_clicks(selection), (std::vector<std::string>{"Copy"}));
  EXPECT_TRUE(popup->user_right_clicks(platform::ContextMenuRequest{}).empty()) << "no menu on the page itself";

  popup->user_right_clicks(box);
  clock.advance_ms(1000);
  ASSERT_TRUE(popup->user_picks("Fill username & password"));
  app.shell_.pump();
  const auto& run = popup->isolated_scripts_run();
  EXPECT_TRUE(std::any_of(run.begin(), run.end(), [](const std::string& s) { return s.find("__zctxFocusField") != std::string::npos; }))
      << "the box right-clicked takes the focus first";
  // The event is named after the opener's workspace but carries the popup's address, which is how
  // the fill knows the page.
  EXPECT_EQ(app.events("ctx-action-w1"),
            (std::vector<Json>{{{"action", "fill-login"}, {"ws", "w1"}, {"url", "https://id.example/authorize"}, {"title", ""}}}));
  EXPECT_EQ(signin_popup_view(app, "t-1"), popup) << "the window's fill goes into the popup";
}

// Where the window's key fills: the popup the user pressed in, or whose page came to show
// a sign-in form (as the password probe in it says; only our scripts' word counts), last,
// when that came after the user's last press in the tab.
TEST_F(PopupsTest, TheKeyFillsThePopupBeingSignedInto) {
  auto first = open(view, sized());
  ASSERT_TRUE(first);
  clock.advance_ms(1000);
  auto second = open(first, NewWindowRequest{"https://id.example/next", true});
  ASSERT_TRUE(second);
  // Posts what the password probe reports about a form on the page, by default from the isolated
  // world, the one that is believed.
  const auto scan = [](const std::shared_ptr<HeadlessTabView>& p, bool form, ScriptWorld world = ScriptWorld::Isolated) {
    p->page_posts(world, Json{{"t", "scan"}, {"pw", form}, {"user", false}, {"fillable", form}}.dump());
  };
  EXPECT_EQ(signin_popup_view(app, "t-1"), first) << "the press in the first one that opened the second";
  // The steps build on each other. A form counts from the moment it appears, so a step that wants
  // a fresh one scans false before true. When the first popup closes, the second's form from the
  // third step is older than the tab press of the sixth, so the tab has the fill until that form
  // shows anew.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::shared_ptr<HeadlessTabView> fills;  // none: the tab
  } steps[] = {
      {"the second one's press opened nothing of its own yet", [] {}, first},
      {"the page's own world says nothing", [&] { scan(second, true, ScriptWorld::Page); }, first},
      {"the second one's page shows a form", [&] { scan(second, true); }, second},
      {"the first one's form comes later", [&] { scan(first, false); scan(first, true); }, first},
      {"the first one's page has none now", [&] { scan(first, false); }, second},
      {"the user presses in the tab", [&] { view->user_input(true); }, nullptr},
      {"a key in the first one", [&] { first->user_input(false); }, first},
      {"the first one closes", [&] { first->close(); app.shell_.pump(); }, nullptr},  // the second's form is older
      {"the second one's page shows a form anew", [&] { scan(second, false); scan(second, true); }, second},
  };
  for (const auto& step : steps) {
    // Each step falls a second after the one before, so presses and forms of different steps never
    // share a time.
    clock.advance_ms(1000);
    step.act();
    EXPECT_EQ(signin_popup_view(app, "t-1"), step.fills) << step.what;
  }
  EXPECT_EQ(signin_popup_view(app, "t-2"), nullptr) << "another tab's";
}

}  // namespace
}  // namespace zv::webviews
