// Saved sign-ins on the real engine with loopback login pages: a sign-in saved for the
// page's exact origin is offered in the toolbar and fills only when the user asks there,
// never at a press, key or event in the page; a typed and sent one is offered for saving
// and, once saved, offered on the next visit; a page's own look-alike fill function,
// events and reports change nothing.
#include "platform/gtk/gtk_test_support.h"

#include <httplib.h>

#include <fstream>
#include <future>

#include "app/app.h"
#include "core/test_support.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/protect.h"
#include "store/db_state.h"
#include "tabs/runtime.h"
#include "engine_looks.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

// Last: its macros (None, Success, Status…) would clash with the headers above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include "native_keys.h"

namespace zv::webviews {
namespace {

using namespace platform::gtk_test;

constexpr const char* kLogin =
    "<!doctype html><title>outside</title><body><form id=f method=post action='/done'>"
    "<input id=u name=username autocomplete=username><input id=p type=password name=password>"
    "<button id=go type=submit>Sign in</button></form></body>";

// The page keeps every value it ever reads from its boxes (it looks often, and at every
// event a fill sends), and counts its looks.
constexpr const char* kLooks =
    "<script>window.leaked=[];window.polls=0;const look=()=>{for(const id of ['u','p']){"
    "const v=document.getElementById(id).value;if(v&&!window.leaked.includes(v))window.leaked.push(v)}};"
    "setInterval(()=>{look();window.polls++},25);for(const k of ['input','change','focus','keyup'])"
    "addEventListener(k,look,true)</script>";

// Common ways a page hides a sign-in form from the person in front of it: each one's
// style, on the element around the form.
struct HiddenWay {
  const char* name;
  const char* style;
  bool reached;  // whether the user's fill can reach the boxes at all when they are all there is
};
const std::vector<HiddenWay> kHiddenWays = {
    {"filter: opacity(0)", "filter:opacity(0)", true},
    {"faded by a filter among others", "filter:blur(0px) opacity(10%)", true},
    {"opacity: 0", "opacity:0", true},
    {"visibility: hidden", "visibility:hidden", false},
    {"visibility: collapse", "visibility:collapse", true},
    {"no size", "width:0;height:0;overflow:hidden", true},
    {"off the screen", "position:absolute;left:-9999px", true},
    {"clipped away", "position:absolute;clip:rect(0 0 0 0)", true},
    {"clipped by a clip path", "clip-path:inset(50%)", true},
    {"made transparent by the page's SVG filter", "filter:url(#clear)", true},
};
// A sign-in form hidden the `way`th way (its boxes "hu" and "hp"), and the page's own form
// after it when `with_visible`.
std::string hidden_form_page(std::size_t way, bool with_visible) {
  // The page's own filter that takes every pixel's alpha to nothing.
  std::string page = std::string("<!doctype html><title>outside</title><body><svg width=0 height=0 style='position:absolute'>"
                                 "<filter id=clear><feColorMatrix type=matrix values='1 0 0 0 0 0 1 0 0 0 0 0 1 0 0 0 0 0 0 0'/>"
                                 "</filter></svg><div style='") + kHiddenWays.at(way).style +
                     "'><div><form id=hf method=post action='/done'><input id=hu name=username autocomplete=username>"
                     "<input id=hp type=password name=password></form></div></div>";
  if (with_visible)
    page += "<form id=f method=post action='/done'><input id=u name=username autocomplete=username>"
            "<input id=p type=password name=password><button id=go type=submit>Sign in</button></form>";
  return page + "</body>";
}

constexpr const char* kWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kWsWindow = "ws_11111111_1111_4111_8111_111111111111";

class AutofillEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << XServer::why();
    server.Get("/login", [](const httplib::Request&, httplib::Response& res) { res.set_content(kLogin, "text/html"); });
    server.Post("/done", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><p>welcome", "text/html");
    });
    // A page that brings its own __zfill and posts a forged report to the handler it can see.
    server.Get("/forger", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) +
                          "<script>window.__zfill=function(){document.title='forged'};"
                          "try{webkit.messageHandlers.zviso.postMessage(JSON.stringify({t:'submit',username:'x',"
                          "password:'forged-pw'}))}catch(e){}"
                          "try{webkit.messageHandlers.zv.postMessage(JSON.stringify({t:'submit',username:'x',"
                          "password:'forged-pw'}))}catch(e){}</script>",
                      "text/html");
    });
    // The sign-in page keeps every value it ever reads from its boxes, and counts its looks.
    server.Get("/watched", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) + kLooks, "text/html");
    });
    // A page that acts as the user in its own script: presses and keys of its own making,
    // and a password put in one "key" at a time, then sent.
    server.Get("/selfevents", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) + kLooks +
                          "<script>addEventListener('load',()=>{const p=document.getElementById('p'),"
                          "f=document.getElementById('f');f.addEventListener('submit',e=>e.preventDefault());"
                          "for(const t of [document.body,p]){for(const k of ['pointerdown','mousedown'])"
                          "t.dispatchEvent(new PointerEvent(k,{bubbles:true,composed:true}));"
                          "t.dispatchEvent(new KeyboardEvent('keydown',{key:'a',bubbles:true,composed:true}))}"
                          "p.focus();for(const c of 'Page-Pw-5'){p.dispatchEvent(new KeyboardEvent('keydown',"
                          "{key:c,bubbles:true,composed:true}));document.execCommand('insertText',false,c)}"
                          "f.requestSubmit();window.sent=1})</script>",
                      "text/html");
    });
    // A sign-up form: the new password and its confirmation.
    server.Get("/signup", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><form><input id=e name=email>"
                      "<input id=n1 type=password autocomplete=new-password>"
                      "<input id=n2 type=password autocomplete=new-password></form>",
                      "text/html");
    });
    // A page that empties its password box after every fill and counts the fills; once it
    // has emptied it three times it waits longer than the probe's re-arm before saying so.
    server.Get("/emptier", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) +
                          "<script>window.fills=0;document.getElementById('p').addEventListener('input',e=>{"
                          "if(!e.target.value)return;window.fills++;setTimeout(()=>{e.target.value='';"
                          "if(window.fills===3)setTimeout(()=>{window.settled=window.fills},2500)},0)})</script>",
                      "text/html");
    });
    // "/twoforms?way=N": a hidden form, then the visible one; "/onehidden?way=N": the hidden one alone.
    for (const auto& [path, with_visible] : {std::pair{"/twoforms", true}, std::pair{"/onehidden", false}}) {
      server.Get(path, [with_visible](const httplib::Request& req, httplib::Response& res) {
        res.set_content(hidden_form_page(std::stoul(req.get_param_value("way")), with_visible), "text/html");
      });
    }
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The same host on another port: another origin of the same site.
    other.Get("/login", [](const httplib::Request&, httplib::Response& res) { res.set_content(kLogin, "text/html"); });
    // A sign-in form inside another origin's frame; it tells its parent what its boxes hold.
    other.Get("/frameform", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) +
                          "<script>addEventListener('message',e=>e.source.postMessage({u:document.getElementById('u').value,"
                          "p:document.getElementById('p').value},'*'))</script>",
                      "text/html");
    });
    other_port = other.bind_to_any_port("127.0.0.1");
    other_thread = std::thread([this] { other.listen_after_bind(); });
    server.Get("/framed", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kLogin) + "<iframe id=fr src='" + other_origin() +
                          "/frameform'></iframe><script>addEventListener('message',e=>{window.inFrame=e.data})</script>",
                      "text/html");
    });
    std::filesystem::create_directories(dir.path / "data");
    std::ofstream(dir.path / "data" / "last_account.txt") << "acc-1\n";
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir.path / "data", .worker_threads = 1,
                                                               .protector = protector.get()});
    ASSERT_TRUE(app->setup());
    auto& s = tab_model_seams(app->states());
    s.tab_row = [](const std::string&) -> std::optional<TabRow> { return TabRow{"", "", kWs, kWs, true}; };
    platform::WindowOptions w;
    w.label = kWsWindow;
    w.size = {900, 700};
    ASSERT_TRUE(shell->create_window(w));
    ASSERT_TRUE(call("vault_setup", {{"masterPassword", "the master password"}}));
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    server.stop();
    other.stop();
    if (thread.joinable()) thread.join();
    if (other_thread.joinable()) other_thread.join();
  }
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string other_origin() const { return "http://127.0.0.1:" + std::to_string(other_port); }
  std::shared_ptr<platform::TabView> open(const std::string& tab, const std::string& path) {
    return open_at(tab, origin() + path);
  }
  std::shared_ptr<platform::TabView> open_at(const std::string& tab, const std::string& url) {
    auto view = build_tab_webview(*app, {kWsWindow, kWs, kWs, tab, url, false, false});
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    if (!view) return nullptr;
    // Shown in the window's tab area, where the user's presses reach it.
    (*view)->set_bounds({0, 0, 600, 400});
    EXPECT_TRUE(pump_until([&] { return (*view)->title() == "outside"; })) << "page did not load";
    return *view;
  }
  // The user's press in the page, where it holds nothing.
  void press(platform::TabView& v) { ASSERT_NO_FATAL_FAILURE(native_press_seen(v, 550, 350)); }
  // The tab is the active one of the workspace's window, where the toolbar's key acts.
  void make_active(const std::string& tab) { tabs::put_tab_group(*app, kWs, tabs::TabGroup{kWs, kWsWindow, false, tab}); }
  // The user presses the toolbar's key: true when a sign-in was handed to the page.
  bool key() {
    auto r = call("autofill_fill_active", {{"workspaceId", kWs}});
    EXPECT_TRUE(r) << r.error().message;
    return r && *r == true;
  }
  // The page has looked at its boxes for a good while since now.
  void page_looks_on(platform::View& v) {
    const int polls = page_value(v, "window.polls").get<int>();
    ASSERT_TRUE(pump_until([&] { return page_value(v, "window.polls").get<int>() >= polls + 20; }));
  }
  std::string field(platform::TabView& v, const char* id) {
    auto r = evaluate(v, std::string("document.getElementById('") + id + "').value");
    return r && r->is_string() ? r->get<std::string>() : "<none>";
  }

  // Types a sign-in into the page's boxes with the user's own keys and presses Enter.
  void type_and_send(platform::TabView& v, const std::string& user, const std::string& pw) {
    ASSERT_NO_FATAL_FAILURE(native_type(v, "u", user));
    ASSERT_NO_FATAL_FAILURE(native_type(v, "p", pw));
    ASSERT_NO_FATAL_FAILURE(native_keys(v, "key Return"));
  }
  Json wait_pending() {
    Json pending;
    pump_until([&] {
      auto r = call("capture_pending");
      pending = r ? *r : Json();
      return !pending.is_null();
    });
    return pending;
  }
  // A page of the program's own in the workspace window, listening to the backend's events.
  std::shared_ptr<platform::View> ears(const std::string& event) {
    platform::ViewOptions o;
    o.label = "ears";
    o.bridge = true;
    o.bounds = {0, 0, 10, 10};
    auto v = shell->create_view(kWsWindow, o);
    EXPECT_TRUE(v);
    if (!v) return nullptr;
    (*v)->load_url("zorvane-app://localhost/index.html?view=pwsave&ws=22222222-2222-4222-8222-222222222222");
    EXPECT_TRUE(pump_until([&] {
      auto r = evaluate(**v, "window.__ZV__ && document.readyState === 'complete' ? 1 : null");
      return r && !r->is_null();
    }));
    EXPECT_TRUE(evaluate(**v, "window.heard=[];window.__ZV__.listen(" + Json(event).dump() +
                                   ",p=>window.heard.push(p.payload));1"));
    return *v;
  }

  zv::testing::TempDir dir{"zv-autofill-engine"};
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  httplib::Server server;
  int port = 0;
  std::thread thread;
  httplib::Server other;
  int other_port = 0;
  std::thread other_thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
};

