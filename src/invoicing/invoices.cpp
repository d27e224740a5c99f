/*
 * Stores invoices and their lines in SQLite and turns them to and from JSON. A save goes from JSON
 * to InvoiceInput, through the size and currency checks, then under the database lock into one
 * transaction that writes the invoice row and its lines, after which the stored rows are read back
 * and an event tells listeners of the change. Reads take two roads: a single invoice becomes a
 * record with its lines, while the lists are written straight from rows to text. Both depend on
 * the column order of kInvoiceColumns, so a column added there must be added in each reader at the
 * same position.
 */
#include "invoicing/invoices.h"

#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>

#include "commands/command.h"
#include "core/encode.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/uuid.h"
#include "invoicing/common.h"
#include "invoicing/input.h"
#include "invoicing/issued_guard.h"
#include "invoicing/invoicing.h"
#include "invoicing/money.h"
#include "invoicing/periods.h"
#include "invoicing/raising.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/transaction.h"

namespace zv::invoicing {

namespace {

// Columns are read by position, so the order here must match the SELECT in load_invoice_lines. The
// first column that cannot be read fails the line. `taxable` is an integer in the table, and any
// value but 0 counts as true.
Result<InvoiceLine> read_line_row(store::Stmt& s) {
  InvoiceLine l;
  l.id = ZV_TRY(store::column<std::string>(s, 0));
  l.invoice_id = ZV_TRY(store::column<std::string>(s, 1));
  l.kind = ZV_TRY(store::column<std::string>(s, 2));
  l.source_ref = ZV_TRY(store::column<std::optional<std::string>>(s, 3));
  l.description = ZV_TRY(store::column<std::string>(s, 4));
  l.quantity = ZV_TRY(store::column<std::optional<double>>(s, 5));
  l.unit_price_minor = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 6));
  l.amount_minor = ZV_TRY(store::column<std::int64_t>(s, 7));
  l.taxable = ZV_TRY(store::column<std::int64_t>(s, 8)) != 0;
  l.sort_order = ZV_TRY(store::column<std::int64_t>(s, 9));
  l.group_label = ZV_TRY(store::column<std::optional<std::string>>(s, 10));
  l.counted = ZV_TRY(store::column<std::optional<std::string>>(s, 11));
  return l;
}

// `counted` as a line input gives it: a list of {id, seconds}, ids of an entry's form and
// whole seconds of at least 0. Kept as compact text, in the order given.
Result<std::optional<std::string>> counted_from_json(const Json* v) {
  // A missing or null `counted` gives no value, which is not the same as an empty list: that is
  // kept as the text "[]" and says that a record was made and names no entry.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_array()) return fail("invalid type: {}, expected a sequence for `counted`", commands::detail::type_name(*v));
  if (v->size() > kMostCountedEntries) return fail("`counted` names more than {} entries", kMostCountedEntries);
  Json out = Json::array();
  for (const auto& e : *v) {
    // An element that is not an object gets end() for both lookups, so the test below refuses it
    // without a branch of its own. The order of that test matters: the type is checked before
    // get_ref and get read the value.
    const auto id = e.is_object() ? e.find("id") : e.end();
    const auto seconds = e.is_object() ? e.find("seconds") : e.end();
    if (id == e.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        id->get_ref<const std::string&>().size() > kLongestEntryId || seconds == e.end() ||
        !seconds->is_number_integer() || seconds->get<std::int64_t>() < 0)
      return fail("each of `counted` is {{\"id\": an entry's id, \"seconds\": whole seconds of at least 0}}");
    // The object is built again from its two known keys, so anything else the caller put in is
    // dropped. [{"id": "a", "seconds": 60, "note": "x"}] is kept as [{"id":"a","seconds":60}].
    out.push_back({{"id", *id}, {"seconds", seconds->get<std::int64_t>()}});
  }
  return std::optional<std::string>(out.dump());
}

// An absent value is written as null, so the key is present in the output whether or not the
// invoice has the value.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// The numbers passed to the reader are positions in the key list below, which is also the order of
// the values when the line arrives as an array. Moving a key means moving its number too.
Result<InvoiceLineInput> line_input_from_json(const Json& v) {
  RecordReader r(v, "InvoiceLineInput",
                 {"kind", "sourceRef", "description", "quantity", "unitPriceMinor", "amountMinor", "taxable", "groupLabel"});
  if (!v.is_object() && !v.is_array())
    return fail("invalid type: {}, expected struct InvoiceLineInput", commands::detail::type_name(v));
  ZV_CHECK(r.check());
  InvoiceLineInput l;
  l.kind = ZV_TRY(r.text(0));
  l.source_ref = ZV_TRY(r.opt_text(1));
  l.description = ZV_TRY(r.text(2));
  l.quantity = ZV_TRY(r.opt_number(3));
  l.unit_price_minor = ZV_TRY(r.opt_integer(4));
  l.amount_minor = ZV_TRY(r.integer(5));
  l.taxable = ZV_TRY(r.boolean(6));
  l.group_label = ZV_TRY(r.opt_text(7));
  // `counted` is read apart from the reader's keys because the array form must have exactly as
  // many values as there are keys: a ninth key would make arrays of eight fail. A line given as an
  // array therefore carries no counted entries.
  if (v.is_object()) {
    const auto counted = v.find("counted");
    l.counted = ZV_TRY(counted_from_json(counted == v.end() ? nullptr : &*counted));
  }
  return l;
}

