#include "sync/pull.h"
#include "sync/refused.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <chrono>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "store/transaction.h"
#include "sync/api.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/narrowing.h"
#include "sync/push.h"
#include "sync/recovery.h"
#include "sync/round.h"
#include "sync/runs.h"
#include "sync/wire.h"
#include "workspaces/window_registry.h"

namespace zv::sync {

namespace {

constexpr std::chrono::milliseconds kHoldWorthALine{500};

Guarded<std::optional<std::string>>& first_round_slot() {
  static Guarded<std::optional<std::string>> slot;
  return slot;
}

// The draft edits that issued copies of their invoices set aside: each kept in Kept
// changes, on the road a narrowing keeps unsent changes by, and told. What a later page of
// the same pull sets aside of an invoice joins its file, untold again.
using IssuedFiles = std::map<std::string, RecoveryFile>;
void keep_issued_drafts(commands::AppHandle& app, const std::string& account, std::vector<IssuedOverDraft>& drafts,
                        IssuedFiles& files) {
  for (auto& d : drafts) {
    auto [at, first] = files.try_emplace(d.invoice_id);
    RecoveryFile& file = at->second;
    file.workspace_id = d.workspace_id;
    file.workspace_name = d.workspace_name;
    file.area = std::string(kIssuedArea);
    if (!d.number.empty()) file.invoice_number = d.number;
    for (auto& r : d.records) file.records.push_back(std::move(r));
    auto kept = narrowing_rules(app, account, round_mark()).keep_unsent(file);
    if (!kept) {
      logf("sync: the draft edit of invoice {} set aside by its issued copy could not be kept - {}", d.invoice_id,
           kept.error().message);
    } else {
      file.path = *kept;
    }
    if (first)
      notices::alert_or_hold(app,
                             d.workspace_name.empty() ? std::nullopt : std::optional<std::string>(d.workspace_name),
                             kReplacedAlertTitle, issued_over_draft_text(d.number, kept.has_value()), "alert");
  }
  if (!drafts.empty()) app.emit("sync-unsent-changed", nullptr);
}

void tell_guarded(commands::AppHandle& app, const std::vector<GuardNotice>& told) {
  for (const auto& n : told)
    notices::alert_or_hold(app, n.workspace_name.empty() ? std::nullopt : std::optional<std::string>(n.workspace_name),
                           kReplacedAlertTitle, n.text, "alert");
}

// One page: the request, its status and the strict reader. The reply's text is dropped
// once read, so a page is in memory once.
Result<PullResp> fetch_page(const std::string& token, const std::string& path, bool account_pull) {
  auto r = ZV_TRY(direct({"GET", path, std::nullopt, token, {}, kPullBodyLimit}));
  if (account_pull && r.status == 426) return fail(kPullUpgradeText);
  if (account_pull && r.status == 401) return fail(kPullAuthText);
  ZV_CHECK(direct_status(r));
  if (!r.body_read) return fail(kDecodeText);
  std::string body = std::move(r.body);
  return read_pull_resp(body);
}

// The membership check of the pull: a failed request, or a reply without a list, changes
// nothing.
Result<std::uint64_t> check_memberships(commands::AppHandle& app, store::DbState& db, const ServerSession& who) {
  auto list = fetch_round_memberships(who.token);
  if (!list) return 0;
  std::vector<LostWorkspace> lost;
  std::vector<Narrowed> narrowed;
  Result<std::uint64_t> count = 0;
  {
    auto l = ZV_TRY(lock_for_account(db, "sync: membership check", who.account_id));
    auto rules = narrowing_rules(app, who.account_id, round_mark());
    rules.gaps = list->gaps;
    count = apply_membership_check(*l, list->memberships, rules, &lost, &narrowed);
  }
  if (!count) {
    logf("sync: membership check failed — {}", count.error().message);
    return 0;
  }
  tell_narrowed(app, narrowed, lost);
  return *count;
}

Result<std::uint64_t> pull_run(commands::AppHandle& app, store::DbState& db, const ServerSession& who,
                               ReplacedChanges& replaced, bool& freed) {
  std::uint64_t count = ZV_TRY(check_memberships(app, db, who));
  std::int64_t since = 0;
  {
    auto l = ZV_TRY(lock_for_account(db, "sync: pull cursor", who.account_id));
    since = stored_cursor(*l);
    // A discard settles only on a read of everything the server holds: one cut short by a
    // failure is read again from the start, not finished from where it stopped.
    if (since != 0 && ZV_TRY(discards_wait(*l))) {
      logf("sync: a discarded record waits for a pull from the start - reading from 0, not {}", since);
      since = 0;
    }
    guards_pull_begins(*l);
  }
  bool reset = false;
  IssuedFiles issued_files;
  // Read from the start to the end, the pull shows every record the server holds for the
  // account: a discarded record it did not bring is one the server does not have.
  bool from_start = since == 0;
  auto finished = [&]() -> Result<std::uint64_t> {
    {
      auto l = ZV_TRY(lock_for_account(db, "sync: pull done", who.account_id));
      freed = guards_pull_done(*l);
    }
    if (!from_start) return count;
    std::uint64_t gone = 0;
    {
      auto l = ZV_TRY(lock_for_account(db, "sync: discarded records", who.account_id));
      gone = ZV_TRY(settle_discarded(*l));
    }
    if (gone > 0) app.emit("sync-applied", Json(gone));
    return count;
  };
  for (;;) {
    auto page = ZV_TRY(fetch_page(who.token, fmt::format("/v1/sync/pull?since={}&limit={}", since, kPullPage), true));
    // Once per call: a server that lost its records must not send the client round in circles.
    if (page.server_max_seq && since > *page.server_max_seq && !reset) {
      logf("sync: cursor {} is AHEAD of the server's {} - resetting to 0 for a full re-pull", since,
           *page.server_max_seq);
      reset = true;
      {
        auto l = ZV_TRY(lock_for_account(db, "sync: pull cursor reset", who.account_id));
        if (auto stored = sync_state_set(*l, "cursor", "0"); !stored)
          logf("sync: storing the cursor reset failed — {}; going on from 0", stored.error().message);
      }
      since = 0;
      from_start = true;
      continue;
    }
    if (since == 0) {
      auto l = ZV_TRY(lock_for_account(db, "sync: first pull", who.account_id));
      record_first_pull(*l, !page.changes.empty());
    }
    if (page.changes.empty()) return finished();

    const std::size_t n = page.changes.size();
    workspaces::note_recent_action(app, fmt::format("sync apply {} changes", n));
    const auto started = std::chrono::steady_clock::now();
    PageOutcome out;
    std::vector<LostWorkspace> deleted;
    {
      auto l = ZV_TRY(lock_for_account(db, "sync: pull apply", who.account_id));
      // Workspaces the page deletes (on another computer of the account), as they were here.
      std::vector<LostWorkspace> going;
      for (const auto& c : page.changes)
        if (c.collection == "workspaces" && c.deleted)
          if (auto w = read_lost_workspace(*l, c.id)) going.push_back({w->id, w->name, {}, std::nullopt});
      PageApply how;
      how.cursor = page.cursor;
      out = ZV_TRY(apply_page(*l, page, how));
      // Not looked at, a discarded record the server holds would go at the end: the pull
      // stops, and the next one reads from the start again.
      ZV_CHECK(note_pulled_for_discard(*l, page.changes));
      for (auto& w : going) {
        auto still = (*l).query_value<std::int64_t>("SELECT 1 FROM main.workspaces WHERE id = ?1", w.id);
        if (still && !*still) deleted.push_back(std::move(w));
      }
      const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (held > kHoldWorthALine)
        logf("sync: pull apply held the DB for {}ms ({} records) - UI was queued behind this", held.count(), n);
    }
    page.changes.clear();
    page.changes.shrink_to_fit();
    for (auto& lost : out.replaced) replaced.add(std::move(lost));
    const bool lines_short =
        std::any_of(out.issued.begin(), out.issued.end(), [](const IssuedOverDraft& d) { return d.lines_short; });
    keep_issued_drafts(app, who.account_id, out.issued, issued_files);
    tell_guarded(app, out.told);
    // A workspace deleted elsewhere is told of once, as gone; what this computer had
    // waiting in it (in this pull or the push before it) is not told again as replaced.
    for (const auto& w : deleted) replaced.drop_workspace(w.id);
    tell_workspaces_lost(app, deleted);

    auto* hooks = app.states().try_get<PullHooks>();
    if (hooks && hooks->roaming && !out.roaming.empty()) hooks->roaming(app, out.roaming);
    if (hooks && hooks->live)
      for (const auto& record : out.live) hooks->live(app, record);
    count += n > out.live.size() ? n - out.live.size() : 0;
    // Live timer records come every round while a teammate's timer runs: they are not
    // workspaces arriving.
    if (n > out.live.size()) app.emit("sync-pulling", Json(n));
    if (lines_short) {
      logf("sync: an issued invoice lacks lines the draft edit here took out - pulling again from the start");
      {
        auto l = ZV_TRY(lock_for_account(db, "sync: pull cursor reset", who.account_id));
        if (auto stored = sync_state_set(*l, "cursor", "0"); !stored)
          logf("sync: storing the cursor reset failed — {}; going on from 0", stored.error().message);
      }
      since = 0;
      from_start = true;
      continue;
    }
    if (!page.has_more) return finished();
    if (page.cursor <= since) {
      logf("sync: the server's cursor did not move past {} - this pull stops here", since);
      return count;
    }
    since = page.cursor;
  }
}

}  // namespace

PullHooks& pull_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<PullHooks>()) return *h;
  return states.emplace<PullHooks>();
}