// The page's own script reads empty boxes whatever the user does in the page: the sign-in
// is offered in the toolbar as the page comes, and goes in at the user's key.
TEST_F(AutofillEngineTest, ASignInSavedForTheExactOriginIsOfferedAndFillsOnlyAtTheKey) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("save_credential",
                   {{"scope", "personal"}, {"origin", origin()}, {"username", "alice"}, {"password", "pw-\"1</script>"}}));
  struct Gesture {
    const char* name;
    std::function<void(platform::TabView&)> act;
  };
  const std::vector<Gesture> gestures = {
      {"a press on the page", [this](platform::TabView& v) { press(v); }},
      {"a press into the password box", [](platform::TabView& v) { native_click_into(v, "p"); }},
      {"a key", [](platform::TabView& v) {
         gtk_widget_grab_focus(engine_widget(v));
         native_keys(v, "key shift");
       }},
  };
  int n = 0;
  for (const auto& g : gestures) {
    SCOPED_TRACE(g.name);
    const std::string tab = "t-" + std::to_string(++n);
    auto view = open(tab, "/watched");
    ASSERT_TRUE(view);
    make_active(tab);
    ASSERT_TRUE(pump_until([&] { return log.contains("PWDIAG " + tab + " sign-in offered in the toolbar for " + origin()); }));
    ASSERT_NO_FATAL_FAILURE(g.act(*view));
    ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
    EXPECT_EQ(page_value(*view, "window.leaked"), Json::array());
    EXPECT_FALSE(log.contains("PWDIAG " + tab + " filled"));
    EXPECT_TRUE(key());
    EXPECT_TRUE(pump_until([&] { return field(*view, "p") == "pw-\"1</script>"; })) << field(*view, "p");
    EXPECT_EQ(field(*view, "u"), "alice");
    const std::string filled = "PWDIAG " + tab + " filled ok=true manual=true hadPw=true hadUser=true";
    EXPECT_TRUE(pump_until([&] { return log.count(filled) == 1; }));
    // Pressed again: the boxes hold the sign-in, and the log says so.
    EXPECT_TRUE(key());
    EXPECT_TRUE(pump_until([&] { return log.count("PWDIAG " + tab + " filled ok=") == 2; }));
    EXPECT_EQ(log.count(filled), 2);
    view->close();
  }
}

