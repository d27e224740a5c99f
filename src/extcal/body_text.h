// Event descriptions as Google and Outlook hand them over, HTML or plain text, turned into
// the plain text an entry keeps as notes and the editor shows, with each link's address
// kept in the text. Pure functions: no I/O, no shared state, nothing fails. Texts are
// UTF-8; tags, markers and schemes are matched on an ASCII-lower-cased copy while the
// output keeps the input's own characters. Each function is one pass over its input.
//
// Finding the links in a text is `timetrack::extract_links` (timetrack/description.h).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zv::extcal {

// The notes text of a provider's event body. Provider exactly "ms": the HTML flag decides
// (line feeds of Outlook's HTML are only source formatting). Any other provider: the body
// counts as HTML when it holds one of the usual tags or references, and its line feeds
// stay, since Google's editor writes both.
std::string event_body_text(std::string_view provider, std::string_view body, bool html);

// The notes text of a Graph event's "body" ("content" and "contentType"; members of the
// wrong type count as absent).
std::string graph_body_text(const Json& event);

// Plain text of an HTML text: block tags break lines, list items become "- " lines, table
// cells are spaced, links keep their address beside their text, scripts, styles and
// comments go (an unterminated one drops the rest).
std::string html_to_text(std::string_view html, bool keep_line_feeds);

// Line ends as "\n", no-break spaces as spaces, trailing white space of each line gone, at
// most one empty line in a row and none at either end, a space put before a "<http…"
// glued to a word.
std::string tidy_text(std::string_view text);

struct DecodedEntity {
  char32_t character = 0;
  std::size_t length = 0;  // bytes of the reference, the "&" and ";" included
};
// The character reference at the start of `text` (which begins with "&"): one of 22 names
// (case-sensitive) or a decimal or hexadecimal number of a Unicode scalar value; none for
// anything else.
std::optional<DecodedEntity> decode_entity(std::string_view text);
// Every reference `decode_entity` accepts replaced by its character, one level only; every
// other "&" stays.
std::string decode_entities(std::string_view text);

// Begins, after leading white space, with "http://" or "https://" in any letter case.
bool is_web_link(std::string_view text);
// An address compared loosely: trimmed, ASCII lower case, without its scheme, a leading
// "www." or trailing "/".
std::string link_compare_key(std::string_view text);

// Ends an anchor that began at byte `start` of `out` with the web address `href`: a text
// that is the address itself shows the full address, a text holding it stays, any other
// text gets " <href>" after it, and an empty one (an image) becomes the address.
void close_anchor(std::string& out, std::size_t start, std::string_view href);
// A line break unless the output is empty, already ends with one, or holds a fresh bullet.
void ensure_line_break(std::string& out);

}  // namespace zv::extcal
