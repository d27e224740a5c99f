// The user-bound wrapping key behind make_user_protector(): the key file half, exposed so
// its refusals can be tested without a secret service in the way.
#pragma once
#include <string>

#include "core/error.h"

namespace zv::platform::gtk_detail {

inline constexpr std::size_t kUserKeyBytes = 32;

// $XDG_CONFIG_HOME/zorvane/user.key, else ~/.config/zorvane/user.key.
std::string user_key_file_path();

// Reads the key at `path`, creating it (folders 0700, file 0600) when there is none. A file
// that other users may read, or one of the wrong size, is refused and left as it is: it may
// be the only key to data already protected.
Result<std::string> load_or_create_key_file(const std::string& path);

}  // namespace zv::platform::gtk_detail
