// What an invoice may become, asked on each road that writes one: a pulled copy meets a
// draft edit waiting here; this computer's version comes back through Keep mine or Put back
// onto an invoice issued since.
#include "invoicing/issued_guard.h"

#include "invoicing/invoicing_test_support.h"
#include "sync/apply.h"
#include "sync/push.h"
#include "sync/recovery.h"
#include "sync/replaced.h"

namespace zv::invoicing {
namespace {

using IssuedGuardTest = testing::InvoicingWorld;

// A draft edited here meets a pulled copy of the invoice, older by the clock: only a copy
// issued elsewhere (the exact status "finalised") is taken over the edit; any other copy is
// an older draft and the edit waiting here stays, to be sent.
TEST_F(IssuedGuardTest, OnlyAnIssuedCopyOfAnInvoiceTakesThePlaceOfADraftEditWaitingHere) {
  struct Case {
    Json status;
    bool issued;
  };
  const Case cases[] = {
      {"finalised", true}, {"draft", false}, {"paid", false},      {"sent", false},    {"Finalised", false},
      {" finalised", false}, {"", false},    {nullptr, false},     {1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.dump());
    sql("DELETE FROM invoices; DELETE FROM sync_outbox; DELETE FROM sync_base; UPDATE sync_ctl SET applying = 1;"
        "INSERT INTO invoices (id, ws_id, status) VALUES('inv', 'W', 'draft'); UPDATE sync_ctl SET applying = 0;"
        "INSERT INTO sync_outbox(collection, id, updated_at, deleted, stamp_ms, change_seq) "
        "VALUES('invoices', 'inv', '2027-01-01 10:00:00', 0, 1798797600000, 1)");
    Json payload{{"id", "inv"}, {"ws_id", "W"}, {"number", "INV-0001"}};
    if (!c.status.is_null()) payload["status"] = c.status;
    sync::PullResp page;
    page.cursor = 5;
    page.changes.push_back({"invoices", "inv", false, payload, 1798797000000});
    {
      auto l = state->lock("test");
      ASSERT_TRUE(l);
      ASSERT_TRUE(sync::apply_page(**l, page, {}));
    }
    EXPECT_EQ(text("SELECT status FROM invoices WHERE id = 'inv'"), c.issued ? "finalised" : "draft");
    EXPECT_EQ(text("SELECT COALESCE(number, 'none') FROM invoices WHERE id = 'inv'"), c.issued ? "INV-0001" : "none");
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), c.issued ? 0 : 1);
  }
}

// Keep mine and Put back write this computer's version again: onto an invoice issued since,
// neither its draft row nor a line of it is written; onto a draft they are.
TEST_F(IssuedGuardTest, KeepMineAndPutBackWriteNoDraftOntoAnIssuedInvoice) {
  const Json draft_row{{"id", "inv"}, {"ws_id", "W"}, {"status", "draft"}, {"total_minor", 38000}};
  const Json line{{"id", "l-2"}, {"invoice_id", "inv"}, {"description", "Extra"}, {"amount_minor", 8000}};
  struct Case {
    const char* status;
    bool written;
  };
  for (const Case c : {Case{"finalised", false}, Case{"draft", true}}) {
    SCOPED_TRACE(c.status);
    sql("DELETE FROM invoices; DELETE FROM invoice_lines; DELETE FROM sync_replaced; UPDATE sync_ctl SET applying = 1;"
        "INSERT INTO invoices (id, ws_id, status, number, total_minor) VALUES('inv', 'W', '" + std::string(c.status) +
        "', 'INV-0001', 30000); UPDATE sync_ctl SET applying = 0; DELETE FROM sync_outbox");
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    auto& db = **l;
    // Keep mine of the draft's row, kept against the copy here now.
    const Json theirs = sync::read_synced_record(db, "invoices", "id", "inv").value().value();
    ASSERT_TRUE(db.execute(
        "INSERT INTO sync_replaced(collection, id, workspace_id, label, mine, theirs, fields, replaced_at, stamp) "
        "VALUES('invoices', 'inv', NULL, 'an invoice', ?1, ?2, '[\"total\"]', ?3, NULL)",
        draft_row.dump(), theirs.dump(), clock.now_ms()));
    // Not offered, and not written when asked.
    EXPECT_EQ(sync::kept_versions(db, clock.now_ms()).value().size(), c.written ? 1u : 0u);
    auto kept = sync::keep_mine(db, "invoices", "inv", clock.now_ms());
    EXPECT_EQ(kept.has_value(), c.written) << (kept ? "" : kept.error().message);
    // Put back of a line typed on the draft.
    const std::vector<sync::UnsentRecord> records{{"invoice_lines", "l-2", false, std::nullopt, line, std::nullopt, {}}};
    EXPECT_EQ(sync::restore_unsent_records(db, records).value(), c.written ? 1u : 0u);
    const auto status = db.query_value<std::string>("SELECT status FROM invoices WHERE id = 'inv'").value();
    EXPECT_EQ(status.value_or(""), c.written ? "draft" : "finalised");
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM invoice_lines").value().value_or(-1), c.written ? 1 : 0);
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM sync_outbox").value().value_or(-1), c.written ? 2 : 0);
  }
}

}  // namespace
}  // namespace zv::invoicing
