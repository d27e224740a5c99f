#include "invoicing/finalise.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "commands/command.h"
#include "core/log.h"
#include "core/random.h"
#include "invoicing/common.h"
#include "invoicing/issued_guard.h"
#include "invoicing/periods.h"
#include "invoicing/raising.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "store/settings_records.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/api.h"
#include "sync/pull.h"
#include "sync/push.h"
#include "sync/wire.h"
#include "timetrack/time_entries.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"

namespace zv::invoicing {

namespace {

std::function<std::uint32_t()>& number_draws() {
  static std::function<std::uint32_t()> draw;
  return draw;
}

std::uint32_t next_draw() {
  if (auto& d = number_draws(); d) return d();
  std::uint32_t v = 0;
  random_bytes(&v, sizeof v);
  return v;
}

bool blank(const std::optional<std::string>& text) { return !text || store::trim_unicode_space(*text).empty(); }

Json json_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& i : items) out.push_back(i);
  return out;
}

std::vector<std::string> distinct_refs(store::Db& db, const std::string& id, const char* kind) {
  std::vector<std::string> out;
  auto stmt = db.prepare_cached(
      "SELECT DISTINCT source_ref FROM invoice_lines WHERE invoice_id = ?1 AND kind = ?2 AND source_ref IS NOT NULL");
  if (!stmt || !stmt->bind_all(id, kind)) return out;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto ref = store::column<std::string>(*stmt, 0)) out.push_back(std::move(*ref));
  }
  stmt->reset();
  return out;
}

Result<std::set<std::string>> numbers_in_use(store::Db& db, const std::string& id, std::set<std::string> out = {}) {
  auto stmt = ZV_TRY(db.prepare_cached("SELECT number FROM invoices WHERE number IS NOT NULL AND id <> ?1"));
  ZV_CHECK(stmt.bind(1, id));
  while (ZV_TRY(stmt.step())) out.insert(stmt.text(0));
  return out;
}

// The counter's two copies may differ (another device finalised while this one was
// offline); the larger one has not been issued yet.
std::int64_t next_number(store::Db& db) {
  std::int64_t n = 1;
  for (const auto& v : {store::get_app_setting(db, "invoice_next_number"), store::read_account_pref(db, "invoice_next_number")})
    if (v)
      if (auto parsed = store::parse_setting_int(*v)) n = std::max(n, *parsed);
  return n;
}

struct Numbered {
  std::string number;
  std::optional<std::int64_t> advance_to;  // the counter after a sequential number
};

// An invoice raised in a package carries the package's number: the package sends it to the
// client, so that is the number the client sees. The settings number what is finalised here
// (and a raise the package gave no number); the package's numbers never move their counter.
// `elsewhere`: numbers the server shows on invoices this computer has not brought in yet.
Result<Numbered> choose_number(store::Db& db, const std::string& id, const store::InvoiceSettings& s,
                               const std::optional<ProviderLink>& push, std::set<std::string> elsewhere = {}) {
  if (push && push->numbered_by_package()) return Numbered{store::trim_unicode_space(*push->provider_number), {}};
  const auto taken = ZV_TRY(numbers_in_use(db, id, std::move(elsewhere)));
  if (s.invoice_number_mode == "random") {
    std::uint32_t draw = static_cast<std::uint32_t>(invoicing_clock().now_ms() % 1'000'000);
    for (int attempt = 0; attempt < kRandomNumberTries; ++attempt) {
      if (attempt > 0) draw = next_draw() % 1'000'000;
      auto number = fmt::format("{}{:06}", s.invoice_prefix, draw);
      if (!taken.contains(number)) return Numbered{std::move(number), {}};
    }
    return fail(kNoFreeNumber);
  }
  for (std::int64_t n = next_number(db);; ++n) {
    auto number = fmt::format("{}{:04}", s.invoice_prefix, n);
    if (!taken.contains(number)) return Numbered{std::move(number), n + 1};
  }
}

// An expense this invoice bills that another invoice has billed already.
Result<void> check_expenses_free(store::Db& db, const std::string& id, const Json& expense_ids) {
  auto stmt = ZV_TRY(db.prepare_cached(
      "SELECT COALESCE(i.number, e.invoice_id) FROM expenses e LEFT JOIN invoices i ON i.id = e.invoice_id "
      "WHERE e.id IN (SELECT value FROM json_each(?1)) AND e.invoice_id IS NOT NULL AND e.invoice_id <> ?2 LIMIT 1"));
  ZV_CHECK(stmt.bind_all(expense_ids.dump(), id));
  if (ZV_TRY(stmt.step())) {
    const auto other = stmt.text(0);
    stmt.reset();
    return fail("An expense on this invoice is already billed on {} - remove its line first.", other);
  }
  return {};
}

bool timer_running(commands::AppHandle& app) { return app.states().try_get<timetrack::TimerState>() != nullptr; }

// One invoice record as a read of the server shows it.
struct ServerNumber {
  std::string id;
  std::string number;
};

