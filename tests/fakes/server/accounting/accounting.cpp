// The four accounting services as the program speaks to them, on one face of the stand-in
// ("accounting"): Xero under /api.xro/2.0, QuickBooks Online under /v3/company/{realm},
// FreeAgent under /v2, Zoho Books under /books/v3. A request needs a live token that the
// broker issued for that provider and tenant. Each tenant keeps its records as one JSON
// document: accounts, tax rates, items, tax codes, categories, taxes, contacts, invoices,
// QuickBooks' numbering, and the replies remembered for the duplicate-protection keys.
#include <cmath>
#include <map>

#include "broker/broker.h"
#include "core/standin.h"

namespace zv::standin {
namespace {

// One row holds one tenant of one provider. The pair is the primary key because save() relies on
// that conflict to turn its insert into an update.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS acct_tenants(
  provider TEXT NOT NULL,
  tenant TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY(provider, tenant));
)SQL";

// A key's reply is replayed for this long, as Xero and QuickBooks document.
constexpr std::int64_t kKeyLifetimeMs = 24 * 60 * 60 * 1000;

// Kept in memory and not in the tenant documents. The service routes count against it in admit(),
// the control route changes per_minute, and a reset puts a fresh object in its place.
struct Limits {
  std::map<std::string, std::int64_t> per_minute = {{"xero", 60}, {"quickbooks", 500}, {"freeagent", 120}, {"zoho", 100}};
  std::map<std::string, std::int64_t> used;  // "provider tenant minute" -> requests
};

// The match is exact and case-sensitive. A code that is not in the list, an empty one included,
// counts as having two decimals.
int currency_digits(const std::string& code) {
  for (const char* c : {"JPY", "KRW", "VND", "CLP", "ISK", "HUF", "TWD", "UGX", "XAF", "XOF", "PYG"})
    if (code == c) return 0;
  return 2;
}

// Scales the amount so that the smallest allowed step becomes 1, then asks whether a fraction is
// left. 10.5 with 0 digits stays 10.5, which is 0.5 away from a whole number, so it is refused;
// 19.99 with 2 digits gives about 1999 and passes. The tolerance is needed because a double cannot
// hold most decimal fractions exactly.
bool too_many_decimals(double v, int digits) {
  const double scaled = v * std::pow(10.0, digits);
  return std::fabs(scaled - std::round(scaled)) > 1e-6;
}

// Writes two decimals whatever the currency: 12.5 becomes "12.50".
std::string money_text(double v) { return fmt::format("{:.2f}", v); }

// The document of a tenant that has no usable row yet. It is built on each load until a handler
// saves it. A provider name that matches none of the first three gets the Zoho records, so callers
// must pass a known name.
Json default_tenant(const std::string& provider) {
  Json t = Json::object();
  if (provider == "xero") {
    t["accounts"] = Json::array({{{"Code", "200"}, {"Name", "Sales"}, {"Type", "REVENUE"}, {"Status", "ACTIVE"}},
                                 {{"Code", "260"}, {"Name", "Other Revenue"}, {"Type", "OTHERINCOME"}, {"Status", "ACTIVE"}}});
    t["taxRates"] = Json::array({{{"Name", "20% (VAT on Income)"}, {"TaxType", "OUTPUT2"}, {"Status", "ACTIVE"},
                                  {"CanApplyToRevenue", true}, {"EffectiveRate", 20.0}},
                                 {{"Name", "No VAT"}, {"TaxType", "NONE"}, {"Status", "ACTIVE"},
                                  {"CanApplyToRevenue", true}, {"EffectiveRate", 0.0}}});
  } else if (provider == "quickbooks") {
    t["items"] = Json::array({{{"Id", "1"}, {"Name", "Services"}, {"Type", "Service"}, {"Active", true}},
                              {{"Id", "2"}, {"Name", "Expenses"}, {"Type", "Service"}, {"Active", true}}});
    const Json rated = {{"TaxRateDetail", Json::array({{{"TaxRateRef", {{"value", "1"}}}}})}};
    t["taxCodes"] = Json::array({{{"Id", "3"}, {"Name", "20.0% S"}, {"Active", true}, {"SalesTaxRateList", rated}},
                                 {{"Id", "4"}, {"Name", "No VAT"}, {"Active", true}, {"SalesTaxRateList", rated}}});
    // While this is false the invoice route makes the numbers itself. The control route can set it
    // to true, and then the caller's DocNumber is kept.
    t["customNumbering"] = false;
  } else if (provider == "freeagent") {
    t["categories"] = Json::array({{{"url", "https://api.freeagent.com/v2/categories/001"}, {"description", "Sales"},
                                    {"nominal_code", "001"}}});
  } else {
    t["items"] = Json::array({{{"item_id", "3001"}, {"name", "Consulting"}, {"status", "active"}, {"rate", 0}}});
    t["accounts"] = Json::array({{{"account_id", "4001"}, {"account_name", "Sales"}, {"account_type", "income"}}});
    t["taxes"] = Json::array({{{"tax_id", "5001"}, {"tax_name", "Standard"}, {"tax_percentage", 20.0}},
                              {{"tax_id", "5002"}, {"tax_name", "Zero"}, {"tax_percentage", 0.0}}});
  }
  // These members exist for all four providers, so the shared helpers and the create routes can
  // rely on them. "numbered", "nextInvoiceNumber", "usedNumbers" and "currency" are not set here,
  // which is why their readers test for them or give a default.
  t["contacts"] = Json::array();
  t["invoices"] = Json::array();
  t["keys"] = Json::object();
  t["seq"] = 0;
  return t;
}

