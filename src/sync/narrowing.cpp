#include "sync/narrowing.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "store/settings.h"
#include "store/transaction.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/push.h"
#include "sync/refused.h"
#include "sync/replaced.h"
#include "sync/session.h"

namespace zv::sync {

namespace {

// Every area a narrowing can name; their markers go with a workspace that left.
constexpr std::array<std::string_view, 7> kAreaNames = {"workspace", "calendar", "projects", "emails",
                                                        "contacts",  "funnel",   "financials"};

std::string marker_of(std::string_view area, std::string_view ws) { return fmt::format("narrow:{}:{}", area, ws); }
std::string held_key(std::string_view ws) { return fmt::format("held_role:{}", ws); }
// "{round}\n{role}": the first read of a role other than the one held, waiting for a read
// of another round to agree.
std::string role_read_key(std::string_view ws) { return fmt::format("role_read:{}", ws); }
// The marker of a narrowing kept because the workspace is owned: told in the log once.
constexpr std::string_view kOwnedMark = "owned";
// The marker of a narrowing just taken: the next read that asks counts as a first read
// again, without a line in the log for what is most often nothing new.
constexpr std::string_view kTakenMark = "taken";
// The account's record of a hand-over (synced, so the account's other computers learn of
// it): "handed_over:{ws}" = when, in ms. Which of them this computer has acted on.
std::string handed_over_pref(std::string_view ws) { return fmt::format("handed_over:{}", ws); }
std::string handover_seen_key(std::string_view ws) { return fmt::format("handover_seen:{}", ws); }
// A narrowing's marker: "{round}\n{role}", the first read that asked and the role it read.
std::string marker_value(std::string_view round, std::string_view role) { return fmt::format("{}\n{}", round, role); }

std::string workspace_name(store::Db& db, std::string_view ws) {
  if (!main_table_exists(db, "workspaces")) return std::string(ws);
  auto name = db.query_value<std::string>("SELECT name FROM main.workspaces WHERE id = ?1 AND typeof(name) = 'text'", ws);
  return name && *name && !(*name)->empty() ? **name : std::string(ws);
}

// The words the screens use for what an area holds.
std::string_view area_words(std::string_view area) {
  if (area == "contacts") return "the contacts";
  if (area == "funnel") return "the deals";
  if (area == "calendar") return "the calendar";
  if (area == "projects") return "the projects";
  if (area == "emails") return "the filed e-mails";
  return "the money figures, expenses, deals and other people's billing rates";
}

}  // namespace

NarrowingRules narrowing_rules(commands::AppHandle& app, const std::string& account_id, std::string round) {
  NarrowingRules rules;
  rules.round = std::move(round);
  rules.keep_unsent = [&app, account_id](const RecoveryFile& about) -> Result<std::filesystem::path> {
    auto key = recovery_key(app);
    if (!key) return fail("no database key to seal them with");
    RecoveryFile file = about;
    file.account_id = account_id;
    file.kept_at_ms = RealClock::instance().now_ms();
    return write_recovery_file(app.data_dir(), *key, file);
  };
  return rules;
}

MembershipRead::MembershipRead(store::Db& db, const std::vector<RoundMembership>& memberships, NarrowingRules rules)
    : db_(db), memberships_(memberships), rules_(std::move(rules)) {
  for (const auto& m : memberships_) roles_[m.workspace_id] = m.role;  // a later duplicate wins
  {
    auto st = db_.prepare_cached("SELECT substr(key, 11), value FROM main.sync_state WHERE key >= 'held_role:' AND "
                                 "key < 'held_role;' AND typeof(value) = 'text'");
    if (!st) return;
    for (;;) {
      auto more = st->step();
      if (!more || !*more) break;
      held_.emplace(st->text(0), st->text(1));
    }
  }
  // A hand-over made on the account's other computer reaches this one as its record.
  for (auto& [ws, role] : held_) {
    if (role != "owner") continue;
    const auto record = store::account_pref_value(db_, handed_over_pref(ws));
    if (!record || sync_state_get(db_, handover_seen_key(ws)) == *record) continue;
    logf("sync: {} was handed over on another computer of the account - held as its admin from here on", ws);
    if (!sync_state_set(db_, held_key(ws), "admin") || !sync_state_set(db_, handover_seen_key(ws), *record)) continue;
    (void)db_.execute("DELETE FROM main.sync_state WHERE key = ?1", role_read_key(ws));
    role = "admin";
  }
}

std::string MembershipRead::role_read(std::string_view workspace_id) const {
  auto it = roles_.find(workspace_id);
  return it == roles_.end() ? std::string("absent") : it->second;
}

bool MembershipRead::owned(std::string_view workspace_id) const {
  auto it = held_.find(workspace_id);
  return it != held_.end() && it->second == "owner";
}

Result<NarrowingStep> MembershipRead::narrow(const Narrowing& n) {
  if (left_as_is(n.workspace_id)) return NarrowingStep{NarrowingVerdict::first_read};
  const std::string marker = marker_of(n.area, n.workspace_id);
  const auto first = sync_state_get(db_, marker);
  if (owned(n.workspace_id)) {
    if (first != kOwnedMark) {
      logf("sync: {} of {} kept - this computer's records show the account owns the workspace", n.area, n.workspace_id);
      ZV_CHECK(sync_state_set(db_, marker, kOwnedMark));
    }
    return NarrowingStep{NarrowingVerdict::owned};
  }
  const std::string role = role_read(n.workspace_id);
  // A marker of another form (older builds kept the round alone) names no role: the count starts over.
  const auto newline = first ? first->find('\n') : std::string::npos;
  const bool same_round = newline != std::string::npos && first->substr(0, newline) == rules_.round;
  const bool agrees = newline != std::string::npos && first->substr(newline + 1) == role;
  if (same_round) return NarrowingStep{NarrowingVerdict::first_read};
  if (!agrees) {
    if (first == kTakenMark) {
      // Counted afresh, quietly.
    } else if (!first || *first == kOwnedMark || newline == std::string::npos) {
      logf("sync: {} of {} would go on this memberships read - kept until a later round's read agrees", n.area,
           n.workspace_id);
    } else {
      logf("sync: {} of {} would go on this memberships read, which reads another role than the last - kept until a "
           "later round's read agrees",
           n.area, n.workspace_id);
    }
    ZV_CHECK(sync_state_set(db_, marker, marker_value(rules_.round, role)));
    return NarrowingStep{NarrowingVerdict::first_read};
  }
  Narrowed done{n.workspace_id, workspace_name(db_, n.workspace_id), n.area, 0, std::nullopt};
  // Sealed and taken in one step: a failure to take leaves the rows and a file that only
  // repeats them, never the other way round.
  auto verdict = store::in_transaction(db_, [&]() -> Result<NarrowingVerdict> {
    const auto unsent = ZV_TRY(n.unsent(db_));
    if (!unsent.empty()) {
      RecoveryFile about{{}, {}, n.workspace_id, done.workspace_name, 0, unsent, n.area};
      auto kept = rules_.keep_unsent ? rules_.keep_unsent(about) : fail("nowhere to keep them");
      if (!kept) {
        logf("sync: {} of {} has {} unsent change(s) that could not be kept ({}) - it stays for now", n.area,
             n.workspace_id, unsent.size(), kept.error().message);
        return NarrowingVerdict::unsealed;
      }
      done.kept_file = kept->filename().string();
      logf("sync: kept {} unsent change(s) of {} in {} in {}", unsent.size(), n.area, n.workspace_id, *done.kept_file);
    }
    done.rows = ZV_TRY(without_journal(db_, [&] { return n.take(db_); }));
    return NarrowingVerdict::taken;
  });
  if (!verdict) return std::unexpected(verdict.error());
  // Taken: a later narrowing of it needs two reads of its own again.
  if (*verdict == NarrowingVerdict::taken && (!n.whole || n.whole())) ZV_CHECK(sync_state_set(db_, marker, kTakenMark));
  NarrowingStep step{*verdict, done.rows};
  if (*verdict == NarrowingVerdict::taken) narrowed_.push_back(std::move(done));
  return step;
}

bool MembershipRead::left_as_is(std::string_view workspace_id) const {
  return rules_.gaps.left_as_is(workspace_id, !roles_.contains(workspace_id));
}

Result<void> MembershipRead::not_asked(std::string_view workspace_id, std::string_view area) {
  if (left_as_is(workspace_id)) return {};
  return db_.execute("DELETE FROM main.sync_state WHERE key = ?1", marker_of(area, workspace_id));
}

Result<void> MembershipRead::finish() {
  std::map<std::string, std::string, std::less<>> roles;
  for (const auto& m : memberships_) roles[m.workspace_id] = m.role;  // a later duplicate wins
  for (const auto& [ws, role] : roles) {
    if (left_as_is(ws)) continue;
    const auto held = held_.find(ws);
    if (role == "owner" || (held != held_.end() && held->second == role)) {
      if (held == held_.end() || held->second != role) ZV_CHECK(sync_state_set(db_, held_key(ws), role));
      ZV_CHECK(db_.execute("DELETE FROM main.sync_state WHERE key = ?1", role_read_key(ws)));
      continue;
    }
    // An owner gives a workspace up only by handing it over, here (note_handed_over) or on
    // another computer of the account (its synced record): no reply alone is believed.
    if (held != held_.end() && held->second == "owner") continue;
    const auto seen = sync_state_get(db_, role_read_key(ws));
    const std::string now = rules_.round + "\n" + role;
    if (seen && *seen != now && seen->ends_with("\n" + role)) {
      ZV_CHECK(sync_state_set(db_, held_key(ws), role));
      ZV_CHECK(db_.execute("DELETE FROM main.sync_state WHERE key = ?1", role_read_key(ws)));
    } else if (!seen || !seen->ends_with("\n" + role)) {
      ZV_CHECK(sync_state_set(db_, role_read_key(ws), now));
    }
  }
  return {};
}

void keep_held_owners(store::Db& db, std::vector<RoundMembership>& memberships) {
  for (auto& m : memberships) {
    if (m.role == "owner" || m.role == "admin") continue;
    if (sync_state_get(db, held_key(m.workspace_id)) == "owner") m.role = "owner";
  }
}

Result<void> note_handed_over(store::Db& db, std::string_view workspace_id) {
  ZV_CHECK(sync_state_set(db, held_key(workspace_id), "admin"));
  ZV_CHECK(db.execute("DELETE FROM main.sync_state WHERE key = ?1", role_read_key(workspace_id)));
  // The record the account's other computers act on; this one has acted on it already.
  const std::string when = std::to_string(RealClock::instance().now_ms());
  ZV_CHECK(store::put_account_pref(db, handed_over_pref(workspace_id), when));
  return sync_state_set(db, handover_seen_key(workspace_id), when);
}

Narrowing area_narrowing(std::string workspace_id, std::string area, std::vector<std::string_view> tables) {
  Narrowing n;
  n.workspace_id = workspace_id;
  n.area = std::move(area);
  n.unsent = [ws = workspace_id, tables](store::Db& db) -> Result<std::vector<UnsentRecord>> {
    std::vector<UnsentRecord> out;
    for (const auto& s : workspace_row_selections(db, tables)) {
      const auto table = synced_table_for_collection(s.table);
      if (!table) continue;
      auto st = ZV_TRY(db.prepare(fmt::format(
          "SELECT id, deleted FROM main.sync_outbox WHERE collection = ?2 AND id IN "
          "(SELECT \"{}\" FROM main.\"{}\" WHERE {}) ORDER BY change_seq, id",
          table->key, table->table, s.where)));
      ZV_CHECK(st.bind_all(ws, table->collection));
      std::vector<std::pair<std::string, bool>> ids;
      while (ZV_TRY(st.step())) ids.emplace_back(st.text(0), st.int64(1) != 0);
      for (auto& [id, deleted] : ids) out.push_back(ZV_TRY(unsent_record(db, *table, std::move(id), deleted, ws)));
    }
    return out;
  };
  n.take = [ws = std::move(workspace_id), tables = std::move(tables)](store::Db& db) {
    return purge_workspace_rows_or_fail(db, ws, tables);
  };
  return n;
}

void forget_narrowing_state(store::Db& db, std::string_view workspace_id) {
  for (auto area : kAreaNames) (void)db.execute("DELETE FROM main.sync_state WHERE key = ?1", marker_of(area, workspace_id));
  // "absent:" was the first missing read's round before every narrowing had its marker.
  (void)db.execute("DELETE FROM main.sync_state WHERE key IN (?1, ?2, ?3, ?4)", held_key(workspace_id),
                   role_read_key(workspace_id), fmt::format("absent:{}", workspace_id), handover_seen_key(workspace_id));
}

std::string narrowed_text(const std::vector<Narrowed>& narrowed) {
  // Per workspace, in the order they went: its areas together, then its kept files.
  std::vector<std::string> order;
  for (const auto& n : narrowed)
    if (n.area != kWorkspaceArea && n.rows > 0 &&
        std::find(order.begin(), order.end(), n.workspace_id) == order.end())
      order.push_back(n.workspace_id);
  std::string text;
  for (const auto& ws : order) {
    std::vector<std::string> what, files;
    std::string name;
    bool money = false;
    for (const auto& n : narrowed) {
      if (n.workspace_id != ws || n.area == kWorkspaceArea || n.rows == 0) continue;
      name = n.workspace_name;
      if (n.area == kFinancialsArea) {
        money = true;
      } else {
        what.emplace_back(area_words(n.area));
      }
      if (n.kept_file) files.push_back(*n.kept_file);
    }
    if (!text.empty()) text += " ";
    if (!what.empty())
      text += fmt::format("Your access to {} of {} was withdrawn, so {} removed from this computer.", joined_words(what), name,
                          what.size() == 1 && what[0] == "the calendar" ? "it was" : "they were");
    if (money) {
      if (!what.empty()) text += " ";
      text += fmt::format("You are a member of {} without its money figures, so {} were removed from this computer.",
                          name, area_words(kFinancialsArea));
    }
    // The file's own name means nothing to the user: the place that lists it does.
    if (!files.empty())
      text +=
          " This computer's changes to them that were not yet sent are kept in Settings \u203a Kept changes, which "
          "saves them to a file of your choice.";
  }
  return text;
}

void tell_narrowed(commands::AppHandle& app, const std::vector<Narrowed>& narrowed,
                   const std::vector<LostWorkspace>& lost) {
  tell_workspaces_lost(app, lost);
  const std::string text = narrowed_text(narrowed);
  if (text.empty()) return;
  // The held-alerts sheet names the workspace when every area went in the same one.
  std::optional<std::string> workspace;
  bool one = true;
  for (const auto& n : narrowed) {
    if (n.area == kWorkspaceArea || n.rows == 0) continue;
    if (workspace && *workspace != n.workspace_name) one = false;
    workspace = n.workspace_name;
  }
  std::vector<std::string> files;
  for (const auto& n : narrowed)
    if (n.kept_file) files.push_back(*n.kept_file);
  notices::alert_or_hold(app, one ? workspace : std::nullopt, "Sync", text, "alert", std::move(files));
}

}  // namespace zv::sync
