// Provider event bodies to plain text: the converter's tags, anchors, references, skipped
// elements and tidying, by tables of inputs and the texts they must give.
#include <gtest/gtest.h>

#include <string>

#include "extcal/body_text.h"

namespace zv::extcal {
namespace {

// One row: the input, how its line feeds are treated and the exact result. `what` names the row
// when it fails.
struct Conversion {
  const char* what;
  std::string html;
  bool keep_line_feeds;
  std::string text;
};

TEST(BodyText, HtmlBecomesLinesListsCellsAndLinks) {
  // Some literals are split after a \x escape because such an escape takes every hexadecimal digit
  // that follows: "\x83" directly before "c" would be read as one longer number.
  const Conversion cases[] = {
      {"two paragraphs", "<p>One</p><p>Two</p>", true, "One\nTwo"},
      {"two line breaks", "One<br><br>Two", true, "One\n\nTwo"},
      {"a closing br breaks too", "One</br>Two", true, "One\nTwo"},
      {"list items", "<ul><li>a</li><li>b</li></ul>", true, "- a\n- b"},
      {"list with spacing in the source", "<ol>\n  <li>a</li>\n  <li>b</li>\n</ol>", true, "- a\n- b"},
      {"table cells", "<table><tr><td>x</td><td>y</td></tr></table>", true, "x y"},
      {"heading and text", "<h1>Title</h1>Body <b>bold</b> end", true, "Title\nBody bold end"},
      {"anchor text is the address", "<a href=\"https://www.example.com/\">example.com</a>", true,
       "https://www.example.com/"},
      {"anchor text is the address after a word", "Visit <a href=\"https://ex.com\"> ex.com</a>", true,
       "Visit https://ex.com"},
      {"anchor text differs", "See <a href=\"https://ex.com/a\">the plan</a> now", true,
       "See the plan <https://ex.com/a> now"},
      {"anchor text holds the address", "<a href=\"https://ex.com\">go to https://ex.com today</a>", true,
       "go to https://ex.com today"},
      {"anchor around an image", "Map: <a href='https://ex.com/i'><img src=\"x.png\"></a>", true,
       "Map: https://ex.com/i"},
      {"mailto anchor keeps its text", "<a href=\"mailto:x@y.z\">Mail us</a>", true, "Mail us"},
      {"href with references and spaces", "<a href=\" https://ex.com/?a=1&amp;b=2 \">form</a>", true,
       "form <https://ex.com/?a=1&b=2>"},
      {"later href wins", "<a href=\"https://one.ex\" HREF=\"https://two.ex\">x</a>", true, "x <https://two.ex>"},
      {"unclosed anchor ends with the text", "<a href=\"https://ex.com\">site", true, "site <https://ex.com>"},
      {"a new anchor ends the open one", "<a href=\"https://a.ex\">A<a href=\"https://b.ex\">B</a>", true,
       "A <https://a.ex>B <https://b.ex>"},
      {"closing a without an opening one", "x</a>y", true, "xy"},
      {"bare ampersand and < before a digit", "Tom & Jerry <3 you", true, "Tom & Jerry <3 you"},
      {"amp reference decoded one level", "&amp;lt;", true, "&lt;"},
      {"named reference in capitals", "&LT;b&GT;", true, "&LT;b&GT;"},
      {"hexadecimal emoji", "&#x1F600;", true, "\xF0\x9F\x98\x80"},
      {"surrogate reference", "&#xD800;", true, "&#xD800;"},
      {"number sign without digits", "&#;", true, "&#;"},
      {"no-break spaces become spaces", "a&nbsp;&nbsp;b", true, "a  b"},
      {"script with a comparison", "<script>if (a < b) x();</script>Word", true, "Word"},
      {"style in any case", "<STYLE type=\"text/css\">p{}</Style>Word", true, "Word"},
      {"self-closing script skips nothing", "<script/>Word", true, "Word"},
      {"title and head", "<head><title>T</title></head>Body", true, "Body"},
      {"unterminated script drops the rest", "a<script>b<p>c", true, "a"},
      {"comment", "<!-- note -->Word", true, "Word"},
      {"comment end must come after its start", "<!-->x-->Word", true, "Word"},
      {"unterminated comment drops the rest", "Before<!-- never closed <p>after", true, "Before"},
      {"doctype and processing instruction", "<!DOCTYPE html><?xml version=\"1.0\"?><p>x</p>", true, "x"},
      {"link between angle brackets", "Join: <https://meet.example/abc>", true, "Join: <https://meet.example/abc>"},
      {"glued link between angle brackets", "Join<https://meet.example/abc>", true, "Join <https://meet.example/abc>"},
      {"unterminated attribute quote is text", "<a href=\"x>text", true, "<a href=\"x>text"},
      {"tag cut off at the end is text", "a <b", true, "a <b"},
      {"name ending with a colon is text", "<foo:>x", true, "<foo:>x"},
      {"namespaced tag is a tag", "a<o:p></o:p>b", true, "ab"},
      {"white space of every kind", "a\tb\xE2\x80\x83" "c\x0B" "d", true, "a b c d"},
      {"controls dropped", std::string("a\x01\x7F") + "b" + "\xC2\x85" + "c", true, "ab c"},
      {"line feeds as spaces", "a\nb", false, "a b"},
      {"line feed right after a break is swallowed", "a<br>\nb", true, "a\nb"},
      {"blank lines collapse", "a<br><br><br><br>b", true, "a\n\nb"},
      {"leading breaks go", "<br><p><br>a", true, "a"},
      {"bullet after text", "intro<li>x", true, "intro\n- x"},
  };
  // The expected texts are the tidied ones. "<br><p><br>a" first gives two line feeds and "a",
  // since the block adds none after an existing break, and the line pass then removes both.
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html, c.keep_line_feeds), c.text) << c.what;
}

