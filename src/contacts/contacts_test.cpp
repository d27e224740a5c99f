// The address book against real encrypted account databases: the schema and its repeats,
// the contact and profile commands, last touch, who may use them, the CSV export and the
// links handed to the desktop.
#include <gtest/gtest.h>

#include <fstream>

#include "contacts/test_world.h"
#include "platform/open_url.h"
#include "sync/session.h"

namespace zv::contacts {
namespace {

using testing::ContactsWorld;
using ::zv::testing::LogCapture;

// ---- schema ------------------------------------------------------------------------------

TEST(ContactsSchema, AnOldTableGainsItsColumnsAndSplitsNamesOnce) {
  // The tables are built by hand in an in-memory database, so the schema step meets an older
  // contacts table that lacks first_name, last_name and dnd and has to add them.
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE contacts (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', "
                       "workspace_id TEXT NOT NULL, name TEXT NOT NULL, role TEXT, company TEXT, email TEXT, "
                       "phone TEXT, links TEXT, notes TEXT, created_by TEXT, created_at INTEGER NOT NULL DEFAULT 0, "
                       "updated_at INTEGER NOT NULL DEFAULT 0);"
                       "INSERT INTO contacts (id, workspace_id, name) VALUES ('a', 'W', 'Ann Lee Smith'), "
                       "('b', 'W', ' Bob'), ('t', 'W', 'Tamsin')"));
  // The split falls at the first space of the stored name. 'Ann Lee Smith' gives 'Ann' and 'Lee
  // Smith'. ' Bob' has its space at the very start, so the first name is empty and 'Bob' becomes
  // the last name. 'Tamsin' has no space and stays whole as the first name.
  ASSERT_TRUE(ensure_contacts_schema(*db));
  // Joining with || makes the result NULL as soon as one part is NULL, so the strings expected
  // below also prove that none of the three new columns is left NULL.
  auto row = [&](const char* id) {
    auto s = db->prepare("SELECT first_name || '|' || last_name || '|' || dnd FROM contacts WHERE id = ?1");
    EXPECT_TRUE(s && s->bind(1, id) && *s->step());
    return s->text(0);
  };
  EXPECT_EQ(row("a"), "Ann|Lee Smith|0");
  EXPECT_EQ(row("b"), "|Bob|0");
  EXPECT_EQ(row("t"), "Tamsin||0");
  // A second opening: every ALTER fails, nothing changes, no error.
  ASSERT_TRUE(db->exec("UPDATE contacts SET first_name = 'Kept' WHERE id = 'a'"));
  // 'Kept' differs from what the split would give for 'Ann Lee Smith', so a split that ran again
  // over a row already filled would show up as 'Ann'.
  ASSERT_TRUE(ensure_contacts_schema(*db));
  EXPECT_EQ(row("a"), "Kept|Lee Smith|0");
  // A row pulled from a device that does not write the names is split at the next opening.
  ASSERT_TRUE(db->exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('j', 'W', 'Jo Park')"));
  // The row was inserted without the name columns and holds only their defaults, which is how the
  // schema step can tell it from a row already split.
  ASSERT_TRUE(ensure_contacts_schema(*db));
  EXPECT_EQ(row("j"), "Jo|Park|0");
  // The contacts schema step also creates workspace_profile, which this database never had before
  // the first call.
  EXPECT_EQ(*db->query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('workspace_profile')"), 6);
}

// The hand-made table has 19 columns, and the schema step adds two. A second opening must neither
// fail nor add them again, so the total stays at 21.
TEST(ContactsSchema, DealsHaveTwentyOneColumnsAfterAnyNumberOfOpenings) {
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE deals (id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id "
                       "TEXT NOT NULL, title TEXT NOT NULL, contact_id TEXT, company TEXT, value_minor INTEGER, "
                       "currency TEXT, stage TEXT NOT NULL DEFAULT 'lead', stage_changed_at INTEGER NOT NULL DEFAULT "
                       "0, next_step TEXT, next_step_date TEXT, source TEXT, notes TEXT, lost_reason TEXT, "
                       "client_workspace_id TEXT, created_by TEXT, created_at INTEGER NOT NULL DEFAULT 0, updated_at "
                       "INTEGER NOT NULL DEFAULT 0); INSERT INTO deals (id, workspace_id, title) VALUES ('d', 'W', 'T')"));
  ASSERT_TRUE(ensure_deals_schema(*db));
  ASSERT_TRUE(ensure_deals_schema(*db));
  EXPECT_EQ(*db->query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('deals')"), 21);
  EXPECT_EQ(*db->query_value<std::string>("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('deals') "
                                          "WHERE cid >= 19 ORDER BY cid)"),
            "assignee,value_cadence");
  // The select list comes from kDealColumns because read_deal takes the row by that layout. Row
  // 'd' was inserted with three values only, so this also reads a deal whose optional columns are
  // NULL.
  auto s = db->prepare(fmt::format("SELECT {} FROM deals", kDealColumns));
  ASSERT_TRUE(s && *s->step());
  auto d = read_deal(*s);
  ASSERT_TRUE(d) << d.error().message;
  const Json j = serialize_deal(*d);
  // The 18 keys are the table's 21 columns less the author, the creation time and the user id,
  // which stay out of the answer as checked below. Adding a column to the answer changes this
  // count.
  EXPECT_EQ(j.size(), 18u);
  EXPECT_TRUE(j["assignee"].is_null() && j["valueCadence"].is_null() && j["valueMinor"].is_null());
  EXPECT_FALSE(j.contains("createdBy") || j.contains("createdAt") || j.contains("userId"));
}

TEST_F(ContactsWorld, TheAccountDatabaseJournalsAllThreeTables) {
  // Whatever the set-up wrote to the outbox is cleared first, so the collections found at the end
  // can only come from the three saves below. DISTINCT makes the number of journal rows per save
  // irrelevant.
  sql("DELETE FROM sync_outbox");
  ASSERT_TRUE(call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", "Ann"}}}}));
  ASSERT_TRUE(call("contacts_profile_set", {{"profile", {{"workspaceId", "W1"}, {"address", "1 Road"}}}}));
  ASSERT_TRUE(call("deal_save", {{"input", {{"workspaceId", "W1"}, {"title", "Big"}, {"stage", "lead"}}}}));
  EXPECT_EQ(text("SELECT group_concat(collection) FROM (SELECT DISTINCT collection FROM sync_outbox ORDER BY 1)"),
            "contacts,deals,workspace_profile");
}

// ---- contact commands --------------------------------------------------------------------

TEST_F(ContactsWorld, NamesAreTrimmedJoinedAndRequired) {
  // The names are Json and not strings, so that a case can send null, which differs from a blank
  // text on the wire but must be treated the same.
  struct Case {
    Json first, last;
    const char* name;  // nullptr: refused
    const char* stored_first;
    const char* stored_last;
  };
  // The first case ends in a no-break space, which a trim of ASCII white space alone would leave
  // in place. A missing part adds no stray space to the joined name, and the space inside 'Lee
  // Smith' survives. White space on both sides counts as no name at all.
  const Case cases[] = {
      {"  Ines\u00a0", nullptr, "Ines", "Ines", ""},
      {nullptr, "Okafor", "Okafor", "", "Okafor"},
      {"Ann", "Lee Smith", "Ann Lee Smith", "Ann", "Lee Smith"},
      {" ", "\t", nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.dump() + " " + c.last.dump());
    auto r = call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", c.first}, {"lastName", c.last}}}});
    if (!c.name) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "A contact needs a name.");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["name"], c.name);
    EXPECT_EQ((*r)["firstName"], c.stored_first);
    EXPECT_EQ((*r)["lastName"], c.stored_last);
    // A saved contact answers with 16 keys. The list over all workspaces adds the workspace's name
    // to them and has 17.
    EXPECT_EQ((*r).size(), 16u);
    EXPECT_TRUE(is_uuid_v4((*r)["id"].get<std::string>()));
  }
  // Five cases ran and two were refused, so three rows show that a refusal wrote nothing.
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), 3);
  // Blank names over an existing contact write nothing either.
  const std::string id = text("SELECT id FROM contacts WHERE name = 'Okafor'");
  // The same rule holds when the id already exists: a blank first name and no last name do not
  // fall back to the stored name.
  EXPECT_EQ(error_of("contact_save", {{"input", {{"id", id}, {"workspaceId", "W1"}, {"firstName", " "}}}}),
            "A contact needs a name.");
  EXPECT_EQ(text("SELECT name FROM contacts WHERE id = '" + id + "'"), "Okafor");
}