// The tables in their base form. IF NOT EXISTS leaves a table that is already there as it is, so a
// column added to this text would not reach an existing database: later columns belong in the
// ALTER list of create_invoice_tables.
constexpr const char* kTableBatch = R"sql(
CREATE TABLE IF NOT EXISTS invoices (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL DEFAULT 'local',
  ws_id TEXT NOT NULL,
  number TEXT,
  status TEXT NOT NULL DEFAULT 'draft',
  period_start INTEGER,
  period_end INTEGER,
  issue_date INTEGER,
  due_date INTEGER,
  currency TEXT NOT NULL DEFAULT 'GBP',
  subtotal_minor INTEGER NOT NULL DEFAULT 0,
  tax_label TEXT,
  tax_rate_bps INTEGER NOT NULL DEFAULT 0,
  tax_amount_minor INTEGER NOT NULL DEFAULT 0,
  total_minor INTEGER NOT NULL DEFAULT 0,
  notes TEXT,
  business_snapshot TEXT,
  client_snapshot TEXT,
  finalised_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_invoices_ws ON invoices (ws_id);
CREATE INDEX IF NOT EXISTS idx_invoices_listed ON invoices (COALESCE(issue_date, period_end, created_at) DESC, created_at DESC);
CREATE TABLE IF NOT EXISTS invoice_lines (
  id TEXT PRIMARY KEY,
  invoice_id TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'manual',
  source_ref TEXT,
  description TEXT NOT NULL DEFAULT '',
  quantity REAL,
  unit_price_minor INTEGER,
  amount_minor INTEGER NOT NULL DEFAULT 0,
  taxable INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  group_label TEXT
);
CREATE INDEX IF NOT EXISTS idx_invoice_lines_inv ON invoice_lines (invoice_id);
CREATE TABLE IF NOT EXISTS invoice_pdfs (
  invoice_id TEXT PRIMARY KEY,
  filed_as TEXT
);
CREATE TABLE IF NOT EXISTS invoice_time_counted (
  invoice_id TEXT PRIMARY KEY,
  at_unix INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS invoice_number_checks (
  invoice_id TEXT PRIMARY KEY,
  since INTEGER NOT NULL
);
)sql";

}  // namespace