// Handlers work on a copy: they load the whole document, change it and save it whole. Whatever is
// changed without a save is lost, and that includes the counters raised by next_id() and
// next_number().
class Tenants {
 public:
  explicit Tenants(ServerContext& ctx) : ctx_(ctx) {}
  Json load(const std::string& provider, const std::string& tenant) {
    auto v = must(ctx_.db().query_value<std::string>("SELECT data FROM acct_tenants WHERE provider = ?1 AND tenant = ?2",
                                                     provider, tenant));
    // Reading an unknown tenant writes no row; it just answers with the defaults.
    if (!v) return default_tenant(provider);
    // With exceptions turned off, text that does not parse gives a discarded value. That is not an
    // object, so the tenant falls back to its defaults.
    Json data = Json::parse(*v, nullptr, false);
    return data.is_object() ? data : default_tenant(provider);
  }
  // Replaces the stored document completely, so data must be the full document from load() and not
  // just the changed members.
  void save(const std::string& provider, const std::string& tenant, const Json& data) {
    must(ctx_.db().execute(
        "INSERT INTO acct_tenants(provider, tenant, data) VALUES(?1, ?2, ?3) ON CONFLICT(provider, tenant) DO UPDATE "
        "SET data = excluded.data",
        provider, tenant, data.dump()));
  }

 private:
  ServerContext& ctx_;
};

// ---- each service's own error shapes ---------------------------------------------------

Reply xero_error(int status, const std::string& message) {
  // The message is not used for 401 and 429, which have fixed bodies. Callers pass an empty one
  // there.
  if (status == 401) return Reply::json(401, {{"Title", "Unauthorized"}, {"Status", 401}, {"Detail", "AuthenticationUnsuccessful"}});
  if (status == 429) {
    Reply r = Reply::json(429, {{"Title", "Too Many Requests"}, {"Status", 429}});
    // Requests are counted per clock minute, so a wait of 60 seconds reaches the next count
    // wherever in the minute the refusal fell.
    r.headers.emplace_back("Retry-After", "60");
    return r;
  }
  // Any other status takes the validation shape, with the caller's message at
  // Elements[0].ValidationErrors[0].Message.
  return Reply::json(status, {{"ErrorNumber", 10},
                              {"Type", "ValidationException"},
                              {"Message", "A validation exception occurred"},
                              {"Elements", Json::array({{{"ValidationErrors", Json::array({{{"Message", message}}})}}})}});
}

// The status decides the fault type: 401 gives AUTHENTICATION and anything else, 429 included,
// gives ValidationFault. A new intuit_tid is made for each error reply.
Reply quickbooks_error(int status, const std::string& message, const std::string& detail) {
  Reply r = Reply::json(status, {{"Fault", {{"Error", Json::array({{{"Message", message}, {"Detail", detail}, {"code", "6000"}}})},
                                            {"type", status == 401 ? "AUTHENTICATION" : "ValidationFault"}}}});
  r.headers.emplace_back("intuit_tid", "1-" + random_token(8));
  return r;
}

// The message sits under errors.error as an object, not in a list. A 429 also carries the wait in
// seconds.
Reply freeagent_error(int status, const std::string& message) {
  Reply r = Reply::json(status, {{"errors", {{"error", {{"message", message}}}}}});
  if (status == 429) r.headers.emplace_back("Retry-After", "60");
  return r;
}

// The body's code is separate from the HTTP status and is chosen by the caller. Successful Zoho
// replies carry code 0, so a refusal needs another value.
Reply zoho_error(int status, int code, const std::string& message) {
  return Reply::json(status, {{"code", code}, {"message", message}});
}

// Gives the refusal in the shape of the package that was called, not of the package the token
// belongs to. Names other than the first three end in the Zoho shape.
Reply unauthorized(const std::string& provider) {
  if (provider == "xero") return xero_error(401, "");
  if (provider == "quickbooks") return quickbooks_error(401, "message=AuthenticationFailed; errorCode=003200; statusCode=401", "Token expired");
  if (provider == "freeagent") return freeagent_error(401, "Access token not recognised");
  return zoho_error(401, 57, "You are not authorized to perform this operation");
}

Reply rate_limited(const std::string& provider) {
  if (provider == "xero") return xero_error(429, "");
  if (provider == "quickbooks") return quickbooks_error(429, "ThrottleExceeded", "The request limit was reached.");
  if (provider == "freeagent") return freeagent_error(429, "Rate limit exceeded");
  return zoho_error(429, 44, "You have made too many requests. Please try again after some time.");
}

// ---- the checks every request passes --------------------------------------------------

