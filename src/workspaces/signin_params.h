// Volatile sign-in parameters in stored tab addresses. Identity providers put one-time
// hints and nonces into the query; restoring such an address replays a stale sign-in, so
// stored addresses lose those parameters and keep everything else.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "workspaces/url.h"

namespace zv::workspaces {

// In the order they are tested.
inline constexpr std::array<std::string_view, 5> kSigninParams = {"login_hint", "sso_reload", "session_state",
                                                                  "sso_nonce", "id_token_hint"};

// The address without query parameters of those names (ASCII case ignored). An address
// that mentions none of the names (case-sensitive), that does not parse, or from which
// nothing is removed comes back byte for byte; otherwise the kept parameters are encoded
// again and the address is given in its serialised form, without "?" when none is left.
// A sign-in's answer to a program on this computer (an http address of a loopback host
// whose query holds `code` and `state`) loses its whole query and fragment.
std::string strip_signin_params(std::string_view address);

// The host of a parsed address; none when it has none (or an empty one, as file addresses).
std::optional<std::string> url_host(const Url& address);
std::optional<std::string> url_host(std::string_view address);

}  // namespace zv::workspaces
