// The process-wide debug log: every zv::log_line of every module ends here once the sink is
// installed. Each line goes to standard error, to a bounded in-memory buffer (what "Copy debug
// log" and problem reports show even when the disk is unwritable) and, once the log is opened,
// to "zorvane-debug.log" in the data folder. The file is opened and closed per line so a crash
// loses at most the line being written and no handle outlives a write.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/guarded.h"

namespace zv::app {

inline constexpr const char* kBuildTag = "release-1008-1337";
inline constexpr const char* kDebugLogFileName = "zorvane-debug.log";
inline constexpr std::size_t kDebugLogBufferLines = 5000;
// The previous run's log is only offered while this run is young: a report sent long after
// start is about this run, not about a crash that preceded it.
inline constexpr std::int64_t kPreviousLogMaxAgeSeconds = 1200;
inline constexpr std::size_t kPreviousLogTailBytes = 100000;
inline constexpr std::size_t kDebugNoteMaxChars = 400;

class DebugLog {
 public:
  struct Options {
    // Off in tests, so thousands of test lines do not flood the test output.
    bool echo_to_stderr = true;
    // The user's home folder, written "~" wherever a line names it: the log goes out with
    // problem reports and is copied to the clipboard, and says nothing of who the user is.
    // Empty: lines are written as given.
    std::string home;
  };

  explicit DebugLog(const Clock& clock = RealClock::instance());
  DebugLog(const Clock& clock, Options options);
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // Takes a line already stamped with the time of day (as zv::log_line hands it to the sink).
  // Never fails.
  void write(std::string_view stamped_line);
  // Stamps the text and writes it: the log's own lines, and the way tests feed an instance.
  void log(std::string_view text);

  // Moves the two previous runs' files aside, starts an empty file at `path` and from then on
  // appends every line to it. Only the first call takes effect for the path and start instant.
  void init(const std::filesystem::path& path);
  // Records the browser engine's version for the header; empty means it could not be read.
  // The logged line names the engine in front of the version when `engine` is given, so a
  // reader of a Linux log is not told of a runtime that is not there.
  void log_webview2_version(std::string_view runtime_version, std::string_view engine = {});

  std::string header() const;
  // Bodies of the commands of the same names.
  std::string dump() const;
  std::optional<std::string> dump_previous() const;
  std::string path_text() const;
  void note(std::string_view line);

  // The buffered lines, oldest first (empty when the buffer's lock is poisoned).
  std::vector<std::string> lines() const;
  std::optional<std::filesystem::path> path() const;

 private:
  void append_to_file(const std::string& line_with_break) const;
  // `text` naming neither the home folder ("~") nor, once the file is known, the data folder
  // it lies in ("$ZORVANE_DATA_DIR") when that is not under the home folder.
  std::string without_folders(std::string_view text) const;

  const Clock& clock_;
  Options options_;
  mutable Guarded<std::deque<std::string>> buffer_;

  // Write-once values: the first store wins, readers need no lock once the flag is set.
  std::once_flag path_once_;
  std::filesystem::path path_;
  std::atomic<bool> has_path_{false};
  // The folder the log file lies in: the data folder.
  std::once_flag folder_once_;
  std::string folder_;
  std::atomic<bool> has_folder_{false};
  std::once_flag start_once_;
  std::int64_t start_steady_ms_ = 0;
  std::atomic<bool> has_start_{false};
  std::once_flag version_once_;
  std::string webview_version_;
  std::atomic<bool> has_version_{false};
};

// The generation-n file of a log path: "zorvane-debug.log" -> "zorvane-debug.log.1".
std::filesystem::path debug_log_generation(const std::filesystem::path& path, int generation);

// Makes a text safe to be one log line: control characters (C0, DEL, C1) become visible
// escapes ("\n", "\r", "\t", "\x1b", "\u0085") so no text can forge or split log lines, and
// invalid UTF-8 is replaced with U+FFFD.
std::string escape_log_text(std::string_view text);

// Invalid UTF-8 sequences replaced with U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// `text` with every path that is `home` or lies under it written from "~" on
// ("/home/ann/Downloads" -> "~/Downloads"); a longer name that only begins like it
// ("/home/anna") stays. An empty `home`, or "/", changes nothing.
std::string home_as_tilde(std::string_view text, std::string_view home);
// The same rule for any folder, written as `name`.
std::string folder_as(std::string_view text, std::string_view folder, std::string_view name);
// How the log names a data folder that lies outside the home folder: by the setting that
// usually puts it there.
inline constexpr std::string_view kDataFolderName = "$ZORVANE_DATA_DIR";

// The home folder of the user running the program ($HOME when it is a full path), or empty;
// home_as_tilde takes it as it stands, trailing "/" and all.
std::string home_folder();

// The process-wide log and its sink. install_debug_log_sink() routes zv::log_line to it; call
// it first thing in main so even the earliest lines reach the buffer. init_debug_log installs
// it as well, in case nobody did.
DebugLog& debug_log();
void install_debug_log_sink();
void init_debug_log(const std::filesystem::path& path);
// `runtime_version` is what the shell reads from its browser engine; empty gives "unknown".
// `engine` is the engine's name ("WebKitGTK"), empty when the shell names none.
void log_webview2_version(std::string_view runtime_version, std::string_view engine = {});
std::string debug_header();

// Command bodies, over the process-wide log.
// debug_dump: no arguments -> text.
std::string debug_dump();
// debug_dump_previous: no arguments -> text, or nullopt (answered as null).
std::optional<std::string> debug_dump_previous();
// debug_log_path: no arguments -> text, empty before init_debug_log.
std::string debug_log_path();
// debug_note: argument "line" (text) -> nothing (answered as null).
void debug_note(std::string_view line);
// core_version: no arguments -> text "2.1.4".
std::string core_version();

}  // namespace zv::app