struct Call {
  // Both values have been matched against the token by admit(), so the service routes use them to
  // choose the document.
  std::string provider;
  std::string tenant;
};

// The scheme must include its trailing space, since exactly its length is cut off: "Bearer abc"
// with "Bearer " leaves "abc". A missing header or another scheme gives an empty token. The
// comparison is case-sensitive.
std::string bearer(const Request& req, std::string_view scheme) {
  const std::string auth = req.header("Authorization");
  if (!auth.starts_with(scheme)) return {};
  return auth.substr(scheme.size());
}

// Each service route calls this first. A refusal leaves by throwing the finished reply, so the
// handler's remaining lines do not run and no document is loaded or changed.
Call admit(ServerContext& ctx, Limits& limits, const Request& req, const std::string& provider,
           const std::string& tenant_given) {
  const auto token = broker_token(ctx, bearer(req, provider == "zoho" ? "Zoho-oauthtoken " : "Bearer "));
  // An unknown token, a token of another provider and a token of another tenant get the same
  // answer. This comes before the counting, so such requests use up nothing of the tenant's
  // minute.
  if (!token || token->provider != provider || token->external_id != tenant_given) throw ReplyNow{unauthorized(provider)};
  const std::string slot = fmt::format("{} {} {}", provider, tenant_given, ctx.now_ms() / 60000);
  // The count rises before it is compared, so a limit of 60 lets 60 requests through and refuses
  // the 61st. Refused requests go on counting in that minute.
  if (++limits.used[slot] > limits.per_minute[provider]) throw ReplyNow{rate_limited(provider)};
  return {provider, tenant_given};
}

Json body_object(const Request& req) { return req.object(); }

// A replayed reply for a key that already made an invoice, or none.
std::optional<Reply> replay(ServerContext& ctx, Json& tenant, const std::string& key) {
  // An empty key means the caller asked for no protection. contains() is asked before the lookup
  // because operator[] on a document that is not const would add a null entry for an unknown key.
  if (key.empty() || !tenant["keys"].contains(key)) return std::nullopt;
  const Json& kept = tenant["keys"][key];
  // A reply exactly 24 hours old is still replayed; one millisecond later the key counts as new,
  // and the invoice made then overwrites the old entry in remember().
  if (ctx.now_ms() - kept.value("at", std::int64_t{0}) > kKeyLifetimeMs) return std::nullopt;
  return Reply::json(kept.value("status", 200), kept["reply"]);
}

// Changes just the document in memory, so the caller has to save afterwards. It is called once an
// invoice has been made; a refused request leaves its key free for a corrected attempt.
void remember(ServerContext& ctx, Json& tenant, const std::string& key, int status, const Json& reply) {
  if (key.empty()) return;
  tenant["keys"][key] = {{"at", ctx.now_ms()}, {"status", status}, {"reply", reply}};
}

// One counter serves contacts and invoices of a tenant alike: if a contact took "1", the next
// invoice takes "2". The caller must save the document, or the same id is given out again.
std::string next_id(Json& tenant) {
  const std::int64_t n = tenant.value("seq", std::int64_t{0}) + 1;
  tenant["seq"] = n;
  return std::to_string(n);
}

// The count behind the package's own invoice numbers: like the services, a number is never
// given twice, also after its invoice was deleted there.
std::int64_t next_number(Json& tenant) {
  // Without a stored count it starts from the invoices already held, such as those put in through
  // the control route: with three of them the first number is 4. From then on the stored count
  // alone decides, so a deletion does not lower it.
  const std::int64_t n = tenant.value("numbered", static_cast<std::int64_t>(tenant["invoices"].size())) + 1;
  tenant["numbered"] = n;
  return n;
}

// Pads the tenant's next id with zeros to the twelve characters of the last group, so id 7 ends in
// 000000000007. The result is predictable and differs within a tenant, but two tenants can hold
// the same value.
std::string uuid_like(Json& tenant) {
  const std::string n = next_id(tenant);
  return fmt::format("00000000-0000-4000-8000-{:0>12}", n);
}

// ---- Xero --------------------------------------------------------------------------------

