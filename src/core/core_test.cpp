/*
 * Checks the core helpers one by one: error passing, the poisoning lock, ids, clocks, logging,
 * text encoding, UTF-8 prefixes and temporary folders. Most tests run a small table of inputs with
 * the results expected and print the failing input. The tests share no fixture; those that touch
 * something process-wide, such as the log sink, put it back themselves or measure it before and
 * after.
 */
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/bidi.h"
#include "core/clock.h"
#include "core/encode.h"
#include "core/json.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/test_support.h"
#include "core/utf8.h"
#include "core/uuid.h"

namespace zv {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive: {}", v);
  return v;
}

Result<int> doubled(int v) {
  // On an error ZV_TRY returns it from this function at once, so the multiplication sees only
  // positive values: 4 gives 8, while -1 gives the message of parse_positive unchanged.
  const int x = ZV_TRY(parse_positive(v));
  return x * 2;
}

Result<void> check_then(int v, bool* reached) {
  // The lambda is called on the spot so that ZV_CHECK gets a Result<void>; when it failed, the
  // function returns before *reached is set, which is how the test sees the early exit.
  ZV_CHECK([&]() -> Result<void> {
    if (v < 0) return fail("negative");
    return {};
  }());
  *reached = true;
  return {};
}

TEST(PlainNameTest, ShowsDirectionControlsAndDropsMarks) {
  struct Case {
    std::string given, shown;
  };
  // The first row covers an override inside a word, the second every control once, and the third
  // the marks that vanish without leaving a "_".
  for (const auto& c : std::vector<Case>{
           {"invoice\u202Etxt.exe", "invoice_txt.exe"},
           {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", "_________"},
           {"\u200Fa b\u200F c\u200E\u061C", "a b c"},
           // Neighbours of the controls, right-to-left letters and a cut-off sequence stay.
           {"\u2029\u202F\u2065\u200D", "\u2029\u202F\u2065\u200D"},
           {"\u05E9\u05DC\u05D5\u05DD report.pdf", "\u05E9\u05DC\u05D5\u05DD report.pdf"},
           {"x\xE2\x80", "x\xE2\x80"},
           {"", ""},
       })
    EXPECT_EQ(plain_name(c.given), c.shown) << c.given;
}

TEST(ResultTest, TryPropagatesTheFirstErrorAndYieldsValues) {
  EXPECT_EQ(doubled(4).value(), 8);
  EXPECT_EQ(doubled(-1).error().message, "not positive: -1");
  bool reached = false;
  EXPECT_FALSE(check_then(-1, &reached));
  EXPECT_FALSE(reached);
  EXPECT_TRUE(check_then(1, &reached));
  EXPECT_TRUE(reached);
}

TEST(GuardedTest, ThrowingInsidePoisonsForLaterTakers) {
  Guarded<int> g(5);
  EXPECT_FALSE(g.poisoned());
  try {
    // The lock lives inside the try block, so the throw below destroys it during unwinding, before
    // the handler runs. That release is what poisons the value.
    auto l = g.lock();
    ASSERT_TRUE(l);
    **l = 6;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  auto again = g.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "poisoned lock: another task failed inside");
  // Reading through get is refused as well, so the half-finished 6 does not get out.
  EXPECT_FALSE(g.get());
}

TEST(GuardedTest, NormalReleaseAndAnExceptionAlreadyInFlightDoNotPoison) {
  Guarded<int> g(1);
  { auto l = g.lock(); **l += 1; }
  EXPECT_EQ(g.get().value(), 2);
  // A lock taken and released entirely inside a handler that runs during unwinding is a
  // normal use, not a failure inside the lock.
  struct Unwinder {
    Guarded<int>* g;
    // Runs while "elsewhere" is still unwinding the stack. An exception is therefore in flight
    // both when the lock is taken and when it is released, so merely asking whether one exists
    // would poison wrongly; only one that began under the lock counts.
    ~Unwinder() {
      auto l = g->lock();
      if (l) **l = 3;
    }
  };
  try {
    Unwinder u{&g};
    throw std::runtime_error("elsewhere");
  } catch (...) {
  }
  EXPECT_FALSE(g.poisoned());
  // The 3 shows that the destructor did get the lock and that its write was kept.
  EXPECT_EQ(g.get().value(), 3);
}

TEST(GuardedTest, TryLockReportsBusyWithoutWaiting) {
  Guarded<int> g(0);
  auto held = g.lock();
  bool busy = false;
  // The attempt comes from a second thread because this one holds the lock. The join comes before
  // busy is read, so the two threads do not race on it.
  std::thread([&] { EXPECT_FALSE(g.try_lock(&busy)); }).join();
  EXPECT_TRUE(busy);
}

TEST(UuidTest, VersionFourLowerCaseHyphenatedAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    // The version digit sits at index 14, after 8 digits, a hyphen, 4 digits and another hyphen.
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, RecognisesOnlyTheExactForm) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"3f2b8c1e-9d4a-4b7e-8f60-1a2b3c4d5e6f", true},
      {"3F2B8C1E-9D4A-4B7E-8F60-1A2B3C4D5E6F", false},  // upper case
      {"3f2b8c1e-9d4a-1b7e-8f60-1a2b3c4d5e6f", false},  // version 1
      {"3f2b8c1e-9d4a-4b7e-cf60-1a2b3c4d5e6f", false},  // wrong variant
      {"3f2b8c1e9d4a-4b7e-8f60-1a2b3c4d5e6f0", false},  // hyphen misplaced
      {"../../etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_uuid_v4(c.text), c.ok) << c.text;
}

