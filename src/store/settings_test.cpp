/*
 * Exercises the settings layer against an in-memory account database with two tables: app_settings
 * for this device and account_prefs for the account, where a roaming setting is stored under
 * "set." plus its name. SettingsTest opens a new database for each test and covers reads, writes,
 * the fallback order and the text rules for booleans and integers. SeedTest adds a log capture and
 * a billing table, then checks how local values are copied into the account table, either by a
 * direct call or by opening a database on disk. Many rows are inserted or read with raw SQL, so a
 * state can be built and inspected without the functions under test.
 */
#include "store/settings.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "store/account_db.h"

namespace zv::store {
namespace {
namespace fs = std::filesystem;

// The sink captures this, so the object has to stay at one address while it is installed. The
// destructor body resets the sink before the members are destroyed, so a late log line does not
// reach a dead vector.
class LogLines {
 public:
  LogLines() {
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { set_log_sink({}); }
  // Counts lines, not occurrences: a line holding the text twice adds 1. A prefix such as
  // "ROAM-SET" therefore matches any line that contains it.
  int count(std::string_view text) const {
    std::lock_guard l(mutex_);
    int n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard l(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The outer value() unwraps the query result, and the optional that remains is empty when no row
// matches. The key is the full stored one, with "set." included, unlike the bare name
// read_account_pref takes.
std::optional<std::string> pref_row(Db& db, std::string_view key) {
  return db.query_value<std::string>("SELECT value FROM account_prefs WHERE key = ?1", key).value();
}
std::optional<std::int64_t> pref_stamp(Db& db, std::string_view key) {
  return db.query_value<std::int64_t>("SELECT updated_at FROM account_prefs WHERE key = ?1", key).value();
}
// The table name is formatted into the statement because SQL parameters can stand for values but
// not for identifiers.
std::int64_t count_rows(Db& db, std::string_view table) {
  return db.query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table)).value().value_or(0);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so a full run of the binary repeats this registration in one process,
    // and it has to tolerate that.
    register_settings_schema_steps();
    db = open_memory_account_db().value();
  }
  // A failed ASSERT in a void helper returns from the helper only. The test is marked as failed
  // but its body carries on.
  void local(std::string_view key, std::string_view value) { ASSERT_TRUE(set_app_setting(db, key, value)); }
  // Adds the "set." prefix itself and bypasses write_setting, so the account copy can differ from
  // the device row.
  void roamed(std::string_view name, std::string_view value) {
    ASSERT_TRUE(db.execute("INSERT INTO account_prefs (key, value) VALUES (?1, ?2)", "set." + std::string(name), value));
  }
  Db db;
};

TEST_F(SettingsTest, TheRoamingListIsFixedAndExact) {
  const auto& names = roaming_setting_names();
  // Size and positions together pin the order as well as the content: with 34 names the last index
  // is 33, so back() is the entry right after names[32].
  ASSERT_EQ(names.size(), 34u);
  EXPECT_EQ(names.front(), "first_name");
  EXPECT_EQ(names[15], "idle_ask_minutes");
  EXPECT_EQ(names[32], "default_currency");
  EXPECT_EQ(names.back(), "contact_tag_presets");
  for (auto name : {"tax_label", "invoice_next_number", "contact_tag_presets"}) EXPECT_TRUE(is_roaming_setting(name)) << name;
  // Matching is exact: another case, a trailing space, the stored "set." form and the empty string
  // are all refused.
  for (auto name : {"dark_mode", "crash_reports_enabled", "download_dir", "Tax_label", "tax_label ", "set.tax_label", ""})
    EXPECT_FALSE(is_roaming_setting(name)) << name;
}

TEST_F(SettingsTest, SingleKeyOperationsOnTheDeviceStore) {
  EXPECT_EQ(get_app_setting(db, "absent"), std::nullopt);  // none, not ""
  ASSERT_TRUE(set_app_setting(db, "k", ""));
  EXPECT_EQ(get_app_setting(db, "k"), "");
  ASSERT_TRUE(set_app_setting(db, "k", "second"));
  EXPECT_EQ(get_app_setting(db, "k"), "second");
  EXPECT_EQ(count_rows(db, "app_settings"), 1);
  EXPECT_TRUE(delete_app_setting(db, "k"));
  EXPECT_TRUE(delete_app_setting(db, "k"));  // already gone: still a success
  EXPECT_EQ(get_app_setting(db, "k"), std::nullopt);

  // The row exists but holds a blob, and the reader reports it as if the key were absent.
  ASSERT_TRUE(db.execute("INSERT INTO app_settings (key, value) VALUES ('blob', ?1)", Blob{"\x01\x02"}));
  EXPECT_EQ(get_app_setting(db, "blob"), std::nullopt);

  // Without the table a read looks the same as a missing key, while delete and set do report the
  // failure.
  ASSERT_TRUE(db.exec("DROP TABLE app_settings"));
  EXPECT_EQ(get_app_setting(db, "k"), std::nullopt);
  EXPECT_FALSE(delete_app_setting(db, "k"));
  EXPECT_FALSE(set_app_setting(db, "k", "v"));
}

TEST_F(SettingsTest, WriteSettingAddsTheAccountCopyOnlyForRoamingNames) {
  ASSERT_TRUE(write_setting(db, "dark_mode", "1"));
  EXPECT_EQ(get_app_setting(db, "dark_mode"), "1");
  EXPECT_EQ(count_rows(db, "account_prefs"), 0);

  // The two stamps bracket the write. Both bounds are inclusive because all three readings can
  // fall in the same millisecond.
  const auto before = account_pref_stamp_ms();
  ASSERT_TRUE(write_setting(db, "tax_label", "GST"));
  const auto after = account_pref_stamp_ms();
  EXPECT_EQ(get_app_setting(db, "tax_label"), "GST");
  EXPECT_EQ(pref_row(db, "set.tax_label"), "GST");
  EXPECT_EQ(read_account_pref(db, "tax_label"), "GST");
  const auto stamp = pref_stamp(db, "set.tax_label").value();
  EXPECT_GE(stamp, before);  // milliseconds: seconds would be a thousand times smaller
  EXPECT_LE(stamp, after);

  ASSERT_TRUE(write_setting(db, "tax_label", "VAT"));
  EXPECT_EQ(pref_row(db, "set.tax_label"), "VAT");
  EXPECT_EQ(count_rows(db, "account_prefs"), 1);
}

TEST_F(SettingsTest, WriteSettingReportsTheEngineErrorOfEitherStore) {
  ASSERT_TRUE(db.exec("DROP TABLE account_prefs"));
  auto r = write_setting(db, "tax_label", "GST");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("account_prefs"), std::string::npos) << r.error().message;
  EXPECT_EQ(get_app_setting(db, "tax_label"), "GST");  // the first statement stays

