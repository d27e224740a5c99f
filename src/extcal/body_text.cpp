/*
 * Turns HTML or plain text bodies into tidy plain text in two stages. A scan writes characters,
 * breaks, bullets and link addresses into a growing output string, then a line pass trims and
 * collapses what the scan left. event_body_text chooses between both stages and the second alone,
 * and graph_body_text feeds it from JSON. The scan works on the input and a lower-cased copy of
 * equal byte length, so an offset found in one is valid in the other. The end of the output so far
 * decides whether another space or break is added, which is why the helpers take that string by
 * reference.
 */
#include "extcal/body_text.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "timetrack/text.h"

namespace zv::extcal {

namespace {

using timetrack::is_white_space;
using timetrack::next_code_point;
using timetrack::trim_white_space;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// `at` must not exceed lower.size(): the unsigned subtraction would wrap and substr would throw.
// The scan passes at most i + 1 with i still inside the text, so the largest value equals the size
// and leaves zero bytes to compare.
bool starts_with_lower(std::string_view lower, std::size_t at, std::string_view prefix) {
  return lower.size() - at >= prefix.size() && lower.substr(at, prefix.size()) == prefix;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// The white space between a tag's parts.
bool tag_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

void drop_trailing_spaces(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

// Adds nothing at the start of the output or after a line feed or space, so a run of source white
// space shrinks to one space and a new line gets no indent from it.
void space_separator(std::string& out) {
  if (!out.empty() && out.back() != '\n' && out.back() != ' ') out.push_back(' ');
}

// The last code point of a UTF-8 text (U+FFFD for a broken tail), none when empty.
std::optional<char32_t> last_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = text.size() - 1;
  // A UTF-8 sequence has at most three continuation bytes, so the walk back stops after three even
  // in a long run of stray ones.
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) --start;
  std::size_t pos = start;
  const char32_t cp = next_code_point(text, pos);
  // The decoded sequence has to reach the end of the text. With "a" followed by a stray 0x80 the
  // walk lands on "a", whose decoding ends one byte short, so the tail counts as U+FFFD and not as
  // "a".
  return pos == text.size() ? cp : char32_t{0xFFFD};
}

// The longest name here, "hellip", makes a reference of 8 bytes. decode_entity looks at 12 bytes,
// so a name added to this table can have at most 10 letters.
constexpr std::array<std::pair<std::string_view, char32_t>, 22> kNamedReferences = {{
    {"lt", 0x3C},     {"gt", 0x3E},     {"amp", 0x26},    {"quot", 0x22},   {"apos", 0x27},   {"nbsp", 0xA0},
    {"reg", 0xAE},    {"copy", 0xA9},   {"bull", 0x2022}, {"euro", 0x20AC}, {"ndash", 0x2013}, {"mdash", 0x2014},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"laquo", 0xAB}, {"raquo", 0xBB},
    {"trade", 0x2122}, {"pound", 0xA3}, {"hellip", 0x2026}, {"middot", 0xB7},
}};

// Markers by which a body that does not say what it is reads as HTML.
constexpr std::array<std::string_view, 30> kHtmlMarkers = {
    "<br",   "<p>",   "<p ",   "</p>",    "<div",  "</div>", "<a ",   "</a>",    "<b>",   "</b>",
    "<i>",   "</i>",  "<u>",   "</u>",    "<ul",   "<ol",    "<li",   "<span",   "</span>", "<strong",
    "<em>",  "<html", "<body", "<table",  "&nbsp;", "&amp;", "&lt;",  "&gt;",    "&quot;", "&#",
};

enum class TagEffect { none, line_break, block_break, bullet, cell_end, anchor_start, anchor_end, skip };

// Expects a lower-case name and compares whole names, so "header" is a block and is not mistaken
// for "head".
TagEffect effect_of(std::string_view name, bool closing, bool self_closing) {
  static constexpr std::array<std::string_view, 21> kBlocks = {
      "p",  "div", "pre", "tr", "ul", "ol", "hr", "dd", "dt", "h1", "h2", "h3", "h4", "h5", "h6",
      "table", "header", "footer", "section", "article", "blockquote"};
  // `closing` is not looked at here: "</br>" breaks the line as "<br>" does.
  if (name == "br") return TagEffect::line_break;
  for (auto b : kBlocks) {
    if (name == b) return TagEffect::block_break;
  }
  if (name == "li") return closing ? TagEffect::block_break : TagEffect::bullet;
  if (name == "td" || name == "th") return closing ? TagEffect::cell_end : TagEffect::none;
  if (name == "a") return closing ? TagEffect::anchor_end : TagEffect::anchor_start;
  // A closing or self-closing form has no content to drop; treating "<script/>" as an opening tag
  // would swallow the text after it.
  if (!closing && !self_closing &&
      (name == "script" || name == "style" || name == "title" || name == "head" || name == "xml")) {
    return TagEffect::skip;
  }
  return TagEffect::none;
}

struct Tag {
  // A view into the lower-cased copy, so that copy must outlive the tag.
  std::string_view name;  // lower case
  bool closing = false;
  bool self_closing = false;
  std::optional<std::string> href;
  std::size_t end = 0;  // just past the ">"
};

// Reads the tag whose "<" is at `at`; none when it is not one (the "<" is then text).
// `dead` marks the attribute-loop positions from which a tag already ran to the end of the
// input without its ">": the outcome from a position does not depend on how the scan got
// there, so a later "<" that reaches one fails at once and the walk stays linear.
struct TagScratch {
  // Indexed by byte offset, so one scratch serves one input text. It stays empty until the first
  // tag fails, which spares ordinary bodies the allocation.
  std::vector<bool> dead;
  std::vector<std::size_t> visited;
};

// `lower` must be the lower-cased copy of `in`. Names are taken from `lower`, attribute values
// from `in`, so an address keeps its letter case.
std::optional<Tag> read_tag(std::string_view in, std::string_view lower, std::size_t at, TagScratch& scratch) {
  auto& dead = scratch.dead;
  auto& visited = scratch.visited;
  visited.clear();
  Tag tag;
  std::size_t i = at + 1;
  if (i < in.size() && in[i] == '/') {
    tag.closing = true;
    ++i;
  }
  const std::size_t name_start = i;
  while (i < in.size() && (ascii_letter(in[i]) || ascii_digit(in[i]) || in[i] == ':' || in[i] == '-')) ++i;
  // No attribute position has been visited yet, so this exit has nothing to mark as dead.
  if (i == name_start) return std::nullopt;
  tag.name = lower.substr(name_start, i - name_start);
  auto fail = [&]() -> std::optional<Tag> {
    // One slot more than the text has bytes, because the loop also visits the position in.size().
    if (dead.empty()) dead.assign(in.size() + 1, false);
    for (auto v : visited) dead[v] = true;
    return std::nullopt;
  };
  for (;;) {
    while (i < in.size() && tag_space(in[i])) ++i;
    // Reaching a dead position also marks the positions this walk has visited so far, so the next
    // "<" whose scan meets one of them stops there as well.
    if (!dead.empty() && dead[i]) return fail();
    visited.push_back(i);
    if (i >= in.size()) return fail();
    if (in[i] == '/') {
      tag.self_closing = true;
      ++i;
      continue;
    }
    if (in[i] == '>') {
      tag.end = i + 1;
      break;
    }
    // A "/" counts as self-closing when no attribute follows it: "<script / async>" ends up as an
    // ordinary opening tag.
    tag.self_closing = false;
    const std::size_t attr_start = i;
    while (i < in.size() && !tag_space(in[i]) && in[i] != '/' && in[i] != '=' && in[i] != '>') ++i;
    const std::string_view attr = lower.substr(attr_start, i - attr_start);
    std::size_t j = i;
    while (j < in.size() && tag_space(in[j])) ++j;
    // An attribute without a value: the loop goes on from the end of its name. A stray "=" instead
    // gives an empty name here, but the scan still moves past it, so each round makes progress.
    if (j >= in.size() || in[j] != '=') continue;
    i = j + 1;
    while (i < in.size() && tag_space(in[i])) ++i;
    std::string_view value;
    if (i < in.size() && (in[i] == '"' || in[i] == '\'')) {
      // The search runs to the matching quote and ignores ">", so a title such as "a > b" does not
      // end the tag.
      const std::size_t close = in.find(in[i], i + 1);
      if (close == std::string_view::npos) return fail();
      value = in.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      const std::size_t value_start = i;
      while (i < in.size() && !tag_space(in[i]) && in[i] != '>') ++i;
      value = in.substr(value_start, i - value_start);
    }
    if (attr == "href") tag.href = decode_entities(trim_white_space(value));
  }
  return tag;
}

struct Anchor {
  // A byte offset and not a pointer, since appending to the output may move its buffer.
  std::size_t start = 0;
  std::optional<std::string> href;  // a web link, or none
};

}  // namespace

