/*
 * Asks a connected package what invoice lines and taxes can be mapped to, and reduces its replies
 * to pairs of id and label. list_mapping_choices has one branch per provider; each sends its GET
 * requests in turn and adds what it finds to one shared AcctOptions. A failed request ends the
 * listing with its error, whereas an entry that lacks a needed member is merely left out. At the
 * end the accounts are sorted by label whatever the provider, while tax rates stay in the order of
 * the reply.
 */
#include "invoicing/accounting/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/log.h"
#include "invoicing/accounting/contacts.h"
#include "sync/http.h"

namespace zv::invoicing::accounting {

namespace {

// Gives a pointer into the reply itself, so the reply must outlive it; the callers keep each reply
// in a named local for that reason. A missing member, a value that is no array and a throwing
// lookup all come back as null, which the caller treats as an empty list.
const Json* records(const Json& reply, const char* pointer) {
  try {
    const Json::json_pointer ptr(pointer);
    if (!reply.is_object() || !reply.contains(ptr) || !reply.at(ptr).is_array()) return nullptr;
    return &reply.at(ptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A missing rate reads as 0, so the tax is still offered, with "(0%)" in its label.
double rate_of(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

// True only for a real JSON true; an absent member or one of another type counts as false, which
// leaves the entry out.
bool flag(const Json& e, const char* key) {
  auto it = e.find(key);
  return it != e.end() && it->is_boolean() && it->get<bool>();
}

// The match is exact, case included, and a missing field matches none of the words.
bool text_is(const Json& e, const char* key, std::initializer_list<const char*> words) {
  const auto t = json_text_field(e, key);
  return t && std::any_of(words.begin(), words.end(), [&](const char* w) { return *t == w; });
}

}  // namespace

std::string rate_text(double rate) {
  if (!std::isfinite(rate)) return "0";
  // Takes negative zero as well, which to_chars would write as "-0".
  if (rate == 0) return "0";
  char buf[64];
  // Shortest round-trip form, without exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
  // The fixed form of an extreme double outgrows the buffer: 1e300 needs 301 digits. The text then
  // falls back to "0".
  if (ec != std::errc()) return "0";
  std::string text(buf, end);
  return text;
}

Json serialize_acct_options(const AcctOptions& o) {
  auto list = [](const std::vector<AcctChoice>& l) {
    Json out = Json::array();
    for (const auto& c : l) {
      Json e = Json::object();
      e["id"] = c.id;
      e["label"] = c.label;
      out.push_back(std::move(e));
    }
    return out;
  };
  Json out = Json::object();
  out["accounts"] = list(o.accounts);
  out["taxRates"] = list(o.tax_rates);
  out["needsTax"] = o.needs_tax;
  return out;
}

Result<AcctOptions> list_mapping_choices(const AcctConnection& c) {
  AcctOptions o;
  auto get = [&](const std::string& path, const char* label) {
    return send_acct_request(acct_request(c, "GET", acct_url(c, path)), label, c.provider);
  };
  // Accepts the null that records may return and steps over entries that aren't objects, so the
  // callbacks can use find on each entry without a check.
  auto each = [](const Json* list, auto&& fn) {
    if (!list) return;
    for (const auto& e : *list)
      if (e.is_object()) fn(e);
  };
  switch (c.provider) {
    case AcctProvider::xero: {
      const Json accounts = ZV_TRY(get("/Accounts", "accounts"));
      each(records(accounts, "/Accounts"), [&](const Json& e) {
        // Offers active accounts of an income type only. The code becomes the choice's id, so an
        // account without one can't be offered.
        if (!text_is(e, "Status", {"ACTIVE"}) || !text_is(e, "Type", {"SALES", "REVENUE", "OTHERINCOME"})) return;
        auto code = json_text_field(e, "Code");
        auto name = json_text_field(e, "Name");
        if (code && name) o.accounts.push_back({*code, *code + " \u00b7 " + *name});
      });
      const Json rates = ZV_TRY(get("/TaxRates", "tax rates"));
      each(records(rates, "/TaxRates"), [&](const Json& e) {
        if (!text_is(e, "Status", {"ACTIVE"}) || !flag(e, "CanApplyToRevenue")) return;
        auto type = json_text_field(e, "TaxType");
        auto name = json_text_field(e, "Name");
        if (type && name) o.tax_rates.push_back({*type, *name + " (" + rate_text(rate_of(e, "EffectiveRate")) + "%)"});
      });
      break;
    }
    // The choices listed as accounts are QuickBooks items here, because an invoice line refers to
    // an item.
    case AcctProvider::quickbooks: {
      const Json items = ZV_TRY(get("/query?minorversion=75&query=" +
                                        sync::percent_encode("select * from Item where Active = true maxresults 1000"),
                                    "items"));
      each(records(items, "/QueryResponse/Item"), [&](const Json& e) {
        if (!text_is(e, "Type", {"NonInventory", "Service"})) return;
        auto id = json_text_field(e, "Id");
        auto name = json_text_field(e, "Name");
        if (id && name) o.accounts.push_back({*id, *name});
      });
      const Json codes = ZV_TRY(get(
          "/query?minorversion=75&query=" + sync::percent_encode("select * from TaxCode where Active = true maxresults 1000"),
          "tax codes"));
      std::vector<std::string> rateless;
      each(records(codes, "/QueryResponse/TaxCode"), [&](const Json& e) {
        auto id = json_text_field(e, "Id");
        auto name = json_text_field(e, "Name");
        if (!id || !name) return;
        const Json* rates = records(e, "/SalesTaxRateList/TaxRateDetail");
        // A tax code with no sales rate is kept out of the choices, and its name is gathered so
        // that the log can say why it is absent.
        if (!rates || rates->empty()) {
          rateless.push_back(*name);
          return;
        }
        o.tax_rates.push_back({*id, *name});
      });
      if (!rateless.empty()) {
        std::string names;
        for (const auto& n : rateless) names += (names.empty() ? "" : ", ") + n;
        log_line("ACCT QuickBooks tax codes without a sales rate (not offered): " + names);
      }
      break;
    }
    case AcctProvider::freeagent: {
      // FreeAgent gets no tax choices, and accounting_push_invoice likewise asks for no tax
      // mapping when it raises there.
      o.needs_tax = false;
      const Json cats = ZV_TRY(get("/categories", "categories"));
      each(records(cats, "/income_categories"), [&](const Json& e) {
        auto url = json_text_field(e, "url");
        auto description = json_text_field(e, "description");
        if (!url || !description) return;
        auto code = json_text_field(e, "nominal_code");
        // The id is the category's URL. The nominal code only adorns the label, so a category
        // without one is still offered under its description.
        o.accounts.push_back({*url, code ? *code + " \u00b7 " + *description : *description});
      });
      break;
    }
    case AcctProvider::zoho: {
      // Stops after 25 pages of 200, so at most 5000 items are asked for even if the package keeps
      // reporting more.
      for (int page = 1; page <= 25; ++page) {
        const Json items = ZV_TRY(get(fmt::format("/items?status=active&per_page=200&page={}", page), "items"));
        each(records(items, "/items"), [&](const Json& e) {
          // An item without the member is kept. One that has it must contain "sales":
          // "sales_and_purchases" passes, "purchases" doesn't.
          if (e.contains("item_type")) {
            const auto type = json_text_field(e, "item_type");
            if (!type || type->find("sales") == std::string::npos) return;
          }
          auto id = json_text_field(e, "item_id");
          auto name = json_text_field(e, "name");
          if (id && name) o.accounts.push_back({*id, "Item \u00b7 " + *name});
        });
        const Json::json_pointer more("/page_context/has_more_page");
        // Anything but a clear true ends the paging, so a reply of an unexpected shape isn't
        // followed by more requests.
        if (!items.is_object() || !items.contains(more) || !items.at(more).is_boolean() || !items.at(more).get<bool>())
          break;
      }
      const Json accounts = ZV_TRY(get("/chartofaccounts?filter_by=AccountType.Income", "chart of accounts"));
      each(records(accounts, "/chartofaccounts"), [&](const Json& e) {
        if (auto active = e.find("is_active"); active != e.end() && active->is_boolean() && !active->get<bool>()) return;
        auto id = json_text_field(e, "account_id");
        auto name = json_text_field(e, "account_name");
        // Items and ledger accounts share this list, and the "acct:" prefix tells them apart:
        // "3001" is an item, "acct:4001" an account.
        if (id && name) o.accounts.push_back({"acct:" + *id, "Account \u00b7 " + *name});
      });
      const Json taxes = ZV_TRY(get("/settings/taxes", "taxes"));
      each(records(taxes, "/taxes"), [&](const Json& e) {
        auto id = json_text_field(e, "tax_id");
        auto name = json_text_field(e, "tax_name");
        if (id && name) o.tax_rates.push_back({*id, *name + " (" + rate_text(rate_of(e, "tax_percentage")) + "%)"});
      });
      break;
    }
  }
  if (o.accounts.size() >= 2) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    // Each label is lowered once and paired with its index, so the sort ignores case while the
    // labels keep theirs. "Sales" and "apples" become the keys "sales" and "apples" and come out
    // as "apples", "Sales"; equal keys stay in the package's order.
    for (std::size_t i = 0; i < o.accounts.size(); ++i) keys.emplace_back(unicode_lower(o.accounts[i].label), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AcctChoice> sorted;
    for (const auto& [k, i] : keys) sorted.push_back(o.accounts[i]);
    o.accounts = std::move(sorted);
  }
  return o;
}

}  // namespace zv::invoicing::accounting