void register_xero(ServerContext& ctx, Tenants& tenants, Limits& limits) {
  // Handlers capture this lambda by copy, because it is a local that is gone once registration
  // returns. What they capture by reference are the objects behind the parameters, and
  // register_accounting() keeps tenants and limits alive through ctx.
  auto tenant_of = [](const Request& r) { return r.header("xero-tenant-id"); };
  ctx.route("accounting", "GET /api.xro/2.0/Accounts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "xero", tenant_of(req));
    return Reply::json(200, {{"Accounts", tenants.load(c.provider, c.tenant)["accounts"]}});
  });
  ctx.route("accounting", "GET /api.xro/2.0/TaxRates", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "xero", tenant_of(req));
    return Reply::json(200, {{"TaxRates", tenants.load(c.provider, c.tenant)["taxRates"]}});
  });
  ctx.route("accounting", "GET /api.xro/2.0/Contacts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "xero", tenant_of(req));
    const Json t = tenants.load(c.provider, c.tenant);
    // atoll gives 0 for text that is no number, and the lower bound of 1 turns that, zero and
    // negative pages into the first page.
    const auto page = std::max<std::int64_t>(1, std::atoll(req.query("page").value_or("1").c_str()));
    Json list = Json::array();
    const auto& all = t["contacts"];
    // Page 2 starts at index 100. A page past the end gives an empty list rather than an error.
    for (std::size_t i = (page - 1) * 100; i < all.size() && list.size() < 100; ++i) list.push_back(all[i]);
    return Reply::json(200, {{"Contacts", list}});
  });
  ctx.route("accounting", "PUT /api.xro/2.0/Contacts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "xero", tenant_of(req));
    Json t = tenants.load(c.provider, c.tenant);
    const Json body = body_object(req);
    // The order of these tests matters: body is const, and operator[] on a const Json must not be
    // used with a member that is absent.
    if (!body.contains("Contacts") || !body["Contacts"].is_array() || body["Contacts"].empty())
      return xero_error(400, "No contact given");
    Json contact = body["Contacts"][0];
    if (!contact.contains("Name") || !contact["Name"].is_string() || contact["Name"].get<std::string>().empty())
      return xero_error(400, "The contact name must be given");
    // Set after the caller's members were copied, so an id or status sent in the request is
    // overwritten.
    contact["ContactID"] = uuid_like(t);
    contact["ContactStatus"] = "ACTIVE";
    t["contacts"].push_back(contact);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(200, {{"Contacts", Json::array({contact})}});
  });
  ctx.route("accounting", "POST /api.xro/2.0/Invoices", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "xero", tenant_of(req));
    Json t = tenants.load(c.provider, c.tenant);
    const std::string key = req.header("Idempotency-Key");
    // Asked before the body is looked at. A repeated key therefore gets the first reply even when
    // the second request carries a different invoice, and no second invoice is stored.
    if (auto again = replay(ctx, t, key)) return std::move(*again);
    const Json body = body_object(req);
    if (!body.contains("Invoices") || !body["Invoices"].is_array() || body["Invoices"].size() != 1)
      return xero_error(400, "One invoice must be given");
    Json inv = body["Invoices"][0];
    // An invoice without a currency is measured as GBP, so with two decimals.
    const int digits = currency_digits(inv.value("CurrencyCode", "GBP"));
    // A unit amount of 10.5 passes for GBP and is refused for JPY. The check comes before any id
    // or number is drawn, so a refused invoice changes nothing in the tenant.
    for (const auto& line : inv.value("LineItems", Json::array()))
      if (line.contains("UnitAmount") && line["UnitAmount"].is_number() &&
          too_many_decimals(line["UnitAmount"].get<double>(), digits))
        return xero_error(400, "The unit amount has more decimals than the currency allows");
    inv["InvoiceID"] = uuid_like(t);
    // The count moves on even if the number is replaced just below. With a number set for the
    // second invoice, the first is INV-0001 and the third INV-0003. Four digits are the least
    // width, not a limit.
    inv["InvoiceNumber"] = fmt::format("INV-{:04}", next_number(t));
    // A number set for the next invoice, as it stands (blanks too): an organisation's own.
    if (t.contains("nextInvoiceNumber") && t["nextInvoiceNumber"].is_string()) {
      inv["InvoiceNumber"] = t["nextInvoiceNumber"];
      // Makes the set number good for one invoice; without this the following invoices would all
      // repeat it.
      t.erase("nextInvoiceNumber");
    }
    inv["Status"] = "DRAFT";
    t["invoices"].push_back(inv);
    const Json reply = {{"Invoices", Json::array({inv})}};
    // Recorded before the save, so that the invoice and its key reach the database in the same
    // write.
    remember(ctx, t, key, 200, reply);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(200, reply);
  });
}

// ---- QuickBooks Online -------------------------------------------------------------------

