/*
 * Builds an invoice in the shape each accounting package expects, posts it, and reduces the reply
 * to a PushOutcome holding the package's id, number, status and a link for opening it.
 * push_invoice_document is the entry point: it has invoice_document build the body first, so an
 * invoice that can't be mapped fails before any create request goes out. QuickBooks takes a longer
 * path, because the document number may have to be chosen here and chosen again when it is taken.
 * The links rely on values in the connection's meta, which are checked before they become part of
 * a URL.
 */
#include "invoicing/accounting/documents.h"

#include "core/log.h"
#include "invoicing/common.h"
#include "store/settings_records.h"

namespace zv::invoicing::accounting {

namespace {

// Only a JSON true counts. A missing key, the text "true", the number 1 or a meta that isn't an
// object all give false, so the caller uses the non-sandbox address.
bool meta_true(const Json& meta, const char* key) {
  if (!meta.is_object()) return false;
  auto it = meta.find(key);
  return it != meta.end() && it->is_boolean() && it->get<bool>();
}

// Tests for a space starting at byte i and sets len only when it finds one. The caller may step
// byte by byte through UTF-8, since each multi-byte entry begins with a lead byte and so can't
// match in the middle of a character. i must not exceed the text's size, or substr throws.
bool is_unicode_space_at(std::string_view text, std::size_t i, std::size_t& len) {
  // The White_Space characters in UTF-8.
  static constexpr std::string_view spaces[] = {
      "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto s : spaces) {
    if (text.substr(i).starts_with(s)) {
      len = s.size();
      return true;
    }
  }
  return false;
}

// A Xero short code of letters, digits and "!"; a FreeAgent subdomain of one DNS label.
bool usable_short_code(std::string_view s) {
  // The code goes into a query string unescaped, so a character such as "&" must not get through.
  // The cast is needed because isalnum is undefined for negative char values.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '!'; });
}
// The label becomes part of a host name, where a dot or slash would point the link at a different
// host.
bool usable_label(std::string_view s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Newest first, and 50 rows rather than one, so that recent invoices without a number can be
// passed over.
constexpr const char* kQbQuery = "select DocNumber from Invoice orderby MetaData.CreateTime desc maxresults 50";

}  // namespace

// Counts up the digits at the end and keeps their width: "INV-0099" becomes "INV-0100", and
// "INV-99" grows to "INV-100". Without usable digits "-1" is added, so "INV" gives "INV-1" and,
// the next time, "INV-2".
std::string next_doc_number(std::string_view number) {
  const std::string t = trimmed(number);
  std::size_t start = t.size();
  while (start > 0 && t[start - 1] >= '0' && t[start - 1] <= '9') --start;
  const std::size_t run = t.size() - start;
  std::string out;
  // 18 digits always fit in 64 bits, with room for the added one. A much longer run would make
  // stoull throw, so from 19 digits on the number is treated as text and gets the suffix.
  if (run >= 1 && run <= 18) {
    const std::uint64_t n = std::stoull(t.substr(start));
    std::string digits = std::to_string(n + 1);
    if (digits.size() < run) digits.insert(0, run - digits.size(), '0');
    out = t.substr(0, start) + digits;
  } else {
    out = t + "-1";
  }
  // The front is cut and the end kept, because the end holds the part that was just changed. A
  // 21-byte number given "-1" is 23 bytes long and loses its first two.
  if (out.size() > 21) {
    // If the cut lands inside a UTF-8 character, the loop below moves past its continuation bytes.
    // The result may then be shorter than 21 bytes but never starts with half a character.
    std::size_t cut = out.size() - 21;
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
    out = out.substr(cut);
  }
  return out;
}

// Reads the number out of QuickBooks' duplicate error. From "Duplicate Document Number:
// DocNumber=1042, ..." it takes the text up to the next space, "1042,", and drops the comma. Any
// other failure gives none, which tells push_quickbooks not to try again.
std::optional<std::string> taken_doc_number(std::string_view failure) {
  if (failure.find("Duplicate Document Number") == std::string_view::npos) return std::nullopt;
  const auto at = failure.find("DocNumber=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = failure.substr(at + 10);
  std::size_t end = 0, len = 0;
  while (end < rest.size() && !is_unicode_space_at(rest, end, len)) ++end;
  std::string number(rest.substr(0, end));
  while (!number.empty() && (number.back() == ',' || number.back() == '.')) number.pop_back();
  if (number.empty()) return std::nullopt;
  return number;
}

// With a usable short code the link passes through the organisation login, which selects the right
// organisation before redirecting to the invoice. Otherwise it goes straight to the invoice page.
std::optional<std::string> xero_invoice_link(const AcctConnection& c, const std::string& invoice_id) {
  const auto& host = accounting_origins().xero_web;
  if (auto code = json_text_field(c.meta, "shortCode")) {
    if (usable_short_code(*code))
      return fmt::format("https://{}/organisationlogin/default.aspx?shortcode={}&redirecturl=/AccountsReceivable/View.aspx?InvoiceID={}",
                         host, *code, invoice_id);
  }
  return fmt::format("https://{}/AccountsReceivable/View.aspx?InvoiceID={}", host, invoice_id);
}

// FreeAgent identifies an invoice by its URL, so the whole URL is stored as the id, and only its
// last segment goes into the link: ".../invoices/42" gives "42". Without a usable subdomain the
// link stays unset and the rest of the outcome still holds.
PushOutcome freeagent_invoice_outcome(const AcctConnection& c, const Json& invoice, const std::string& url) {
  PushOutcome out;
  out.provider_invoice_id = url;
  out.provider_number = json_text_field(invoice, "reference");
  out.provider_status = json_text_field(invoice, "status");
  const auto slash = url.rfind('/');
  const std::string segment = slash == std::string::npos ? url : url.substr(slash + 1);
  if (auto sub = json_text_field(c.meta, "subdomain"); sub && usable_label(*sub)) {
    out.deep_link = fmt::format("https://{}.{}{}/invoices/{}", *sub, meta_true(c.meta, "sandbox") ? "sandbox." : "",
                                accounting_origins().freeagent_web, segment);
  }
  return out;
}

Result<Json> invoice_document(const AcctConnection& c, const Mapping& m, const Invoice& invoice,
                              const std::string& contact_id) {
  // Done first, so that lines which can't be mapped end the call before anything else is built.
  Json lines = ZV_TRY(provider_lines(invoice, m, c.provider));
  // The day it was issued, where it was issued; today for a raise that issues it.
  const std::string today = invoice.issue_day && !invoice.issue_day->empty() ? *invoice.issue_day : local_today();
  std::optional<std::string> due;
  if (invoice.due_date) due = local_date_of(*invoice.due_date);
  const auto period = invoice_period_text(invoice);
  Json doc;
  switch (c.provider) {
    case AcctProvider::xero:
      doc = {{"Type", "ACCREC"},
             {"Contact", {{"ContactID", contact_id}}},
             {"Date", today},
             {"LineAmountTypes", "Exclusive"},
             {"Status", "DRAFT"},
             {"CurrencyCode", invoice.currency},
             {"LineItems", std::move(lines)}};
      if (due) doc["DueDate"] = *due;
      if (period) doc["Reference"] = *period;
      break;
    case AcctProvider::quickbooks: {
      doc = {{"CustomerRef", {{"value", contact_id}}},
             {"TxnDate", today},
             {"CurrencyRef", {{"value", invoice.currency}}},
             {"PrivateNote", "Zorvane invoice " + invoice.id},
             {"Line", std::move(lines)}};
      if (due) doc["DueDate"] = *due;
      // Only the exact text "US" counts, so a connection with no country is treated as outside the
      // US. The tax mode is set just for those connections, and only when the mapping doesn't turn
      // tax off.
      const bool us = c.meta.is_object() && c.meta.contains("country") && c.meta["country"].is_string() &&
                      c.meta["country"].get<std::string>() == "US";
      if (!us && !m.no_tax) doc["GlobalTaxCalculation"] = "TaxExcluded";
      if (period) doc["CustomerMemo"] = {{"value", *period}};
      break;
    }
    case AcctProvider::freeagent:
      doc = {{"contact", contact_id},
             {"dated_on", today},
             {"payment_terms_in_days", payment_terms_days(invoice, now_unix())},
             {"currency", invoice.currency},
             {"invoice_items", std::move(lines)}};
      if (period) doc["comments"] = *period;
      break;
    case AcctProvider::zoho:
      doc = {{"customer_id", contact_id}, {"date", today}, {"line_items", std::move(lines)}};
      if (due) doc["due_date"] = *due;
      if (period) doc["reference_number"] = *period;
      break;
  }
  return doc;
}

namespace {

Result<PushOutcome> push_quickbooks(const AcctConnection& c, Json doc, const Invoice& invoice, const std::string& key) {
  // Stays false when the preferences can't be read or lack the flag. The invoice is then sent
  // without a DocNumber rather than failing.
  bool custom = false;
  if (auto prefs = send_acct_request(acct_request(c, "GET", acct_url(c, "/preferences?minorversion=75")), "preferences",
                                     c.provider)) {
    const Json::json_pointer ptr("/Preferences/SalesFormsPrefs/CustomTxnNumbers");
    if (prefs->is_object() && prefs->contains(ptr) && prefs->at(ptr).is_boolean()) custom = prefs->at(ptr).get<bool>();
  }
  std::optional<std::string> sent;
  if (custom) {
    // The starting number when the query fails or finds no numbered invoice. Otherwise the newest
    // invoice that has a number decides, and the search stops there.
    std::string number = "1001";
    auto last = send_acct_request(
        acct_request(c, "GET", acct_url(c, "/query?minorversion=75&query=" + sync::percent_encode(kQbQuery))),
        "last invoice number", c.provider);
    if (last && last->is_object()) {
      const Json::json_pointer ptr("/QueryResponse/Invoice");
      if (last->contains(ptr) && last->at(ptr).is_array()) {
        for (const auto& inv : last->at(ptr)) {
          if (auto n = json_text_field(inv, "DocNumber")) {
            number = next_doc_number(*n);
            break;
          }
        }
      }
    }
    doc["DocNumber"] = number;
    sent = number;
  }
  // requestid lets QuickBooks recognise a repeated request instead of creating a second invoice.
  const std::string url = acct_url(c, "/invoice?minorversion=75&requestid=" + sync::percent_encode(key));
  // At most three posts: a taken number leads to another try after attempts 0 and 1, while any
  // failure on attempt 2 is returned. doc is kept, not moved into the request, because a retry
  // changes only its number.
  for (int attempt = 0;; ++attempt) {
    log_line(fmt::format("ACCT QuickBooks invoice body ({}): {}", invoice.id,
                         doc.dump(-1, ' ', false, Json::error_handler_t::replace)));
    auto request = acct_request(c, "POST", url);
    set_json_body(request, doc);
    auto reply = send_acct_request(std::move(request), "invoice create", c.provider);
    if (reply) {
      const Json* obj = reply->is_object() && reply->contains("Invoice") ? &(*reply)["Invoice"] : nullptr;
      auto id = obj ? json_text_field(*obj, "Id") : std::nullopt;
      if (!id) return fail("QuickBooks returned no invoice id.");
      PushOutcome out;
      out.provider_invoice_id = *id;
      out.provider_number = json_text_field(*obj, "DocNumber");
      // If the reply names no number, the one sent is used. It is empty when QuickBooks does its
      // own numbering.
      if (!out.provider_number) out.provider_number = sent;
      out.provider_status = "created";
      out.deep_link = fmt::format("https://{}/app/invoice?txnId={}",
                                  meta_true(c.meta, "sandbox") ? accounting_origins().quickbooks_sandbox_app
                                                               : accounting_origins().quickbooks_app,
                                  *id);
      return out;
    }
    const auto taken = custom && attempt < 2 ? taken_doc_number(reply.error().message) : std::nullopt;
    if (!taken) return std::unexpected(reply.error());
    // Counts on from the number QuickBooks reported as taken, so a report of 1042 leads to 1043.
    const std::string next = next_doc_number(*taken);
    log_line(fmt::format("ACCT QuickBooks: number {} is taken - trying {}", *taken, next));
    doc["DocNumber"] = next;
    sent = next;
  }
}

}  // namespace

// The key travels to Xero as a header and to QuickBooks as requestid. In each case a reply without
// an id is reported as a failure even though the request itself succeeded, since nothing could be
// linked to the invoice.
Result<PushOutcome> push_invoice_document(const AcctConnection& c, const Mapping& m, const Invoice& invoice,
                                          const std::string& contact_id, const std::string& key) {
  Json doc = ZV_TRY(invoice_document(c, m, invoice, contact_id));
  switch (c.provider) {
    case AcctProvider::xero: {
      auto request = acct_request(c, "POST", acct_url(c, "/Invoices"));
      request.headers.emplace_back("Idempotency-Key", key);
      set_json_body(request, Json{{"Invoices", Json::array({std::move(doc)})}});
      const Json reply = ZV_TRY(send_acct_request(std::move(request), "invoice create", c.provider));
      const Json::json_pointer ptr("/Invoices/0");
      const Json* inv = reply.is_object() && reply.contains(ptr) ? &reply.at(ptr) : nullptr;
      auto id = inv ? json_text_field(*inv, "InvoiceID") : std::nullopt;
      if (!id) return fail("Xero returned no invoice id.");
      PushOutcome out;
      out.provider_invoice_id = *id;
      out.provider_number = json_text_field(*inv, "InvoiceNumber");
      out.provider_status = json_text_field(*inv, "Status");
      out.deep_link = xero_invoice_link(c, *id);
      return out;
    }
    case AcctProvider::quickbooks:
      return push_quickbooks(c, std::move(doc), invoice, key);
    case AcctProvider::freeagent: {
      auto request = acct_request(c, "POST", acct_url(c, "/invoices"));
      set_json_body(request, Json{{"invoice", std::move(doc)}});
      const Json reply = ZV_TRY(send_acct_request(std::move(request), "invoice create", c.provider));
      // The contains check must come first: reply is const, and indexing a const JSON object with
      // a missing key is undefined.
      const Json* inv = reply.is_object() && reply.contains("invoice") ? &reply["invoice"] : nullptr;
      auto url = inv ? json_text_field(*inv, "url") : std::nullopt;
      if (!url) return fail("FreeAgent returned no invoice.");
      return freeagent_invoice_outcome(c, *inv, *url);
    }
    case AcctProvider::zoho: {
      auto request = acct_request(c, "POST", acct_url(c, "/invoices"));
      set_json_body(request, doc);
      const Json reply = ZV_TRY(send_acct_request(std::move(request), "invoice create", c.provider));
      const Json* inv = reply.is_object() && reply.contains("invoice") ? &reply["invoice"] : nullptr;
      auto id = inv ? json_text_field(*inv, "invoice_id") : std::nullopt;
      if (!id) return fail("Zoho Books returned no invoice id.");
      return zoho_invoice_outcome(c, *inv, *id);
    }
  }
  // Reached only when the provider holds a value outside the four cases.
  return fail("Unknown accounting package.");
}

}  // namespace zv::invoicing::accounting