// The id check before a label is made: the canonical text of a UUID of any version, and
// for a window "torn_" before one; nothing else, and the refusal never repeats the text.
TEST(UuidTest, IdCheckTakesOnlyTheCanonicalForm) {
  const std::string id = "3f2b8c1e-9d4a-1b7e-cf60-1a2b3c4d5e6f";  // version 1: still an id
  struct Case {
    std::string text;
    bool id, window;
  } cases[] = {
      {id, true, true},
      {"torn_" + id, false, true},
      {"3f2b8c1e_9d4a_1b7e_cf60_1a2b3c4d5e6f", false, false},  // the label's form
      {"torn_3f2b8c1e_9d4a_1b7e_cf60_1a2b3c4d5e6f", false, false},
      {"3F2B8C1E-9D4A-1B7E-CF60-1A2B3C4D5E6F", false, false},
      {"{" + id + "}", false, false},
      {"torn_{" + id + "}", false, false},
      {"torn_", false, false},
      {"torn_torn_" + id, false, false},
      {"TORN_" + id, false, false},
      {"../x", false, false},
      {"", false, false},
      {std::string(1000, 'a'), false, false},
      {id + " ", false, false},
      {id.substr(0, 35) + "g", false, false},
  };
  // Both checks run on every row, so a prefixed id must pass as a window id and fail as a plain
  // one, while a bare id passes both.
  for (const auto& c : cases) {
    EXPECT_EQ(is_canonical_uuid(c.text), c.id) << c.text;
    EXPECT_EQ(check_id(c.text).has_value(), c.id) << c.text;
    EXPECT_EQ(check_window_id(c.text).has_value(), c.window) << c.text;
  }
  EXPECT_EQ(check_id("../x").error().message.find("../x"), std::string::npos);
  EXPECT_TRUE(check_id(std::string(1000, 'a')).error().message.starts_with("not an id"));
  EXPECT_TRUE(check_window_id("x").error().message.starts_with("not a window id"));
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  ManualClock c(1000);
  EXPECT_EQ(c.now_ms(), 1000);
  c.advance_ms(500);
  EXPECT_EQ(c.now_ms(), 1500);
  EXPECT_EQ(c.steady_ms(), 500);
  c.jump_wall_ms(-10'000);
  // The wall clock may go below zero: 1500 less 10,000 is -8500. The other two stay at 500 because
  // a changed system time is not time passing.
  EXPECT_EQ(c.now_ms(), -8500);
  EXPECT_EQ(c.steady_ms(), 500);
  EXPECT_EQ(c.boot_ms(), 500);
  // Asleep: the steady clock stands still, the boot clock counts on.
  c.suspend_ms(91'000);
  // 91,000 is added to the wall clock (-8500 to 82,500) and to the boot clock (500 to 91,500).
  EXPECT_EQ(c.now_ms(), 82'500);
  EXPECT_EQ(c.steady_ms(), 500);
  EXPECT_EQ(c.boot_ms(), 91'500);
}

TEST(ClockTest, TheRealBootClockRunsAtLeastAsFarAsTheSteadyOne) {
  auto& c = RealClock::instance();
  // The steady clock is read first, so any delay between the two reads only adds to the boot side;
  // the comparison below allows one millisecond more.
  const auto steady = c.steady_ms(), boot = c.boot_ms();
  EXPECT_GE(boot + 1, steady);
}

TEST(LogTest, LinesCarryTheTimeOfDayAndReachTheSink) {
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& l) { lines.push_back(l); });
  logf("sync: {} rows", 3);
  // The sink refers to the local vector, so it is removed before the first ASSERT, which could
  // return early and leave the sink pointing at a dead object.
  set_log_sink({});
  ASSERT_EQ(lines.size(), 1u);
  // "HH:MM:SS.mmm text"
  ASSERT_GE(lines[0].size(), 13u);
  EXPECT_EQ(lines[0][2], ':');
  EXPECT_EQ(lines[0][5], ':');
  EXPECT_EQ(lines[0][8], '.');
  // The time takes the first 12 characters, indexes 0 to 11, so the rest starts with the
  // separating space.
  EXPECT_EQ(lines[0].substr(12), " sync: 3 rows");
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

TEST(EncodeTest, FormValuesKeepUnreservedBytesAndTurnSpacesIntoPlus) {
  // A literal plus must become %2B, since a bare one stands for a space; the accented letter is
  // escaped as its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(form_encode("a-b._~ +&\u00e9"), "a-b._~+%2B%26%C3%A9");
  EXPECT_EQ(form_encode("a b/c?d#e%f"), "a+b%2Fc%3Fd%23e%25f");
  EXPECT_EQ(form_encode(""), "");
}

TEST(EncodeTest, StringArraysAreValidJsonWhateverTheBytes) {
  EXPECT_EQ(write_json_string_array({}), "[]");
  EXPECT_EQ(write_json_string_array({"a", "b\"c", "\u00e9"}), "[\"a\",\"b\\\"c\",\"\u00e9\"]");
  // A lone continuation byte and a cut sequence: replaced, never thrown.
  const std::string out = write_json_string_array({std::string("x\x80y"), std::string("\xE2\x82")});
  // The cut sequence of two bytes becomes one replacement character, not two, and the letters
  // around the lone byte stay.
  EXPECT_EQ(out, "[\"x\uFFFDy\",\"\uFFFD\"]");
  EXPECT_TRUE(Json::accept(out));
}

// The table the front end's CSV tests read too, so that both sides write a cell alike.
TEST(EncodeTest, CsvCellsAreGuardedAgainstFormulasAndQuotedOnlyWhenTheyMustBe) {
  std::ifstream in(ZV_CSV_CASES);
  ASSERT_TRUE(in) << ZV_CSV_CASES;
  const Json table = Json::parse(in);
  // Without this an empty table would let the loop pass with nothing checked.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const std::string cell = c["cell"];
    EXPECT_EQ(csv_guard(cell), c["guarded"].get<std::string>()) << cell;
    EXPECT_EQ(csv_field(cell), c["field"].get<std::string>()) << cell;
  }
}

}  // namespace
}  // namespace zv

