/*
 * Turns log text into single lines that name no private folder, and sends each to standard error,
 * a bounded buffer and a file. Everything enters through write(): log() stamps text and hands it
 * on, note() goes through log(), and the installed sink passes on what zv::log_line produces.
 * init() rotates the older files and publishes the path, after which write() also appends to disk.
 * Values set once are stored before their atomic flag is released, and readers check that flag
 * first.
 */
#include "app/debug_log.h"

#include "core/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "app/app.h"
#include "core/log.h"

namespace zv::app {

namespace fs = std::filesystem;

namespace {

// A genuine U+FFFD in the input decodes to this too; callers need not tell them apart, as the
// output bytes are equal.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`. Returns the bytes consumed; an invalid sequence yields
// U+FFFD and consumes its maximal invalid subpart (at least one byte), the usual lossy rule.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  // lo and hi bound the second byte only; later ones range over 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    // E0 followed by less than A0 would be an overlong form, as would F0 followed by less than 90.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    cp = kReplacement;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // The text ends inside a character: a final E2 82 stops at k = 2, so both bytes become one
    // U+FFFD.
    if (i + k >= s.size()) {
      cp = kReplacement;
      return k;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, as it may start a character: in C3 20 only C3 is
    // replaced and the space survives.
    if (b < min || b > max) {
      cp = kReplacement;
      return k;
    }
    // Each continuation byte adds six bits: E2 82 AC builds up 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

bool needs_escape(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void append_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Four digits are enough below, since the highest value needs_escape picks out is U+2029.
  if (cp < 0x80)
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  else
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
}

// The first `n` scalars of valid UTF-8.
std::string_view first_scalars(std::string_view valid, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls before a lead byte: two euro signs with
    // n = 1 give three bytes.
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) == 0x80) continue;
    if (count == n) return valid.substr(0, i);
    ++count;
  }
  return valid;
}

std::string path_display(const fs::path& p) { return utf8_lossy(p.string()); }

