// The sharing pass, the status of a workspace's sharing, the confirmation of a changed key,
// the cards and the commands over them, and the round's password sharing step.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "commands/command.h"
#include "core/log.h"
#include "store/settings.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/teams.h"
#include "store/crypto.h"
#include "vault/entry_blob.h"
#include "vault/credentials.h"
#include "vault/sharing.h"
#include "vault/vault.h"
#include "vault/schema.h"
#include "vault/vault_sync.h"

namespace zv::vault {

using store::Blob;
using store::DbState;

namespace {

constexpr const char* kDbBusy = "db busy";
constexpr std::int64_t kReconcileEveryMs = 600'000;
// Passes a card for a key drawn elsewhere waits for the entries sealed with it.
constexpr int kCardWaits = 5;

// What the last pass saw of the memberships: a reply changed since (a teammate joined or
// accepted, a grant changed) makes the next round's pass due at once.
struct SharingPassCue {
  std::atomic<std::uint64_t> memberships_seen{0};
};

std::uint64_t membership_changes(commands::AppHandle& app) {
  auto* cache = app.states().try_get<sync::MembershipCache>();
  return cache ? cache->reply_changes() : 0;
}

// Passes never overlap, whoever starts them: the round, a command, a confirmation.
std::mutex& pass_mutex() {
  static std::mutex m;
  return m;
}

struct Who {
  std::string token;
  std::string account_id;
};
std::optional<Who> signed_in(commands::AppHandle& app) {
  auto* s = app.states().try_get<sync::SyncSession>();
  if (!s) return std::nullopt;
  auto server = sync::current_server_session(*s);
  if (!server || server->token.empty() || server->account_id.empty()) return std::nullopt;
  return Who{server->token, server->account_id};
}

Result<DbState::Lock> busy_lock(DbState& db, const char* holder) {
  auto l = db.lock(holder);
  if (!l) return fail(kDbBusy);
  return std::move(*l);
}

const sync::RosterMember* roster_member(const sync::Roster& r, std::string_view account) {
  for (const auto& m : r.active_members)
    if (m.account_id == account) return &m;
  return nullptr;
}

std::int64_t wall_now(commands::AppHandle& app) {
  auto* v = app.states().try_get<VaultState>();
  return v ? now_unix_ms(v->clock()) : now_unix_ms(RealClock::instance());
}

// The sharing members of a team vault as the last pass found them, by account.
std::string member_list_key(const std::string& vault_id) { return "sharing_members_" + vault_id; }

// After another computer of this account drew a new key for the vault (a teammate lost
// access there), the same card as on that computer: the teammates this computer last saw
// sharing and no longer does, and the sites of the vault's live entries. The members seen
// now are kept for the next time either way.
std::vector<RevokeCard> cards_for_rekey_elsewhere(DbState& db, VaultState& vault, const std::string& vault_id,
                                                  const std::string& ws, const std::vector<SharingMember>& members) {
  auto locked = db.lock("pwshare: rekeyed elsewhere");
  if (!locked) return {};
  store::Db& d = **locked;
  std::string now_list;
  for (const auto& m : members) now_list += m.account_id + "\n";
  const auto waits_key = "rekeyed_waits_" + vault_id;
  if (vault_sync_state_get(d, "rekeyed_" + vault_id) != std::optional<std::string>("1")) {
    (void)vault_sync_state_set(d, member_list_key(vault_id), now_list);
    return {};
  }
  const auto before = vault_sync_state_get(d, member_list_key(vault_id)).value_or("");
  // The wraps this computer made for teammates no longer sharing were of the key the other
  // computer drew away: left standing here, this computer's own plan would take the teammate
  // out a second time, with yet another key and card. Put down here alone (the other
  // computer's removal is what the server keeps), and the teammate goes on the card.
  std::vector<std::string> stale;
  if (auto st = d.prepare("SELECT recipient_user_id FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id != ?2 "
                          "AND deleted = 0");
      st && st->bind_all(vault_id, std::string(kLocalUser))) {
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      if (now_list.find(st->text(0) + "\n") == std::string::npos) stale.push_back(st->text(0));
    }
    st->reset();
  }
  std::string seen = before;
  for (const auto& account : stale) {
    (void)d.execute("UPDATE vault_keys SET deleted = 1, dirty = 0 WHERE vault_id = ?1 AND recipient_user_id = ?2",
                    vault_id, account);
    if (seen.find(account + "\n") == std::string::npos) seen += account + "\n";
  }
  std::vector<CardItem> items;
  {
    auto vl = vault.lock();
    const store::SecretBytes* key = nullptr;
    if (vl && **vl)
      if (auto it = (***vl).vault_keys.find(vault_id); it != (***vl).vault_keys.end()) key = &it->second;
    std::size_t unread = 0;
    if (!key) {
      unread = 1;  // the mark stays for a pass with the key at hand
    } else if (auto st = d.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 ORDER BY rowid");
               st && st->bind_all(vault_id)) {
      while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        auto plain = store::open_sealed(key->view(), st->blob(0));
        std::optional<EntryBlob> blob;
        if (plain)
          if (auto b = read_entry_blob(plain->view())) blob = std::move(*b);
        if (!blob) {
          ++unread;
          continue;
        }
        items.push_back({blob->origin, blob->username});
        blob->wipe();
      }
    }
    // The new key can come a pull before the entries sealed with it: the card waits for
    // them (a few passes at most), or it would name no site. Who was seen sharing is kept
    // for it meanwhile.
    if (unread > 0) {
      const auto waited = vault_sync_state_get(d, waits_key).value_or("");
      const int n = waited.size() == 1 && waited[0] >= '0' && waited[0] <= '9' ? waited[0] - '0' : 0;
      if (!key || n < kCardWaits) {
        if (key) (void)vault_sync_state_set(d, waits_key, std::to_string(n + 1));
        (void)vault_sync_state_set(d, member_list_key(vault_id), seen);
        return {};
      }
    }
  }
  std::vector<std::string> gone;
  for (std::size_t at = 0; at < seen.size();) {
    const auto end = seen.find('\n', at);
    const auto account = seen.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!account.empty() && now_list.find(account + "\n") == std::string::npos) gone.push_back(account);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  (void)vault_sync_state_set(d, member_list_key(vault_id), now_list);
  (void)vault_sync_state_set(d, "rekeyed_" + vault_id, "0");
  (void)d.execute("DELETE FROM vault_sync_state WHERE k = ?1", waits_key);
  // Who it was is known only when this computer saw them sharing before; the card still
  // names the sites.
  if (gone.empty()) gone.push_back("");
  // The owner's wrap of the new key carries the other computer's stamp: the re-key as that
  // computer marked its own card.
  std::string rekey;
  if (auto stamp = d.query_value<std::int64_t>(
          "SELECT updated_at FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2 AND deleted = 0", vault_id,
          std::string(kLocalUser));
      stamp && *stamp)
    rekey = rekey_mark(vault_id, **stamp);
  std::vector<RevokeCard> cards;
  for (const auto& account : gone) cards.push_back({ws, account, items, rekey});
  return cards;
}

