/*
 * Lists and creates customers in the four accounting packages and turns their differing JSON
 * records into one AcctContact form. Listing fetches page after page, passes each record through
 * contact_from, which drops unusable ones, and sorts the result by lowercased name. Creating
 * builds the package's own request body, sends it, and reads the new id out of the reply. Both go
 * through acct_request and send_acct_request, and a failed request ends the whole operation with
 * its error. Nothing is kept between calls except the locale used for lowercasing.
 */
#include "invoicing/accounting/contacts.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "core/utf8.h"
#include "sync/http.h"

namespace zv::invoicing::accounting {

namespace {

locale_t utf8_locale() {
  // Created once on first use and kept for the life of the process. It can be null where the
  // system has no C.UTF-8 locale, and unicode_lower allows for that.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

const Json* array_member(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

// Returns the address exactly as the package sent it, surrounding spaces included. A missing or
// non-string value gives nullopt, while an empty string stays an empty string.
std::optional<std::string> untrimmed_qb_email(const Json& record) {
  const Json::json_pointer ptr("/PrimaryEmailAddr/Address");
  if (!record.is_object() || !record.contains(ptr) || !record.at(ptr).is_string()) return std::nullopt;
  return record.at(ptr).get<std::string>();
}

}  // namespace

Json serialize_acct_contact(const AcctContact& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  // The email key is always written, as null when there is none, so readers need not test for its
  // presence.
  out["email"] = c.email ? Json(*c.email) : Json(nullptr);
  return out;
}

std::string unicode_lower(std::string_view text) {
  // The loop below reads continuation bytes without a bounds check, so it depends on this step
  // having made the text well-formed UTF-8.
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  const locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < valid.size();) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the sequence length and the first bits of the code point. For "É" (C3
    // 89) the length is 2 and cp starts at 3; the next byte makes it (3 << 6) | 9 = 0xC9, which
    // lowers to 0xE9, "é".
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    // Without the locale only ASCII letters are lowered and other code points pass unchanged. Each
    // code point maps to exactly one, so expansions to several letters don't happen.
    const char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc))
                               : (cp < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(cp))) : cp);
    append_utf8(out, lower);
    i += len;
  }
  return out;
}

// Returns nullopt for a record that can't be offered as a choice: not an object, archived in Xero,
// or lacking an id or a name. A missing email doesn't exclude it.
std::optional<AcctContact> contact_from(AcctProvider p, const Json& e) {
  if (!e.is_object()) return std::nullopt;
  AcctContact c;
  std::optional<std::string> id, name;
  switch (p) {
    case AcctProvider::xero:
      if (auto status = e.find("ContactStatus"); status != e.end() && status->is_string() &&
                                                 trimmed(status->get_ref<const std::string&>()) == "ARCHIVED")
        return std::nullopt;
      id = json_text_field(e, "ContactID");
      name = json_text_field(e, "Name");
      c.email = json_text_field(e, "EmailAddress");
      break;
    case AcctProvider::quickbooks:
      id = json_text_field(e, "Id");
      name = json_text_field(e, "DisplayName");
      c.email = untrimmed_qb_email(e);
      break;
    case AcctProvider::freeagent: {
      id = json_text_field(e, "url");
      name = json_text_field(e, "organisation_name");
      if (!name) {
        // Without an organisation the person's name stands in. Trimming covers a missing half: ""
        // and "Lee" give " Lee", then "Lee". With both missing only the space is left, so name
        // stays unset and the record is dropped.
        const std::string person =
            trimmed(json_text_field(e, "first_name").value_or("") + " " + json_text_field(e, "last_name").value_or(""));
        if (!person.empty()) name = person;
      }
      c.email = json_text_field(e, "email");
      break;
    }
    case AcctProvider::zoho:
      id = json_text_field(e, "contact_id");
      name = json_text_field(e, "contact_name");
      c.email = json_text_field(e, "email");
      break;
  }
  if (!id || !name) return std::nullopt;
  c.id = std::move(*id);
  c.name = std::move(*name);
  return c;
}