// A page's own presses and keys are no one's: they fill nothing, and what its own "keys" put
// into its password box is not the user's typing; the user's sign-in after them is.
TEST_F(AutofillEngineTest, APagesOwnEventsFillNothingAndTypeNothing) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "alice"}, {"password", "pw-a"}}));
  auto view = open("t-1", "/selfevents");
  ASSERT_TRUE(view);
  make_active("t-1");
  ASSERT_TRUE(pump_until([&] { return page_value(*view, "window.sent || null") == 1; }));
  ASSERT_NO_FATAL_FAILURE(page_looks_on(*view));
  EXPECT_EQ(page_value(*view, "window.leaked.includes('pw-a')"), false);
  EXPECT_FALSE(log.contains("PWDIAG t-1 filled"));
  EXPECT_EQ(field(*view, "u"), "");
  EXPECT_EQ(field(*view, "p"), "Page-Pw-5");
  // The user's own sign-in: the one offer there is.
  ASSERT_TRUE(evaluate(*view, "document.getElementById('p').value='';1"));
  ASSERT_NO_FATAL_FAILURE(type_and_send(*view, "bob", "typed-pw"));
  EXPECT_EQ(wait_pending(), (Json{{"workspace_id", kWs}, {"origin", origin()}, {"username", "bob"}}));
  EXPECT_EQ(log.count("PWDIAG capture OFFER"), 1);
}