// Can be run again on a database that already has the tables. The order is needed: the base tables
// come first, then the added columns, then the triggers and the index, which name columns such as
// `counted`, `paid_at` and `provider` that the base tables lack.
Result<void> create_invoice_tables(store::Db& db) {
  ZV_CHECK(db.exec(kTableBatch));
  // SQLite has no IF NOT EXISTS for a column, so each of these fails with a duplicate column once
  // the database has it. That is the usual case from the second run on, and the reason the result
  // is dropped.
  for (const char* sql : {
           "ALTER TABLE invoice_lines ADD COLUMN group_label TEXT",
           "ALTER TABLE invoices ADD COLUMN paid_at INTEGER",
           "ALTER TABLE invoices ADD COLUMN client_name TEXT",
           "ALTER TABLE invoices ADD COLUMN client_address TEXT",
           "ALTER TABLE invoices ADD COLUMN client_company TEXT",
           "ALTER TABLE invoices ADD COLUMN provider TEXT",
           "ALTER TABLE invoices ADD COLUMN provider_invoice_id TEXT",
           "ALTER TABLE invoices ADD COLUMN provider_number TEXT",
           "ALTER TABLE invoices ADD COLUMN provider_status TEXT",
           "ALTER TABLE invoices ADD COLUMN provider_deep_link TEXT",
           "ALTER TABLE invoices ADD COLUMN pushed_at INTEGER",
           "ALTER TABLE invoices ADD COLUMN provider_attempt TEXT",
           "ALTER TABLE invoices ADD COLUMN numbered_online INTEGER",
           "ALTER TABLE invoices ADD COLUMN period_start_date TEXT",
           "ALTER TABLE invoices ADD COLUMN period_end_date TEXT",
           "ALTER TABLE invoices ADD COLUMN issue_day TEXT",
           // What a time line counted; it travels with the line, so the account's other
           // computer finalising the draft marks the same time.
           "ALTER TABLE invoice_lines ADD COLUMN counted TEXT",
       })
    (void)db.exec(sql);
  (void)db.exec("UPDATE invoice_lines SET kind = 'retainer' WHERE kind = 'manual' AND description LIKE 'Retainer%'");
  // The issued invoices whose counted time this computer may not have marked yet: every
  // issue, here or pulled, and every counted line an issued invoice gains (lines arrive
  // apart from their invoice), since when. Never synced; mark_time_issued_elsewhere drains it.
  ZV_CHECK(db.exec(R"sql(
CREATE TABLE IF NOT EXISTS invoice_marks_due (invoice_id TEXT PRIMARY KEY,
  since INTEGER NOT NULL DEFAULT (CAST(strftime('%s', 'now') AS INTEGER)));
CREATE TRIGGER IF NOT EXISTS trg_invoice_marks_issued AFTER UPDATE OF status ON invoices
  WHEN NEW.status = 'finalised' AND OLD.status IS NOT 'finalised'
  BEGIN INSERT OR IGNORE INTO invoice_marks_due (invoice_id) VALUES (NEW.id); END;
CREATE TRIGGER IF NOT EXISTS trg_invoice_marks_arrived AFTER INSERT ON invoices WHEN NEW.status = 'finalised'
  BEGIN INSERT OR IGNORE INTO invoice_marks_due (invoice_id) VALUES (NEW.id); END;
CREATE TRIGGER IF NOT EXISTS trg_invoice_marks_line AFTER INSERT ON invoice_lines
  WHEN NEW.counted IS NOT NULL AND EXISTS (SELECT 1 FROM invoices WHERE id = NEW.invoice_id AND status = 'finalised')
  BEGIN INSERT OR IGNORE INTO invoice_marks_due (invoice_id) VALUES (NEW.invoice_id); END;
CREATE TRIGGER IF NOT EXISTS trg_invoice_marks_line_counted AFTER UPDATE OF counted ON invoice_lines
  WHEN NEW.counted IS NOT NULL AND EXISTS (SELECT 1 FROM invoices WHERE id = NEW.invoice_id AND status = 'finalised')
  BEGIN INSERT OR IGNORE INTO invoice_marks_due (invoice_id) VALUES (NEW.invoice_id); END;
)sql"));
  // From here on the steps differ in weight: a failure of the guard's tables or of the index fails
  // the whole set-up, while the two fills of dates and days are only logged, and the invoices stay
  // usable without them.
  ZV_CHECK(create_issued_guard_tables(db));
  if (auto filled = fill_period_dates(db); !filled)
    log_line("invoicing: invoice periods not given their dates - " + filled.error().message);
  if (auto filled = fill_issue_days(db); !filled)
    log_line("invoicing: issued invoices not given their days - " + filled.error().message);
  // Everything a due pass reads (the terms of its filter too), and only the invoices it may
  // chase: the pass reads no invoice row, and no entry for those paid or raised elsewhere.
  return db.exec(
      "CREATE INDEX IF NOT EXISTS idx_invoices_chased ON invoices "
      "(due_date, id, number, total_minor, currency, status, paid_at, provider) "
      "WHERE status = 'finalised' AND paid_at IS NULL AND provider IS NULL");
}

// Reads one row selected with kInvoiceColumns, by position from 0 to 33. kListedColumns describes
// the same positions for the lists, so the two must change together. A value of the wrong type
// fails the whole record.
Result<Invoice> read_invoice_row(store::Stmt& s) {
  Invoice i;
  i.id = ZV_TRY(store::column<std::string>(s, 0));
  i.ws_id = ZV_TRY(store::column<std::string>(s, 1));
  i.number = ZV_TRY(store::column<std::optional<std::string>>(s, 2));
  i.status = ZV_TRY(store::column<std::string>(s, 3));
  i.period_start = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 4));
  i.period_end = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 5));
  i.issue_date = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 6));
  i.due_date = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 7));
  i.currency = ZV_TRY(store::column<std::string>(s, 8));
  i.subtotal_minor = ZV_TRY(store::column<std::int64_t>(s, 9));
  i.tax_label = ZV_TRY(store::column<std::optional<std::string>>(s, 10));
  i.tax_rate_bps = ZV_TRY(store::column<std::int64_t>(s, 11));
  i.tax_amount_minor = ZV_TRY(store::column<std::int64_t>(s, 12));
  i.total_minor = ZV_TRY(store::column<std::int64_t>(s, 13));
  i.notes = ZV_TRY(store::column<std::optional<std::string>>(s, 14));
  i.business_snapshot = ZV_TRY(store::column<std::optional<std::string>>(s, 15));
  i.client_snapshot = ZV_TRY(store::column<std::optional<std::string>>(s, 16));
  i.finalised_at = ZV_TRY(store::column<std::optional<std::string>>(s, 17));
  i.paid_at = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 18));
  i.client_name = ZV_TRY(store::column<std::optional<std::string>>(s, 19));
  i.client_address = ZV_TRY(store::column<std::optional<std::string>>(s, 20));
  i.client_company = ZV_TRY(store::column<std::optional<std::string>>(s, 21));
  i.provider = ZV_TRY(store::column<std::optional<std::string>>(s, 22));
  i.provider_invoice_id = ZV_TRY(store::column<std::optional<std::string>>(s, 23));
  i.provider_number = ZV_TRY(store::column<std::optional<std::string>>(s, 24));
  i.provider_status = ZV_TRY(store::column<std::optional<std::string>>(s, 25));
  i.provider_deep_link = ZV_TRY(store::column<std::optional<std::string>>(s, 26));
  i.pushed_at = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 27));
  i.provider_attempt = ZV_TRY(store::column<std::optional<std::string>>(s, 28));
  // NULL, as in rows written before the column was added, reads as false, and so does any number
  // but 1. The list writer applies the same rule to its flags.
  i.numbered_online = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 29)).value_or(0) == 1;
  i.period_start_date = ZV_TRY(store::column<std::optional<std::string>>(s, 30));
  i.period_end_date = ZV_TRY(store::column<std::optional<std::string>>(s, 31));
  i.issue_day = ZV_TRY(store::column<std::optional<std::string>>(s, 32));
  i.number_unconfirmed = ZV_TRY(store::column<std::optional<std::int64_t>>(s, 33)).value_or(0) == 1;
  return i;
}

// Reads the invoice row first and then its lines. An id without a row fails with kNoRows, whereas
// an invoice without lines is returned with an empty list.
Result<Invoice> load_invoice_lines(store::Db& db, const std::string& id) {
  Invoice inv;
  {
    auto stmt = ZV_TRY(db.prepare_cached(fmt::format("SELECT {} FROM invoices WHERE id = ?1", kInvoiceColumns)));
    ZV_CHECK(stmt.bind(1, id));
    if (!ZV_TRY(stmt.step())) return fail(kNoRows);
    inv = ZV_TRY(read_invoice_row(stmt));
    // Ends the read of the invoice row before the lines are read. The statement comes from the
    // cache and would otherwise stay open on its row.
    stmt.reset();
  }
  // rowid settles ties: lines that share a sort_order come in the order they were inserted.
  // save_invoice_rows reads the old line ids in this same order, which is what lets it pair them
  // with positions.
  auto stmt = ZV_TRY(db.prepare_cached(
      "SELECT id, invoice_id, kind, source_ref, description, quantity, unit_price_minor, amount_minor, taxable, "
      "sort_order, group_label, counted FROM invoice_lines WHERE invoice_id = ?1 ORDER BY sort_order, rowid"));
  ZV_CHECK(stmt.bind(1, id));
  while (ZV_TRY(stmt.step())) {
    auto line = read_line_row(stmt);
    // One unreadable line fails the whole invoice, since an invoice shown without it would not add
    // up to its stored totals. The error is returned by hand, not through ZV_TRY, so that the
    // cached statement is reset first.
    if (!line) {
      stmt.reset();
      return std::unexpected(line.error());
    }
    inv.lines.push_back(std::move(*line));
  }
  return inv;
}