Result<ReconcileSummary> reconcile_locked(commands::AppHandle& app) {
  ReconcileSummary sum;
  const auto who = signed_in(app);
  if (!who) return sum;
  // What this pass sees of the memberships; noted only once it has run to the end, so that a
  // pass that fails half-way is due again next round.
  const auto memberships_now = membership_changes(app);
  auto& db = app.states().get<DbState>();
  auto& vault = app.states().get<VaultState>();

  // Migration candidates. Nothing moves into a team vault before the user accepted what
  // sharing means, whatever the roster grants.
  bool consented = false;
  {
    auto l = ZV_TRY(busy_lock(db, "pwshare: consent"));
    consented = store::get_app_setting(*l, "pwshare_consent_ack") == std::optional<std::string>("1");
  }
  auto memberships = consented ? sync::fetch_memberships(who->token) : Result<std::vector<sync::Membership>>{};
  std::vector<MigrationItem> candidates;
  for (const auto& m : memberships ? *memberships : std::vector<sync::Membership>{}) {
    if (m.member_count < 2 || (m.role != "owner" && m.role != "admin")) continue;
    {
      auto l = ZV_TRY(busy_lock(db, "pwshare: mode"));
      if (store::password_sharing_mode(*l, m.workspace_id) != "all") continue;
    }
    if (m.role == "owner") {
      auto roster = fetch_team_roster(who->token, m.workspace_id);
      if (!roster) continue;
      bool someone = false;
      for (const auto& r : roster->active_members)
        if (r.account_id != who->account_id && can_share_creds(r.role, r.permissions)) someone = true;
      if (someone) candidates.push_back({m.workspace_id, true});
    } else if (can_share_creds(m.role, m.permissions)) {
      candidates.push_back({m.workspace_id, false});
    }
  }
  if (!candidates.empty()) {
    auto moved = migrate_workspace_vault_to_team(db, vault, candidates);
    if (moved) {
      sum.migrated = moved->migrated;
    } else {
      logf("PWSHARE-2 migration skipped: {}", moved.error().message);
    }
  }

  // The user's own team vaults.
  std::vector<std::pair<std::string, std::string>> vaults;
  {
    auto l = ZV_TRY(busy_lock(db, "pwshare: team vaults"));
    if (auto st = l->prepare("SELECT vault_id, COALESCE(workspace_id, '') FROM vaults WHERE kind = 'team' AND "
                                "origin = 'mine' AND deleted = 0")) {
      while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        vaults.emplace_back(st->text(0), st->text(1));
      }
    }
  }
  std::vector<TeamVaultPlan> plans;
  std::vector<RevokeCard> outcome_elsewhere;
  for (const auto& [vault_id, ws] : vaults) {
    if (ws.empty()) continue;
    auto keys = fetch_team_member_keys(who->token, ws);
    if (!keys || keys->refused) continue;
    auto roster = fetch_team_roster(who->token, ws);
    if (!roster) continue;
    const auto members = sharing_members(keys->members, *roster, who->account_id);
    for (auto& card : cards_for_rekey_elsewhere(db, vault, vault_id, ws, members)) outcome_elsewhere.push_back(std::move(card));
    auto l = ZV_TRY(busy_lock(db, "pwshare: plan"));
    // The vault's pins in one commit rather than one per member.
    VaultPlanning planning;
    (void)store::in_transaction(*l, [&]() -> Result<void> {
      planning = plan_team_vault(*l, vault_id, members, wall_now(app));
      return {};
    });
    sum.waiting += planning.waiting;
    sum.blocked += planning.blocked;
    if (planning.plan) plans.push_back(std::move(*planning.plan));
  }
  RotationOutcome outcome;
  if (!plans.empty()) {
    outcome = ZV_TRY(rotate_team_vault(db, vault, plans));
    sum.wrapped = outcome.wrapped;
    sum.rotated = outcome.rotated;
  }
  for (auto& card : outcome_elsewhere) outcome.cards.push_back(std::move(card));
  if (!outcome_elsewhere.empty()) sum.rotated += static_cast<std::uint32_t>(outcome_elsewhere.size());
  {
    auto l = ZV_TRY(busy_lock(db, "pwshare: cards"));
    const auto now = wall_now(app);
    store_revoke_cards(*l, outcome.cards, now);
    (void)l->execute("INSERT INTO vault_sync_state (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = ?2",
                        std::string("last_reconcile_ms"), std::to_string(now));
    // A teammate still without a key (no vault yet) is looked for again every round, so
    // the wrap follows soon after they set one up.
    (void)l->execute("INSERT INTO vault_sync_state (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = ?2",
                     std::string("reconcile_waiting"), std::to_string(sum.waiting));
  }
  if (auto* cue = app.states().try_get<SharingPassCue>()) cue->memberships_seen = memberships_now;
  if (!outcome.cards.empty()) app.emit("pwshare-cards-changed", Json(outcome.cards.size()));
  if (sum.wrapped + sum.rotated + sum.migrated != 0) app.emit("pwshare-status-changed", Json(nullptr));
  if (sum.migrated != 0) app.emit(kVaultChangedEvent, Json(sum.migrated));
  return sum;
}