// The account's finalised invoices whose records the server accepted after `since`, in the
// order they reached it (the pull's order), each once in its latest version. Nothing is
// applied: the read only compares. Invoices that carry their package's number are left
// out, as they belong to the package's own sequence.
Result<std::vector<ServerNumber>> server_numbers_since(const std::string& token, std::int64_t since) {
  std::vector<ServerNumber> out;
  for (;;) {
    sync::DirectRequest request;
    request.path = fmt::format("/v1/sync/pull?since={}&limit={}", since, sync::kPullPage);
    request.token = token;
    request.max_body = sync::kPullBodyLimit;
    auto reply = ZV_TRY(sync::direct(request));
    ZV_CHECK(sync::direct_status(reply));
    if (!reply.body_read) return fail("the server's reply was cut off");
    auto page = ZV_TRY(sync::read_pull_resp(reply.body));
    for (const auto& c : page.changes) {
      if (c.collection != "invoices") continue;
      std::erase_if(out, [&](const ServerNumber& n) { return n.id == c.id; });
      if (c.deleted || !c.payload.is_object()) continue;
      const auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = c.payload.find(key);
        if (it == c.payload.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
      };
      const auto number = text("number");
      if (text("status") != std::optional<std::string>(kFinalised) || !number || number->empty()) continue;
      const auto provider_number = text("provider_number");
      if (text("provider") && provider_number && store::trim_unicode_space(*provider_number) == *number) continue;
      out.push_back({c.id, *number});
    }
    if (page.changes.empty() || !page.has_more || page.cursor <= since) return out;
    since = page.cursor;
  }
}

// The invoice's number as stored, when it is finalised and numbered here.
Result<std::optional<std::string>> own_number(store::Db& db, const std::string& id) {
  auto stmt = ZV_TRY(db.prepare_cached(
      "SELECT number FROM invoices WHERE id = ?1 AND status = 'finalised' AND number IS NOT NULL AND NOT "
      "(provider IS NOT NULL AND provider_number IS NOT NULL AND trim(provider_number) = number)"));
  ZV_CHECK(stmt.bind(1, id));
  std::optional<std::string> out;
  if (ZV_TRY(stmt.step())) out = stmt.text(0);
  stmt.reset();
  return out;
}

// Gives the invoice the next free number when it still holds `number`; the new number.
Result<std::optional<std::string>> renumber(store::Db& db, const std::string& id, const std::string& number,
                                            const std::vector<ServerNumber>& server) {
  return store::in_transaction(db, [&]() -> Result<std::optional<std::string>> {
    if (ZV_TRY(own_number(db, id)) != std::optional<std::string>(number)) return std::optional<std::string>();
    std::set<std::string> elsewhere;
    for (const auto& n : server)
      if (n.id != id) elsewhere.insert(n.number);
    const auto numbered = ZV_TRY(choose_number(db, id, store::read_business_details(db), std::nullopt, elsewhere));
    ZV_CHECK(db.execute("UPDATE invoices SET number = ?2 WHERE id = ?1", id, numbered.number));
    if (numbered.advance_to)
      ZV_CHECK(store::write_setting(db, "invoice_next_number", std::to_string(*numbered.advance_to)));
    return std::optional<std::string>(numbered.number);
  });
}

}  // namespace

bool ProviderLink::numbered_by_package() const { return !blank(provider_number); }

void set_invoice_number_draws(std::function<std::uint32_t()> draw) { number_draws() = std::move(draw); }

bool bring_in_account_invoices(commands::AppHandle& app, store::DbState& state) {
  auto* session = app.states().try_get<sync::SyncSession>();
  if (!session || !sync::session_now(*session)) return false;
  // The pull counts as a read of the round under way, not as a round of its own: it must
  // not bring a narrowing of what this computer holds any nearer.
  auto pulled = sync::pull_changes(app, state, *session);
  if (!pulled) logf("invoicing: finalising without the server's invoices ({})", pulled.error().message);
  return pulled.has_value();
}

void send_finalised_invoice(commands::AppHandle& app, store::DbState& state) {
  auto* session = app.states().try_get<sync::SyncSession>();
  if (!session) return;
  if (auto pushed = sync::push_outbox(app, state, *session); !pushed)
    logf("invoicing: the finalised invoice waits for the next round ({})", pushed.error().message);
}

std::int64_t numbering_cursor(store::Db& db) { return sync::stored_cursor(db); }

