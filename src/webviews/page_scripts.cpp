#include "webviews/page_scripts.h"

#include <string_view>


namespace zv::webviews {

namespace page_script_text {
extern const std::string_view media_reporter;
extern const std::string_view store_shim;
extern const std::string_view link_status;
extern const std::string_view context_menu;
extern const std::string_view page_actions;
}  // namespace page_script_text

std::vector<std::string> page_world_scripts() {
  using namespace page_script_text;
  return {std::string(media_reporter), std::string(store_shim)};
}

std::vector<std::string> isolated_world_scripts() {
  using namespace page_script_text;
  return {std::string(link_status), std::string(context_menu), std::string(page_actions)};
}

}  // namespace zv::webviews
