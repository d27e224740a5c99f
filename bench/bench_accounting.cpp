// Raising invoices in the accounting packages, against the stand-in's broker and package
// fakes over loopback (targets, reported only):
//   - a raise (token, create, finalise) under 40 ms, beside the same two requests from a bare
//     libcurl handle;
//   - 20 full pages of Xero contacts under 300 ms;
//   - sorting 11,000 QuickBooks customers under 25 ms, one list in memory (peak reported);
//   - the error text of a 1 MiB HTML body under 2 ms;
//   - 25 Zoho Books item pages of mapping choices under 400 ms.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <fstream>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "process_memory.h"
#include "invoicing/accounting/accounting.h"
#include "invoicing/accounting/contacts.h"
#include "invoicing/accounting/frame.h"
#include "invoicing/accounting/options.h"
#include "invoicing/invoicing.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/api.h"
#include "sync/session.h"

namespace {

using namespace zv;
using namespace zv::invoicing::accounting;

// Nothing in this program resets the peak, so the figure covers all the process has held so far,
// earlier benchmarks included.
std::uint64_t peak_resident() { return bench::resident().second; }

// One signed-in account with its database, commands and server, shared by the benchmarks that go
// over loopback. The constructor's order matters: the server must run before its ports can be
// read, and the states must be in the app before the modules are registered.
struct World {
  World() : server_dir("zv-bench-acct-server"), data("zv-bench-acct") {
    server = std::move(*standin::StandIn::start({.data_dir = server_dir.path}));
    sync::set_endpoints({"http://127.0.0.1:" + std::to_string(server->api_port()),
                         "http://127.0.0.1:" + std::to_string(server->identity_port()), "https://book.zorvane.test"});
    // The lookup finds nothing for every name, so no setting of the machine running the benchmark
    // reaches the origins.
    auto o = *config::resolve_provider_origins([](const char*) -> std::optional<std::string> { return std::nullopt; });
    fakes = "http://127.0.0.1:" + std::to_string(server->accounting_port());
    // Every provider's origin, and the override, becomes the one fake server, so these requests
    // stay on loopback.
    o.xero_api = o.quickbooks_api = o.quickbooks_sandbox_api = o.freeagent_api = o.freeagent_sandbox_api = o.zoho_api =
        o.accounting_override = fakes;
    set_accounting_origins(o);
    account = control("POST", "/control/accounts", {{"email", "bench@user.test"}, {"password", "password1"}, {"verified", true}})
        ["accountId"];
    {
      // The context is shared with the running server, so its mutex is held while the session is
      // made; the braces release it straight after.
      std::lock_guard l(server->context().mutex());
      token = server->context().create_session(account);
    }
    // The schema steps are registered ahead of open_account_db, which opens the file that the
    // mapping and the invoices are written to.
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    sync::register_sync_schema_steps();
    invoicing::register_invoicing_schema_steps();
    const auto key = store::DbKey::from_hex(std::string(64, 'e')).value();
    app.states().emplace<store::DbState>(store::open_account_db(data.path, "acct", key).value());
    // The session goes straight into its slot with the token made above, so no sign-in command has
    // to run.
    auto& session = app.states().emplace<sync::SyncSession>();
    **session.slot.lock() = sync::ServerSession{token, account, "bench@user.test"};
    dispatcher = std::make_unique<commands::Dispatcher>(1, &app);
    invoicing::register_invoicing_module(*dispatcher);
    register_accounting_module(*dispatcher);
  }
  ~World() {
    // The dispatcher stops first, while the app and the server are still there; the process-wide
    // origins are cleared after it.
    dispatcher->shutdown();
    set_accounting_origins(std::nullopt);
  }
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    httplib::Client c("127.0.0.1", server->control_port());
    httplib::Headers h{{"X-Control-Token", server->token()}};
    auto r = method == "GET" ? c.Get(path, h)
             : method == "PUT" ? c.Put(path, h, body.dump(), "application/json")
                               : c.Post(path, h, body.dump(), "application/json");
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  // Connected, with the tenant the broker gives it.
  std::string connect(const std::string& provider) {
    // The connection is made active first, then the broker is asked for a token; its answer
    // carries the tenant id that callers use to seed data.
    control("PUT", "/control/accounts/" + account + "/connections/" + provider, {{"status", "active"}});
    httplib::Client c("127.0.0.1", server->api_port());
    auto r = c.Post("/v1/broker/" + provider + "/token", {{"X-Session-Token", token}}, "", "application/json");
    return Json::parse(r->body)["externalId"];
  }
  AcctConnection connection(AcctProvider p) {
    return fetch_acct_connection(app.states().get<sync::SyncSession>(), p).value();
  }
  zv::testing::TempDir server_dir, data;
  std::unique_ptr<standin::StandIn> server;
  std::string fakes, account, token;
  // The initialiser reads data.path, so `data` has to stay declared above this member.
  commands::testing::TestApp app{data.path};
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

World& world() {
  // Built on the first call and kept until the program exits, so what one benchmark seeds or sets
  // is still there for the next. Benchmarks that don't call world() don't pay for it.
  static World w;
  return w;
}

void BM_RaiseInXero(benchmark::State& state) {
  auto& w = world();
  w.connect("xero");
  {
    // The braces give the database lock back before the loop, whose commands work on the same
    // database.
    auto db = w.app.states().get<store::DbState>().lock("bench");
    // All four kinds of line map to account 200, and noTax agrees with the untaxed line of the
    // invoices below.
    const Json m = {{"time", {{"id", "200"}, {"label", "S"}}}, {"retainer", {{"id", "200"}, {"label", "S"}}},
                    {"expense", {{"id", "200"}, {"label", "S"}}}, {"manual", {{"id", "200"}, {"label", "S"}}},
                    {"noTax", true}};
    (void)store::put_account_pref(**db, "accounting.mapping.xero", m.dump());
  }
  // Far above what 50 raises send, so the limit doesn't shape the figure.
  w.control("PUT", "/control/accounting/limits", {{"xero", 1'000'000}});
  // Numbers the invoices bench-0 to bench-49, so each pass raises one that hasn't been raised
  // before. The count starts again at 0 whenever the function runs.
  int n = 0;
  for (auto _ : state) {
    // Saving the invoice is only preparation, so the clock is stopped for it and the figure is the
    // push alone.
    state.PauseTiming();
    const std::string id = "bench-" + std::to_string(n++);
    (void)w.dispatcher->call("save_invoice", {{"invoice",
                                               {{"id", id}, {"wsId", "W"}, {"currency", "GBP"}, {"taxRateBps", 0},
                                                {"lines", Json::array({{{"kind", "manual"}, {"description", "Work"}, {"amountMinor", 12000}, {"taxable", false}}})}}}});
    state.ResumeTiming();
    auto r = w.dispatcher->call("accounting_push_invoice", {{"id", id}, {"provider", "xero"}, {"contactId", "C-1"}});
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_RaiseInXero)->Unit(benchmark::kMillisecond)->Iterations(50);

// libcurl takes any count other than the one it passed as a write error, so the whole size is
// returned. Without a callback the body would go to standard output.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The same two requests (token, create) from one bare handle, for comparison.
void BM_BareLibcurlTokenAndCreate(benchmark::State& state) {
  auto& w = world();
  const std::string tenant = w.connect("xero");
  // One handle serves every pass, so libcurl can reuse its open connections as a long-lived client
  // would.
  CURL* h = curl_easy_init();
  const std::string api = "http://127.0.0.1:" + std::to_string(w.server->api_port());
  int n = 0;
  for (auto _ : state) {
    curl_slist* headers = curl_slist_append(nullptr, ("X-Session-Token: " + w.token).c_str());
    std::string reply;
    curl_easy_setopt(h, CURLOPT_URL, (api + "/v1/broker/xero/token").c_str());
    // An empty body still turns the request into a POST.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // curl_easy_setopt is variadic, so the plus sign is needed to turn the lambda into the plain
    // function pointer libcurl expects.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, std::size_t s, std::size_t k, void* out) {
      static_cast<std::string*>(out)->append(p, s * k);
      return s * k;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(h);
    // libcurl doesn't copy a header list, so it may be freed only once the transfer is over.
    curl_slist_free_all(headers);
    const std::string access = Json::parse(reply)["accessToken"];
    headers = curl_slist_append(nullptr, ("Authorization: Bearer " + access).c_str());
    headers = curl_slist_append(headers, ("xero-tenant-id: " + tenant).c_str());
    // A new key in each pass, bare-0 then bare-1, keeps a create from looking like a repeat of the
    // last one.
    headers = curl_slist_append(headers, ("Idempotency-Key: bare-" + std::to_string(n++)).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // The 120.0 here is the 12000 minor units of the invoice in BM_RaiseInXero, so both create the
    // same amount.
    const std::string body = R"({"Invoices":[{"Type":"ACCREC","Contact":{"ContactID":"C-1"},"LineItems":[{"Description":"Work","Quantity":1.0,"UnitAmount":120.0,"AccountCode":"200"}]}]})";
    curl_easy_setopt(h, CURLOPT_URL, (w.fakes + "/api.xro/2.0/Invoices").c_str());
    // libcurl keeps only the pointer, so `body` has to live until the request is done.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // This replaces the callback that appended to `reply`. The write pointer still names that
    // string, but `discard` ignores it.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(h);
    curl_slist_free_all(headers);
  }
  curl_easy_cleanup(h);
}
BENCHMARK(BM_BareLibcurlTokenAndCreate)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_XeroContacts20Pages(benchmark::State& state) {
  auto& w = world();
  const std::string tenant = w.connect("xero");
  Json contacts = Json::array();
  // 2,000 contacts over 20 pages is 100 a page. Names run against the ids, from Customer 2000 at i
  // = 0 to Customer 1 at i = 1999, so the list doesn't arrive in name order.
  for (int i = 0; i < 2000; ++i)
    contacts.push_back({{"ContactID", fmt::format("00000000-0000-4000-8000-{:012}", i)}, {"Name", fmt::format("Customer {}", 2000 - i)},
                        {"EmailAddress", fmt::format("c{}@example.test", i)}, {"ContactStatus", "ACTIVE"}});
  w.control("PUT", "/control/accounting/xero/tenants/" + tenant, {{"contacts", contacts}});
  // Fetched once before the loop, so the timed part is the listing alone.
  const AcctConnection c = w.connection(AcctProvider::xero);
  for (auto _ : state) {
    auto list = list_provider_contacts(c);
    if (!list || list->size() != 2000) state.SkipWithError("not the whole list");
  }
}
BENCHMARK(BM_XeroContacts20Pages)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortQuickBooksCustomers(benchmark::State& state) {
  std::vector<AcctContact> base;
  base.reserve(11000);
  // 7919 shares no factor with 11,000, so the product's remainder gives each number from 0 to
  // 10,999 once, in scattered order: 0, 7919, 4838 and so on. The largest product, about 87
  // million, fits an int. Alternating "anna" and "Émile" mixes case and accents into the
  // comparison.
  for (int i = 0; i < 11000; ++i)
    base.push_back({std::to_string(i), fmt::format("{} Ünïcode Customer {}", i % 2 ? "Émile" : "anna", (i * 7919) % 11000), std::nullopt});
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each pass needs a fresh unsorted copy; otherwise later passes
    // would sort a sorted list. The copy is not timed.
    auto list = base;
    state.ResumeTiming();
    sort_contacts(list);
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak_resident()) / (1 << 20);
}
BENCHMARK(BM_SortQuickBooksCustomers)->Unit(benchmark::kMillisecond);

void BM_ErrorTextOf1MiBHtml(benchmark::State& state) {
  // The loop below stops at the first whole paragraph at or past 1,048,576 bytes, so the page is
  // slightly over 1 MiB.
  std::string page = "<html><body>";
  while (page.size() < (1u << 20)) page += "<p>Service unavailable, try again later.</p>\n";
  for (auto _ : state) benchmark::DoNotOptimize(acct_error_text(AcctProvider::xero, 503, page, "invoice create", std::nullopt));
}
BENCHMARK(BM_ErrorTextOf1MiBHtml)->Unit(benchmark::kMicrosecond);

void BM_ZohoOptions25Pages(benchmark::State& state) {
  auto& w = world();
  const std::string tenant = w.connect("zoho");
  Json items = Json::array();
  // 5,000 items over 25 pages is 200 a page, again named in descending order.
  for (int i = 0; i < 5000; ++i) items.push_back({{"item_id", std::to_string(i)}, {"name", fmt::format("Item {}", 5000 - i)}, {"item_type", "sales"}});
  w.control("PUT", "/control/accounting/zoho/tenants/" + tenant, {{"items", items}});
  w.control("PUT", "/control/accounting/limits", {{"zoho", 1'000'000}});
  const AcctConnection c = w.connection(AcctProvider::zoho);
  for (auto _ : state) {
    auto o = list_mapping_choices(c);
    // A lower bound, not an exact count: it fails when a page of items is missing but allows
    // further choices in the list.
    if (!o || o->accounts.size() < 5000) state.SkipWithError("not every page");
  }
}
BENCHMARK(BM_ZohoOptions25Pages)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