TEST_F(AutofillEngineTest, ATypedSignInIsOfferedSavedAndFilledOnTheNextVisit) {
  auto view = open("t-1", "/login");
  ASSERT_TRUE(view);
  ASSERT_NO_FATAL_FAILURE(type_and_send(*view, "bob", "typed-pw"));
  EXPECT_EQ(wait_pending(), (Json{{"workspace_id", kWs}, {"origin", origin()}, {"username", "bob"}}));
  ASSERT_TRUE(call("save_captured_credential", {{"scope", "personal"}}));
  // The next visit offers it, and the key fills it.
  zv::testing::LogCapture log;
  auto next = open("t-2", "/login");
  ASSERT_TRUE(next);
  make_active("t-2");
  ASSERT_TRUE(pump_until([&] { return log.contains("PWDIAG t-2 sign-in offered in the toolbar for " + origin()); }));
  EXPECT_EQ(field(*next, "p"), "");
  EXPECT_TRUE(key());
  EXPECT_TRUE(pump_until([&] { return field(*next, "p") == "typed-pw"; })) << field(*next, "p");
  EXPECT_EQ(field(*next, "u"), "bob");
}

TEST_F(AutofillEngineTest, ASignInPickedFromTheListReplacesTheOneFilledButNeverWhatTheUserTyped) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "alice"}, {"password", "pw-a"}}));
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "bob"}, {"password", "pw-b"}}));
  std::string alice, bob;
  auto listed = call("credentials_for_origin", {{"workspaceId", kWs}, {"origin", origin()}});
  ASSERT_TRUE(listed) << listed.error().message;
  for (const auto& c : *listed) (c["username"] == "alice" ? alice : bob) = c["id"].get<std::string>();
  ASSERT_FALSE(alice.empty());
  ASSERT_FALSE(bob.empty());
  auto view = open("t-1", "/login");
  ASSERT_TRUE(view);
  make_active("t-1");
  // The newest of the two fills at the key.
  EXPECT_TRUE(key());
  ASSERT_TRUE(pump_until([&] { return field(*view, "p") == "pw-b"; })) << field(*view, "p");
  ASSERT_TRUE(call("autofill_fill_entry", {{"workspaceId", kWs}, {"entryId", alice}}));
  EXPECT_TRUE(pump_until([&] { return field(*view, "p") == "pw-a"; })) << field(*view, "p");
  EXPECT_EQ(field(*view, "u"), "alice");
  // Once the user has typed a name of their own, a pick fills nothing over it.
  ASSERT_TRUE(evaluate(*view, "(function(){const e=document.getElementById('u');e.value='typed';"
                              "e.dispatchEvent(new Event('input',{bubbles:true}));return 1})()"));
  const auto answered = log.count("PWDIAG t-1 filled ");
  ASSERT_TRUE(call("autofill_fill_entry", {{"workspaceId", kWs}, {"entryId", bob}}));
  // The page answers every fill it was asked for; this one filled nothing.
  EXPECT_TRUE(pump_until([&] { return log.count("PWDIAG t-1 filled ") > answered; }));
  EXPECT_EQ(field(*view, "u"), "typed");
  EXPECT_EQ(field(*view, "p"), "pw-a");
}

