/*
 * Checks the text and key helpers directly, then drives the whole menu through a headless view.
 * The fixture replaces the page-service seams with recorders and answers every page script with 1,
 * so a test reads what happened from `opened`, `scripts`, the view's counters and the app's
 * events. Messages and picks are pumped through the shell before anything is checked. A selection
 * report has to be posted anew before each right-click that should use it, because building a menu
 * consumes it.
 */
#include "webviews/context_menu.h"

#include "webviews/page_services_test_support.h"

namespace zv::webviews {
namespace {

using platform::ContextMenuRequest;
using platform::EngineAction;
using platform::MenuItemKind;
using platform::ScriptWorld;

TEST(NoteTextTest, OnlyWhatTheUserTypedWithinBounds) {
  // Both control bytes go first, then the outer blanks and the line feed. The space after \x1b
  // also ends the hex escape, which would otherwise swallow the b of "bug".
  EXPECT_EQ(clean_note_text("  fixed\x01 the\x1b bug \n"), "fixed the bug");
  EXPECT_EQ(clean_note_text(" \t "), "");
  EXPECT_EQ(clean_note_text(std::string(1500, 'a')).size(), 1000u);
  std::string wide;
  // Each é takes two bytes, so 1,200 of them are 2,400 bytes; cutting at 1,000 characters leaves
  // 2,000.
  for (int i = 0; i < 1200; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(clean_note_text(wide).size(), 2000u) << "1,000 characters, not bytes";
}

TEST(InspectKeyTest, F12AndCtrlShiftI) {
  EXPECT_TRUE(is_inspect_key({0xffc9}));
  EXPECT_TRUE(is_inspect_key({'I', true, true}));
  EXPECT_TRUE(is_inspect_key({'i', true, true}));
  // One modifier without the other is not enough.
  EXPECT_FALSE(is_inspect_key({'i', true, false}));
  // The last flag marks a release: letting go of F12 does not count.
  EXPECT_FALSE(is_inspect_key({0xffc9, false, false, false, true}));
}

TEST(GoToHostTest, OnlyASelectionThatLooksLikeAnAddress) {
  // The refused cases each break one rule: blanks, no dot, a leading dot, two dots in a row, a
  // last part of one letter, a digit in it, and a last part of 25 letters, one over the limit.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"zorvane.com", "zorvane.com"},
      {"HTTPS://docs.zorvane.com/a?b#c", "docs.zorvane.com"},
      {"http://a.example", "a.example"},
      {"a.b.museum", "a.b.museum"},
      {"just words", std::nullopt},
      {"no-dot", std::nullopt},
      {".example.com", std::nullopt},
      {"a..example.com", std::nullopt},
      {"a b.com", std::nullopt},
      {"example.c", std::nullopt},
      {"example.c0m", std::nullopt},
      {"example.abcdefghijklmnopqrstuvwxy", std::nullopt},
  };
  for (const auto& [text, host] : cases) EXPECT_EQ(go_to_host(text), host) << text;
}

class ContextMenuTest : public testing::PageServicesFixture {
 protected:
  // The base set-up runs first because the seams and the view below are reached through what the
  // fixture provides.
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
    // The reply is needed as well as the record: the fill entry tells the window only once its
    // focus script has been answered.
    app.shell_.set_script_responder([this](const std::string&, const std::string& script) -> Result<Json> {
      scripts.push_back(script);
      return Json(1);
    });
  }

