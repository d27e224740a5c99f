/*
 * Drives the store commands through a dispatcher with JSON arguments, over an in-memory account
 * database kept in the app's state container. The tests compare returned values, exact error
 * texts, events recorded by the headless shell and, through short locked queries, the rows behind
 * them. Poisoning the database lock is used to show which commands need it and which checks come
 * before it. Events accumulate over a test, so later counts include earlier calls.
 */
#include "store/commands.h"

#include <gtest/gtest.h>

#include "commands/test_app_handle.h"

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "platform/headless/headless_shell.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/password_gen.h"
#include "store/settings.h"
#include "store/settings_records.h"
#include "store/zoom.h"

namespace zv::store {
namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

using commands::testing::TestApp;

// app is declared before d because the dispatcher is given its address; members are destroyed in
// reverse order, so app also outlives d.
class StoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state container owns the DbState. The pointer kept here is borrowed and is usable only
    // while app lives.
    state = &app.states().emplace<DbState>(open_memory_account_db().value());
    register_store_commands(d);
  }
  // A call that unexpectedly succeeds comes back as "(ok) " plus its value, so a failed comparison
  // shows what the command returned.
  std::string error_of(std::string_view name, Json args) {
    auto r = d.call(name, std::move(args));
    return r ? "(ok) " + r->dump() : r.error().message;
  }
  int events_named(std::string_view name) {
    int n = 0;
    for (const auto& e : app.shell_.all_events()) n += e.name == name;
    return n;
  }
  // The lock guard lives until the function returns, so the next command finds the lock free.
  template <typename T>
  std::optional<T> query(std::string_view sql) {
    auto db = state->lock("test: query").value();
    return db->query_value<T>(sql).value();
  }

  TestApp app;
  commands::Dispatcher d{1, &app};
  DbState* state = nullptr;
};

TEST_F(StoreCommandsTest, EveryCommandIsSynchronous) {
  // Kept in alphabetical order because the registered names are sorted before the comparison. A
  // new command has to be added here too.
  const std::vector<std::string> expected = {"account_pref_get", "account_pref_set",     "generate_password",
                                             "get_app_settings", "get_invoice_settings", "get_url_zoom",
                                             "set_app_settings", "set_invoice_settings"};
  auto names = d.names();
  std::ranges::sort(names);
  EXPECT_EQ(names, expected);
  for (const auto& n : names) EXPECT_EQ(d.find(n)->kind, commands::CommandKind::Sync) << n;
}

TEST_F(StoreCommandsTest, SettingsRecordsRoundTripThroughTheCommands) {
  Json app_settings = d.call("get_app_settings").value();
  EXPECT_EQ(app_settings["defaultSearchEngine"], "google");
  app_settings["firstName"] = "Ann";
  // These edits show three rules: a negative grace period is stored as 0, a missing idleAskMinutes
  // falls back to 10, and an unknown member is dropped without an error.
  app_settings["graceSeconds"] = -5;
  app_settings.erase("idleAskMinutes");
  app_settings["notKnown"] = true;
  EXPECT_EQ(d.call("set_app_settings", {{"settings", app_settings}}).value(), nullptr);
  const Json back = d.call("get_app_settings").value();
  EXPECT_EQ(back["firstName"], "Ann");
  EXPECT_EQ(back["graceSeconds"], 0);
  EXPECT_EQ(back["idleAskMinutes"], 10);
  EXPECT_FALSE(back.contains("notKnown"));

  Json invoice = d.call("get_invoice_settings").value();
  EXPECT_EQ(invoice["invoicePrefix"], "INV-");
  invoice["taxLabel"] = "GST";
  // An invoice number of 0 is raised to 1 by the time it is read back.
  invoice["invoiceNextNumber"] = 0;
  EXPECT_EQ(d.call("set_invoice_settings", {{"settings", invoice}}).value(), nullptr);
  EXPECT_EQ(d.call("get_invoice_settings").value()["taxLabel"], "GST");
  EXPECT_EQ(d.call("get_invoice_settings").value()["invoiceNextNumber"], 1);
  // The roaming copy is an ordinary account preference.
  EXPECT_EQ(d.call("account_pref_get", {{"key", "set.tax_label"}}).value(), "GST");
  // Saving a whole record writes account copies without sending the event that account_pref_set
  // sends.
  EXPECT_EQ(events_named("account-prefs-changed"), 0);
}