TEST_F(AutofillEngineTest, APagesOwnFillFunctionAndForgedReportsChangeNothing) {
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "carol"}, {"password", "real"}}));
  auto view = open("t-1", "/forger");
  ASSERT_TRUE(view);
  make_active("t-1");
  // Our own fill still reaches the fields; the page's function is never what runs.
  EXPECT_TRUE(key());
  EXPECT_TRUE(pump_until([&] { return field(*view, "p") == "real"; }));
  EXPECT_EQ(view->title(), "outside");
  auto pending = call("capture_pending");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->is_null()) << pending->dump();
}

TEST_F(AutofillEngineTest, AnotherPortOfTheHostIsAnotherSiteAndAnotherOriginsFrameGetsNothing) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "alice"}, {"password", "pw-a"}}));
  auto view = open_at("t-1", other_origin() + "/login");
  ASSERT_TRUE(view);
  // The scan was answered, and no sign-in matched this exact origin: the boxes stay empty.
  ASSERT_TRUE(pump_until([&] { return log.contains("PWDIAG t-1 scan origin=" + other_origin() + " pw=true"); }));
  EXPECT_TRUE(log.contains("PWDIAG t-1 scan origin=" + other_origin() + " pw=true user=true inputs=2 shadow=0 frames=0 "
                           "matched=false fillable=true"));
  EXPECT_FALSE(log.contains("PWDIAG t-1 sign-in offered"));
  // Another port of a machine's address is another program: its sign-in is not this
  // page's, neither at the key nor in its list.
  make_active("t-1");
  EXPECT_FALSE(key());
  EXPECT_EQ(call("credentials_for_origin", {{"workspaceId", kWs}, {"origin", other_origin()}}).value_or(Json()),
            Json::array());
  EXPECT_EQ(call("origin_has_credential", {{"workspaceId", kWs}, {"origin", other_origin()}}).value_or(Json()), false);
  EXPECT_EQ(field(*view, "p"), "");
  EXPECT_EQ(field(*view, "u"), "");

  // A page that holds another origin's sign-in form in a frame: the page's own form fills,
  // the frame's stays empty although a sign-in is saved for its origin too.
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", other_origin()}, {"username", "frank"}, {"password", "pw-f"}}));
  auto framed = open("t-2", "/framed");
  ASSERT_TRUE(framed);
  make_active("t-2");
  EXPECT_TRUE(key());
  ASSERT_TRUE(pump_until([&] { return field(*framed, "p") == "pw-a"; })) << field(*framed, "p");
  // Asked again at each look: the frame may not be listening yet.
  const Json inside = page_value(*framed, "(function(){if(window.inFrame!==undefined)return window.inFrame;"
                                          "document.getElementById('fr').contentWindow.postMessage('ask','*');return null})()");
  EXPECT_EQ(inside, (Json{{"u", ""}, {"p", ""}}));
  // The frame's own probe stays silent: nothing of this tab reports the frame's origin.
  EXPECT_FALSE(log.contains("PWDIAG t-2 scan origin=" + other_origin()));
}

