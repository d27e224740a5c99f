// The update manifest ("latest.json" on the update host) and the check against it: which
// version it offers, its notes, and the package address and signature for this platform.
// An offer counts only when its version is above the running one by semantic-version
// precedence (a pre-release is below its release; build metadata does not count).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/cancel.h"
#include "core/error.h"
#include "core/json.h"
#include "updater/config.h"

namespace zv::updater {

// A found update as the front end sees it: {"version", "notes"}.
struct UpdateInfo {
  std::string version;
  std::string notes;  // "" when the manifest has none
  bool operator==(const UpdateInfo&) const = default;
};
Json to_json(const UpdateInfo& info);

// What the manifest offers for this platform.
struct Offer {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  UpdateInfo info() const { return {version, notes}; }
};

// Semantic-version precedence: <0, 0 or >0.
int compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b);

inline constexpr std::size_t kManifestMaxBytes = 1u << 20;
inline constexpr std::size_t kNotesMaxBytes = 64u << 10;
inline constexpr const char* kManifestUnreadable = "the update manifest can't be read";

// Reads a manifest body for `platform`. Errors: "the update manifest can't be read", "the
// update manifest's version \"{v}\" isn't a version number", "the update manifest has no
// package for {platform}", and a package address that is not https (nor http to this
// computer) is refused here, before anything asks for it.
Result<Offer> parse_manifest(std::string_view body, std::string_view platform);

// GETs the manifest: none for 204 or an offer not above `config.running_version`; errors
// are the transfer's text, "the update host answered {code} {reason}", or the manifest's.
Result<std::optional<Offer>> check_for_update(const UpdaterConfig& config, const CancelToken& cancel = {});

}  // namespace zv::updater