Json serialize_invoice_line(const InvoiceLine& l) {
  Json out = Json::object();
  out["id"] = l.id;
  out["invoiceId"] = l.invoice_id;
  out["kind"] = l.kind;
  out["sourceRef"] = opt(l.source_ref);
  out["description"] = l.description;
  // JSON has no form for infinity or NaN, so a quantity that is not finite goes out as null, like
  // a missing one.
  out["quantity"] = l.quantity && std::isfinite(*l.quantity) ? Json(*l.quantity) : Json(nullptr);
  out["unitPriceMinor"] = opt(l.unit_price_minor);
  out["amountMinor"] = l.amount_minor;
  out["taxable"] = l.taxable;
  out["sortOrder"] = l.sort_order;
  out["groupLabel"] = opt(l.group_label);
  // The stored text goes out as a real JSON array, not as a string. Parsing is told not to throw:
  // damaged text gives a value that is not an array, and the line then shows null instead of
  // failing the invoice.
  Json counted = nullptr;
  if (l.counted)
    if (auto parsed = Json::parse(*l.counted, nullptr, false); parsed.is_array()) counted = std::move(parsed);
  out["counted"] = std::move(counted);
  return out;
}

// The keys written here have their counterparts in kListedColumns, which the lists use instead of
// this function; a key added in one place only would make a listed invoice differ from a fetched
// one. The two snapshots go out as the stored strings, not parsed.
Json serialize_invoice(const Invoice& i, bool with_lines) {
  Json out = Json::object();
  out["id"] = i.id;
  out["wsId"] = i.ws_id;
  out["number"] = opt(i.number);
  out["status"] = i.status;
  out["periodStart"] = opt(i.period_start);
  out["periodEnd"] = opt(i.period_end);
  out["issueDate"] = opt(i.issue_date);
  out["dueDate"] = opt(i.due_date);
  out["currency"] = i.currency;
  out["subtotalMinor"] = i.subtotal_minor;
  out["taxLabel"] = opt(i.tax_label);
  out["taxRateBps"] = i.tax_rate_bps;
  out["taxAmountMinor"] = i.tax_amount_minor;
  out["totalMinor"] = i.total_minor;
  out["notes"] = opt(i.notes);
  out["businessSnapshot"] = opt(i.business_snapshot);
  out["clientSnapshot"] = opt(i.client_snapshot);
  out["finalisedAt"] = opt(i.finalised_at);
  out["paidAt"] = opt(i.paid_at);
  out["clientName"] = opt(i.client_name);
  out["clientAddress"] = opt(i.client_address);
  out["clientCompany"] = opt(i.client_company);
  out["provider"] = opt(i.provider);
  out["providerInvoiceId"] = opt(i.provider_invoice_id);
  out["providerNumber"] = opt(i.provider_number);
  out["providerStatus"] = opt(i.provider_status);
  out["providerDeepLink"] = opt(i.provider_deep_link);
  out["pushedAt"] = opt(i.pushed_at);
  out["providerAttempt"] = opt(i.provider_attempt);
  out["numberedOnline"] = i.numbered_online;
  out["periodStartDate"] = opt(i.period_start_date);
  out["periodEndDate"] = opt(i.period_end_date);
  out["issueDay"] = opt(i.issue_day);
  // The mark is shown only on a finalised invoice. A draft reports false here even when the row's
  // value is 1.
  out["numberUnconfirmed"] = i.number_unconfirmed && i.status == kFinalised;
  if (with_lines) {
    Json lines = Json::array();
    for (const auto& l : i.lines) lines.push_back(serialize_invoice_line(l));
    out["lines"] = std::move(lines);
  }
  return out;
}

// Reads the caller's record without judging its values: sizes, currency and dates are left to
// check_invoice_input. As with the lines, the numbers are positions in the key list, and the first
// value that cannot be read fails the whole input.
Result<InvoiceInput> invoice_input_from_json(const Json& v) {
  RecordReader r(v, "InvoiceInput",
                 {"id", "wsId", "periodStart", "periodEnd", "dueDate", "currency", "taxLabel", "taxRateBps", "notes",
                  "clientName", "clientAddress", "clientCompany", "lines"});
  ZV_CHECK(r.check());
  InvoiceInput in;
  in.id = ZV_TRY(r.opt_text(0));
  in.ws_id = ZV_TRY(r.text(1));
  in.period_start = ZV_TRY(r.opt_integer(2));
  in.period_end = ZV_TRY(r.opt_integer(3));
  in.due_date = ZV_TRY(r.opt_integer(4));
  in.currency = ZV_TRY(r.text(5));
  in.tax_label = ZV_TRY(r.opt_text(6));
  in.tax_rate_bps = ZV_TRY(r.integer(7));
  in.notes = ZV_TRY(r.opt_text(8));
  in.client_name = ZV_TRY(r.opt_text(9));
  in.client_address = ZV_TRY(r.opt_text(10));
  in.client_company = ZV_TRY(r.opt_text(11));
  const Json* lines = r.at(12);
  // `lines` has to be there even for an invoice without any: an empty array is accepted, while a
  // missing key and null are both refused.
  if (!lines) return fail("missing field `lines`");
  if (!lines->is_array()) return fail("invalid type: {}, expected a sequence for `lines`", commands::detail::type_name(*lines));
  for (const auto& l : *lines) in.lines.push_back(ZV_TRY(line_input_from_json(l)));
  // The two period days are accepted by key only, for the same reason as a line's `counted`: more
  // keys in the first reader would change the length an array must have. The second reader needs
  // no check(), as the value is known to be an object here.
  if (v.is_object()) {
    RecordReader dates(v, "InvoiceInput", {"periodStartDate", "periodEndDate"});
    in.period_start_date = ZV_TRY(dates.opt_text(0));
    in.period_end_date = ZV_TRY(dates.opt_text(1));
  }
  return in;
}

