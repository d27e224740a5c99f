/*
 * Moves file bytes between the local disk and storage addresses that the API hands out. A new
 * upload makes a record with the API, PUTs the content through PieceSource to the address in the
 * reply, and asks for the record's deletion if the PUT fails. A download asks for a link, streams
 * it into TempSink, and finish gives the temp its final name. A copy joins the two through a spool
 * file. The transfer limits are process-wide behind one mutex, and cancels travel as ids in
 * UploadCancels, which an upload with progress checks before it loads a piece.
 */
#include "files/transfers.h"

#include "core/encode.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/random.h"
#include "files/client.h"
#include "store/private_files.h"
#include "sync/http.h"
#include "webviews/downloads.h"

namespace zv::files {

namespace {

std::string sys_error(int err) { return std::strerror(err); }

// Gives two digits per random byte, so random_hex(6) is 12 characters long.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  random_bytes(raw.data(), raw.size());
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
// Read or written only with limits_mutex held; storage_limits hands out a copy, so a transfer
// keeps the limits it started with.
sync::TransferLimits& limits_value() {
  static sync::TransferLimits l;
  return l;
}

// Length of the UTF-8 sequence at `i` when it is well formed, else 0.
std::size_t utf8_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Expects n to be the non-zero length utf8_len gave for the same i. E2 82 AC gives 0x2000 | 0x80 |
// 0x2C, which is U+20AC.
std::uint32_t code_point(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Cuts to at most `limit` bytes at a character boundary.
std::string cut_utf8(std::string_view s, std::size_t limit) {
  std::size_t i = 0;
  while (i < s.size()) {
    // An ill-formed byte counts as one, so the loop always moves on. With limit 2, "aé" gives "a":
    // the two bytes of "é" would end at 3.
    std::size_t n = std::max<std::size_t>(utf8_len(s, i), 1);
    if (i + n > limit) break;
    i += n;
  }
  return std::string(s.substr(0, i));
}

std::pair<std::string, std::string> split_ext(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot starts a name, not an extension: ".profile" is all stem, while "a.tar.gz" splits
  // into "a.tar" and ".gz".
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// "stem (n).ext"
std::string numbered(const std::string& name, int n) {
  auto [stem, ext] = split_ext(name);
  std::string tail = " (" + std::to_string(n) + ")" + ext;
  // Linux file systems commonly allow 255 bytes in a name, so the stem gives way and the number
  // and extension stay. For a 251-byte stem with ".pdf", the tail " (2).pdf" takes 8 bytes and the
  // stem is cut to 247.
  if (stem.size() + tail.size() > 255) stem = cut_utf8(stem, 255 - std::min<std::size_t>(tail.size(), 255));
  return stem + tail;
}

std::string join_shown(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Writes a download into a hidden temp beside the target; moved into place at the end.
class TempSink final : public sync::DownloadSink {
 public:
  // The target is copied, but its dir_fd is only borrowed: the caller keeps it open until the sink
  // is gone, because the destructor still unlinks through it.
  TempSink(const LocalTarget& target, std::function<void(std::uint64_t)> on_bytes)
      : target_(target), on_bytes_(std::move(on_bytes)) {}
  ~TempSink() override {
    if (fd_ >= 0) ::close(fd_);
    // temp_ is empty once finish has renamed the file, so only an unfinished download is removed
    // here.
    if (!temp_.empty()) ::unlinkat(target_.dir_fd, temp_.c_str(), 0);
  }

  Result<void> begin(const sync::TransferHead&) override {
    // The dot, at most 180 bytes of the name, the 9-byte marker and 12 random digits come to 202
    // bytes at most, within the usual limit of 255.
    const std::string base = "." + cut_utf8(target_.name, 180) + ".zv-part-" + random_hex(6);
    // O_EXCL makes the open fail if the name is already taken, even by a link, so existing content
    // is never written over.
    fd_ = ::openat(target_.dir_fd, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail("create {}: {}", join_shown(target_.dir_shown, target_.name), sys_error(errno));
    // Set only after the open succeeded, so the destructor cannot unlink a file this sink did not
    // make.
    temp_ = base;
    if (target_.for_user) store::hand_to_user(fd_);
    return {};
  }

  Result<void> write(std::span<const char> bytes) override {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // write may take only part of the bytes, so the rest is offered again. A signal that
    // interrupts it is no failure.
    while (left > 0) {
      const auto n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sys_error(errno));
      }
      if (n == 0) return fail("failed to write whole buffer");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Reported once per call, after the whole span has been written, so progress does not run
    // ahead of the file.
    if (on_bytes_) on_bytes_(bytes.size());
    return {};
  }

  // Closes the temp and gives it the target's name; the name it took.
  Result<std::string> finish() {
    if (fd_ < 0) ZV_CHECK(begin({}));  // an empty body still makes a file
    // Closed before the rename, so an error the system reports only at close keeps the file from
    // taking its final name. The descriptor is forgotten either way, and the destructor does not
    // close it again.
    if (::close(fd_) != 0) {
      fd_ = -1;
      return fail(sys_error(errno));
    }
    fd_ = -1;
    // A plain rename swaps the new file in over an old one in a single step, so a reader of that
    // name sees the old content or the new, never a part.
    if (target_.placement == Placement::replace) {
      if (::renameat(target_.dir_fd, temp_.c_str(), target_.dir_fd, target_.name.c_str()) != 0)
        return fail("write {}: {}", join_shown(target_.dir_shown, target_.name), sys_error(errno));
      temp_.clear();
      return target_.name;
    }
    // Tries "a.txt", then "a (2).txt", "a (3).txt" and so on up to 9999. RENAME_NOREPLACE makes
    // the check and the move one step, so a file that appears in between is not overwritten. Only
    // EEXIST leads to the next number; other errors end the search.
    for (int n = 1; n < 10000; ++n) {
      const std::string candidate = n == 1 ? target_.name : numbered(target_.name, n);
      if (::renameat2(target_.dir_fd, temp_.c_str(), target_.dir_fd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        temp_.clear();
        return candidate;
      }
      if (errno != EEXIST) return fail("write {}: {}", join_shown(target_.dir_shown, candidate), sys_error(errno));
    }
    return fail("no free name for \"{}\" in {}", target_.name, target_.dir_shown);
  }

 private:
  LocalTarget target_;
  std::function<void(std::uint64_t)> on_bytes_;
  int fd_ = -1;
  std::string temp_;
};

sync::TransferRequest storage_request(const std::string& url, int max_redirects, CancelToken cancel = {}) {
  sync::TransferRequest req;
  req.url = url;
  req.limits = storage_limits();
  req.limits.max_redirects = max_redirects;
  req.cancel = std::move(cancel);
  return req;
}

// Reads a local file piece by piece as the transfer asks, each piece passing `step`.
class PieceSource final : public sync::UploadSource {
 public:
  using Step = std::function<Result<void>(std::uint64_t piece)>;
  // Keeps a reference to content and borrows fd, so both must outlive the source. An fd below 0
  // means the bytes come from memory.
  PieceSource(const UploadContent& content, int fd, std::uint64_t total, Step step)
      : content_(content), fd_(fd), total_(total), step_(std::move(step)) {}

  std::uint64_t size() const override { return total_; }

  Result<std::size_t> read(std::span<char> into) override {
    // A new piece is loaded only when the buffer is used up. For a total of two and a half pieces,
    // step sees a full piece twice and then the half. A total of 0 ends at once and step never
    // runs.
    if (pos_ == len_) {
      if (handed_ == total_) return std::size_t{0};
      const std::uint64_t piece = std::min(kPieceBytes, total_ - handed_);
      // Runs before the piece is loaded, so an error from step, such as a cancel, stops the
      // transfer without reading further.
      if (step_) ZV_CHECK(step_(piece));
      ZV_CHECK(load(piece));
      handed_ += piece;
      // With the last piece in the buffer but not yet handed over, the file must still have the
      // size announced at the start. A file that grew meanwhile fails here, before its last bytes
      // are sent.
      if (handed_ == total_ && fd_ >= 0) {
        struct stat st{};
        if (::fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != total_) return fail(kFileChanged);
      }
    }
    const std::size_t n = std::min<std::size_t>(into.size(), len_ - pos_);
    std::memcpy(into.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  Result<void> load(std::uint64_t piece) {
    pos_ = 0;
    len_ = static_cast<std::size_t>(piece);
    if (fd_ < 0) {
      // handed_ is still the offset of this piece, because read advances it only after load
      // succeeds.
      buffer_.assign(content_.bytes.data() + handed_, content_.bytes.data() + handed_ + piece);
      return {};
    }
    buffer_.resize(len_);
    std::size_t got = 0;
    while (got < len_) {
      const auto n = ::pread(fd_, buffer_.data() + got, len_ - got, static_cast<off_t>(handed_ + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sys_error(errno));
      }
      // The file ended before the announced size, so it was shortened during the transfer.
      if (n == 0) return fail(kFileChanged);
      got += static_cast<std::size_t>(n);
    }
    return {};
  }

  const UploadContent& content_;
  int fd_;
  std::uint64_t total_;
  Step step_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, len_ = 0;
  std::uint64_t handed_ = 0;
};

// Closes its descriptor at the end of the scope. It is passed by reference, since a copy would
// close the same descriptor again.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The content's size, with the file opened when it comes from disk.
Result<std::uint64_t> open_content(const UploadContent& content, Fd& fd) {
  if (!content.path) return static_cast<std::uint64_t>(content.bytes.size());
  const std::string shown = content.path->string();
  fd.fd = ::open(content.path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd.fd < 0) return fail("read {}: {}", shown, sys_error(errno));
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) return fail("read {}: {}", shown, sys_error(errno));
  // Linux lets a folder be opened for reading, so it is turned away here rather than at the first
  // read.
  if (S_ISDIR(st.st_mode)) return fail("read {}: {}", shown, sys_error(EISDIR));
  return static_cast<std::uint64_t>(st.st_size);
}

struct PutOutcome {
  bool cancelled = false;
};

// PUT to a storage address; "{what} failed: HTTP n" outside 2xx.
Result<void> put_storage(const std::string& url, PieceSource& source, std::string_view what) {
  // No redirects are allowed. The source only moves forward, so it could not give its bytes a
  // second time.
  auto reply = sync::upload(storage_request(url, 0), source);
  if (!reply) return fail(std::move(reply.error().text));
  if (!reply->success()) return fail("{} failed: HTTP {}", what, reply->status);
  return {};
}

// Returns null for a missing key and also when v is no object, so replies of unexpected shape need
// no check of their own. The pointer is into v and lives no longer than it does.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& v, const char* key) {
  const Json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

Json file_of(const Json& reply) {
  const Json* f = member(reply, "file");
  return f ? *f : Json(nullptr);
}

std::optional<std::string> new_record_id(const Json& reply) {
  const Json* f = member(reply, "file");
  return f ? text_member(*f, "id") : std::nullopt;
}

// Best effort: the outcome is dropped so that the caller can report the error that led here.
// Without an id there is nothing to delete.
void delete_record(const std::string& token, const std::optional<std::string>& id) {
  if (!id) return;
  if (auto path = file_path(*id)) (void)cfm_request("DELETE", *path, std::nullopt, token);
}

}  // namespace

std::string content_type_for_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // Without a dot the whole name is the key, so a file called just "pdf" counts as a PDF.
  // "Report.PDF" is lowered to "pdf", and "a.tar.gz" looks up "gz", which is not in the table and
  // gets the general type.
  std::string key(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::array<std::pair<std::string_view, std::string_view>, 18> table{{
      {"md", "text/plain"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"json", "application/json"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  }};
  for (const auto& [k, v] : table)
    if (k == key) return std::string(v);
  return "application/octet-stream";
}

std::string safe_local_name(std::string_view name) {
  // Characters a desktop refuses in a name, and control characters, become "-"; invalid
  // UTF-8 becomes U+FFFD so the name is always text.
  std::string out;
  // Kept beside out so that the trimming below can test whole characters and cut at their first
  // byte, even when a space takes several bytes.
  std::vector<std::pair<std::size_t, std::uint32_t>> chars;  // start offset, code point
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = utf8_len(name, i);
    const std::size_t start = out.size();
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      chars.emplace_back(start, 0xFFFD);
      ++i;
      continue;
    }
    const std::uint32_t cp = code_point(name, i, n);
    if (cp < 0x20 || cp == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos) {
      // The cast above keeps only the low byte, so U+012A looks like "*" (0x2A). This check lets
      // such characters through unchanged.
      if (cp < 0x80) {
        out += '-';
        chars.emplace_back(start, '-');
        i += n;
        continue;
      }
    }
    out.append(name.substr(i, n));
    chars.emplace_back(start, cp);
    i += n;
  }
  // Trim Unicode white space at both ends.
  std::size_t first = 0, last = chars.size();
  while (first < last && unicode_space(chars[first].second)) ++first;
  while (last > first && unicode_space(chars[last - 1].second)) --last;
  // first and last index chars, while b and e are byte offsets in out. For U+00A0 followed by "x",
  // first is 1 and b is 2. When everything is blank, both are out.size() and the result is empty.
  std::size_t b = first < chars.size() ? chars[first].first : out.size();
  std::size_t e = last < chars.size() ? chars[last].first : out.size();
  std::string trimmed = out.substr(b, e - b);
  // Trailing dots and the white space they uncover, until neither is left at the end: a
  // name of dots and blanks alone is no name.
  for (;;) {
    // Taking dots off can uncover blanks and the other way round, so rounds repeat until one
    // changes nothing: "a-b. ." becomes "a-b.", then "a-b".
    const std::size_t before = trimmed.size();
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
    while (!trimmed.empty() && (trimmed.back() == ' ' || (trimmed.back() >= '\t' && trimmed.back() <= '\r')))
      trimmed.pop_back();
    if (trimmed.size() == before) break;
  }
  if (trimmed.empty()) return "untitled";
  // One rule with web downloads for what both write: no hidden files, no direction tricks.
  return webviews::safe_download_name(trimmed);
}

void mark_upload_cancelled(UploadCancels& c, const std::string& id) {
  std::lock_guard l(c.mutex);
  // A mark may arrive before the upload looks for it and waits in the set. Marking the same id
  // twice changes nothing.
  c.ids.insert(id);
}
bool upload_cancel_asked(UploadCancels& c, const std::string& id) {
  std::lock_guard l(c.mutex);
  return c.ids.contains(id);
}
void clear_upload_cancel(UploadCancels& c, const std::string& id) {
  std::lock_guard l(c.mutex);
  c.ids.erase(id);
}

sync::TransferLimits storage_limits() {
  std::lock_guard l(limits_mutex());
  return limits_value();
}
void set_storage_limits(const sync::TransferLimits& limits) {
  std::lock_guard l(limits_mutex());
  limits_value() = limits;
}

std::optional<std::uint64_t> PercentSteps::add(std::uint64_t bytes) {
  done_ += bytes;
  // Whole percents, rounded down: 1 byte of 200 is 0 and 2 bytes are 1. The first call always
  // reports, and later ones only when the number changes. An unknown total of 0 stays at 0.
  const std::uint64_t pct = total_ == 0 ? 0 : done_ * 100 / total_;
  if (last_ && *last_ == pct) return std::nullopt;
  last_ = pct;
  return pct;
}

Result<Json> request_download_link(const std::string& token, std::string_view file_id) {
  auto link = ZV_TRY(cfm_request("GET", ZV_TRY(file_path(file_id, "/download")), std::nullopt, token));
  // Checked here so that download_to can read downloadUrl as a string without testing it again.
  if (!text_member(link, "downloadUrl")) return fail("API returned no downloadUrl");
  return link;
}

std::uint64_t link_size(const Json& link) {
  const Json* s = member(link, "size");
  // A missing, negative or fractional size counts as 0, which PercentSteps treats as unknown.
  return s && s->is_number_unsigned() ? s->get<std::uint64_t>() : 0;
}

// The descriptor belongs to the caller, who must close it.
Result<int> open_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("create {}: {}", dir.string(), sys_error(errno));
  return fd;
}

Result<std::filesystem::path> fetch_url_to(const std::string& url, const LocalTarget& target,
                                           const std::function<void(std::uint64_t)>& on_bytes, const CancelToken& cancel,
                                           sync::TransferConnections* connections) {
  TempSink sink(target, on_bytes);
  auto request = storage_request(url, 5, cancel);
  request.connections = connections;
  auto reply = sync::download(request, sink);
  // On both error returns the sink's destructor removes whatever temp was begun; the target's name
  // is taken only in finish.
  if (!reply) return fail(std::move(reply.error().text));
  if (!reply->success()) return fail(sync::status_error_text(reply->status, sync::url_without_query(reply->url)));
  const std::string name = ZV_TRY(sink.finish());
  return std::filesystem::path(target.dir_shown) / name;
}

Result<Downloaded> download_to(commands::AppHandle* app, const std::string& token, std::string_view file_id,
                               const LocalTarget& target, const std::optional<std::string>& progress_id,
                               sync::TransferConnections* connections) {
  Json link = ZV_TRY(request_download_link(token, file_id));
  std::function<void(std::uint64_t)> on_bytes;
  // Shared because std::function may be copied, and the copies have to add to one count.
  auto steps = std::make_shared<PercentSteps>(link_size(link));
  if (app && progress_id) {
    on_bytes = [app, steps, id = *progress_id](std::uint64_t n) {
      if (auto pct = steps->add(n)) app->emit(kDownloadProgressEvent, Json{{"id", id}, {"pct", *pct}});
    };
  }
  auto path = ZV_TRY(fetch_url_to(link["downloadUrl"].get<std::string>(), target, on_bytes, {}, connections));
  return Downloaded{std::move(link), std::move(path)};
}

Result<Json> upload_to_store(const UploadContent& content, const std::string& token, std::string_view workspace_id,
                             std::string_view folder_id, std::string_view name,
                             const std::optional<UploadProgressTarget>& progress) {
  Fd fd;
  // The size is fixed here, announced to the API, and then held to by PieceSource.
  const std::uint64_t total = ZV_TRY(open_content(content, fd));
  const Json body{{"workspaceId", workspace_id}, {"folderId", folder_id}, {"name", name}, {"size", total},
                  {"contentType", content_type_for_name(name)}};
  const Json reply = ZV_TRY(cfm_request("POST", "/v1/cfm/files", body, token));
  const auto url = text_member(reply, "uploadUrl");
  if (!url) {
    delete_record(token, new_record_id(reply));
    return fail("API returned no uploadUrl");
  }
  // A flag of its own tells a cancel from other failures, since the step's error comes back
  // through the transfer as plain text.
  std::atomic<bool> cancelled{false};
  PieceSource::Step step;
  UploadCancels* cancels = nullptr;
  if (progress && progress->app) {
    cancels = &progress->app->states().get<UploadCancels>();
    auto steps = std::make_shared<PercentSteps>(total);
    step = [&, steps, app = progress->app, id = progress->progress_id](std::uint64_t piece) -> Result<void> {
      if (upload_cancel_asked(*cancels, id)) {
        cancelled = true;
        return fail("cancelled");
      }
      // Progress counts the piece about to be read, so "sent" runs up to one piece ahead of the
      // bytes handed over.
      if (auto pct = steps->add(piece))
        app->emit(kUploadProgressEvent, Json{{"id", id}, {"sent", steps->done()}, {"total", total}, {"pct", *pct}});
      return {};
    };
  }
  PieceSource source(content, fd.fd, total, step);
  auto put = put_storage(*url, source, "bucket upload");
  // Cleared whether the PUT worked or not, so a later upload with the same id does not start out
  // cancelled. A cancel that arrives after the last piece was asked for has no effect.
  if (cancels) clear_upload_cancel(*cancels, progress->progress_id);
  if (!put) {
    // The record is no use without its bytes: it goes whatever stopped the transfer.
    delete_record(token, new_record_id(reply));
    if (cancelled) return fail(std::string(kUploadCancelled));
    return std::unexpected(put.error());
  }
  return file_of(reply);
}

Result<Json> upload_local_file(const std::string& token, std::string_view workspace_id, std::string_view folder_id,
                               const std::string& path, const std::optional<UploadProgressTarget>& progress) {
  const std::filesystem::path p(path);
  std::string name = p.filename().string();
  // The name goes into a JSON body, which holds text. A path with no last component, such as
  // "a/b/", or a name that is not UTF-8 is sent as "file".
  bool valid = !name.empty();
  for (std::size_t i = 0; valid && i < name.size();) {
    const std::size_t n = utf8_len(name, i);
    if (n == 0) valid = false;
    i += std::max<std::size_t>(n, 1);
  }
  if (!valid) name = "file";
  UploadContent content;
  content.path = p;
  return upload_to_store(content, token, workspace_id, folder_id, name, progress);
}

Result<Json> upload_new_version(const UploadContent& content, const std::string& token, std::string_view file_id,
                                std::string_view name) {
  Fd fd;
  const std::uint64_t total = ZV_TRY(open_content(content, fd));
  const Json body{{"size", total}, {"contentType", content_type_for_name(name)}};
  const Json reply = ZV_TRY(cfm_request("POST", ZV_TRY(file_path(file_id, "/version")), body, token));
  const auto url = text_member(reply, "uploadUrl");
  if (!url) return fail("API returned no uploadUrl");
  PieceSource source(content, fd.fd, total, {});
  // Nothing is deleted when this fails, unlike in a first upload: the id names a file that existed
  // before the call.
  ZV_CHECK(put_storage(*url, source, "bucket upload"));
  return file_of(reply);
}

Result<Json> copy_file(const std::string& token, std::string_view file_id, std::string_view workspace_id,
                       std::string_view folder_id, const std::filesystem::path& spool_dir) {
  const Json body{{"workspaceId", workspace_id}, {"folderId", folder_id}};
  const Json reply = ZV_TRY(cfm_request("POST", ZV_TRY(file_path(file_id, "/copy")), body, token));
  const auto id = new_record_id(reply);
  const auto src = text_member(reply, "srcUrl");
  const auto dst = text_member(reply, "dstUrl");
  if (!src || !dst) {
    delete_record(token, id);
    return fail(!src ? "API returned no srcUrl" : "API returned no dstUrl");
  }
  // Gathered in one lambda so that a failure at any step inside leads to the single place below
  // that deletes the new record.
  auto transfer = [&]() -> Result<void> {
    // The bytes pass through a private spool file, never whole through memory.
    std::error_code ec;
    // The error is not looked at, because open_folder fails with its own text if the folder is not
    // there.
    std::filesystem::create_directories(spool_dir, ec);
    ::chmod(spool_dir.c_str(), 0700);
    // Declared before the target that borrows its descriptor, and open until the lambda ends.
    Fd dir;
    dir.fd = ZV_TRY(open_folder(spool_dir));
    LocalTarget target{dir.fd, spool_dir.string(), "copy-" + random_hex(8), Placement::free_name};
    const auto spooled = ZV_TRY(fetch_url_to(*src, target));
    UploadContent content;
    content.path = spooled;
    Fd fd;
    auto sized = open_content(content, fd);
    ::unlink(spooled.c_str());  // the open descriptor keeps the bytes until the PUT ends
    // Looked at only after the unlink, so the spool file's name is removed even when opening it
    // failed.
    const std::uint64_t total = ZV_TRY(std::move(sized));
    PieceSource source(content, fd.fd, total, {});
    return put_storage(*dst, source, "bucket copy");
  };
  if (auto done = transfer(); !done) {
    delete_record(token, id);
    return std::unexpected(done.error());
  }
  return file_of(reply);
}

Result<std::string> decode_base64(std::string_view text) {
  // The zv:: is needed, because inside this namespace the plain name finds this one-argument
  // function and hides the other. The limit passed is 52,428,800 bytes.
  return zv::decode_base64(text, 50ull * 1024 * 1024, "data larger than 50 MiB");
}

}  // namespace zv::files
