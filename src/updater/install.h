// Installing a package on Linux, in this order:
//   1. the install folder (the running executable's) must hold the package's marker
//      "install.json" and take a new file, as must its parent; nothing is fetched before;
//   2. the package is streamed into a private staging folder beside it
//      (".{name}.update-{uuid}", 0700, same filesystem), hashed as it arrives, under the
//      size cap and the idle and redirect limits;
//   3. its signature and signed version are verified: nothing is unpacked before;
//   4. it is unpacked with the checked extraction into "tree/", which must hold a regular
//      "zorvane" and an "install.json" of the same product and version;
//   5. "tree/" and the install folder trade places in one atomic exchange (where the
//      filesystem refuses that: the install set aside, the tree moved in, the install
//      put back if that fails), and the old tree is removed.
// A refusal at any step leaves the install folder as it was and no staging behind.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/cancel.h"
#include "core/error.h"
#include "updater/config.h"
#include "updater/manifest.h"

namespace zv::updater {

inline constexpr const char* kMarkerName = "install.json";
inline constexpr const char* kExecutableName = "zorvane";
// Progress is reported per filled buffer of this size, and once for the rest.
inline constexpr std::size_t kChunkBytes = 256 * 1024;

// Step 1. Errors: "this copy of Zorvane wasn't installed from a Zorvane package, so it
// can't replace itself - download the latest version from the Zorvane team" and "Zorvane
// can't write to {folder}, so it can't replace itself there".
Result<void> check_install_place(const std::filesystem::path& install_dir);

struct InstallHooks {
  // After each chunk: the running sum of bytes and the Content-Length total when usable.
  std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)> progress;
  // Once the package is verified and unpacked, right before the swap.
  std::function<void()> before_swap;
  // The swap failed after before_swap ran; the install folder is as it was.
  std::function<void()> swap_failed;
};

// Steps 1 to 5 for `offer`; logs "updater: installed {v} into {folder}; restarting".
Result<void> install_update(const UpdaterConfig& config, const Offer& offer, const InstallHooks& hooks,
                            const CancelToken& cancel = {});

// Steps 2 and 3 with nothing kept: the package is fetched, hashed as it arrives and
// checked against its signature and signed version, so an update is offered only once
// what it would install is known to be ours. Writes nothing to disk.
Result<void> verify_offered_package(const UpdaterConfig& config, const Offer& offer, const CancelToken& cancel = {});

// The exchange of step 5 and its fallback. `aside` is where the install goes when the
// exchange is refused. The operations are the system's unless a test passes its own.
struct SwapOps {
  std::function<int(const char* from, const char* to)> exchange;
  std::function<int(const char* from, const char* to)> rename;
};
Result<void> swap_folders(const std::filesystem::path& tree, const std::filesystem::path& install,
                          const std::filesystem::path& aside, const SwapOps& ops = {});

// Removes staging folders that an interrupted install left beside `install_dir`; logs one
// line when there were any. Returns how many.
std::size_t sweep_staging_leftovers(const std::filesystem::path& install_dir);

}  // namespace zv::updater