namespace {

// The PDFs being filed now, by invoice: the number and when the filing began (ms). Every
// window that files asks with `take`, and a PDF one of them is filing is not handed to
// another until it is filed or the filing has had long enough to fail. Read and written
// under the account database's lock.
struct PdfTaken {
  std::string number;
  std::int64_t at_ms = 0;
};
std::map<std::string, PdfTaken>& pdfs_taken() {
  static std::map<std::string, PdfTaken> taken;
  return taken;
}
constexpr std::int64_t kPdfFilingMs = 120'000;

// The invoice's number is seen unique on the server, or it is no longer one numbered here:
// nothing is left to check.
void number_checked(store::DbState& state, const std::string& id) {
  auto db = state.lock("invoicing: number checked");
  if (db) (void)(*db)->execute("DELETE FROM invoice_number_checks WHERE invoice_id = ?1", id);
}

// The steps of a confirmation; `issued_as` gets the number the invoice had before its first
// renumbering.
bool confirm_number_steps(commands::AppHandle& app, store::DbState& state, const std::string& id, std::int64_t since,
                          std::optional<std::string>& issued_as) {
  bool renumbered = false;
  for (int attempt = 0; attempt < kNumberConfirmTries; ++attempt) {
    auto* session = app.states().try_get<sync::SyncSession>();
    const auto who = session ? sync::session_now(*session) : std::nullopt;
    if (!who) return renumbered;
    std::optional<std::string> number;
    {
      auto db = state.lock("invoicing: confirm number");
      if (!db) return renumbered;
      auto held = own_number(**db, id);
      if (!held) return renumbered;
      if (!*held) {
        (void)(*db)->execute("DELETE FROM invoice_number_checks WHERE invoice_id = ?1", id);
        return renumbered;
      }
      number = **held;
    }
    auto server = server_numbers_since(who->token, since);
    if (!server) {
      logf("invoicing: the number {} stays unconfirmed ({})", *number, server.error().message);
      return renumbered;
    }
    const auto own = std::find_if(server->begin(), server->end(),
                                  [&](const ServerNumber& n) { return n.id == id && n.number == *number; });
    // Not on the server (the push did not go through, or was refused): the number is checked
    // once a later push of it lands.
    if (own == server->end()) return renumbered;
    const bool later = std::any_of(server->begin(), own, [&](const ServerNumber& n) { return n.number == *number; });
    if (!later) {
      number_checked(state, id);
      return renumbered;
    }
    std::optional<std::string> next;
    {
      auto db = state.lock("invoicing: renumber");
      if (!db) return renumbered;
      auto done = renumber(**db, id, *number, *server);
      if (!done) {
        logf("invoicing: {} reached the server after another invoice holding it, and could not be renumbered ({})",
             *number, done.error().message);
        return renumbered;
      }
      next = *done;
    }
    if (!next) return renumbered;
    logf("invoicing: {} reached the server after another invoice holding it - this invoice is {} instead", *number,
         *next);
    renumbered = true;
    if (!issued_as) issued_as = *number;
    send_finalised_invoice(app, state);
  }
  return renumbered;
}

}  // namespace

std::string renumbered_text(std::string_view issued_as, std::string_view now) {
  return fmt::format("{} was also issued on your other computer while both were offline: this invoice is {}", issued_as,
                     now);
}

bool confirm_issued_number(commands::AppHandle& app, store::DbState& state, const std::string& id, std::int64_t since) {
  std::optional<std::string> issued_as;
  const bool renumbered = confirm_number_steps(app, state, id, since, issued_as);
  if (!issued_as) {
    // Confirmed: the screens file its PDF now.
    bool checked = false;
    if (auto db = state.lock("invoicing: confirmed number"))
      if (auto left = (*db)->query_value<std::int64_t>("SELECT 1 FROM invoice_number_checks WHERE invoice_id = ?1", id))
        checked = !*left;
    if (checked) invoice_gone(app, id);
    return renumbered;
  }
  // Told once, with the number it ends with, where it was issued.
  std::optional<std::string> now, workspace;
  {
    auto db = state.lock("invoicing: renumbered");
    if (!db) return renumbered;
    if (auto n = (*db)->query_value<std::string>("SELECT number FROM invoices WHERE id = ?1", id); n && *n) now = **n;
    if (auto w = (*db)->query_value<std::string>("SELECT ws_id FROM invoices WHERE id = ?1", id); w && *w)
      workspace = **w;
  }
  if (now) {
    notices::alert_or_hold(app, workspace ? notices::workspace_name_by_id(app, *workspace) : std::nullopt,
                           kInvoicesAlertTitle, renumbered_text(*issued_as, *now), "alert");
    invoice_gone(app, id);
  }
  return renumbered;
}

void confirm_pending_numbers(commands::AppHandle& app, store::DbState& state) {
  // A confirmation sends the invoice it renumbers: that push lands here again, while the
  // confirmation that sent it goes on with it.
  static thread_local bool confirming = false;
  if (confirming) return;
  std::vector<std::pair<std::string, std::int64_t>> landed;
  {
    auto db = state.lock("invoicing: numbers to confirm");
    if (!db) return;
    auto st = (*db)->prepare_cached(
        "SELECT c.invoice_id, c.since FROM invoice_number_checks c WHERE NOT EXISTS (SELECT 1 FROM "
        "main.sync_outbox o WHERE o.collection = 'invoices' AND o.id = c.invoice_id) ORDER BY c.invoice_id");
    if (!st) return;
    while (auto more = st->step()) {
      if (!*more) break;
      landed.emplace_back(st->text(0), st->int64(1));
    }
    st->reset();
  }
  confirming = true;
  for (const auto& [id, since] : landed) (void)confirm_issued_number(app, state, id, since);
  confirming = false;
}