// The first two rows share one body. For "google" the feed after "one" stays and the one after
// "<br>" is swallowed. For "ms" both are white space: the first becomes a space, the second adds
// nothing because the output already ends with a line feed.
TEST(BodyText, ProvidersDecideHowABodyIsRead) {
  struct Case {
    const char* what;
    const char* provider;
    std::string body;
    bool html;
    std::string text;
  } cases[] = {
      {"google lines with a break", "google", "Line one\nLine two<br>\nLine three", false,
       "Line one\nLine two\nLine three"},
      {"outlook html of the same lines", "ms", "Line one\nLine two<br>\nLine three", true,
       "Line one Line two\nLine three"},
      {"outlook text is only tidied", "ms", "<p>a</p>\r\nb", false, "<p>a</p>\nb"},
      {"google without markers is only tidied", "google", "a < b  \n\n\nc", false, "a < b\n\nc"},
      {"google marker in capitals", "google", "x<BR>y", false, "x\ny"},
      {"google reference marker", "google", "Q&amp;A", false, "Q&A"},
      {"other providers read like google", "other", "<div>a</div>b", true, "a\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_body_text(c.provider, c.body, c.html), c.text) << c.what;

  // Rows for the JSON side. A wrong content type must not hide the text, so "a<br>b" comes back
  // with its tag, while content of the wrong type gives an empty text even when the type says
  // html.
  const struct {
    const char* what;
    Json event;
    std::string text;
  } graph[] = {
      {"html body", {{"body", {{"contentType", "HTML"}, {"content", "<p>a</p><p>b</p>"}}}}, "a\nb"},
      {"text body", {{"body", {{"contentType", "text"}, {"content", "<p>a</p>"}}}}, "<p>a</p>"},
      {"content of the wrong type", {{"body", {{"contentType", "html"}, {"content", 5}}}}, ""},
      {"content type of the wrong type", {{"body", {{"contentType", 1}, {"content", "a<br>b"}}}}, "a<br>b"},
      {"content type not exactly html", {{"body", {{"contentType", "htmlx"}, {"content", "a<br>b"}}}}, "a<br>b"},
      {"no body", {{"subject", "x"}}, ""},
      {"not an object", Json::array({1}), ""},
  };
  for (const auto& g : graph) EXPECT_EQ(graph_body_text(g.event), g.text) << g.what;
}

// In the first row the leading spaces of "  second" survive, as only line ends are trimmed, and
// the two empty lines become one. In the row with "a<b and 1<http" just the second "<" gets a
// space, because "http" has to follow it.
TEST(BodyText, TidyNormalisesLinesAndSpaces) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"word \r\n\r\n\r\n  second  ", "word\n\n  second"},
      {"a\rb\r\nc", "a\nb\nc"},
      {"\n\n  \nа\xC2\xA0\n\n", "а"},
      {"x\xC2\xA0\xC2\xA0y", "x  y"},
      {"see<https://x.ex> and <HTTP://y.ex>", "see <https://x.ex> and <HTTP://y.ex>"},
      {"a<b and 1<http", "a<b and 1 <http"},
      {"trail\xE2\x80\x83", "trail"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_text(c.in), c.out) << c.in;
}

