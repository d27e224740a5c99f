// Mail-in: reading the mailbox, the filing rules, the tray's relink, and the paced poll
// against the stand-in's mailbox with its acknowledgements.
#include <gtest/gtest.h>

#include "contacts/hooks.h"
#include "core/test_support.h"
#include "messaging/chat_test_support.h"
#include "messaging/mail.h"
#include "messaging/mail_in.h"
#include "sync/round.h"

namespace zv::messaging {
namespace {

// Of the seven elements only m1 and m5 are readable. The other five fail on a missing id, a
// numeric id, a repeated id, a "to" that is text and a numeric subject.
TEST(MailInboxTest, ElementsAreReadOneByOne) {
  auto inbox = read_inbox(R"({"emails":[
    {"id":"m1","from":"A@x.test"},
    {"from":"no id"},
    {"id":7,"from":"a"},
    {"id":"m2","id":"m3","from":"a"},
    {"id":"m4","from":"a","to":"not a list"},
    {"id":"m5","from":{"x":1},"to":["b@x.test"],"cc":null,"subject":null,"attachments":{"n":1},"sentAt":"yesterday"},
    {"id":"m6","from":"a","subject":5}
  ],"other":1})");
  ASSERT_TRUE(inbox) << inbox.error().message;
  ASSERT_EQ(inbox->emails.size(), 2u);
  EXPECT_EQ(inbox->skipped, 5u);
  EXPECT_EQ(inbox->emails[0].from, "A@x.test");
  // An absent list reads as empty, just like the null "cc" of m5.
  EXPECT_TRUE(inbox->emails[0].to.empty());
  EXPECT_EQ(inbox->emails[1].from, "");  // no usable sender: still filed (to the tray) and acknowledged
  EXPECT_EQ(inbox->emails[1].to, (std::vector<std::string>{"b@x.test"}));
  EXPECT_EQ(read_inbox("{}")->emails.size(), 0u);
  EXPECT_EQ(read_inbox(R"({"emails":[]})")->emails.size(), 0u);
  // Unlike a bad element, a bad frame fails the whole read: an empty body, a root that is not an
  // object, "emails" as an object or given twice, and text that is not JSON.
  for (const char* bad : {"", "[]", R"({"emails":{}})", R"({"emails":[],"emails":[]})", "not json"})
    EXPECT_FALSE(read_inbox(bad)) << bad;
}

// The valid forms all name one instant, so they share one expected number. The rest cover a day
// that does not exist, a missing zone, a bare date, plain words and trailing text.
TEST(MailInboxTest, Rfc3339Times) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2026-01-02T03:04:05Z", 1767323045},      {"2026-01-02t03:04:05z", 1767323045},
      {"2026-01-02 03:04:05.123Z", 1767323045},  {"2026-01-02T04:04:05+01:00", 1767323045},
      {"2026-01-02T02:04:05-01:00", 1767323045}, {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-01-02T03:04:05", std::nullopt},     {"2026-01-02", std::nullopt},
      {"yesterday", std::nullopt},               {"2026-01-02T03:04:05Zjunk", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rfc3339(text), want) << text;
}

// Gives the tests a signed-in account, four contacts and a clock moved by hand, so pacing can be
// checked without waiting.
class MailInTest : public testing::ChatWorld {
 protected:
  void SetUp() override {
    ChatWorld::SetUp();
    // The poll deadline is static and outlives a test. Without the reset here and in TearDown, a
    // deadline left by one test could hold back the first poll of another.
    reset_mail_pacing();
    me = sign_in_as("Me@Mail.test");
    sql("CREATE TABLE IF NOT EXISTS contacts (id TEXT PRIMARY KEY, workspace_id TEXT, email TEXT)");
    sql("INSERT INTO contacts VALUES ('bob', 'w1', ' Bob@X.test '), ('bob2', 'w2', 'bob@x.test'), ('cy', 'w1', 'cy@x.test'), "
        "('ab', 'w1', 'a_b@x.test')");
    // Needs the account id in me, so it has to follow the sign-in.
    address = control("GET", "/control/mailin/" + me)["address"];
  }
  void TearDown() override {
    reset_mail_pacing();
    ChatWorld::TearDown();
  }
  Json deliver(const std::string& from, Json to, Json cc = Json::array(), const std::string& subject = "Hello") {
    return control("POST", "/control/mailin/deliver",
                   {{"address", address}, {"from", from}, {"to", to}, {"cc", cc}, {"subject", subject}, {"text", "Body <b>x</b>"},
                    {"sentAt", "2026-01-02T03:04:05Z"}, {"attachments", {{{"name", "a.pdf"}}}}});
  }
  Result<MailCounts> poll() { return poll_server_mail(*app, session()->token, "me@mail.test", clock); }
  // Lists stored rows as "id direction workspace", with "-" for no workspace; the default
  // condition "1" selects them all. It takes the database lock itself, so a caller must have
  // released its own.
  std::vector<std::string> rows(const std::string& where = "1") {
    std::vector<std::string> out;
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT id || ' ' || direction || ' ' || COALESCE(workspace_id, '-') FROM contact_emails WHERE " + where +
                            " ORDER BY id");
    while (*st->step()) out.push_back(st->text(0));
    return out;
  }
  ManualClock clock;
  std::string address;
};

