/*
 * Finds the user-data folders of the supported browsers, lists their profiles, and copies one
 * profile's bookmarks into a workspace. Listing and importing start from the same folder search
 * and read files through the same steps: a bounded read with a UTF-8 check, a nesting check, then
 * the JSON parse. An import does its file work before it locks the database, then walks the JSON
 * roots inside one transaction. The walk keeps its counts in a single Importer, whose result is
 * returned only when each insert has succeeded.
 */
#include "browsing/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "browsing/bookmarks.h"
#include "browsing/history.h"
#include "core/uuid.h"
#include "core/zone.h"
#include "store/transaction.h"
#include "store/zoom.h"

namespace zv::browsing {

namespace fs = std::filesystem;
using store::kLocalUserId;

void to_json(Json& j, const BrowserProfile& p) {
  j = Json::object();
  j["browser"] = p.browser;
  j["dir"] = p.dir;
  j["name"] = p.name;
}

void to_json(Json& j, const BookmarkImportResult& r) {
  j = Json::object();
  j["folders"] = r.folders;
  j["bookmarks"] = r.bookmarks;
}

namespace {

// lstat looks at the link itself, so a link to a regular file is refused too.
bool is_regular_no_link(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Decodes each sequence to its code point, because the byte pattern alone would accept forms that
// UTF-8 forbids. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, and passes; C0 AF has the right
// pattern but gives 0x2F, which needs only one byte, and fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + n and must lie inside the text. A lone C3 at the end
    // has n = 1 and is refused here, before the loop would read past the end.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// An unset variable and an empty one both come back as an empty string.
std::string env_or(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path config_home() {
  const std::string xdg = env_or("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  return fs::path(env_or("HOME")) / ".config";
}

// Profile folder names are keys of the browser's own file: one plain path component only.
bool is_single_component(std::string_view name) {
  // A NUL is refused because c_str() would end the path there, and the system calls would see
  // another name than the one checked here.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<Json> parse_json_text(std::string_view text) {
  // Runs before the parser, and also bounds the recursion of Importer::children. A folder costs
  // two levels, its object and its "children" array, and the first entries sit at level 5, so a
  // limit of 128 allows at most 62 folders inside each other.
  if (nests_deeper_than(text, kMaxImportNesting)) return fail("nesting too deep");
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library's messages open with a bracketed tag such as "[json.exception.parse_error.101]
    // "; only the text after it is kept for the user.
    if (auto cut = what.find("] "); cut != std::string::npos) what = what.substr(cut + 2);
    return fail(std::move(what));
  }
}

Result<Json> read_json_file(const fs::path& path, std::uint64_t max_bytes) {
  auto text = ZV_TRY(read_profile_file(path, max_bytes));
  return parse_json_text(text);
}

// Returns null when a level is missing or is no object. The pointer goes into `local_state`, so it
// is valid only while that document lives and stays unchanged.
const Json* info_cache_of(const Json& local_state) {
  if (!local_state.is_object()) return nullptr;
  auto p = local_state.find("profile");
  if (p == local_state.end() || !p->is_object()) return nullptr;
  auto c = p->find("info_cache");
  if (c == p->end() || !c->is_object()) return nullptr;
  return &*c;
}

// Changes A to Z only and ignores the locale; the bytes of multi-byte UTF-8 characters are never
// in that range, so names stay valid.
std::string ascii_lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// State of one running import. It holds references and a view, so it must not outlive the locked
// database or the caller's workspace id.
struct Importer {
  store::Db& db;
  const Clock& clock;
  std::string_view workspace_id;
  BookmarkImportResult result;

  std::int64_t now() const { return std::max<std::int64_t>(clock.now_ms(), 0); }

  Result<std::string> folder(std::string_view parent, std::string_view title, std::int64_t position) {
    auto id = ZV_TRY(insert_bookmark_folder(db, clock, workspace_id, parent, title, position));
    // Reached only after a successful insert, since ZV_TRY leaves the function on an error.
    ++result.folders;
    return id;
  }

  // A missing key and a value of another type both give an empty string, which callers treat as no
  // name or no known type.
  static std::string text_of(const Json& node, const char* key) {
    auto it = node.find(key);
    return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // Copies the entries below `node` under `parent`, calling itself for each folder. A node without
  // a "children" array adds nothing and is no error, while a failed insert goes up through every
  // level and ends the import.
  Result<void> children(std::string_view parent, const Json& node) {
    if (!node.is_object()) return {};
    auto kids = node.find("children");
    if (kids == node.end() || !kids->is_array()) return {};
    // Read once, before the first insert: positions are base + i, and reading it again inside the
    // loop would count the rows just added. A second root copied into the same parent gets a new
    // base behind the first one's entries.
    const std::int64_t base = next_bookmark_position(db, workspace_id, parent);
    std::int64_t i = -1;
    for (const auto& child : *kids) {
      // Counts skipped entries as well, so order is kept but positions can have gaps: with base 0
      // and entries 2 to 5 refused, the next one lands at 6.
      ++i;
      if (!child.is_object()) continue;
      const std::string type = text_of(child, "type");
      const std::string name = text_of(child, "name");
      if (type == "url") {
        auto u = child.find("url");
        if (u == child.end() || !u->is_string()) continue;
        const std::string url = u->get<std::string>();
        // Entries with other schemes or too long an address are left out without failing the
        // import.
        if (!is_web_address(url) || url.size() > kMaxUrlBytes) continue;
        const std::string title = name.empty() ? url : cut_at_char(name, kMaxTitleBytes);
        ZV_CHECK(db.execute(
            "INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            uuid_v4(), kLocalUserId, workspace_id, url, title, parent, base + i, now()));
        ++result.bookmarks;
      } else if (type == "folder") {
        auto id = ZV_TRY(folder(parent, name.empty() ? std::string("Folder") : cut_at_char(name, kMaxTitleBytes),
                                base + i));
        // `id` is a local string that outlives this call, so passing it on as a view is sound. The
        // folder's row exists before its children name it as parent.
        ZV_CHECK(children(id, child));
      }
    }
    return {};
  }
};

}  // namespace

// Stops at the first bracket past the limit, so the rest of a hostile text is not scanned. With
// limit 2, "[{}]" reaches 2 and passes, while "[[[" fails at the third bracket. Unbalanced closing
// brackets are left to the parser.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string and brackets after it are still
      // not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

Result<std::string> read_profile_file(const fs::path& path, std::uint64_t max_bytes) {
  // No link is followed and nothing but a regular file is read: a FIFO would block, a
  // device would never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("{}", std::strerror(errno));
  // Closes the descriptor on every return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Asks the open descriptor and not the path, so the file whose type and size are checked is the
  // one that is read. O_NONBLOCK above lets the open of a FIFO return, so that this check can
  // refuse it.
  if (::fstat(fd, &st) != 0) return fail("{}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail("file is larger than {} bytes", max_bytes);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until the buffer is full. A file that grows
  // meanwhile is read only up to its first size; one that shrinks ends at n == 0 and the buffer is
  // cut to what came.
  while (got < out.size()) {
    const auto n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", std::strerror(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  if (!valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

std::vector<BrowserDataDir> browser_user_data_dirs() {
  const fs::path config = config_home();
  const fs::path home = env_or("HOME");
  struct Candidate {
    const char* key;
    const char* label;
    std::vector<fs::path> dirs;
  };
  const std::vector<Candidate> table = {
      {"chrome", "Chrome", {config / "google-chrome", home / ".var/app/com.google.Chrome/config/google-chrome"}},
      {"chromium",
       "Chromium",
       {config / "chromium", home / "snap/chromium/common/chromium",
        home / ".var/app/org.chromium.Chromium/config/chromium"}},
      {"edge", "Edge", {config / "microsoft-edge", home / ".var/app/com.microsoft.Edge/config/microsoft-edge"}},
  };
  std::vector<BrowserDataDir> out;
  for (const auto& c : table) {
    for (const auto& d : c.dirs) {
      // Only the first match of each browser counts, so the order of a row's folders is a
      // preference: a second installation of the same browser is not listed.
      if (is_regular_no_link(d / "Local State")) {
        out.push_back({c.key, c.label, d});
        break;
      }
    }
  }
  return out;
}

std::vector<BrowserProfile> list_browser_profiles() {
  std::vector<BrowserProfile> out;
  for (const auto& b : browser_user_data_dirs()) {
    auto state = read_json_file(b.dir / "Local State", kMaxLocalStateBytes);
    // A browser whose file can't be read or parsed is skipped, so it does not hide the profiles of
    // the others.
    if (!state) continue;
    const Json* cache = info_cache_of(*state);
    if (!cache) continue;
    std::vector<BrowserProfile> found;
    for (const auto& [dir, entry] : cache->items()) {  // a JSON object keeps its keys in byte order
      if (!is_single_component(dir)) continue;
      struct stat st{};
      // Asks only whether the entry exists. Its type, size and content are checked when it is
      // imported, so a listed profile can still be refused then.
      if (::lstat((b.dir / dir / "Bookmarks").c_str(), &st) != 0) continue;
      std::string name = dir;
      if (entry.is_object()) {
        if (auto n = entry.find("name"); n != entry.end() && n->is_string()) name = n->get<std::string>();
      }
      found.push_back({b.key, dir, std::move(name)});
    }
    // Sorts within one browser, so the browsers keep their own order. Profiles whose names differ
    // only in case stay in the order of their folder names, because the sort is stable.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& z) { return ascii_lower(a.name) < ascii_lower(z.name); });
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::string import_folder_title(std::string_view label, std::string_view profile, std::int64_t now_ms) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A time before 1970 counts as 0. The month is 1 to 12, hence the - 1 for the table below.
  const LocalDay day = local_day_parts(std::max<std::int64_t>(now_ms, 0) / 1000);
  return fmt::format("Imported from {} \u00b7 {} ({:02} {} {:04})", label, profile, day.day, kMonths[day.month - 1],
                     day.year);
}

Result<BookmarkImportResult> import_browser_bookmarks(store::DbState& state, const Clock& clock,
                                                      std::string_view workspace_id, std::string_view browser,
                                                      std::string_view dir) {
  // Points into `dirs`, which must therefore stay alive and unchanged until the function ends.
  const BrowserDataDir* b = nullptr;
  const auto dirs = browser_user_data_dirs();
  for (const auto& d : dirs)
    if (d.key == browser) b = &d;
  if (!b) return fail("unknown browser");
  // One real folder directly in the browser's own folder: no "..", no link out of it.
  struct stat st{};
  if (!is_single_component(dir) || ::lstat((b->dir / std::string(dir)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("unknown profile");
  auto text = read_profile_file(b->dir / std::string(dir) / "Bookmarks", kMaxBookmarksFileBytes);
  if (!text) return fail("read bookmarks: {}", text.error().message);
  auto bookmarks = parse_json_text(*text);
  if (!bookmarks) return fail("parse bookmarks: {}", bookmarks.error().message);
  // The parsed document has its own copies, so the text, up to 32 MiB, can go before the database
  // work starts.
  text->clear();
  text->shrink_to_fit();
  if (!bookmarks->is_object() || !bookmarks->contains("roots") || !(*bookmarks)["roots"].is_object())
    return fail("no roots");
  const Json& roots = (*bookmarks)["roots"];
  std::string profile_name(dir);
  // The name is only for the folder title: if this file can't be used, the import goes on with the
  // folder name.
  if (auto local = read_json_file(b->dir / "Local State", kMaxLocalStateBytes)) {
    if (const Json* cache = info_cache_of(*local)) {
      if (auto e = cache->find(std::string(dir)); e != cache->end() && e->is_object()) {
        if (auto n = e->find("name"); n != e->end() && n->is_string()) profile_name = n->get<std::string>();
      }
    }
  }
  const std::string label = b->label;
  // Locked only now, so slow file reads and refused imports don't keep other users of the database
  // waiting.
  auto db = ZV_TRY(state.lock("bookmarks: import"));
  return store::in_transaction(*db, [&]() -> Result<BookmarkImportResult> {
    Importer im{*db, clock, workspace_id, {}};
    auto count = db->query_value<std::int64_t>(
        "SELECT (SELECT COUNT(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2) + (SELECT COUNT(*) FROM "
        "bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2)",
        kLocalUserId, workspace_id);
    // Must be worked out before the first insert; afterwards the bar's own rows would make an
    // empty workspace look filled.
    const bool empty = !(count && *count && **count > 0);
    if (auto bar = roots.find("bookmark_bar"); bar != roots.end()) ZV_CHECK(im.children(kBarRoot, *bar));
    std::string target(kOtherRoot);
    // In a filled workspace "other" and "synced" go into a new dated folder, made even when both
    // are empty, while the bar's entries are always appended to the existing bar.
    if (!empty) {
      const std::int64_t position = next_bookmark_position(*db, workspace_id, kOtherRoot);
      target = ZV_TRY(im.folder(kOtherRoot, import_folder_title(label, profile_name, clock.now_ms()), position));
    }
    if (auto other = roots.find("other"); other != roots.end()) ZV_CHECK(im.children(target, *other));
    if (auto synced = roots.find("synced"); synced != roots.end()) ZV_CHECK(im.children(target, *synced));
    return im.result;
  });
}

}  // namespace zv::browsing