// Covers both forms of number, the optional plus sign and the limits of the valid range.
// "&#xFFFFFFFF;" is exactly 12 bytes long, so its ";" is still found and the number itself is what
// gets refused. "&abcdefghijk;" has its ";" one byte too far.
TEST(BodyText, CharacterReferences) {
  const struct {
    std::string in;
    // Empty when the reference must be refused; the length of such a row is a filler that is not
    // compared.
    std::optional<char32_t> character;
    std::size_t length;
  } cases[] = {
      {"&amp;", U'&', 5},          {"&nbsp;x", 0xA0, 6},       {"&hellip;", 0x2026, 8},
      {"&middot;", 0xB7, 8},       {"&#65;", U'A', 5},         {"&#x41;", U'A', 6},
      {"&#X6a;", U'j', 6},         {"&#+65;", U'A', 6},        {"&#x+41;", U'A', 7},
      {"&#0;", 0, 4},              {"&#x10FFFF;", 0x10FFFF, 10}, {"&#x110000;", std::nullopt, 0},
      {"&#xDFFF;", std::nullopt, 0}, {"&#-65;", std::nullopt, 0}, {"&#+;", std::nullopt, 0},
      {"&#x;", std::nullopt, 0},   {"&#6a;", std::nullopt, 0}, {"&#xFFFFFFFF;", std::nullopt, 0},
      {"&Amp;", std::nullopt, 0},  {"&amp", std::nullopt, 0},  {"&;", std::nullopt, 0},
      {"&abcdefghijk;", std::nullopt, 0}, {"&unknown;", std::nullopt, 0}, {"& amp;", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto e = decode_entity(c.in);
    // ASSERT and not EXPECT: it ends the test on a mismatch, so the dereferences below cannot
    // touch an empty optional.
    ASSERT_EQ(e.has_value(), c.character.has_value()) << c.in;
    if (!e) continue;
    EXPECT_EQ(e->character, *c.character) << c.in;
    EXPECT_EQ(e->length, c.length) << c.in;
  }
  // This text holds 19 of the 22 names; the other three, nbsp, hellip and middot, have rows in the
  // table above. The bare "&", the unknown "&bogus;" and the "&" at the very end must come through
  // unchanged.
  EXPECT_EQ(decode_entities("R&amp;D &copy; &trade; &euro;5 &pound;&ndash;&mdash; &lsquo;x&rsquo; &ldquo;y&rdquo; "
                            "&laquo;z&raquo; &reg;&bull;&quot;&apos;&lt;&gt; & &bogus; &"),
            "R&D \u00A9 \u2122 \u20AC" "5 \u00A3\u2013\u2014 \u2018x\u2019 \u201Cy\u201D \u00ABz\u00BB "
            "\u00AE\u2022\"'<> & &bogus; &");
  // After the first "&amp;" is decoded the scan goes on at "amp;", which has no "&" of its own, so
  // the new "&" is not joined with it.
  EXPECT_EQ(decode_entities("&amp;amp;"), "&amp;");
}

TEST(BodyText, LinksAndAnchors) {
  // The third text starts with an em space, three bytes long, so leading white space has to be
  // skipped by code point and not by byte.
  for (const auto& [text, web] : std::vector<std::pair<std::string, bool>>{
           {"https://x", true}, {"  HTTP://x", true}, {"\xE2\x80\x83https://x", true}, {"ftp://x", false},
           {"http:/x", false}, {"", false}, {"xhttps://x", false}}) {
    EXPECT_EQ(is_web_link(text), web) << text;
  }
  for (const auto& [text, key] : std::vector<std::pair<std::string, std::string>>{
           {" HTTPS://WWW.Example.com/// ", "example.com"}, {"http://www.x", "x"}, {"https://http://x", "http://x"},
           {"www.ex.com/", "ex.com"}, {"Ex.com/a/", "ex.com/a"}}) {
    EXPECT_EQ(link_compare_key(text), key) << text;
  }

  // `out` is the output when the anchor ends and `start` the offset where its text began. In the
  // last row `start` lies behind the end: it is cut back to 3, the anchor text is empty, and the
  // address follows after a space. In the fourth the two spaces before "Plan" stay and the two
  // after it go.
  const struct {
    std::string out;
    std::size_t start;
    std::string href, after;
  } anchors[] = {
      {"go ", 3, "https://x.ex", "go https://x.ex"},
      {"go\n", 3, "https://x.ex", "go\nhttps://x.ex"},
      {"go x.ex", 3, "https://x.ex", "go https://x.ex"},
      {"go  Plan  ", 4, "https://x.ex", "go  Plan <https://x.ex>"},
      {"at https://x.ex!", 3, "https://x.ex", "at https://x.ex!"},
      {"cut", 10, "https://x.ex", "cut https://x.ex"},
  };
  for (const auto& a : anchors) {
    // The table is const and close_anchor edits its argument in place, so each row works on a
    // copy.
    std::string out = a.out;
    close_anchor(out, a.start, a.href);
    EXPECT_EQ(out, a.after) << a.out;
  }

  // "- " counts as a fresh bullet at the start of a line, so "a- " is ordinary text: its space is
  // trimmed and a line feed added. Three spaces trim down to nothing, and an empty output gets no
  // break.
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"- ", "- "}, {"a\n- ", "a\n- "}, {"a  ", "a\n"}, {"   ", ""}, {"a\n", "a\n"}, {"a- ", "a-\n"}}) {
    std::string out = before;
    ensure_line_break(out);
    EXPECT_EQ(out, after) << before;
  }
}

