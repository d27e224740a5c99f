// Ids that end up in file and folder names (account ids, workspace ids) arrive from the
// server, from synced rows and from "last_account.txt". Before any of them is joined to a
// path it passes safe_path_component, so an id can never climb out of the data folder,
// name a device, or smuggle a separator in.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zv::store {

inline constexpr std::size_t kMaxPathComponentBytes = 128;

// The text unchanged when it can be used as exactly one file or folder name: 1 to 128
// bytes of ASCII letters, digits, '-', '_' and '.', and neither "." nor "..". Anything
// else is refused with a text that says why (without echoing the text itself, which may
// be hostile or unprintable).
Result<std::string> safe_path_component(std::string_view text);

}  // namespace zv::store
