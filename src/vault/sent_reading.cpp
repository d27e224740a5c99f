/*
 * Reduces text to a canonical reading while keeping, for each byte of it, the source range it came
 * from, so that a match in the reading can be traced back. read_text decodes percent escapes until
 * a round changes nothing, then makes one pass over the characters. read_password and read_host go
 * through that same pass, so their results compare byte for byte. The address functions at the end
 * split a URL, recognise an IP host and find the registrable domain.
 */
#include "vault/sent_reading.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libpsl.h>
#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace zv::vault {

std::pair<std::size_t, std::size_t> Reading::source(std::size_t at, std::size_t n) const {
  // Callers name a range of the reading; an empty one stands where it starts.
  if (at >= text.size()) return {0, 0};
  // Without this case an empty range at 0 would index `to` at 0 - 1.
  if (n == 0) return {from[at], from[at]};
  // "a%41b" reads as "aab" with from {0, 1, 4} and to {1, 4, 5}: source(1, 1) gives {1, 4}, the
  // whole escape, and source(1, 9) is cut at the end and gives {1, 5}.
  return {from[at], to[std::min(at + n, text.size()) - 1]};
}

void Reading::wipe() {
  // Zeroing comes before clear(), which sets the size to 0 but leaves the bytes in the buffer.
  sodium_memzero(text.data(), text.size());
  text.clear();
  from.clear();
  to.clear();
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of percent decoding; whether it decoded anything.
bool decode_once(Reading& r) {
  Reading out;
  out.text.reserve(r.text.size());
  bool any = false;
  for (std::size_t i = 0; i < r.text.size();) {
    // An escape cut short by the end of the text, or with a digit that is not hexadecimal, is
    // copied as written.
    if (r.text[i] == '%' && i + 2 < r.text.size() && hex_value(r.text[i + 1]) >= 0 && hex_value(r.text[i + 2]) >= 0) {
      out.text += static_cast<char>(hex_value(r.text[i + 1]) * 16 + hex_value(r.text[i + 2]));
      // Ranges are taken from the previous round, so they always refer to the first source:
      // "%2541" becomes "%41" with '%' at [0, 3), then "A" at [0, 5).
      out.from.push_back(r.from[i]);
      out.to.push_back(r.to[i + 2]);
      i += 3;
      any = true;
      continue;
    }
    out.text += r.text[i];
    out.from.push_back(r.from[i]);
    out.to.push_back(r.to[i]);
    ++i;
  }
  // Every decoded escape shortens the text by two bytes, so the caller's loop comes to an end.
  // With nothing decoded, `r` stays as it was and the copy is wiped.
  if (any) {
    r.wipe();
    r = std::move(out);
  } else {
    out.wipe();
  }
  return any;
}

bool invisible(UChar32 c) {
  const auto type = u_charType(c);
  if (type == U_FORMAT_CHAR) return true;
  if (type == U_CONTROL_CHAR && !u_isUWhiteSpace(c)) return true;
  // Catches ignorable characters of other categories, such as variation selectors and the Hangul
  // filler.
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

}  // namespace

Reading read_text(std::string_view source, ReadAs as) {
  Reading r;
  r.text.assign(source);
  r.from.resize(source.size());
  r.to.resize(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    r.from[i] = i;
    r.to[i] = i + 1;
    // Done before decoding, so a plus that was written as "%2B" stays a plus.
    if (as.plus_as_space && r.text[i] == '+') r.text[i] = ' ';
  }
  if (as.decode)
    while (decode_once(r)) {
    }
  // Character by character: invisible ones out, runs of white space as one, folded.
  Reading out;
  out.text.reserve(r.text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.text.data());
  const auto length = static_cast<std::int32_t>(r.text.size());
  bool space_open = false;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const std::size_t from = r.from[static_cast<std::size_t>(start)];
    const std::size_t to = r.to[static_cast<std::size_t>(i - 1)];
    // U8_NEXT gives a negative value for ill-formed input and may have passed several bytes. Each
    // is copied with its own range.
    if (c < 0) {
      for (std::int32_t k = start; k < i; ++k) {
        out.text += r.text[static_cast<std::size_t>(k)];
        out.from.push_back(r.from[static_cast<std::size_t>(k)]);
        out.to.push_back(r.to[static_cast<std::size_t>(k)]);
      }
      space_open = false;
      continue;
    }
    if (u_isUWhiteSpace(c)) {
      if (space_open) {
        // The one space grows over the run: in "a \t b" it covers [1, 4).
        out.to.back() = to;
      } else {
        out.text += ' ';
        out.from.push_back(from);
        out.to.push_back(to);
        space_open = true;
      }
      continue;
    }
    // `space_open` is left alone here, so a space, a zero width space and another space still make
    // one space.
    if (invisible(c)) continue;
    space_open = false;
    // Simple folding maps one code point to one code point, but the UTF-8 length can change: the
    // three-byte Kelvin sign becomes "k". All bytes of the result therefore share the range of the
    // source character.
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, folded);
    for (std::int32_t k = 0; k < n; ++k) {
      out.text += static_cast<char>(buf[k]);
      out.from.push_back(from);
      out.to.push_back(to);
    }
  }
  r.wipe();
  return out;
}

