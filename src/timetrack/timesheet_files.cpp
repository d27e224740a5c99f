/*
 * Decodes an export, asks the user for a place and swaps the finished file in there.
 * save_timesheet_file drives it: bad data stops it before the dialog opens, a cancelled dialog
 * ends it quietly, and a picked path goes through write_export_file to write_by_rename. Errors
 * travel upward as plain errno values, with 0 for success, and become text just before they are
 * logged or shown.
 */
#include "timetrack/timesheet_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/encode.h"
#include "core/log.h"
#include "store/private_files.h"

namespace zv::timetrack {

namespace {

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

// The whole buffer, or the errno of the first failure.
int write_all(int fd, std::string_view bytes) {
  // One write may take just part of the bytes: if 4 of 10 go out, the view shrinks to the last 6
  // and the loop goes on from there. An empty buffer returns 0 without a write.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int write_by_rename(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  // Saving over a file the user cannot replace (a folder, a locked program) fails as the
  // plain write would, before anything is written beside it.
  struct stat existing{};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return EISDIR;
  // The temporary file shares the target's folder because a rename cannot cross file systems:
  // out/report.pdf gets out/.report.pdf.zv-XXXXXX. mkstemp writes over the six X's in place, so
  // the string must stay mutable.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".zv-XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  int error = write_all(fd, bytes);
  if (error == 0) {
    if (exists) {
      // mkstemp creates the file with mode 0600, so without this a replaced 0644 file would come
      // back readable by its owner alone.
      if (::fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
    } else {
      store::hand_to_user(fd);
    }
  }
  // The data is flushed before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed even after an earlier error, and that first error is the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

Result<std::string> decode_export_base64(std::string_view text) {
  return decode_base64(text, kLargestExport, "the file is too large");
}

std::string export_failure_message(std::string_view kind, int error_number) {
  // Linux has no sharing violation; a busy file is the nearest thing to one held open.
  if (error_number == EBUSY || error_number == ETXTBSY)
    return fmt::format(
        "Zorvane couldn't save the {} because that file is open in another program (probably Excel or a PDF "
        "viewer). Close it there and export again, or choose a different name.",
        kind);
  return fmt::format("Zorvane couldn't save the {} here: {}. Try a different folder or name.", kind,
                     os_error_text(error_number));
}

bool write_export_file(commands::AppHandle& app, std::string_view kind, const std::string& path,
                       std::string_view bytes) {
  const int error = write_by_rename(path, bytes);
  if (error == 0) return true;
  logf("export: {} not saved to {} - {}", kind, path, os_error_text(error));
  platform::MessageDialogOptions o;
  o.kind = platform::MessageDialogOptions::Kind::warning;
  o.title = "Couldn't save the file";
  o.message = export_failure_message(kind, error);
  auto& shell = app.shell();
  (void)shell.run_on_main([&] { (void)shell.message_dialog(o); }, std::chrono::hours(24));
  return false;
}

Result<bool> save_timesheet_file(commands::AppHandle& app, const ExportKind& kind, const std::string& default_name,
                                 const std::string& data_base64) {
  auto bytes = decode_export_base64(data_base64);
  if (!bytes) return fail("decode: {}", bytes.error().message);
  platform::FileDialogOptions o;
  o.title = kind.title;
  o.save = true;
  o.default_path = default_name;
  o.filters = {{kind.filter_name, {std::string("*.") + kind.extension}}};
  const auto picked = ZV_TRY(app.shell().ask_file_dialog(o));
  if (picked.empty()) return false;
  // The path is used as the dialog returned it; no extension is added here.
  return write_export_file(app, kind.kind, picked.front(), *bytes);
}

}  // namespace zv::timetrack