void register_quickbooks(ServerContext& ctx, Tenants& tenants, Limits& limits) {
  // Used just while the routes are being registered. The handlers must not read it later, because
  // they would hold a reference to a local that is gone.
  const std::string base = "/v3/company/{realm}";
  ctx.route("accounting", "GET " + base + "/preferences", [&](Request& req) {
    const Call c = admit(ctx, limits, req, "quickbooks", req.params.at("realm"));
    const Json t = tenants.load(c.provider, c.tenant);
    return Reply::json(200, {{"Preferences", {{"SalesFormsPrefs", {{"CustomTxnNumbers", t.value("customNumbering", false)}}}}}});
  });
  ctx.route("accounting", "GET " + base + "/query", [&](Request& req) {
    const Call c = admit(ctx, limits, req, "quickbooks", req.params.at("realm"));
    const Json t = tenants.load(c.provider, c.tenant);
    const std::string q = req.query("query").value_or("");
    // Reads the number that follows a word in the query text: "startposition 101" gives 101. It
    // returns -1 if the word is absent and 0 if no number follows it. The query is searched as
    // plain text, case-sensitively, not parsed.
    auto field_after = [&](std::string_view word) -> std::int64_t {
      const auto at = q.find(word);
      if (at == std::string::npos) return -1;
      return std::atoll(q.c_str() + at + word.size());
    };
    // Tested before the general kinds because it has its own answer: the newest 50 invoices, cut
    // down to their number and id.
    if (q.starts_with("select DocNumber from Invoice")) {
      Json list = Json::array();
      const auto& all = t["invoices"];
      for (auto it = all.rbegin(); it != all.rend() && list.size() < 50; ++it)
        list.push_back({{"DocNumber", it->value("DocNumber", "")}, {"Id", it->value("Id", "")}});
      // Numbers that count as taken although no stored invoice has them. They come on top of the
      // 50 and carry no Id.
      for (const auto& used : t.value("usedNumbers", Json::array())) list.push_back({{"DocNumber", used}});
      return Reply::json(200, {{"QueryResponse", {{"Invoice", list}}}});
    }
    const char* kinds[][2] = {{"from Item", "Item"}, {"from TaxCode", "TaxCode"}, {"from Customer", "Customer"}};
    for (const auto& [from, name] : kinds) {
      if (q.find(from) == std::string::npos) continue;
      const Json& all = t[std::string(name) == "Item" ? "items" : std::string(name) == "TaxCode" ? "taxCodes" : "contacts"];
      // Positions count from 1. An absent startposition arrives as -1 and becomes 1.
      const std::int64_t start = std::max<std::int64_t>(1, field_after("startposition "));
      std::int64_t most = field_after("maxresults ");
      // An absent, zero or unreadable maxresults falls back to 1000.
      if (most <= 0) most = 1000;
      Json list = Json::array();
      // "startposition 101 maxresults 50" returns the records at indexes 100 to 149, or fewer if
      // the list ends before that.
      for (std::int64_t i = start - 1; i < static_cast<std::int64_t>(all.size()) && static_cast<std::int64_t>(list.size()) < most; ++i)
        list.push_back(all[static_cast<std::size_t>(i)]);
      Json response = Json::object();
      // With no records the member is left out instead of being an empty array, so a reader has to
      // allow for its absence.
      if (!list.empty()) response[name] = list;
      response["startPosition"] = start;
      // This is the number of records returned, not the maximum that was asked for.
      response["maxResults"] = list.size();
      return Reply::json(200, {{"QueryResponse", response}});
    }
    return quickbooks_error(400, "QueryParserError", "The query is not understood");
  });
  ctx.route("accounting", "POST " + base + "/customer", [&](Request& req) {
    const Call c = admit(ctx, limits, req, "quickbooks", req.params.at("realm"));
    Json t = tenants.load(c.provider, c.tenant);
    Json customer = body_object(req);
    if (!customer.contains("DisplayName") || !customer["DisplayName"].is_string())
      return quickbooks_error(400, "Required param missing", "DisplayName is required");
    customer["Id"] = next_id(t);
    customer["Active"] = true;
    t["contacts"].push_back(customer);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(200, {{"Customer", customer}});
  });
  ctx.route("accounting", "POST " + base + "/invoice", [&](Request& req) {
    const Call c = admit(ctx, limits, req, "quickbooks", req.params.at("realm"));
    Json t = tenants.load(c.provider, c.tenant);
    const std::string key = req.query("requestid").value_or("");
    // Checked before the replay, so a key that is too long is refused and cannot be remembered.
    if (key.size() > 50) return quickbooks_error(400, "Invalid requestid", "The requestid is longer than 50 characters");
    if (auto again = replay(ctx, t, key)) return std::move(*again);
    Json inv = body_object(req);
    // inv is not const, so reading CurrencyRef without the contains() test would add a null member
    // to the invoice that is stored later.
    const int digits = currency_digits(inv.contains("CurrencyRef") ? inv["CurrencyRef"].value("value", "GBP") : "GBP");
    for (const auto& line : inv.value("Line", Json::array()))
      if (line.contains("Amount") && line["Amount"].is_number() && too_many_decimals(line["Amount"].get<double>(), digits))
        return quickbooks_error(400, "Invalid amount", "The amount has more decimals than the currency allows");
    const bool custom = t.value("customNumbering", false);
    std::string number;
    if (inv.contains("DocNumber") && inv["DocNumber"].is_string()) number = inv["DocNumber"].get<std::string>();
    // With custom numbering off, a DocNumber from the caller is dropped and the count decides: the
    // first is "1001". With it on, the caller's number stands, and an invoice sent without one is
    // stored without one.
    if (!custom) number = std::to_string(1000 + next_number(t));
    if (!number.empty()) {
      bool used = false;
      // Generated numbers go through this test too, since a number listed in usedNumbers can be
      // the one the count has just reached.
      for (const auto& other : t["invoices"]) used = used || other.value("DocNumber", "") == number;
      for (const auto& other : t.value("usedNumbers", Json::array())) used = used || other == number;
      if (used) {
        const std::string existing = next_id(t);
        // The refusal still saves, to keep the raised count. With "1001" in usedNumbers and custom
        // numbering off, the first attempt is refused and the next one gets "1002"; without the
        // save each attempt would draw "1001" again.
        tenants.save(c.provider, c.tenant, t);
        return quickbooks_error(400, "Duplicate Document Number Error",
                                fmt::format("Duplicate Document Number Error : You must specify a different number. "
                                            "This number has already been used. DocNumber={} is assigned to "
                                            "TxnType=Invoice with TxnId={}",
                                            number, existing));
      }
      inv["DocNumber"] = number;
    }
    inv["Id"] = next_id(t);
    t["invoices"].push_back(inv);
    const Json reply = {{"Invoice", inv}, {"time", iso_time(ctx.now_ms())}};
    // Reached after the duplicate test, so a number refusal is not remembered and the same
    // requestid can be sent again.
    remember(ctx, t, key, 200, reply);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(200, reply);
  });
}