// The vault push after a pass that changed wraps or entries.
void push_after(commands::AppHandle& app, const ReconcileSummary& s) {
  if (s.wrapped + s.rotated + s.migrated == 0) return;
  auto* session = app.states().try_get<sync::SyncSession>();
  const auto token = session ? sync::current_session_token(*session) : std::nullopt;
  if (!token) return;
  auto& db = app.states().get<DbState>();
  (void)sync_vault_step(
      [&](const char* holder) -> std::optional<DbState::Lock> {
        auto l = db.lock(holder);
        if (!l) return std::nullopt;
        return std::move(*l);
      },
      *token);
}

Json card_json(const store::Stmt& st) {
  auto items = read_card_items(st.text(3));
  Json list = Json::array();
  if (items)
    for (const auto& i : *items) list.push_back(Json{{"site", i.site}, {"username", i.username}});
  return Json{{"id", st.text(0)},
              {"workspaceId", st.text(1)},
              {"memberLabel", st.text(2)},
              {"items", std::move(list)},
              {"createdAt", st.int64(4)}};
}

}  // namespace

void want_sharing_pass(store::Db& db) {
  (void)db.execute("DELETE FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
}

Json to_json(const ReconcileSummary& s) {
  return Json{{"wrapped", s.wrapped}, {"rotated", s.rotated}, {"waiting", s.waiting}, {"blocked", s.blocked},
              {"migrated", s.migrated}};
}

Result<ReconcileSummary> pwshare_reconcile(commands::AppHandle& app) {
  std::lock_guard pass(pass_mutex());
  return reconcile_locked(app);
}

bool pwshare_reconcile_due(commands::AppHandle& app) {
  if (!vault_is_unlocked(app)) return false;
  auto& db = app.states().get<DbState>();
  if (auto* cue = app.states().try_get<SharingPassCue>(); cue && cue->memberships_seen != membership_changes(app))
    return true;
  std::optional<std::string> stamp;
  {
    auto l = db.lock("pwshare: due");
    if (!l) return false;
    auto v = (*l)->query_value<std::string>("SELECT v FROM vault_sync_state WHERE k = 'last_reconcile_ms'");
    if (v && *v) stamp = **v;
    auto waiting = (*l)->query_value<std::string>("SELECT v FROM vault_sync_state WHERE k = 'reconcile_waiting'");
    if (waiting && *waiting && **waiting != "0") return true;
    // A key drawn on another computer of this account: its card is put up here too.
    auto rekeyed = (*l)->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM vault_sync_state WHERE substr(k, 1, 8) = 'rekeyed_' AND v = '1'");
    if (rekeyed && *rekeyed && **rekeyed > 0) return true;
  }
  std::int64_t last = 0;
  if (stamp) {
    try {
      std::size_t used = 0;
      last = std::stoll(*stamp, &used);
      if (used != stamp->size()) last = 0;
    } catch (...) {
      last = 0;
    }
  }
  return wall_now(app) - last > kReconcileEveryMs;
}

Result<ReconcileSummary> pwshare_confirm_member_key(commands::AppHandle& app, const std::string& account_id) {
  std::lock_guard pass(pass_mutex());
  if (account_id.empty()) return fail(kNothingPending);
  {
    auto& db = app.states().get<DbState>();
    auto l = ZV_TRY(db.lock("pwshare: confirm"));
    const auto now = wall_now(app);
    ZV_CHECK(store::in_transaction(*l, [&]() -> Result<void> {
      ZV_CHECK(l->execute("UPDATE vault_member_pins SET public_key = pending_key, pending_key = NULL, pinned_at = ?2 "
                             "WHERE account_id = ?1 AND pending_key IS NOT NULL",
                             account_id, now));
      if (l->changes() == 0) return fail(kNothingPending);
      return l->execute("UPDATE vault_keys SET deleted = 1, dirty = 1, updated_at = ?2 WHERE recipient_user_id = ?1",
                           account_id, now);
    }));
  }
  return reconcile_locked(app);
}

Result<Json> pwshare_status(commands::AppHandle& app, const std::string& workspace_id) {
  const auto who = signed_in(app);
  if (!who) return fail("not signed in");
  auto& db = app.states().get<DbState>();
  std::optional<std::string> team_vault;
  bool vault_exists = false;
  std::int64_t shared_entries = 0, own_entries = 0;
  bool consent = false;
  std::string mode;
  {
    auto l = ZV_TRY(db.lock("pwshare: status"));
    if (auto st = l->prepare("SELECT vault_id, origin FROM vaults WHERE kind = 'team' AND workspace_id = ?1 AND "
                                "deleted = 0");
        st && st->bind_all(workspace_id)) {
      if (auto more = st->step(); more && *more) {
        team_vault = st->text(0);
        vault_exists = !st->text(1).empty();
      }
    }
    if (team_vault) {
      auto n = l->query_value<std::int64_t>(
          "SELECT COUNT(*) FROM vault_entries WHERE vault_id = ?1 AND deleted = 0", *team_vault);
      shared_entries = n && *n ? **n : 0;
    }
    consent = store::get_app_setting(*l, "pwshare_consent_ack") == std::optional<std::string>("1");
    mode = store::password_sharing_mode(*l, workspace_id);
    auto n = l->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id WHERE v.owner_user_id = ?1 AND "
        "v.kind = 'workspace' AND v.workspace_id = ?2 AND v.deleted = 0 AND e.deleted = 0",
        std::string(kLocalUser), workspace_id);
    own_entries = n && *n ? **n : 0;
  }
  Json members = Json::array();
  bool own_it = false, manage = false, sharing = false;
  auto keys = ZV_TRY(fetch_team_member_keys(who->token, workspace_id));
  if (!keys.refused) {
    const auto* list = &keys.members;
    own_it = true;
    const auto roster = ZV_TRY(fetch_team_roster(who->token, workspace_id));
    auto l = ZV_TRY(db.lock("pwshare: status members"));
    for (const auto& k : *list) {
      if (k.account_id == who->account_id) continue;
      const auto* m = roster_member(roster, k.account_id);
      if (!m) continue;
      std::string state;
      if (!can_share_creds(m->role, m->permissions)) {
        state = "off";
      } else if (!k.public_key) {
        state = "waiting";
      } else if (auto held = l->query_value<std::int64_t>(
                     "SELECT pending_key IS NOT NULL FROM vault_member_pins WHERE account_id = ?1", k.account_id);
                 held && *held && **held != 0) {
        state = "blocked";
      } else if (!team_vault) {
        state = "pending";
      } else {
        auto n = l->query_value<std::int64_t>(
            "SELECT COUNT(*) FROM vault_keys WHERE vault_id = ?1 AND recipient_user_id = ?2 AND deleted = 0",
            *team_vault, k.account_id);
        state = n && *n && **n > 0 ? "granted" : "pending";
      }
      if (state != "off") sharing = true;
      members.push_back(Json{{"accountId", k.account_id},
                             {"label", m->name && !m->name->empty() ? *m->name : m->email},
                             {"state", std::move(state)}});
    }
    manage = true;
  } else {
    sharing = team_vault.has_value();
    if (auto roster = fetch_team_roster(who->token, workspace_id)) {
      const auto* me = roster_member(*roster, who->account_id);
      manage = me && me->role == "admin" && can_share_creds(me->role, me->permissions);
    }
  }
  const auto pending = manage && mode == "all" && sharing ? own_entries : 0;
  return Json{{"vaultExists", vault_exists}, {"iOwnIt", own_it},     {"sharedEntries", shared_entries},
              {"consentAcked", consent},     {"members", members},   {"mode", mode},
              {"sharing", sharing},          {"iManage", manage},    {"pendingMigration", pending}};
}

