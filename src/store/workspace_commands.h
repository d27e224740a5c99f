// The commands of the workspace records, their sharing flags and default category, the
// archived team roster, the repair request and the home search.
#pragma once

namespace zv::commands {
class Dispatcher;
}

namespace zv::store {

void register_workspace_commands(commands::Dispatcher& d);

}  // namespace zv::store
