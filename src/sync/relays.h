// Commands that relay the maker's server: notices, consents, feedback, accounting package
// availability, the self-service migration, CRM action notices, the broker of outside
// connections and booking widgets. Without a session each answers "Not signed in." and
// sends nothing (the health read needs none).
#pragma once
#include <optional>

#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::sync {

void register_relay_commands(commands::Dispatcher& d);

// The enabled accounting packages of a health reply: null without a usable "config".
Json enabled_accounting_providers(const Json& health);

}  // namespace zv::sync
