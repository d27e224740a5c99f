/*
 * Saves a web or data address to a file the user names. start_save_as turns the address into a
 * job, wires the dialog and the notice to the app, and runs save_url_to_file on a thread of its
 * own. There the dialog comes before the bytes, which go into a temporary file beside the chosen
 * path, decoded from the data address or streamed by libcurl through a Sink. finish_file then
 * renames it, so the chosen name never holds a half-written download.
 */
#include "webviews/save_as.h"

#include "store/private_files.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "notices/alerts.h"
#include "tabs/views.h"
#include "webviews/downloads.h"

namespace zv::webviews {

namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

// Looks up the bare type: parameters after the first semicolon, outer blanks and case do not
// count, so "Image/PNG; q=1" gives png. An empty or unlisted type gives none.
std::optional<std::string> extension_for_media_type(std::string_view media_type) {
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", "png"},      {"image/jpeg", "jpg"},    {"image/jpg", "jpg"},
      {"image/pjpeg", "jpg"},    {"image/gif", "gif"},     {"image/webp", "webp"},
      {"image/svg+xml", "svg"},  {"image/bmp", "bmp"},     {"image/x-ms-bmp", "bmp"},
      {"image/avif", "avif"},    {"image/x-icon", "ico"},  {"image/vnd.microsoft.icon", "ico"},
      {"image/tiff", "tif"},     {"application/pdf", "pdf"}, {"application/zip", "zip"},
      {"application/json", "json"}, {"text/html", "html"}, {"text/plain", "txt"},
  };
  const std::string type = lower_ascii(trim(media_type.substr(0, media_type.find(';'))));
  if (type.empty()) return std::nullopt;
  for (const auto& [t, ext] : kTable)
    if (t == type) return std::string(ext);
  return std::nullopt;
}

// The text behind the last dot, in lower case, when it looks like an extension: one to five ASCII
// letters or digits, not digits alone. "a.tar.GZ" gives gz; "report.2024" gives none, so that name
// can still gain an extension.
std::optional<std::string> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return std::nullopt;
  bool all_digits = true;
  for (char c : ext) {
    // isalnum follows the locale and may accept bytes above 0x7f, hence the second test.
    if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
    if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
  }
  if (all_digits) return std::nullopt;
  return lower_ascii(ext);
}

