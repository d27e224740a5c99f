#include "workspaces/signin_params.h"

#include <algorithm>

namespace zv::workspaces {
namespace {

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

}  // namespace

std::string strip_signin_params(std::string_view address) {
  const bool mentioned = std::any_of(kSigninParams.begin(), kSigninParams.end(),
                                     [address](std::string_view p) { return address.find(p) != std::string_view::npos; });
  if (!mentioned) return std::string(address);
  auto url = parse_url(address);
  if (!url) return std::string(address);
  const auto pairs = parse_form_urlencoded(url->query.value_or(""));
  FormPairs kept;
  std::copy_if(pairs.begin(), pairs.end(), std::back_inserter(kept),
               [](const auto& pair) { return !is_signin_param(pair.first); });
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
