// The product's user-bound protector, chosen the same way by the program and by the test
// harness: Secret Service through libsecret when one answers; otherwise a 0600 key file
// under $XDG_CONFIG_HOME/zorvane. The log says which is in use.
#pragma once
#include <memory>

#include "platform/protect.h"

namespace zv::platform {

Result<std::unique_ptr<Protector>> make_user_protector();

}  // namespace zv::platform