void register_invoicing_sync_hooks(commands::StateRegistry& states) {
  register_invoice_guard();
  sync::push_hooks(states).landed = [](commands::AppHandle& app, store::DbState& state) {
    confirm_pending_numbers(app, state);
  };
}

Result<Json> finalise_invoice_command(commands::AppHandle& app, store::DbState& state, const std::string& id,
                                      const std::optional<std::string>& client, bool stamp_sources) {
  ZV_CHECK(checked_invoice_id(id, "finalise_invoice"));
  if (client && client->size() > kLongestText) return fail(kTooMuchText);
  // A computer of the account that finalised a moment ago has sent its invoice: with it
  // here, the number chosen below is not that one.
  const bool online = bring_in_account_invoices(app, state);
  Invoice done;
  std::int64_t since = 0;
  {
    auto db = ZV_TRY(state.lock("invoicing: finalise_invoice"));
    ZV_CHECK(refuse_while_raising(id));
    since = numbering_cursor(*db);
    done = ZV_TRY(finalise_invoice_core(*db, app, id, client, stamp_sources, std::nullopt, online));
  }
  if (online) ZV_CHECK(send_and_confirm(app, state, id, since, done));
  return changed_invoice(app, serialize_invoice(done));
}

Result<void> send_and_confirm(commands::AppHandle& app, store::DbState& state, const std::string& id, std::int64_t since,
                              Invoice& done) {
  // Unconfirmed until a push of it has landed and the server shows no invoice that reached
  // it earlier holding its number: in this push, or in any later one.
  {
    auto db = ZV_TRY(state.lock("invoicing: number to confirm"));
    ZV_CHECK(db->execute("INSERT OR REPLACE INTO invoice_number_checks (invoice_id, since) VALUES (?1, ?2)", id, since));
  }
  // At once, so that a computer finalising a moment later knows of this number.
  send_finalised_invoice(app, state);
  confirm_pending_numbers(app, state);
  auto db = ZV_TRY(state.lock("invoicing: confirmed"));
  // Its push did not land: a number it comes to share was not taken at one moment by two
  // computers both online, and must not be told so.
  auto waits = ZV_TRY(db->query_value<std::int64_t>(
      "SELECT 1 FROM main.sync_outbox WHERE collection = 'invoices' AND id = ?1", id));
  if (waits)
    ZV_CHECK(db->execute("UPDATE invoices SET numbered_online = NULL WHERE id = ?1 AND numbered_online = 1", id));
  done = ZV_TRY(load_invoice_lines(*db, id));
  return {};
}

std::vector<std::string> child_workspace_ids(store::Db& db, const std::string& workspace_id) {
  std::vector<std::string> out{workspace_id};
  for (auto& child : store::direct_child_workspace_ids(db, workspace_id)) out.push_back(std::move(child));
  return out;
}