std::int64_t stored_cursor(store::Db& db) {
  const auto text = sync_state_get(db, "cursor");
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return v;
}

Result<std::uint64_t> pull_changes(commands::AppHandle& app, store::DbState& db, SyncSession& session,
                                   ReplacedChanges* replaced, bool* freed) {
  const auto who = session_now(session);
  if (!who) return 0;
  ReplacedChanges own;
  auto& into = replaced ? *replaced : own;
  bool let_go = false;
  // Pages applied before a failure stay applied, and so do the replacements they made.
  auto pulled = account_runs().run<std::uint64_t>(
      who->account_id, "pull", [&]() -> Result<std::uint64_t> { return pull_run(app, db, *who, into, let_go); });
  if (freed) *freed = let_go;
  announce_replaced(app, own);
  return pulled;
}

Result<std::uint64_t> backfill_workspace(commands::AppHandle& app, const std::string& token,
                                         const std::string& workspace_id) {
  auto& db = app.states().get<store::DbState>();
  std::string account;
  {
    auto l = ZV_TRY(db.lock("sync: workspace backfill"));
    account = l.account_id();
  }
  ReplacedChanges replaced;
  auto fetched = account_runs().run<std::uint64_t>(account, "backfill:" + workspace_id, [&]() -> Result<std::uint64_t> {
    std::int64_t since = 0;
    std::uint64_t records = 0, rate_rows = 0;
    const std::string ws = percent_encode(workspace_id);
    IssuedFiles issued_files;
    for (;;) {
      auto page = ZV_TRY(fetch_page(
          token, fmt::format("/v1/sync/pull?workspaceId={}&since={}&limit={}", ws, since, kPullPage), false));
      if (page.changes.empty()) break;
      PageOutcome out;
      {
        auto l = ZV_TRY(lock_for_account(db, "sync: workspace backfill apply", account));
        PageApply how;
        how.backfill = true;
        how.workspace_id = workspace_id;
        out = ZV_TRY(apply_page(*l, page, how));
        // The workspace's own pull shows the server holds what it brings.
        if (auto noted = note_pulled_for_discard(*l, page.changes); !noted)
          logf("sync: discarded records not looked at - {}", noted.error().message);
        rate_rows += out.rate_rows;
        for (auto& lost : out.replaced) replaced.add(std::move(lost));
      }
      keep_issued_drafts(app, account, out.issued, issued_files);
      tell_guarded(app, out.told);
      records += page.changes.size();
      if (!page.has_more) break;
      if (page.cursor <= since) {
        logf("sync: the server's cursor did not move past {} - the backfill of {} stops here", since, workspace_id);
        break;
      }
      since = page.cursor;
    }
    if (records == 0) return 0;
    app.emit("sync-applied", Json(records));
    app.emit("calendar-changed", nullptr);
    logf("sync: workspace backfill {} \u2014 {} records ({} rate rows)", workspace_id, records, rate_rows);
    return records;
  });
  announce_replaced(app, replaced);
  return fetched;
}

