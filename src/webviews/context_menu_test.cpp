#include "webviews/context_menu.h"

#include "webviews/page_services_test_support.h"

namespace zv::webviews {
namespace {

using platform::ContextMenuItem;
using platform::ContextMenuRequest;
using platform::MenuItemKind;
using platform::ScriptWorld;

TEST(SpellSeqTest, NeverZeroAndWraps) {
  EXPECT_EQ(next_spell_seq(0), 1u);
  EXPECT_EQ(next_spell_seq(41), 42u);
  EXPECT_EQ(next_spell_seq(4294967295u), 1u);
}

TEST(NoteTextTest, OnlyWhatTheUserTypedWithinBounds) {
  EXPECT_EQ(clean_note_text("  fixed\x01 the\x1b bug \n"), "fixed the bug");
  EXPECT_EQ(clean_note_text(" \t "), "");
  EXPECT_EQ(clean_note_text(std::string(1500, 'a')).size(), 1000u);
  std::string wide;
  for (int i = 0; i < 1200; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(clean_note_text(wide).size(), 2000u) << "1,000 characters, not bytes";
}

TEST(InspectKeyTest, F12AndCtrlShiftI) {
  EXPECT_TRUE(is_inspect_key({0xffc9}));
  EXPECT_TRUE(is_inspect_key({'I', true, true}));
  EXPECT_TRUE(is_inspect_key({'i', true, true}));
  EXPECT_FALSE(is_inspect_key({'i', true, false}));
  EXPECT_FALSE(is_inspect_key({0xffc9, false, false, false, true}));
}

class ContextMenuTest : public testing::PageServicesFixture {
 protected:
  void SetUp() override {
    PageServicesFixture::SetUp();
    auto& s = page_service_seams(app.states());
    s.open_tab = [this](const std::string& src, const std::string& url, bool fg) {
      opened.push_back(src + " " + url + (fg ? " fg" : " bg"));
    };
    s.open_private_tab = [this](const std::string& src, const std::string& url) {
      opened.push_back(src + " private " + url);
    };
    s.view_source = [this](const std::string& tab) { opened.push_back("source " + tab); };
    view = build("t-1", "https://a.example/page");
    app.shell_.set_script_responder([this](const std::string&, const std::string& script) -> Result<Json> {
      if (script.find("__zctxOpen(") != std::string::npos) {
        opens.push_back(script);
        return Json(page_has_menu ? 1 : 0);
      }
      scripts.push_back(script);
      return Json(page_has_menu ? 1 : 0);
    });
  }

  static ContextMenuRequest field_menu() {
    ContextMenuRequest r;
    r.editable = true;
    r.items = {{"spelling-guess", MenuItemKind::SpellingGuess, "hello", true},
               {"spelling-guess", MenuItemKind::SpellingGuess, "hullo", true},
               {"ignore-spelling", MenuItemKind::IgnoreSpelling, "Ignore Spelling", true},
               {"learn-spelling", MenuItemKind::LearnSpelling, "Learn Spelling", true},
               {"cut", MenuItemKind::Other, "Cut", true},
               {"paste", MenuItemKind::Other, "Paste", true}};
    return r;
  }
  // The menu script's message: it carries the number of the menu it opened, unless the
  // test gives one.
  void post(Json message, ScriptWorld world = ScriptWorld::Isolated) {
    if (message.is_object() && !message.contains("menu")) message["menu"] = menu_seq();
    view->page_posts(world, message.dump());
    app.shell_.pump();
  }
  std::uint32_t menu_seq() { return webviews_state(app.states()).views.at(view->label())->services->menu_seq; }
  void right_click(const ContextMenuRequest& r = {}) {
    view->user_right_clicks(r);
    app.shell_.pump();
  }

  std::shared_ptr<platform::HeadlessTabView> view;
  std::vector<std::string> opened;
  std::vector<std::string> scripts;
  std::vector<std::string> opens;  // the menu opened for a right-click
  bool page_has_menu = true;
};

TEST_F(ContextMenuTest, SpellingItemsGoToThePageAndAreAnsweredOnce) {
  zv::testing::LogCapture log;
  right_click(field_menu());
  EXPECT_TRUE(log.contains(
      "CTX-SPELL t-1: 6 items [spelling-guess spelling-guess ignore-spelling learn-spelling cut paste], spelling 4"));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("window.__zctxSpell(1,[{\"en\":true,\"id\":0,\"label\":\"hello\"}"), std::string::npos)
      << scripts[0];
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 7}, {"id", 0}});
  EXPECT_TRUE(view->menu_activations().empty()) << "a stale number does nothing";
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 1}, {"id", 1}});
  ASSERT_EQ(view->editing_commands().size(), 1u);
  EXPECT_EQ(view->editing_commands()[0], (std::pair<std::string, std::string>{"InsertText", "hullo"}));
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 1}, {"id", 0}});
  EXPECT_EQ(view->editing_commands().size(), 1u) << "answered once";

  // Learning is the engine's own item.
  right_click(field_menu());
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 2}, {"id", 3}});
  EXPECT_EQ(view->menu_activations(), std::vector<std::size_t>{3});

  // Escape: the page answers -1; nothing is carried out.
  right_click(field_menu());
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 3}, {"id", -1}});
  EXPECT_EQ(view->menu_activations().size(), 1u);
  EXPECT_EQ(view->editing_commands().size(), 1u);
}

