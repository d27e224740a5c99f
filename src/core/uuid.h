#pragma once
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv {
// A random version-4 UUID in lower-case hyphenated text (36 characters), from the
// operating system's random source.
std::string uuid_v4();
// True for text of that exact form (any version digit is refused but 4).
bool is_uuid_v4(std::string_view text);
// True for a UUID in its canonical text, of any version: 36 characters, lower-case
// hexadecimal digits in groups of 8-4-4-4-12 joined by "-".
bool is_canonical_uuid(std::string_view text);

// The one check before a window or view label is made from an id. Labels write "-" as
// "_" and take the text as it comes, so anything but an id could name another
// workspace's window ("a_b" gives the label of "a-b"), or a label of some other kind.
// The refusal does not repeat the text: it may be long, or anything at all.
Result<void> check_id(std::string_view text);
// The same for a window id: a workspace id, or a torn-off window's "torn_" + id.
Result<void> check_window_id(std::string_view text);
}  // namespace zv
