// Where updates come from and where they go: the update host's manifest address, the key
// that signs packages, this platform's key in the manifest, the running version, the
// package size cap and the install folder. Built for every check and every install, so a
// changed override takes effect at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"

namespace zv::updater {

// Starts the installed program in place of this one. Success means the hand-over is under
// way (the main loop quits, the application shuts down, then the new program is started);
// an error means this run goes on.
using Restarter = std::function<Result<void>(const std::filesystem::path& exe, const std::vector<std::string>& argv)>;

// The restart this run has: registered by the program's entry, or by the test harness,
// which only reports it. Without one an installed update waits for the user to reopen.
struct UpdateRestarter {
  Restarter restart;
};

struct UpdaterConfig {
  std::string origin;        // "https://updates.zorvane.invalid"
  std::string endpoint;      // origin + "/latest.json"
  std::string public_key;    // Base64 of the minisign public-key file
  std::string platform_key;  // "linux-x86_64"
  std::string running_version;
  std::uint64_t package_cap = 0;
  // The running executable's resolved folder; empty when it could not be found.
  std::filesystem::path install_dir;
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds idle{60'000};
};

// What the test harness and tests set in place of the build's values. The program itself
// never registers one, so it never takes a key or a folder from its environment.
struct UpdaterOverrides {
  std::optional<std::string> origin;
  std::optional<std::string> public_key;
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::uint64_t> package_cap;
  std::optional<std::chrono::milliseconds> idle;
};

// The build's cap on a package (512 MiB unless the build says otherwise).
std::uint64_t built_package_cap();

// "linux-" followed by the machine name ("linux-x86_64").
std::string platform_key();

// The updater's settings for this run; "bad update url: {parser's text}" when the
// manifest address does not parse, or the refused origin override's text.
Result<UpdaterConfig> build_updater(commands::AppHandle& app);
// The same from an origin and overrides, for tests.
Result<UpdaterConfig> build_updater_for(std::string_view origin, const UpdaterOverrides* overrides);
// The folder the program runs from, or the overridden one: what `build_updater_for` puts in
// `install_dir`, without parsing any address.
std::filesystem::path install_folder(const UpdaterOverrides* overrides);

}  // namespace zv::updater