TEST_F(AutofillEngineTest, ASignUpFormsNewPasswordGetsTheSuggestionInBothBoxes) {
  auto listener = ears("pwgen-offer");
  ASSERT_TRUE(listener);
  // The command takes the tab by its id, which is checked as an id.
  constexpr const char* kTab = "33333333-3333-4333-8333-333333333333";
  auto view = open(kTab, "/signup");
  ASSERT_TRUE(view);
  ASSERT_TRUE(evaluate(*view, "document.getElementById('n1').focus();1"));
  const Json heard = page_value(*listener, "window.heard.length ? window.heard[0] : null");
  EXPECT_EQ(heard, (Json{{"workspaceId", kWs}, {"tabId", kTab}}));
  const std::string strong = "Zk7#mQ2v-Xp9!rT4w@Ha";
  auto r = call("pwgen_fill", {{"tabId", kTab}, {"password", strong}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(pump_until([&] { return field(*view, "n2") == strong; })) << field(*view, "n2");
  EXPECT_EQ(field(*view, "n1"), strong);
  EXPECT_EQ(field(*view, "e"), "");
}

// The user's fill goes into the form a person can see, whatever hidden form comes before
// it; a form hidden in one of these ways that is all the page has is filled as before.
TEST_F(AutofillEngineTest, TheKeyFillsTheFormThePersonSeesRatherThanAHiddenOneBeforeIt) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "alice"}, {"password", "pw-a"}}));
  int n = 0;
  for (std::size_t way = 0; way < kHiddenWays.size(); ++way) {
    for (const bool with_visible : {true, false}) {
      SCOPED_TRACE(std::string(kHiddenWays[way].name) + (with_visible ? ", then a visible form" : ", alone"));
      const std::string tab = "t-" + std::to_string(++n);
      auto view = open(tab, std::string(with_visible ? "/twoforms" : "/onehidden") + "?way=" + std::to_string(way));
      ASSERT_TRUE(view);
      make_active(tab);
      ASSERT_TRUE(pump_until([&] { return log.contains("PWDIAG " + tab + " scan origin="); }));
      EXPECT_TRUE(key());
      ASSERT_TRUE(pump_until([&] { return log.contains("PWDIAG " + tab + " filled ok="); }));
      if (with_visible) {
        EXPECT_EQ(field(*view, "p"), "pw-a");
        EXPECT_EQ(field(*view, "u"), "alice");
        EXPECT_EQ(field(*view, "hp"), "");
        EXPECT_EQ(field(*view, "hu"), "");
      } else {
        const bool reached = kHiddenWays[way].reached;
        EXPECT_EQ(field(*view, "hp"), reached ? "pw-a" : "");
        EXPECT_EQ(field(*view, "hu"), reached ? "alice" : "");
      }
      view->close();
    }
  }
}

TEST_F(AutofillEngineTest, APageThatEmptiesItsPasswordIsRefilledTwiceAtMost) {
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "erin"}, {"password", "pw-e"}}));
  auto view = open("t-1", "/emptier");
  ASSERT_TRUE(view);
  make_active("t-1");
  EXPECT_TRUE(key());
  // The page's own wait, longer than the re-arm, starts after its third emptying.
  EXPECT_EQ(page_value(*view, "window.settled === undefined ? null : window.settled"), 3);
  EXPECT_EQ(page_value(*view, "window.fills"), 3);
  EXPECT_EQ(field(*view, "p"), "");
}

