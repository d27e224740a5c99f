// Refused changes: when they go out again, how the notice names them, and the stamp of the
// readable copy of kept changes.
#include "sync/refused.h"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "core/test_support.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/recovery_files.h"

namespace zv::sync {
namespace {

// A change of `collection` in workspace W, refused for no access.
store::Db refused_db(const std::string& collection = "contacts") {
  auto db = store::Db::open_memory();
  EXPECT_TRUE(db);
  EXPECT_TRUE(ensure_sync_schema(*db));
  EXPECT_TRUE(db->execute(
      "INSERT INTO sync_outbox(collection, id, updated_at, deleted, workspace_id, stamp_ms, change_seq) "
      "VALUES(?1, 'c1', '2027-01-02 02:21:22', 0, 'W', 1798856482000, 1)",
      collection));
  EXPECT_TRUE(db->execute("INSERT INTO sync_refused(collection, id, change_seq, stamp_ms, reason, refused_at) "
                          "VALUES(?1, 'c1', 1, 1798856482000, 'no_access', 1)",
                          collection));
  return std::move(*db);
}

std::int64_t refused_rows(store::Db& db) {
  return db.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_refused").value().value_or(-1);
}

// The push's answer for the change as it waits: refused again, for `reason`. Answers
// whether that refusal is one to tell.
bool refused_again(store::Db& db, const std::string& collection, const std::string& reason = "no_access") {
  const Refusal r{.collection = collection, .id = "c1", .updated_at = "2027-01-02 02:21:22", .change_seq = 1,
                  .reason = reason, .label = "Ann", .workspace_id = "W"};
  auto told = mark_refused(db, {r}, 2);
  EXPECT_TRUE(told) << told.error().message;
  EXPECT_EQ(refused_rows(db), 1);
  return told && !told->empty();
}

RoundMembership member_of_w() {
  RoundMembership m;
  m.workspace_id = "W";
  m.calendar = "rw";
  m.projects = "rw";
  return m;
}

// A refused change goes out again when the access to the area that holds it changes: the
// role there (the workspace gone from the read included) or that area's own grant or level.
// Every other permission changing sends nothing.
TEST(RefusedTest, OnlyTheAccessOfItsOwnAreaSendsARefusedChangeAgain) {
  struct Member {
    const char* what;
    const char* area;  // the collection whose area it is; "" for every collection
    std::function<void(RoundMembership&)> change;
  };
  const std::vector<Member> members = {
      {"role", "", [](RoundMembership& m) { m.role = "admin"; }},
      {"the workspace gone from the read", "", nullptr},
      {"contacts grant", "contacts", [](RoundMembership& m) { m.contacts = true; }},
      {"deals grant", "deals", [](RoundMembership& m) { m.funnel = true; }},
      {"e-mails grant", "contact_emails", [](RoundMembership& m) { m.emails = true; }},
      {"calendar level", "calendar_entries", [](RoundMembership& m) { m.calendar = "read"; }},
      {"calendar level first sent", "calendar_entries", [](RoundMembership& m) { m.calendar.reset(); }},
      {"projects level", "calendar_projects", [](RoundMembership& m) { m.projects = "create"; }},
      {"projects level first sent", "calendar_projects", [](RoundMembership& m) { m.projects.reset(); }},
  };
  const std::vector<std::pair<std::string, std::string>> collections = {
      {"contacts", "contacts"},
      {"deals", "deals"},
      {"contact_emails", "contact_emails"},
      {"calendar_entries", "calendar_entries"},
      {"calendar_overrides", "calendar_entries"},
      {"calendar_projects", "calendar_projects"},
      {"calendar_statuses", "calendar_projects"},
      {"stickies", "-"},
  };
  const RoundMembership before = member_of_w();
  for (const auto& [collection, area] : collections) {
    for (const auto& m : members) {
      SCOPED_TRACE(fmt::format("{}, {}", collection, m.what));
      auto db = refused_db(collection);
      ASSERT_EQ(retry_refused_on_access_change(db, {before}).value(), 0u);  // the first read after the refusal
      ASSERT_EQ(retry_refused_on_access_change(db, {before}).value(), 0u);
      std::vector<RoundMembership> after;
      if (m.change) {
        after.push_back(before);
        m.change(after.back());
      }
      const bool sends = std::string_view(m.area).empty() || m.area == area;
      EXPECT_EQ(retry_refused_on_access_change(db, after).value(), sends ? 1u : 0u);
      EXPECT_EQ(refused_rows(db), sends ? 0 : 1);
    }
  }
}

// The access-flip table: the server refuses the change every time it goes out. It goes out
// once per return of its own area (a change away from the access that refused it), and
// the same refusal is told once; an unrelated permission flipping sends and tells nothing.
TEST(RefusedTest, ARefusedChangeGoesOutOncePerReturnOfItsOwnAreaAndIsToldOnce) {
  RoundMembership none = member_of_w(), granted = member_of_w();
  granted.contacts = true;
  auto flipped = [](RoundMembership m) {
    m.emails = !m.emails;
    m.calendar = m.calendar == "rw" ? "read" : "rw";
    return m;
  };
  struct Read {
    RoundMembership access;
    bool sends;
  };
  const std::vector<Read> reads = {
      {none, false},              // the first read after the refusal: what refused it
      {flipped(none), false},     // other areas flip back and forth
      {none, false},
      {flipped(none), false},
      {granted, true},            // its own area comes back
      {granted, false},           // refused again there: it waits
      {flipped(granted), false},
      {granted, false},
      {none, false},              // back to the access that refused it
      {flipped(none), false},
      {granted, true},            // and back again: once more
      {RoundMembership{}, true},  // the workspace gone from the read is a change of access too
      {none, false},
  };
  auto db = refused_db("contacts");
  int told = 0;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(fmt::format("read {}", i));
    std::vector<RoundMembership> read;
    if (!reads[i].access.workspace_id.empty()) read.push_back(reads[i].access);
    const auto again = retry_refused_on_access_change(db, read).value();
    EXPECT_EQ(again, reads[i].sends ? 1u : 0u);
    if (again > 0) told += refused_again(db, "contacts") ? 1 : 0;
  }
  EXPECT_EQ(told, 0);

