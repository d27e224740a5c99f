/*
 * Parses absolute addresses into a Url and joins them back into text. parse_url_why does the work
 * for both public parsers: it cuts the fragment and query off the end, then takes the authority
 * and the path from the front. Parts are stored already normalised and percent-encoded, so
 * serialize has little to do but add separators. The form functions work on a query string alone
 * and have their own encoding, with plus for a space. No state is kept between calls.
 */
#include "workspaces/url.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>

namespace zv::workspaces {
namespace {

// The schemes with special parsing rules and their default ports. file has no port, and its -1
// equals no port number that can be parsed.
constexpr std::array<std::pair<std::string_view, int>, 6> kSpecial = {{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// A result means that the scheme is special, even when it is the -1 of file; Url::special relies
// on this. The comparison is exact, so the scheme must already be in lower case, as the parser
// stores it.
std::optional<int> special_default_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial)
    if (name == scheme) return port;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a byte that is_hex has accepted: whatever is neither a digit nor a to f is treated as a
// capital, so 'G' would give 16.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encode sets of the standard, as predicates over one byte.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The percent sign is in none of the sets, so escapes already in the text stay as they are: %20
// does not become %2520. Control bytes and everything above 0x7e are encoded whatever the set.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return any(" \"<>`");
    case EncodeSet::Query:
      return any(" \"#<>");
    case EncodeSet::SpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::Path:
      return any(" \"#<>?`{}");
    case EncodeSet::Userinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // The cast keeps bytes from 0x80 up positive; a negative char would break both the range test
    // and the index into kHex. Byte 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  append_encoded(out, text, set);
  return out;
}

// An incomplete or malformed escape is copied as it stands, so "100%" and "%4" come back
// unchanged. The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Replaces every byte sequence that is not well-formed UTF-8 with U+FFFD.
std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out += in[i++];
      continue;
    }
    // Lead bytes 0x80 to 0xc1 and 0xf5 upwards match no branch and leave len at 0, which marks
    // them as invalid below.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= in.size();
    // The mask keeps the payload bits of the lead byte. For E2 9C 93, len is 3 and the mask 0x0f,
    // which gives 2; the two following bytes add six bits each, ending at 0x2713.
    std::uint32_t cp = ok ? (c & (0xff >> (len + 1))) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Rejects overlong forms, surrogates and values past the end of Unicode. E0 80 80 decodes to
    // 0, below the minimum 0x800 for three bytes.
    if (ok && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the lead byte is consumed, so the next byte gets its own chance: C3 41 becomes U+FFFD
      // followed by "A".
      ++i;
    }
  }
  return out;
}

// ---- Hosts ------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece written after "::". It also records that a "::" was seen, since a
  // second one would be ambiguous and is refused.
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal number of a dotted IPv4
      // tail, so go back and read them again.
      p -= static_cast<std::size_t>(length);
      // The dotted tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a leading zero is refused, so "0" is accepted here and "01" is
            // not.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one 16-bit piece: 1.2 is stored as 0x0102. That is why piece
        // moves on only after the second and fourth number.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. In "1::" the second colon is still to
      // come, so that form passes.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end and leaves zeros in the gap. "1::2" has stored 1 at
    // index 0 and 2 at index 2, with compress 2 and piece 3; one swap puts the 2 at index 7.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // A piece before the run has already written its own colon, so one more completes "::"; at
      // the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = a[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 15;
      // Leading zeros are left out, but the last nibble is always written, so a zero piece still
      // gives "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One dotted part of an IPv4 address: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only "0x" can be empty by now, and it counts as zero.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : s) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffffULL) value = 0xffffffffffULL;  // stays out of range, never wraps
  }
  return value;
}