Result<Json> list_share_cards(DbState& db) {
  auto l = ZV_TRY(db.lock("pwshare: cards"));
  // A card put away on another computer of the account left its mark in the synced
  // preferences: that card, every card of a re-key when it named nobody there, and here a
  // card naming nobody whenever any card of its re-key was put away.
  auto st = ZV_TRY(l->prepare(
      "SELECT c.id, c.workspace_id, c.member_label, c.items_json, c.created_at FROM pwshare_cards c "
      "WHERE c.dismissed = 0 AND NOT (c.rekey != '' AND EXISTS (SELECT 1 FROM account_prefs p WHERE "
      "p.key = ?1 || c.rekey || '.' || c.member_account OR p.key = ?1 || c.rekey || '.' OR "
      "(c.member_account = '' AND substr(p.key, 1, length(?1 || c.rekey || '.')) = ?1 || c.rekey || '.'))) "
      "ORDER BY c.created_at DESC, c.rowid DESC"));
  ZV_CHECK(st.bind_all(std::string(kCardDonePrefix)));
  Json out = Json::array();
  while (ZV_TRY(st.step())) out.push_back(card_json(st));
  return out;
}

Result<void> dismiss_share_card(DbState& db, const std::string& id) {
  auto l = ZV_TRY(db.lock("pwshare: dismiss"));
  return store::in_transaction(*l, [&]() -> Result<void> {
    ZV_CHECK(l->execute("UPDATE pwshare_cards SET dismissed = 1 WHERE id = ?1", id));
    auto st = ZV_TRY(l->prepare("SELECT rekey, member_account FROM pwshare_cards WHERE id = ?1 AND rekey != ''"));
    ZV_CHECK(st.bind_all(id));
    if (!ZV_TRY(st.step())) return {};
    const auto key = std::string(kCardDonePrefix) + st.text(0) + "." + st.text(1);
    st.reset();
    // A mark already there (put away twice, or there first) is not sent again.
    if (store::account_pref_value(*l, key)) return {};
    return store::put_account_pref(*l, key, "1");
  });
}