  // Sent again at the user's word and refused for the same reason: not told again; for
  // another reason, or after a new edit of the record, it is a refusal to tell.
  ASSERT_TRUE(send_refused_again(db, "contacts", "c1"));
  EXPECT_EQ(refused_rows(db), 0);
  EXPECT_FALSE(refused_again(db, "contacts"));
  ASSERT_TRUE(send_refused_again(db, "contacts", "c1"));
  EXPECT_TRUE(refused_again(db, "contacts", "read_only"));
  ASSERT_TRUE(send_refused_again(db, "contacts", "c1"));
  EXPECT_FALSE(refused_again(db, "contacts", "read_only"));
  EXPECT_FALSE(send_refused_again(db, "contacts", "nothing-here"));
  ASSERT_TRUE(db.execute("UPDATE sync_outbox SET change_seq = 2, stamp_ms = stamp_ms + 1"));
  ASSERT_TRUE(forget_stale_refusals(db));
  const Refusal edited{.collection = "contacts", .id = "c1", .updated_at = "2027-01-02 02:21:22", .change_seq = 2,
                       .reason = "read_only", .label = "Ann", .workspace_id = "W"};
  EXPECT_EQ(mark_refused(db, {edited}, 3).value().size(), 1u);
}

// A read that could not read the workspace's entry leaves its refused changes as they are;
// one whose unreadable entry names no workspace leaves those of every workspace it lacks.
TEST(RefusedTest, AWorkspaceTheReadCouldNotReadSendsNothingAgain) {
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "the entry names W" : "the entry names none");
    auto db = refused_db("contacts");
    ASSERT_EQ(retry_refused_on_access_change(db, {member_of_w()}).value(), 0u);
    ReadGaps gaps;
    if (named) gaps.unread.insert("W");
    else gaps.untold = true;
    EXPECT_EQ(retry_refused_on_access_change(db, {}, gaps).value(), 0u);
    EXPECT_EQ(refused_rows(db), 1);
    // A read that could read it, without it: gone from the read, it goes out.
    EXPECT_EQ(retry_refused_on_access_change(db, {}).value(), 1u);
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