// The totals come from the lines, never from the caller. With a taxable line of 10000 and an
// untaxed one of 5000, the subtotal is 15000, tax_minor is given a base of 10000, and the total is
// 15000 plus the tax it returns. Each sum goes through checked_add, whose failure stops the save.
// Without lines all three are 0.
Result<Totals> invoice_totals(const InvoiceInput& in) {
  Totals t;
  std::int64_t base = 0;
  for (const auto& l : in.lines) {
    t.subtotal = ZV_TRY(checked_add(t.subtotal, l.amount_minor));
    if (l.taxable) base = ZV_TRY(checked_add(base, l.amount_minor));
  }
  // Tax needs both a label that is not empty and a rate of at least 1. With either missing the tax
  // stays 0, even though the rate is still stored on the invoice. The tax is worked out once on
  // the summed base, not line by line.
  if (in.tax_label && !in.tax_label->empty() && in.tax_rate_bps >= 1)
    t.tax = ZV_TRY(tax_minor(in.currency, base, in.tax_rate_bps));
  t.total = ZV_TRY(checked_add(t.subtotal, t.tax));
  return t;
}

// Reads back the stored `counted` text. No value means that the text is not the expected list, and
// one bad element is enough for that; an empty vector means that the list was read and names no
// entry. Callers have to keep the two apart.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> counted_entries(std::string_view counted) {
  const auto parsed = Json::parse(counted, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::int64_t>> out;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& e : parsed) {
    if (!e.is_object()) return std::nullopt;
    const auto id = e.find("id");
    const auto seconds = e.find("seconds");
    if (id == e.end() || !id->is_string() || seconds == e.end() || !seconds->is_number_integer()) return std::nullopt;
    const auto& name = id->get_ref<const std::string&>();
    const auto n = seconds->get<std::int64_t>();
    // The map holds positions in `out`, not pointers, because the vector moves its elements as it
    // grows. An id met again keeps its first place and its larger seconds: a with 60, b with 30, a
    // with 90 gives a with 90, then b with 30.
    const auto [seen, fresh] = at.try_emplace(name, out.size());
    if (fresh) out.emplace_back(name, n);
    else out[seen->second].second = std::max(out[seen->second].second, n);
  }
  return out;
}

// Splits a line's source reference at its commas and trims each piece; pieces that end up empty
// are dropped. " a, ,b " gives "a" and "b", and an empty text gives an empty list. Repeated pieces
// are kept.
std::vector<std::string> source_ref_list(std::string_view ref) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = ref.find(',', start);
    auto piece = ref.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    // The test stands after the piece is stored, so the text behind the last comma, or a text
    // without any comma, is taken before the loop ends.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

namespace {
// The invoice's time lines as one text, to tell whether a save counted its time again.
Result<std::string> time_lines_read(store::Db& db, const std::string& id) {
  // A time line with reference r1, quantity 2 and amount 5000 reads as "r1|2.0|5000", and lines
  // are joined by ";". The inner SELECT puts them in order first, so the same lines give the same
  // text. A changed description alone makes no difference. group_concat gives NULL when there are
  // no time lines, which becomes an empty text.
  auto v = ZV_TRY(db.query_value<std::string>(
      "SELECT group_concat(COALESCE(source_ref, '') || '|' || COALESCE(quantity, '') || '|' || amount_minor, ';') "
      "FROM (SELECT source_ref, quantity, amount_minor FROM invoice_lines WHERE invoice_id = ?1 AND kind = 'time' "
      "ORDER BY sort_order, rowid)",
      id));
  return v.value_or(std::string());
}
}  // namespace

