// One invoice made at the package: its document from the lines and values, the creating
// request (with the duplicate-protection key for Xero and QuickBooks), QuickBooks' own
// numbering with its retries on a taken number, and the reply read into a PushOutcome.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "invoicing/accounting/frame.h"
#include "invoicing/accounting/lines.h"
#include "invoicing/invoices.h"

namespace zv::invoicing::accounting {

// The package's document of the invoice, before any request (QuickBooks without its number).
Result<Json> invoice_document(const AcctConnection& c, const Mapping& m, const Invoice& invoice,
                              const std::string& contact_id);

// `key` is the duplicate-protection key sent as Xero's Idempotency-Key and QuickBooks'
// requestid: the same on every retry of one raise.
Result<PushOutcome> push_invoice_document(const AcctConnection& c, const Mapping& m, const Invoice& invoice,
                                          const std::string& contact_id, const std::string& key);

PushOutcome freeagent_invoice_outcome(const AcctConnection& c, const Json& invoice, const std::string& url);
std::optional<std::string> xero_invoice_link(const AcctConnection& c, const std::string& invoice_id);

std::string next_doc_number(std::string_view number);
std::optional<std::string> taken_doc_number(std::string_view failure);

}  // namespace zv::invoicing::accounting
