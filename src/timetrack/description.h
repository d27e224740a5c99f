// Comparing event descriptions as the calendar providers hand them back: links added or
// rewritten, spacing and line breaks changed, angle brackets of markup left behind,
// zero-width spaces, letter case. The comparison text ignores all of these; it is compared
// byte for byte and never stored, sent or shown.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zv::timetrack {

// The distinct http:// and https:// links of the text, each an exact stretch of it (case
// kept), in the order first seen. Never fails.
std::vector<std::string> extract_links(std::string_view text);

// The links removed (longest first), then white space, "<", ">" and U+200B dropped and
// every other code point lower-cased on its own (no context rules: a capital sigma is
// always U+03C3). Invalid UTF-8 reads as U+FFFD. Never fails.
std::string normalised_description(std::string_view text);

}  // namespace zv::timetrack