TEST_F(ContactsWorld, BadInputIsRefusedAndWritesNothing) {
  // One byte over the limit is enough to be refused. The text goes in through the notes, so the
  // limit is checked on more than the names.
  const std::string big(kMaxFieldBytes + 1, 'x');
  struct Case {
    Json input;
    std::string error;
  };
  // The cases cover a missing required field, values of the wrong type, and the array form with
  // too few and too many elements. Too few names the struct and its 12 elements, while too many
  // has a wording of its own, so the two messages must not be merged.
  const Case cases[] = {
      {{{"firstName", "A"}}, "invalid args `input` for command `contact_save`: missing field `workspaceId`"},
      {{{"workspaceId", "W1"}, {"firstName", "A"}, {"dnd", "yes"}},
       "invalid args `input` for command `contact_save`: invalid type: string \"yes\", expected a boolean"},
      {{{"workspaceId", 7}, {"firstName", "A"}},
       "invalid args `input` for command `contact_save`: invalid type: integer `7`, expected a string"},
      {Json::array({nullptr, "W1", "A"}),
       "invalid args `input` for command `contact_save`: invalid length 3, expected struct ContactInput with 12 "
       "elements"},
      {Json::array({nullptr, "W1", "A", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    1}),
       "invalid args `input` for command `contact_save`: invalid length 13, expected fewer elements in array"},
      {{{"workspaceId", "W1"}, {"firstName", "A"}, {"notes", big}}, "Too much text to save."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of("contact_save", {{"input", c.input}}), c.error);
  }
  // Counted once after all the cases, so a single row from any of them would fail here.
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), 0);
  // The array form of all twelve values is read like the object.
  auto r = call("contact_save", {{"input", Json::array({"arr", "W1", "Al", nullptr, nullptr, nullptr, "al@x.test",
                                                        nullptr, nullptr, nullptr, "[\"a\"]", true})}});
  // The values are read by position: id first, tags eleventh, dnd twelfth. Checking both ends of
  // the array would reveal a field inserted or moved in the order. The tags are kept as the text
  // they arrived in and not parsed into a list.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["id"], "arr");
  EXPECT_EQ((*r)["dnd"], true);
  EXPECT_EQ((*r)["tags"], "[\"a\"]");
}