// ---- FreeAgent ---------------------------------------------------------------------------

void register_freeagent(ServerContext& ctx, Tenants& tenants, Limits& limits) {
  // FreeAgent knows the company from the token alone.
  auto tenant_of = [&ctx](const Request& req) {
    // An unknown token gives an empty tenant, and admit() then refuses it because it looks the
    // same token up again. For a known token the tenant matches by construction, so the provider
    // check in admit() is what turns away another package's token.
    const auto t = broker_token(ctx, bearer(req, "Bearer "));
    return t ? t->external_id : std::string();
  };
  ctx.route("accounting", "GET /v2/categories", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "freeagent", tenant_of(req));
    return Reply::json(200, {{"income_categories", tenants.load(c.provider, c.tenant)["categories"]}});
  });
  ctx.route("accounting", "GET /v2/contacts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "freeagent", tenant_of(req));
    const Json t = tenants.load(c.provider, c.tenant);
    const auto page = std::max<std::int64_t>(1, std::atoll(req.query("page").value_or("1").c_str()));
    Json list = Json::array();
    const auto& all = t["contacts"];
    // Pages hold 100 contacts, so page 3 starts at index 200.
    for (std::size_t i = (page - 1) * 100; i < all.size() && list.size() < 100; ++i) list.push_back(all[i]);
    return Reply::json(200, {{"contacts", list}});
  });
  ctx.route("accounting", "POST /v2/contacts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "freeagent", tenant_of(req));
    Json t = tenants.load(c.provider, c.tenant);
    const Json body = body_object(req);
    if (!body.contains("contact") || !body["contact"].is_object()) return freeagent_error(422, "Contact is missing");
    Json contact = body["contact"];
    contact["url"] = fmt::format("{}/v2/contacts/{}", ctx.origins().accounting, next_id(t));
    t["contacts"].push_back(contact);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(201, {{"contact", contact}});
  });
  // No duplicate-protection key is read here, so sending the same invoice twice makes two
  // invoices.
  ctx.route("accounting", "POST /v2/invoices", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "freeagent", tenant_of(req));
    Json t = tenants.load(c.provider, c.tenant);
    const Json body = body_object(req);
    if (!body.contains("invoice") || !body["invoice"].is_object()) return freeagent_error(422, "Invoice is missing");
    Json inv = body["invoice"];
    const int digits = currency_digits(inv.value("currency", "GBP"));
    double net = 0;
    for (const auto& line : inv.value("invoice_items", Json::array())) {
      // A line without a quantity counts as one unit, and a line without a price adds nothing.
      const double price = line.value("price", 0.0), qty = line.value("quantity", 1.0);
      if (too_many_decimals(price, digits)) return freeagent_error(422, "Price has more decimals than the currency allows");
      // Two units at 10.50 and one at 4 make 25, which goes out below as the text "25.00".
      net += price * qty;
    }
    const std::string n = next_id(t);
    inv["url"] = fmt::format("{}/v2/invoices/{}", ctx.origins().accounting, n);
    // Padded to at least three digits, so the seventh is "007". This count is separate from the id
    // in the url, which contacts also advance.
    inv["reference"] = fmt::format("{:03}", next_number(t));
    inv["status"] = "Draft";
    inv["net_value"] = money_text(net);
    inv["created_at"] = iso_time(ctx.now_ms());
    t["invoices"].push_back(inv);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(201, {{"invoice", inv}});
  });
  ctx.route("accounting", "GET /v2/invoices", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "freeagent", tenant_of(req));
    const Json t = tenants.load(c.provider, c.tenant);
    const std::string contact = req.query("contact").value_or("");
    Json list = Json::array();
    const auto& all = t["invoices"];
    // Walks from the newest invoice back. The cap of 25 counts the matches collected, not the
    // invoices looked at, so older ones of the wanted contact are still found.
    for (auto it = all.rbegin(); it != all.rend() && list.size() < 25; ++it)
      if (contact.empty() || it->value("contact", "") == contact) list.push_back(*it);
    return Reply::json(200, {{"invoices", list}});
  });
}

// ---- Zoho Books --------------------------------------------------------------------------