// A data address is named image plus the listed extension, else plus the subtype when that has one
// to five characters, else bin: font/woff2 gives image.woff2, application/octet-stream gives
// image.bin.
std::string save_name_for(std::string_view url) {
  if (url.starts_with("data:")) {
    const auto rest = url.substr(5);
    const auto type = rest.substr(0, std::min(rest.find_first_of(";,"), rest.size()));
    if (auto ext = extension_for_media_type(type)) return "image." + *ext;
    const auto slash = type.rfind('/');
    const auto tail = slash == std::string_view::npos ? std::string_view() : type.substr(slash + 1);
    return "image." + (tail.size() >= 1 && tail.size() <= 5 ? std::string(tail) : std::string("bin"));
  }
  // Query and fragment go first, so a slash inside them is not taken for a folder: /a/b.png?u=/c
  // gives b.png. Percent escapes stay as written.
  const auto path = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  const auto slash = path.rfind('/');
  std::string last = trim(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // One file name, never a way out of the chosen folder.
  for (auto& c : last)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  if (last.empty() || last == "." || last == "..") return "download";
  return last;
}

namespace {

// Owns one curl handle and frees it on every way out. h is null when curl cannot start, which the
// callers check. Pass it by reference: a copy would free the handle twice.
struct Curl {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Curl() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// Shared by the HEAD request and the download, so both follow redirects by the same rules. libcurl
// copies these strings, so the temporary user agent may go at once.
void common_options(Curl& c, const SaveJob& job) {
  curl_easy_setopt(c.h, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, std::string(kSaveUserAgent).c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 10L);
  // Saves run on threads of their own, where curl must not use signals for its timeouts.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, job.limits.connect_timeout_s);
  if (job.referer && !job.referer->empty()) curl_easy_setopt(c.h, CURLOPT_REFERER, job.referer->c_str());
}

bool visible_ascii(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return false;
  }
  return true;
}

// Asks for the headers only, to learn an extension before the dialog opens. A failure gives none
// and the save goes on with the name as it was.
std::optional<std::string> head_extension(const SaveJob& job) {
  Curl c;
  if (!c.h) return std::nullopt;
  common_options(c, job);
  curl_easy_setopt(c.h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, job.limits.head_timeout_ms);
  if (curl_easy_perform(c.h) != CURLE_OK) return std::nullopt;
  char* type = nullptr;
  curl_easy_getinfo(c.h, CURLINFO_CONTENT_TYPE, &type);
  if (!type || !visible_ascii(type)) return std::nullopt;
  return extension_for_media_type(type);
}

// What the two curl callbacks share with save_url_to_file. curl's result code only says that a
// callback ended the transfer, so the flags keep the real reason for the message.
struct Sink {
  std::FILE* file = nullptr;
  std::int64_t written = 0;
  std::int64_t cap = 0;
  bool over_cap = false;
  bool write_failed = false;
  std::stop_token stop;
  std::int64_t idle_ms = 30000;
  // No real count is -1, so the first progress call counts as a change and starts the idle time.
  curl_off_t last_bytes = -1;
  std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Returning less than was offered makes curl end the transfer. The cap is tested before writing,
// so the file never grows past it: with a cap of 100 and 90 written, 10 more bytes pass and 11 do
// not.
size_t write_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (s->written + static_cast<std::int64_t>(bytes) > s->cap) {
    s->over_cap = true;
    return 0;
  }
  if (std::fwrite(data, 1, bytes, s->file) != bytes) {
    s->write_failed = true;
    return 0;
  }
  s->written += static_cast<std::int64_t>(bytes);
  return bytes;
}

// Stops on request, and when no byte came for the idle time (however fast the start was).
int on_progress(void* user, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
  auto* s = static_cast<Sink*>(user);
  // A nonzero return aborts the transfer. A stop sets no flag of its own, so after a 200 it is
  // reported as a general download failure.
  if (s->stop.stop_requested()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (now_bytes != s->last_bytes) {
    s->last_bytes = now_bytes;
    s->last_change = now;
    return 0;
  }
  if (now - s->last_change > std::chrono::milliseconds(s->idle_ms)) {
    s->stalled = true;
    return 1;
  }
  return 0;
}

// A new temporary file beside `target`, open for writing.
Result<std::pair<fs::path, std::FILE*>> temp_beside(const fs::path& target) {
  // The same folder lets the final rename be a single step within one file system. mkstemps fills
  // in the X's, so pattern holds the real path afterwards; 5 is the length of ".part".
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX.part")).string();
  const int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) return fail("cannot write in {}", target.parent_path().string());
  // The saved file is the user's: the modes their umask gives, not the temporary's 0600.
  store::hand_to_user(fd);
  std::FILE* f = ::fdopen(fd, "wb");
  // fdopen takes the descriptor over only on success, so on failure it is still ours to close.
  if (!f) {
    ::close(fd);
    std::error_code ec;
    fs::remove(pattern, ec);
    return fail("cannot write in {}", target.parent_path().string());
  }
  return std::pair{fs::path(pattern), f};
}

// Moves `temp` to `target` only when nothing has that name, in one step: a file that
// appears meanwhile is never replaced.
bool move_if_free(const fs::path& temp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // On other errors, such as a taken name, temp stays where it is for the caller to deal with.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that rename: a hard link fails just as surely on a taken name.
  if (::link(temp.c_str(), target.c_str()) != 0) return false;
  ::unlink(temp.c_str());
  return true;
}

// The written file takes its name: the path the dialog confirmed (the user agreed there to
// replace a file of that name), or, when that path has no extension and the content gives
// one, the path with it added, but only while nothing has that name: the user never saw it.
Result<fs::path> finish_file(std::FILE* f, const fs::path& temp, const fs::path& chosen,
                             const std::optional<std::string>& ext) {
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up first here. Then
  // nothing is renamed and the temporary is removed.
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (closed && chosen.extension().empty() && ext) {
    fs::path with_ext = chosen;
    with_ext += "." + *ext;
    // A chosen "photo" with PNG content becomes photo.png; if that name is taken, the rename below
    // uses "photo" itself.
    if (move_if_free(temp, with_ext)) return with_ext;
  }
  if (closed) fs::rename(temp, chosen, ec);
  if (!closed || ec) {
    fs::remove(temp, ec);
    return fail("could not write {}", chosen.string());
  }
  return chosen;
}

Result<fs::path> failed(const SaveDesktop& desktop, const std::string& name, const std::string& reason) {
  if (desktop.notice) desktop.notice("Save failed", name + ": " + reason);
  return fail("{}", reason);
}

}  // namespace

// Blocks until the save is over. Gives the path written, an empty path when the dialog was
// cancelled, or an error that has already gone to the notice.
Result<fs::path> save_url_to_file(const SaveJob& job, const SaveDesktop& desktop, std::stop_token stop) {
  const bool data = job.url.starts_with("data:");
  if (!data && !(job.url.starts_with("http://") || job.url.starts_with("https://")))
    return failed(desktop, job.name, "only web and data addresses can be saved");
  if (data && static_cast<std::int64_t>(job.url.size()) > job.limits.max_data_url_bytes)
    return failed(desktop, job.name, "the data is too large to save");

  std::string name = job.name;
  auto ext = name_extension(name);
  // Asked before the dialog, because the dialog shows the name and the filter that come of it.
  if (!ext && !data) {
    ext = head_extension(job);
    if (ext) name += "." + *ext;
  }
  platform::FileDialogOptions dialog;
  dialog.save = true;
  dialog.default_path = job.folder.empty() ? name : (job.folder / name).string();
  if (ext) {
    std::string upper = *ext;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dialog.filters = {{upper + " file", {"*." + *ext}}, {"All files", {"*"}}};
  }
  std::optional<std::string> chosen = desktop.choose ? desktop.choose(dialog) : std::nullopt;
  if (!chosen || chosen->empty()) return fs::path();
  fs::path target = *chosen;

  if (data) {
    const std::string rest = job.url.substr(5);
    const auto marker = rest.find(";base64,");
    if (marker == std::string::npos) return failed(desktop, name, "only base64 data can be saved");
    const std::string encoded = rest.substr(marker + 8);
    // Four characters make three bytes, and the extra three cover what the division drops: 10
    // characters get room for 9 bytes. resize then cuts to the decoded length.
    std::string bytes(encoded.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    // Blanks and line breaks are skipped. As no end pointer is passed, another stray character
    // fails the whole decode instead of ending it early.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), encoded.data(), encoded.size(),
                          " \t\r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
      return failed(desktop, name, "the data is not valid base64");
    bytes.resize(len);
    auto temp = temp_beside(target);
    if (!temp) return failed(desktop, name, temp.error().message);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), temp->second) == bytes.size();
    if (!ok) {
      std::fclose(temp->second);
      std::error_code ec;
      fs::remove(temp->first, ec);
      return failed(desktop, name, "could not write the file");
    }
    auto done = finish_file(temp->second, temp->first, target,
                            extension_for_media_type(rest.substr(0, rest.find_first_of(";,"))));
    if (!done) return failed(desktop, name, done.error().message);
    return done;
  }

  // Made before the request, so a folder that cannot be written to fails without downloading the
  // body.
  auto temp = temp_beside(target);
  if (!temp) return failed(desktop, name, temp.error().message);
  Curl c;
  // The values follow the order of Sink's fields, so moving a field there shifts them.
  Sink sink{temp->second, 0, job.limits.max_bytes, false, false, stop, job.limits.idle_timeout_s * 1000};
  CURLcode code = CURLE_FAILED_INIT;
  long status = 0;
  char* type = nullptr;
  if (c.h) {
    common_options(c, job);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
    // Progress calls are off by default; without this neither a stop nor the idle time would be
    // noticed.
    curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &sink);
    // A 404 page is no file: stop at the status.
    curl_easy_setopt(c.h, CURLOPT_FAILONERROR, 1L);
    code = curl_easy_perform(c.h);
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c.h, CURLINFO_CONTENT_TYPE, &type);
  }
  std::string reason;
  // The sink's flags come ahead of curl's code, which is less exact. With no flag set, a 404 reads
  // "the server answered 404", and a missing handle, with status 0, reads as a failed download.
  if (sink.over_cap) {
    reason = "the file is larger than 2 GiB";
  } else if (sink.write_failed) {
    reason = "could not write the file";
  } else if (sink.stalled || code == CURLE_OPERATION_TIMEDOUT) {
    reason = "the server stopped sending";
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    reason = "the address led somewhere that cannot be saved";
  } else if (code != CURLE_OK || status < 200 || status > 299) {
    reason = status >= 300 ? fmt::format("the server answered {}", status) : std::string("the download failed");
  }
  if (!reason.empty()) {
    std::fclose(temp->second);
    std::error_code ec;
    fs::remove(temp->first, ec);
    return failed(desktop, name, reason);
  }
  std::optional<std::string> type_ext;
  if (type && visible_ascii(type)) type_ext = extension_for_media_type(type);
  auto done = finish_file(temp->second, temp->first, target, type_ext);
  if (!done) return failed(desktop, name, done.error().message);
  return done;
}