Result<std::string> share_card_csv(DbState& db, const std::string& id) {
  auto l = ZV_TRY(db.lock("pwshare: card csv"));
  auto items = ZV_TRY(l->query_value<std::string>("SELECT items_json FROM pwshare_cards WHERE id = ?1", id));
  if (!items) return fail(kCardNotFound);
  auto read = read_card_items(*items);
  return card_csv(read ? *read : std::vector<CardItem>{});
}

namespace {

// DbState, then VaultState, the session through the gate, as every vault command takes them.
struct Held {
  DbState::Lock db;
  VaultState::Lock vault;
  VaultSession* session;
};
Result<Held> hold(DbState& db, VaultState& vault, const char* holder) {
  auto dbl = ZV_TRY(db.lock(holder));
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  return Held{std::move(dbl), std::move(vl), session};
}

}  // namespace

Result<void> set_credential_shared(DbState& db, VaultState& vault, const std::string& id, bool shared,
                                   const RoleLookup& role) {
  auto h = ZV_TRY(hold(db, vault, "pwshare: set shared"));
  store::Db& d = *h.db;
  std::string vault_id, kind, origin;
  std::optional<std::string> ws;
  {
    auto st = d.prepare("SELECT v.vault_id, v.kind, v.workspace_id, v.owner_user_id, v.origin FROM vault_entries e "
                        "JOIN vaults v ON v.vault_id = e.vault_id WHERE e.entry_id = ?1 AND e.deleted = 0 AND v.deleted = 0");
    if (!st || !st->bind_all(id)) return fail(kNotFound);
    auto found = st->step();
    if (!found || !*found) return fail(kNotFound);
    vault_id = st->text(0);
    kind = st->text(1);
    ws = st->opt_text(2);
    origin = st->text(4);
    // Only the user's own vaults: a workspace vault of another owner never reaches here.
    if (st->text(3) != kLocalUser) return fail(kOnlyWorkspaceShared);
  }
  if (!ws || (kind != "team" && kind != "workspace")) return fail(kOnlyWorkspaceShared);
  if (kind == "workspace" && origin != "mine") return fail(kOnlyWorkspaceShared);
  const std::string target = shared ? "team" : "workspace";
  if (kind == target) return {};
  const auto my_role = role ? role(*ws) : std::nullopt;
  if (shared) {
    if (store::get_app_setting(d, "pwshare_consent_ack") != std::optional<std::string>("1")) return fail(kConsentFirst);
    if (my_role != "owner" && my_role != "admin") return fail(kOwnerOrAdminShares);
  } else if (!vault_allows_reveal(d, vault_id, role)) {
    // A password another owner shared stays in the team's vault: taking it out would delete
    // it for the whole team.
    return fail(kOwnerOrAdminShares);
  }
  const auto to = ZV_TRY(create_vault_with_keys(d, vault.clock(), *h.session, target, ws));
  if (!ZV_TRY(move_entry_to_vault(d, vault.clock(), *h.session, id, to))) return fail(kCannotMove);
  // The teammates' wraps of a new team vault, and the push, come with the next round's pass.
  want_sharing_pass(d);
  return {};
}