  // Both tables are gone now. A name that does not roam is used so that the error can only come
  // from the device store.
  ASSERT_TRUE(db.exec("DROP TABLE app_settings"));
  r = write_setting(db, "dark_mode", "1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("app_settings"), std::string::npos) << r.error().message;
}

TEST_F(SettingsTest, ReadSettingPrefersAPresentAccountCopy) {
  local("tax_label", "local");
  roamed("tax_label", "");
  EXPECT_EQ(read_setting(db, "tax_label", "VAT"), "");  // empty roaming text still wins

  // With no account row the local value is used, and with neither row the caller's default:
  // account, then local, then default.
  local("first_name", "Ann");
  EXPECT_EQ(read_setting(db, "first_name", "x"), "Ann");
  EXPECT_EQ(read_setting(db, "last_name", "fallback"), "fallback");

  // An account row under "set." counts only for names on the list.
  local("dark_mode", "0");
  roamed("dark_mode", "1");
  EXPECT_EQ(read_setting(db, "dark_mode", "x"), "0");

  // A broken account store falls back to the local row.
  ASSERT_TRUE(db.exec("DROP TABLE account_prefs"));
  EXPECT_EQ(read_setting(db, "tax_label", "VAT"), "local");
}

TEST_F(SettingsTest, BooleanTextRule) {
  // Only "0" and "false" in any letter case read as false. Nothing is trimmed, so " false" is
  // true, and so is the empty string.
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{"0", false}, {"false", false}, {"FALSE", false}, {"FaLsE", false}, {"1", true},
               {"no", true}, {"off", true},    {"true", true},   {"", true},        {" false", true},
               {"falsey", true}, {"00", true}};
  for (const auto& c : cases) {
    local("dark_mode", c.text);
    // The default passed is the opposite of the expected value, so a reader that merely returned
    // its default would fail each case.
    EXPECT_EQ(read_bool_setting(db, "dark_mode", !c.expected), c.expected) << '"' << c.text << '"';
  }
  EXPECT_TRUE(read_bool_setting(db, "crash_reports_enabled", true));
  EXPECT_FALSE(read_bool_setting(db, "crash_reports_enabled", false));
  // The account copy wins for booleans too: local "1" against account "false" reads as false.
  roamed("heat_map_enabled", "false");
  local("heat_map_enabled", "1");
  EXPECT_FALSE(read_bool_setting(db, "heat_map_enabled", true));
}

TEST_F(SettingsTest, IntegerTextRule) {
  constexpr std::int64_t kDefault = 42;
  // The whole text must be decimal digits with at most one sign. A number outside the 64-bit range
  // is not clamped: 9223372036854775808, one above the maximum, gives the default 42, while
  // -9223372036854775808 still fits.
  struct Case {
    const char* text;
    std::int64_t expected;
  } cases[] = {
      {"+7", 7},
      {"-3", -3},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", kDefault},
      {"-9223372036854775809", kDefault},
      {" 7", kDefault},
      {"7 ", kDefault},
      {"7.0", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"", kDefault},
      {"+-1", kDefault},
      {"--1", kDefault},
      {"1e3", kDefault},
      {"0x10", kDefault},
  };
  for (const auto& c : cases) {
    local("tax_rate_bps", c.text);
    EXPECT_EQ(read_int_setting(db, "tax_rate_bps", kDefault), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(read_int_setting(db, "day_capacity_hours", 6), 6);
}

TEST_F(SettingsTest, AccountPrefsByRawKeyStampMilliseconds) {
  EXPECT_EQ(account_pref_value(db, "home_sort"), std::nullopt);
  const auto before = account_pref_stamp_ms();
  ASSERT_TRUE(put_account_pref(db, "home_sort", "custom"));
  EXPECT_EQ(account_pref_value(db, "home_sort"), "custom");
  EXPECT_GE(pref_stamp(db, "home_sort").value(), before);
  // Passing nullopt removes the row, and removing a key that was never stored also succeeds.
  ASSERT_TRUE(put_account_pref(db, "home_sort", std::nullopt));
  EXPECT_EQ(account_pref_value(db, "home_sort"), std::nullopt);
  EXPECT_TRUE(put_account_pref(db, "never_there", std::nullopt));
}

class SeedTest : public SettingsTest {
 protected:
  // Workspace ids restart at w1 on each call, so a second call with currencies on the same
  // database would break the primary key.
  void billing(std::initializer_list<const char*> currencies) {
    ASSERT_TRUE(db.exec("CREATE TABLE IF NOT EXISTS billing_settings ("
                        "workspace_id TEXT PRIMARY KEY, currency TEXT NOT NULL DEFAULT 'GBP')"));
    int n = 0;
    for (const char* c : currencies) {
      ASSERT_TRUE(db.execute("INSERT INTO billing_settings (workspace_id, currency) VALUES (?1, ?2)",
                             "w" + std::to_string(++n), c));
    }
  }
  LogLines log;
};

TEST_F(SeedTest, ACopyAlreadyInTheAccountIsLeftAlone) {
  local("tax_label", "local");
  roamed("tax_label", "account");
  seed_roaming_settings(db);
  EXPECT_EQ(get_app_setting(db, "tax_label"), "local");
  EXPECT_EQ(pref_row(db, "set.tax_label"), "account");
  EXPECT_EQ(count_rows(db, "account_prefs"), 1);
  EXPECT_EQ(log.count("ROAM-SET"), 0);
}

TEST_F(SeedTest, DefaultCurrencyFollowsTheBillingMajority) {
  // Currencies are counted by exact text: three "usd" beat two "USD", and EUR 2 against GBP 2 goes
  // to EUR. logs_override is set only where a local value exists and loses to a different one.
  struct Case {
    const char* name;
    std::optional<std::string> local;
    std::vector<const char*> billing;
    std::optional<std::string> seeded;
    bool logs_override;
  } cases[] = {
      {"tie goes to the lower code", "GBP", {"EUR", "EUR", "GBP", "GBP"}, "EUR", true},
      {"no local value", std::nullopt, {"USD", "USD", "GBP"}, "USD", false},
      {"same as local", "USD", {"USD"}, "USD", false},
      {"blank billing rows do not count", "CHF", {"  ", "  ", ""}, "CHF", false},
      {"exact text, not case folded", std::nullopt, {"usd", "USD", "USD", "usd", "usd"}, "usd", false},
      {"nothing anywhere", std::nullopt, {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new database, since an account copy seeded by the case before would be
    // left alone by the next seeding.
    db = open_memory_account_db().value();
    log.clear();
    if (c.local) local("default_currency", *c.local);
    // The empty list only creates the table. The loop below adds the rows because an
    // initializer_list cannot be built from a vector.
    billing({});
    for (std::size_t i = 0; i < c.billing.size(); ++i) {
      ASSERT_TRUE(db.execute("INSERT INTO billing_settings (workspace_id, currency) VALUES (?1, ?2)",
                             "w" + std::to_string(i), c.billing[i]));
    }
    seed_roaming_settings(db);
    EXPECT_EQ(pref_row(db, "set.default_currency"), c.seeded);
    // The chosen currency is written back to the device as well: in the first case local GBP
    // becomes EUR.
    EXPECT_EQ(get_app_setting(db, "default_currency"), c.seeded);
    EXPECT_EQ(log.count("ROAM-SET default_currency: seeding"), c.logs_override ? 1 : 0);
    if (c.logs_override) {
      EXPECT_EQ(log.count(fmt::format("ROAM-SET default_currency: seeding {} (billing practice) over {} (local)",
                                      *c.seeded, *c.local)),
                1);
    }
  }
}

TEST_F(SeedTest, WithoutBillingTableTheLocalCurrencyIsSeeded) {
  local("default_currency", "NZD");
  seed_roaming_settings(db);
  EXPECT_EQ(pref_row(db, "set.default_currency"), "NZD");
}

TEST_F(SeedTest, SeedsOnceAtOpeningAndLogsTheCount) {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/zv-settings-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  const auto key = DbKey::from_hex(std::string(64, 'b')).value();
  {
    auto first = open_account_db(dir, "acct", key).value();
    const std::pair<const char*, const char*> rows[] = {
        {"first_name", "Ann"}, {"tax_label", "GST"}, {"biz_name", "Acme"}, {"dark_mode", "1"}};
    // set_app_setting touches the device table only, so these rows have no account copy until the
    // next opening.
    for (const auto& [k, v] : rows) ASSERT_TRUE(set_app_setting(first, k, v));
  }
  log.clear();
  {
    auto second = open_account_db(dir, "acct", key).value();
    // Four rows were stored but dark_mode does not roam, which leaves 3.
    EXPECT_EQ(log.count("ROAM-SET seeded 3 account setting(s) from this device"), 1);
    EXPECT_EQ(pref_row(second, "set.first_name"), "Ann");
    EXPECT_EQ(pref_row(second, "set.dark_mode"), std::nullopt);
    EXPECT_EQ(count_rows(second, "account_prefs"), 3);
  }
  log.clear();
  { auto third = open_account_db(dir, "acct", key).value(); }
  // By the third opening the copies exist, so nothing is seeded and nothing is logged.
  EXPECT_EQ(log.count("ROAM-SET"), 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST_F(SeedTest, AFailingWriteIsSkippedAndNeverFailsTheOpening) {
  local("first_name", "Ann");
  local("last_name", "Lee");
  // The trigger aborts the insert for one key only. The other setting must still be copied, and
  // the logged count covers copies written, not attempted: 1 of 2.
  ASSERT_TRUE(db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON account_prefs WHEN NEW.key = 'set.first_name' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  seed_roaming_settings(db);
  EXPECT_EQ(pref_row(db, "set.first_name"), std::nullopt);
  EXPECT_EQ(pref_row(db, "set.last_name"), "Lee");
  EXPECT_EQ(log.count("ROAM-SET seeded 1 account setting(s)"), 1);
  EXPECT_TRUE(create_account_schema(db));
}

}  // namespace
}  // namespace zv::store