// Writes a draft and returns it as stored. The caller holds the database lock and has already run
// check_invoice_input. The totals are worked out before the transaction opens, so an overflow is
// refused with nothing written.
Result<Invoice> save_invoice_rows(store::Db& db, const InvoiceInput& in) {
  const Totals t = ZV_TRY(invoice_totals(in));
  // A usable pair of days from the caller wins; otherwise the days are derived from the period's
  // two times. The last test overrides both: unless the start and end times are both given, no
  // days are stored, even if the caller sent them.
  auto dates = checked_period_dates(in.period_start_date, in.period_end_date);
  if (!dates) dates = period_dates_of(in.period_start, in.period_end);
  if (!in.period_start || !in.period_end) dates.reset();
  const std::optional<std::string> first = dates ? std::optional(dates->start) : std::nullopt;
  const std::optional<std::string> after = dates ? std::optional(dates->end) : std::nullopt;
  // A given id need not exist yet: the insert below then creates the invoice under it. Without one
  // a new id is made, and the finalised check is skipped, as there is no earlier row to protect.
  const std::string id = in.id.value_or(uuid_v4());
  // The invoice row, its lines and the time of counting are written together, so a failure part
  // way cannot leave totals that belong to other lines.
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    // A status that cannot be read is no licence to write: the row may be finalised.
    if (in.id) {
      (void)ZV_TRY(db.query_value<std::string>("SELECT status FROM invoices WHERE id = ?1", id));
      // The guard is asked about the outcome of the edit, an invoice with this id as a draft. It
      // refuses when the stored invoice may not become that.
      const Json edit{{"id", id}, {"status", "draft"}};
      if (invoice_may_become(db, InvoiceRoad::command, "invoices", id, &edit) == InvoiceVerdict::refuse)
        return fail(kFinalisedCantEdit);
    }
    // On a conflict the status is left out of the update, and the WHERE makes the update touch
    // nothing when the row is finalised. This holds the rule in the statement itself, besides the
    // guard's answer above.
    ZV_CHECK(db.execute(
        "INSERT INTO invoices (id, user_id, ws_id, status, period_start, period_end, due_date, currency, "
        "subtotal_minor, tax_label, tax_rate_bps, tax_amount_minor, total_minor, notes, client_name, client_address, "
        "client_company, period_start_date, period_end_date) "
        "VALUES (?1, 'local', ?2, 'draft', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
        "ON CONFLICT(id) DO UPDATE SET ws_id = excluded.ws_id, period_start = excluded.period_start, "
        "period_end = excluded.period_end, due_date = excluded.due_date, currency = excluded.currency, "
        "subtotal_minor = excluded.subtotal_minor, tax_label = excluded.tax_label, "
        "tax_rate_bps = excluded.tax_rate_bps, tax_amount_minor = excluded.tax_amount_minor, "
        "total_minor = excluded.total_minor, notes = excluded.notes, client_name = excluded.client_name, "
        "client_address = excluded.client_address, client_company = excluded.client_company, "
        "period_start_date = excluded.period_start_date, period_end_date = excluded.period_end_date "
        "WHERE invoices.status <> 'finalised'",
        id, in.ws_id, in.period_start, in.period_end, in.due_date, in.currency, t.subtotal, in.tax_label,
        in.tax_rate_bps, t.tax, t.total, in.notes, in.client_name, in.client_address, in.client_company, first,
        after));
    // No changed row means that the WHERE clause held the update back. The count belongs to the
    // latest write, so this has to be read before any other statement runs.
    if (db.changes() == 0) return fail(kFinalisedCantEdit);
    // The lines keep their ids from one save to the next, position by position: a line
    // that reads as before is not written again, so re-saving a draft journals only what
    // changed instead of a tombstone and a new record for every line.
    const auto time_counted = ZV_TRY(time_lines_read(db, id));
    // The ids are collected in full before any line is written, so the inserts and updates below
    // do not run while this query is still stepping through the same table.
    std::vector<std::string> kept;
    {
      auto old = ZV_TRY(db.prepare_cached("SELECT id FROM invoice_lines WHERE invoice_id = ?1 ORDER BY sort_order, rowid"));
      ZV_CHECK(old.bind(1, id));
      while (ZV_TRY(old.step())) kept.push_back(old.text(0));
    }
    std::int64_t position = 0;
    for (const auto& l : in.lines) {
      const auto at = static_cast<std::size_t>(position);
      // Ids follow positions, not content. If lines A, B become X, A, B, then A's old id now holds
      // X, B's old id holds A, and B gets a new id. The comparison uses IS because `=` with a NULL
      // gives NULL, which would leave a change to or from an empty field unwritten.
      ZV_CHECK(db.execute(
          "INSERT INTO invoice_lines (id, invoice_id, kind, source_ref, description, quantity, unit_price_minor, "
          "amount_minor, taxable, sort_order, group_label, counted) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
          "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, source_ref = excluded.source_ref, "
          "description = excluded.description, quantity = excluded.quantity, "
          "unit_price_minor = excluded.unit_price_minor, amount_minor = excluded.amount_minor, "
          "taxable = excluded.taxable, sort_order = excluded.sort_order, group_label = excluded.group_label, "
          "counted = excluded.counted "
          "WHERE NOT (kind IS excluded.kind AND source_ref IS excluded.source_ref AND "
          "description IS excluded.description AND quantity IS excluded.quantity AND "
          "unit_price_minor IS excluded.unit_price_minor AND amount_minor IS excluded.amount_minor AND "
          "taxable IS excluded.taxable AND sort_order IS excluded.sort_order AND group_label IS excluded.group_label "
          "AND counted IS excluded.counted)",
          at < kept.size() ? kept[at] : uuid_v4(), id, l.kind, l.source_ref, l.description, l.quantity,
          l.unit_price_minor, l.amount_minor, l.taxable, position, l.group_label, l.counted));
      ++position;
    }
    // What is left of the old lines goes. With five stored lines and three in the input, positions
    // 0 to 2 were rewritten above and the ids at 3 and 4 are deleted here. When the input has as
    // many lines or more, the loop does not run.
    for (std::size_t i = in.lines.size(); i < kept.size(); ++i)
      ZV_CHECK(db.execute("DELETE FROM invoice_lines WHERE id = ?1", kept[i]));
    // The time lines were counted now: finalising marks only the time that had been
    // recorded by then, which is the time they bill.
    if (ZV_TRY(time_lines_read(db, id)) != time_counted)
      ZV_CHECK(db.execute("INSERT OR REPLACE INTO invoice_time_counted (invoice_id, at_unix) VALUES (?1, ?2)", id,
                          now_unix()));
    return {};
  }));
  // Read again from the database instead of built from the input, so the caller gets the ids,
  // positions and status that are really stored.
  return load_invoice_lines(db, id);
}

