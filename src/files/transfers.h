// Moving file bytes between the storage addresses the server hands out and the local disk.
// Bytes never travel with the session token or the product headers; every storage hop
// must be https or loopback http; nothing is held in memory beyond one piece. Downloads
// write a hidden 0600 file beside the target and move it into place only when the whole
// body has arrived, so a failed download leaves nothing behind and never tears a file.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "core/cancel.h"
#include "core/error.h"
#include "core/json.h"
#include "sync/transfer.h"

namespace zv::files {

inline constexpr std::uint64_t kPieceBytes = 262'144;
inline constexpr std::string_view kUploadProgressEvent = "cfm://upload-progress";
inline constexpr std::string_view kDownloadProgressEvent = "cfm://download-progress";
inline constexpr std::string_view kUploadCancelled = "upload cancelled";
inline constexpr std::string_view kFileChanged = "the file changed while it was being uploaded";

// The MIME type sent for a stored name (by the text after its last ".").
std::string content_type_for_name(std::string_view name);

// A name from the server as one safe local file or folder name: the characters a desktop
// refuses and control characters become "-", Unicode white space at both ends and every
// trailing "." go, nothing left gives "untitled"; then the rule of web downloads
// (webviews::safe_download_name: direction controls become "_", leading dots go, more
// than 200 bytes are cut at a character boundary keeping the extension).
std::string safe_local_name(std::string_view name);

// The progress ids whose streamed uploads were asked to stop.
struct UploadCancels {
  std::mutex mutex;
  std::set<std::string> ids;
};
void mark_upload_cancelled(UploadCancels& cancels, const std::string& id);
bool upload_cancel_asked(UploadCancels& cancels, const std::string& id);
void clear_upload_cancel(UploadCancels& cancels, const std::string& id);

// Limits of every storage transfer (connect 15 s, 60 s without data); tests shorten them.
sync::TransferLimits storage_limits();
void set_storage_limits(const sync::TransferLimits& limits);

// The percentage rule shared by both directions: whole percent of `done` over `total`
// (0 while total is 0), reported only when it changes.
class PercentSteps {
 public:
  explicit PercentSteps(std::uint64_t total) : total_(total) {}
  // The new percentage when `bytes` more moved it, else none.
  std::optional<std::uint64_t> add(std::uint64_t bytes);
  std::uint64_t done() const { return done_; }

 private:
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::optional<std::uint64_t> last_;
};

// ---- downloads ----------------------------------------------------------------------------

// GET /v1/cfm/files/{id}/download; its "downloadUrl" must be a text.
Result<Json> request_download_link(const std::string& token, std::string_view file_id);
// The reply's "size" (0 unless a non-negative integer).
std::uint64_t link_size(const Json& link);

// How a finished download takes its name in the folder.
enum class Placement {
  replace,    // replaces a file of that name (the user named the path)
  free_name,  // "name", else "stem (2).ext", "stem (3).ext" … never replacing anything
};

// A download's target: an open folder (the caller opened it; links below it are never
// followed) and the name the file gets there.
struct LocalTarget {
  int dir_fd = -1;        // not owned
  std::string dir_shown;  // the folder as texts show it
  std::string name;
  Placement placement = Placement::replace;
  // A file the user asked for takes the modes their umask gives; the program's own copies
  // (those it opens for the user) stay private.
  bool for_user = true;
};

// Streams `url` into the target; `on_bytes` sees each piece's size. The path written.
// `connections`, when given, are kept open for the next transfer of a run.
Result<std::filesystem::path> fetch_url_to(const std::string& url, const LocalTarget& target,
                                           const std::function<void(std::uint64_t)>& on_bytes = {},
                                           const CancelToken& cancel = {},
                                           sync::TransferConnections* connections = nullptr);

// The stored file `file_id` into the target, with "cfm://download-progress" {id, pct}
// when `progress_id` is given. The download link reply, and the path written.
struct Downloaded {
  Json link;
  std::filesystem::path path;
};
Result<Downloaded> download_to(commands::AppHandle* app, const std::string& token, std::string_view file_id,
                               const LocalTarget& target, const std::optional<std::string>& progress_id,
                               sync::TransferConnections* connections = nullptr);

// Opens a folder for `LocalTarget` (following links: the user chose it).
Result<int> open_folder(const std::filesystem::path& dir);

// ---- uploads ------------------------------------------------------------------------------

// Where an upload's pieces come from: a local file read piece by piece as the transfer asks,
// or bytes already in memory.
struct UploadContent {
  std::optional<std::filesystem::path> path;  // read from disk when set
  std::string bytes;                          // otherwise
};

// Progress and cancel of a streamed upload.
struct UploadProgressTarget {
  commands::AppHandle* app = nullptr;
  std::string progress_id;
};

// POST /v1/cfm/files then PUT the content to "uploadUrl". The reply's "file" (or null).
Result<Json> upload_to_store(const UploadContent& content, const std::string& token, std::string_view workspace_id,
                             std::string_view folder_id, std::string_view name,
                             const std::optional<UploadProgressTarget>& progress);
// The file at `path` under its last name component ("file" when it is not UTF-8).
Result<Json> upload_local_file(const std::string& token, std::string_view workspace_id, std::string_view folder_id,
                               const std::string& path, const std::optional<UploadProgressTarget>& progress);
// POST /v1/cfm/files/{id}/version then PUT the content.
Result<Json> upload_new_version(const UploadContent& content, const std::string& token, std::string_view file_id,
                                std::string_view name);

// POST /v1/cfm/files/{id}/copy, then the bytes from "srcUrl" to "dstUrl", streamed. A
// failed transfer deletes the new record.
Result<Json> copy_file(const std::string& token, std::string_view file_id, std::string_view workspace_id,
                       std::string_view folder_id, const std::filesystem::path& spool_dir);

// Standard padded Base64 without white space, unused bits zero; over 50 MiB of data is
// refused. The error is the reason alone.
Result<std::string> decode_base64(std::string_view text);

}  // namespace zv::files
