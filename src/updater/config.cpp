/*
 * Gathers the settings for one check or install from the build's values, with each override that
 * is set taking precedence. The manifest address is parsed and its transport checked before the
 * rest is filled in, so a bad origin ends the build with an error. The install folder is worked
 * out separately, so that it can be had without any address.
 */
#include "updater/config.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include "config/app_config.h"
#include "config/origins.h"
#include "sync/http.h"

#ifndef ZV_UPDATE_PACKAGE_CAP_MIB
#error "the build passes ZV_UPDATE_PACKAGE_CAP_MIB"
#endif

namespace zv::updater {

namespace fs = std::filesystem;

// Widened to 64 bits before the shift: 512 becomes 536870912 bytes, and a cap of 4096 MiB doesn't
// overflow.
std::uint64_t built_package_cap() { return std::uint64_t{ZV_UPDATE_PACKAGE_CAP_MIB} << 20; }

std::string platform_key() {
  struct utsname u {};
  if (::uname(&u) != 0 || !*u.machine) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

namespace {

Result<std::string> parsed_endpoint(std::string_view origin) {
  const std::string text = std::string(origin) + "/latest.json";
  CURLU* u = curl_url();
  if (!u) return fail("bad update url: out of memory");
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  std::string normalised;
  if (rc == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) normalised = full;
    // curl allocated this string, so curl_free releases it once it is copied; if the call failed
    // it is still null, which curl_free accepts.
    curl_free(full);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return fail("bad update url: {}", curl_url_strerror(rc));
  if (!sync::transport_allowed(normalised)) return fail("bad update url: only https, or http to this computer, is allowed");
  return normalised;
}

fs::path running_folder() {
  std::error_code ec;
  const auto exe = fs::canonical("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

fs::path install_folder(const UpdaterOverrides* overrides) {
  if (!overrides || !overrides->install_dir) return running_folder();
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(*overrides->install_dir, ec);
  // When the path can't be resolved, it is used as given.
  if (ec) dir = *overrides->install_dir;
  // "…/app/" names the folder "app", as the staging folder's name needs.
  if (dir.filename().empty() && dir.has_parent_path()) dir = dir.parent_path();
  return dir;
}

Result<UpdaterConfig> build_updater_for(std::string_view origin, const UpdaterOverrides* overrides) {
  UpdaterConfig c;
  c.origin = overrides && overrides->origin ? *overrides->origin : std::string(origin);
  c.endpoint = ZV_TRY(parsed_endpoint(c.origin));
  c.public_key = overrides && overrides->public_key ? *overrides->public_key : std::string(config::update_public_key());
  c.platform_key = platform_key();
  c.running_version = std::string(config::package_version());
  c.package_cap = overrides && overrides->package_cap ? *overrides->package_cap : built_package_cap();
  c.install_dir = install_folder(overrides);
  if (overrides && overrides->idle) c.idle = *overrides->idle;
  return c;
}

Result<UpdaterConfig> build_updater(commands::AppHandle& app) {
  const auto* overrides = app.states().try_get<UpdaterOverrides>();
  // An overridden origin skips the configured ones, so an error in those can't stop it.
  if (overrides && overrides->origin) return build_updater_for(*overrides->origin, overrides);
  const auto& origins = config::server_origins();
  if (!origins) return std::unexpected(origins.error());
  return build_updater_for(origins->updates, overrides);
}

}  // namespace zv::updater