void record_first_pull(store::Db& db, bool had_data) {
  if (sync_state_get(db, "first_pull")) return;
  (void)sync_state_set(db, "first_pull", had_data ? "had-data" : "empty");
  logf("sync: first pull on this computer - the cloud {}",
       had_data ? "already holds this account" : "is empty (a brand-new account)");
  if (had_data) return;
  // Every row here now was made here; the rows journalled are these and no others. Left to a
  // later round, the backfill would also send a team workspace's rows its own backfill
  // brought in meanwhile, stamped as this computer's newest change, over the owner's.
  if (auto r = run_backfill(db); !r) {
    logf("sync: backfill at the first pull failed - {}", r.error().message);
    return;
  }
  // Every row has just been journalled with its workspace as it stands: the repair of rows
  // journalled without one has nothing left to add, and would send pulled rows too.
  if (auto r = sync_state_set(db, "derived_ws_repair", "1"); !r)
    logf("sync: derived-ws repair marker not stored - {}", r.error().message);
}

Result<std::uint64_t> run_backfill(store::Db& db) {
  const auto backfilled = sync_state_get(db, "backfilled");
  const auto first_pull = sync_state_get(db, "first_pull");
  if (backfilled == "3") return 0;
  if (!backfilled) {
    if (!first_pull) return 0;
    if (*first_pull != "empty") {
      ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
        ZV_CHECK(sync_state_set(db, "backfilled", "3"));
        return sync_state_set(db, "derived_ws_repair", "1");
      }));
      log_line("sync: backfill not needed - this account already lives in the cloud, nothing on this computer pre-dates it");
      return 0;
    }
  }
  std::uint64_t count = 0;
  ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
    for (const auto& t : SYNCED_TABLES) {
      if (!main_table_exists(db, t.table)) continue;
      const std::string ws = outbox_workspace_expr(t.table, fmt::format("main.\"{}\"", t.table), "main.");
      std::vector<std::pair<std::string, std::optional<std::string>>> rows;
      {
        auto st = ZV_TRY(db.prepare(fmt::format("SELECT \"{}\", {} FROM main.\"{}\"", t.key, ws, t.table)));
        while (ZV_TRY(st.step())) {
          if (st.is_null(0)) {
            logf("sync: backfill skipped a {} row without a key", t.table);
            continue;
          }
          rows.emplace_back(st.text(0), st.opt_text(1));
        }
      }
      for (const auto& [key, workspace] : rows) ZV_CHECK(journal_change(db, t.collection, key, false, workspace));
      count += rows.size();
    }
    return sync_state_set(db, "backfilled", "3");
  }));
  logf("sync: backfilled {} rows into the outbox", count);
  return count;
}