Result<Invoice> finalise_invoice_core(store::Db& db, commands::AppHandle& app, const std::string& id,
                                      const std::optional<std::string>& client_name, bool stamp_sources,
                                      const std::optional<ProviderLink>& push, bool numbered_online) {
  bool time_stamped = false;
  auto done = store::in_transaction(db, [&]() -> Result<void> {
    std::string status, ws_id;
    std::optional<std::int64_t> period_start, period_end;
    {
      auto stmt = ZV_TRY(db.prepare_cached("SELECT status, ws_id, period_start, period_end FROM invoices WHERE id = ?1"));
      ZV_CHECK(stmt.bind(1, id));
      if (!ZV_TRY(stmt.step())) return fail(kNoRows);
      status = stmt.text(0);
      ws_id = stmt.text(1);
      if (!stmt.is_null(2)) period_start = stmt.int64(2);
      if (!stmt.is_null(3)) period_end = stmt.int64(3);
      stmt.reset();
    }
    if (status == kFinalised) return fail(kAlreadyFinalised);

    const auto settings = store::read_business_details(db);
    const std::int64_t now = now_unix();
    const auto numbered = ZV_TRY(choose_number(db, id, settings, push));

    std::string ws_name;
    if (auto name = db.query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", ws_id); name && *name)
      ws_name = **name;
    std::optional<std::string> stored_name, stored_address, stored_company;
    if (auto stmt = db.prepare_cached("SELECT client_name, client_address, client_company FROM invoices WHERE id = ?1");
        stmt && stmt->bind(1, id)) {
      if (auto row = stmt->step(); row && *row) {
        stored_name = stmt->opt_text(0);
        stored_address = stmt->opt_text(1);
        stored_company = stmt->opt_text(2);
      }
      stmt->reset();
    }

    // Compact JSON with its keys in code-point order (the object type keeps them sorted).
    const Json business{{"name", settings.biz_name},
                        {"address", settings.biz_address},
                        {"email", settings.biz_email},
                        {"phone", settings.biz_phone},
                        {"logo", settings.biz_logo},
                        {"taxNumber", settings.biz_tax_number},
                        {"regNumber", settings.biz_reg_number},
                        {"paymentDetails", settings.biz_payment_details},
                        {"paymentTerms", settings.biz_payment_terms},
                        {"footer", settings.biz_invoice_footer}};
    Json client = Json::object();
    if (client_name) client["name"] = *client_name;
    else if (!blank(stored_name)) client["name"] = *stored_name;
    else client["name"] = nullptr;
    if (!blank(stored_company)) client["company"] = *stored_company;
    else if (!client["name"].is_null()) client["company"] = nullptr;
    else client["company"] = ws_name;
    client["address"] = !blank(stored_address) ? Json(*stored_address) : Json(nullptr);

    ZV_CHECK(db.execute(
        "UPDATE invoices SET status = 'finalised', number = ?2, issue_date = ?3, business_snapshot = ?4, "
        "client_snapshot = ?5, finalised_at = datetime('now'), provider = ?6, provider_invoice_id = ?7, "
        "provider_number = ?8, provider_status = ?9, provider_deep_link = ?10, pushed_at = ?11, "
        "provider_attempt = NULL, numbered_online = ?12, issue_day = ?13 WHERE id = ?1",
        id, numbered.number, now, business.dump(), client.dump(),
        push ? std::optional<std::string>(push->provider) : std::nullopt,
        push ? std::optional<std::string>(push->provider_invoice_id) : std::nullopt,
        push ? push->provider_number : std::nullopt, push ? push->provider_status : std::nullopt,
        push ? push->provider_deep_link : std::nullopt, push ? std::optional<std::int64_t>(now) : std::nullopt,
        numbered_online ? std::optional<std::int64_t>(1) : std::nullopt, issue_day_of(now)));

    // Its PDF is filed from here, once its number is confirmed (invoice_pdfs_due).
    ZV_CHECK(db.execute("INSERT INTO invoice_pdfs (invoice_id) VALUES (?1) ON CONFLICT DO NOTHING", id));
    const auto family = child_workspace_ids(db, ws_id);
    if (stamp_sources) {
      const Json expense_ids = json_list(distinct_refs(db, id, "expense"));
      if (!expense_ids.empty()) {
        ZV_CHECK(check_expenses_free(db, id, expense_ids));
        ZV_CHECK(db.execute(
            "UPDATE expenses SET invoice_id = ?1 WHERE id IN (SELECT value FROM json_each(?2)) "
            "AND invoice_id IS NULL AND workspace_id IN (SELECT value FROM json_each(?3))",
            id, expense_ids.dump(), json_list(family).dump()));
      }
    }
    if (numbered.advance_to) ZV_CHECK(store::write_setting(db, "invoice_next_number", std::to_string(*numbered.advance_to)));

    // The time journal is its own database: it goes last, so that nothing after it can fail
    // but the release, which undoes it below.
    if (stamp_sources) {
      time_stamped = true;
      if (ZV_TRY(mark_billed_time(db, app, id, MarkRoad::issue)))
        ZV_CHECK(db.execute("DELETE FROM invoice_marks_due WHERE invoice_id = ?1", id));
    } else {
      // Billed without its sources: no later pass marks what its lines counted either.
      ZV_CHECK(db.execute("DELETE FROM invoice_marks_due WHERE invoice_id = ?1", id));
    }
    return {};
  });
  if (!done) {
    if (time_stamped) (void)timetrack::timer_clear_invoice_stamp(app, id);
    return std::unexpected(done.error());
  }
  return load_invoice_lines(db, id);
}

namespace {

// What an invoice's time lines bill: the entries they counted, and the categories of the
// lines that kept no such record.
struct BilledTime {
  std::vector<timetrack::CountedEntry> counted;
  std::vector<std::string> uncounted_categories;
};

Result<BilledTime> billed_time_of(store::Db& db, const std::string& id) {
  BilledTime out;
  std::unordered_map<std::string, std::size_t> at;
  auto stmt = ZV_TRY(db.prepare_cached(
      "SELECT source_ref, counted FROM invoice_lines WHERE invoice_id = ?1 AND kind = 'time' ORDER BY sort_order, rowid"));
  ZV_CHECK(stmt.bind(1, id));
  while (ZV_TRY(stmt.step())) {
    const auto ref = stmt.opt_text(0);
    const auto record = stmt.opt_text(1);
    const auto entries = record ? counted_entries(*record) : std::nullopt;
    if (!entries) {
      if (record) logf("invoicing: a time line of invoice {} keeps a count that cannot be read - marked by its categories", id);
      if (ref)
        for (auto& piece : source_ref_list(*ref)) out.uncounted_categories.push_back(std::move(piece));
      continue;
    }
    for (const auto& [entry, seconds] : *entries) {
      // Two lines naming one entry bill it once.
      const auto [same, fresh] = at.try_emplace(entry, out.counted.size());
      if (fresh) out.counted.push_back({entry, seconds});
      else out.counted[same->second].seconds = std::max(out.counted[same->second].seconds, seconds);
    }
  }
  return out;
}

std::string invoice_number_or_id(store::Db& db, const std::string& id) {
  auto n = db.query_value<std::string>("SELECT number FROM invoices WHERE id = ?1", id);
  return n && *n ? **n : id;
}

}  // namespace

Result<bool> mark_billed_time(store::Db& db, commands::AppHandle& app, const std::string& id, MarkRoad road) {
  const auto billed = ZV_TRY(billed_time_of(db, id));
  if (billed.counted.empty() && billed.uncounted_categories.empty()) return true;
  const bool refuses = road == MarkRoad::issue || road == MarkRoad::check;
  if (!timer_running(app)) {
    if (road == MarkRoad::issued_elsewhere) return false;
    return fail("time tracking is not running, so this invoice's time can't be marked as billed");
  }
  bool settled = true;
  if (!billed.counted.empty()) {
    // Read in the order asked, each entry found once.
    const auto now = ZV_TRY(timetrack::timer_read_counted_entries(app, billed.counted));
    if (now.size() < billed.counted.size()) settled = false;
    // What each entry counts now as the lines counted it: one person's minutes recorded on
    // two computers count once, so an entry overlapping another counts less than its length.
    std::map<std::string, std::int64_t> counts_now;
    if (std::any_of(now.begin(), now.end(), [&](const timetrack::CountedEntryNow& e) {
          return std::none_of(billed.counted.begin(), billed.counted.end(),
                              [&](const timetrack::CountedEntry& c) { return c.id == e.id && c.seconds == e.seconds; });
        })) {
      auto stmt = ZV_TRY(db.prepare_cached("SELECT ws_id, period_start, period_end FROM invoices WHERE id = ?1"));
      ZV_CHECK(stmt.bind(1, id));
      if (ZV_TRY(stmt.step()) && !stmt.is_null(1) && !stmt.is_null(2)) {
        const std::string ws = stmt.text(0);
        const std::int64_t from = stmt.int64(1), to = stmt.int64(2);
        stmt.reset();
        counts_now = ZV_TRY(timetrack::counted_seconds_in_range(app, ws, from, to));
      } else {
        stmt.reset();
      }
    }
    std::vector<timetrack::CountedEntry> to_mark;
    auto counted = billed.counted.begin();
    for (const auto& entry : now) {
      while (counted->id != entry.id) ++counted;
      const auto counts = counts_now.find(entry.id);
      const bool as_counted = entry.closed && (entry.seconds == counted->seconds ||
                                               (counts != counts_now.end() && counts->second == counted->seconds));
      if (entry.invoice_id && *entry.invoice_id != id) {
        if (refuses) return fail(kCountedTimeBilled, invoice_number_or_id(db, *entry.invoice_id));
        logf("invoicing: invoice {} bills entry {}, which invoice {} marks already", id, entry.id, *entry.invoice_id);
        continue;
      }
      if (!as_counted && refuses) return fail(kCountedTimeChanged);
      if (entry.invoice_id) continue;
      if (!entry.closed) {
        // Still being recorded (counted by a computer that could not see it running): marked
        // once it is closed, at a later pass.
        settled = false;
        continue;
      }
      // Issued already: the entry it billed is marked even when edited since, so that no
      // second of it is offered for another invoice.
      if (!as_counted)
        logf("invoicing: entry {} was {} s when invoice {} counted it and is {} s now - marked", entry.id,
             counted->seconds, id, entry.seconds);
      to_mark.push_back({entry.id, entry.seconds});
    }
    if (road == MarkRoad::check) return settled;
    (void)ZV_TRY(timetrack::timer_stamp_invoice_on_counted(app, id, to_mark));
  }
  if (road == MarkRoad::check) return settled;
  // Lines without a record are marked where the issue is made, by the rule they were made
  // under; the computer that issued them marked its own copies, and those stamps travel.
  if (!billed.uncounted_categories.empty() && road != MarkRoad::issued_elsewhere) {
    std::string ws_id;
    std::optional<std::int64_t> from, to;
    {
      auto stmt = ZV_TRY(db.prepare_cached("SELECT ws_id, period_start, period_end FROM invoices WHERE id = ?1"));
      ZV_CHECK(stmt.bind(1, id));
      if (!ZV_TRY(stmt.step())) return fail(kNoRows);
      ws_id = stmt.text(0);
      if (!stmt.is_null(1)) from = stmt.int64(1);
      if (!stmt.is_null(2)) to = stmt.int64(2);
      stmt.reset();
    }
    if (from && to) {
      // What the lines counted: time recorded since waits for a later invoice.
      const auto counted_at =
          ZV_TRY(db.query_value<std::int64_t>("SELECT at_unix FROM invoice_time_counted WHERE invoice_id = ?1", id));
      ZV_CHECK(timetrack::timer_stamp_invoice(app, id, child_workspace_ids(db, ws_id), billed.uncounted_categories,
                                              *from, *to, counted_at));
    }
  }
  return settled;
}

void mark_time_issued_elsewhere(commands::AppHandle& app) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state || !app.states().try_get<timetrack::TimerState>()) return;
  auto db = state->lock("invoicing: time issued elsewhere");
  if (!db) return;
  struct Due {
    std::string id;
    bool issued = false;
    bool awaited_long = false;
  };
  std::vector<Due> due;
  {
    // By the database's clock, which stamped the row.
    auto stmt = (*db)->prepare_cached(
        "SELECT d.invoice_id, COALESCE(i.status = 'finalised', 0), "
        "CAST(strftime('%s', 'now') AS INTEGER) - d.since > ?1 FROM invoice_marks_due d LEFT JOIN "
        "invoices i ON i.id = d.invoice_id ORDER BY d.invoice_id");
    if (!stmt || !stmt->bind(1, kMarksAwaitedSeconds)) return;
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      due.push_back({stmt->text(0), stmt->int64(1) != 0, stmt->int64(2) != 0});
    }
    stmt->reset();
  }
  for (const auto& d : due) {
    bool settled = !d.issued;
    if (d.issued) {
      auto marked = mark_billed_time(**db, app, d.id, MarkRoad::issued_elsewhere);
      if (!marked) logf("invoicing: the time invoice {} bills is not marked here yet ({})", d.id, marked.error().message);
      settled = marked && *marked;
    }
    // An entry that never comes (deleted on the computer that had it) is not waited for
    // at every round for ever.
    if (!settled && d.awaited_long) {
      logf("invoicing: entries invoice {} counted have not reached this computer in 30 days - no longer awaited", d.id);
      settled = true;
    }
    if (settled) (void)(*db)->execute("DELETE FROM invoice_marks_due WHERE invoice_id = ?1", d.id);
  }
}

