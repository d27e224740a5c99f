// Addresses of sign-in flows, which keep a real popup window so they can report back to
// their opener, and the host part of an address for progress records and crash pages.
#pragma once
#include <string>
#include <string_view>

namespace zv::webviews {

// True when the address, ASCII-lower-cased, contains one of the sign-in markers: the
// sign-in hosts of the big identity providers, "/gsi/", "oauth" or "/authorize".
bool is_signin_url(std::string_view url);

// The text after the first "://" (all of it without one), up to the first "/", "?" or
// "#", and of that the part after the last "@".
std::string url_host_part(std::string_view url);

}  // namespace zv::webviews
