#include "webviews/page_scripts.h"

#include <string_view>

#include "config/origins.h"
#include "core/json.h"
#include "webviews/signin.h"

namespace zv::webviews {

namespace page_script_text {
extern const std::string_view media_reporter;
extern const std::string_view print_hook;
extern const std::string_view link_popup_hook;
extern const std::string_view store_shim;
extern const std::string_view link_status;
extern const std::string_view context_menu;
extern const std::string_view store_hook;
}  // namespace page_script_text

namespace {

// The hook's sign-in table is the program's own, written in as JSON.
std::string with_signin_markers(std::string_view script) {
  std::string out(script);
  constexpr std::string_view kMarker = "__SIGNIN_MARKERS__";
  const std::string table = signin_markers_json();
  for (auto at = out.rfind(kMarker); at != std::string::npos; at = out.rfind(kMarker, at ? at - 1 : 0)) {
    out.replace(at, kMarker.size(), table);
    if (at == 0) break;
  }
  return out;
}

// The store's origin, written in as a JSON text; an origin override that was refused
// leaves one no page has.
std::string with_store_origin(std::string_view script) {
  std::string origin = "https://store.invalid";
  if (const auto& origins = config::extension_origins(); origins) origin = origins->store;
  std::string out(script);
  constexpr std::string_view kMarker = "__ZV_STORE_ORIGIN__";
  const std::string literal = Json(origin).dump();
  for (auto at = out.find(kMarker); at != std::string::npos; at = out.find(kMarker, at + literal.size()))
    out.replace(at, kMarker.size(), literal);
  return out;
}

}  // namespace

std::vector<std::string> page_world_scripts() {
  using namespace page_script_text;
  return {std::string(media_reporter), std::string(print_hook), with_signin_markers(link_popup_hook),
          with_store_origin(store_shim), with_store_origin(store_hook)};
}

std::vector<std::string> isolated_world_scripts() {
  return {std::string(page_script_text::link_status), std::string(page_script_text::context_menu)};
}

}  // namespace zv::webviews