namespace {

// The saves running in the background; each joined before the program ends.
struct SaveAsWorkers {
  // Guards both lists, which run in step: each flag in done belongs to the thread at the same
  // place in threads.
  std::mutex mutex;
  std::list<std::jthread> threads;
  std::list<std::shared_ptr<std::atomic<bool>>> done;
  ~SaveAsWorkers() {
    // The save threads never take this mutex, so joining them while it is held does not block on
    // it.
    std::lock_guard l(mutex);
    threads.clear();  // requests stop and joins
  }
};

}  // namespace

void start_save_as(commands::AppHandle& app, const std::string& view_label, const std::string& url,
                   const std::optional<std::string>& referer) {
  if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("data:"))) {
    logf("save-as: refused {} - not a web or data address", tabs::redact_url_for_log(url));
    return;
  }
  SaveJob job{save_name_for(url), url, referer, {}};
  // The dialog opens in the download folder; without one it opens where the desktop says.
  if (auto folder = ready_download_folder(app)) {
    job.folder = *folder;
  } else {
    logf("save-as: {}", folder.error().message);
  }
  logf("save-as: {} from {}", job.name, view_label);
  auto& states = app.states();
  SaveAsWorkers* workers = states.try_get<SaveAsWorkers>();
  if (!workers) workers = &states.emplace<SaveAsWorkers>();
  commands::AppHandle* a = &app;
  SaveDesktop desktop;
  // Called on the save's thread and carried over to the main one, waiting up to a day for the
  // user. A dialog that could not be run counts as cancelled.
  desktop.choose = [a](const platform::FileDialogOptions& options) -> std::optional<std::string> {
    std::optional<std::string> picked;
    auto ran = a->shell().run_on_main(
        [&] {
          auto paths = a->shell().file_dialog(options);
          if (paths && !paths->empty()) picked = paths->front();
        },
        std::chrono::hours(24));
    if (!ran) return std::nullopt;
    return picked;
  };
  desktop.notice = [a](const std::string& title, const std::string& body) {
    // Held during a focus block with no workspace named: the sheet shows a workspace's name
    // there, and this notice belongs to none.
    notices::notify_with_mode(*a, "", title, body);
  };
  std::lock_guard l(workers->mutex);
  // Finished saves leave the list as new ones come.
  auto t = workers->threads.begin();
  auto d = workers->done.begin();
  while (t != workers->threads.end()) {
    if (**d) {
      // Erasing joins the thread, which is brief: setting the flag is the last thing its function
      // does.
      t = workers->threads.erase(t);
      d = workers->done.erase(d);
    } else {
      ++t;
      ++d;
    }
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  workers->done.push_back(flag);
  workers->threads.emplace_back([job = std::move(job), desktop = std::move(desktop), flag](std::stop_token stop) {
    auto saved = save_url_to_file(job, desktop, stop);
    // An empty path means a cancelled dialog, which is not logged. A failure gets no second notice
    // here, as failed() has given it.
    if (saved && !saved->empty()) logf("save-as: written {}", saved->string());
    if (!saved) logf("save-as: failed - {}", saved.error().message);
    *flag = true;
  });
}

}  // namespace zv::webviews
