// Invoices and their lines in the account database: the two tables and their migrations,
// the one way every command reads an invoice back, the records a draft is saved from, and
// the JSON form in which invoices leave the backend. Only the exact status "finalised"
// counts as finalised; a finalised invoice changes only in its paid time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::commands {
class AppHandle;
}

namespace zv::invoicing {

inline constexpr const char* kFinalised = "finalised";
inline constexpr const char* kFinalisedCantEdit = "This invoice is finalised and can't be edited.";

struct InvoiceLine {
  std::string id;
  std::string invoice_id;
  std::string kind;
  std::optional<std::string> source_ref;
  std::string description;
  std::optional<double> quantity;
  std::optional<std::int64_t> unit_price_minor;
  std::int64_t amount_minor = 0;
  bool taxable = true;
  std::int64_t sort_order = 0;
  std::optional<std::string> group_label;
  // A time line: the entries it counted and the seconds of each, as compact JSON
  // ([{"id":…,"seconds":…}]), made when the line was counted; none for a line counted before
  // lines kept this, or by a version that does not.
  std::optional<std::string> counted;
};

struct Invoice {
  std::string id;
  std::string ws_id;
  std::optional<std::string> number;
  std::string status;
  std::optional<std::int64_t> period_start, period_end, issue_date, due_date;
  std::string currency;
  std::int64_t subtotal_minor = 0;
  std::optional<std::string> tax_label;
  std::int64_t tax_rate_bps = 0, tax_amount_minor = 0, total_minor = 0;
  std::optional<std::string> notes, business_snapshot, client_snapshot, finalised_at;
  std::optional<std::int64_t> paid_at;
  std::optional<std::string> client_name, client_address, client_company;
  std::optional<std::string> provider, provider_invoice_id, provider_number, provider_status, provider_deep_link;
  std::optional<std::int64_t> pushed_at;
  std::optional<std::string> provider_attempt;
  // Its number was chosen right after this computer had brought in the account's invoices
  // from the server, and its first push landed: a number it shares with another invoice was
  // taken at the same moment on another computer, not while one of them was offline or
  // could not send it.
  bool numbered_online = false;
  // The period's days (periods.h); none for rows not given them yet.
  std::optional<std::string> period_start_date, period_end_date;
  // The day it was issued, where it was issued ("YYYY-MM-DD"): its issue date in every zone.
  std::optional<std::string> issue_day;
  // Finalised here online and its number not yet seen unique on the server: it counts once
  // a push of it has landed and the server shows no invoice that reached it earlier holding
  // it (kept on this computer only, in `invoice_number_checks`).
  bool number_unconfirmed = false;
  std::vector<InvoiceLine> lines;
};

// The 34 columns every reader of whole invoices selects, in the record's order (the last
// says whether its number waits for its check).
inline constexpr const char* kInvoiceColumns =
    "id, ws_id, number, status, period_start, period_end, issue_date, due_date, currency, subtotal_minor, "
    "tax_label, tax_rate_bps, tax_amount_minor, total_minor, notes, business_snapshot, client_snapshot, "
    "finalised_at, paid_at, client_name, client_address, client_company, provider, provider_invoice_id, "
    "provider_number, provider_status, provider_deep_link, pushed_at, provider_attempt, "
    "numbered_online, period_start_date, period_end_date, issue_day, EXISTS (SELECT 1 FROM invoice_number_checks n WHERE n.invoice_id = invoices.id)";

// The batch, the column migrations (their failures ignored) and the retainer repair.
Result<void> create_invoice_tables(store::Db& db);

// One row of kInvoiceColumns; a value of the wrong kind fails the whole row.
Result<Invoice> read_invoice_row(store::Stmt& row);
// The invoice with its lines (sort order, then insertion order).
Result<Invoice> load_invoice_lines(store::Db& db, const std::string& id);

Json serialize_invoice_line(const InvoiceLine& l);
// With its lines, or in the list form without the `lines` key.
Json serialize_invoice(const Invoice& inv, bool with_lines = true);

// Every window's lists and overviews of invoices read again on "invoices-changed"; a
// change made here tells them as a pulled one does. Answers the invoice as the commands
// do, after telling.
inline constexpr const char* kInvoicesChanged = "invoices-changed";
Json changed_invoice(commands::AppHandle& app, Json invoice);
void invoice_gone(commands::AppHandle& app, const std::string& id);


struct InvoiceLineInput {
  std::string kind;
  std::optional<std::string> source_ref;
  std::string description;
  std::optional<double> quantity;
  std::optional<std::int64_t> unit_price_minor;
  std::int64_t amount_minor = 0;
  bool taxable = true;
  std::optional<std::string> group_label;
  // `counted` of the line (objects only: the array form stays 8 long), checked and compact.
  std::optional<std::string> counted;
};

struct InvoiceInput {
  std::optional<std::string> id;
  std::string ws_id;
  std::optional<std::int64_t> period_start, period_end, due_date;
  // The period's days as the invoice already has them (a draft opened in another zone);
  // read from the instants when not given. Objects only: the array form stays 13 long.
  std::optional<std::string> period_start_date, period_end_date;
  std::string currency;
  std::optional<std::string> tax_label;
  std::int64_t tax_rate_bps = 0;
  std::optional<std::string> notes, client_name, client_address, client_company;
  std::vector<InvoiceLineInput> lines;
};
// Objects by key or arrays by position (13 values; 8 per line).
Result<InvoiceInput> invoice_input_from_json(const Json& v);

struct Totals {
  std::int64_t subtotal = 0, tax = 0, total = 0;
};
// Sums and tax by the money rule; tax only with a label and a positive rate.
Result<Totals> invoice_totals(const InvoiceInput& in);

// The body of `save_invoice` after its checks, on a connection whose lock the caller holds.
Result<Invoice> save_invoice_rows(store::Db& db, const InvoiceInput& in);

// The entries a line's `counted` names, each once (the larger count where one is named
// twice); none for a text that is not such a list.
std::optional<std::vector<std::pair<std::string, std::int64_t>>> counted_entries(std::string_view counted);
// The most entries one line may name, and the longest id.
inline constexpr std::size_t kMostCountedEntries = 20000;
inline constexpr std::size_t kLongestEntryId = 64;

// A `sourceRef` as a list: split at commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> source_ref_list(std::string_view ref);

}  // namespace zv::invoicing

namespace zv::invoicing {
// The id argument of the single-invoice commands, refused unless it has an id's form.
Result<std::string> checked_invoice_id(const std::string& id, const char* command);
}  // namespace zv::invoicing
