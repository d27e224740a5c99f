/*
 * Checks the debug log from the outside: what lands in the buffer, the file, the rotated files and
 * the two dumps. Most tests build their own DebugLog with a ManualClock, echo switched off and a
 * temporary folder, so they share no state; the last one uses the process-wide log and its sink. A
 * previous run is played either by an earlier DebugLog on the same path or by a file written
 * before init(), which init() then rotates to generation 1.
 */
#include "app/debug_log.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/test_support.h"

namespace zv::app {
namespace {

namespace fs = std::filesystem;

// Spelled out rather than built from the constants, so a new version or build tag must be changed
// here too.
constexpr const char* kHeader = "Zorvane 2.1.4 build release-1008-1337";

// Owns a fresh folder for one test and deletes it with its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zv-debuglog-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer and a template that ends in
    // them.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path log() const { return path_ / kDebugLogFileName; }

 private:
  fs::path path_;
};

// A file that is missing reads as empty text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream closes on return, so the content is on disk before a test calls init().
void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// The text after the "HH:MM:SS.mmm " stamp.
std::string unstamped(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

// The home folder stays empty here, so no "~" is written and any data folder counts as lying
// outside it.
DebugLog::Options quiet() { return {.echo_to_stderr = false}; }

TEST(DebugLogTest, BufferKeepsTheLast5000LinesAndDumpShowsThem) {
  ManualClock clock;
  DebugLog log(clock, quiet());
  for (int i = 1; i <= 5001; ++i) log.log(fmt::format("line {}", i));

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(unstamped(lines.front()), "line 2");
  EXPECT_EQ(unstamped(lines.back()), "line 5001");
  // The other checks cut the stamp off unseen; this one proves its form.
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d line 2)")));

  const std::string dump = log.dump();
  const std::string head = fmt::format("=== {} | full log: (no file sink) ===\n", kHeader);
  ASSERT_TRUE(dump.starts_with(head));
  const std::string body = dump.substr(head.size());
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 4999);  // no break after the last line
  EXPECT_TRUE(body.ends_with(" line 5001"));
  EXPECT_EQ(log.path_text(), "");
}

// After four runs the log holds run 4, .1 holds run 3 and .2 holds run 2; run 1 is gone.
TEST(DebugLogTest, EachStartKeepsTheTwoPreviousRuns) {
  TempDir dir;
  const fs::path gen1 = debug_log_generation(dir.log(), 1);
  const fs::path gen2 = debug_log_generation(dir.log(), 2);
  EXPECT_EQ(gen1.filename(), "zorvane-debug.log.1");
  EXPECT_EQ(gen2.filename(), "zorvane-debug.log.2");

  for (int run = 1; run <= 4; ++run) {
    ManualClock clock;
    DebugLog log(clock, quiet());
    // Logged before init(), this line stays in the buffer; the expected file content below begins
    // with the header instead.
    log.log("before the file is open");
    log.init(dir.log());
    log.log(fmt::format("run {}", run));
    // The first run finds no file to move, so neither generation may appear.
    if (run == 1) {
      EXPECT_FALSE(fs::exists(gen1));
      EXPECT_FALSE(fs::exists(gen2));
    }
  }

  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  // The current file and two generations; a fourth would mean that old runs pile up.
  EXPECT_EQ(files, 3u);

  const std::string current = read_file(dir.log());
  std::vector<std::string> lines;
  std::istringstream in(current);
  for (std::string l; std::getline(in, l);) lines.push_back(unstamped(l));
  const std::vector<std::string> expected = {
      kHeader, "debug: file sink -> $ZORVANE_DATA_DIR/zorvane-debug.log (previous session in .log.1)",
      "debug: times are local time, " + log_time_zone(), "run 4"};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(current.ends_with("run 4\n"));
  EXPECT_TRUE(read_file(gen1).ends_with(" run 3\n"));
  EXPECT_TRUE(read_file(gen2).ends_with(" run 2\n"));
}

