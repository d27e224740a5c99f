// Team chat: the store, the poll and the commands that relay the maker's chat service.
#pragma once
#include "commands/dispatcher.h"
#include "commands/state_registry.h"

namespace zv::messaging {

// Registers the chat commands and fills the sync round's "chat" slot.
void register_messaging_module(commands::Dispatcher& d, commands::StateRegistry& states);

}  // namespace zv::messaging
