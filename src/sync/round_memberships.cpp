#include "sync/round_memberships.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/guarded.h"
#include "core/log.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/narrowing.h"
#include "sync/pull.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// Per account, so that a teammate signing in on this computer gets backfills of their own.
Guarded<std::set<std::pair<std::string, std::string>>>& run_set() {
  static Guarded<std::set<std::pair<std::string, std::string>>> set;
  return set;
}

// True when the id was new to the set; false when it was there or the lock is poisoned.
bool insert_backfilled(const std::string& account, const std::string& ws) {
  auto l = run_set().lock();
  return l && (**l).emplace(account, ws).second;
}

std::vector<std::string> membership_ids(const std::vector<RoundMembership>& list) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& m : list)
    if (seen.insert(m.workspace_id).second) ids.push_back(m.workspace_id);
  return ids;
}

void owner_band_purge(RoundContext& ctx, const std::vector<RoundMembership>& list) {
  const std::string marker = "owner_band_purge:" + ctx.account_id;
  auto l = ctx.lock("sync: owner-band purge");
  if (!l) return;
  auto& db = **l;
  if (sync_state_get(db, marker) == "1") return;
  bool ok = true;
  std::uint64_t total = 0;
  if (main_table_exists(db, "billing_rates")) {
    std::set<std::string> not_owned;
    for (const auto& m : list)
      if (m.role != "owner") not_owned.insert(m.workspace_id);
    std::vector<std::string> keyed;
    auto listed = [&]() -> Result<void> {
      auto st = ZV_TRY(db.prepare("SELECT DISTINCT workspace_id FROM main.billing_rates WHERE person_id = ?1"));
      ZV_CHECK(st.bind_all(ctx.account_id));
      while (ZV_TRY(st.step()))
        if (!st.is_null(0)) keyed.push_back(st.text(0));
      return {};
    }();
    if (!listed) {
      ok = false;
      logf("sync: owner-band purge failed \u2014 {}", listed.error().message);
    }
    for (const auto& ws : keyed) {
      if (not_owned.contains(ws)) continue;
      // Journalled like any local delete: the next push removes the rows on the server too.
      auto done = db.execute("DELETE FROM main.billing_rates WHERE person_id = ?1 AND workspace_id = ?2",
                             ctx.account_id, ws);
      if (!done) {
        ok = false;
        logf("sync: owner-band purge {} failed \u2014 {}", ws, done.error().message);
        continue;
      }
      total += static_cast<std::uint64_t>(db.changes());
    }
  }
  if (total > 0)
    logf("A53 owner-band purge: removed {} rate row(s) keyed to my own account on workspaces I own", total);
  if (ok) (void)sync_state_set(db, marker, "1");
}

void grant_backfill(RoundContext& ctx, const std::vector<RoundMembership>& list) {
  std::vector<std::string> missing;
  {
    auto l = ctx.lock("sync: grant backfill list");
    if (!l) return;
    missing = workspaces_missing_locally(**l, list);
  }
  for (const auto& ws : missing) {
    {
      auto l = ctx.lock("sync: grant backfill marker");
      if (!l) return;
      // Any row at all, whatever its value, means done.
      auto row = (**l).query_value<std::int64_t>("SELECT 1 FROM main.sync_state WHERE key = ?1", "grant_backfill:" + ws);
      if (row && *row) continue;
    }
    if (!insert_backfilled(ctx.account_id, ws)) continue;
    logf("sync: new membership {} has no local workspaces row (member sweep this run: {}) - backfilling", ws,
         ctx.member_sweep_ran ? "ran" : "skipped");
    auto r = backfill_workspace(ctx.app, ctx.token, ws);
    if (!r) {
      if (!ctx.bound()) return;
      logf("sync: grant backfill {} failed \u2014 {}", ws, r.error().message);
      continue;
    }
    auto l = ctx.lock("sync: grant backfill marker");
    if (!l) return;
    (void)sync_state_set(**l, "grant_backfill:" + ws, "1");
  }
}