TEST_F(MailInTest, FilingRulesOfOneMessage) {
  // Held in an optional so that the lock can be dropped in the middle of the test.
  std::optional<store::DbState::Lock> l;
  {
    auto taken = db_state().lock("test");
    ASSERT_TRUE(taken);
    l.emplace(std::move(*taken));
  }
  const std::set<std::string> own = {"me@mail.test", "logging@in.zorvane.test"};
  // Passes no index, so these cases go through the SQL lookup; the polling tests below cover the
  // index.
  auto file = [&](InboxEmail m) { return match_mail_to_contacts(**l, m, own, "in.zorvane.test", 1000); };
  // Only our own addresses and the logging domain: the tray.
  auto r = file({"t1", "me@mail.test", {"x@in.zorvane.test"}, {"ME@mail.test"}, {}, {}, {}, nullptr});
  ASSERT_TRUE(r) << r.error().message;
  // The recipient falls to the domain rule, and the cc and sender to the own addresses, so no
  // candidate remains.
  EXPECT_EQ(r->trayed, 1u);
  // Sent by us to Bob (twice, in two spellings): one row per contact of that address, "out".
  r = file({"s1", " Me@Mail.test", {"BOB@x.test", " bob@x.test "}, {"bob@x.test"}, "Hi", "text", "2026-01-02T03:04:05Z",
            Json::array({1})});
  // The three spellings become one candidate, which matches both bob and bob2.
  EXPECT_EQ(r->filed, 2u);
  EXPECT_EQ(r->trayed, 0u);
  // Bob writing to us: "in", on Bob.
  r = file({"r1", "bob@x.test", {"me@mail.test"}, {}, {}, {}, {}, nullptr});
  EXPECT_EQ(r->filed, 2u);
  // Offered again: nothing more.
  r = file({"s1", "me@mail.test", {"bob@x.test"}, {}, {}, {}, {}, nullptr});
  // The ids "cem-s1-bob" and "cem-s1-bob2" already exist, so the inserts are ignored. The count is
  // 0, and the message does not go to the tray either, since it did match contacts.
  EXPECT_EQ(r->filed, 0u);
  EXPECT_EQ(r->trayed, 0u);
  // 5,000 recipients: once per contact.
  InboxEmail many{"big", "me@mail.test", {}, {}, {}, {}, {}, nullptr};
  // None of these addresses belongs to a contact; cy, added last, is the single match and shows
  // that the end of a long list is still searched.
  for (int i = 0; i < 5000; ++i) many.to.push_back("p" + std::to_string(i) + "@y.test");
  many.to.push_back("cy@x.test");
  r = file(many);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->filed, 1u);
  // rows() below takes the lock itself, so this one has to go first.
  l.reset();
  EXPECT_EQ(rows(), (std::vector<std::string>{"cem-big-cy out w1", "cem-r1-bob in w1", "cem-r1-bob2 in w2",
                                              "cem-s1-bob out w1", "cem-s1-bob2 out w2", "cem-t1-tray out -"}));
  auto l2 = db_state().lock("test");
  auto stored = (*l2)->query_value<std::string>("SELECT to_addrs || '|' || cc_addrs || '|' || COALESCE(attachments, 'null') || '|' || sent_at FROM contact_emails WHERE id = 'cem-s1-bob'");
  // The stored lists keep repeats and surrounding spaces and change only the case, while the send
  // time is stored as Unix seconds.
  EXPECT_EQ(**stored, R"(["bob@x.test"," bob@x.test "]|["bob@x.test"]|[1]|1767323045)");
}