TEST_F(ContactsWorld, SavesKeepTheirFirstAuthorAndTime) {
  auto first = call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", "Ann"}}}});
  ASSERT_TRUE(first);
  const std::string id = (*first)["id"];
  // The time is set to 100 by hand because two saves within the same second would carry equal
  // times and hide an overwritten created_at.
  sql("UPDATE contacts SET created_at = 100");
  // Another account does the second save, so an author replaced by the update would show as
  // someone other than acct-me.
  sign_in("acct-other");
  auto again = call("contact_save", {{"input", {{"id", id}, {"workspaceId", "W1"}, {"firstName", "Ann"}, {"role", "CEO"}}}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["createdBy"], "acct-me");
  EXPECT_EQ((*again)["createdAt"], 100);
  EXPECT_EQ((*again)["role"], "CEO");
  // The same data twice without an id: two contacts.
  sign_in(std::nullopt);
  // Nobody is signed in by now, so these contacts have a null author. Without an id each save
  // makes a new one, and equal names are not taken for duplicates.
  auto a = call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", "Twin"}}}});
  auto b = call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", "Twin"}}}});
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)["id"], (*b)["id"]);
  EXPECT_EQ((*a)["createdBy"], nullptr);
  // An id that no longer exists is created under that id; "" is an id like any other.
  for (const char* gone : {"gone-id", ""}) {
    auto r = call("contact_save", {{"input", {{"id", gone}, {"workspaceId", "W2"}, {"firstName", "Back"}}}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["id"], gone);
  }
}

TEST_F(ContactsWorld, AMoveTakesTheFiledEmailsAlongAndTellsBothBooks) {
  // Capturing starts before the first save, since the line about the move is looked up in it at
  // the end.
  LogCapture log;
  auto r = call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", "Mover"}}}});
  ASSERT_TRUE(r);
  const std::string id = (*r)["id"];
  // The three e-mails are filed in W1 without an updated_at, so the count further down can tell
  // whether the second save wrote to them.
  for (int i = 0; i < 3; ++i)
    sql(fmt::format("INSERT INTO contact_emails (id, workspace_id, contact_id) VALUES ('e{}', 'W1', '{}')", i, id));
  EXPECT_EQ(events("contacts-changed-W1"), 1u);
  // The same workspace again: the e-mails are not touched, one event.
  ASSERT_TRUE(call("contact_save", {{"input", {{"id", id}, {"workspaceId", "W1"}, {"firstName", "Mover"}}}}));
  EXPECT_EQ(events("contacts-changed-W1"), 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM contact_emails WHERE updated_at <> 0"), 0);
  // Only the workspace id differs from the stored row, and that alone makes the save a move. The
  // three e-mails must follow, or they would stay filed in W1 under a contact that now lives in
  // W2.
  ASSERT_TRUE(call("contact_save", {{"input", {{"id", id}, {"workspaceId", "W2"}, {"firstName", "Mover"}}}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM contact_emails WHERE workspace_id = 'W2'"), 3);
  // A move tells the old book and the new one: W1 goes from 2 events to 3 and W2 gets its first.
  EXPECT_EQ(events("contacts-changed-W1"), 3u);
  EXPECT_EQ(events("contacts-changed-W2"), 1u);
  // The row changed its workspace in place. A count of 2 would mean the move had left a copy
  // behind.
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), 1);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "contact " + id + ": moved W1 -> W2 with 3 logged email(s)"),
            lines.end());
}

