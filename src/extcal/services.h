// What the calendar-link module takes from the start-up: the user-bound protector that
// seals the link's tokens, the roaming hooks (filled once the vault can seal links), and
// the hand-over of the sign-in page to the user's browser.
#pragma once
#include <functional>
#include <string>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "extcal/link.h"
#include "config/origins.h"
#include "platform/protect.h"

namespace zv::extcal {

struct ExtcalServices {
  platform::Protector* protector = nullptr;
  RoamingHooks roaming;
  // Shows the sign-in page in the user's own browser; the desktop opener unless set.
  std::function<Result<void>(commands::AppHandle&, const std::string& url)> open_browser;
  // The providers' hosts and the build's clients; the process's provider_origins() unless set.
  std::optional<config::ProviderOrigins> origins;
};
ExtcalServices& extcal_services(commands::StateRegistry& states);
platform::Protector* link_protector(commands::AppHandle& app);
// The providers' hosts and clients of this program, or the reason they are unusable.
Result<config::ProviderOrigins> provider_endpoints(commands::AppHandle& app);

// Seals the link's roaming copy now, or marks it for the next unlock. Takes the lock.
void roam_mark_dirty(commands::AppHandle& app, const std::string& workspace_id);
// Whether the vault's session key is at hand (false with empty hooks).
bool vault_unlocked(commands::AppHandle& app);

struct ExtcalOptions {
  platform::Protector* protector = nullptr;
};

// The commands, the start-up tidy-up of sign-ins a previous run left open, and the quit
// hook that joins the sign-in listeners. Once per program.
void register_extcal_module(commands::Dispatcher& d, commands::AppHandle& app, ExtcalOptions options);

}  // namespace zv::extcal