// Each line's time of day is local; the file names that zone and its offset once, so a line
// read on another computer (or by support) is one instant.
TEST(DebugLogTest, TheFileNamesTheZoneItsTimesAreIn) {
  struct Case {
    const char* zone;
    const char* named;
  };
  // Zones without summer time, so the offset holds whatever the day.
  for (const Case& c : {Case{"Asia/Karachi", "PKT (UTC+05:00)"}, Case{"Pacific/Kiritimati", "+14 (UTC+14:00)"},
                        Case{"Pacific/Pago_Pago", "SST (UTC-11:00)"}, Case{"UTC", "UTC (UTC+00:00)"}}) {
    SCOPED_TRACE(c.zone);
    ::zv::testing::ZoneScope zone(c.zone);
    // A new log for each zone, because init() writes the zone line once per run.
    TempDir dir;
    ManualClock clock;
    DebugLog log(clock, quiet());
    log.init(dir.log());
    const std::string file = read_file(dir.log());
    EXPECT_NE(file.find(fmt::format(" debug: times are local time, {}\n", c.named)), std::string::npos) << file;
  }
}

// The first init() finds no older file, so a generation 1 can only come from a second rotation,
// which would have moved this run's own lines away.
TEST(DebugLogTest, SecondInitInTheSameRunDoesNotRotateAgain) {
  TempDir dir;
  ManualClock clock;
  DebugLog log(clock, quiet());
  log.init(dir.log());
  log.log("this run");
  log.init(dir.log());
  EXPECT_FALSE(fs::exists(debug_log_generation(dir.log(), 1)));
  EXPECT_TRUE(read_file(dir.log()).ends_with(" this run\n"));
}