Result<Json> pwshare_shared_preview(DbState& db, VaultState& vault, const std::string& workspace_id) {
  auto h = ZV_TRY(hold(db, vault, "pwshare: preview"));
  store::Db& d = *h.db;
  Json out = Json::array();
  const auto own = lookup_vault_id(d, "workspace", workspace_id);
  if (!own) return out;
  auto it = h.session->vault_keys.find(*own);
  if (it == h.session->vault_keys.end()) return out;
  std::vector<CardItem> items;
  auto st = ZV_TRY(d.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 ORDER BY rowid"));
  ZV_CHECK(st.bind_all(*own));
  while (true) {
    auto more = st.step();
    if (!more || !*more) break;
    auto plain = store::open_sealed(it->second.view(), st.blob(0));
    if (!plain) continue;
    auto blob = read_entry_blob(plain->view());
    if (!blob) continue;
    items.push_back({blob->origin, blob->username});
    blob->wipe();
  }
  std::stable_sort(items.begin(), items.end(), [](const CardItem& a, const CardItem& b) { return a.site < b.site; });
  for (const auto& i : items) out.push_back(Json{{"site", i.site}, {"username", i.username}});
  return out;
}

void register_sharing_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::AppHandle;
  using commands::Arg;
  using commands::CommandKind;
  using commands::State;
  using commands::command;
  using commands::params;
  d.add(command("pwshare_cards", CommandKind::Sync, params(State<DbState>("db")),
                [](DbState& db) { return list_share_cards(db); }));
  d.add(command("pwshare_dismiss_card", CommandKind::Sync, params(State<DbState>("db"), Arg<std::string>("id")),
                [](DbState& db, std::string id) { return dismiss_share_card(db, id); }));
  d.add(command("pwshare_card_csv", CommandKind::Sync, params(State<DbState>("db"), Arg<std::string>("id")),
                [](DbState& db, std::string id) { return share_card_csv(db, id); }));
  d.add(command("pwshare_ack_consent", CommandKind::Sync, params(State<DbState>("db")), [](DbState& db) -> Result<void> {
    auto l = ZV_TRY(db.lock("pwshare: consent"));
    return store::set_app_setting(*l, "pwshare_consent_ack", "1");
  }));
  d.add(command("set_credential_shared", CommandKind::Sync,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("id"),
                       Arg<bool>("shared")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string id, bool shared) {
                  return set_credential_shared(db, vault, id, shared, cached_role_lookup(app.states()));
                }));
  d.add(command("pwshare_shared_preview", CommandKind::Sync,
                params(State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("workspaceId")),
                [](DbState& db, VaultState& vault, std::string ws) { return pwshare_shared_preview(db, vault, ws); }));
  d.add(command("pwshare_status", CommandKind::Async, params(Application{}, Arg<std::string>("workspaceId")),
                [](AppHandle& app, std::string ws) { return pwshare_status(app, ws); }));
  d.add(command("pwshare_confirm_member_key", CommandKind::Async, params(Application{}, Arg<std::string>("accountId")),
                [](AppHandle& app, std::string account) -> Result<Json> {
                  ZV_TRY(pwshare_confirm_member_key(app, account));
                  return Json(nullptr);
                }));
  d.add(command("pwshare_reconcile_now", CommandKind::Async, params(Application{}),
                [](AppHandle& app) -> Result<Json> {
                  const auto s = ZV_TRY(pwshare_reconcile(app));
                  push_after(app, s);
                  return to_json(s);
                }));
}

void register_sharing_round_step(commands::StateRegistry& states) {
  states.emplace<SharingPassCue>();
  sync::round_steps(states).fill(
      sync::RoundSlot::password_sharing,
      {[](sync::RoundContext& ctx) -> Result<std::uint64_t> {
         auto s = pwshare_reconcile(ctx.app);
         if (!s) {
           if (s.error().message != kVaultLocked) logf("PWSHARE reconcile failed - {}", s.error().message);
           return 0;
         }
         if (s->wrapped + s->rotated + s->blocked != 0)
           logf("PWSHARE reconcile: {} wrapped, {} rotated, {} waiting, {} blocked", s->wrapped, s->rotated, s->waiting,
                s->blocked);
         if (s->wrapped + s->rotated + s->migrated != 0)
           (void)sync_vault_step([&](const char* h) { return ctx.lock(h); }, ctx.token);
         return 0;
       },
       [](sync::RoundContext& ctx) { return pwshare_reconcile_due(ctx.app); }});
}

}  // namespace zv::vault