TEST_F(ContactsWorld, TheRelinkHookRunsOnlyForAContactWithAnAddress) {
  std::vector<std::string> calls;
  // The hook captures the local list by reference, so it must not be called after this test's body
  // ends. It is cleared again before the last save.
  contact_hooks(app->states()).relink_contact_emails = [&](commands::AppHandle&, const std::string& id,
                                                           const std::string& email, const std::string& ws) {
    // Called with the lock released: taking it here must not wait.
    auto l = app->states().get<store::DbState>().try_lock("test relink");
    EXPECT_TRUE(l);
    calls.push_back(id + "|" + email + "|" + ws);
  };
  ASSERT_TRUE(call("contact_save", {{"input", {{"id", "n"}, {"workspaceId", "W1"}, {"firstName", "None"}}}}));
  ASSERT_TRUE(call("contact_save",
                   {{"input", {{"id", "b"}, {"workspaceId", "W1"}, {"firstName", "Blank"}, {"email", "  "}}}}));
  ASSERT_TRUE(call("contact_save",
                   {{"input", {{"id", "m"}, {"workspaceId", "W2"}, {"firstName", "Mail"}, {"email", "m@x.test"}}}}));
  // The contact with a null address is missing from the calls. A blank address counts as one and
  // reaches the hook untrimmed. The workspace passed on is the one the contact was saved to.
  EXPECT_EQ(calls, (std::vector<std::string>{"b|  |W1", "m|m@x.test|W2"}));
  // Without the hook the save still succeeds.
  contact_hooks(app->states()).relink_contact_emails = nullptr;
  EXPECT_TRUE(call("contact_save", {{"input", {{"id", "m"}, {"workspaceId", "W2"}, {"firstName", "Mail"}, {"email", "m@x"}}}}));
}

TEST_F(ContactsWorld, ListsOrderByNameAndSkipWhatTheyCannotRead) {
  for (const char* n : {"Bob", "alice", "\u00c9mile", "Carl"})
    ASSERT_TRUE(call("contact_save", {{"input", {{"workspaceId", "W1"}, {"firstName", n}}}}));
  // Tags that are not JSON are accepted on saving, and the lists below must hand them back
  // unchanged and still show the contact.
  ASSERT_TRUE(call("contact_save", {{"input", {{"workspaceId", "W2"}, {"firstName", "Other"}, {"tags", "not json"}, {"dnd", true}}}}));
  sql("INSERT INTO workspaces (id, name, archived_at) VALUES ('W3', 'Old', '2026-01-01')");
  ASSERT_TRUE(call("contact_save", {{"input", {{"workspaceId", "W3"}, {"firstName", "Archived"}}}}));
  // Each name is followed by a comma, the last one too, so one string compares both the order and
  // the number of entries.
  auto names = [](const Json& list) {
    std::string out;
    for (const auto& c : list) out += c["name"].get<std::string>() + ",";
    return out;
  };
  auto w1 = call("contacts_list", {{"workspaceId", "W1"}});
  ASSERT_TRUE(w1);
  // Upper and lower case of ASCII letters sort together, which puts 'alice' before 'Bob'. The
  // accented capital comes after all the plain letters and not beside 'E'.
  EXPECT_EQ(names(*w1), "alice,Bob,Carl,\u00c9mile,");
  auto all = call("contacts_list_all");
  ASSERT_TRUE(all);
  EXPECT_EQ(names(*all), "alice,Bob,Carl,Other,\u00c9mile,");
  // Index 3 is 'Other' in the order just checked. 'Archived' is absent from that list because its
  // workspace has an archived_at.
  const auto& other = (*all)[3];
  EXPECT_EQ(other["workspaceName"], "Beta");
  EXPECT_EQ(other["tags"], "not json");
  EXPECT_EQ(other.size(), 17u);
  // The archived workspace's contacts still list by its id.
  auto w3 = call("contacts_list", {{"workspaceId", "W3"}});
  ASSERT_TRUE(w3);
  EXPECT_EQ(w3->size(), 1u);
  // Rows from other devices: dnd 2 is true, a time that is not a number is skipped.
  sql("UPDATE contacts SET dnd = 2 WHERE name = 'Carl'");
  // SQLite stores text that is not a number as text even in an INTEGER column, so such a row can
  // really exist. It must cost only itself and not the whole list.
  sql("UPDATE contacts SET updated_at = 'soon' WHERE name = 'Bob'");
  auto again = call("contacts_list", {{"workspaceId", "W1"}});
  ASSERT_TRUE(again);
  // Bob dropped out, which moves Carl up to index 1 for the check below.
  EXPECT_EQ(names(*again), "alice,Carl,\u00c9mile,");
  EXPECT_EQ((*again)[1]["dnd"], true);
  EXPECT_TRUE(call("contacts_list", {{"workspaceId", "nowhere"}})->empty());
}