std::optional<DecodedEntity> decode_entity(std::string_view text) {
  if (text.empty() || text[0] != '&') return std::nullopt;
  // Only the first 12 bytes are searched, so a lone "&" in a long text costs a fixed amount. The
  // ";" may sit at index 11 at most; an index of 1 means "&;", and refusing it keeps name[0] valid
  // below.
  const std::size_t semi = text.substr(0, 12).find(';', 1);
  if (semi == std::string_view::npos || semi < 2) return std::nullopt;
  const std::string_view name = text.substr(1, semi - 1);
  if (name[0] == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    // A plus sign is accepted, a minus sign is not: "&#+65;" gives "A", while "&#-65;" fails at
    // the first digit check.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      int d;
      if (ascii_digit(c)) d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return DecodedEntity{static_cast<char32_t>(value), semi + 1};
  }
  for (const auto& [n, cp] : kNamedReferences) {
    if (n == name) return DecodedEntity{cp, semi + 1};
  }
  return std::nullopt;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      // Decoded characters go straight to the output and are not read again, which is what limits
      // decoding to one level.
      if (auto e = decode_entity(text.substr(i))) {
        append_utf8(out, e->character);
        i += e->length;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

bool is_web_link(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  const std::string rest = ascii_lowered(text.substr(i, 8));
  return rest.starts_with("http://") || rest.starts_with("https://");
}

std::string link_compare_key(std::string_view text) {
  std::string key = ascii_lowered(trim_white_space(text));
  std::string_view k = key;
  if (k.starts_with("https://")) k.remove_prefix(8);
  else if (k.starts_with("http://")) k.remove_prefix(7);
  if (k.starts_with("www.")) k.remove_prefix(4);
  while (!k.empty() && k.back() == '/') k.remove_suffix(1);
  return std::string(k);
}

void ensure_line_break(std::string& out) {
  if (out.empty()) return;
  // This test has to come before the trimming below, which would turn a fresh "- " into "-". It
  // lets a paragraph inside a list item start on the bullet's own line.
  if (out == "- " || std::string_view(out).ends_with("\n- ")) return;
  drop_trailing_spaces(out);
  if (out.empty() || out.back() == '\n') return;
  out.push_back('\n');
}

// Looks only at the output from `start` on, so the cost depends on the anchor's own text and not
// on the length of the output. `text` is a view into `out` and must not be used once `out` has
// been changed.
void close_anchor(std::string& out, std::size_t start, std::string_view href) {
  // A line break inside the anchor may have taken spaces from before its start.
  start = std::min(start, out.size());
  const std::string_view text = trim_white_space(std::string_view(out).substr(start));
  if (text.empty()) {
    space_separator(out);
    out.append(href);
    return;
  }
  if (link_compare_key(text) == link_compare_key(href)) {
    const bool spaced = out[start] == ' ';
    out.resize(start);
    if (spaced) out.push_back(' ');
    out.append(href);
    return;
  }
  if (text.find(href) != std::string_view::npos) return;
  drop_trailing_spaces(out);
  out.append(" <");
  out.append(href);
  out.push_back('>');
}

// Line ends and no-break spaces are unified first, so the second pass needs to split at "\n"
// alone.
std::string tidy_text(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      flat.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      flat.push_back(' ');
      ++i;
    } else {
      flat.push_back(c);
    }
  }
  std::string out;
  out.reserve(flat.size());
  bool last_empty = true;  // nothing collected yet counts as "after an empty line"
  bool any = false;
  std::size_t pending_empty = 0;  // an empty line waiting for a non-empty one after it
  const std::string_view all = flat;
  // The bound includes all.size() so that a final line feed yields one last empty line. That line
  // is merely pending and, with no text after it, is not written.
  for (std::size_t start = 0; start <= all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    // Trailing white space, code point by code point from the end.
    while (!line.empty()) {
      auto last = last_code_point(line);
      if (!last || !is_white_space(*last)) break;
      // The last code point is known to be a whole white space character here, so stepping over
      // its continuation bytes lands on its lead byte. An em space (E2 80 83) goes as one unit.
      std::size_t cut = line.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line = line.substr(0, cut);
    }
    if (line.empty()) {
      // `any` drops empty lines at the start and `last_empty` those that follow another. "a", "",
      // "", "b" therefore comes out as "a", one empty line, "b".
      if (any && !last_empty) {
        pending_empty = 1;
        last_empty = true;
      }
    } else {
      if (any) out.push_back('\n');
      if (pending_empty) out.push_back('\n');
      pending_empty = 0;
      bool prev_is_word = false;
      for (std::size_t i = 0; i < line.size();) {
        // `prev_is_word` means any character but white space, and it starts false on each line, so
        // a line that begins with "<http" gets no indent.
        if (line[i] == '<' && prev_is_word && starts_with_lower(ascii_lowered(line.substr(i + 1, 4)), 0, "http")) {
          out.push_back(' ');
        }
        std::size_t next = i;
        const char32_t cp = next_code_point(line, next);
        out.append(line.substr(i, next - i));
        prev_is_word = !is_white_space(cp);
        i = next;
      }
      any = true;
      last_empty = false;
    }
    if (end == all.size()) break;
    start = end + 1;
  }
  return out;
}