// Two places create the file: init() at the start and append_to_file() when a line finds it gone.
// Both must give owner-only access.
TEST(DebugLogTest, TheFileIsPrivateWhenMadeAndWhenMadeAgain) {
  TempDir dir;
  // Without a umask the mode given at creation is the mode the file gets.
  const mode_t old = ::umask(0);
  ManualClock clock;
  DebugLog log(clock, quiet());
  log.init(dir.log());
  log.log("first");
  const auto mode = [&] { return fs::status(dir.log()).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << "at start";
  // Removing the file makes the next line create it again through append_to_file().
  fs::remove(dir.log());
  log.log("after the file was removed");
  EXPECT_TRUE(fs::exists(dir.log()));
  EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << "made again mid-run";
  ::umask(old);
}

TEST(DebugLogTest, UnwritableFolderKeepsThePathAndTheBuffer) {
  TempDir dir;
  // The parent folder does not exist, so open() fails for any user, root included.
  const fs::path path = dir.path() / "missing" / kDebugLogFileName;
  ManualClock clock;
  DebugLog log(clock, quiet());
  log.init(path);
  log.log("still buffered");

  const std::string dump = log.dump();
  // The search stops before the reason, whose wording comes from the system.
  EXPECT_NE(dump.find(" debug: file sink init FAILED at $ZORVANE_DATA_DIR/zorvane-debug.log - "), std::string::npos) << dump;
  EXPECT_TRUE(dump.starts_with(fmt::format("=== {} | full log: $ZORVANE_DATA_DIR/zorvane-debug.log ===\n", kHeader)));
  // path_text() gives the full path although the file was never made, while the dump shows the
  // shortened one.
  EXPECT_EQ(log.path_text(), path.string());
  EXPECT_TRUE(dump.ends_with(" still buffered"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(DebugLogTest, EngineVersionCompletesTheHeaderOnce) {
  struct Case {
    std::string reported;
    std::string engine;
    std::string header;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"2.50.1", "", fmt::format("{} | WebView2 2.50.1", kHeader), "webview2 runtime: 2.50.1"},
      {"", "", fmt::format("{} | WebView2 unknown", kHeader), "webview2 runtime: unknown"},
      // The line keeps its key and names the engine that answered; the header keeps the version.
      {"2.50.6", "WebKitGTK", fmt::format("{} | WebView2 2.50.6", kHeader), "webview2 runtime: WebKitGTK 2.50.6"},
      {"", "WebKitGTK", fmt::format("{} | WebView2 unknown", kHeader), "webview2 runtime: WebKitGTK unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported + "/" + c.engine);
    ManualClock clock;
    DebugLog log(clock, quiet());
    EXPECT_EQ(log.header(), kHeader);
    log.log_webview2_version(c.reported, c.engine);
    // A second report adds a log line but must leave the header with the first version.
    log.log_webview2_version("9.9.9", c.engine);
    EXPECT_EQ(log.header(), c.header);
    EXPECT_TRUE(log.dump().starts_with("=== " + c.header + " | full log: "));
    // Without init() nothing else is logged, so the front line comes from the first report.
    EXPECT_EQ(unstamped(log.lines().front()), c.line);
  }
}

TEST(DebugLogTest, PreviousRunIsGivenOnlyWhenThereIsOneAndTheRunIsYoung) {
  struct Case {
    std::string name;
    std::optional<std::string> previous;  // the run before's file; nullopt: none
    std::int64_t age_ms;
    bool given;
  };
  // The age is cut to whole seconds: 1200999 ms is 1200 s, still within the limit, and 1201000 ms
  // is the first value past it. An empty previous file counts as none.
  const std::vector<Case> cases = {
      {"first run", std::nullopt, 0, false},
      {"empty previous file", std::string(), 0, false},
      {"at 1200 s", std::string("old\n"), 1200'999, true},
      {"after 1201 s", std::string("old\n"), 1201'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.previous) write_file(dir.log(), *c.previous);
    ManualClock clock;
    DebugLog log(clock, quiet());
    log.init(dir.log());
    clock.advance_ms(c.age_ms);
    EXPECT_EQ(log.dump_previous().has_value(), c.given);
  }

  ManualClock clock;
  // Without init() there is neither a path nor a start instant to measure from.
  DebugLog never_opened(clock, quiet());
  EXPECT_FALSE(never_opened.dump_previous());
}

TEST(DebugLogTest, PreviousRunTailStartsAtAWholeLineOnlyWhenCut) {
  std::string long_file;
  // Each line is 32 bytes long. The tail starts at byte 150000, which is 16 bytes into a line, so
  // the 16 bytes left of that line are dropped and 99984 remain.
  for (int i = 0; long_file.size() < 250000; ++i) long_file += fmt::format("previous line {:07} .........\n", i);
  long_file.resize(250000);
  std::string exact(kPreviousLogTailBytes, 'x');
  // Exactly the limit, with a break at byte 500: if the cut were applied here by mistake, the body
  // would lose its first 501 bytes.
  exact.replace(0, 8, "mid-line");
  exact[500] = '\n';

  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {{"250000 bytes", long_file}, {"exactly 100000 bytes", exact}, {"short", "a\xff\nb\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.log(), c.content);
    ManualClock clock;
    DebugLog log(clock, quiet());
    log.init(dir.log());
    // The half second is dropped, so the heading says 42s.
    clock.advance_ms(42'500);
    const auto text = log.dump_previous();
    ASSERT_TRUE(text);
    const std::string head = "=== PREVIOUS session ($ZORVANE_DATA_DIR/zorvane-debug.log.1) - this app started 42s before the report ===\n";
    ASSERT_TRUE(text->starts_with(head));
    const std::string body = text->substr(head.size());
    if (c.name == "250000 bytes") {
      EXPECT_LT(body.size(), kPreviousLogTailBytes);
      // Less than one line may be lost; 40 leaves room above the 32 bytes of a line.
      EXPECT_GT(body.size(), kPreviousLogTailBytes - 40);
      EXPECT_TRUE(c.content.ends_with(body));
      // The byte just before the body is a break, so the body begins at a true line start.
      EXPECT_EQ(c.content[c.content.size() - body.size() - 1], '\n');
      EXPECT_TRUE(body.starts_with("previous line "));
    } else if (c.name == "short") {
      // The stray FF byte becomes U+FFFD, which is EF BF BD in UTF-8.
      EXPECT_EQ(body, "a\xEF\xBF\xBD\nb\n");
    } else {
      EXPECT_EQ(body, c.content);
    }
  }
}

// The limit counts characters: 1000 euro signs are 3000 bytes, and the 400 kept are 1200. A limit
// in bytes would keep only 133 whole ones.
TEST(DebugLogTest, NotesAreCutTo400CharactersAndStayOneLine) {
  std::string euros;
  for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";  // U+20AC, three bytes each
  std::string euros400;
  for (int i = 0; i < 400; ++i) euros400 += "\xE2\x82\xAC";

  struct Case {
    std::string line;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {euros, "UI: " + euros400},
      {"short note", "UI: short note"},
      {"", "UI: "},
      {"fake\n12:00:00.000 db: forged\r\x1b[31m", "UI: fake\\n12:00:00.000 db: forged\\r\\x1b[31m"},
      {"bad \xC3 byte", "UI: bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    DebugLog log(clock, quiet());
    log.note(c.line);
    // A break inside the note must not make a second entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(unstamped(log.lines().front()), c.logged);
  }
}

TEST(DebugLogTest, EveryLineHasItsControlCharactersEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case gives its length, as the literal would otherwise end at the NUL. In the last case
  // two bytes of an unfinished character become a single U+FFFD.
  const std::vector<Case> cases = {
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"c1\xC2\x85", "c1\\u0085"},
      {"ls\xE2\x80\xA8", "ls\\u2028"},
      {"lone\xFF", "lone\xEF\xBF\xBD"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.in), c.out) << c.in;

  TempDir dir;
  ManualClock clock;
  DebugLog log(clock, quiet());
  log.init(dir.log());
  // write() adds no stamp, so the text carries its own and must reach the file as given, apart
  // from the escape.
  log.write("00:00:00.000 url: a\nb");
  EXPECT_TRUE(read_file(dir.log()).ends_with("00:00:00.000 url: a\\nb\n"));
}

TEST(DebugLogTest, TheHomeFolderIsWrittenAsATilde) {
  struct Case {
    std::string in, home, out;
  };
  for (const auto& c : std::vector<Case>{
           {"DOWNLOAD done -> /home/ann/Downloads/a.pdf", "/home/ann", "DOWNLOAD done -> ~/Downloads/a.pdf"},
           {"from /home/ann to /home/ann/x, (/home/ann)", "/home/ann/", "from ~ to ~/x, (~)"},
           {"file:///home/ann/a.html", "/home/ann", "file://~/a.html"},
           // Another user's folder, a longer name and a path that only holds it are not the home.
           {"/home/anna/x /home/ann.old/y /srv/home/ann/z", "/home/ann", "/home/anna/x /home/ann.old/y /srv/home/ann/z"},
           {"/home/ann/x", "", "/home/ann/x"},
           {"/x", "/", "/x"},
       })
    EXPECT_EQ(home_as_tilde(c.in, c.home), c.out) << c.in;

  // The data folder under the home folder: its path reads from "~" in the file, in both dumps
  // and in the previous run's tail, which an older run wrote with the full path.
  TempDir dir;
  // Home and data folder are the same here, so home_as_tilde changes the data folder's name and
  // "~" wins over $ZORVANE_DATA_DIR.
  const std::string home = dir.path().string();
  // The full path goes into the file itself; init() rotates it unchanged, so the shortening must
  // happen when dump_previous() reads it.
  write_file(dir.log(), fmt::format("12:00:00.000 sync: kept {}/backups/1\n", home));
  ManualClock clock;
  DebugLog log(clock, {.echo_to_stderr = false, .home = home});
  log.init(dir.log());
  log.log(fmt::format("DOWNLOAD done -> {}/Downloads/a.pdf", home));
  const std::string file = read_file(dir.log());
  EXPECT_EQ(file.find(home), std::string::npos) << file;
  EXPECT_NE(file.find(" debug: file sink -> ~/zorvane-debug.log (previous session in .log.1)\n"), std::string::npos) << file;
  EXPECT_NE(file.find(" DOWNLOAD done -> ~/Downloads/a.pdf\n"), std::string::npos) << file;
  const std::string dump = log.dump();
  EXPECT_TRUE(dump.starts_with(fmt::format("=== {} | full log: ~/zorvane-debug.log ===\n", kHeader))) << dump;
  EXPECT_EQ(dump.find(home), std::string::npos) << dump;
  const auto previous = log.dump_previous();
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, "=== PREVIOUS session (~/zorvane-debug.log.1) - this app started 0s before the report ===\n"
                       "12:00:00.000 sync: kept ~/backups/1\n");
  // The path the program opens the file by stays whole.
  EXPECT_EQ(log.path_text(), dir.log().string());
}

TEST(DebugLogTest, ADataFolderOutsideTheHomeFolderIsNamedNotSpelledOut) {
  // The data folder on another disk, the home folder elsewhere: neither path is in the file,
  // the dumps or the previous run's tail; paths under the home folder still read from "~".
  TempDir dir;
  const std::string data = dir.path().string();
  // This folder need not exist, since the replacement only compares text.
  const std::string home = "/home/ann-of-this-machine";
  write_file(dir.log(), fmt::format("12:00:00.000 sync: kept {}/unsent-w1.sealed\n", data));
  ManualClock clock;
  DebugLog log(clock, {.echo_to_stderr = false, .home = home});
  log.init(dir.log());
  log.log(fmt::format("sync: kept {}/unsent-w2.sealed, DOWNLOAD done -> {}/Downloads/a.pdf", data, home));
  // "-" continues a name, so this is a different folder and must not be shortened.
  log.log(fmt::format("a folder beside it: {}-old/x", data));
  const std::string file = read_file(dir.log());
  // The slash matters: the neighbour's line rightly still contains the data folder's path,
  // followed by "-old".
  EXPECT_EQ(file.find(data + "/"), std::string::npos) << file;
  EXPECT_NE(file.find(" debug: file sink -> $ZORVANE_DATA_DIR/zorvane-debug.log (previous session in .log.1)\n"), std::string::npos) << file;
  EXPECT_NE(file.find(" sync: kept $ZORVANE_DATA_DIR/unsent-w2.sealed, DOWNLOAD done -> ~/Downloads/a.pdf\n"), std::string::npos) << file;
  // Only the folder itself: another one whose name begins like it stays as it is.
  EXPECT_NE(file.find(fmt::format(" a folder beside it: {}-old/x\n", data)), std::string::npos) << file;
  EXPECT_TRUE(log.dump().starts_with(fmt::format("=== {} | full log: $ZORVANE_DATA_DIR/zorvane-debug.log ===\n", kHeader)));
  const auto previous = log.dump_previous();
  ASSERT_TRUE(previous);
  EXPECT_EQ(*previous, "=== PREVIOUS session ($ZORVANE_DATA_DIR/zorvane-debug.log.1) - this app started 0s before the report ===\n"
                       "12:00:00.000 sync: kept $ZORVANE_DATA_DIR/unsent-w1.sealed\n");
  EXPECT_EQ(log.path_text(), dir.log().string());
}

TEST(DebugLogTest, ProcessWideLogReceivesEveryModulesLines) {
  install_debug_log_sink();
  zv::log_line("sink probe");
  // Earlier tests may have logged here too, so only the last line is checked.
  ASSERT_FALSE(debug_log().lines().empty());
  EXPECT_EQ(unstamped(debug_log().lines().back()), "sink probe");
  // Other tests in this binary may have opened the process-wide log (an App's start-up).
  if (debug_log_path().empty()) {
    EXPECT_FALSE(debug_dump_previous());
    EXPECT_TRUE(debug_dump().starts_with(fmt::format("=== {} | full log: (no file sink) ===\n", kHeader)));
  }
  EXPECT_EQ(core_version(), "2.1.4");
  EXPECT_EQ(core_version().find("beta-"), std::string::npos);
  // Takes the sink off, so lines logged later in this binary no longer reach the process-wide log.
  zv::set_log_sink({});
}

}  // namespace
}  // namespace zv::app