// Gives at least one part, and an empty one for each empty stretch: "a..b" gives "a", "" and "b".
// The parts are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Digits alone are enough, even where the number itself is invalid: "a.08" is sent to parse_ipv4
  // and rejected there instead of passing as a name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes that the earlier ones leave. With two numbers it may take
  // three bytes, so it must be below 1 << 24; with four it must be below 256.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // For "127.1" this adds 127 << 24 to 1, which is written out as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  if (!special) {
    // The explicit length 17 keeps the leading NUL in the list; without it the text would end at
    // once and nothing would be refused.
    for (const char c : input)
      if (std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos) return std::nullopt;
    return encoded(input, EncodeSet::C0);
  }
  // Decoding comes before the checks, so an escape cannot carry a forbidden character into the
  // host: "%61.example" becomes "a.example", while "a%2Fb" is refused.
  const std::string decoded = percent_decode(input);
  std::string domain;
  for (const char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    // Internationalised names need the IDNA tables, which are not at hand.
    if (u >= 0x80) return std::nullopt;
    if (u <= 0x20 || u == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
    domain += lower(c);
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---- Paths ------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (const char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// `p` is the path text after the authority (or after "scheme:"), up to "?" or "#".
std::vector<std::string> parse_path(std::string_view p, bool special) {
  // The segments are split as views into this copy, so it has to live until the loop is done.
  std::string text(p);
  if (special)
    for (auto& c : text)
      if (c == '\\') c = '/';
  std::vector<std::string> segments;
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else if (rest.empty() && !special) {
    return segments;
  }
  const auto parts = split(rest, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const auto part = parts[i];
    if (is_double_dot(part)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/b/.."
      // becomes "/a/". At the root, ".." has nothing to remove.
      if (last) segments.emplace_back();
    } else if (is_single_dot(part)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encoded(part, EncodeSet::Path));
    }
  }
  return segments;
}

}  // namespace

bool Url::special() const { return special_default_port(scheme).has_value(); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // Without a host, a path that begins with an empty segment would be written as "//" and read
    // back as an authority; the "/." in front prevents that.
    if (!host && path.size() > 1 && path.front().empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {
std::optional<Url> parse_url_why(std::string_view raw, std::string& why) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (const char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  Url url;
  std::size_t colon = 0;
  // The reason is set ahead of the checks it belongs to, so each early return leaves the right one
  // behind. After a success it still holds some text, which means nothing then.
  why = "relative URL without a base";
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  while (colon < input.size() && input[colon] != ':') {
    const char c = input[colon];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    // Lower case is stored at once because the table of special schemes and the comparisons
    // further down are exact.
    url.scheme += lower(c);
    ++colon;
  }
  if (colon == input.size()) return std::nullopt;
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // Fragment and query are cut off first: they end every other part.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encoded(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> raw_query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  const bool special = url.special();
  // In special schemes a backslash separates like a slash, so it must also end the authority;
  // otherwise it would be taken as part of the host.
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  bool has_authority = false;
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      std::size_t end = 0;
      while (end < rest.size() && !is_slash(rest[end])) ++end;
      const auto host = rest.substr(0, end);
      if (host.empty()) {
        url.host = "";
      } else {
        why = "invalid host";
        auto parsed = parse_host(host, true);
        if (!parsed) return std::nullopt;
        url.host = *parsed == "localhost" ? "" : *parsed;
      }
      rest.remove_prefix(end);
    } else {
      url.host = "";
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last "@" divides credentials from host. Earlier ones belong to the credentials and are
    // encoded: in "a@b@h" the user name becomes "a%40b" and the host is "h".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const auto userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const auto c = userinfo.find(':');
      url.username = encoded(userinfo.substr(0, c), EncodeSet::Userinfo);
      if (c != std::string_view::npos) url.password = encoded(userinfo.substr(c + 1), EncodeSet::Userinfo);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    // A colon starts a port only when it follows the closing bracket, so those inside "[::1]" stay
    // with the host.
    const auto bracket = authority.rfind(']');
    const auto port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
      host = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    why = "empty host";
    if (host.empty()) {
      if (special) return std::nullopt;
      // Other schemes may have an empty host, but not together with credentials or a port
      // separator.
      if (!url.username.empty() || !url.password.empty() || port_text) return std::nullopt;
      url.host = "";
    } else {
      why = "invalid host";
      auto parsed = parse_host(host, special);
      if (!parsed) return std::nullopt;
      url.host = std::move(*parsed);
    }
    why = "invalid port number";
    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (const char c : *port_text) {
        if (!is_digit(c)) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits ends here before the number could
        // overflow.
        if (port > 65535) return std::nullopt;
      }
      if (static_cast<int>(port) != special_default_port(url.scheme).value_or(-2)) {
        url.port = static_cast<std::uint16_t>(port);
      }
    }
  }

  // With neither host nor leading slash the rest is kept as one piece, without splitting or dot
  // handling: "mailto:a@b" has the opaque path "a@b".
  if (!url.host && !rest.empty() && rest.front() != '/' && !special) {
    url.opaque_path = encoded(rest, EncodeSet::C0);
  } else if (!url.host && rest.empty() && !special) {
    url.opaque_path = "";
  } else {
    url.path = parse_path(rest, special);
  }
  if (raw_query) url.query = encoded(*raw_query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  return url;
}
}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  std::string why;
  return parse_url_why(raw, why);
}

// Does the same parsing as parse_url, but hands on the reason left by the check that failed.
Result<Url> parse_url_or_reason(std::string_view raw) {
  std::string why;
  auto url = parse_url_why(raw, why);
  if (!url) return fail(why);
  return std::move(*url);
}

std::string percent_decoded(std::string_view text) { return percent_decode(text); }

// Pairs keep their order and repeated names stay separate. Only the first "=" divides, so "a=1=2"
// has the value "1=2"; without one the value is empty.
FormPairs parse_form_urlencoded(std::string_view query) {
  FormPairs pairs;
  for (const auto sequence : split(query, '&')) {
    if (sequence.empty()) continue;
    const auto eq = sequence.find('=');
    std::string name(sequence.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
    for (auto* s : {&name, &value}) {
      // Plus signs must turn into spaces before the escapes are decoded, or an encoded "%2B" would
      // end up as a space too.
      for (auto& c : *s)
        if (c == '+') c = ' ';
      *s = sanitize_utf8(percent_decode(*s));
    }
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

// Works on decoded pairs and writes "=" even for an empty value, so "a" read from a query comes
// back as "a=".
std::string serialize_form_urlencoded(const FormPairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto append = [](std::string& out, std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_alpha(ch) || is_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
        out += ch;
      } else if (ch == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append(out, name);
    out += '=';
    append(out, value);
  }
  return out;
}

}  // namespace zv::workspaces

namespace zv::workspaces {

std::optional<std::string> site_origin(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
    return std::nullopt;
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

}  // namespace zv::workspaces