void sort_contacts(std::vector<AcctContact>& list) {
  // Lowercased names are computed once per contact and sorted with their original positions. Equal
  // names keep the order the package gave. Comparison is by bytes, so "Émile" comes after "Zoe".
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(unicode_lower(list[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AcctContact> sorted;
  sorted.reserve(list.size());
  // Each position occurs once in keys, so no contact is moved from twice.
  for (const auto& [key, i] : keys) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

Result<std::vector<AcctContact>> list_provider_contacts(const AcctConnection& c) {
  std::vector<AcctContact> list;
  // Returns the number of entries on the page, not the number kept. The paging below relies on
  // this: a full page of 100 with three archived contacts must still count as 100, or the listing
  // would stop early.
  auto take = [&](const Json* entries) {
    if (!entries) return std::size_t{0};
    for (const auto& e : *entries)
      if (auto contact = contact_from(c.provider, e)) list.push_back(std::move(*contact));
    return entries->size();
  };
  auto get = [&](const std::string& path, const char* label) {
    return send_acct_request(acct_request(c, "GET", acct_url(c, path)), label, c.provider);
  };
  switch (c.provider) {
    case AcctProvider::xero:
    case AcctProvider::freeagent: {
      const bool xero = c.provider == AcctProvider::xero;
      // A page with fewer than 100 entries is the last. At most 20 pages are read, which is 2000
      // entries.
      for (int page = 1; page <= 20; ++page) {
        const std::string path = xero ? fmt::format("/Contacts?summaryOnly=true&page={}", page)
                                      : fmt::format("/contacts?view=active&per_page=100&page={}", page);
        const Json reply = ZV_TRY(get(path, "contacts"));
        if (take(array_member(reply, xero ? "Contacts" : "contacts")) < 100) break;
      }
      break;
    }
    case AcctProvider::quickbooks:
      // Start positions count from 1, so the pages begin at 1, 1001, 2001 and so on. The limit is
      // tested after the fetch: 9001 still continues, and the page at 10001 is the last one read.
      for (int start = 1;; start += 1000) {
        const std::string query =
            fmt::format("select * from Customer where Active = true startposition {} maxresults 1000", start);
        const Json reply = ZV_TRY(get("/query?minorversion=75&query=" + sync::percent_encode(query), "customers"));
        const Json::json_pointer ptr("/QueryResponse/Customer");
        // A reply without the Customer array counts as zero entries, which ends the loop instead
        // of failing.
        const Json* entries = reply.is_object() && reply.contains(ptr) && reply.at(ptr).is_array() ? &reply.at(ptr) : nullptr;
        if (take(entries) < 1000 || start > 9999) break;
      }
      break;
    case AcctProvider::zoho:
      for (int page = 1; page <= 50; ++page) {
        const Json reply = ZV_TRY(get(
            fmt::format("/contacts?contact_type=customer&status=active&per_page=200&page={}", page), "contacts"));
        take(array_member(reply, "contacts"));
        const Json::json_pointer more("/page_context/has_more_page");
        // Zoho says itself whether more pages follow, so the entry count is ignored here. A
        // missing or non-boolean flag is taken as the last page.
        if (!reply.is_object() || !reply.contains(more) || !reply.at(more).is_boolean() || !reply.at(more).get<bool>())
          break;
      }
      break;
  }
  sort_contacts(list);
  return list;
}

Result<AcctContact> create_provider_contact(const AcctConnection& c, std::string_view raw_name,
                                            const std::optional<std::string>& email) {
  // Trimmed before the check, so a name made only of spaces is refused before any request is sent.
  const std::string name = trimmed(raw_name);
  if (name.empty()) return fail("Give the contact a name first.");
  Json body;
  std::string method = "POST", path, label = "contact create";
  switch (c.provider) {
    case AcctProvider::xero: {
      Json contact = {{"Name", name}};
      if (email) contact["EmailAddress"] = *email;
      body = {{"Contacts", Json::array({contact})}};
      method = "PUT";
      path = "/Contacts";
      break;
    }
    case AcctProvider::quickbooks:
      body = {{"DisplayName", name}};
      if (email) body["PrimaryEmailAddr"] = {{"Address", *email}};
      path = "/customer?minorversion=75";
      label = "customer create";
      break;
    case AcctProvider::freeagent:
      body = {{"contact", {{"organisation_name", name}}}};
      if (email) body["contact"]["email"] = *email;
      path = "/contacts";
      break;
    case AcctProvider::zoho:
      body = {{"contact_name", name}, {"contact_type", "customer"}};
      // Zoho takes the address through a primary contact person, not as a field of the contact
      // itself.
      if (email) body["contact_persons"] = Json::array({{{"email", *email}, {"is_primary_contact", true}}});
      path = "/contacts";
      break;
  }
  auto request = acct_request(c, method, acct_url(c, path));
  set_json_body(request, body);
  const Json reply = ZV_TRY(send_acct_request(std::move(request), label, c.provider));
  // Stays an empty object when the reply lacks the expected member, so the id lookup finds nothing
  // and the package's own message is returned.
  Json record = Json::object();
  const char* id_key = "";
  const char* name_key = "";
  const char* no_id = "";
  switch (c.provider) {
    case AcctProvider::xero: {
      const Json::json_pointer ptr("/Contacts/0");
      if (reply.is_object() && reply.contains(ptr)) record = reply.at(ptr);
      id_key = "ContactID", name_key = "Name", no_id = "Xero returned no contact id.";
      break;
    }
    case AcctProvider::quickbooks:
      if (reply.is_object() && reply.contains("Customer")) record = reply["Customer"];
      id_key = "Id", name_key = "DisplayName", no_id = "QuickBooks returned no customer id.";
      break;
    case AcctProvider::freeagent:
      if (reply.is_object() && reply.contains("contact")) record = reply["contact"];
      id_key = "url", name_key = "organisation_name", no_id = "FreeAgent returned no contact.";
      break;
    case AcctProvider::zoho:
      if (reply.is_object() && reply.contains("contact")) record = reply["contact"];
      id_key = "contact_id", name_key = "contact_name", no_id = "Zoho Books returned no contact id.";
      break;
  }
  auto id = json_text_field(record, id_key);
  if (!id) return fail(no_id);
  AcctContact out;
  out.id = *id;
  // The package's version of the name wins, and the trimmed name that was sent fills in if the
  // reply has none. The email has no such fallback: it is whatever the reply holds, even if one
  // was passed in.
  out.name = json_text_field(record, name_key).value_or(name);
  out.email = c.provider == AcctProvider::quickbooks
                  ? untrimmed_qb_email(record)
                  : json_text_field(record, c.provider == AcctProvider::xero ? "EmailAddress" : "email");
  return out;
}

}  // namespace zv::invoicing::accounting