TEST_F(AutofillEngineTest, TheKeyAndAPickFillOnEveryPressAfterTheRefillsRanOut) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(call("save_credential", {{"scope", "personal"}, {"origin", origin()}, {"username", "erin"}, {"password", "pw-e"}}));
  auto listed = call("credentials_for_origin", {{"workspaceId", kWs}, {"origin", origin()}});
  ASSERT_TRUE(listed && listed->size() == 1u);
  const auto entry = (*listed)[0]["id"].get<std::string>();
  auto view = open("t-1", "/emptier");
  ASSERT_TRUE(view);
  make_active("t-1");
  EXPECT_TRUE(key());
  // The page took its fill and both refills and emptied each: no more come by themselves.
  ASSERT_EQ(page_value(*view, "window.settled === undefined ? null : window.settled"), 3);
  const std::string manual = "PWDIAG t-1 filled ok=true manual=true";
  struct Press {
    const char* name;
    const char* before;  // where the focus is when the user asks
    const char* command;
  };
  const std::vector<Press> presses = {
      {"the key, the focus nowhere", "document.activeElement && document.activeElement.blur()", "autofill_fill_active"},
      {"the key, the focus in the name box", "document.getElementById('u').focus()", "autofill_fill_active"},
      {"a pick from the list", "document.getElementById('p').focus()", "autofill_fill_entry"},
  };
  for (const auto& p : presses) {
    // The user empties the name box too (the page keeps emptying the password).
    ASSERT_TRUE(evaluate(*view, std::string("(function(){const e=document.getElementById('u');e.value='';"
                                            "e.dispatchEvent(new Event('input',{bubbles:true}));") +
                                    p.before + ";return 1})()"));
    const auto fills = page_value(*view, "window.fills").get<int>();
    const auto answered = log.count(manual);
    Json args = {{"workspaceId", kWs}};
    if (std::string(p.command) == "autofill_fill_entry") args["entryId"] = entry;
    auto r = call(p.command, args);
    ASSERT_TRUE(r) << p.name << ": " << r.error().message;
    EXPECT_EQ(*r, true) << p.name;
    EXPECT_TRUE(pump_until([&] { return log.count(manual) > answered; })) << p.name;
    EXPECT_EQ(field(*view, "u"), "erin") << p.name;
    EXPECT_GT(page_value(*view, "window.fills").get<int>(), fills) << p.name << ": the password box was filled";
  }
}