void register_zoho(ServerContext& ctx, Tenants& tenants, Limits& limits) {
  auto tenant_of = [](const Request& req) { return req.query("organization_id").value_or(""); };
  // Cuts one page out of a list and wraps it in Zoho's success shape, with member naming the list.
  // The records are copied into the reply, so callers may pass a part of a temporary document.
  auto paged = [](const Json& all, const Request& req, const char* member) {
    const auto page = std::max<std::int64_t>(1, std::atoll(req.query("page").value_or("1").c_str()));
    // The size is held between 1 and 200: 500 becomes 200, and text that is no number becomes 1.
    // Only an absent per_page gives the default of 200.
    const auto per = std::clamp<std::int64_t>(std::atoll(req.query("per_page").value_or("200").c_str()), 1, 200);
    Json list = Json::array();
    for (std::size_t i = static_cast<std::size_t>((page - 1) * per); i < all.size() && static_cast<std::int64_t>(list.size()) < per; ++i)
      list.push_back(all[i]);
    // With 450 records and 200 per page, page 2 still has more because 450 is above 400; page 3
    // has not, because 450 is below 600.
    const bool more = static_cast<std::int64_t>(all.size()) > page * per;
    return Reply::json(200, {{"code", 0}, {"message", "success"}, {member, list},
                             {"page_context", {{"page", page}, {"per_page", per}, {"has_more_page", more}}}});
  };
  ctx.route("accounting", "GET /books/v3/items", [&, tenant_of, paged](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    return paged(tenants.load(c.provider, c.tenant)["items"], req, "items");
  });
  ctx.route("accounting", "GET /books/v3/chartofaccounts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    return Reply::json(200, {{"code", 0}, {"chartofaccounts", tenants.load(c.provider, c.tenant)["accounts"]}});
  });
  ctx.route("accounting", "GET /books/v3/settings/taxes", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    return Reply::json(200, {{"code", 0}, {"taxes", tenants.load(c.provider, c.tenant)["taxes"]}});
  });
  ctx.route("accounting", "GET /books/v3/contacts", [&, tenant_of, paged](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    return paged(tenants.load(c.provider, c.tenant)["contacts"], req, "contacts");
  });
  ctx.route("accounting", "POST /books/v3/contacts", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    Json t = tenants.load(c.provider, c.tenant);
    Json contact = body_object(req);
    if (!contact.contains("contact_name") || !contact["contact_name"].is_string())
      return zoho_error(400, 4, "Contact name is required");
    // The prefix is joined as text, not added: id 7 gives "467".
    contact["contact_id"] = "46" + next_id(t);
    contact["status"] = "active";
    t["contacts"].push_back(contact);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(201, {{"code", 0}, {"message", "The contact has been added."}, {"contact", contact}});
  });
  ctx.route("accounting", "POST /books/v3/invoices", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    Json t = tenants.load(c.provider, c.tenant);
    Json inv = body_object(req);
    // The tenant's currency, or GBP without one, holds until a contact with the invoice's
    // customer_id is found that names its own. The decimals allowed in the rates depend on it, so
    // this has to come before the lines are read.
    std::string currency = t.value("currency", "GBP");
    for (const auto& contact : t["contacts"])
      if (contact.value("contact_id", "") == inv.value("customer_id", "")) currency = contact.value("currency_code", currency);
    const int digits = currency_digits(currency);
    double total = 0;
    for (const auto& line : inv.value("line_items", Json::array())) {
      const double rate = line.value("rate", 0.0), qty = line.value("quantity", 1.0);
      if (too_many_decimals(rate, digits)) return zoho_error(400, 15, "The rate has more decimals than the currency allows");
      double percent = 0;
      // A line without a tax, or with an id the tenant does not have, stays at 0 percent.
      for (const auto& tax : t["taxes"])
        if (line.contains("tax_id") && tax.value("tax_id", "") == line.value("tax_id", "")) percent = tax.value("tax_percentage", 0.0);
      // Tax is added line by line: 2 units at 50 with 20 percent give 2 * 50 * 1.2 = 120.
      total += rate * qty * (1 + percent / 100);
    }
    inv["invoice_id"] = "98" + next_id(t);
    inv["invoice_number"] = fmt::format("INV-{:06}", next_number(t));
    inv["status"] = "draft";
    inv["currency_code"] = currency;
    // Rounding waits until the lines are summed, so fractions of a cent are not dropped line by
    // line.
    inv["total"] = std::round(total * 100) / 100;
    t["invoices"].push_back(inv);
    tenants.save(c.provider, c.tenant, t);
    return Reply::json(201, {{"code", 0}, {"message", "The invoice has been created."}, {"invoice", inv}});
  });
  ctx.route("accounting", "GET /books/v3/invoices", [&, tenant_of](Request& req) {
    const Call c = admit(ctx, limits, req, "zoho", tenant_of(req));
    const Json t = tenants.load(c.provider, c.tenant);
    const std::string customer = req.query("customer_id").value_or("");
    const auto status = req.query("status");
    const auto date = req.query("date");
    Json list = Json::array();
    for (const auto& inv : t["invoices"]) {
      if (!customer.empty() && inv.value("customer_id", "") != customer) continue;
      // An empty customer_id means no filter, but status and date filter as soon as they are
      // present. An empty status in the query therefore matches just invoices whose status is
      // empty or absent.
      if (status && inv.value("status", "") != *status) continue;
      if (date && inv.value("date", "") != *date) continue;
      // Matches keep the order in which they were stored, oldest first, and there is no cap or
      // paging.
      list.push_back(inv);
    }
    return Reply::json(200, {{"code", 0}, {"invoices", list}});
  });
}

