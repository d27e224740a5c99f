/*
 * Finds web links in a text and reduces a description to a bare form without links, white space,
 * angle brackets or letter case. extract_links looks for a scheme, runs to the first character
 * that ends a link, then trims closing punctuation. normalised_description removes those links
 * from the text and lower-cases what remains, so texts that differ only in these respects give the
 * same result.
 */
#include "timetrack/description.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "timetrack/text.h"

namespace zv::timetrack {

namespace {

// Setting bit 0x20 folds capitals onto small letters. Bytes from 0x80 up stay above 'z', so no
// part of a multi-byte character counts as alphanumeric.
bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Where a link ends (the character is not part of it).
bool ends_link(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || is_white_space(cp)) return true;
  // The ASCII comma and full stop are not listed because they may stand inside a link; trim_link
  // takes them off the end only.
  switch (cp) {
    case 0x22: case 0x27: case 0x3C: case 0x3E: case 0x60: case 0xAB: case 0xBB: case 0x200B: case 0x2018:
    case 0x2019: case 0x201C: case 0x201D: case 0x2026: case 0xFF0C: case 0x3002:
      return true;
    default:
      return false;
  }
}

// The scheme's length when one starts at `i` (any ASCII letter case), else 0.
std::size_t scheme_at(std::string_view text, std::size_t i) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    // Callers pass `i` below the text's size, so the subtraction cannot wrap.
    if (text.size() - i < scheme.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < scheme.size() && same; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      same = c == static_cast<unsigned char>(scheme[k]);
    }
    if (same) return scheme.size();
  }
  return 0;
}

void trim_link(std::string_view& link) {
  static constexpr std::string_view kTrailing = ",.!:;?";
  static constexpr std::pair<char, char> kPairs[] = {{'(', ')'}, {'[', ']'}, {'{', '}'}};
  // Repeats because each removal can expose another character. A link ending in "x(1))." loses the
  // full stop, then one bracket since 2 closing outnumber 1 opening, and keeps "x(1)" because the
  // counts are now equal.
  for (bool removed = true; removed;) {
    removed = false;
    while (!link.empty() && kTrailing.find(link.back()) != std::string_view::npos) {
      link.remove_suffix(1);
      removed = true;
    }
    for (const auto& [open, close] : kPairs) {
      if (link.empty() || link.back() != close) continue;
      const auto opens = std::count(link.begin(), link.end(), open);
      const auto closes = std::count(link.begin(), link.end(), close);
      if (closes > opens) {
        link.remove_suffix(1);
        removed = true;
      }
    }
  }
}

void lower_into(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp));
    return;
  }
  // One code point at a time, so no rule that looks at its neighbours can apply.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so the result does not depend on the user's language.
  // The output may be longer than the input, hence the larger buffer; if the call fails, the
  // character is kept as it was.
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, cp);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dst, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

}  // namespace

std::vector<std::string> extract_links(std::string_view text) {
  std::vector<std::string> links;
  std::size_t i = 0;
  while (i < text.size()) {
    // A scheme directly after an ASCII letter or digit is part of a word and is not taken as a
    // link.
    const std::size_t scheme = (i == 0 || !ascii_alnum(static_cast<unsigned char>(text[i - 1]))) ? scheme_at(text, i) : 0;
    if (scheme == 0) {
      ++i;
      continue;
    }
    std::size_t end = i + scheme;
    while (end < text.size()) {
      // Decoding moves a copy of the position, so the character that ends the link stays outside
      // it.
      std::size_t next = end;
      if (ends_link(next_code_point(text, next))) break;
      end = next;
    }
    std::string_view link = text.substr(i, end - i);
    trim_link(link);
    // Equal sizes mean that nothing but the scheme was left after trimming.
    if (link.size() > scheme) {
      std::size_t pos = scheme;
      const char32_t first = next_code_point(link, pos);
      const bool starts_well = first < 0x80 ? ascii_alnum(static_cast<unsigned char>(first))
                                            : (u_isalpha(static_cast<UChar32>(first)) ||
                                               u_hasBinaryProperty(static_cast<UChar32>(first), UCHAR_ALPHABETIC) ||
                                               u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) !=
                                                   U_NT_NONE);
      if (starts_well && first != 0xFFFD && std::find(links.begin(), links.end(), link) == links.end())
        links.emplace_back(link);
    }
    // Goes on from the untrimmed end, so a second address inside a link's query is not reported as
    // a link of its own.
    i = std::max(end, i + 1);
  }
  return links;
}

std::string normalised_description(std::string_view text) {
  auto links = extract_links(text);
  // Longest first: if one link is the beginning of another, removing the short one first would
  // leave the tail of the long one in the text.
  std::stable_sort(links.begin(), links.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string rest(text);
  for (const auto& link : links) {
    std::string next;
    next.reserve(rest.size());
    std::size_t from = 0;
    for (std::size_t at; (at = rest.find(link, from)) != std::string::npos; from = at + link.size())
      next.append(rest, from, at - from);
    next.append(rest, from, std::string::npos);
    rest = std::move(next);
  }
  std::string out;
  out.reserve(rest.size());
  // Punctuation trimmed from a link stays in the text: "See ", a link and ", ok" become "see,ok".
  for (std::size_t pos = 0; pos < rest.size();) {
    const char32_t cp = next_code_point(rest, pos);
    if (is_white_space(cp) || cp == '<' || cp == '>' || cp == 0x200B) continue;
    lower_into(out, cp);
  }
  return out;
}

}  // namespace zv::timetrack