// Follows the deadline through a normal poll, a 401 and a 503, counting inbox requests to tell a
// skipped poll from an empty one.
TEST_F(MailInTest, APolledBatchIsFiledAcknowledgedAndPaced) {
  zv::testing::LogCapture log;
  ASSERT_TRUE(deliver("me@mail.test", {"bob@x.test"}).contains("id"));  // ours, to Bob
  ASSERT_TRUE(deliver("ME@MAIL.TEST", {"stranger@y.test"}).contains("id"));  // to nobody we know: the tray
  EXPECT_EQ(deliver("stranger@y.test", {"me@mail.test"}), (Json{{"discarded", true}}));
  auto r = poll();
  ASSERT_TRUE(r) << r.error().message;
  // Two rows from one message, because bob and bob2 share the address.
  EXPECT_EQ(r->filed, 2u);
  EXPECT_EQ(r->trayed, 1u);
  auto state = control("GET", "/control/mailin/" + me);
  EXPECT_TRUE(state["waiting"].empty());
  // Acknowledgements count messages, not rows: two here, against three rows.
  EXPECT_EQ(state["acked"].size(), 2u);
  EXPECT_EQ(count("GET /v1/mail/inbox"), 1u);

  // 30 seconds is short of the 60-second interval, so the poll returns zero counts without a
  // request.
  clock.advance_ms(30'000);
  EXPECT_EQ(poll()->filed, 0u);
  EXPECT_EQ(count("GET /v1/mail/inbox"), 1u);  // not yet due
  // Now 61 seconds after the first poll, which is past the deadline.
  clock.advance_ms(31'000);
  EXPECT_TRUE(poll());
  EXPECT_EQ(count("GET /v1/mail/inbox"), 2u);
  // The second inbox request found nothing waiting and returned before asking for the address.
  EXPECT_EQ(count("GET /v1/mail/address"), 1u);  // only when mail waits

  fault({{"route", "GET /v1/mail/inbox"}, {"status", 401}});
  // The step of 61 seconds passes the normal interval; a 401 does not lengthen it, so the same
  // step is enough again further down.
  clock.advance_ms(61'000);
  EXPECT_EQ(poll().error().message, "auth401");
  control("PUT", "/control/mailin/" + me, {{"enabled", false}});
  clock.advance_ms(61'000);
  EXPECT_EQ(poll().error().message, "disabled");
  control("PUT", "/control/mailin/" + me, {{"enabled", true}});
  // Enabling mail-in again does not shorten the wait: 599 seconds after the 503 is still below
  // 600, and the next 2 seconds bring it to 601.
  clock.advance_ms(599'000);
  EXPECT_EQ(poll()->filed, 0u);
  const auto asked = count("GET /v1/mail/inbox");
  clock.advance_ms(2'000);
  EXPECT_TRUE(poll());
  EXPECT_EQ(count("GET /v1/mail/inbox"), asked + 1);
}

// Makes the second of two inserts for m2 fail, which tests the savepoint around a message: m1
// before it and m3 after it must survive.
TEST_F(MailInTest, AFailingMessageTakesBackOnlyItsOwnRowsAndStaysOnTheServer) {
  zv::testing::LogCapture log;
  // Bob's second contact row of m2 fails: m2's first row goes back too.
  sql("CREATE TRIGGER planted BEFORE INSERT ON contact_emails WHEN NEW.id = 'cem-m2-bob2' BEGIN SELECT RAISE(ABORT, 'planted'); END");
  // The raw route lets the test choose the message ids, which the trigger relies on, and add an
  // element that has none.
  control("POST", "/control/mailin/raw",
          {{"accountId", me},
           {"emails",
            {{{"id", "m1"}, {"from", "me@mail.test"}, {"to", {"cy@x.test"}}},
             {{"id", "m2"}, {"from", "me@mail.test"}, {"to", {"bob@x.test"}}},
             {{"from", "no id"}},
             {{"id", "m3"}, {"from", "me@mail.test"}, {"to", {"cy@x.test"}}}}}});
  auto r = poll();
  ASSERT_TRUE(r) << r.error().message;
  // One row each for m1 and m3, both on cy.
  EXPECT_EQ(r->filed, 2u);
  // "cem-m2-bob" had been inserted before "cem-m2-bob2" failed; its absence shows the rollback to
  // the savepoint.
  EXPECT_EQ(rows(), (std::vector<std::string>{"cem-m1-cy out w1", "cem-m3-cy out w1"}));
  EXPECT_TRUE(log.contains("mail: ingest of m2 failed - planted"));
  EXPECT_TRUE(log.contains("mail: skipped unreadable message 1"));
  auto state = control("GET", "/control/mailin/" + me);
  EXPECT_EQ(state["acked"].size(), 2u);
  EXPECT_EQ(state["waiting"].size(), 2u);  // m2 and the unreadable one wait
}

// Runs the registered step and hook as the round and the contacts would, not the functions
// directly.
TEST_F(MailInTest, TheRoundLogsAndAnnouncesAndTheRelinkFilesWholeAddresses) {
  zv::testing::LogCapture log;
  deliver("me@mail.test", {"bob@x.test"});
  deliver("me@mail.test", {"new@z.test"}, {"axb@x.test"});
  deliver("me@mail.test", {"someone@z.test"}, {"Late@Z.test"});
  const sync::RoundStep* step = sync::round_steps(app->states()).step(sync::RoundSlot::mail_in);
  ASSERT_NE(step, nullptr);
  sync::RoundContext ctx{*app, session()->token, me, {}, clock};
  ASSERT_TRUE(step->gate(ctx));
  ASSERT_TRUE(step->body(ctx));
  // The body has set the next deadline and the clock has not moved, so the gate is closed.
  EXPECT_FALSE(step->gate(ctx));
  EXPECT_TRUE(log.contains("mail: filed 2, trayed 2"));
  // The whole round gives one event with the totals, not one per message.
  EXPECT_EQ(app->events("contact-emails-changed"), (std::vector<Json>{Json{{"filed", 2}, {"trayed", 2}}}));

  // "a_b@x.test" is a contact already; the tray's "axb@x.test" is not its mail.
  auto& hooks = contacts::contact_hooks(app->states());
  ASSERT_TRUE(hooks.relink_contact_emails);
  hooks.relink_contact_emails(*app, "ab", "a_b@x.test", "w1");
  // Both tray rows are still without a contact, so the relink took nothing.
  EXPECT_EQ(rows("contact_id IS NULL").size(), 2u);
  sql("INSERT INTO contacts VALUES ('late', 'w3', 'late@z.test')");
  // The address arrives with spaces and capitals and still finds the cc entry, which was stored in
  // lower case.
  hooks.relink_contact_emails(*app, "late", " LATE@z.test ", "w3");
  EXPECT_EQ(rows("contact_id = 'late'").size(), 1u);
  EXPECT_TRUE(log.contains("mail: tray self-filed 1 row(s) onto new contact"));
  EXPECT_EQ(app->events("contact-emails-changed").back(), (Json{{"filed", 1}, {"trayed", 0}}));
  // json_each raises an error on malformed text, which would fail the whole update; the json_valid
  // test in front of it is what this checks.
  sql("UPDATE contact_emails SET to_addrs = 'not json' WHERE contact_id IS NULL");
  hooks.relink_contact_emails(*app, "new", "new@z.test", "w1");  // passed over, no failure
  EXPECT_EQ(rows("contact_id IS NULL").size(), 1u);
}

// Covers the commands that work on stored mail: listing the tray, filing, discarding, a contact's
// timeline and the last mail per contact.
TEST_F(MailInTest, TrayTimelineFilingDiscardAndLastEmailed) {
  // 250 tray rows, half without a send time (they sort by when they were filed).
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO contact_emails (id, server_mail_id, direction, from_addr, to_addrs, cc_addrs, sent_at, created_at, updated_at) "
      "SELECT 'cem-t' || i || '-tray', 't' || i, 'in', 'x@y.test', '[]', '[]', CASE WHEN i % 2 = 0 THEN i END, i, i FROM n");
  auto tray = call("mail_tray");
  ASSERT_TRUE(tray) << tray.error().message;
  // The listing stops at 200 rows. Even rows sort by send time and odd ones by creation time, both
  // equal to i, so the newest 200 run from t250 down to t51.
  ASSERT_EQ(tray->size(), 200u);
  EXPECT_EQ((*tray)[0]["id"], "cem-t250-tray");
  EXPECT_EQ((*tray)[1]["id"], "cem-t249-tray");
  EXPECT_EQ((*tray)[199]["id"], "cem-t51-tray");
  EXPECT_EQ((*tray)[1]["sentAt"], nullptr);
  EXPECT_EQ((*tray)[0], (Json{{"id", "cem-t250-tray"}, {"workspaceId", nullptr}, {"contactId", nullptr}, {"serverMailId", "t250"},
                              {"direction", "in"}, {"fromAddr", "x@y.test"}, {"toAddrs", "[]"}, {"ccAddrs", "[]"},
                              {"subject", nullptr}, {"bodyText", nullptr}, {"attachments", nullptr}, {"sentAt", 250},
                              {"createdAt", 250}}));

  auto gone = call("mail_tray_file", {{"id", "cem-t1-tray"}, {"contactId", "nobody"}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "That contact no longer exists.");
  // Filing onto an unknown contact fails before any event is emitted.
  EXPECT_TRUE(app->events("contact-emails-changed").empty());
  EXPECT_EQ(*call("mail_tray_file", {{"id", "cem-t1-tray"}, {"contactId", "bob"}}), nullptr);
  EXPECT_EQ(*call("mail_tray_file", {{"id", "cem-t1-tray"}, {"contactId", "cy"}}), nullptr);  // already filed: stays on bob
  // The second filing changes no row, yet it succeeds and emits its event like the first.
  EXPECT_EQ(app->events("contact-emails-changed").size(), 2u);
  auto timeline = call("mail_timeline", {{"contactId", "bob"}});
  ASSERT_EQ(timeline->size(), 1u);
  // The workspace comes from the contact: the tray row had none, and bob is in w1.
  EXPECT_EQ((*timeline)[0]["workspaceId"], "w1");
  EXPECT_TRUE(call("mail_timeline", {{"contactId", "cy"}})->empty());

  EXPECT_EQ(*call("mail_tray_discard", {{"id", "cem-t1-tray"}}), nullptr);  // filed: not deleted
  EXPECT_EQ(call("mail_timeline", {{"contactId", "bob"}})->size(), 1u);
  EXPECT_EQ(*call("mail_tray_discard", {{"id", "cem-t2-tray"}}), nullptr);
  EXPECT_EQ(app->events("contact-emails-changed").back(), (Json{{"filed", 0}, {"trayed", 0}}));
  // 250 rows less t1, which was filed, and t2, which was discarded.
  EXPECT_EQ(number("SELECT COUNT(*) FROM contact_emails WHERE contact_id IS NULL"), 248);

  // t1 has no send time, so its creation time, 1, stands in. Its direction is "in", so received
  // mail counts here as well.
  EXPECT_EQ(*call("mail_last_emailed", {{"workspaceId", "w1"}}), (Json{{"bob", 1}}));
  EXPECT_EQ(*call("mail_last_emailed", {{"workspaceId", "w9"}}), Json::object());
  // A row that does not read fails the listing whole.
  sql("UPDATE contact_emails SET subject = x'00' WHERE id = 'cem-t250-tray'");
  // The subject is now a blob where text is expected, and the command returns an error, not a list
  // without that row.
  EXPECT_FALSE(call("mail_tray"));
}

// The reply is delayed by 5 seconds against a limit of 300 ms, so finishing within 4 seconds shows
// that the limit ended the request.
TEST_F(MailInTest, AStalledMailboxEndsAtTheLimitAndTheRoundGoesOn) {
  zv::testing::LogCapture log;
  set_mail_request_timeout(std::chrono::milliseconds(300));
  fault({{"route", "GET /v1/mail/inbox"}, {"delayMs", 5000}});
  const sync::RoundStep* step = sync::round_steps(app->states()).step(sync::RoundSlot::mail_in);
  sync::RoundContext ctx{*app, session()->token, me, {}, clock};
  const auto started = std::chrono::steady_clock::now();
  // The step succeeds although the poll failed; the failure shows only in the log.
  ASSERT_TRUE(step->body(ctx));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_TRUE(log.contains("mail: poll failed - error sending request: ")) << (log.lines().empty() ? "" : log.lines().back());
  // The limit is process-wide, so leaving it at 300 ms would carry over into later tests.
  set_mail_request_timeout(kMailRequestTimeout);
}

}  // namespace
}  // namespace zv::messaging
