/*
 * Plain text tests on an address, with no parsing or validation: a search for fixed markers
 * anywhere in it, and a cut that leaves the host with its port.
 */
#include "webviews/signin.h"

#include <array>

namespace zv::webviews {
namespace {

// A build setting: the sign-in hosts and paths of the providers our users sign in with.
constexpr std::array<std::string_view, 9> kSigninMarkers = {
    "accounts.google.com",     "/gsi/",      "oauth",
    "login.microsoftonline",   "login.live.com", "appleid.apple.com",
    "facebook.com/dialog",     "github.com/login", "/authorize",
};

}  // namespace

bool is_signin_url(std::string_view url) {
  if (url.empty()) return false;
  std::string lower(url);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The markers are all lower case, so folding the address is enough.
  for (auto marker : kSigninMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::string url_host_part(std::string_view url) {
  auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return std::string(rest);
}

}  // namespace zv::webviews