// Text goes through take_character and tags through effect_of. An unterminated construct leaves
// the loop early, yet an open anchor is still finished and the result still tidied.
std::string html_to_text(std::string_view in, bool keep_line_feeds) {
  const std::string lower_copy = ascii_lowered(in);
  const std::string_view lower = lower_copy;
  std::string out;
  out.reserve(in.size() / 2);
  bool just_broke = false;
  std::optional<Anchor> anchor;
  TagScratch scratch;

  auto take_character = [&](char32_t cp, std::string_view bytes) {
    if (cp == '\n') {
      if (!keep_line_feeds) {
        space_separator(out);
      } else if (just_broke) {
        // The break is already in the output, so the line feed written after the tag in the source
        // must not add a second. Spaces and "\r" in between leave the flag set, so "<br> \r\n"
        // counts as one break too.
        just_broke = false;
      } else {
        drop_trailing_spaces(out);
        out.push_back('\n');
      }
      return;
    }
    if (cp == '\r') return;
    // No-break spaces pass through as characters, so "a&nbsp;&nbsp;b" keeps two spaces once
    // tidy_text converts them. The check precedes the control filter because tab, vertical tab and
    // U+0085 have to become spaces, not vanish.
    if (cp != 0xA0 && is_white_space(cp)) {
      space_separator(out);
      return;
    }
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return;
    // A decoded reference, or a byte that starts no valid sequence, is written out anew.
    if (bytes.empty() || (cp == 0xFFFD && bytes != "\xEF\xBF\xBD")) {
      append_utf8(out, cp);
    } else {
      out.append(bytes);
    }
    just_broke = false;
  };

  auto end_anchor = [&]() {
    if (anchor && anchor->href) close_anchor(out, anchor->start, *anchor->href);
    anchor.reset();
  };

  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '<') {
      if (starts_with_lower(lower, i, "<!--")) {
        // Searching from i + 4 keeps the dashes of "<!--" from also serving as the end, as they
        // would in "<!-->".
        const std::size_t close = lower.find("-->", i + 4);
        if (close == std::string_view::npos) break;
        i = close + 3;
        continue;
      }
      // Must follow the comment check: "<!--" starts with "<!" too, and a ">" inside the comment
      // would then end it.
      if (starts_with_lower(lower, i, "<!") || starts_with_lower(lower, i, "<?")) {
        const std::size_t close = lower.find('>', i + 2);
        if (close == std::string_view::npos) break;
        i = close + 1;
        continue;
      }
      const bool link_like = starts_with_lower(lower, i + 1, "http://") || starts_with_lower(lower, i + 1, "https://") ||
                             starts_with_lower(lower, i + 1, "mailto:") || starts_with_lower(lower, i + 1, "tel:");
      const bool may_be_tag = i + 1 < in.size() && (ascii_letter(in[i + 1]) || in[i + 1] == '/');
      std::optional<Tag> tag;
      if (!link_like && may_be_tag) tag = read_tag(in, lower, i, scratch);
      // read_tag refuses empty names, so back() is valid. When it is no tag, one "<" is written
      // and the scan resumes right behind it, so references and tags further on are still
      // recognised.
      if (!tag || tag->name.back() == ':') {
        take_character('<', in.substr(i, 1));
        ++i;
        continue;
      }
      i = tag->end;
      switch (effect_of(tag->name, tag->closing, tag->self_closing)) {
        case TagEffect::none: break;
        case TagEffect::line_break:
          drop_trailing_spaces(out);
          // Unlike a block break this adds a line feed each time, so two "<br>" leave an empty
          // line while "</p><p>" gives a single break.
          out.push_back('\n');
          just_broke = true;
          break;
        case TagEffect::block_break:
          just_broke = true;
          ensure_line_break(out);
          break;
        case TagEffect::bullet:
          ensure_line_break(out);
          out.append("- ");
          just_broke = true;
          break;
        case TagEffect::cell_end: space_separator(out); break;
        case TagEffect::anchor_start: {
          // The previous anchor may append its address, so it has to end before out.size() is
          // taken as the new start.
          end_anchor();
          Anchor a{out.size(), std::nullopt};
          if (tag->href && is_web_link(*tag->href)) a.href = *tag->href;
          anchor = std::move(a);
          break;
        }
        case TagEffect::anchor_end: end_anchor(); break;
        case TagEffect::skip: {
          std::string closer = "</";
          closer.append(tag->name);
          // `i` already stands behind the opening tag, and nothing in between is parsed: a "<" or
          // "&" inside a script has no effect.
          const std::size_t close = lower.find(closer, i);
          if (close == std::string_view::npos) {
            i = in.size();
            break;
          }
          const std::size_t gt = lower.find('>', close);
          i = gt == std::string_view::npos ? in.size() : gt + 1;
          break;
        }
      }
      continue;
    }
    if (c == '&') {
      if (auto e = decode_entity(in.substr(i))) {
        // A decoded "<" arrives here as text and cannot open a tag: "&lt;b&gt;" shows as "<b>".
        // The empty `bytes` tells take_character to encode the character itself.
        take_character(e->character, {});
        i += e->length;
        continue;
      }
    }
    std::size_t next = i;
    const char32_t cp = next_code_point(in, next);
    take_character(cp, in.substr(i, next - i));
    i = next;
  }
  if (anchor && anchor->href) close_anchor(out, anchor->start, *anchor->href);
  return tidy_text(out);
}

// `html` matters for "ms" alone; for other providers the markers decide, whatever the flag says.
std::string event_body_text(std::string_view provider, std::string_view body, bool html) {
  if (provider == "ms") return html ? html_to_text(body, false) : tidy_text(body);
  const std::string lower = ascii_lowered(body);
  for (auto marker : kHtmlMarkers) {
    if (lower.find(marker) != std::string::npos) return html_to_text(body, true);
  }
  return tidy_text(body);
}

std::string graph_body_text(const Json& event) {
  std::string content;
  bool html = false;
  if (event.is_object()) {
    auto body = event.find("body");
    if (body != event.end() && body->is_object()) {
      auto c = body->find("content");
      if (c != body->end() && c->is_string()) content = c->get<std::string>();
      // Without a usable type `html` stays false, so the content is tidied and its tags remain
      // visible.
      auto t = body->find("contentType");
      if (t != body->end() && t->is_string()) html = ascii_lowered(t->get_ref<const std::string&>()) == "html";
    }
  }
  return event_body_text("ms", content, html);
}

}  // namespace zv::extcal
