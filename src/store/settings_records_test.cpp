/*
 * Checks the settings records against an account database held in memory and, without a database,
 * their JSON forms and the white-space trimming. The database tests fill the device store and the
 * account store separately, call a reader or writer, and compare the record or the raw rows, which
 * shows which store a value came from. Case tables that open a new database for each row do so to
 * keep the rows of one case out of the next.
 */
#include "store/settings_records.h"

#include <gtest/gtest.h>

#include "store/account_db.h"

namespace zv::store {
namespace {

// Serves twice: as the expected JSON of an untouched database and as the valid input that the
// reading cases alter one member at a time. A changed default has to be changed here too.
const Json kAppDefaults = {
    {"graceSeconds", 10},
    {"resetIntervalSeconds", 120},
    {"idleAskMinutes", 10},
    {"heatMapEnabled", true},
    {"focusSilence", true},
    {"firstName", ""},
    {"lastName", ""},
    {"marketVertical", ""},
    {"darkMode", false},
    {"dateFormat", "system"},
    {"defaultSearchEngine", "google"},
    {"defaultHomepage", "https://www.google.com/"},
    {"crashReportsEnabled", true},
    {"downloadDir", ""},
    {"notificationsMode", "both"},
    {"passwordManagerEnabled", true},
    {"dayCapacityHours", 6},
    {"workspaceOpenMode", "concurrent"},
    {"subOpenMode", "concurrent"},
};

const Json kInvoiceDefaults = {
    {"bizName", ""},
    {"bizAddress", ""},
    {"bizEmail", ""},
    {"bizPhone", ""},
    {"bizLogo", ""},
    {"bizTaxNumber", ""},
    {"bizRegNumber", ""},
    {"bizPaymentDetails", ""},
    {"bizPaymentTerms", "Net 30"},
    {"bizInvoiceFooter", ""},
    {"taxApplyDefault", false},
    {"taxLabel", "VAT"},
    {"taxRateBps", 0},
    {"invoiceNumberMode", "sequential"},
    {"invoicePrefix", "INV-"},
    {"invoiceNextNumber", 1},
    {"defaultCurrency", "GBP"},
};

// Works on its own copy, so the shared default records stay unaltered. An existing member is
// replaced and a new one, such as "theme", is added.
Json with(Json j, std::string_view key, Json value) {
  j[std::string(key)] = std::move(value);
  return j;
}
Json without(Json j, std::string_view key) {
  j.erase(std::string(key));
  return j;
}

// Opens an empty account database before each test and gives helpers that touch one store at a
// time. write_setting would not do for preparing rows, since it fills both stores for a roaming
// name and the two could not be made to differ.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { db = open_memory_account_db().value(); }
  // A failed ASSERT inside a helper leaves only the helper; the test goes on, with the failure
  // recorded.
  void local(std::string_view key, std::string_view value) { ASSERT_TRUE(set_app_setting(db, key, value)); }
  // Puts in an account copy without touching the device row, as if the value had come from another
  // device. A second call for the same name replaces the value.
  void roamed(std::string_view name, std::string_view value) {
    ASSERT_TRUE(db.execute("INSERT INTO account_prefs (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           "set." + std::string(name), value));
  }
  // Looks at the device row alone, so it shows what a save wrote there even when an account copy
  // exists; no row gives nullopt.
  std::optional<std::string> stored(std::string_view key) { return get_app_setting(db, key); }
  Db db;
};

TEST_F(RecordsTest, AFreshDatabaseGivesTheDefaultsOfBothRecords) {
  EXPECT_EQ(Json(read_app_settings(db)), kAppDefaults);
  EXPECT_EQ(Json(read_business_details(db)), kInvoiceDefaults);
  // The defaults stand both in the struct initialisers and in the readers' fallbacks. These two
  // comparisons fail when only one side is changed.
  EXPECT_EQ(read_app_settings(db), AppSettings{});
  EXPECT_EQ(read_business_details(db), InvoiceSettings{});
}

TEST_F(RecordsTest, ApplicationSettingsReadRules) {
  // Each case stores one raw text under a key and names the JSON member it should show up in.
  // Comparing through JSON lets one column hold numbers, booleans and text.
  struct Case {
    const char* key;
    const char* text;
    const char* member;
    Json expected;
  } cases[] = {
      {"grace_seconds", "-5", "graceSeconds", -5},  // reads apply no bound
      {"reset_interval_seconds", "7.5", "resetIntervalSeconds", 120},
      {"idle_ask_minutes", "500", "idleAskMinutes", 240},
      {"idle_ask_minutes", "-1", "idleAskMinutes", 0},
      {"idle_ask_minutes", "abc", "idleAskMinutes", 10},
      {"workspace_open_mode", "Single", "workspaceOpenMode", "concurrent"},
      {"workspace_open_mode", "single", "workspaceOpenMode", "single"},
      {"sub_open_mode", "same_window", "subOpenMode", "same_window"},
      {"sub_open_mode", "same-window", "subOpenMode", "concurrent"},
      {"focus_silence", "true", "focusSilence", false},  // only "1" is on for this one
      {"focus_silence", "1", "focusSilence", true},
      {"heat_map_enabled", "true", "heatMapEnabled", true},
      {"heat_map_enabled", "FALSE", "heatMapEnabled", false},
      {"day_capacity_hours", "-2", "dayCapacityHours", -2},
      {"day_capacity_hours", "x", "dayCapacityHours", 6},
      {"dark_mode", "1", "darkMode", true},
      {"crash_reports_enabled", "0", "crashReportsEnabled", false},
  };
  for (const auto& c : cases) {
    db = open_memory_account_db().value();
    local(c.key, c.text);
    EXPECT_EQ(Json(read_app_settings(db))[c.member], c.expected) << c.key << "=" << c.text;
  }
}

TEST_F(RecordsTest, RoamingCopiesShowExceptWhereOnlyTheDeviceRowCounts) {
  // Where both rows exist they hold different values, so the result tells which one was read.
  // day_capacity_hours has only an account copy, which must be enough by itself.
  local("first_name", "Local");
  roamed("first_name", "Pulled");
  local("grace_seconds", "30");
  roamed("grace_seconds", "99");
  local("idle_ask_minutes", "15");
  roamed("idle_ask_minutes", "30");
  local("workspace_open_mode", "concurrent");
  roamed("workspace_open_mode", "single");
  roamed("day_capacity_hours", "8");
  const auto s = read_app_settings(db);
  EXPECT_EQ(s.first_name, "Pulled");
  EXPECT_EQ(s.grace_seconds, 30);
  EXPECT_EQ(s.idle_ask_minutes, 15);
  EXPECT_EQ(s.workspace_open_mode, "concurrent");
  EXPECT_EQ(s.day_capacity_hours, 8);
}

TEST_F(RecordsTest, SavingApplicationSettingsConvertsAndRoams) {
  // The values sit outside the bounds or accepted spellings on purpose: the save must succeed and
  // store the corrected text. "Single" with a capital is not accepted and ends as "concurrent".
  AppSettings s;
  s.grace_seconds = -5;
  s.reset_interval_seconds = -1;
  s.idle_ask_minutes = 500;
  s.heat_map_enabled = false;
  s.first_name = "Ann";
  s.dark_mode = true;
  // Mixes ASCII white space with the three-byte U+3000 at the end, so the trim has to step back
  // over a whole multi-byte character.
  s.download_dir = " \t/home/ann/Downloads\n\u3000";
  s.day_capacity_hours = -2;
  s.workspace_open_mode = "Single";
  s.sub_open_mode = "same_window";
  ASSERT_TRUE(write_app_settings(db, s));

  const std::pair<const char*, const char*> expected[] = {
      {"grace_seconds", "0"},          {"reset_interval_seconds", "0"},
      {"idle_ask_minutes", "240"},     {"heat_map_enabled", "0"},
      {"focus_silence", "1"},          {"first_name", "Ann"},
      {"dark_mode", "1"},              {"download_dir", "/home/ann/Downloads"},
      {"day_capacity_hours", "0"},     {"workspace_open_mode", "concurrent"},
      {"sub_open_mode", "same_window"}, {"crash_reports_enabled", "1"},
  };
  for (const auto& [key, text] : expected) EXPECT_EQ(stored(key), text) << key;

  // The first save reached the upper bound, 500 to "240"; this one reaches the lower.
  s.idle_ask_minutes = -3;
  ASSERT_TRUE(write_app_settings(db, s));
  EXPECT_EQ(stored("idle_ask_minutes"), "0");

  // All but the three device-only settings roam.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM account_prefs WHERE key LIKE 'set.%'").value(), 16);
  // For these names a save must leave no account row at all, which the query reports as nullopt.
  for (auto key : {"set.dark_mode", "set.crash_reports_enabled", "set.download_dir"})
    EXPECT_EQ(db.query_value<std::string>("SELECT value FROM account_prefs WHERE key = ?1", key).value(), std::nullopt);

  const auto back = read_app_settings(db);
  EXPECT_EQ(back.first_name, "Ann");
  EXPECT_EQ(back.download_dir, "/home/ann/Downloads");
  EXPECT_EQ(back.idle_ask_minutes, 0);
}

TEST_F(RecordsTest, AFailingWriteKeepsTheMembersBeforeIt) {
  // The trigger makes SQLite refuse exactly one key, so the save fails in the middle of the
  // record. ABORT undoes only the failing statement, and the rows written before it remain.
  ASSERT_TRUE(db.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON app_settings WHEN NEW.key = 'first_name' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  AppSettings s;
  s.grace_seconds = 3;
  s.first_name = "Ann";
  s.last_name = "Lee";
  auto r = write_app_settings(db, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused");
  EXPECT_EQ(stored("grace_seconds"), "3");
  // focus_silence is written directly before first_name and last_name directly after it, so these
  // checks pin the exact place where the save stopped.
  EXPECT_EQ(stored("focus_silence"), "1");
  EXPECT_EQ(stored("first_name"), std::nullopt);
  EXPECT_EQ(stored("last_name"), std::nullopt);
}

TEST_F(RecordsTest, InvoiceSettingsReadAndSave) {
  // The number must not be read as 12 from its leading digits: the whole text is unparsable and
  // the default 1 applies.
  local("invoice_next_number", "12a");
  local("tax_label", "VAT local");
  // An empty account copy is still a value, so it hides the local text.
  roamed("tax_label", "");
  auto read = read_business_details(db);
  EXPECT_EQ(read.invoice_next_number, 1);
  EXPECT_EQ(read.tax_label, "");

  InvoiceSettings s;
  s.biz_name = "Acme";
  s.tax_apply_default = true;
  s.tax_rate_bps = -100;  // kept as given: no bound
  s.default_currency = "EUR";
  ASSERT_TRUE(write_invoice_settings(db, s));
  read = read_business_details(db);
  EXPECT_EQ(read.biz_name, "Acme");
  EXPECT_TRUE(read.tax_apply_default);
  EXPECT_EQ(read.tax_rate_bps, -100);
  EXPECT_EQ(read.default_currency, "EUR");
  EXPECT_EQ(stored("tax_apply_default"), "1");
  EXPECT_EQ(stored("invoice_next_number"), "1");  // the unparsable text was replaced
  // Saving through the record must fill the account copy as well as the device row.
  EXPECT_EQ(db.query_value<std::string>("SELECT value FROM account_prefs WHERE key = 'set.biz_name'").value(), "Acme");
}

TEST_F(RecordsTest, TheNextInvoiceNumberNeverMovesBack) {
  // The kept number is the larger of the stored one and the request, with requests below 1 counted
  // as 1: stored 8 and asked 7 keeps 8, stored 7 and asked 20 gives 20.
  struct Case {
    const char* name;
    std::optional<std::int64_t> stored;  // what finalisation left, none: never written
    std::int64_t asked;
    std::int64_t expected;
  } cases[] = {
      {"first save below one", std::nullopt, 0, 1},
      {"first save negative", std::nullopt, -4, 1},
      {"user raises the counter", 7, 20, 20},
      {"stale record after a finalisation", 8, 7, 8},
      {"zero after a finalisation", 8, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db = open_memory_account_db().value();
    if (c.stored) {
      ASSERT_TRUE(write_setting(db, "invoice_next_number", std::to_string(*c.stored)));
    }
    InvoiceSettings s;
    s.invoice_next_number = c.asked;
    ASSERT_TRUE(write_invoice_settings(db, s));
    EXPECT_EQ(read_business_details(db).invoice_next_number, c.expected);
  }

  // A counter raised on another device and pulled counts as the stored one.
  db = open_memory_account_db().value();
  local("invoice_next_number", "3");
  roamed("invoice_next_number", "11");
  InvoiceSettings s;
  // The request equals the local row, so comparing with that row alone would let 3 through and
  // move the counter back from 11.
  s.invoice_next_number = 3;
  ASSERT_TRUE(write_invoice_settings(db, s));
  EXPECT_EQ(read_business_details(db).invoice_next_number, 11);

  // A save writes the account copy even when the counter is unchanged or asked lower: a
  // copy that is missing (an earlier failed write, a new device) or stale is brought up
  // to the value kept, and the local value follows it.
  struct CopyCase {
    const char* name;
    std::optional<const char*> copy;  // the account copy before the save; nullopt: none
    std::int64_t asked;
    const char* expected;
  } copies[] = {
      {"copy missing, counter unchanged", std::nullopt, 4, "4"},
      {"copy missing, asked lower", std::nullopt, 2, "4"},
      {"copy stale below the local value", "3", 4, "4"},
      {"copy equal, counter unchanged", "4", 4, "4"},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.name);
    db = open_memory_account_db().value();
    local("invoice_next_number", "4");
    if (c.copy) roamed("invoice_next_number", *c.copy);
    // Gives an existing copy an old stamp, so that a new write shows in updated_at. In the case
    // where the copy already holds "4", the value alone could not show that it was written again.
    ASSERT_TRUE(db.exec("UPDATE account_prefs SET updated_at = 5"));
    s.invoice_next_number = c.asked;
    ASSERT_TRUE(write_invoice_settings(db, s));
    // With no account row the comparison fails with "(none)" in its message instead of stopping on
    // an empty optional.
    EXPECT_EQ(db.query_value<std::string>("SELECT value FROM account_prefs WHERE key = 'set.invoice_next_number'")
                  .value_or("(none)"),
              c.expected);
    EXPECT_GT(db.query_value<std::int64_t>(
                    "SELECT updated_at FROM account_prefs WHERE key = 'set.invoice_next_number'").value_or(0),
              5)
        << "the copy was written by this save";
    EXPECT_EQ(get_app_setting(db, "invoice_next_number").value_or(""), c.expected);
  }
}

TEST(RecordJsonTest, RoundTripBothRecords) {
  AppSettings a;
  a.first_name = "Zoë";
  // JSON applies no bounds, so -3 has to survive the round trip; only a save to the database would
  // turn it into 0.
  a.grace_seconds = -3;
  a.day_capacity_hours = 9;
  EXPECT_EQ(Json(a).get<AppSettings>(), a);
  InvoiceSettings i;
  i.biz_logo = "data:image/png;base64,AAAA";
  i.invoice_next_number = 42;
  EXPECT_EQ(Json(i).get<InvoiceSettings>(), i);
  // The round trip alone would miss a field without a row in the member table as long as it holds
  // its default. The member counts, 19 and 17, catch that.
  EXPECT_EQ(Json(a).size(), 19u);
  EXPECT_EQ(Json(i).size(), 17u);
}

TEST(RecordJsonTest, AppSettingsReading) {
  // Each input differs from a valid record in one respect, or is no record at all. The whole
  // message is compared, so a change of wording in the readers must be repeated here.
  struct Case {
    const char* name;
    Json input;
    std::string error;  // empty: accepted
  } cases[] = {
      {"all members", kAppDefaults, ""},
      {"idleAskMinutes absent", without(kAppDefaults, "idleAskMinutes"), ""},
      {"unknown member ignored", with(kAppDefaults, "theme", "dark"), ""},
      {"negative whole number", with(kAppDefaults, "dayCapacityHours", -1), ""},
      {"firstName absent", without(kAppDefaults, "firstName"), "missing field `firstName`"},
      {"fraction", with(kAppDefaults, "dayCapacityHours", 6.5),
       "invalid type: floating point `6.5`, expected an integer at member `dayCapacityHours`"},
      {"beyond signed 64-bit", with(kAppDefaults, "graceSeconds", std::uint64_t{9223372036854775808u}),
       "invalid value: integer `9223372036854775808`, out of range at member `graceSeconds`"},
      {"null text", with(kAppDefaults, "lastName", nullptr),
       "invalid type: null, expected a string at member `lastName`"},
      {"null idleAskMinutes", with(kAppDefaults, "idleAskMinutes", nullptr),
       "invalid type: null, expected an integer at member `idleAskMinutes`"},
      {"number as boolean", with(kAppDefaults, "darkMode", 1),
       "invalid type: integer `1`, expected a boolean at member `darkMode`"},
      {"not a record", Json("x"), "invalid type: string \"x\", expected struct AppSettings"},
      {"null record", Json(nullptr), "invalid type: null, expected struct AppSettings"},
      {"short array", Json::array({1, 2, 3}), "invalid length 3, expected struct AppSettings with 19 elements"},
  };
  for (const auto& c : cases) {
    auto r = app_settings_from_json(c.input);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.name;
  }
  // The absent member takes its value from the struct initialiser, and -1 comes through unchanged
  // because bounds belong to the save.
  EXPECT_EQ(app_settings_from_json(without(kAppDefaults, "idleAskMinutes"))->idle_ask_minutes, 10);
  EXPECT_EQ(app_settings_from_json(with(kAppDefaults, "dayCapacityHours", -1))->day_capacity_hours, -1);

  Json values = Json::array();
  // Written out apart from the member table on purpose: taking the order from the table would hide
  // a change in it.
  const char* order[] = {"graceSeconds", "resetIntervalSeconds", "idleAskMinutes", "heatMapEnabled", "focusSilence",
                         "firstName", "lastName", "marketVertical", "darkMode", "dateFormat", "defaultSearchEngine",
                         "defaultHomepage", "crashReportsEnabled", "downloadDir", "notificationsMode",
                         "passwordManagerEnabled", "dayCapacityHours", "workspaceOpenMode", "subOpenMode"};
  // firstName, lastName and marketVertical are all empty text by default, so swapping them would
  // go unnoticed. "Ann" makes the position of firstName visible.
  const Json source = with(kAppDefaults, "firstName", "Ann");
  for (const char* key : order) values.push_back(source[key]);
  auto from_array = app_settings_from_json(values);
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(from_array->first_name, "Ann");
}

TEST(RecordJsonTest, InvoiceSettingsReading) {
  // A rate sent as the text "2000" is refused, not converted, and this record has no member that
  // may be left out.
  struct Case {
    const char* name;
    Json input;
    std::string error;
  } cases[] = {
      {"all members", kInvoiceDefaults, ""},
      {"empty logo", with(kInvoiceDefaults, "bizLogo", ""), ""},
      {"rate as text", with(kInvoiceDefaults, "taxRateBps", "2000"),
       "invalid type: string \"2000\", expected an integer at member `taxRateBps`"},
      {"currency absent", without(kInvoiceDefaults, "defaultCurrency"), "missing field `defaultCurrency`"},
      {"not a record", Json(5), "invalid type: integer `5`, expected struct InvoiceSettings"},
  };
  for (const auto& c : cases) {
    auto r = invoice_settings_from_json(c.input);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.name;
  }
  // The command road reads records through the JSON library; the complaint must survive.
  try {
    (void)without(kInvoiceDefaults, "bizName").get<InvoiceSettings>();
    // Reached only when get returned without throwing, which would mean an incomplete record was
    // accepted.
    ADD_FAILURE() << "no exception";
  } catch (const Json::exception& e) {
    // Searches within the text because the JSON library puts its own prefix with the error number
    // in front of the message.
    EXPECT_NE(std::string(e.what()).find("missing field `bizName`"), std::string::npos) << e.what();
  }
}

TEST(TrimTest, UnicodeWhiteSpaceAtBothEnds) {
  // White space inside the text must stay, as in "/a b/". The malformed byte 0xFF stops the trim
  // at once, so the space after it is kept too. Text of nothing but white space, one character of
  // it two bytes long, becomes empty.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  /a b/ ", "/a b/"},
      {"\t\r\n/x\v\f", "/x"},
      {"\u00a0\u2003/x\u3000\u2029", "/x"},
      {"\u200b/x", "\u200b/x"},  // zero-width space is not white space
      {"/d\u00e9j\u00e0", "/d\u00e9j\u00e0"},
      {" \u00a0 ", ""},
      {"", ""},
      {"\xff /x", "\xff /x"},  // malformed bytes are content
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zv::store