void set_first_round_account(std::string account_id) {
  if (auto l = first_round_slot().lock()) **l = std::move(account_id);
}

bool claim_first_round(const std::string& account_id) {
  auto l = first_round_slot().lock();
  if (!l || (**l && ***l == account_id)) return false;
  **l = account_id;
  return true;
}

bool is_first_round_done(SyncSession& session) {
  const auto account = current_account_id(session);
  if (!account) return false;
  auto l = first_round_slot().lock();
  if (!l || !**l) return false;
  return ***l == *account;
}

bool first_round_pending(commands::AppHandle& app) {
  auto* session = app.states().try_get<SyncSession>();
  if (!session) return false;
  const auto account = current_account_id(*session);
  if (!account) return false;
  auto l = first_round_slot().lock();
  if (!l) return false;
  return !**l || ***l != *account;
}

std::optional<std::string> current_account_email(SyncSession& session) {
  auto l = session.slot.lock();
  if (!l || !**l) return std::nullopt;
  return (**l)->account_email;
}

Result<void> dismiss_pending_workspace(store::DbState& db, SyncSession& session, const std::string& id) {
  const auto token = current_session_token(session);
  if (!token) return fail(kNotSignedIn);
  const std::string segment = ZV_TRY(path_segment(id));
  ZV_CHECK(api_post(endpoints().api + "/v1/migration/pending/" + segment + "/dismiss", *token, std::nullopt));
  // The server has dropped it: the placeholder goes here too (a failure leaves it for the next pull).
  if (auto l = db.lock("sync: dismiss pending workspace"); l && main_table_exists(**l, "pending_workspaces"))
    (void)(*l)->execute("DELETE FROM main.pending_workspaces WHERE id = ?1", id);
  return {};
}

}  // namespace zv::sync