namespace {

// What can be refused before the lock: sizes, the id's form, the currency, whole units.
Result<void> check_invoice_input(const InvoiceInput& in) {
  // The number of lines is limited first, which also bounds the loops below.
  if (in.lines.size() > kMostLines) return fail(kTooMuchText);
  // The limit applies to the texts added together, not to each one. `counted` is part of the sum,
  // so a long record of entries uses up the same allowance as descriptions and notes.
  std::size_t text = in.ws_id.size() + in.currency.size();
  for (const auto* t : {&in.tax_label, &in.notes, &in.client_name, &in.client_address, &in.client_company})
    if (*t) text += (*t)->size();
  for (const auto& l : in.lines) {
    text += l.kind.size() + l.description.size() + (l.source_ref ? l.source_ref->size() : 0) +
            (l.group_label ? l.group_label->size() : 0) + (l.counted ? l.counted->size() : 0);
  }
  if (text > kLongestText) return fail(kTooMuchText);
  const auto refuse = [](std::string_view detail) {
    return std::unexpected(invalid_arg("invoice", "save_invoice", detail));
  };
  if (in.id && !is_invoice_id(*in.id)) return refuse("`id` must be 1 to 40 letters, digits, \"-\" or \"_\"");
  if (!is_currency_code(in.currency)) return refuse("`currency` is not a three-letter currency code");
  // Days that were given but do not form a valid period are refused here. Without this check
  // save_invoice_rows would silently replace them with days derived from the period's times.
  if ((in.period_start_date || in.period_end_date) && !checked_period_dates(in.period_start_date, in.period_end_date))
    return refuse("`periodStartDate` and `periodEndDate` are two days (YYYY-MM-DD), the end after the start");
  // Both the amount and, where there is one, the unit price must fit the currency's step. The
  // first line that does not fit refuses the whole invoice.
  for (const auto& l : in.lines)
    if (!on_currency_step(in.currency, l.amount_minor) ||
        (l.unit_price_minor && !on_currency_step(in.currency, *l.unit_price_minor)))
      return refuse(fmt::format("{} amounts are whole units", in.currency));
  return {};
}

// The list form written straight from the row to text, keys in the record's order: a tree
// of ten thousand invoices is some 300,000 allocations only to be written out for the page,
// and a copy of each text into a record another 150,000. The kinds are read_invoice_row's:
// a value of the wrong kind leaves its row out of the list, as it fails the record.
// Flag: 1 is true, anything else (NULL too) false.
enum class Kind { Text, OptText, Integer, OptInteger, Flag };
// One column of the list form. The key holds its own punctuation, the opening brace or the leading
// comma included, so the writer adds nothing between columns.
struct ListedColumn {
  const char* key;
  Kind kind;
};
// The index in this array is the column number in the SELECT, so the order must be that of
// kInvoiceColumns. A swapped pair of the same kind would not fail: it would put values under the
// wrong keys.
constexpr ListedColumn kListedColumns[] = {
    {R"({"id":)", Kind::Text},
    {R"(,"wsId":)", Kind::Text},
    {R"(,"number":)", Kind::OptText},
    {R"(,"status":)", Kind::Text},
    {R"(,"periodStart":)", Kind::OptInteger},
    {R"(,"periodEnd":)", Kind::OptInteger},
    {R"(,"issueDate":)", Kind::OptInteger},
    {R"(,"dueDate":)", Kind::OptInteger},
    {R"(,"currency":)", Kind::Text},
    {R"(,"subtotalMinor":)", Kind::Integer},
    {R"(,"taxLabel":)", Kind::OptText},
    {R"(,"taxRateBps":)", Kind::Integer},
    {R"(,"taxAmountMinor":)", Kind::Integer},
    {R"(,"totalMinor":)", Kind::Integer},
    {R"(,"notes":)", Kind::OptText},
    {R"(,"businessSnapshot":)", Kind::OptText},
    {R"(,"clientSnapshot":)", Kind::OptText},
    {R"(,"finalisedAt":)", Kind::OptText},
    {R"(,"paidAt":)", Kind::OptInteger},
    {R"(,"clientName":)", Kind::OptText},
    {R"(,"clientAddress":)", Kind::OptText},
    {R"(,"clientCompany":)", Kind::OptText},
    {R"(,"provider":)", Kind::OptText},
    {R"(,"providerInvoiceId":)", Kind::OptText},
    {R"(,"providerNumber":)", Kind::OptText},
    {R"(,"providerStatus":)", Kind::OptText},
    {R"(,"providerDeepLink":)", Kind::OptText},
    {R"(,"pushedAt":)", Kind::OptInteger},
    {R"(,"providerAttempt":)", Kind::OptText},
    {R"(,"numberedOnline":)", Kind::Flag},
    {R"(,"periodStartDate":)", Kind::OptText},
    {R"(,"periodEndDate":)", Kind::OptText},
    {R"(,"issueDay":)", Kind::OptText},
    {R"(,"numberUnconfirmed":)", Kind::Flag},
};

// Plain printable ASCII needs no escaping and no check of its encoding: most of a list's
// texts (ids, numbers, dates, codes) are written without the serializer's pass over them.
bool plain_ascii(std::string_view text) {
  // Bytes of 0x80 and above are refused whether char is signed or not: signed they are negative
  // and fall below 0x20, unsigned they are above 0x7e. Such text goes to the serializer, as do
  // quotes, backslashes and control characters.
  for (const char ch : text)
    if (ch < 0x20 || ch > 0x7e || ch == '"' || ch == '\\') return false;
  return true;
}

// Writes into the output as it reads, so a column that fails leaves half a row behind. The caller
// has to cut the text back to where the row began.
Result<void> write_listed_row(JsonTextWriter& w, store::Stmt& s) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars always has
  // room and its error code needs no check.
  char digits[24];
  for (int col = 0; col < static_cast<int>(std::size(kListedColumns)); ++col) {
    const auto& [key, kind] = kListedColumns[col];
    w.raw(key);
    if (kind == Kind::Flag) {
      w.raw(!s.is_null(col) && ZV_TRY(store::column<std::int64_t>(s, col)) == 1 ? "true" : "false");
    } else if ((kind == Kind::OptText || kind == Kind::OptInteger) && s.is_null(col)) {
      w.null();
    } else if (kind == Kind::Text || kind == Kind::OptText) {
      // This is a view, not a copy, so it is written out at once, before the statement moves to
      // its next row.
      const std::string_view value = ZV_TRY(store::column<std::string_view>(s, col));
      if (plain_ascii(value)) {
        w.raw("\"");
        w.raw(value);
        w.raw("\"");
      } else {
        w.string(value);
      }
    } else {
      const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), ZV_TRY(store::column<std::int64_t>(s, col)));
      w.raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
  }
  w.raw("}");
  return {};
}

// Told once per invoice in a run, however often the lists are read.
void note_unreadable_invoice(const std::string& id, const std::string& why) {
  static Guarded<std::set<std::string>> told;
  // An id already in the set ends the call without a message. The size is tested first, so the set
  // stops growing at 4096 ids; from then on, and also when the lock cannot be had, the message is
  // logged without that test.
  if (auto l = told.lock(); l && (**l).size() < 4096 && !(**l).insert(id).second) return;
  logf("invoicing: invoice {} cannot be read - left out of the lists ({})", id, why);
}