TEST_F(StoreCommandsTest, ARefusedRecordWritesNothing) {
  Json app_settings = d.call("get_app_settings").value();
  Json invoice = d.call("get_invoice_settings").value();
  // Each refused record differs from a good one in a single member, so the error can only be about
  // that member. Unlike idleAskMinutes, firstName is required.
  Json no_first = app_settings;
  no_first.erase("firstName");
  EXPECT_EQ(error_of("set_app_settings", {{"settings", no_first}}),
            "invalid args `settings` for command `set_app_settings`: missing field `firstName`");
  Json fractional = app_settings;
  fractional["dayCapacityHours"] = 6.5;
  EXPECT_EQ(error_of("set_app_settings", {{"settings", fractional}}),
            "invalid args `settings` for command `set_app_settings`: invalid type: floating point `6.5`, "
            "expected an integer at member `dayCapacityHours`");
  Json text_rate = invoice;
  text_rate["taxRateBps"] = "2000";
  EXPECT_EQ(error_of("set_invoice_settings", {{"settings", text_rate}}),
            "invalid args `settings` for command `set_invoice_settings`: invalid type: string \"2000\", "
            "expected an integer at member `taxRateBps`");
  Json no_currency = invoice;
  no_currency.erase("defaultCurrency");
  EXPECT_EQ(error_of("set_invoice_settings", {{"settings", no_currency}}),
            "invalid args `settings` for command `set_invoice_settings`: missing field `defaultCurrency`");
  // With no settings argument at all the message names the missing key of the command, not a
  // missing field of the record.
  EXPECT_EQ(error_of("set_invoice_settings", Json::object()),
            "invalid args `settings` for command `set_invoice_settings`: command set_invoice_settings missing "
            "required key settings");
  Json big_logo = invoice;
  // The limit covers the whole text, prefix included: the 22 characters before the payload push it
  // over kLongestLogo.
  big_logo["bizLogo"] = "data:image/png;base64," + std::string(kLongestLogo, 'A');
  EXPECT_EQ(error_of("set_invoice_settings", {{"settings", big_logo}}), "Too much text to save.");
  // Checked once, after all the refusals. Zero rows also shows that the two reads at the top
  // stored no defaults.
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM app_settings"), 0);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM account_prefs"), 0);
}

TEST_F(StoreCommandsTest, ALogoIsMeasuredBeforeTheLock) {
  Json invoice = d.call("get_invoice_settings").value();
  // Exactly kLongestLogo bytes is still accepted, so the limit is inclusive.
  invoice["bizLogo"] = std::string(kLongestLogo, 'A');
  EXPECT_EQ(d.call("set_invoice_settings", {{"settings", invoice}}).value(), nullptr);
  EXPECT_EQ(d.call("get_invoice_settings").value()["bizLogo"].get<std::string>().size(), kLongestLogo);
  // One byte more is refused without waiting on (or being refused by) the database.
  state->lock("test: poison").value().poison();
  invoice["bizLogo"] = std::string(kLongestLogo + 1, 'A');
  // If the lock were taken first the answer would be kPoisoned. Getting the size message proves
  // the order of the two checks.
  EXPECT_EQ(error_of("set_invoice_settings", {{"settings", invoice}}), "Too much text to save.");
}

TEST_F(StoreCommandsTest, AccountPreferencesByKey) {
  EXPECT_EQ(d.call("account_pref_get", {{"key", "home_sort"}}).value(), nullptr);
  const auto before = account_pref_stamp_ms();
  EXPECT_EQ(d.call("account_pref_set", {{"key", "home_sort"}, {"value", "custom"}}).value(), nullptr);
  EXPECT_EQ(d.call("account_pref_get", {{"key", "home_sort"}}).value(), "custom");
  EXPECT_EQ(events_named("account-prefs-changed"), 1);
  // One unit for the whole column: milliseconds, as the roaming copies carry.
  EXPECT_GE(query<std::int64_t>("SELECT updated_at FROM account_prefs WHERE key = 'home_sort'").value(), before);

  // A null value removes the preference, just as an absent one does below.
  EXPECT_EQ(d.call("account_pref_set", {{"key", "home_sort"}, {"value", nullptr}}).value(), nullptr);
  EXPECT_EQ(d.call("account_pref_get", {{"key", "home_sort"}}).value(), nullptr);
  EXPECT_EQ(d.call("account_pref_set", {{"key", "never_set"}}).value(), nullptr);  // absent value: remove
  // One set and two removals make 3. The event is sent even for never_set, where there was no row
  // to remove.
  EXPECT_EQ(events_named("account-prefs-changed"), 3);
  // The event has no payload, so a listener learns that some preference changed but not which one.
  for (const auto& e : app.shell_.all_events()) EXPECT_EQ(e.payload, nullptr);

  EXPECT_EQ(error_of("account_pref_set", {{"key", "k"}, {"value", 3}}),
            "invalid args `value` for command `account_pref_set`: invalid type: integer `3`, expected a string");

  {
    // The block releases the lock before the next command needs it.
    auto db = state->lock("test: break table").value();
    ASSERT_TRUE(db->exec("DROP TABLE account_prefs"));
  }
  // The engine's message is passed on unchanged, and the count staying at 3 shows that neither a
  // refused argument nor a failed write sends an event.
  EXPECT_EQ(error_of("account_pref_set", {{"key", "k"}, {"value", "v"}}), "no such table: account_prefs");
  EXPECT_EQ(events_named("account-prefs-changed"), 3);
  // Reading from the dropped table gives null, the same answer as for a missing key.
  EXPECT_EQ(d.call("account_pref_get", {{"key", "k"}}).value(), nullptr);
}

