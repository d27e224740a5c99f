/*
 * Replaces an installed folder with a downloaded package, or fetches and checks a package while
 * keeping nothing of it. Both ways go through fetch_package, where a PackageSink takes the bytes
 * on the downloading thread and passes full chunks to a saver thread that writes and hashes them.
 * The digest must pass verify_package before the package is unpacked, and the unpacked tree must
 * pass its own checks before swap_folders puts it in place. Working files live in a folder owned
 * by Staging, whose lock tells sweep_staging_leftovers that an install is still running.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/archive.h"
#include "core/log.h"
#include "core/uuid.h"
#include "sync/transfer.h"
#include "updater/minisign.h"

namespace zv::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInstalled =
    "this copy of Zorvane wasn't installed from a Zorvane package, so it can't replace itself - download the latest "
    "version from the Zorvane team";
constexpr const char* kNotOurPackage = "the package isn't a Zorvane package";
// The limit is inclusive: a marker of exactly 65,536 bytes is still read, one byte more counts as
// no marker.
constexpr std::size_t kMarkerMaxBytes = 64 * 1024;

std::string cannot_write(const fs::path& folder) {
  return fmt::format("Zorvane can't write to {}, so it can't replace itself there", folder.string());
}

// Whole mebibytes are shown as such, anything else to the byte: 1,048,576 gives "1 MiB", 1,500,000
// gives "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

// A regular file's JSON object (never through a link); none otherwise.
std::optional<Json> read_marker(const fs::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a link fails the regular-file test even when it points to
  // a good marker. Size is checked before reading, so a huge file isn't loaded into memory.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMarkerMaxBytes)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Broken JSON gives the same empty result as a missing file, so callers have one refusal to
  // handle and no exception to catch.
  try {
    auto j = Json::parse(text);
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

bool names_product(const Json& marker) {
  const auto it = marker.find("product");
  return it != marker.end() && it->is_string() && it->get<std::string>() == "zorvane";
}

// Tries a real create instead of reading permission bits, so a read-only mount or a full disk is
// noticed too. O_EXCL with a fresh UUID keeps the probe from opening or truncating an existing
// file.
bool takes_a_file(const fs::path& folder) {
  const fs::path probe = folder / (".zorvane-probe-" + uuid_v4());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

Result<void> fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("can't open {}: {}", path.string(), std::strerror(errno));
  const int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail("can't flush {}: {}", path.string(), std::strerror(err));
  return {};
}

// The staging folder, locked while the install runs (so another run starting from the
// same folder leaves it alone) and removed when the install ends either way.
struct Staging {
  fs::path path;
  // Stays -1 when the open fails; the destructor then has nothing to close.
  int lock_fd = -1;
  explicit Staging(fs::path p) : path(std::move(p)) {
    lock_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The kernel drops this lock when the process ends, however it ends. That is how a sweep tells
    // an abandoned folder from a busy one, with no lock file to go stale. O_CLOEXEC keeps an
    // executed child program from holding it longer.
    if (lock_fd >= 0) ::flock(lock_fd, LOCK_EX);
  }
  // A copy would remove the folder and close the descriptor a second time.
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    std::error_code ec;
    // Removal comes before the close, so the folder stays locked until its contents are gone. The
    // error code overload keeps the destructor from throwing.
    fs::remove_all(path, ec);
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

// Writes the package to its file in chunks of kChunkBytes, hashing each, and reports each
// chunk as it fills. Saving and hashing run on a thread of their own, a few chunks behind
// the download, so that the hash never slows the transfer (without that thread they run
// in line).
class PackageSink final : public sync::DownloadSink {
 public:
  PackageSink(int fd, std::uint64_t cap, const InstallHooks& hooks) : fd_(fd), cap_(cap), hooks_(hooks) {
    // The output length set here is part of the hash state, so it must agree with the size of the
    // Digest filled in digest().
    crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX);
    filling_.reserve(kChunkBytes);
    try {
      // Started in the constructor body, when the queue, the mutex and the hash state it uses are
      // already initialised. If no thread can be started, saver_ stays unjoinable, which is what
      // hand_over tests to save in line.
      saver_ = std::jthread([this](std::stop_token stop) { save_queued(stop); });
    } catch (const std::system_error&) {
    }
  }
  ~PackageSink() {
    if (!saver_.joinable()) return;
    saver_.request_stop();
    queued_cv_.notify_all();
    saver_.join();
  }
  PackageSink(const PackageSink&) = delete;
  PackageSink& operator=(const PackageSink&) = delete;

  Result<void> begin(const sync::TransferHead& head) override {
    // Without a usable length total_ stays empty: progress is then reported without a total, and
    // the cap rests on the max_bytes limit set in fetch_package.
    if (auto length = head.header("content-length")) total_ = sync::content_length_total(*length);
    if (total_ && *total_ > cap_) return fail("the package is larger than {}", size_text(cap_));
    return {};
  }

  // Cuts the incoming bytes into exact chunks, whatever sizes the network delivers. With an empty
  // buffer, 307,200 bytes fill one chunk of 262,144, which is handed over, and leave 45,056
  // waiting for the next call or for flush().
  Result<void> write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const auto n = std::min(bytes.size(), kChunkBytes - filling_.size());
      filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (filling_.size() == kChunkBytes) ZV_CHECK(hand_over());
    }
    return {};
  }

  // Hands over what is left and waits until every chunk is saved and hashed.
  Result<void> flush() {
    if (!filling_.empty()) ZV_CHECK(hand_over());
    std::unique_lock l(mutex_);
    // An empty queue isn't enough: the last chunk may have left it and still be on its way to
    // disk, which saving_ shows. Once this wait ends without a failure, the hash state covers the
    // whole package and the saver no longer touches it.
    room_cv_.wait(l, [&] { return queued_.empty() && !saving_; });
    if (failure_) return fail(*failure_);
    return {};
  }

  // After flush().
  Digest digest() {
    Digest d{};
    crypto_generichash_final(&hash_, d.data(), d.size());
    return d;
  }

 private:
  // Bounds memory when the disk is slower than the network. At most six buffers exist, four
  // queued, one being saved and one filling, which makes 1.5 MiB.
  static constexpr std::size_t kQueuedChunks = 4;

  // Passes the filled buffer on and leaves filling_ empty for the next bytes. It runs on the
  // downloading thread, so waiting here for room holds back the download itself.
  Result<void> hand_over() {
    downloaded_ += filling_.size();
    if (!saver_.joinable()) {
      if (!failure_) failure_ = save(filling_);
      filling_.clear();
      if (failure_) return fail(*failure_);
    } else {
      std::vector<char> next;
      {
        std::unique_lock l(mutex_);
        // A failure also ends the wait, so a failed write stops the download at the next chunk
        // instead of after the whole package.
        room_cv_.wait(l, [&] { return queued_.size() < kQueuedChunks || failure_; });
        if (failure_) return fail(*failure_);
        queued_.push_back(std::move(filling_));
        // Takes back a buffer the saver has finished with, so a long download reuses a handful of
        // allocations.
        if (!spare_.empty()) {
          next = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      queued_cv_.notify_one();
      filling_ = std::move(next);
      // Clearing keeps the capacity, so the reserve below allocates only when no spare buffer was
      // there.
      filling_.clear();
      filling_.reserve(kChunkBytes);
    }
    // Called without the mutex, so a slow hook doesn't block the saver. The sum counts bytes
    // handed over, which can run a few chunks ahead of what is on disk.
    if (hooks_.progress) hooks_.progress(downloaded_, total_);
    return {};
  }

  // One chunk to the file and the hash; the failure's text, if any.
  std::optional<std::string> save(const std::vector<char>& chunk) {
    const char* p = chunk.data();
    // With no file there is nothing to write and the loop is skipped; the chunk is still hashed
    // below.
    std::size_t left = fd_ < 0 ? 0 : chunk.size();
    while (left > 0) {
      // write may take only part of the chunk, so the loop moves on by what was accepted until
      // nothing is left.
      const ssize_t w = ::write(fd_, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fmt::format("can't save the package: {}", std::strerror(errno));
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    crypto_generichash_update(&hash_, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    return std::nullopt;
  }

  void save_queued(std::stop_token stop) {
    std::unique_lock l(mutex_);
    for (;;) {
      queued_cv_.wait(l, [&] { return !queued_.empty() || stop.stop_requested(); });
      // Reached with an empty queue only after a stop request. Chunks still queued at that moment
      // are worked off first.
      if (queued_.empty()) return;
      std::vector<char> chunk = std::move(queued_.front());
      queued_.pop_front();
      // Set before the lock is released, so that flush() can't take the now shorter queue for
      // finished work.
      saving_ = true;
      // After a failure the rest is only drained: the first failure is the one reported.
      const bool failed_before = failure_.has_value();
      // The slow write and hash run unlocked, which lets the downloading thread queue more chunks
      // meanwhile.
      l.unlock();
      std::optional<std::string> failed;
      if (!failed_before) failed = save(chunk);
      l.lock();
      if (failed) failure_ = std::move(failed);
      saving_ = false;
      spare_.push_back(std::move(chunk));
      // Wakes both kinds of waiter: hand_over waiting for room and flush waiting for the end.
      room_cv_.notify_all();
    }
  }

  int fd_;
  std::uint64_t cap_;
  // Only a reference: the hooks must outlive the sink.
  const InstallHooks& hooks_;
  crypto_generichash_state hash_{};
  std::vector<char> filling_;
  std::uint64_t downloaded_ = 0;
  std::optional<std::uint64_t> total_;

  // Guards queued_, spare_, saving_ and failure_ while the saver runs. filling_, downloaded_ and
  // total_ belong to the downloading thread and need no lock.
  std::mutex mutex_;
  std::condition_variable queued_cv_, room_cv_;
  std::deque<std::vector<char>> queued_;
  std::vector<std::vector<char>> spare_;
  bool saving_ = false;
  std::optional<std::string> failure_;
  std::jthread saver_;
};

// Streams the package into `fd` (-1: hashed only, kept nowhere) and returns its digest.
Result<Digest> fetch_package(const UpdaterConfig& config, const Offer& offer, int fd, const InstallHooks& hooks,
                             const CancelToken& cancel) {
  PackageSink sink(fd, config.package_cap, hooks);
  sync::TransferRequest request;
  request.url = offer.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.user_agent = "zorvane-updater/" + config.running_version;
  request.limits.connect = config.connect;
  request.limits.idle = config.idle;
  request.limits.max_bytes = config.package_cap;
  request.limits.max_redirects = 5;
  request.cancel = cancel;
  auto reply = sync::download(request, sink);
  if (!reply) {
    const auto& e = reply.error();
    switch (e.kind) {
      case sync::TransferFailure::too_large:
        return fail("the package is larger than {}", size_text(config.package_cap));
      case sync::TransferFailure::ended_early:
        if (e.expected) return fail("the download ended early ({} of {} bytes)", e.received, *e.expected);
        return fail("the download ended early ({} bytes)", e.received);
      default:
        return fail(e.text);
    }
  }
  // Checked before the digest is taken, so the body of an error reply is never passed on as a
  // package.
  if (!reply->success()) return fail("`Download request failed with status: {}`", sync::status_line(reply->status));
  ZV_CHECK(sink.flush());
  return sink.digest();
}

Result<Digest> download_package(const UpdaterConfig& config, const Offer& offer, const fs::path& file,
                                const InstallHooks& hooks, const CancelToken& cancel) {
  // O_EXCL and O_NOFOLLOW insist on a new file: an existing file or link of that name is an error.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("can't save the package: {}", std::strerror(errno));
  // Closes the descriptor on each way out, including the early return inside ZV_TRY.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const Digest digest = ZV_TRY(fetch_package(config, offer, fd, hooks, cancel));
  // Flushed before the caller renames the file to its final name, so that name stands for contents
  // already handed to the disk.
  if (::fsync(fd) != 0) return fail("can't save the package: {}", std::strerror(errno));
  return digest;
}

Result<void> unpack_package(const fs::path& package, const fs::path& tree, const Offer& offer) {
  archive::ExtractOptions options;
  // Only the program at the top of the tree is marked executable, whatever modes the archive may
  // carry.
  options.executable = [](std::string_view name) { return name == kExecutableName; };
  auto unpacked = archive::extract_zip(package, tree, options);
  if (!unpacked) {
    const auto& e = unpacked.error();
    switch (e.kind) {
      case archive::ExtractFailure::unsafe_path: return fail("the package holds an unsafe path");
      case archive::ExtractFailure::too_many_entries:
        return fail("the package holds more than {} files", options.limits.max_entries);
      case archive::ExtractFailure::too_large:
        // The 1 GiB limit has its own wording because size_text would call it "1024 MiB".
        return fail("the package unpacks to more than {}", options.limits.max_bytes == (1ull << 30)
                                                               ? std::string("1 GiB")
                                                               : size_text(options.limits.max_bytes));
      default: return fail("the package can't be unpacked: {}", e.text);
    }
  }
  struct stat st {};
  if (::lstat((tree / kExecutableName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kNotOurPackage);
  const auto marker = read_marker(tree / kMarkerName);
  if (!marker || !names_product(*marker)) return fail(kNotOurPackage);
  const auto version = marker->find("version");
  if (version == marker->end() || !version->is_string()) return fail(kNotOurPackage);
  // The marker inside must agree with the offer: a package marked 2.1.3 is refused when 2.1.5 was
  // offered, even though its signature held.
  if (version->get<std::string>() != offer.version) {
    return fail("the package holds version {}, not {}", version->get<std::string>(), offer.version);
  }
  return {};
}

}  // namespace

Result<void> check_install_place(const fs::path& install_dir) {
  // Staging and the swap need a parent folder to work in, so an empty path, a bare name or the
  // root is refused at once.
  if (install_dir.empty() || !install_dir.has_parent_path() || install_dir == install_dir.root_path()) {
    return fail(kNotInstalled);
  }
  const auto marker = read_marker(install_dir / kMarkerName);
  if (!marker || !names_product(*marker)) return fail(kNotInstalled);
  // Both must be writable: the parent because staging is created and folders are renamed there,
  // the install folder because moving a directory under another parent changes its ".." entry. The
  // install folder is tried first, so it is the one named when both refuse.
  for (const auto& folder : {install_dir, install_dir.parent_path()}) {
    if (!takes_a_file(folder)) return fail(cannot_write(folder));
  }
  return {};
}

Result<void> swap_folders(const fs::path& tree, const fs::path& install, const fs::path& aside, const SwapOps& ops) {
  std::function<int(const char*, const char*)> exchange = ops.exchange, move = ops.rename;
  if (!exchange) exchange = [](const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); };
  if (!move) move = [](const char* a, const char* b) { return ::rename(a, b); };
  // After a successful exchange `tree` holds the old install and `aside` was never used. Any
  // failure, not just an unsupported flag, leads to the renames below.
  if (exchange(tree.c_str(), install.c_str()) == 0) return {};
  // Filesystems without the exchange: three renames, the install put back if the middle fails.
  if (move(install.c_str(), aside.c_str()) != 0) {
    return fail("can't move {} aside: {}", install.string(), std::strerror(errno));
  }
  if (move(tree.c_str(), install.c_str()) != 0) {
    // Saved now because the next rename may overwrite errno; the message must give the reason the
    // move in failed.
    const int err = errno;
    if (move(aside.c_str(), install.c_str()) != 0) {
      log_line(fmt::format("updater: the install could not be put back; it is at {}", aside.string()));
    }
    return fail("can't move the new version into {}: {}", install.string(), std::strerror(err));
  }
  return {};
}

Result<void> install_update(const UpdaterConfig& config, const Offer& offer, const InstallHooks& hooks,
                            const CancelToken& cancel) {
  // 1. The place, before any byte is fetched.
  ZV_CHECK(check_install_place(config.install_dir));
  const fs::path install = config.install_dir;
  const fs::path parent = install.parent_path();

  // 2. The download into a private folder on the same filesystem.
  const fs::path staging_path = parent / fmt::format(".{}.update-{}", install.filename().string(), uuid_v4());
  if (::mkdir(staging_path.c_str(), 0700) != 0) return fail(cannot_write(parent));
  // Constructed only after mkdir succeeded, since its destructor removes whatever is at the path.
  // From here on each return cleans up the staging folder.
  Staging staging{staging_path};
  const fs::path part = staging.path / "package.zip.part";
  const fs::path package = staging.path / "package.zip";
  const Digest digest = ZV_TRY(download_package(config, offer, part, hooks, cancel));
  if (::rename(part.c_str(), package.c_str()) != 0) return fail("can't save the package: {}", std::strerror(errno));

  // 3. Nothing is unpacked before the signature and the signed version hold.
  ZV_CHECK(verify_package(config.public_key, offer.signature, digest, offer.version));

  // 4. The checked unpack.
  const fs::path tree = staging.path / "tree";
  ZV_CHECK(unpack_package(package, tree, offer));
  std::error_code ec;
  // Frees the space early. A failure doesn't matter, as the file goes with the staging folder
  // anyway.
  fs::remove(package, ec);

  // 5. The swap.
  if (hooks.before_swap) hooks.before_swap();
  if (auto swapped = swap_folders(tree, install, staging.path / "old"); !swapped) {
    if (hooks.swap_failed) hooks.swap_failed();
    return swapped;
  }
  // A failed flush is only logged: the folders have already changed places, and an error here
  // would report an installed update as failed.
  if (auto flushed = fsync_path(parent, O_DIRECTORY); !flushed) log_line("updater: " + flushed.error().message);
  logf("updater: installed {} into {}; restarting", offer.version, install.string());
  return {};  // the old tree goes with the staging folder
}

Result<void> verify_offered_package(const UpdaterConfig& config, const Offer& offer, const CancelToken& cancel) {
  // -1 keeps the package off the disk and the empty hooks leave progress unreported; the digest is
  // computed the same way as for an install.
  const Digest digest = ZV_TRY(fetch_package(config, offer, -1, {}, cancel));
  return verify_package(config.public_key, offer.signature, digest, offer.version);
}

std::size_t sweep_staging_leftovers(const fs::path& install_dir) {
  if (install_dir.empty() || !install_dir.has_parent_path()) return 0;
  const std::string prefix = fmt::format(".{}.update-", install_dir.filename().string());
  std::size_t removed = 0;
  std::error_code ec;
  // With the error code, a parent that can't be opened gives an empty range, and the result is 0.
  for (const auto& entry : fs::directory_iterator(install_dir.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    // is_directory follows links, so links need a test of their own to be left alone.
    if (!name.starts_with(prefix) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    // One that another run is installing into right now stays.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Doesn't wait: a refused lock means that a running install holds the folder.
    const bool in_use = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (in_use) continue;
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    // Folders that couldn't be removed completely aren't counted.
    if (!rm) ++removed;
  }
  if (removed > 0) logf("updater: removed {} leftover update folder(s)", removed);
  return removed;
}

}  // namespace zv::updater