std::string read_password(std::string_view password) {
  // The default ReadAs applies, so escapes in the password itself are decoded too: "x%41" is
  // looked for as "xa".
  Reading r = read_text(password);
  std::string out = r.text;
  r.wipe();
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    sodium_memzero(out.data(), out.size());
    return {};
  }
  const auto last = out.find_last_not_of(' ');
  std::string trimmed = out.substr(first, last - first + 1);
  sodium_memzero(out.data(), out.size());
  return trimmed;
}

namespace {

const UIDNA* idna() {
  static const UIDNA* handle = [] {
    // Opened once and kept for the life of the process. If ICU fails, the handle is null and
    // read_host reads the host as written.
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* h = uidna_openUTS46(UIDNA_DEFAULT, &error);
    return U_SUCCESS(error) ? h : nullptr;
  }();
  return handle;
}

}  // namespace

std::string read_host(std::string_view host) {
  std::string unicode(host);
  if (const UIDNA* h = idna(); h && host.find("xn--") != std::string_view::npos) {
    std::string out(host.size() * 4 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode error = U_ZERO_ERROR;
    const auto n = uidna_nameToUnicodeUTF8(h, host.data(), static_cast<std::int32_t>(host.size()), out.data(),
                                           static_cast<std::int32_t>(out.size()), &info, &error);
    // A label the standard refuses is read as written; the rest as decoded.
    if (U_SUCCESS(error) && n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      sodium_memzero(unicode.data(), unicode.size());
      unicode = std::move(out);
    }
  }
  Reading r = read_text(unicode);
  sodium_memzero(unicode.data(), unicode.size());
  std::string text = std::move(r.text);
  r.wipe();
  return text;
}

std::optional<AddressParts> address_parts(std::string_view url) {
  // c_str() would end at an embedded NUL, and libcurl would parse just the part before it.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string text(url);
  // Schemes unknown to libcurl and spaces are accepted, and "/../" in the path is not resolved, so
  // the parts stay close to what was written.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* s = nullptr;
    if (curl_url_get(u.get(), which, &s, 0) != CURLUE_OK || !s) return std::nullopt;
    std::string out(s);
    // The string is libcurl's own allocation; it is zeroed before it is freed, as the length is
    // still known from the copy.
    sodium_memzero(s, out.size());
    curl_free(s);
    return out;
  };
  AddressParts out;
  out.scheme = part(CURLUPART_SCHEME).value_or("");
  out.user = part(CURLUPART_USER);
  out.password = part(CURLUPART_PASSWORD);
  out.options = part(CURLUPART_OPTIONS);
  out.host = part(CURLUPART_HOST);
  out.port = part(CURLUPART_PORT);
  out.path = part(CURLUPART_PATH);
  out.query = part(CURLUPART_QUERY);
  out.fragment = part(CURLUPART_FRAGMENT);
  return out;
}

bool ip_host(std::string_view host) {
  // Sixteen bytes hold either family; the parsed address itself is not used.
  unsigned char ip[16];
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), ip) == 1) return true;
  return text.size() > 2 && text.front() == '[' && text.back() == ']' &&
         inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), ip) == 1;
}

std::string site_host(std::string_view host) {
  static const psl_ctx_t* list = psl_latest(nullptr);
  std::string lower(host);
  // Tested first, because the labels of an address must not be cut like those of a domain.
  if (ip_host(lower)) return lower;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (lower.size() > 1 && lower.back() == '.') lower.pop_back();
  const char* domain = list ? psl_registrable_domain(list, lower.c_str()) : nullptr;
  return domain ? std::string(domain) : lower;
}

SentMarkHash sent_mark_hash(const std::array<unsigned char, kSentMarkKeyBytes>& key, std::string_view reading) {
  // SipHash writes and reads fixed sizes through bare pointers, so the array sizes are tied to the
  // library's at compile time.
  static_assert(crypto_shorthash_siphashx24_BYTES == std::tuple_size_v<SentMarkHash>);
  static_assert(crypto_shorthash_siphashx24_KEYBYTES == kSentMarkKeyBytes);
  SentMarkHash out{};
  crypto_shorthash_siphashx24(out.data(), reinterpret_cast<const unsigned char*>(reading.data()), reading.size(),
                              key.data());
  return out;
}

}  // namespace zv::vault
