// How an address, a title or a line reads to a person once it is shown or stored, for the
// cut of passwords the user sent: a page that got one can write it into any of them escaped
// once or many times, in either case of hexadecimal, with invisible characters inside it, in
// the host (which the engine shows in lower case or as punycode) or in the user part. The
// password and the text are both brought into the one reading and compared there.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::vault {

// A text as it reads, and where each of its bytes came from in the text it was read from.
struct Reading {
  std::string text;
  // For each byte of `text`: the source bytes [from, to) of the character it belongs to.
  std::vector<std::size_t> from, to;
  // The source range of the reading's bytes [at, at + n).
  std::pair<std::size_t, std::size_t> source(std::size_t at, std::size_t n) const;
  void wipe();
};

struct ReadAs {
  // Percent escapes decoded until none is left (escaped twice or three times is escaped).
  bool decode = true;
  // "+" read as a space first, as a form's query writes it.
  bool plus_as_space = false;
};

// `source` read: (decoded as `as` asks, then) format and other invisible characters (zero
// width spaces and joiners, soft hyphens, bidi marks, controls) left out, every run of white
// space one space, each character case-folded. Bytes that are not UTF-8 stay as they are.
Reading read_text(std::string_view source, ReadAs as = {});
// The password in that reading, without spaces at its ends: what is looked for. Empty
// when nothing of it is visible.
std::string read_password(std::string_view password);
// A host as it reads: its punycode labels as the Unicode they stand for, then as above.
std::string read_host(std::string_view host);

// An address taken apart (libcurl's parser): each part as written; none where it has none.
// None when the text is no address with an authority ("mailto:", a relative text).
struct AddressParts {
  std::string scheme;
  std::optional<std::string> user, password, options, host, port, path, query, fragment;
};
std::optional<AddressParts> address_parts(std::string_view url);

// Whether `host` is an IP address (IPv6 in brackets).
bool ip_host(std::string_view host);
// Of `host`, what names the page's site: its registrable domain (the Public Suffix List), or
// the whole host where it has none (an IP address, a single label).
std::string site_host(std::string_view host);

// A keyed mark of a password's reading that cannot give it back: 16 bytes of SipHash under
// `key`, of the reading's `bytes` bytes.
using SentMarkHash = std::array<unsigned char, 16>;
inline constexpr std::size_t kSentMarkKeyBytes = 16;
SentMarkHash sent_mark_hash(const std::array<unsigned char, kSentMarkKeyBytes>& key, std::string_view reading);

}  // namespace zv::vault