Result<Invoice> return_invoice_to_draft(store::Db& db, commands::AppHandle& app, const std::string& id) {
  struct Cleared {
    std::string ws_id;
    std::optional<std::int64_t> from, to;
    bool done = false;
  } cleared;
  auto done = store::in_transaction(db, [&]() -> Result<void> {
    {
      auto stmt = ZV_TRY(db.prepare_cached("SELECT provider, ws_id, period_start, period_end FROM invoices WHERE id = ?1"));
      ZV_CHECK(stmt.bind(1, id));
      if (!ZV_TRY(stmt.step())) return fail(kNoRows);
      const bool has_provider = !stmt.is_null(0);
      cleared.ws_id = stmt.text(1);
      if (!stmt.is_null(2)) cleared.from = stmt.int64(2);
      if (!stmt.is_null(3)) cleared.to = stmt.int64(3);
      stmt.reset();
      if (!has_provider) return fail(kNotRaisedInProvider);
    }
    ZV_CHECK(db.execute("UPDATE expenses SET invoice_id = NULL WHERE invoice_id = ?1", id));
    ZV_CHECK(db.execute(
        "UPDATE invoices SET status = 'draft', number = NULL, issue_date = NULL, finalised_at = NULL, "
        "business_snapshot = NULL, client_snapshot = NULL, paid_at = NULL, provider = NULL, "
        "provider_invoice_id = NULL, provider_number = NULL, provider_status = NULL, provider_deep_link = NULL, "
        "pushed_at = NULL, provider_attempt = NULL, numbered_online = NULL, issue_day = NULL WHERE id = ?1",
        id));
    ZV_CHECK(db.execute("DELETE FROM invoice_number_checks WHERE invoice_id = ?1", id));
    ZV_CHECK(note_return_to_draft(db, id));
    if (timer_running(app)) {
      if (!timetrack::timer_clear_invoice_stamp(app, id)) return fail(kCouldNotReleaseTime);
      cleared.done = true;
    }
    return {};
  });
  if (!done) {
    // The invoice stays finalised: its time is marked billed again, as finalising marked it.
    if (cleared.done) (void)mark_billed_time(db, app, id, MarkRoad::restore);
    return std::unexpected(done.error());
  }
  return load_invoice_lines(db, id);
}

