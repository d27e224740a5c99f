#include "webviews/page_scripts.h"

#include <string_view>

#include "config/origins.h"
#include "core/json.h"

namespace zv::webviews {

namespace page_script_text {
extern const std::string_view media_reporter;
extern const std::string_view clipboard_note;
extern const std::string_view store_shim;
extern const std::string_view link_status;
extern const std::string_view context_menu;
extern const std::string_view page_actions;
extern const std::string_view store_hook;
extern const std::string_view password_probe;
extern const std::string_view addons_store_hook;
extern const std::string_view form_typing;
}  // namespace page_script_text

namespace {

// A store's origin, written in as a JSON text in place of `marker`; an origin override that
// was refused leaves one no page has.
std::string with_origin(std::string_view script, std::string_view marker,
                        std::string config::ExtensionOrigins::*which) {
  std::string origin = "https://store.invalid";
  if (const auto& origins = config::extension_origins(); origins) origin = (*origins).*which;
  std::string out(script);
  const std::string literal = Json(origin).dump();
  for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + literal.size()))
    out.replace(at, marker.size(), literal);
  return out;
}

std::string with_store_origin(std::string_view script) {
  return with_origin(script, "__ZV_STORE_ORIGIN__", &config::ExtensionOrigins::store);
}

}  // namespace

std::vector<std::string> page_world_scripts() {
  using namespace page_script_text;
  return {std::string(media_reporter), std::string(clipboard_note), with_store_origin(store_shim)};
}

// The store page's buttons post from here: the page's own world has no road to the program.
std::vector<std::string> isolated_world_scripts(bool password_probe_on) {
  using namespace page_script_text;
  std::vector<std::string> out{std::string(link_status)};
  // Before the menu script, as the probe's fill is there for the menu's "fill-login".
  if (password_probe_on) out.emplace_back(password_probe);
  for (auto s : {std::string(context_menu), std::string(page_actions), with_store_origin(store_hook),
                 with_origin(addons_store_hook, "__ZV_ADDONS_STORE_ORIGIN__", &config::ExtensionOrigins::addons_store)})
    out.push_back(std::move(s));
  out.emplace_back(form_typing);
  return out;
}

}  // namespace zv::webviews
