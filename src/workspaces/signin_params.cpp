/*
 * Removes sign-in data from an address on one of two paths. An answer to a loopback program is cut
 * back to its address without query and fragment; any other address has its query split into
 * pairs, filtered by name and joined again. Plain substring searches run before any parsing, so an
 * address without the names is returned without that work. url_host gives callers the host the
 * same parser finds.
 */
#include "workspaces/signin_params.h"

#include <algorithm>

namespace zv::workspaces {
namespace {

// The sizes are compared first, so std::equal never reads past the end of b.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return fold(x) == fold(y);
         });
}

bool is_signin_param(std::string_view name) {
  return std::any_of(kSigninParams.begin(), kSigninParams.end(),
                     [name](std::string_view p) { return equals_ignoring_ascii_case(name, p); });
}

// A sign-in's way back to a program on this computer ("http://127.0.0.1:PORT/cb?code=…&state=…"):
// the whole query is the provider's answer for that program, spent or not.
bool loopback_callback(const Url& url) {
  if ((url.scheme != "http" && url.scheme != "https") || !url.host || !url.query) return false;
  const auto& host = *url.host;
  if (host != "localhost" && host != "[::1]" && !host.starts_with("127.")) return false;
  // Names are compared after decoding and with case, in either order; the values do not matter, so
  // an empty code counts too.
  bool code = false, state = false;
  for (const auto& [name, value] : parse_form_urlencoded(*url.query)) {
    code = code || name == "code";
    state = state || name == "state";
  }
  return code && state;
}

}  // namespace

std::string strip_signin_params(std::string_view address) {
  if (address.find("state") != std::string_view::npos && address.find("code") != std::string_view::npos) {
    if (auto url = parse_url(address); url && loopback_callback(*url)) {
      url->query.reset();
      url->fragment.reset();
      return url->serialize();
    }
  }
  const bool mentioned = std::any_of(kSigninParams.begin(), kSigninParams.end(),
                                     [address](std::string_view p) { return address.find(p) != std::string_view::npos; });
  if (!mentioned) return std::string(address);
  auto url = parse_url(address);
  if (!url) return std::string(address);
  const auto pairs = parse_form_urlencoded(url->query.value_or(""));
  FormPairs kept;
  std::copy_if(pairs.begin(), pairs.end(), std::back_inserter(kept),
               [](const auto& pair) { return !is_signin_param(pair.first); });
  // Equal sizes mean the name stood in the path, the fragment or a value. Serialising here would
  // still rewrite the address, for instance x%20y as x+y.
  if (kept.size() == pairs.size()) return std::string(address);
  if (kept.empty()) {
    url->query.reset();
  } else {
    url->query = serialize_form_urlencoded(kept);
  }
  return url->serialize();
}

std::optional<std::string> url_host(const Url& address) {
  if (!address.host || address.host->empty()) return std::nullopt;
  return *address.host;
}

std::optional<std::string> url_host(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return std::nullopt;
  return url_host(*url);
}

}  // namespace zv::workspaces