void register_lifecycle_commands(commands::Dispatcher& d) {
  using namespace commands;
  using store::DbState;
  const auto sync = CommandKind::Sync;
  // Asynchronous: finalising online waits for the server twice, never on the UI thread.
  d.add(command("finalise_invoice", CommandKind::Async,
                params(State<DbState>("state"), Application{}, Arg<std::string>("id"), OptArg<std::string>("clientName"),
                       OptArg<bool>("stampSources")),
                [](DbState& state, AppHandle& app, const std::string& id, const std::optional<std::string>& client,
                   const std::optional<bool>& stamp) -> Result<Json> {
                  return finalise_invoice_command(app, state, id, client, stamp.value_or(true));
                }));
  // The invoices of the workspace finalised here whose PDF is not filed under the number
  // they hold now: confirmed (a number still checked may change), with the number their
  // PDF was filed under before, if any. With no workspace, those of every workspace, each
  // with its workspace's id and name (the program files them whatever screen is open).
  d.add(command("invoice_pdfs_due", sync,
                params(State<DbState>("state"), OptArg<std::string>("wsId"), OptArg<bool>("take")),
                [](DbState& state, const std::optional<std::string>& ws, const std::optional<bool>& take) -> Result<Json> {
                  auto db = ZV_TRY(state.lock("invoicing: invoice_pdfs_due"));
                  auto st = ZV_TRY(db->prepare_cached(
                      "SELECT i.id, i.number, p.filed_as, i.ws_id, (SELECT w.name FROM workspaces w WHERE w.id = "
                      "i.ws_id) FROM invoices i JOIN invoice_pdfs p ON p.invoice_id = i.id WHERE (?1 IS NULL OR "
                      "i.ws_id = ?1) AND i.status = 'finalised' AND i.number IS NOT NULL AND p.filed_as IS NOT "
                      "i.number AND NOT EXISTS (SELECT 1 FROM invoice_number_checks c WHERE c.invoice_id = i.id) "
                      "ORDER BY i.id"));
                  ZV_CHECK(st.bind(1, ws));
                  Json out = Json::array();
                  const std::int64_t now = invoicing_clock().now_ms();
                  while (ZV_TRY(st.step())) {
                    if (take.value_or(false)) {
                      auto& taken = pdfs_taken();
                      if (auto it = taken.find(st.text(0));
                          it != taken.end() && it->second.number == st.text(1) && now - it->second.at_ms < kPdfFilingMs)
                        continue;
                      taken[st.text(0)] = {st.text(1), now};
                    }
                    Json due{{"id", st.text(0)},
                             {"number", st.text(1)},
                             {"filedAs", st.is_null(2) ? Json(nullptr) : Json(st.text(2))}};
                    if (!ws) {
                      due["wsId"] = st.text(3);
                      due["wsName"] = st.is_null(4) ? Json(nullptr) : Json(st.text(4));
                    }
                    out.push_back(std::move(due));
                  }
                  return out;
                }));
  d.add(command("invoice_pdf_filed", sync,
                params(State<DbState>("state"), Arg<std::string>("id"), Arg<std::string>("number")),
                [](DbState& state, const std::string& id, const std::string& number) -> Result<Json> {
                  ZV_CHECK(checked_invoice_id(id, "invoice_pdf_filed"));
                  auto db = ZV_TRY(state.lock("invoicing: invoice_pdf_filed"));
                  ZV_CHECK(db->execute("UPDATE invoice_pdfs SET filed_as = ?2 WHERE invoice_id = ?1", id, number));
                  pdfs_taken().erase(id);
                  return Json(nullptr);
                }));
  d.add(command("set_invoice_paid", sync,
                params(State<DbState>("state"), Application{}, Arg<std::string>("id"), Arg<bool>("paid")),
                [](DbState& state, AppHandle& app, const std::string& id, bool paid) -> Result<Json> {
                  ZV_CHECK(checked_invoice_id(id, "set_invoice_paid"));
                  auto db = ZV_TRY(state.lock("invoicing: set_invoice_paid"));
                  ZV_CHECK(db->execute("UPDATE invoices SET paid_at = ?2 WHERE id = ?1 AND status = 'finalised'", id,
                                       paid ? std::optional<std::int64_t>(now_unix()) : std::nullopt));
                  if (db->changes() == 0) return fail(kNotFinalised);
                  return changed_invoice(app, serialize_invoice(ZV_TRY(load_invoice_lines(*db, id))));
                }));
  d.add(command("delete_invoice", sync, params(State<DbState>("state"), Application{}, Arg<std::string>("id")),
                [](DbState& state, AppHandle& app, const std::string& id) -> Result<void> {
                  ZV_CHECK(checked_invoice_id(id, "delete_invoice"));
                  auto db = ZV_TRY(state.lock("invoicing: delete_invoice"));
                  ZV_CHECK(refuse_while_raising(id));
                  ZV_CHECK(store::in_transaction(*db, [&]() -> Result<void> {
                    // No row is no refusal; a read that fails is, since the row may be finalised.
                    auto status = ZV_TRY(db->query_value<std::string>("SELECT status FROM invoices WHERE id = ?1", id));
                    if (status && *status == kFinalised) return fail(kFinalisedCantDelete);
                    ZV_CHECK(db->execute("DELETE FROM invoice_lines WHERE invoice_id = ?1", id));
                    return db->execute("DELETE FROM invoices WHERE id = ?1", id);
                  }));
                  invoice_gone(app, id);
                  return {};
                }));
}

}  // namespace zv::invoicing
