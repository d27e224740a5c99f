// Absolute web addresses parsed and serialised the way browsers do (the WHATWG URL
// Standard), and the application/x-www-form-urlencoded query form. Stored tab addresses
// are rewritten with these, so a rewrite must give back what a browser would show.
//
// Not covered: internationalised host names (a host with non-ASCII characters after
// percent-decoding does not parse; callers keep such an address as it came) and the
// Windows drive-letter quirks of file addresses. Relative addresses never parse: there is
// no base address.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zv::workspaces {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // The serialised host (a lower-case domain, dotted IPv4, bracketed IPv6 or an opaque
  // host); none for addresses without an authority. File addresses have "" for no host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none also when it is the scheme's default
  // Segments of a hierarchical path; an opaque path ("mailto:a@b") instead when set.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The address as text (the standard's "href").
  std::string serialize() const;
};

std::optional<Url> parse_url(std::string_view input);
// The same, with the reason a text does not parse ("empty host", "invalid port number",
// "invalid host", "relative URL without a base").
Result<Url> parse_url_or_reason(std::string_view input);

// The canonical origin of an http(s) address, for checks that compare origins (page
// messages, permissions): scheme, "://", the lower-case host and the port when it is not
// the scheme's default; never the user part. None for other schemes and for text that
// does not parse.
std::optional<std::string> site_origin(std::string_view url);

// The text with each "%" and two hexadecimal digits turned into that byte (anything else,
// "+" too, as it is).
std::string percent_decoded(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Splits on "&", takes the name before the first "=", turns "+" into a space and decodes
// percent escapes; byte sequences that are not UTF-8 become U+FFFD.
FormPairs parse_form_urlencoded(std::string_view query);
// The inverse: letters, digits and "*-._" as they are, space as "+", every other byte as
// %XX.
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace zv::workspaces
