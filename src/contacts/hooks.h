// What contacts offer other modules and ask of them, filled during start-up. The contact
// save calls `relink_contact_emails` after its write, with the lock released, when the
// saved contact has an e-mail address; mail-in fills it.
#pragma once
#include <functional>
#include <string>

#include "commands/app_handle.h"
#include "commands/state_registry.h"

namespace zv::contacts {

struct ContactHooks {
  // Files the tray's mail of that address onto the contact.
  std::function<void(commands::AppHandle&, const std::string& contact_id, const std::string& email,
                     const std::string& workspace_id)>
      relink_contact_emails;
};

// The registered hooks, registering empty ones first when there are none.
inline ContactHooks& contact_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<ContactHooks>()) return *h;
  return states.emplace<ContactHooks>();
}

}  // namespace zv::contacts