TEST_F(ContactsWorld, DeletingTellsTheBookOnlyWhenARowWent) {
  ASSERT_TRUE(call("contact_save", {{"input", {{"id", "c"}, {"workspaceId", "W1"}, {"firstName", "Del"}}}}));
  sql("INSERT INTO contact_emails (id, workspace_id, contact_id) VALUES ('e', 'W1', 'c')");
  // The save above has already raised an event, so the checks compare with this count and not with
  // a fixed number.
  const auto before = events("contacts-changed-W1");
  auto r = call("contact_delete", {{"id", "c"}});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(events("contacts-changed-W1"), before + 1);
  // The filed e-mail outlives its contact and keeps the contact's id: deleting does not cascade.
  EXPECT_EQ(number("SELECT COUNT(*) FROM contact_emails WHERE contact_id = 'c'"), 1);
  // An unknown id is no error, but as no row went there is also nothing to tell.
  ASSERT_TRUE(call("contact_delete", {{"id", "never"}}));
  EXPECT_EQ(events("contacts-changed-W1"), before + 1);
}

// ---- profile -------------------------------------------------------------------------------

TEST_F(ContactsWorld, TheProfileReadsEmptyAndReplacesAllThreeFields) {
  auto empty = call("contacts_profile_get", {{"workspaceId", "W1"}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (Json{{"workspaceId", "W1"}, {"address", nullptr}, {"phone", nullptr}, {"notes", nullptr}}));
  // Reading a profile that does not exist must answer with nulls without creating a row.
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspace_profile"), 0);
  ASSERT_TRUE(call("contacts_profile_set",
                   {{"profile", {{"workspaceId", "W1"}, {"address", "1 Road"}, {"phone", "123"}, {"notes", ""}}}}));
  EXPECT_EQ(events("contacts-changed-W1"), 1u);
  // This uses the array form, in the order workspace, address, phone, notes. The null address must
  // wipe '1 Road', since a set replaces the profile and does not merge into it.
  ASSERT_TRUE(call("contacts_profile_set", {{"profile", Json::array({"W1", nullptr, "456", "n"})}}));
  auto got = call("contacts_profile_get", {{"workspaceId", "W1"}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Json{{"workspaceId", "W1"}, {"address", nullptr}, {"phone", "456"}, {"notes", "n"}}));
  EXPECT_EQ(text("SELECT user_id FROM workspace_profile"), "local");
  EXPECT_EQ(error_of("contacts_profile_set", {{"profile", {{"address", "x"}}}}),
            "invalid args `profile` for command `contacts_profile_set`: missing field `workspaceId`");
  // The array form needs all four values. Optional fields may be left out of the object form only.
  EXPECT_EQ(error_of("contacts_profile_set", {{"profile", Json::array({"W1", nullptr})}}),
            "invalid args `profile` for command `contacts_profile_set`: invalid length 2, expected struct "
            "WorkspaceProfile with 4 elements");
  // A table that cannot be read still gives the empty profile.
  sql("DROP TABLE workspace_profile");
  // With the table dropped the query itself fails, yet the answer still carries the workspace id
  // asked for.
  auto unreadable = call("contacts_profile_get", {{"workspaceId", "W2"}});
  ASSERT_TRUE(unreadable);
  EXPECT_EQ((*unreadable)["workspaceId"], "W2");
}

// ---- last touch -----------------------------------------------------------------------------

class LastTouch : public ContactsWorld {
 protected:
  // The base set-up comes first, because the statement below needs the open account database.
  void SetUp() override {
    ContactsWorld::SetUp();
    // The calendar's table with the columns this query reads.
    sql("CREATE TABLE IF NOT EXISTS calendar_entries (id TEXT PRIMARY KEY, workspace_id TEXT, start_unix INTEGER, "
        "attendee_emails TEXT)");
  }
  // The id doubles as the first name. A null pointer sends a null e-mail. A failed ASSERT in a
  // helper like this leaves the helper only, and the test goes on.
  void contact(const std::string& id, const std::string& ws, const char* email) {
    ASSERT_TRUE(call("contact_save", {{"input", {{"id", id}, {"workspaceId", ws}, {"firstName", id},
                                                 {"email", email ? Json(email) : Json(nullptr)}}}}));
  }
  // The entry is written straight to the table under the database lock, which is released on
  // return so that the next command can take it. The attendees are passed as JSON text.
  void entry(const std::string& id, const std::string& ws, std::int64_t start, const std::string& attendees) {
    auto l = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE((*l)->execute("INSERT INTO calendar_entries VALUES (?1, ?2, ?3, ?4)", id, ws, start, attendees));
  }
};

TEST_F(LastTouch, MatchesWholeAddressesUpToNow) {
  // Taken once, before the command reads its own clock, so the entry that starts exactly at this
  // second already counts as past.
  const std::int64_t now = RealClock::instance().now_seconds();
  contact("ann", "W1", "Ann@X.test");
  contact("ann2", "W1", "ann@x.test");
  contact("bob", "W1", "bob@x.com");
  contact("ab", "W1", "a_b@x.test");
  contact("none", "W1", nullptr);
  contact("w2", "W2", "ann@x.test");
  entry("past", "W2", now - 100, R"(["ann@x.test "])");
  entry("now", "W1", now, R"(["ANN@x.test","c@x"])");
  entry("future", "W1", now + 3600, R"(["ann@x.test"])");
  entry("jim", "W1", now - 5, R"(["jimbob@x.com"])");
  entry("axb", "W1", now - 5, R"(["axb@x.test"])");
  // The attendees here are not a JSON array. The entry must be passed over without making the
  // whole query fail.
  entry("broken", "W1", now - 1, "ann@x.test, not json");
  auto r = call("contacts_last_touch", {{"workspaceId", "W1"}});
  ASSERT_TRUE(r) << r.error().message;
  // Only ann and ann2 remain. Contacts that were never met, or have no address, get no key at all
  // instead of a zero, and w2 belongs to another workspace.
  EXPECT_EQ(r->size(), 2u) << r->dump();
  EXPECT_EQ((*r)["ann"], now);
  EXPECT_EQ((*r)["ann2"], now);
  auto none = call("contacts_last_touch", {{"workspaceId", "W-empty"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ---- access --------------------------------------------------------------------------------

TEST_F(ContactsWorld, MembersWithoutTheGrantAreRefusedEverywhere) {
  // The contact and the deal are saved while access is still open, because the save and delete
  // calls below act on existing rows.
  ASSERT_TRUE(call("contact_save", {{"input", {{"id", "c1"}, {"workspaceId", "W1"}, {"firstName", "In"}}}}));
  ASSERT_TRUE(call("deal_save", {{"input", {{"id", "d1"}, {"workspaceId", "W1"}, {"title", "T"}, {"stage", "lead"}}}}));
  sql("CREATE TABLE IF NOT EXISTS calendar_entries (id TEXT PRIMARY KEY, start_unix INTEGER, attendee_emails TEXT)");
  // Each entry pairs a command with its arguments. The delete carries only an id, so the workspace
  // to check has to come from the stored row.
  const Json contact_calls[] = {
      Json::array({"contacts_list", {{"workspaceId", "W1"}}}),
      Json::array({"contact_save", {{"input", {{"id", "c1"}, {"workspaceId", "W1"}, {"firstName", "X"}}}}}),
      Json::array({"contact_delete", {{"id", "c1"}}}),
      Json::array({"contacts_profile_get", {{"workspaceId", "W1"}}}),
      Json::array({"contacts_profile_set", {{"profile", {{"workspaceId", "W1"}}}}}),
      Json::array({"contacts_last_touch", {{"workspaceId", "W1"}}}),
  };
  const Json deal_calls[] = {
      Json::array({"deals_list", {{"workspaceId", "W1"}}}),
      Json::array({"deal_save", {{"input", {{"id", "d1"}, {"workspaceId", "W1"}, {"title", "T"}, {"stage", "won"}}}}}),
      Json::array({"deal_delete", {{"id", "d1"}}}),
  };
  struct Case {
    const char* role;
    bool contacts, funnel;
    bool contacts_ok, funnel_ok;
  };
  // Owner and admin pass without any grant. A member gets exactly the area granted, and the viewer
  // passes through the grants and not the role, so a role other than owner or admin decides
  // nothing by itself.
  const Case cases[] = {
      {"owner", false, false, true, true}, {"admin", false, false, true, true},  {"member", true, false, true, false},
      {"member", false, true, false, true}, {"member", false, false, false, false}, {"viewer", true, true, true, true},
  };
  auto& cache = app->states().get<sync::MembershipCache>();
  // Runs every call of both areas and expects each to succeed or to be refused with its area's own
  // message. A failed ASSERT inside leaves only this lambda, before the rows are put back.
  auto check = [&](bool contacts_ok, bool funnel_ok) {
    for (const auto& c : contact_calls) {
      SCOPED_TRACE(c[0].get<std::string>());
      auto r = call(c[0].get<std::string>(), c[1]);
      if (contacts_ok) {
        EXPECT_TRUE(r) << r.error().message;
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kContactsOptIn);
      }
    }
    for (const auto& c : deal_calls) {
      SCOPED_TRACE(c[0].get<std::string>());
      auto r = call(c[0].get<std::string>(), c[1]);
      if (funnel_ok) {
        EXPECT_TRUE(r) << r.error().message;
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kFunnelOptIn);
      }
    }
    // Put back what the allowed calls removed.
    sql("INSERT OR IGNORE INTO contacts (id, workspace_id, name) VALUES ('c1', 'W1', 'In')");
    // The rows must be back before the next round, since deleting an unknown contact succeeds and
    // so could not show a refusal. OR IGNORE covers the rounds in which the delete was refused and
    // the row is still there.
    sql("INSERT OR IGNORE INTO deals (id, workspace_id, title) VALUES ('d1', 'W1', 'T')");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} contacts={} funnel={}", c.role, c.contacts, c.funnel));
    // The fill is given the generation read just before it and has to be accepted, or the round
    // would run with the rights of the previous case.
    ASSERT_TRUE(cache.fill(cache.generation(), {{"W1", sync::WorkspaceAccess{c.role, c.contacts, c.funnel}}}));
    check(c.contacts_ok, c.funnel_ok);
    // The list over all workspaces does not refuse. It leaves out the contacts of workspaces the
    // member may not see, so the count drops to 0.
    auto all = call("contacts_list_all");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), c.contacts_ok ? 1u : 0u);
  }
  // A workspace the cache does not list is the user's own.
  ASSERT_TRUE(cache.fill(cache.generation(), {{"W9", sync::WorkspaceAccess{"member", false, false}}}));
  check(true, true);
  // Before the first fill the round's marker of a withdrawn grant refuses.
  cache.clear();
  // The cache is empty now, so the markers decide. '0' refuses the contacts while '1' lets the
  // funnel through, which shows that the value counts and not the mere presence of a marker.
  sql("INSERT INTO sync_state (key, value) VALUES ('crm_bf:contacts:W1', '0'), ('crm_bf:funnel:W1', '1')");
  check(false, true);
  sql("UPDATE sync_state SET value = '0' WHERE key = 'crm_bf:funnel:W1'");
  check(false, false);
  sql("DELETE FROM sync_state WHERE key LIKE 'crm_bf:%'");
  // With neither a filled cache nor a marker nothing speaks against the member, so both areas are
  // open.
  check(true, true);
}

