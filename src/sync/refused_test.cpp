// Refused changes: when they go out again, how the notice names them, and the stamp of the
// readable copy of kept changes.
#include "sync/refused.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/test_support.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/recovery_files.h"

namespace zv::sync {
namespace {

store::Db refused_db() {
  auto db = store::Db::open_memory();
  EXPECT_TRUE(db);
  EXPECT_TRUE(ensure_sync_schema(*db));
  EXPECT_TRUE(db->execute(
      "INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id, stamp_ms, change_seq) "
      "VALUES('contacts', 'c1', '2027-01-02 02:21:22', 0, 'W', 1798856482000, 1)"));
  EXPECT_TRUE(db->execute("INSERT INTO sync_refused(collection, id, change_seq, stamp_ms, reason, refused_at) "
                          "VALUES('contacts', 'c1', 1, 1798856482000, 'no_access', 1)"));
  return std::move(*db);
}

// Every member of the access a read shows, each changed alone, sends the refused change out
// again; the same access twice sends nothing.
TEST(RefusedTest, EachPartOfTheAccessChangedAloneSendsARefusedChangeAgain) {
  struct Case {
    const char* what;
    std::function<void(RoundMembership&)> change;
  };
  const std::vector<Case> cases = {
      {"role", [](RoundMembership& m) { m.role = "admin"; }},
      {"contacts grant", [](RoundMembership& m) { m.contacts = true; }},
      {"deals grant", [](RoundMembership& m) { m.funnel = true; }},
      {"e-mails grant", [](RoundMembership& m) { m.emails = true; }},
      {"calendar level", [](RoundMembership& m) { m.calendar = "read"; }},
      {"calendar level first sent", [](RoundMembership& m) { m.calendar.reset(); }},
      {"projects level", [](RoundMembership& m) { m.projects = "create"; }},
      {"projects level first sent", [](RoundMembership& m) { m.projects.reset(); }},
      {"the workspace gone from the read", nullptr},
  };
  RoundMembership before;
  before.workspace_id = "W";
  before.calendar = "rw";
  before.projects = "rw";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = refused_db();
    ASSERT_EQ(retry_refused_on_access_change(db, {before}).value(), 0u);  // the first read after the refusal
    ASSERT_EQ(retry_refused_on_access_change(db, {before}).value(), 0u);
    std::vector<RoundMembership> after;
    if (c.change) {
      after.push_back(before);
      c.change(after.back());
    }
    EXPECT_EQ(retry_refused_on_access_change(db, after).value(), 1u);
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_refused").value().value_or(-1), 0);
  }
}

Refusal refusal(std::string collection, std::string label, std::string reason = "no_access") {
  return {.collection = std::move(collection), .id = "x", .updated_at = "", .change_seq = {}, .reason = std::move(reason),
          .label = std::move(label), .workspace_id = {}};
}

// The notice names records as a person would: by name, or by kind and how many.
TEST(RefusedTest, TheNoticeNamesRecordsByNameOrCountsThemByKind) {
  struct Case {
    const char* what;
    std::vector<Refusal> refused;
    std::string text;
  };
  const std::string tab = "a tab";
  const std::vector<Case> cases = {
      {"one tab", {refusal("tabs", tab)}, "Your change to a tab was refused by the server: you no longer have access."},
      {"eight tabs",
       std::vector<Refusal>(8, refusal("tabs", tab)),
       "Your changes to 8 tabs were refused by the server: you no longer have access."},
      {"two named contacts",
       {refusal("contacts", "Ann Lee"), refusal("contacts", "Bo Chan")},
       "Your changes to Ann Lee and Bo Chan were refused by the server: you no longer have access."},
      {"named records and counted kinds",
       {refusal("tabs", tab), refusal("contacts", "Ann Lee"), refusal("tabs", tab), refusal("invoice_lines", "an invoice line")},
       "Your changes to 2 tabs, Ann Lee and an invoice line were refused by the server: you no longer have access."},
      {"past three, two and the others",
       {refusal("tabs", tab), refusal("tabs", tab), refusal("tabs", tab), refusal("contacts", "Ann Lee"),
        refusal("contacts", "Bo Chan"), refusal("tags", "Urgent")},
       "Your changes to 3 tabs, Ann Lee and 2 other records were refused by the server: you no longer have access."},
      {"a contact without a name beside named ones",
       {refusal("contacts", "a contact"), refusal("contacts", "Ann Lee"), refusal("contacts", "a contact")},
       "Your changes to 2 contacts and Ann Lee were refused by the server: you no longer have access."},
      {"two reasons",
       {refusal("tabs", tab), refusal("calendar_entries", "Standup", "read_only"), refusal("tabs", tab)},
       "Your changes to 2 tabs were refused by the server: you no longer have access. Your change to Standup was "
       "refused by the server: you can only view it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused_text(c.refused), c.text);
  }
}

// The readable copy's stamp is the instant the changes were kept, in UTC, whatever the zone.
TEST(RefusedTest, TheReadableCopyOfKeptChangesStampsTheUtcInstant) {
  for (const char* zone : {"America/Denver", "Pacific/Kiritimati", "UTC"}) {
    SCOPED_TRACE(zone);
    ::zv::testing::ZoneScope scope(zone);
    RecoveryFile file;
    file.workspace_id = "W";
    file.workspace_name = "Studio";
    file.kept_at_ms = 1798856482123;  // 2 January 2027, 02:21:22.123 UTC
    const Json copy = Json::parse(recovery_json(file));
    EXPECT_EQ(copy["keptAt"], "2027-01-02T02:21:22Z");
  }
}

}  // namespace
}  // namespace zv::sync
