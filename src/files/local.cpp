/*
 * Turns paths on disk into records the front end can show and hand back, without losing the paths'
 * own bytes. A picked folder goes through pick_folder_record and walk_folder to the recursive
 * walk, which gives each file both a readable text and its raw path. The remember functions store
 * that text as a key to the raw path, and file_chosen and folder_chosen look it up under the same
 * mutex. The rest keeps a small id file in the data folder and makes the cache folder for opened
 * copies.
 */
#include "files/local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/uuid.h"

namespace zv::files {

namespace {

// Gives the byte length of the UTF-8 character at i, or 0 when the bytes there do not form one.
// The lead byte sets the length: 0xE2 >> 4 is 0xE, so 3, while a stray 0x82 fits no pattern and
// gives 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // Overlong forms and surrogates are not text either.
  const auto b1 = static_cast<unsigned char>(s[i + (n > 1 ? 1 : 0)]);
  if (n == 2 && c < 0xC2) return 0;
  // E0 80 80 would spell U+0000 in three bytes, and ED A0 80 is the surrogate U+D800; both give 0.
  if (n == 3 && ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && b1 < 0x90) || c > 0xF4 || (c == 0xF4 && b1 >= 0x90))) return 0;
  return n;
}

using Seen = std::set<std::pair<dev_t, ino_t>>;

Result<void> walk(const std::filesystem::path& dir, const std::string& prefix, std::vector<FolderEntry>& out,
                  Seen& seen) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(std::strerror(errno));
  // The names are read in full and the folder closed before going deeper, so a deep tree does not
  // hold one open descriptor per level.
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) {
    return std::string_view(a).compare(b) < 0;
  });
  for (const auto& raw : names) {
    FolderEntry entry;
    entry.name = lossy_text(raw);
    entry.rel = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    entry.parent = prefix;
    // Built from the raw name, since the lossy one may name nothing on disk.
    const auto path = dir / raw;
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder. When it fails, as for a
    // dangling link, the entry is listed as a file.
    entry.is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!entry.is_dir) {
      entry.local_path = lossy_text(path.string());
      entry.real_path = path.string();
      out.push_back(std::move(entry));
      continue;
    }
    // Copied out because entry is moved from on the next line and the recursion needs this as its
    // prefix.
    const std::string rel = entry.rel;
    out.push_back(std::move(entry));
    if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
    ZV_CHECK(walk(path, rel, out, seen));
  }
  return {};
}

}  // namespace

Json to_json(const FolderEntry& e) {
  Json j = Json::object();
  j["rel"] = e.rel;
  j["parent"] = e.parent;
  j["name"] = e.name;
  j["isDir"] = e.is_dir;
  j["localPath"] = e.local_path;
  return j;
}

Json to_json(const PickedFolder& f) {
  Json entries = Json::array();
  for (const auto& e : f.entries) entries.push_back(to_json(e));
  Json j = Json::object();
  j["name"] = f.name;
  j["entries"] = std::move(entries);
  return j;
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_len(bytes, i);
    // One byte is skipped per bad spot, so a cut-off E2 82 at the end becomes two U+FFFD and a
    // good character right after a bad byte is kept.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

Result<void> walk_folder(const std::filesystem::path& dir, const std::string& prefix, std::vector<FolderEntry>& out) {
  Seen seen;
  struct stat st{};
  // The root counts as walked from the start, so a link inside it that leads back is listed but
  // not entered.
  if (::stat(dir.c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});
  return walk(dir, prefix, out, seen);
}

Result<PickedFolder> pick_folder_record(const std::filesystem::path& dir) {
  PickedFolder f;
  auto clean = dir.lexically_normal();
  std::string name = clean.filename().string();
  if (name.empty()) name = clean.parent_path().filename().string();  // "a/b/" names b
  f.name = name.empty() ? "Folder" : lossy_text(name);
  // Walks dir as given, not clean: dropping "a/.." by text can name another folder when a is a
  // link.
  ZV_CHECK(walk_folder(dir, "", f.entries));
  return f;
}

std::string remember_file(ChosenPaths& c, const std::filesystem::path& real) {
  std::string text = lossy_text(real.string());
  std::lock_guard l(c.mutex);
  c.files[text] = real;
  return text;
}
std::string remember_folder(ChosenPaths& c, const std::filesystem::path& real) {
  std::string text = lossy_text(real.string());
  std::lock_guard l(c.mutex);
  c.folders[text] = real;
  return text;
}
void remember_walk(ChosenPaths& c, const PickedFolder& folder) {
  // One lock covers the whole walk, so a lookup sees none of its files or all of them.
  std::lock_guard l(c.mutex);
  for (const auto& e : folder.entries)
    if (!e.is_dir) c.files[e.local_path] = e.real_path;
}
std::optional<std::filesystem::path> file_chosen(ChosenPaths& c, const std::string& text) {
  std::lock_guard l(c.mutex);
  auto it = c.files.find(text);
  if (it == c.files.end()) return std::nullopt;
  return it->second;
}
std::optional<std::filesystem::path> folder_chosen(ChosenPaths& c, const std::string& text) {
  std::lock_guard l(c.mutex);
  auto it = c.folders.find(text);
  if (it == c.folders.end()) return std::nullopt;
  return it->second;
}

Result<std::string> lock_holder_id(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return fail("unknown path");
  static std::mutex made_once;
  std::lock_guard l(made_once);
  const auto file = data_dir / kHolderFile;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto b = text.find_first_not_of(" \t\r\n\f\v");
      // The text equals its lossy form only when it is well-formed UTF-8. A blank or ill-formed
      // file falls through and gets a new id.
      if (b != std::string::npos && lossy_text(text) == text) {
        const auto e = text.find_last_not_of(" \t\r\n\f\v");
        return text.substr(b, e - b + 1);
      }
    }
  }
  std::string id = uuid_v4();
  std::ofstream(file, std::ios::binary | std::ios::trunc) << id;
  return id;
}

Result<std::filesystem::path> open_copies_dir() {
  std::filesystem::path base;
  if (const char* d = std::getenv("ZORVANE_DATA_DIR"); d && *d) {
    base = std::filesystem::path(d) / "cache";
  } else if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/') {
    // A relative XDG_CACHE_HOME is passed over in favour of HOME, while ZORVANE_DATA_DIR is taken
    // as it stands.
    base = std::filesystem::path(c) / "zorvane";
  } else if (const char* h = std::getenv("HOME"); h && *h == '/') {
    base = std::filesystem::path(h) / ".cache" / "zorvane";
  } else {
    return fail("unknown path");
  }
  const auto dir = base / "cfm-open";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  // Set explicitly because create_directories leaves the mode of an existing folder alone.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(std::strerror(errno));
  return dir;
}

}  // namespace zv::files