TEST_F(StoreCommandsTest, PoisonedLockRefusesEveryDatabaseCommand) {
  // The guard is a temporary that is gone after this statement, but the poison stays, so later
  // attempts to lock are refused.
  state->lock("test: poison").value().poison();
  // The arguments are well formed so that the lock is the only reason to refuse. Of the registered
  // commands, only generate_password is not listed.
  const std::pair<const char*, Json> calls[] = {
      {"get_app_settings", Json::object()},
      {"set_app_settings", {{"settings", Json(AppSettings{})}}},
      {"get_invoice_settings", Json::object()},
      {"set_invoice_settings", {{"settings", Json(InvoiceSettings{})}}},
      {"account_pref_get", {{"key", "k"}}},
      {"account_pref_set", {{"key", "k"}, {"value", "v"}}},
      {"get_url_zoom", {{"workspaceId", "w"}, {"url", "https://a.com"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error_of(name, args), kPoisoned) << name;
  EXPECT_EQ(events_named("account-prefs-changed"), 0);
}

TEST_F(StoreCommandsTest, UrlZoom) {
  {
    auto db = state->lock("test: seed zoom").value();
    // The level is saved for the site and found again from a page below it, so the path /x does
    // not matter. A URL with no saved level gets 1.0.
    save_zoom_level(*db, "w1", "https://a.com", 1.25);
  }
  EXPECT_EQ(d.call("get_url_zoom", {{"workspaceId", "w1"}, {"url", "https://a.com/x"}}).value(), 1.25);
  EXPECT_EQ(d.call("get_url_zoom", {{"workspaceId", "w1"}, {"url", "zorvane://newtab"}}).value(), 1.0);
  EXPECT_EQ(error_of("get_url_zoom", {{"workspaceId", "w1"}}),
            "invalid args `url` for command `get_url_zoom`: command get_url_zoom missing required key url");
}

TEST_F(StoreCommandsTest, GeneratePassword) {
  // Unwraps the result directly, so it suits only calls that succeed; refusals go through
  // error_of.
  auto password = [&](Json length, bool lower, bool upper, bool digits, bool symbols) {
    return d.call("generate_password",
                  {{"length", length}, {"lower", lower}, {"upper", upper}, {"digits", digits}, {"symbols", symbols}})
        .value()
        .get<std::string>();
  };
  // Lengths are clamped to 8 through 128: 5 becomes 8, 20 stays and 1000 becomes 128.
  struct Case {
    int length;
    std::size_t expected;
  } lengths[] = {{0, 8}, {5, 8}, {20, 20}, {128, 128}, {1000, 128}};
  for (const auto& c : lengths) EXPECT_EQ(password(c.length, true, true, true, true).size(), c.expected) << c.length;

  // The digit set leaves out 0 and 1. Length 64 makes the check strong: drawn evenly from all ten
  // digits, a password would miss both with probability 0.8^64, less than one in a million.
  const std::string digits = password(64, false, false, true, false);
  EXPECT_EQ(digits.find_first_not_of("23456789"), std::string::npos) << digits;
  // With every class switched off the command still succeeds and draws from kDefaultAlphabet.
  const std::string none = password(64, false, false, false, false);
  EXPECT_EQ(none.find_first_not_of(kDefaultAlphabet), std::string::npos) << none;

  const Json base = {{"lower", true}, {"upper", true}, {"digits", true}, {"symbols", true}};
  // A negative length is an argument error and is not clamped, whereas 0 is accepted and gives 8.
  Json negative = base;
  negative["length"] = -1;
  EXPECT_EQ(error_of("generate_password", negative),
            "invalid args `length` for command `generate_password`: invalid value: integer `-1`, expected a "
            "non-negative integer");
  Json fraction = base;
  fraction["length"] = 12.5;
  EXPECT_EQ(error_of("generate_password", fraction),
            "invalid args `length` for command `generate_password`: invalid type: floating point `12.5`, expected "
            "an integer");
  // A character class flag has no default, so leaving one out is refused instead of being read as
  // false.
  Json no_symbols = base;
  no_symbols["length"] = 12;
  no_symbols.erase("symbols");
  EXPECT_EQ(error_of("generate_password", no_symbols),
            "invalid args `symbols` for command `generate_password`: command generate_password missing required "
            "key symbols");
}

}  // namespace
}  // namespace zv::store