TEST_F(AutofillEngineTest, TheSavePanelOpensAboveItsOwnerFramelessAndItsSaveStoresTheSignIn) {
  zv::testing::LogCapture log;
  auto owner_window = shell->find_window(kWsWindow);
  ASSERT_TRUE(owner_window);
  ASSERT_TRUE(owner_window->set_title("the workspace"));
  auto view = open("t-1", "/login");
  ASSERT_TRUE(view);
  type_and_send(*view, "dave", "typed-pw-d");
  ASSERT_FALSE(wait_pending().is_null());
  ASSERT_TRUE(call("open_pw_save_panel", {{"workspaceId", kWs}}));
  std::shared_ptr<platform::Window> panel;
  ASSERT_TRUE(pump_until([&] {
    for (auto& w : shell->windows())
      if (w->label().starts_with("pwsave_11111111_1111_4111_8111_111111111111_")) panel = w;
    return panel != nullptr;
  }));
  auto page = shell->find_view(panel->label());
  ASSERT_TRUE(page);
  ASSERT_TRUE(pump_until([&] {
    auto r = evaluate(*page, "document.querySelector('.pwsave-card.pwsave-shown') ? 1 : null");
    return r && !r->is_null();
  }));
  EXPECT_TRUE(log.contains("open_pw_save_panel placement: x11, at its workspace window's top-right corner"));

  GtkWindow* native = toplevel_titled("Save password");
  GtkWindow* owner = toplevel_titled("the workspace");
  ASSERT_TRUE(native && owner);
  EXPECT_FALSE(gtk_window_get_decorated(native));
  EXPECT_FALSE(gtk_window_get_resizable(native));
  EXPECT_EQ(gtk_window_get_transient_for(native), owner);
  // Asked of the desktop to stay above, and stacked above its owner now.
  GdkWindow* gdk_panel = gtk_widget_get_window(GTK_WIDGET(native));
  GdkWindow* gdk_owner = gtk_widget_get_window(GTK_WIDGET(owner));
  ASSERT_TRUE(gdk_panel && gdk_owner);
  Display* x = GDK_WINDOW_XDISPLAY(gdk_panel);
  {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x, GDK_WINDOW_XID(gdk_panel), XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False,
                                 XA_ATOM, &type, &format, &n, &left, &data),
              Success);
    bool above = false;
    for (unsigned long i = 0; i < n; ++i) above |= reinterpret_cast<Atom*>(data)[i] == XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
    if (data) XFree(data);
    EXPECT_TRUE(above);
  }
  {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    ASSERT_TRUE(XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n));
    // Without a window manager the windows are the root's own children, bottom to top.
    int at_panel = -1, at_owner = -1;
    for (unsigned int i = 0; i < n; ++i) {
      if (children[i] == GDK_WINDOW_XID(gdk_panel)) at_panel = static_cast<int>(i);
      if (children[i] == GDK_WINDOW_XID(gdk_owner)) at_owner = static_cast<int>(i);
    }
    if (children) XFree(children);
    ASSERT_TRUE(at_panel >= 0 && at_owner >= 0);
    EXPECT_GT(at_panel, at_owner);
  }
  // Where the screen cannot show through a window, the card is the whole window: its
  // corner is the card's ground, not a grey margin.
  gdk_display_sync(gdk_window_get_display(gdk_panel));
  if (!panel->see_through()) {
    EXPECT_EQ(page_value(*page, "document.querySelector('main.pwsave-solid') ? 1 : null"), 1);
    // Past its slide in.
    EXPECT_EQ(page_value(*page, "getComputedStyle(document.querySelector('.pwsave-card')).opacity === '1' ? 1 : null"), 1);
    GdkWindow* root = gdk_get_default_root_window();
    int px = 0, py = 0;
    gdk_window_get_origin(gdk_panel, &px, &py);
    // The engine paints a moment after the page is ready: wait until the card shows, its
    // ground (light or dark) and not the window's own, at the corner and at the foot.
    const auto card_ground = [](const Rgb& c) {
      return app::testing::near(c, Rgb{255, 255, 255}) || app::testing::near(c, Rgb{29, 28, 37});
    };
    std::optional<Rgb> corner, foot;
    const bool painted = pump_until([&] {
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, px, py, 460, 620);
      if (!shot) return false;
      corner = pixel(shot, 2, 2);
      foot = pixel(shot, 230, 612);
      const bool ok = corner && foot && card_ground(*corner) && *corner == *foot;
      if (ok) {
        EXPECT_TRUE(gdk_pixbuf_save(shot, app::testing::shot_path("pwsave-panel-no-compositor.png").c_str(), "png",
                                    nullptr, nullptr));
      }
      g_object_unref(shot);
      return ok;
    });
    EXPECT_TRUE(painted) << (corner ? std::to_string(corner->r) + "," + std::to_string(corner->g) + "," + std::to_string(corner->b) : "none");
  }

  // "Save" in the panel stores the sign-in, answers the offer and closes the panel.
  {
    // Clicked from a task of the page's own, after the evaluation has answered.
    auto clicked = evaluate(*page, "(function(){const b=[...document.querySelectorAll('button')].find(b=>b.textContent==='Save');"
                                   "if(!b)return 0;setTimeout(()=>b.click(),0);return 1})()");
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_EQ(*clicked, 1);
  }
  EXPECT_TRUE(pump_until([&] { return !shell->find_window(panel->label()); }));
  auto pending = call("capture_pending");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->is_null());
  auto saved = call("match_credentials", {{"workspaceId", kWs}, {"origin", origin()}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (Json{{"username", "dave"}, {"password", "typed-pw-d"}}));
}

}  // namespace
}  // namespace zv::webviews