TEST_F(ContextMenuTest, ANewerRightClickEndsTheHeldRequest) {
  right_click(field_menu());
  right_click(field_menu());
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 1}, {"id", 3}});
  EXPECT_TRUE(view->menu_activations().empty());
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 2}, {"id", 3}});
  EXPECT_EQ(view->menu_activations(), std::vector<std::size_t>{3});
}

TEST_F(ContextMenuTest, NoMenuScriptNoSpellingOrNoFieldHoldsNothing) {
  zv::testing::LogCapture log;
  page_has_menu = false;
  right_click(field_menu());
  post({{"t", "ctx"}, {"action", "spell"}, {"seq", 1}, {"id", 0}});
  EXPECT_TRUE(view->menu_activations().empty()) << "released when the page had no menu";

  page_has_menu = true;
  scripts.clear();
  ContextMenuRequest correct;
  correct.editable = true;
  correct.items = {{"cut", MenuItemKind::Other, "Cut", true}};
  right_click(correct);
  EXPECT_TRUE(log.contains("], spelling 0"));
  ContextMenuRequest link;
  link.link_url = "https://b.example/";
  right_click(link);
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(log.count("CTX-SPELL"), 2) << "only editable fields log";
}

TEST_F(ContextMenuTest, ActionsCountOnlyFromTheIsolatedWorldAfterANativeRightClick) {
  struct Case {
    ScriptWorld world;
    bool right_click;
    Json message;
    std::vector<std::string> opened;
  } cases[] = {
      {ScriptWorld::Page, true, {{"t", "ctx"}, {"action", "opentab"}, {"url", "https://b.example/"}}, {}},
      {ScriptWorld::Isolated, false, {{"t", "ctx"}, {"action", "opentab"}, {"url", "https://b.example/"}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "opentab"}, {"url", "https://b.example/"}},
       {"t-1 https://b.example/ bg"}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "opentab"}, {"url", "mailto:a@b.example"}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "openprivate"}, {"url", "https://c.example/"}},
       {"t-1 private https://c.example/"}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "search"}, {"text", "  zorvane docs "}},
       {"t-1 https://www.google.com/search?q=zorvane+docs fg"}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "search"}, {"text", " \t "}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "viewsource"}}, {"source t-1"}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "nonsense"}}, {}},
      // Bad input: wrong types, lengths, sizes.
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "tab"}, {"url", "https://b.example/"}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "opentabopentab"}, {"url", "https://b.example/"}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", 5}, {"url", "https://b.example/"}}, {}},
      {ScriptWorld::Isolated, true,
       {{"t", "ctx"}, {"action", "opentab"}, {"url", "https://b.example/" + std::string(9000, 'a')}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "search"}, {"text", std::string(5000, 'a')}}, {}},
      {ScriptWorld::Isolated, true, {{"t", "ctx"}, {"action", "opentab"}, {"url", 42}}, {}},
  };
  for (const auto& c : cases) {
    opened.clear();
    if (c.right_click) right_click();
    post(c.message, c.world);
    EXPECT_EQ(opened, c.opened) << c.message.dump().substr(0, 120);
    clock.advance_ms(kMenuGestureMs + 1);
  }
  // Only the menu the last right-click opened: its number, not an older or a made-up one.
  right_click();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back(), "(function(){try{return window.__zctxOpen?window.__zctxOpen(" + std::to_string(menu_seq()) +
                              "):0}catch(e){return 0}})()");
  const auto old = menu_seq();
  right_click();
  for (const Json& menu : {Json(old), Json(0), Json(-1), Json("x")}) {
    opened.clear();
    post({{"t", "ctx"}, {"action", "opentab"}, {"url", "https://b.example/"}, {"menu", menu}});
    EXPECT_TRUE(opened.empty()) << menu.dump();
  }
  post({{"t", "ctx"}, {"action", "opentab"}, {"url", "https://b.example/"}});
  EXPECT_EQ(opened, std::vector<std::string>{"t-1 https://b.example/ bg"});
  opened.clear();
  clock.advance_ms(kMenuGestureMs + 1);
  // Not JSON, or not a text: nothing, and nothing crashes.
  right_click();
  view->page_posts(ScriptWorld::Isolated, std::string("{not json"));
  view->page_posts(ScriptWorld::Isolated, std::nullopt);
  app.shell_.pump();
  EXPECT_TRUE(opened.empty());
}

