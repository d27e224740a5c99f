#include "files/folder_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "core/log.h"
#include "files/client.h"
#include "files/transfers.h"
#include "store/private_files.h"

namespace zv::files {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string with_counter(const std::string& name, int n) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// A name not yet used in one local folder.
std::string unique_in(std::set<std::string>& used, const std::string& safe) {
  std::string candidate = safe;
  for (int n = 2; used.contains(candidate); ++n) candidate = with_counter(safe, n);
  used.insert(candidate);
  return candidate;
}

struct PendingFolder {
  std::string id;
  std::vector<std::string> rel;  // local names below the root
  std::uint32_t depth = 0;
};

struct PendingFile {
  std::string id;
  std::vector<std::string> folder;  // local names below the root
  std::string name;
};

std::string shown(const std::string& root, const std::vector<std::string>& rel, const std::string& last = "") {
  std::string out = root;
  for (const auto& r : rel) out += "/" + r;
  if (!last.empty()) out += "/" + last;
  return out;
}

// Opens root/rel… one component at a time, refusing links.
Result<int> open_below(int root_fd, const std::vector<std::string>& rel) {
  int fd = ::dup(root_fd);
  if (fd < 0) return fail(std::strerror(errno));
  for (const auto& part : rel) {
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(fd);
    if (next < 0) return fail(std::strerror(err));
    fd = next;
  }
  return fd;
}

}  // namespace

Json to_json(const FolderDownloadResult& r) {
  return Json{{"path", r.path}, {"files", r.files}, {"failed", r.failed}};
}

Result<FolderDownloadResult> folder_download(commands::AppHandle* app, const std::string& token,
                                             const std::string& workspace_id, const std::string& folder_id,
                                             const std::string& folder_name, const std::filesystem::path& dir,
                                             const std::string& progress_id) {
  const std::string root_name = safe_local_name(folder_name);
  const std::string dir_text = dir.string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("create {}: {}", (dir / root_name).string(), ec.message());
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.fd < 0) return fail("create {}: {}", (dir / root_name).string(), std::strerror(errno));

  std::string taken;
  for (int n = 1; n <= 99 && taken.empty(); ++n) {
    const std::string candidate = n == 1 ? root_name : root_name + " (" + std::to_string(n) + ")";
    if (::mkdirat(dir_fd.fd, candidate.c_str(), 0755) == 0) {
      taken = candidate;
    } else if (errno != EEXIST) {
      return fail("create {}: {}", (dir / candidate).string(), std::strerror(errno));
    }
  }
  if (taken.empty()) return fail("no free folder name for \"{}\" in {}", root_name, dir_text);
  const std::string root = (dir / taken).string();
  Fd root_fd(::openat(dir_fd.fd, taken.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root_fd.fd < 0) return fail("create {}: {}", root, std::strerror(errno));
  store::hand_to_user(root_fd.fd);
  logf("cfm folder-download -> {}", root);

  std::vector<PendingFile> files;
  std::vector<PendingFolder> stack{{folder_id, {}, 0}};
  std::set<std::string> root_used;
  while (!stack.empty()) {
    PendingFolder current = std::move(stack.back());
    stack.pop_back();
    if (current.depth >= kListedDepths) continue;
    auto listing = ZV_TRY(list_remote_folder(token, workspace_id, current.id));
    std::set<std::string> used;
    for (const auto& f : listing.files) files.push_back({f.id, current.rel, unique_in(used, safe_local_name(f.name))});
    if (listing.folders.empty()) continue;
    const int parent = ZV_TRY(open_below(root_fd.fd, current.rel));
    Fd parent_fd(parent);
    for (const auto& sub : listing.folders) {
      const std::string name = unique_in(used, safe_local_name(sub.name));
      if (::mkdirat(parent_fd.fd, name.c_str(), 0755) != 0 && errno != EEXIST) return fail(std::strerror(errno));
      // Only a real folder is entered: a link planted under the name is refused here.
      Fd check(::openat(parent_fd.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (check.fd < 0) return fail(std::strerror(errno));
      store::hand_to_user(check.fd);
      auto rel = current.rel;
      rel.push_back(name);
      stack.push_back({sub.id, std::move(rel), current.depth + 1});
    }
  }

  FolderDownloadResult result;
  result.path = root;
  const std::uint64_t total = files.empty() ? 1 : files.size();
  // One storage connection for all the files, not one each.
  sync::TransferConnections connections;
  std::unique_ptr<Fd> open_dir;
  const std::vector<std::string>* open_rel = nullptr;
  for (const auto& f : files) {
    const std::string path = shown(root, f.folder, f.name);
    Result<void> done;
    if (!open_rel || *open_rel != f.folder) {
      open_dir.reset();
      open_rel = nullptr;
      if (auto fd = open_below(root_fd.fd, f.folder)) {
        open_dir = std::make_unique<Fd>(*fd);
        open_rel = &f.folder;
      } else {
        done = std::unexpected(fd.error());
      }
    }
    if (done && open_dir) {
      LocalTarget target{open_dir->fd, shown(root, f.folder), f.name, Placement::free_name};
      if (auto got = download_to(nullptr, token, f.id, target, std::nullopt, &connections); !got) done = std::unexpected(got.error());
    }
    if (!done) {
      logf("cfm folder-download failed {}: {}", path, done.error().message);
      result.failed.push_back(f.name);
    }
    ++result.files;
    if (app) app->emit(kDownloadProgressEvent, Json{{"id", progress_id}, {"pct", result.files * 100 / total}});
  }
  return result;
}

}  // namespace zv::files
