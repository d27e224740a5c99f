/*
 * Unpacks a ZIP into a folder that must not exist yet, and either returns its entries after
 * flushing the tree to disk or removes what it made. Every entry's name, type and declared size is
 * checked before the target is created. Files and folders are then made relative to open folder
 * descriptors, while the bytes that really come out are counted against the same limit. Errors
 * pass up as ExtractError values, and only the outermost function cleans up, once its own mkdir
 * has succeeded.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "archive/archive.h"

namespace zv::archive {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

std::unexpected<ExtractError> refuse(ExtractFailure kind, std::string text) {
  return std::unexpected(ExtractError{kind, std::move(text)});
}

// Shows a name in a message without its control characters.
std::string shown(std::string_view name) {
  std::string out;
  // Unsigned, so bytes from 0x80 up are not taken for control characters and UTF-8 passes through.
  // A newline comes out as \x0a.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

// Owns one descriptor, with -1 for none. Declaring the move operations rules out copies, so a
// descriptor is closed once, by its last holder.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Entry {
  zip_uint64_t index = 0;
  std::string name;              // without a folder's trailing "/"
  std::vector<std::string> parts;
  bool folder = false;
  std::uint64_t declared = 0;
};

// The parts of a safe relative name; none when the name is unsafe.
std::optional<std::vector<std::string>> safe_parts(std::string_view name, bool& trailing_slash) {
  trailing_slash = false;
  if (name.empty() || name.front() == '/') return std::nullopt;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '\\') return std::nullopt;
  // One trailing slash marks a folder and is dropped: lib/ gives lib. A second one is left in
  // place and makes an empty part, which is refused.
  if (name.back() == '/') {
    trailing_slash = true;
    name.remove_suffix(1);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto slash = name.find('/', start);
    // lib/deep/a.so gives lib, deep and a.so. In a//b the second part starts at the second slash
    // and is empty.
    const auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

std::expected<std::vector<Entry>, ExtractError> checked_entries(zip_t* z, const ExtractLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  // A negative count has to be caught before the cast, which would turn it into a huge number.
  if (count < 0) return refuse(ExtractFailure::unreadable, "the archive can't be read");
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return refuse(ExtractFailure::too_many_entries,
                  fmt::format("the archive holds {} entries, more than {}", count, limits.max_entries));
  }
  std::vector<Entry> entries;
  // names finds a path listed twice. folders also takes in the parents that paths imply, for
  // lib/deep/a.so both lib and lib/deep, so a path used as file and folder shows up in the last
  // loop.
  std::set<std::string> names, files, folders;
  std::uint64_t declared = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    // Raw gives the name's stored bytes without character set conversion, so the bytes checked
    // here are the ones used to create files.
    const char* raw = zip_get_name(z, i, ZIP_FL_ENC_RAW);
    if (!raw) return refuse(ExtractFailure::unreadable, "the archive can't be read");
    const std::string_view name(raw);
    auto unsafe = [&](std::string_view why) {
      return refuse(ExtractFailure::unsafe_path, fmt::format("unsafe entry \"{}\": {}", shown(name), why));
    };
    bool trailing_slash = false;
    auto parts = safe_parts(name, trailing_slash);
    if (!parts) return unsafe("not a plain relative name");

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, i, ZIP_FL_ENC_RAW, &st) != 0) return refuse(ExtractFailure::unreadable, "the archive can't be read");
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return unsafe("encrypted");

    bool folder = trailing_slash;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // The high 16 bits are read as a Unix mode only when the entry says it was made on Unix. Type
    // 0 means none was recorded, and then the trailing slash alone decides whether it is a folder.
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      const mode_t mode = static_cast<mode_t>(attributes >> 16);
      const mode_t type = mode & S_IFMT;
      if (type == S_IFDIR) folder = true;
      else if (type != 0 && type != S_IFREG) return unsafe("a link or a special file");
      // Catches a name ending in a slash whose mode says regular file, which the test above lets
      // through.
      if (trailing_slash && type != 0 && type != S_IFDIR) return unsafe("a link or a special file");
    }
    // unpack only creates a folder, so any data under it would be dropped silently.
    if (folder && st.size != 0) return unsafe("a folder with contents");

    Entry e;
    e.index = i;
    e.parts = std::move(*parts);
    e.name = join(e.parts, e.parts.size());
    e.folder = folder;
    e.declared = st.size;
    // e.name has lost its trailing slash, so a/ followed by a is caught here as well.
    if (!names.insert(e.name).second) return unsafe("named twice");
    (folder ? folders : files).insert(e.name);
    for (std::size_t k = 1; k < e.parts.size(); ++k) folders.insert(join(e.parts, k));
    if (!folder) {
      declared += st.size;
      if (declared > limits.max_bytes) {
        return refuse(ExtractFailure::too_large, fmt::format("the archive unpacks to more than {} bytes", limits.max_bytes));
      }
    }
    entries.push_back(std::move(e));
  }
  // Has to wait until all entries are in: a may come before the a/b that makes it a folder.
  for (const auto& f : files) {
    if (folders.contains(f)) {
      return refuse(ExtractFailure::unsafe_path, fmt::format("unsafe entry \"{}\": both a file and a folder", shown(f)));
    }
  }
  return entries;
}

std::string errno_text(int err) { return std::strerror(err); }

// Opens (creating as needed) the folder `parts[0..count)` under `root`, never following a
// link. New folders are recorded so they can be flushed.
std::expected<Fd, ExtractError> open_folder(int root, const std::vector<std::string>& parts, std::size_t count,
                                            std::map<std::string, bool>& made) {
  // A copy of root lets current own and close whatever it holds while the caller keeps its own
  // descriptor. With count 0 the copy is the result.
  Fd current(::dup(root));
  if (current.fd < 0) return refuse(ExtractFailure::io, errno_text(errno));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = join(parts, i + 1);
    // An existing name is fine, since files share folders; the open below fails if it is a link or
    // not a folder. The fchmod after that sets the mode exactly, as mkdirat's is cut by the umask.
    if (::mkdirat(current.fd, parts[i].c_str(), 0755) == 0) {
      made[path] = true;
    } else if (errno != EEXIST) {
      return refuse(ExtractFailure::io, fmt::format("can't create \"{}\": {}", shown(path), errno_text(errno)));
    }
    Fd next(::openat(current.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return refuse(ExtractFailure::io, fmt::format("can't open \"{}\": {}", shown(path), errno_text(errno)));
    ::fchmod(next.fd, 0755);
    current = std::move(next);
  }
  return current;
}

std::expected<void, ExtractError> write_all(int fd, const char* data, std::size_t n, const std::string& name) {
  while (n > 0) {
    // write may take only part: if 100,000 of 262,144 bytes go, the loop continues with 162,144.
    // EINTR means nothing was written, so the call is repeated.
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return refuse(ExtractFailure::io, fmt::format("can't write \"{}\": {}", shown(name), errno_text(errno)));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

std::expected<std::vector<ExtractedEntry>, ExtractError> unpack(zip_t* z, const std::vector<Entry>& entries, int root,
                                                                 const ExtractOptions& options) {
  std::map<std::string, bool> made;
  std::vector<ExtractedEntry> out;
  std::uint64_t written = 0;
  std::vector<char> buffer(kBufferBytes);
  for (const auto& e : entries) {
    if (e.folder) {
      auto dir = open_folder(root, e.parts, e.parts.size(), made);
      if (!dir) return std::unexpected(dir.error());
      out.push_back({e.name, true, 0});
      continue;
    }
    // Every checked entry has at least one part, so size() - 1 can't wrap; for a file at the top
    // it is 0 and gives the root.
    auto parent = open_folder(root, e.parts, e.parts.size() - 1, made);
    if (!parent) return std::unexpected(parent.error());
    // The callback is optional, and calling an empty std::function would throw, so it is tested
    // first.
    const mode_t mode = options.executable && options.executable(e.name) ? 0755 : 0644;
    // O_EXCL makes creation fail if the name is there, so nothing is overwritten, even where the
    // file system treats two differing names as one.
    Fd file(::openat(parent->fd, e.parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.fd < 0) return refuse(ExtractFailure::io, fmt::format("can't create \"{}\": {}", shown(e.name), errno_text(errno)));
    std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(z, e.index, 0));
    if (!in) {
      return refuse(ExtractFailure::unreadable,
                    fmt::format("can't read \"{}\" from the archive: {}", shown(e.name), zip_strerror(z)));
    }
    std::uint64_t size = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        return refuse(ExtractFailure::unreadable, fmt::format("can't read \"{}\" from the archive: {}", shown(e.name),
                                                              zip_file_strerror(in.get())));
      }
      if (got == 0) break;
      written += static_cast<std::uint64_t>(got);
      // Checked before the write, so no more than the limit reaches the disk. A header may claim
      // 1,000 bytes for data that inflates to 8 MiB, so the declared sizes alone don't settle it.
      if (written > options.limits.max_bytes) {
        return refuse(ExtractFailure::too_large,
                      fmt::format("the archive unpacks to more than {} bytes", options.limits.max_bytes));
      }
      if (auto w = write_all(file.fd, buffer.data(), static_cast<std::size_t>(got), e.name); !w) return std::unexpected(w.error());
      size += static_cast<std::uint64_t>(got);
    }
    // The umask can narrow the mode given at creation, say 0755 to 0700 under 077, so it is set
    // again.
    if (::fchmod(file.fd, mode) != 0 || ::fsync(file.fd) != 0) {
      return refuse(ExtractFailure::io, fmt::format("can't write \"{}\": {}", shown(e.name), errno_text(errno)));
    }
    out.push_back({e.name, false, size});
  }
  // Deepest folders first, then the root, so every new name is on disk.
  std::vector<std::string> folders;
  for (const auto& [path, _] : made) folders.push_back(path);
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& path : folders) {
    Fd dir(::openat(root, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Flushing a file does not cover its name; that needs its folder flushed.
    if (dir.fd < 0 || ::fsync(dir.fd) != 0) {
      return refuse(ExtractFailure::io, fmt::format("can't flush \"{}\": {}", shown(path), errno_text(errno)));
    }
  }
  if (::fsync(root) != 0) return refuse(ExtractFailure::io, fmt::format("can't flush the target: {}", errno_text(errno)));
  return out;
}

}  // namespace

std::expected<std::vector<ExtractedEntry>, ExtractError> extract_zip(const std::filesystem::path& zip,
                                                                     const std::filesystem::path& into,
                                                                     const ExtractOptions& options) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(zip.c_str(), ZIP_RDONLY, &err));
  if (!z) {
    zip_error_t e;
    // The message belongs to e, so it is copied into text before e is released.
    zip_error_init_with_code(&e, err);
    std::string text = fmt::format("the archive can't be read: {}", zip_error_strerror(&e));
    zip_error_fini(&e);
    return refuse(ExtractFailure::unreadable, std::move(text));
  }
  auto entries = checked_entries(z.get(), options.limits);
  if (!entries) return std::unexpected(entries.error());

  // mkdir fails on anything already there, and returning here skips the cleanup, so an existing
  // folder is left untouched. It makes one level only: the parent must exist.
  if (::mkdir(into.c_str(), 0755) != 0) {
    return refuse(ExtractFailure::io, fmt::format("can't create {}: {}", into.string(), errno_text(errno)));
  }
  // The lambda brings every failure after mkdir to one place, with the folder descriptors closed
  // before the tree is removed.
  auto result = [&]() -> std::expected<std::vector<ExtractedEntry>, ExtractError> {
    Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0 || ::fchmod(root.fd, 0755) != 0) {
      return refuse(ExtractFailure::io, fmt::format("can't open {}: {}", into.string(), errno_text(errno)));
    }
    auto unpacked = unpack(z.get(), *entries, root.fd, options);
    if (!unpacked) return unpacked;
    // The target's own name, in its parent.
    Fd parent(::open(into.parent_path().empty() ? "." : into.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0 || ::fsync(parent.fd) != 0) {
      return refuse(ExtractFailure::io, fmt::format("can't flush the folder of {}: {}", into.string(), errno_text(errno)));
    }
    return unpacked;
  }();
  if (!result) {
    // The error code overload reports a failed removal without throwing, and the first error stays
    // the one returned.
    std::error_code ec;
    std::filesystem::remove_all(into, ec);
  }
  return result;
}

}  // namespace zv::archive