// Tags that never close would make every later "<" rescan the rest of the body; a large
// body of them has to come out as it went in, and soon enough for the test's time limit.
TEST(BodyText, UnclosedTagsStayTextInLargeBodies) {
  std::string body;
  // Each piece leaves one quote open, and the quote of the next piece closes it. With an even
  // number of pieces the scan from the first "<" pairs them all and runs out of input, while the
  // scan from the second ends on an unpaired quote. Between them they mark the positions where
  // later scans begin, so from the third "<" on each scan stops at once.
  for (int i = 0; i < 200000; ++i) body += "<a x=\"";
  EXPECT_EQ(html_to_text(body, true), body);
  // One more: the scan from the first "<" is left with an unpaired quote, the one from the
  // second pairs them all and ends at the ">" of the paragraph, taking the rest as its
  // attributes.
  EXPECT_EQ(html_to_text(body + "<a x=\"<p>", true), "<a x=\"");
  // The opposite load: many short anchors that do close. Each one replaces its own text at the end
  // of a long output, so the work per anchor must not grow with that output.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<b>w</b> <a href=\"https://ex.com/\">ex.com</a>\n";
  const std::string text = html_to_text(many, false);
  EXPECT_EQ(text.substr(0, 43), "w https://ex.com/ w https://ex.com/ w https");
}

}  // namespace
}  // namespace zv::extcal