  // The page script's message.
  void post(Json message, ScriptWorld world = ScriptWorld::Isolated) {
    // The message goes in as JSON text, as a page would send it, and the pump lets it be handled
    // before the test goes on.
    view->page_posts(world, message.dump());
    app.shell_.pump();
  }
  // A native right-click the page left alone: the labels of the menu shown.
  std::vector<std::string> right_click(const ContextMenuRequest& r = {}) {
    auto labels = view->user_right_clicks(r);
    app.shell_.pump();
    return labels;
  }
  // The user picks `label` from the menu of a right-click on `r`.
  void pick(const ContextMenuRequest& r, const std::string& label) {
    // Every pick opens a menu of its own, so it consumes a selection report posted just before it.
    right_click(r);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(view->user_picks(label)) << label;
    app.shell_.pump();
  }
  static ContextMenuRequest link() {
    ContextMenuRequest r;
    r.link_url = "https://b.example/doc";
    return r;
  }
  static ContextMenuRequest image() {
    ContextMenuRequest r;
    r.image_url = "https://a.example/cat.png";
    return r;
  }
  // Cut and Paste stand for the engine's ordinary items, which the menu must skip in favour of its
  // own. The spelling items go in front, so they hold indices 0 to 3.
  static ContextMenuRequest field(bool misspelt = false) {
    ContextMenuRequest r;
    r.editable = true;
    r.items = {{"cut", MenuItemKind::Other, "Cut", true}, {"paste", MenuItemKind::Other, "Paste", true}};
    if (misspelt)
      r.items.insert(r.items.begin(), {{"spelling-guess", MenuItemKind::SpellingGuess, "hello", true},
                                       {"spelling-guess", MenuItemKind::SpellingGuess, "hullo", true},
                                       {"ignore-spelling", MenuItemKind::IgnoreSpelling, "Ignore Spelling", true},
                                       {"learn-spelling", MenuItemKind::LearnSpelling, "Learn Spelling", true}});
    return r;
  }
  static ContextMenuRequest selected() {
    ContextMenuRequest r;
    r.selection = true;
    return r;
  }
  // Scripts pile up over the whole test, so a call found here may come from any earlier step.
  bool ran(const std::string& call) {
    for (const auto& s : scripts)
      if (s.find(call) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<platform::HeadlessTabView> view;
  std::vector<std::string> opened;
  std::vector<std::string> scripts;
};

using Labels = std::vector<std::string>;

TEST_F(ContextMenuTest, EachKindOfTargetGetsItsEntries) {
  // An empty label stands for a separator; every menu ends with one and then Inspect.
  const Labels tail = {"", "Inspect"};
  const auto with_tail = [&](Labels l) {
    l.insert(l.end(), tail.begin(), tail.end());
    return l;
  };
  struct Case {
    const char* name;
    ContextMenuRequest request;
    const char* selection;  // the page script's report just before, if any
    Labels labels;
  } cases[] = {
      {"link", link(), nullptr,
       with_tail({"Open in New Tab", "Open in Private Tab", "", "Copy Link Address", "Save Link As\u2026"})},
      {"image", image(), nullptr,
       with_tail({"Open Image in New Tab", "Save Image As\u2026", "Copy Image", "Copy Image Address"})},
      {"password or other box", field(), nullptr,
       with_tail({"Cut", "Copy", "Paste", "Paste as Plain Text", "", "Select All", "", "Fill username & password"})},
      {"misspelt word in a box", field(true), nullptr,
       with_tail({"hello", "hullo", "Ignore Spelling", "Learn Spelling", "", "Cut", "Copy", "Paste",
                  "Paste as Plain Text", "", "Select All", "", "Fill username & password"})},
      {"selected words", selected(), "  zorvane docs\n", with_tail({"Copy", "Search for \u201czorvane docs\u201d", "", "Print"})},
      {"a long selection", selected(), "the quick brown fox jumps over the lazy dog",
       with_tail({"Copy", "Search for \u201cthe quick brown fox jumps \u2026\u201d", "", "Print"})},
      {"a selected address", selected(), "https://docs.zorvane-example-of-a-long-name.com/x",
       with_tail({"Go to docs.zorvane-example-of-a-long-n\u2026", "Copy",
                  "Search for \u201chttps://docs.zorvane-examp\u2026\u201d", "", "Print"})},
      {"a selection the page did not report", selected(), nullptr, with_tail({"Copy", "", "Print"})},
      {"plain page", {}, nullptr,
       with_tail({"Back", "Forward", "Reload", "", "Add Note to Timesheet", "Bookmark this Page", "Save to Stickies", "",
                  "Print", "View Source", "", "Colour Picker", "Font Inspector"})},
  };
  // All cases share one view, and the clock is not moved between them. The unreported selection
  // therefore also shows that the reports of the cases before it were used up.
  for (const auto& c : cases) {
    if (c.selection) post({{"t", "ctx"}, {"action", "selection"}, {"text", c.selection}});
    EXPECT_EQ(right_click(c.request), c.labels) << c.name;
  }
}

TEST_F(ContextMenuTest, EachEntryDoesItsJob) {
  pick(link(), "Open in New Tab");
  pick(link(), "Open in Private Tab");
  pick(image(), "Open Image in New Tab");
  EXPECT_EQ(opened, (Labels{"t-1 https://b.example/doc bg", "t-1 private https://b.example/doc",
                            "t-1 https://a.example/cat.png bg"}));
  pick(link(), "Copy Link Address");
  pick(image(), "Copy Image");
  pick(image(), "Copy Image Address");
  for (const char* l : {"Cut", "Copy", "Paste", "Paste as Plain Text", "Select All"}) pick(field(), l);
  pick({}, "Back");
  pick({}, "Forward");
  pick({}, "Reload");
  pick(selected(), "Copy");
  // The list is compared in order and in full, so it also proves that the seam entries picked
  // earlier reached no engine action.
  EXPECT_EQ(view->engine_actions(),
            (std::vector<EngineAction>{EngineAction::CopyLinkAddress, EngineAction::CopyImage,
                                       EngineAction::CopyImageAddress, EngineAction::Cut, EngineAction::Copy,
                                       EngineAction::Paste, EngineAction::PasteAsPlainText, EngineAction::SelectAll,
                                       EngineAction::Back, EngineAction::Forward, EngineAction::Reload,
                                       EngineAction::Copy}));
  // A spelling entry is the engine's own item of the request.
  pick(field(true), "hullo");
  pick(field(true), "Learn Spelling");
  // "hullo" is item 1 of the request and "Learn Spelling" item 3, counted from 0.
  EXPECT_EQ(view->menu_activations(), (std::vector<std::size_t>{1, 3}));

  // Drops the openings checked above, so the next comparison starts from an empty list.
  opened.clear();
  post({{"t", "ctx"}, {"action", "selection"}, {"text", "zorvane.com"}});
  pick(selected(), "Go to zorvane.com");
  // The blanks around the words are trimmed before the search address is made, where the inner one
  // becomes a plus sign.
  post({{"t", "ctx"}, {"action", "selection"}, {"text", " zorvane docs "}});
  pick(selected(), "Search for \u201czorvane docs\u201d");
  pick({}, "View Source");
  EXPECT_EQ(opened, (Labels{"t-1 https://zorvane.com fg", "t-1 https://www.google.com/search?q=zorvane+docs fg",
                            "source t-1"}));

  // What "Go to" opens is the selected address itself, with its scheme, path and query;
  // a bare host gets https.
  const std::pair<const char*, const char*> go_to[] = {
      {"http://docs.zorvane.com/guide?page=2#setup", "http://docs.zorvane.com/guide?page=2#setup"},
      {"HTTPS://zorvane.com/pricing", "HTTPS://zorvane.com/pricing"},
      {"zorvane.com/pricing?plan=team", "https://zorvane.com/pricing?plan=team"},
  };
  // The capital HTTPS is kept as selected: the scheme is recognised in any case but never
  // rewritten.
  for (const auto& [selection, address] : go_to) {
    opened.clear();
    post({{"t", "ctx"}, {"action", "selection"}, {"text", selection}});
    const auto labels = right_click(selected());
    ASSERT_FALSE(labels.empty()) << selection;
    // "Go to" heads the menu, and its label shows only the host, so the entry is found by position
    // instead of by the selected text.
    ASSERT_TRUE(labels[0].starts_with("Go to ")) << selection;
    ASSERT_TRUE(view->user_picks(labels[0])) << selection;
    app.shell_.pump();
    EXPECT_EQ(opened, Labels{std::string("t-1 ") + address + " fg"}) << selection;
  }

  // Compared with a count taken beforehand, so the check does not depend on earlier prints.
  const int prints = view->prints();
  pick({}, "Print");
  EXPECT_EQ(view->prints(), prints + 1);

  // The window hears of the page the engine shows, whatever the page says of itself.
  view->page_sets_title("Real title");
  pick({}, "Bookmark this Page");
  pick({}, "Save to Stickies");
  pick(field(), "Fill username & password");
  EXPECT_TRUE(ran("__zctxFocusField()")) << "the box right-clicked takes the focus first";
  // The events come in the order of the picks. The fill carries an empty title even though the
  // page has one.
  EXPECT_EQ(app.events("ctx-action-w1"),
            (std::vector<Json>{
                {{"action", "bookmark"}, {"ws", "w1"}, {"url", "https://a.example/page"}, {"title", "Real title"}},
                {{"action", "sticky"}, {"ws", "w1"}, {"url", "https://a.example/page"}, {"title", "Real title"}},
                {{"action", "fill-login"}, {"ws", "w1"}, {"url", "https://a.example/page"}, {"title", ""}}}));

  // What opens in the page, on the page script's side.
  pick({}, "Add Note to Timesheet");
  pick({}, "Font Inspector");
  pick({}, "Colour Picker");
  // The brackets make this match the call itself; the same script also names the function once
  // without them, to see whether it exists.
  EXPECT_TRUE(ran("window.__zctxNote()"));
  EXPECT_TRUE(ran("window.__zctxFont()"));
  EXPECT_TRUE(ran("window.__zctxToast(\"Colour picker is not available on this page\")"));
  pick({}, "Inspect");
  EXPECT_EQ(view->inspectors(), 1);
}

TEST_F(ContextMenuTest, APageNeitherRunsAnEntryNorLabelsAStaleMenu) {
  // What the page-drawn menu once posted runs nothing now, from either world: only a pick in
  // the toolkit's menu does.
  right_click(field());
  // A menu is open while these arrive, so this also shows that a message cannot stand in for a
  // pick. The "note" action is refused because its dialog was not asked for.
  for (const char* action : {"opentab", "openprivate", "saveas", "search", "bookmark", "sticky", "fill-login",
                             "viewsource", "spell", "note"})
    for (auto world : {ScriptWorld::Isolated, ScriptWorld::Page})
      post({{"t", "ctx"}, {"action", action}, {"url", "https://b.example/"}, {"text", "x"}, {"seq", 1}, {"id", 0}},
           world);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(app.events("ctx-action-w1").empty());
  EXPECT_TRUE(view->menu_activations().empty());

  // The selection report labels only the right-click right after it, and only from the
  // isolated world; one too long for a message is dropped.
  post({{"t", "ctx"}, {"action", "selection"}, {"text", "forged words"}}, ScriptWorld::Page);
  // Entry 0 is Copy, so entry 1 is either the search or, without a reported selection, the
  // separator.
  EXPECT_EQ(right_click(selected())[1], "") << "no Search entry";
  post({{"t", "ctx"}, {"action", "selection"}, {"text", "old words"}});
  // One millisecond past the limit; a report exactly at the limit would still count.
  clock.advance_ms(kSelectionReportMs + 1);
  EXPECT_EQ(right_click(selected())[1], "");
  post({{"t", "ctx"}, {"action", "selection"}, {"text", "used once"}});
  // The first right-click takes the report, so the second finds none although no time has passed.
  EXPECT_EQ(right_click(selected())[1], "Search for \u201cused once\u201d");
  EXPECT_EQ(right_click(selected())[1], "");
  // One byte over the limit drops the message whole; the text is not cut to fit.
  post({{"t", "ctx"}, {"action", "selection"}, {"text", std::string(kMaxCtxTextBytes + 1, 'a')}});
  EXPECT_EQ(right_click(selected())[1], "");
  // Not JSON, or not a text: nothing, and nothing crashes.
  view->page_posts(ScriptWorld::Isolated, std::string("{not json"));
  view->page_posts(ScriptWorld::Isolated, std::nullopt);
  app.shell_.pump();

  // A pick after the tab's view has gone does nothing.
  right_click(link());
  // The menu was opened while the view lived, so the pick must notice the loss by itself.
  view->close();
  app.shell_.pump();
  EXPECT_FALSE(view->user_picks("Open in New Tab"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(ContextMenuTest, InspectFromTheKeyOrTheMenu) {
  // Without a key press seen natively, the page's word alone opens nothing.
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 0);
  // The press goes through the view's own key event, which is what the message is checked against.
  view->events().on_key({0xffc9});
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 1);
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 1) << "one press, one window";
  view->events().on_key({0xffc9});
  // The press is now 60,001 ms old, one more than allowed.
  clock.advance_ms(kInspectKeyMs + 1);
  post({{"t", "ctx"}, {"action", "inspect"}});
  EXPECT_EQ(view->inspectors(), 1);
  // The menu entry opens the inspector directly and needs no recent key, so the count rises to 2.
  pick({}, "Inspect");
  EXPECT_EQ(view->inspectors(), 2);
}

TEST_F(ContextMenuTest, ANoteNeedsTheDialogFromTheMenuTheUsersClickAndTheSeam) {
  zv::testing::LogCapture log;
  std::vector<std::string> notes;
  // Input alone is not enough: the user has clicked, but the menu entry was never picked.
  view->user_input(false);
  post({{"t", "ctx"}, {"action", "note"}, {"text", "page text"}});
  EXPECT_TRUE(log.contains("ctx: note without the user's dialog and click ignored")) << "no dialog opened";

  pick({}, "Add Note to Timesheet");
  view->user_input(false);
  post({{"t", "ctx"}, {"action", "note"}, {"text", "wrote the spec"}});
  // This refusal leaves the dialog counted as open, which is why the notes below need no second
  // pick.
  EXPECT_TRUE(log.contains("ctx: note refused")) << "empty seam: refused and logged";

  page_service_seams(app.states()).timer_append_note = [&](const std::string& ws, const std::string& text) {
    notes.push_back(ws + ":" + text);
    return Result<void>{};
  };
  // One millisecond too late after the last input, so the dialog being open does not help.
  clock.advance_ms(kUserActivationMs + 1);  // the page posts on its own, long after any click
  post({{"t", "ctx"}, {"action", "note"}, {"text", "page text"}});
  EXPECT_TRUE(notes.empty());
  view->user_input(false);  // Ctrl+Enter in the dialog
  post({{"t", "ctx"}, {"action", "note"}, {"text", " did\x07 it "}});
  // The bell byte and the outer blanks are gone, and the note went to workspace w1. Accepting it
  // also closes the permission.
  EXPECT_EQ(notes, std::vector<std::string>{"w1:did it"});
  // Fresh input is given again, so the missing pick is the one reason left for the next refusal.
  view->user_input(false);
  post({{"t", "ctx"}, {"action", "note"}, {"text", "once more"}});
  EXPECT_EQ(notes.size(), 1u) << "one note per dialog the user opened";
}

}  // namespace
}  // namespace zv::webviews
