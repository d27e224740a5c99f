// What the alert about changes replaced by newer ones calls the records, alone and grouped.
#include "sync/replaced.h"

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "sync/journal.h"

namespace zv::sync {
namespace {

// A null record stands for a deletion: the loop turns it into a null pointer before asking for the
// label.
struct LabelCase {
  const char* name;
  const char* collection;
  Json record;
  std::string expected;
};

// Each case checks one rule of the label: a usable name or title is taken with its blanks squeezed
// and its length capped, anything else falls back to the kind's wording, and some kinds never give
// their name away.
TEST(ReplacedChanges, RecordsAreCalledByTheirNameOrTheirKind) {
  // Seventy characters against a cap of 60, so the label is 60 x's and an ellipsis. The wide name
  // has 62 characters: 59 letters and the two-byte one make up the 60 that stay. A cut after 60
  // bytes would split that two-byte character in half.
  const std::string long_name(70, 'x');
  // 59 letters, then characters of two and three bytes: the cut falls between characters.
  const std::string wide = std::string(59, 'a') + "\u00e9\u20ac\u20ac";
  const std::vector<LabelCase> cases = {
      {"a contact by its name", "contacts", {{"name", "Anna Berg"}, {"phone", "+44 20 7946 0000"}}, "Anna Berg"},
      {"an entry by its title", "calendar_entries", {{"title", "Call Bob"}, {"notes", "private"}}, "Call Bob"},
      {"a project", "calendar_projects", {{"name", "Website"}}, "Website"},
      {"no name member", "contacts", {{"phone", "1"}}, "a contact"},
      {"a name that is not text", "contacts", {{"name", 7}}, "a contact"},
      {"a blank name", "deals", {{"title", " \n\t "}}, "a deal"},
      {"a deletion has no record", "stickies", nullptr, "a pinned site"},
      {"a secret is never named", "roaming_secrets", {{"name", "bank"}, {"enc_blob", "x"}}, "a saved secret"},
      {"a filed e-mail by its kind only", "contact_emails", {{"subject", "Salary"}}, "a filed e-mail"},
      {"a web page's title stays private", "tabs", {{"title", "Inbox (3) - ann@example.com"}}, "a tab"},
      {"an unknown collection", "later_things", {{"name", "x"}}, "a record"},
      {"line breaks and runs of blanks", "contacts", {{"name", "Anna\n\t  Berg "}}, "Anna Berg"},
      {"a long name", "contacts", {{"name", long_name}}, std::string(60, 'x') + "\u2026"},
      {"a long name of wide characters", "contacts", {{"name", wide}}, std::string(59, 'a') + "\u00e9\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replaced_label(c.collection, c.record.is_null() ? nullptr : &c.record), c.expected);
  }
}

// Up to three different names are written out. From four on, two are named and the rest counted,
// so seven records read as two names and 5 others.
TEST(ReplacedChanges, OneRecordIsNamedAndSeveralAreGrouped) {
  // The index serves as id, so records with equal labels are still different records.
  auto changes = [](std::vector<std::string> labels) {
    std::vector<ReplacedChange> out;
    for (std::size_t i = 0; i < labels.size(); ++i) out.push_back({"contacts", std::to_string(i), labels[i], {}, "x"});
    return out;
  };
  const std::string one = " made on this computer was replaced by a newer change from another computer.";
  const std::string many = " made on this computer were replaced by newer changes from another computer.";
  // Once a label repeats, each different label is named once and the count covers the remaining
  // records: three records with two different labels leave 1 other, four tabs leave 3.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Anna Berg"}, "Your change to Anna Berg" + one},
      {{"a contact"}, "Your change to a contact" + one},
      {{"Anna Berg", "Website"}, "Your changes to Anna Berg and Website" + many},
      {{"Anna Berg", "Website", "a deal"}, "Your changes to Anna Berg, Website and a deal" + many},
      {{"Anna Berg", "Website", "a deal", "Call Bob"}, "Your changes to Anna Berg, Website and 2 other records" + many},
      {{"A", "B", "C", "D", "E", "F", "G"}, "Your changes to A, B and 5 other records" + many},
      // Records of a kind that is never named are counted, not repeated.
      {{"a saved secret", "a saved secret"}, "Your changes to a saved secret and 1 other record" + many},
      {{"a billing rate", "Website", "a billing rate"}, "Your changes to a billing rate, Website and 1 other record" + many},
      {{"a tab", "a tab", "a tab", "a tab"}, "Your changes to a tab and 3 other records" + many},
  };
  for (const auto& [labels, text] : cases) EXPECT_EQ(replaced_alert_text(changes(labels)), text);
  EXPECT_EQ(replaced_alert_text({}), "");
}

// A record is known by its collection and id together. The second stickies s1 is dropped and the
// first label stays, while the workspace that has the same id s1 counts as a record of its own.
TEST(ReplacedChanges, ARecordIsCollectedOnce) {
  ReplacedChanges c;
  c.add({"stickies", "s1", "Docs", "W", "stale on push"});
  c.add({"stickies", "s1", "Docs again", "W", "newer copy pulled"});
  c.add({"workspaces", "s1", "Acme", "s1", "stale on push"});
  ASSERT_EQ(c.changes().size(), 2u);
  EXPECT_EQ(c.changes()[0].label, "Docs");
  // Taking hands over the whole list and leaves the collector empty, so nothing is told twice.
  EXPECT_EQ(c.take().size(), 2u);
  EXPECT_TRUE(c.empty());
}

// A workspace that left this computer takes its own record and the changes inside it along.
TEST(ReplacedChanges, AGoneWorkspaceTakesItsChangesAlong) {
  // The workspace's own record carries its id as its workspace too, so one match on w1 finds both
  // it and the sticky inside. The setting belongs to no workspace and must stay.
  ReplacedChanges c;
  c.add({"workspaces", "w1", "Acme", "w1", "stale on push"});
  c.add({"stickies", "s1", "Docs", "w1", "newer copy pulled"});
  c.add({"stickies", "s2", "Notes", "w2", "newer copy pulled"});
  c.add({"account_prefs", "p1", "a setting", std::nullopt, "stale on push"});
  c.drop_workspace("w1");
  // The two that remain keep the order in which they were added.
  ASSERT_EQ(c.changes().size(), 2u);
  EXPECT_EQ(c.changes()[0].id, "s2");
  EXPECT_EQ(c.changes()[1].id, "p1");
}

// A linked calendar's entry that the pull replaced is told of only when it held a change of
// the user's: the provider's own copy, as the provider gave it and with nothing of the
// user's waiting for the provider, is no change made here.
TEST(ReplacedChanges, ALinkedCalendarsOwnCopyIsNotToldButAnEditOfTheUsersIs) {
  ::zv::testing::TempDir dir{"zv-replaced"};
  auto opened = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
  ASSERT_TRUE(opened) << opened.error().message;
  store::Db& db = *opened;
  ASSERT_TRUE(db.exec("CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT, notes TEXT, "
                      "start_unix INTEGER, end_unix INTEGER, all_day INTEGER, external_origin TEXT, sync_state TEXT, "
                      "prov_title TEXT, prov_start INTEGER, prov_end INTEGER, prov_all_day INTEGER, prov_written_back INTEGER)"));
  // The loop clears and counts sync_replaced, so the sync tables have to be in place before it
  // starts.
  ASSERT_TRUE(ensure_sync_schema(db));
  struct Case {
    const char* name;
    Json origin;
    const char* state;
    const char* provider_title;  // what the provider last gave
    bool told;
  };
  // The losing version is titled Standup in every case. Only an entry of provider origin, not
  // dirty, whose title equals what the provider gave goes untold; changing any one of the three
  // makes it told.
  const Case cases[] = {
      {"the provider's copy, nothing waiting", "provider", "synced", "Standup", false},
      {"the provider's copy, the user's edit waiting for the provider", "provider", "dirty", "Standup", true},
      {"the provider's copy, kept off the provider", "provider", "local_only", "Standup", false},
      {"the provider's copy under another title than it gave", "provider", "synced", "Daily", true},
      {"an entry made here and sent to the provider", "local", "synced", "Standup", true},
      {"an entry of this program alone", nullptr, "synced", "Standup", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case inserts the same id e1, so the earlier row has to go first, and the count at the
    // end must see this case's row alone.
    ASSERT_TRUE(db.exec("DELETE FROM calendar_entries; DELETE FROM sync_replaced"));
    // The version that lost, as it stood here before the pull. It has notes in every case, the
    // untold ones included, so notes by themselves do not count as the user's edit.
    const Json mine{{"id", "e1"},          {"workspace_id", "W"},       {"title", "Standup"},
                    {"notes", "Bring the agenda"}, {"start_unix", 1000}, {"end_unix", 2000},
                    {"all_day", 0},        {"external_origin", c.origin}, {"sync_state", c.state}};
    // The row as the pull left it, with the newer title and always marked synced. The dirty state
    // of the second case is therefore found only in the losing version, not in the table.
    ASSERT_TRUE(db.execute("INSERT INTO calendar_entries(id, workspace_id, title, start_unix, end_unix, all_day, "
                           "external_origin, sync_state, prov_title, prov_start, prov_end, prov_all_day) "
                           "VALUES('e1', 'W', 'Standup moved', 1000, 2000, 0, ?1, 'synced', ?2, 1000, 2000, 0)",
                           c.origin.is_null() ? std::optional<std::string>() : std::optional<std::string>(c.origin),
                           std::string(c.provider_title)));
    // The winning version differs from the losing one in title and notes only.
    Json theirs = mine;
    theirs["title"] = "Standup moved";
    theirs["notes"] = nullptr;
    ReplacedChange change{"calendar_entries", "e1", "Standup", "W", "newer copy pulled", mine, {}};
    change.theirs = theirs;
    std::vector<ReplacedChange> changes{change};
    // The list is changed in place: an entry that is not to be told is taken out of it, and no
    // version of it is stored.
    keep_replaced_versions(db, changes, 5000);
    EXPECT_EQ(changes.size(), c.told ? 1u : 0u);
    // A count that came back empty would read as -1, which matches neither expected number.
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_replaced").value().value_or(-1), c.told ? 1 : 0);
  }
}

}  // namespace
}  // namespace zv::sync
