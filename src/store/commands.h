// The commands of the settings stores: application and invoice settings records, account
// preferences by key, the password generator and per-origin zoom reads.
#pragma once

namespace zv::commands {
class Dispatcher;
}

namespace zv::store {

void register_store_commands(commands::Dispatcher& d);

}  // namespace zv::store