// The financial scrub when it is due, then the CRM grants: one memberships read, judged by
// the narrowing rule as a whole, and told once the lock is let go.
void crm_backfill(RoundContext& ctx, const MembershipsReply& reply, bool scrub_due) {
  const auto& list = reply.memberships;
  std::vector<CrmBackfillNeed> needs;
  std::vector<Narrowed> narrowed;
  {
    auto l = ctx.lock("sync: CRM enforcement");
    if (!l) return;
    auto& db = **l;
    auto rules = narrowing_rules(ctx.app, ctx.account_id, round_mark());
    rules.gaps = reply.gaps;
    MembershipRead read(db, list, std::move(rules));
    if (scrub_due) {
      bool incomplete = false;
      scrub_member_financials(list, ctx.account_id, read, &incomplete);
      // A workspace the read could not read may be one where the account is a member.
      if (!incomplete && !reply.gaps.any()) (void)sync_state_set(db, "fin_scrub:" + ctx.account_id, "1");
    }
    needs = enforce_crm_access(db, list, read);
    if (auto noted = read.finish(); !noted) logf("sync: noting the memberships' roles failed \u2014 {}", noted.error().message);
    narrowed = read.narrowed();
  }
  tell_narrowed(ctx.app, narrowed, {});
  for (const auto& need : needs) {
    if (!ctx.bound()) return;
    logf("sync: CRM grant on {} - backfilling", need.workspace_id);
    auto r = backfill_workspace(ctx.app, ctx.token, need.workspace_id);
    if (!r) {
      if (!ctx.bound()) return;
      logf("sync: CRM backfill {} failed \u2014 {}", need.workspace_id, r.error().message);
      continue;
    }
    auto l = ctx.lock("sync: CRM backfill markers");
    if (!l) return;
    if (need.contacts) (void)sync_state_set(**l, "crm_bf:contacts:" + need.workspace_id, "1");
    if (need.funnel) (void)sync_state_set(**l, "crm_bf:funnel:" + need.workspace_id, "1");
  }
}

}  // namespace

bool backfilled_this_run(const std::string& account_id, const std::string& workspace_id) {
  auto l = run_set().lock();
  return l && (**l).contains(std::pair(account_id, workspace_id));
}

Result<std::uint64_t> run_member_backfill(RoundContext& ctx) {
  {
    auto l = ctx.lock("sync: member backfill marker");
    if (!l) return 0;
    // Exactly "4": "4 " or an older version's "3" is not done.
    ctx.member_sweep_ran = sync_state_get(**l, "member_backfill") != "4";
  }
  if (!ctx.member_sweep_ran) return 0;
  auto list = fetch_round_memberships(ctx.token);
  if (!list) {
    if (ctx.bound()) logf("sync: memberships fetch failed \u2014 {}", list.error().message);
    return 0;
  }
  bool all = list->complete();
  for (const auto& ws : membership_ids(list->memberships)) {
    // Later rounds retry only the workspaces that failed.
    if (backfilled_this_run(ctx.account_id, ws)) continue;
    if (!ctx.bound()) return 0;
    auto r = backfill_workspace(ctx.app, ctx.token, ws);
    if (!r) {
      if (!ctx.bound()) return 0;
      all = false;
      logf("sync: member backfill {} failed \u2014 {}", ws, r.error().message);
      continue;
    }
    insert_backfilled(ctx.account_id, ws);
  }
  if (!all) return 0;
  auto l = ctx.lock("sync: member backfill marker");
  if (l) (void)sync_state_set(**l, "member_backfill", "4");
  return 0;
}

Result<std::uint64_t> run_membership_refresh(RoundContext& ctx) {
  // An empty account id turns the per-account jobs off: their markers are neither read nor written.
  const bool per_account = !ctx.account_id.empty();
  bool scrub_due = false;
  if (per_account) {
    auto l = ctx.lock("sync: financial scrub marker");
    if (!l) return 0;
    scrub_due = sync_state_get(**l, "fin_scrub:" + ctx.account_id) != "1";
  }
  auto& cache = ctx.app.states().get<MembershipCache>();
  // Read before the request: a sign-out or adoption meanwhile makes this fill stale.
  const auto generation = cache.generation();
  auto reply = fetch_memberships_reply(ctx.token);
  auto list = reply ? read_memberships_reply(*reply) : std::unexpected(reply.error());
  if (!list) {
    if (ctx.bound()) logf("sync: memberships fetch failed \u2014 {}", list.error().message);
    return 0;
  }
  if (!ctx.bound()) return 0;
  auto held = *list;
  {
    auto l = ctx.lock("sync: held roles");
    if (!l) return 0;
    keep_held_owners(**l, held.memberships);
  }
  // The round reads the list anyway: the screens that show it wait for this word instead of
  // asking the server on their own timers.
  if (fill_membership_cache(cache, generation, held) && cache.note_reply(generation, reply->dump()))
    ctx.app.emit("memberships-changed", nullptr);
  // The purge takes rates of every workspace the read does not show as another's: a read
  // that could not read them all leaves it for a later one.
  if (per_account && list->complete()) owner_band_purge(ctx, list->memberships);
  grant_backfill(ctx, list->memberships);
  crm_backfill(ctx, *list, per_account && scrub_due);
  return 0;
}

}  // namespace zv::sync