TEST_F(ContactsWorld, AMoveNeedsBothAddressBooks) {
  ASSERT_TRUE(call("contact_save", {{"input", {{"id", "c"}, {"workspaceId", "W1"}, {"firstName", "M"}}}}));
  auto& cache = app->states().get<sync::MembershipCache>();
  // The member has the grant for the target W2 but not for W1, where the contact lives. A check of
  // the input's workspace alone would let the contact be taken out of a book closed to the member.
  ASSERT_TRUE(cache.fill(cache.generation(), {{"W1", sync::WorkspaceAccess{"member", false, false}},
                                              {"W2", sync::WorkspaceAccess{"member", true, false}}}));
  EXPECT_EQ(error_of("contact_save", {{"input", {{"id", "c"}, {"workspaceId", "W2"}, {"firstName", "M"}}}}),
            kContactsOptIn);
  EXPECT_EQ(text("SELECT workspace_id FROM contacts WHERE id = 'c'"), "W1");
}

// ---- links and export -------------------------------------------------------------------------

TEST_F(ContactsWorld, OnlyMailPhoneAndWebLinksReachTheDesktop) {
  struct Case {
    std::string url;
    const char* error;  // nullptr: opened
  };
  // Schemes are compared exactly, so 'HTTP:' and 'Mailto:' are refused, while a bare 'tel:' is
  // enough to pass. A link with an accepted scheme can still fail with the other message, for a
  // control character such as a newline or 0x7f, or for its length of more than 9 KiB.
  const Case cases[] = {
      {"mailto:a@b.test?subject=%24(id)", nullptr},
      {"tel:", nullptr},
      {"http://x.test/", nullptr},
      {"https://x.test/a?b=c", nullptr},
      {"HTTP://x", platform::kUnsupportedScheme},
      {"Mailto:a@b", platform::kUnsupportedScheme},
      {"ftp://x.test/f", platform::kUnsupportedScheme},
      {"file:///etc/passwd", platform::kUnsupportedScheme},
      {"javascript:alert(1)", platform::kUnsupportedScheme},
      {"/usr/bin/xterm", platform::kUnsupportedScheme},
      {"", platform::kUnsupportedScheme},
      {"mailto:a@b\n", platform::kLinkCannotOpen},
      {"mailto:a@b\x7f", platform::kLinkCannotOpen},
      {"https://x.test/" + std::string(9 * 1024, 'a'), platform::kLinkCannotOpen},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    auto r = call("open_external", {{"url", c.url}});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    } else {
      EXPECT_TRUE(r) << r.error().message;
      expected.push_back(c.url);
    }
  }
  // Comparing the whole list proves two things: the refused links never reached the desktop, and
  // the accepted ones arrived in order and unchanged, percent signs included.
  EXPECT_EQ(app->shell_.opened_with_system(), expected);
}

