// Start-up registration of the tab views: their page-message kinds and the commands
// `find_step`, `find_stop` and `audio_state`.
#pragma once
#include "commands/app_handle.h"

namespace zv::commands {
class Dispatcher;
}

namespace zv::webviews {

void register_webviews_module(commands::Dispatcher& d, commands::AppHandle& app);

}  // namespace zv::webviews