TEST(Utf8Test, APrefixCountsCharactersAndNeverCutsASequence) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string prefix;
  };
  const Case cases[] = {
      {"hello", 3, "hel"},
      {"hello", 10, "hello"},
      {"", 4, ""},
      {"caf\u00e9 au lait", 4, "caf\u00e9"},
      {"\u20ac\u20ac\u20ac", 2, "\u20ac\u20ac"},
      {"a\U0001F600b", 2, "a\U0001F600"},
      {"ab\xe2\x82", 3, "ab\xe2\x82"},  // a sequence cut short by the text's end stays whole
      {"abc", 0, ""},
  };
  // Lengths are in characters, not bytes: two euro signs are six bytes, and the emoji counts as
  // one character though it takes four.
  for (const auto& c : cases) EXPECT_EQ(zv::utf8_prefix(c.text, c.chars), c.prefix) << c.text << " / " << c.chars;
}

// A "threadsafe" death test runs the test again in a child that dies: whatever folders that
// run made must still go, with the parent's.
TEST(TempDirTest, TheFoldersOfADeathTestsChildGoWithTheTestsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Counts by name prefix in the temp directory shared with other programs, so the test compares
  // with an earlier count and does not expect zero.
  auto made = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      n += e.path().filename().string().starts_with("zv-core-dying-");
    }
    return n;
  };
  const int before = made();
  {
    // In the "threadsafe" style the child runs the test from its start, so it makes a "mine" of
    // its own besides "child". Its abort skips the destructors of both, which leaves two folders
    // for the parent's side to remove.
    zv::testing::TempDir mine{"zv-core-dying"};
    EXPECT_DEATH(
        {
          zv::testing::TempDir child{"zv-core-dying"};
          zv::testing::write_file(child.path / "state", "half written");
          std::abort();
        },
        "");
  }
  // Counted after the block has ended, when the parent's own folder must be gone too.
  EXPECT_EQ(made(), before);
  EXPECT_FALSE(std::filesystem::exists(zv::testing::death_test_folders(::getpid())));
}