TEST_F(ContactsWorld, ExportAsksWhereAndReplacesTheFileWhole) {
  const auto target = data.path / "out.csv";
  // Cancel: false, nothing written.
  app->shell_.set_file_dialog_answer({});
  auto cancelled = call_pumping("contacts_export_csv", {{"suggested", "zorvane-contacts.csv"}, {"csv", "a"}});
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  // Cancelling is an ordinary answer of false and not an error, so the caller can tell it from a
  // failed write.
  EXPECT_EQ(*cancelled, false);
  // This has to be an ASSERT, since back() on an empty list is undefined.
  ASSERT_FALSE(app->shell_.file_dialogs().empty());
  EXPECT_TRUE(app->shell_.file_dialogs().back().save);
  EXPECT_EQ(app->shell_.file_dialogs().back().default_path, "zorvane-contacts.csv");
  EXPECT_TRUE(app->shell_.file_dialogs().back().filters.empty());
  // No title of its own: the dialog's plain one, not the program's name.
  EXPECT_EQ(platform::dialog_title(app->shell_.file_dialogs().back()), "Save As");
  // An existing longer file is replaced completely.
  { std::ofstream(target) << "old content that is longer"; }
  app->shell_.set_file_dialog_answer({target.string()});
  auto written = call_pumping("contacts_export_csv", {{"suggested", "zorvane-contacts.csv"}, {"csv", "A,B\r\n\"1\",\"2\""}});
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, true);
  // The bytes are written as given: the CRLF stays and no line end is added. The new text is
  // shorter than the old, so a write that did not truncate would leave a tail.
  EXPECT_EQ(zv::testing::read_file(target), "A,B\r\n\"1\",\"2\"");
  // A write that cannot happen (the folder is not writable) keeps the old file and says why.
  const auto locked = data.path / "locked";
  std::filesystem::create_directory(locked);
  { std::ofstream(locked / "keep.csv") << "keep"; }
  // Without write permission on the folder no new entry can be made in it, so the temporary file
  // beside the target already fails.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  app->shell_.set_file_dialog_answer({(locked / "keep.csv").string()});
  auto refused = call_pumping("contacts_export_csv", {{"suggested", "x.csv"}, {"csv", "new"}});
  // The permissions come back before any check, because a failed ASSERT would end the test and
  // leave a folder whose contents cannot be removed.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  // Root is not bound by the permission bits, so the export may succeed there and the three checks
  // only hold for other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("os error"), std::string::npos) << refused.error().message;
    EXPECT_EQ(zv::testing::read_file(locked / "keep.csv"), "keep");
  }
  // A target that cannot be replaced at all (a folder holding files) stays as it was.
  const auto folder = data.path / "folder.csv";
  // Here the folder around the target is writable, so the temporary file can be made and it is the
  // rename onto a directory that fails. That leaves a temporary file to be removed.
  std::filesystem::create_directory(folder);
  { std::ofstream(folder / "inside") << "x"; }
  app->shell_.set_file_dialog_answer({folder.string()});
  auto onto_folder = call_pumping("contacts_export_csv", {{"suggested", "x.csv"}, {"csv", "new"}});
  ASSERT_FALSE(onto_folder);
  EXPECT_NE(onto_folder.error().message.find("os error"), std::string::npos) << onto_folder.error().message;
  EXPECT_EQ(zv::testing::read_file(folder / "inside"), "x");
  for (const auto& e : std::filesystem::directory_iterator(data.path))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  std::size_t leftovers = 0;
  // The loop above does not descend into subfolders, so the locked folder is searched on its own.
  // Anything but keep.csv counts as left behind, whatever its name.
  for (const auto& e : std::filesystem::directory_iterator(locked)) leftovers += e.path().filename() != "keep.csv";
  EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace zv::contacts
