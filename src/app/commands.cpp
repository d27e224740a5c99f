#include "app/command.h"

namespace zv::app {

namespace {
std::string core_version() { return kVersion; }
}  // namespace

void register_app_commands(App& app) {
  auto& d = app.dispatcher();
  d.add(command("core_version", CommandKind::Sync, params(), core_version));
}

}  // namespace zv::app