// A character that continues a file or folder name.
bool in_name(char c) {
  // std::isalnum needs a non-negative value. Bytes from 0x80 up belong to non-ASCII characters and
  // count as part of a name.
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::string folder_as(std::string_view text, std::string_view folder, std::string_view name) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.size() <= 1) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(folder); at != std::string_view::npos; at = text.find(folder, at + 1)) {
    const std::size_t end = at + folder.size();
    const bool starts = at == 0 || !in_name(text[at - 1]);
    const bool ends = end == text.size() || !in_name(text[end]);
    // `from` is the end of the last replaced match; a match starting before it would overlap text
    // already replaced.
    if (!starts || !ends || at < from) continue;
    out.append(text.substr(from, at - from));
    out.append(name);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

std::string home_as_tilde(std::string_view text, std::string_view home) { return folder_as(text, home, "~"); }

std::string home_folder() {
  const char* home = std::getenv("HOME");
  // An empty or relative HOME gives an empty result, which home_as_tilde takes as nothing to
  // replace.
  return home && *home == '/' ? std::string(home) : std::string();
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_one(bytes, i, cp);
    if (cp == kReplacement)
      append_utf8(out, kReplacement);
    else
      out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_one(text, i, cp);
    if (needs_escape(cp))
      append_escape(out, cp);
    else if (cp == kReplacement)
      append_utf8(out, kReplacement);
    else
      out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

fs::path debug_log_generation(const fs::path& path, int generation) {
  fs::path p = path;
  p += fmt::format(".{}", generation);
  return p;
}

DebugLog::DebugLog(const Clock& clock) : DebugLog(clock, Options{}) {}

DebugLog::DebugLog(const Clock& clock, Options options) : clock_(clock), options_(options) {}

// Expects valid UTF-8, the form folder_ is kept in, because the comparison is byte by byte. With
// home /home/ann, a data folder /home/ann/z is changed by home_as_tilde and so reads "~/z"; /mnt/z
// is not changed and gets kDataFolderName.
std::string DebugLog::without_folders(std::string_view text) const {
  std::string out(text);
  // The data folder may lie outside the home folder (another disk, a portable run): it is
  // named rather than spelled out, so that the log names no folder of the machine.
  if (has_folder_.load(std::memory_order_acquire) && home_as_tilde(folder_, options_.home) == folder_)
    out = folder_as(out, folder_, kDataFolderName);
  return home_as_tilde(out, options_.home);
}

void DebugLog::write(std::string_view stamped_line) {
  try {
    const std::string line = without_folders(escape_log_text(stamped_line));
    // The buffer keeps the line without its break, since dump() puts the breaks in.
    const std::string with_break = line + "\n";
    if (options_.echo_to_stderr) std::fwrite(with_break.data(), 1, with_break.size(), stderr);
    // Caught separately, so a line that cannot be buffered still reaches the file.
    try {
      // An exception while the lock is held poisons it; from then on the buffer is skipped.
      auto l = buffer_.lock();
      if (l) {
        (*l)->push_back(line);
        while ((*l)->size() > kDebugLogBufferLines) (*l)->pop_front();
      }
    } catch (...) {
    }
    if (has_path_.load(std::memory_order_acquire)) append_to_file(with_break);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void DebugLog::log(std::string_view text) {
  std::string line = log_time_prefix();
  line.push_back(' ');
  line.append(text);
  write(line);
}

// Fails silently, since logging the error would come back here through write(). O_CREAT makes the
// file again if it was removed mid-run.
void DebugLog::append_to_file(const std::string& line_with_break) const {
  // O_APPEND makes each single write land whole at the end, even with other writers.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line_with_break.data(), line_with_break.size());
  (void)written;
  ::close(fd);
}

void DebugLog::init(const fs::path& path) {
  // A second rotation in the same run would push this run's own file into generation 1.
  if (has_path_.load(std::memory_order_acquire)) return;
  // Known before the first line that may name it, a failure to open the file included.
  std::call_once(folder_once_, [&] {
    folder_ = path_display(path.parent_path());
    has_folder_.store(true, std::memory_order_release);
  });
  std::error_code ec;
  // Oldest first, so no rename overwrites a file still to be moved. Errors are ignored: on a first
  // run there is nothing to move.
  fs::remove(debug_log_generation(path, 2), ec);
  fs::rename(debug_log_generation(path, 1), debug_log_generation(path, 2), ec);
  fs::rename(path, debug_log_generation(path, 1), ec);

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is read before another call can change it. has_path_ is still unset, so this message
    // goes to the buffer and stderr, not to the file.
    const std::string reason = std::error_code(errno, std::system_category()).message();
    log(fmt::format("debug: file sink init FAILED at {} - {}", path_display(path), reason));
  } else {
    ::close(fd);
  }

  // Set even when the open failed: dump() can then name the file, and each later line tries to
  // open it again.
  std::call_once(path_once_, [&] {
    path_ = path;
    has_path_.store(true, std::memory_order_release);
  });
  std::call_once(start_once_, [&] {
    start_steady_ms_ = clock_.steady_ms();
    has_start_.store(true, std::memory_order_release);
  });
  // Logged only now that the path is published; earlier, the header would miss the file.
  log(header());
  log(fmt::format("debug: file sink -> {} (previous session in .log.1)", path_display(path)));
  // Each line carries only its time of day; the file says once which zone that is.
  log(fmt::format("debug: times are local time, {}", log_time_zone()));
}

void DebugLog::log_webview2_version(std::string_view runtime_version, std::string_view engine) {
  const std::string version = runtime_version.empty() ? "unknown" : std::string(runtime_version);
  // The first version reported stays in header(); later calls still log their line.
  std::call_once(version_once_, [&] {
    webview_version_ = version;
    has_version_.store(true, std::memory_order_release);
  });
  log(engine.empty() ? fmt::format("webview2 runtime: {}", version)
                     : fmt::format("webview2 runtime: {} {}", engine, version));
}

std::string DebugLog::header() const {
  std::string text = fmt::format("{} {} build {}", kProductName, kVersion, kBuildTag);
  if (has_version_.load(std::memory_order_acquire)) text = fmt::format("{} | WebView2 {}", text, webview_version_);
  return text;
}

std::vector<std::string> DebugLog::lines() const {
  auto l = buffer_.lock();
  if (!l) return {};
  return {(*l)->begin(), (*l)->end()};
}

std::optional<fs::path> DebugLog::path() const {
  if (!has_path_.load(std::memory_order_acquire)) return std::nullopt;
  return path_;
}

std::string DebugLog::dump() const {
  std::string joined;
  {
    // The lock is held only while joining. If it is poisoned, the report still has its heading,
    // over an empty body.
    auto l = buffer_.lock();
    if (l) {
      bool first = true;
      for (const auto& line : **l) {
        if (!first) joined.push_back('\n');
        joined += line;
        first = false;
      }
    }
  }
  const auto p = path();
  const std::string file_text = p ? without_folders(path_display(*p)) : std::string("(no file sink)");
  return fmt::format("=== {} | full log: {} ===\n{}", header(), file_text, joined);
}

std::optional<std::string> DebugLog::dump_previous() const {
  if (!has_start_.load(std::memory_order_acquire)) return std::nullopt;
  const auto p = path();
  if (!p) return std::nullopt;
  // Whole seconds, rounded down: 1200999 ms counts as 1200 and is within the limit, 1201000 ms is
  // not.
  const std::int64_t age_seconds = (clock_.steady_ms() - start_steady_ms_) / 1000;
  if (age_seconds > kPreviousLogMaxAgeSeconds) return std::nullopt;

  const fs::path previous = debug_log_generation(*p, 1);
  std::ifstream in(previous, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg() gives -1 on failure and 0 for an empty file; neither yields a report.
  if (size <= 0) return std::nullopt;
  const auto keep = static_cast<std::size_t>(std::min<std::streamoff>(size, kPreviousLogTailBytes));
  // Of 250000 bytes the last 100000 are read, from offset 150000.
  in.seekg(size - static_cast<std::streamoff>(keep));
  std::string tail(keep, '\0');
  if (!in.read(tail.data(), static_cast<std::streamsize>(keep))) return std::nullopt;
  // A file of exactly the limit was read whole, so its first line stays.
  if (static_cast<std::size_t>(size) > kPreviousLogTailBytes) {
    // The cut lands mid-line; start the report at a whole line.
    if (const auto nl = tail.find('\n'); nl != std::string::npos) tail.erase(0, nl + 1);
  }
  // A run before this rule wrote its paths in full.
  return fmt::format("=== PREVIOUS session ({}) - this app started {}s before the report ===\n{}",
                     without_folders(path_display(previous)), age_seconds,
                     without_folders(utf8_lossy(tail)));
}

std::string DebugLog::path_text() const {
  const auto p = path();
  return p ? path_display(*p) : std::string();
}

void DebugLog::note(std::string_view line) {
  // Count characters, not bytes; the escaping in write() keeps the note to one log line.
  const std::string text = utf8_lossy(line);
  log(fmt::format("UI: {}", first_scalars(text, kDebugNoteMaxChars)));
}

DebugLog& debug_log() {
  // Never destroyed: threads may still log while the process exits.
  static DebugLog* const log = new DebugLog(RealClock::instance(), {.echo_to_stderr = true, .home = home_folder()});
  return *log;
}

// Set once per process: if set_log_sink({}) takes the sink off, another call here does not put it
// back.
void install_debug_log_sink() {
  static std::once_flag once;
  std::call_once(once, [] { zv::set_log_sink([](const std::string& line) { debug_log().write(line); }); });
}

void init_debug_log(const fs::path& path) {
  install_debug_log_sink();
  debug_log().init(path);
}

void log_webview2_version(std::string_view runtime_version, std::string_view engine) {
  debug_log().log_webview2_version(runtime_version, engine);
}

std::string debug_header() { return debug_log().header(); }
std::string debug_dump() { return debug_log().dump(); }
std::optional<std::string> debug_dump_previous() { return debug_log().dump_previous(); }
std::string debug_log_path() { return debug_log().path_text(); }
void debug_note(std::string_view line) { debug_log().note(line); }
std::string core_version() { return kVersion; }

}  // namespace zv::app