// Lists one workspace's invoices, or those of all workspaces when none is given, as finished JSON
// text without lines. No invoices gives "[]".
Result<commands::RawJson> list_invoices_where(store::Db& db, const std::optional<std::string>& ws) {
  // The sort expression is the one idx_invoices_listed is built on, so SQLite can use that index;
  // a change here needs the same change there. SQLite ranks text above integers, so in this
  // descending order an invoice with neither issue date nor period end, sorted by its created_at
  // text, comes before the dated ones.
  const std::string sql = fmt::format(
      "SELECT {} FROM invoices {} ORDER BY COALESCE(issue_date, period_end, created_at) DESC, created_at DESC",
      kInvoiceColumns, ws ? "WHERE ws_id = ?1" : "");
  auto stmt = ZV_TRY(db.prepare_cached(sql));
  if (ws) ZV_CHECK(stmt.bind(1, *ws));
  commands::RawJson out;
  // Room for every row's keys and short values at once: grown by doubling instead, the text
  // of ten thousand invoices is copied and its memory first touched twice over.
  const auto rows = ws ? db.query_value<std::int64_t>("SELECT COUNT(*) FROM invoices WHERE ws_id = ?1", *ws)
                       : db.query_value<std::int64_t>("SELECT COUNT(*) FROM invoices");
  // Ten thousand invoices reserve 6.4 million bytes. The row count is capped at a million before
  // it is multiplied, and a count that fails only means that nothing is reserved.
  if (rows && *rows && **rows > 0) out.text.reserve(static_cast<std::size_t>(std::min<std::int64_t>(**rows, 1'000'000)) * 640);
  {
    JsonTextWriter w(out.text);
    w.raw("[");
    bool first = true;
    while (ZV_TRY(stmt.step())) {
      // The mark is taken before the comma, so cutting back to it removes the comma together with
      // the half-written row. `first` is cleared only after a row succeeds: if the first row
      // fails, the next one still starts without a comma and the array stays valid.
      const std::size_t mark = out.text.size();
      if (!first) w.raw(",");
      // A row that cannot be read is left out alone: the list shows every other invoice.
      if (auto written = write_listed_row(w, stmt); !written) {
        out.text.resize(mark);
        // Column 0 is the id. The statement is still on the failed row here, as the next step
        // comes only with the next turn of the loop.
        note_unreadable_invoice(stmt.text(0), written.error().message);
        continue;
      }
      first = false;
    }
    w.raw("]");
  }
  return out;
}

}  // namespace

// Returns the id unchanged when its form is accepted, and otherwise an error that names the
// command. It looks at the form only and does not ask whether such an invoice exists.
Result<std::string> checked_invoice_id(const std::string& id, const char* command) {
  if (!is_invoice_id(id)) return std::unexpected(invalid_arg("id", command, "must be 1 to 40 letters, digits, \"-\" or \"_\""));
  return id;
}

// Sends the event and passes the invoice through, so a command can end with this call. The event
// carries only the id: a listener that needs the content has to fetch it. Call it after the change
// has been stored.
Json changed_invoice(commands::AppHandle& app, Json invoice) {
  app.emit(kInvoicesChanged, Json{{"id", invoice.value("id", "")}});
  return invoice;
}

// The same event as changed_invoice, sent from an id alone for when there is no record left to
// return.
void invoice_gone(commands::AppHandle& app, const std::string& id) { app.emit(kInvoicesChanged, Json{{"id", id}}); }

// Each command takes the lock itself, so the functions they call must not take it again. Whatever
// can be refused without the database is refused before the lock, which keeps bad input from
// making others wait.
void register_invoice_commands(commands::Dispatcher& d) {
  using namespace commands;
  using store::DbState;
  const auto sync = CommandKind::Sync;
  d.add(command("save_invoice", sync, params(State<DbState>("state"), Application{}, Arg<Json>("invoice")),
                [](DbState& state, AppHandle& app, const Json& raw) -> Result<Json> {
                  auto in = invoice_input_from_json(raw);
                  if (!in) return std::unexpected(invalid_arg("invoice", "save_invoice", in.error().message));
                  ZV_CHECK(check_invoice_input(*in));
                  auto db = ZV_TRY(state.lock("invoicing: save_invoice"));
                  // Asked with the lock held and before anything is written. An input without an
                  // id is a new invoice, so there is nothing being raised to protect.
                  if (in->id) ZV_CHECK(refuse_while_raising(*in->id));
                  return changed_invoice(app, serialize_invoice(ZV_TRY(save_invoice_rows(*db, *in))));
                }));
  // The lists return RawJson because their text is already complete; turning it back into a tree
  // would undo what the direct writer saves.
  d.add(command("list_invoices", sync, params(State<DbState>("state"), Arg<std::string>("wsId")),
                [](DbState& state, const std::string& ws) -> Result<commands::RawJson> {
                  auto db = ZV_TRY(state.lock("invoicing: list_invoices"));
                  return list_invoices_where(*db, ws);
                }));
  d.add(command("list_all_invoices", sync, params(State<DbState>("state")), [](DbState& state) -> Result<commands::RawJson> {
    auto db = ZV_TRY(state.lock("invoicing: list_all_invoices"));
    return list_invoices_where(*db, std::nullopt);
  }));
  d.add(command("get_invoice", sync, params(State<DbState>("state"), Arg<std::string>("id")),
                [](DbState& state, const std::string& id) -> Result<Json> {
                  ZV_CHECK(checked_invoice_id(id, "get_invoice"));
                  auto db = ZV_TRY(state.lock("invoicing: get_invoice"));
                  return serialize_invoice(ZV_TRY(load_invoice_lines(*db, id)));
                }));
}

}  // namespace zv::invoicing