TEST_F(ContextMenuTest, PageActionsReachTheWindowWithTheEnginesAddressAndTitle) {
  view->page_sets_title("Real title");
  right_click();
  post({{"t", "ctx"}, {"action", "bookmark"}, {"url", "https://forged.example/"}, {"title", "Forged"}});
  auto events = app.events("ctx-action-w1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"action", "bookmark"}, {"ws", "w1"}, {"url", "https://a.example/page"},
                             {"title", "Real title"}}));
  post({{"t", "ctx"}, {"action", "sticky"}});
  post({{"t", "ctx"}, {"action", "fill-login"}});
  EXPECT_EQ(app.events("ctx-action-w1").size(), 3u);
}

TEST_F(ContextMenuTest, InspectNeedsARightClickOrTheKey) {
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 0);
  view->events().on_key({0xffc9});
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 1);
  clock.advance_ms(kMenuGestureMs + 1);
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 1);
  right_click();
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 2);
}

TEST_F(ContextMenuTest, NotesNeedTheUsersClickAndTheSeam) {
  zv::testing::LogCapture log;
  std::vector<std::string> notes;
  right_click();
  post({{"t", "ctx"}, {"action", "note"}, {"text", "wrote the spec"}});
  EXPECT_TRUE(log.contains("ctx: note refused")) << "empty seam: refused and logged";

  page_service_seams(app.states()).timer_append_note = [&](const std::string& ws, const std::string& text) {
    notes.push_back(ws + ":" + text);
    return Result<void>{};
  };
  clock.advance_ms(kUserActivationMs + 1);  // the page posts on its own, long after any click
  post({{"t", "ctx"}, {"action", "note"}, {"text", "page text"}});
  EXPECT_TRUE(notes.empty());
  view->user_input(false);  // Ctrl+Enter in the dialog
  post({{"t", "ctx"}, {"action", "note"}, {"text", " did\x07 it "}});
  EXPECT_EQ(notes, std::vector<std::string>{"w1:did it"});
}

}  // namespace
}  // namespace zv::webviews