// ---- control ----------------------------------------------------------------------------

bool known_provider(const std::string& p) { return p == "xero" || p == "quickbooks" || p == "freeagent" || p == "zoho"; }

// Picks the member that the provider's own create route fills, which for FreeAgent is the whole
// url. A record without it gives an empty string.
std::string invoice_id_of(const std::string& provider, const Json& inv) {
  const char* key = provider == "xero" ? "InvoiceID" : provider == "quickbooks" ? "Id" : provider == "freeagent" ? "url" : "invoice_id";
  return inv.value(key, "");
}

// These routes set up and inspect tenants directly. They do not pass through admit(), so they use
// up none of the minute limits.
void register_control(ServerContext& ctx, Tenants& tenants, Limits& limits) {
  ctx.control("PUT /control/accounting/{provider}/tenants/{id}", [&](Request& req) {
    const std::string provider = req.params.at("provider");
    // Needed before the load, since default_tenant() would treat an unknown name as Zoho and hand
    // out its records.
    if (!known_provider(provider)) return Reply::error(404, "unknown_provider");
    const Json body = req.object();
    Json t = tenants.load(provider, req.params.at("id"));
    // Replaces whole top-level members and leaves the others as they were. Sending
    // {"customNumbering": true} keeps the contacts, while sending "contacts" replaces the entire
    // list. Settings such as usedNumbers and nextInvoiceNumber get into a document this way.
    for (const auto& [k, v] : body.items()) t[k] = v;
    tenants.save(provider, req.params.at("id"), t);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("GET /control/accounting/{provider}/tenants/{id}/invoices", [&](Request& req) {
    const std::string provider = req.params.at("provider");
    if (!known_provider(provider)) return Reply::error(404, "unknown_provider");
    return Reply::json(200, {{"invoices", tenants.load(provider, req.params.at("id"))["invoices"]}});
  });
  ctx.control("DELETE /control/accounting/{provider}/tenants/{id}/invoices/{invoiceId}", [&](Request& req) {
    const std::string provider = req.params.at("provider");
    if (!known_provider(provider)) return Reply::error(404, "unknown_provider");
    Json t = tenants.load(provider, req.params.at("id"));
    Json kept = Json::array();
    bool removed = false;
    for (const auto& inv : t["invoices"]) {
      if (invoice_id_of(provider, inv) == req.params.at("invoiceId")) {
        removed = true;
        continue;
      }
      kept.push_back(inv);
    }
    // Just the list changes. Remembered replies stay, so a repeated key can still bring back the
    // reply of a deleted invoice until it runs out.
    t["invoices"] = kept;
    tenants.save(provider, req.params.at("id"), t);
    // An id that matches nothing is still a success; removed tells the two cases apart.
    return Reply::json(200, {{"ok", true}, {"removed", removed}});
  });
  ctx.control("PUT /control/accounting/limits", [&](Request& req) {
    const Json body = req.object();
    for (const auto& [k, v] : body.items()) {
      if (!known_provider(k) || !v.is_number_integer()) throw InvalidBody{"limits are whole numbers per provider"};
      // Works at once, also for the minute in progress, because the counts are left alone: after 5
      // requests in this minute, a new limit of 2 refuses the next one. A limit of 0 refuses every
      // admitted token.
      limits.per_minute[k] = v.get<std::int64_t>();
    }
    return Reply::json(200, {{"ok", true}});
  });
}

}  // namespace

void register_accounting(ServerContext& ctx) {
  ctx.schema(kSchema, {"acct_tenants"});
  auto tenants = std::make_shared<Tenants>(ctx);
  auto limits = std::make_shared<Limits>();
  // The handlers hold plain references to these two objects, so ctx has to own them for longer
  // than this function runs.
  ctx.keep(tenants);
  ctx.keep(limits);
  // Assigns into the existing object instead of making another, because the handlers refer to this
  // one. Changed limits return to their defaults along with the counts.
  ctx.on_reset([limits] { *limits = Limits{}; });
  // The services' tokens stay out of the request log.
  ctx.on_log([](LoggedRequest& r) {
    // The loop variable must be a reference, or the change would be made to a copy and the token
    // would stay in the log entry. The header's name is left visible.
    for (auto& [name, value] : r.headers)
      if (name == "Authorization") value = "(hidden)";
  });
  // Builds this face's general reply from a status and a detail text; the first argument is not
  // used. The detail is copied into a string because it arrives as a view.
  ctx.add_face("accounting", [](std::string_view, int status, std::string_view detail) {
    return Reply::json(status, {{"message", std::string(detail)}, {"Status", status}});
  });
  register_xero(ctx, *tenants, *limits);
  register_quickbooks(ctx, *tenants, *limits);
  register_freeagent(ctx, *tenants, *limits);
  register_zoho(ctx, *tenants, *limits);
  register_control(ctx, *tenants, *limits);
}

}  // namespace zv::standin
