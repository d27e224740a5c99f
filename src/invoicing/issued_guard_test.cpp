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

// A pulled copy of a draft's row whose figures its lines here do not make: the draft takes its
// lines' figures again. When a change of its lines waits to go, its row goes with it, so the
// server too gets figures its lines make; an issued invoice keeps the figures it was issued with.
TEST_F(IssuedGuardTest, APulledDraftTakesTheFiguresItsLinesMakeAndSendsThemWithItsWaitingLines) {
  struct Case {
    const char* what;
    const char* status;
    bool line_waits;
    std::int64_t total;  // after the pull
    bool row_goes;
  };
  const Case cases[] = {
      {"a draft whose line waits to go", "draft", true, 60000, true},
      {"a draft with nothing waiting", "draft", false, 60000, false},
      {"an issued invoice", "finalised", false, 12000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sql("UPDATE sync_ctl SET applying = 1; DELETE FROM invoices; DELETE FROM invoice_lines; DELETE FROM sync_outbox;"
        "DELETE FROM sync_set_aside; DELETE FROM sync_base;"
        "INSERT INTO invoices (id, ws_id, status, tax_label, tax_rate_bps, subtotal_minor, tax_amount_minor, total_minor) "
        "VALUES('inv', 'W', '" + std::string(c.status) + "', 'VAT', 2000, 10000, 2000, 12000);"
        "INSERT INTO invoice_lines (id, invoice_id, amount_minor, taxable) VALUES('l-1', 'inv', 50000, 1);"
        "UPDATE sync_ctl SET applying = 0;");
    if (c.line_waits)
      sql("INSERT INTO sync_outbox(collection, id, updated_at, deleted, stamp_ms, change_seq) "
          "VALUES('invoice_lines', 'l-1', '2027-01-01 10:00:00', 0, 1798797600000, 1)");
    // The server's copy of the row, its notes changed elsewhere, its figures as they were.
    Json row = sync::read_synced_record(**state->lock("test"), "invoices", "id", "inv").value().value();
    row["notes"] = "Thank you";
    sync::PullResp page;
    page.cursor = 5;
    page.changes.push_back({"invoices", "inv", false, row, 1798797000000});
    {
      auto l = state->lock("test");
      ASSERT_TRUE(l);
      ASSERT_TRUE(sync::apply_page(**l, page, {}));
    }
    EXPECT_EQ(number("SELECT total_minor FROM invoices WHERE id = 'inv'"), c.total);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'invoices'"), c.row_goes ? 1 : 0);
  }
}

}  // namespace
}  // namespace zv::invoicing
