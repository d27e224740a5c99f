/*
 * Raises a draft in an accounting package and finalises it locally with the number and link it got
 * there, counts such invoices, and unlinks them again. A raise holds the database lock twice, once
 * to load and check the invoice and once to finalise it, and talks to the package in between
 * without it. Two stored traces let a retry find the invoice of an earlier try: provider_attempt
 * on the invoice row, and a key built from the invoice id and a generation. Unlinking raises that
 * generation, and it is refused while a raise of the same invoice is under way.
 */
#include "invoicing/accounting/push.h"

#include <cmath>

#include "invoicing/accounting/documents.h"
#include "invoicing/accounting/lines.h"
#include "invoicing/common.h"
#include "invoicing/finalise.h"
#include "invoicing/raising.h"
#include "store/settings.h"
#include "store/settings_records.h"
#include "store/transaction.h"

namespace zv::invoicing::accounting {

namespace {

constexpr std::size_t kLongestContactId = 2048;

// A decimal amount of a reply: a number, or (where the package writes it so) a string.
std::optional<double> reply_amount(const Json& v, bool strings_too) {
  if (v.is_number()) return v.get<double>();
  if (!strings_too || !v.is_string()) return std::nullopt;
  const std::string t = trimmed(v.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  // The whole text has to be one finite number: "132.34" is taken, "132.34 GBP" is not.
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string text_or_empty(const Json& obj, const char* key) { return json_text_field(obj, key).value_or(""); }

// An earlier raise of this invoice that reached the package but was never recorded here:
// the one draft of this contact, today, in this currency and for this amount.
Result<std::optional<PushOutcome>> earlier_push(const AcctConnection& c, const Invoice& invoice,
                                                const std::string& contact_id) {
  const std::string today = local_today();
  const bool freeagent = c.provider == AcctProvider::freeagent;
  const std::string path =
      freeagent ? "/invoices?contact=" + sync::percent_encode(contact_id) + "&view=all&sort=-created_at&per_page=25"
                : "/invoices?customer_id=" + sync::percent_encode(contact_id) + "&status=draft&date=" + today +
                      "&per_page=25";
  // A failed lookup ends the raise here. Going on without its answer could make a second invoice.
  const Json reply = ZV_TRY(send_acct_request(acct_request(c, "GET", acct_url(c, path)), "invoice lookup", c.provider));
  if (!reply.is_object() || !reply.contains("invoices") || !reply["invoices"].is_array())
    return std::optional<PushOutcome>();
  // FreeAgent is compared by net value and so by the subtotal, Zoho by the total. Minor units
  // become a decimal first: 13234 gives 132.34.
  const double wanted = static_cast<double>(freeagent ? invoice.subtotal_minor : invoice.total_minor) / 100.0;
  std::vector<PushOutcome> found;
  for (const auto& candidate : reply["invoices"]) {
    if (!candidate.is_object()) continue;
    const Json& amount = candidate.contains(freeagent ? "net_value" : "total") ? candidate[freeagent ? "net_value" : "total"] : Json();
    const auto value = reply_amount(amount, freeagent);
    // Half a hundredth absorbs the rounding of doubles but still separates neighbouring amounts:
    // 132.34 and 132.35 don't match.
    if (!value || std::fabs(*value - wanted) >= 0.005) continue;
    const std::string currency = text_or_empty(candidate, freeagent ? "currency" : "currency_code");
    if (currency != invoice.currency) continue;
    if (freeagent) {
      // The FreeAgent query asks for every status and names no date, so both are checked here; the
      // Zoho query already restricts them.
      if (text_or_empty(candidate, "status") != "Draft" || text_or_empty(candidate, "dated_on") != today) continue;
      auto url = json_text_field(candidate, "url");
      if (!url) continue;
      found.push_back(freeagent_invoice_outcome(c, candidate, *url));
    } else {
      auto id = json_text_field(candidate, "invoice_id");
      if (!id) continue;
      found.push_back(zoho_invoice_outcome(c, candidate, *id));
    }
  }
  // Nothing distinguishes two matching drafts, and taking either could link the wrong one, so the
  // user has to decide.
  if (found.size() > 1)
    return fail(fmt::format("{} already holds more than one draft like this one for this contact today - delete the "
                            "extra one there, then raise this again.",
                            provider_name(c.provider)));
  if (found.empty()) return std::optional<PushOutcome>();
  return std::optional<PushOutcome>(std::move(found.front()));
}

}  // namespace

std::string pushgen_pref_key(const std::string& invoice_id) { return "accounting.pushgen." + invoice_id; }

std::string push_key(store::Db& db, const std::string& invoice_id) {
  const auto stored = store::account_pref_value(db, pushgen_pref_key(invoice_id));
  const auto gen = stored ? store::parse_setting_int(*stored) : std::nullopt;
  // A generation that is absent, unreadable or not positive leaves the plain id. For the invoice
  // "inv-7", a stored "1" gives "inv-7.1".
  if (!gen || *gen <= 0) return invoice_id;
  return fmt::format("{}.{}", invoice_id, *gen);
}

Result<void> check_contact_id(const std::string& contact_id, AcctProvider p) {
  const bool control = std::any_of(contact_id.begin(), contact_id.end(), [](char ch) {
    // Without the cast, a platform with signed char would see the bytes of UTF-8 letters as
    // negative and refuse them as control characters.
    const auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7F;
  });
  if (trimmed(contact_id).empty() || contact_id.size() > kLongestContactId || control)
    return fail(fmt::format("Choose the {} contact this invoice is for.", provider_name(p)));
  return {};
}

Result<Invoice> accounting_push_invoice(store::DbState& state, sync::SyncSession& session, commands::AppHandle& app,
                                        const std::string& id, const std::string& provider,
                                        const std::string& contact_id, std::optional<bool> stamp_sources) {
  const AcctProvider p = ZV_TRY(parse_acct_provider(provider));
  ZV_CHECK(check_contact_id(contact_id, p));
  ZV_CHECK(checked_invoice_id(id, "accounting_push_invoice"));
  // Held until the function returns, so it also covers the stretch between the two locks, when the
  // database itself is free for other commands.
  auto mark = ZV_TRY(RaisingMark::take(id));

  Invoice invoice;
  Mapping mapping;
  bool attempted = false;
  std::string key;
  {
    auto db = ZV_TRY(state.lock("accounting: push (load)"));
    invoice = ZV_TRY(load_invoice_lines(*db, id));
    if (invoice.status == kFinalised) return fail(kAlreadyFinalised);
    if (invoice.lines.empty()) return fail("Add at least one line first.");
    mapping = ZV_TRY(read_mapping(*db, p));
    // Taken from the row as loaded, before the UPDATE below writes the present attempt; read
    // afterwards, a first raise would look like a retry.
    attempted = invoice.provider_attempt && *invoice.provider_attempt == provider_key(p);
    key = push_key(*db, id);
    // Time that would refuse the issue refuses it before the package has the invoice.
    if (stamp_sources.value_or(true)) (void)ZV_TRY(mark_billed_time(*db, app, id, MarkRoad::check));
    // Written before any request goes out, so a raise whose reply is lost still leaves its trace.
    // A refusal further down leaves it too.
    ZV_CHECK(db->execute("UPDATE invoices SET provider_attempt = ?2 WHERE id = ?1", id, std::string(provider_key(p))));
  }
  for (const auto& line : invoice.lines) ZV_CHECK(line_mapping_choice(mapping, line.kind, p));
  // Both rates are required even if all lines are taxable, unless the mapping says no tax is used.
  if (p != AcctProvider::freeagent && !mapping.no_tax && (!mapping.tax_taxable || !mapping.tax_exempt))
    return fail(fmt::format(
        "Choose the {} tax rates for taxable and non-taxable lines under Settings › Invoicing › Accounting first.",
        provider_name(p)));
  ZV_CHECK(check_currency_amounts(invoice));

  const AcctConnection connection = ZV_TRY(fetch_acct_connection(session, p));
  std::optional<PushOutcome> outcome;
  // Only these two are searched for an earlier invoice. For the others a retry relies on sending
  // the same key again.
  if (attempted && (p == AcctProvider::freeagent || p == AcctProvider::zoho))
    outcome = ZV_TRY(earlier_push(connection, invoice, contact_id));
  if (!outcome) outcome = ZV_TRY(push_invoice_document(connection, mapping, invoice, contact_id, key));

  ProviderLink link{std::string(provider_key(p)), outcome->provider_invoice_id, outcome->provider_number,
                    outcome->provider_status, outcome->deep_link};
  // Numbered here, it is numbered as one finalised here is: the account's invoices come in first.
  const bool online = !link.numbered_by_package() && bring_in_account_invoices(app, state);
  Invoice done;
  std::int64_t since = 0;
  {
    auto db = ZV_TRY(state.lock("accounting: push (finalise)"));
    // Read under the lock that finalises, before the invoice changes, and used by send_and_confirm
    // once that lock is released.
    since = numbering_cursor(*db);
    done = ZV_TRY(finalise_invoice_core(*db, app, id, std::nullopt, stamp_sources.value_or(true), link, online));
  }
  if (online) ZV_CHECK(send_and_confirm(app, state, id, since, done));
  return done;
}

// The provider text is compared as it comes and isn't parsed, so an unknown name counts 0 instead
// of failing.
Result<std::int64_t> accounting_raised_count(store::DbState& state, const std::string& provider) {
  auto db = ZV_TRY(state.lock("accounting: raised count"));
  auto n = ZV_TRY(db->query_value<std::int64_t>(
      "SELECT COUNT(*) FROM invoices WHERE provider = ?1 AND status = 'finalised'", provider));
  return n.value_or(0);
}

Result<Invoice> accounting_unlink_invoice(store::DbState& state, commands::AppHandle& app, const std::string& id) {
  ZV_CHECK(checked_invoice_id(id, "accounting_unlink_invoice"));
  auto db = ZV_TRY(state.lock("accounting: unlink"));
  ZV_CHECK(refuse_while_raising(id));
  // The new generation and the return to draft share one transaction, so that neither is stored
  // without the other.
  return store::in_transaction(*db, [&]() -> Result<Invoice> {
    // A draft deleted at the package must not come back from its key: the next raise sends
    // a new one.
    const auto stored = store::account_pref_value(*db, pushgen_pref_key(id));
    const auto gen = stored ? store::parse_setting_int(*stored) : std::nullopt;
    // A missing or negative generation counts as 0 and becomes "1"; a stored "1" becomes "2".
    ZV_CHECK(store::put_account_pref(*db, pushgen_pref_key(id), std::to_string(std::max<std::int64_t>(0, gen.value_or(0)) + 1)));
    return return_invoice_to_draft(*db, app, id);
  });
}

}  // namespace zv::invoicing::accounting
