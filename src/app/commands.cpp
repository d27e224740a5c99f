#include "app/app.h"

namespace zv::app {

void register_app_commands(App& app) {
  auto& d = app.dispatcher();
  d.add({"core_version", CommandKind::Sync, [](CommandCall& c) { c.answer.answer(Json(kVersion)); }});
}

}  // namespace zv::app
