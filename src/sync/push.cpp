#include "sync/push.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/command.h"
#include "core/guarded.h"
#include "core/log.h"
#include "store/row.h"
#include "store/transaction.h"
#include "sync/api.h"
#include "sync/converters.h"
#include "sync/journal.h"
#include "sync/merge.h"
#include "sync/record_fields.h"
#include "sync/pull.h"
#include "sync/offline.h"
#include "sync/recovery.h"
#include "sync/refused.h"
#include "sync/round.h"
#include "sync/runs.h"
#include "sync/wire.h"

namespace zv::sync {

namespace {

struct OutboxRow {
  std::string collection;
  std::string id;
  std::string updated_at;
  std::int64_t stamp_ms = 0;
  bool deleted = false;
  std::optional<std::string> workspace_id;
  std::optional<std::int64_t> change_seq;
};

// What the removal compares: the row as it was read.
struct SentKey {
  std::string collection;
  std::string id;
  std::string updated_at;
  std::optional<std::int64_t> change_seq;
};

struct Batch {
  std::size_t rows_read = 0;
  std::size_t held = 0;  // waiting changes a record's own rule keeps here for now
  std::vector<PushChange> changes;
  std::vector<SentKey> sent;
};

// Records announced in telemetry in this run of the program, as "{collection}:{id}".
Guarded<std::set<std::string>>& reported_rejections() {
  static Guarded<std::set<std::string>> set;
  return set;
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The batch read leaves out rows the push could never send: a live record of a collection
// this build has no table for stays in the outbox without holding back the rows behind it.
std::string batch_sql(store::Db& db) {
  std::string names;
  auto add = [&](const SyncedTable& t) {
    if (!main_table_exists(db, t.table)) return;
    names += names.empty() ? "'" : ", '";
    names += t.collection;
    names += "'";
  };
  for (const auto& t : SYNCED_TABLES) add(t);
  add(kPendingWorkspaces);
  if (names.empty()) names = "''";
  return fmt::format(
      "SELECT collection, id, updated_at, stamp_ms, CAST(strftime('%s', updated_at) AS INTEGER), deleted, "
      "workspace_id, change_seq FROM main.sync_outbox o WHERE (deleted <> 0 OR collection IN ({})) AND {} AND {} "
      "ORDER BY updated_at, stamp_ms LIMIT {}",
      names, not_refused_sql("o"), not_set_aside_sql("o"), kPushBatch);
}

Result<Batch> read_batch(store::Db& db) {
  ZV_CHECK(forget_stale_refusals(db));
  std::vector<OutboxRow> rows;
  {
    auto st = ZV_TRY(db.prepare_cached(batch_sql(db)));
    while (ZV_TRY(st.step())) {
      OutboxRow r;
      r.collection = st.text(0);
      r.id = st.text(1);
      r.updated_at = st.text(2);
      if (!st.is_null(3)) {
        r.stamp_ms = st.int64(3);
      } else if (!st.is_null(4)) {
        // Rows journalled before the millisecond stamp: their second, wrapping as the wire did.
        r.stamp_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(st.int64(4)) * 1000u);
      } else {
        // A stamp nobody can read must not hold the queue: the change goes out as of now.
        r.stamp_ms = wall_ms();
      }
      r.deleted = st.int64(5) != 0;
      r.workspace_id = st.opt_text(6);
      if (!st.is_null(7)) r.change_seq = st.int64(7);
      rows.push_back(std::move(r));
    }
  }
  Batch b;
  b.rows_read = rows.size();
  for (auto& row : rows) {
    std::optional<Json> record;
    if (!row.deleted) {
      const auto table = synced_table_for_collection(row.collection);
      if (!table) continue;  // not selected by the read; kept for safety
      record = ZV_TRY(read_synced_record(db, table->table, table->key, row.id));
    }
    const bool deletion = row.deleted || !record;
    std::optional<std::string> ws;
    if (row.collection == "workspaces") {
      ws = row.id;
    } else if (deletion) {
      ws = row.workspace_id;
    } else if (auto it = record->find("workspace_id"); it != record->end() && it->is_string()) {
      ws = it->get<std::string>();
    } else {
      ws = row.workspace_id;
    }
    PushChange c;
    c.collection = row.collection;
    c.id = row.id;
    c.workspace_id = std::move(ws);
    c.updated_at = row.stamp_ms;
    c.deleted = deletion;
    c.payload = deletion ? Json(nullptr) : std::move(*record);
    // A band for every workspace keeps "" here for its cell; the wire carries none.
    if (c.collection == "billing_rates") {
      to_wire_ids(c.collection, c.payload);
      if (c.workspace_id && c.workspace_id->empty()) c.workspace_id.reset();
    }
    // The kind's own rule may hold the change here for now.
    if (has_merge_guard(c.collection) &&
        guard_settles(db, Meeting{"push", c.collection, c.id, deletion ? nullptr : &c.payload, nullptr})) {
      ++b.held;
      continue;
    }
    // What this computer would refuse from the server it never sends: the change waits here.
    if (const auto empty = empty_id_field(c)) {
      note_set_aside("sync: push ", c.collection, c.id, fmt::format("its `{}` is empty - not sent", *empty));
      continue;
    }
    b.changes.push_back(std::move(c));
    b.sent.push_back({std::move(row.collection), std::move(row.id), std::move(row.updated_at), row.change_seq});
  }
  return b;
}

std::string rejection_sample(store::DbState& db, const std::string& account, const std::string& collection,
                             const std::string& id) {
  if (collection != "billing_rates") return id;
  auto l = lock_for_account(db, "sync: push rejection sample", account);
  if (!l) return id;
  auto st = (*l)->prepare_cached(
      "SELECT workspace_id, COALESCE(person_id, 'local'), effective_from FROM main.billing_rates WHERE id = ?1");
  if (!st || !st->bind(1, id)) return fmt::format("{} (no local row)", id);
  auto row = st->step();
  if (!row || !*row) return fmt::format("{} (no local row)", id);
  return utf8_replace_invalid(fmt::format("{} ws={} person={} from={}", id, st->text(0), st->text(1), st->text(2)));
}

// Logs and counts the refusals, and answers the changes of the batch they name (by id, and
// by collection when the server gives it).
std::vector<Refusal> report_rejections(commands::AppHandle& app, store::DbState& db, const std::string& account,
                                       const Json& reply, const Batch& batch) {
  std::vector<Refusal> refused;
  if (!reply.is_object()) return refused;
  auto it = reply.find("rejected");
  if (it == reply.end() || !it->is_array() || it->empty()) return refused;
  std::map<std::pair<std::string, std::string>, TelemetryItem> tally;
  for (const auto& entry : *it) {
    const std::string collection = reply_text(entry, "collection");
    const std::string id = reply_text(entry, "id");
    const std::string reason = reply_text(entry, "reason");
    logf("sync: REJECTED {} {} \u2014 {}", collection, id, reason);
    std::optional<std::string> named;
    if (entry.is_object())
      if (auto c = entry.find("collection"); c != entry.end() && c->is_string()) named = c->get<std::string>();
    for (std::size_t i = 0; i < batch.changes.size(); ++i) {
      const auto& c = batch.changes[i];
      if (c.id != id || (named && c.collection != *named)) continue;
      if (std::any_of(refused.begin(), refused.end(),
                      [&](const Refusal& r) { return r.collection == c.collection && r.id == c.id; }))
        continue;
      refused.push_back({c.collection, c.id, batch.sent[i].updated_at, batch.sent[i].change_seq, reason,
                         replaced_label(c.collection, c.deleted ? nullptr : &c.payload), c.workspace_id});
    }
    bool first = true;
    if (auto seen = reported_rejections().lock()) first = (*seen)->insert(collection + ":" + id).second;
    if (!first) continue;
    auto& item = tally[{collection, reason}];
    ++item.count;
    if (item.ids.size() < kTelemetrySamples) item.ids.push_back(rejection_sample(db, account, collection, id));
  }
  if (!tally.empty()) {
    std::vector<TelemetryItem> items;
    for (auto& [key, item] : tally) {
      item.collection = key.first;
      item.reason = key.second;
      items.push_back(std::move(item));
    }
    app.emit("sync-rejected-telemetry", telemetry_payload(items));
  }
  app.emit("sync-rejected", Json(it->size()));
  return refused;
}

// The server says it holds a newer change of these records than the one sent. That is a
// claim: ours is told as replaced only once a pull brings the newer copy. Elements name the
// record by id (and by collection when the server gives it); one naming nothing this batch
// sent is passed over.
std::vector<ReplacedChange> collect_stale(const Json& reply, const Batch& batch) {
  std::vector<ReplacedChange> claims;
  if (!reply.is_object()) return claims;
  auto it = reply.find("stale");
  if (it == reply.end() || !it->is_array()) return claims;
  for (const auto& entry : *it) {
    const std::string id = reply_text(entry, "id");
    std::optional<std::string> collection;
    if (entry.is_object())
      if (auto c = entry.find("collection"); c != entry.end() && c->is_string()) collection = c->get<std::string>();
    bool found = false;
    for (const auto& c : batch.changes) {
      if (c.id != id || (collection && c.collection != *collection)) continue;
      found = true;
      ReplacedChange claim{c.collection, c.id, replaced_label(c.collection, c.deleted ? nullptr : &c.payload),
                           c.workspace_id, "stale on push", c.deleted ? std::nullopt : std::optional<Json>(c.payload), {}};
      claim.stamp = c.updated_at;
      claims.push_back(std::move(claim));
    }
    if (!found)
      logf("sync: the push reply calls {}:{} stale, which this push did not send - passed over",
           utf8_replace_invalid(collection.value_or("?")), utf8_replace_invalid(id));
  }
  return claims;
}

// Removes what the server took and marks what it refused; answers the refusals marked.
Result<std::vector<Refusal>> remove_sent(store::DbState& db, const std::string& account, const Batch& batch,
                                         const std::vector<ReplacedChange>& claims,
                                         const std::vector<Refusal>& refused) {
  const auto& sent = batch.sent;
  auto l = ZV_TRY(lock_for_account(db, "sync: push remove sent", account));
  std::vector<Refusal> marked;
  // One transaction for the batch rather than one per row; a removal that fails is
  // skipped (its row is sent again), and so is the whole batch if the commit fails (its
  // refusals then are neither marked nor told).
  const auto committed = store::in_transaction(*l, [&]() -> Result<void> {
    // A refused change stays the user's: its row is kept, not sent again as it stands.
    auto kept = mark_refused(*l, refused, wall_ms());
    if (!kept) return std::unexpected(kept.error());
    marked = std::move(*kept);
    for (const auto& k : sent) {
      if (std::any_of(refused.begin(), refused.end(),
                      [&](const Refusal& r) { return r.collection == k.collection && r.id == k.id; }))
        continue;
      // A row journalled again since the read has a new change number and stays.
      (void)l->execute(
          "DELETE FROM main.sync_outbox WHERE collection = ?1 AND id = ?2 AND updated_at = ?3 AND change_seq IS ?4",
          k.collection, k.id, k.updated_at, k.change_seq);
    }
    // A record made here has no base until the server holds it: every copy made elsewhere
    // then comes from the one it took. A copy made elsewhere may come from what it took of
    // an edited record too, rather than from the base: the merge knows both.
    for (const auto& c : batch.changes) {
      auto named = [&](const auto& r) { return r.collection == c.collection && r.id == c.id; };
      if (std::any_of(refused.begin(), refused.end(), named) || std::any_of(claims.begin(), claims.end(), named))
        continue;
      if (c.deleted) {
        // Only its stamp: a version of it kept here must outdo the deletion to make it again.
        (void)note_taken_version(*l, c.collection, c.id, Json(nullptr), c.updated_at);
        continue;
      }
      Json taken = c.payload;
      if (c.collection == "billing_rates") from_wire_ids(c.collection, taken);
      (void)note_taken_version(*l, c.collection, c.id, taken, c.updated_at);
    }
    return {};
  });
  if (!committed) marked.clear();
  note_stale_claims(*l, claims, wall_ms());
  return marked;
}

// The changes of the batch the server took: neither refused nor called stale.
void note_taken(const Batch& batch, const std::vector<Refusal>& refused, const std::vector<ReplacedChange>& stale,
                std::vector<UnsentRecord>& taken) {
  for (const auto& c : batch.changes) {
    auto named = [&](const auto& r) { return r.collection == c.collection && r.id == c.id; };
    if (std::any_of(refused.begin(), refused.end(), named) || std::any_of(stale.begin(), stale.end(), named)) continue;
    taken.push_back({c.collection, c.id, c.deleted, c.workspace_id,
                     c.deleted ? std::nullopt : std::optional<Json>(c.payload), std::nullopt, c.updated_at});
  }
}

Result<std::uint64_t> push_run(commands::AppHandle& app, store::DbState& db, const ServerSession& who,
                               std::vector<UnsentRecord>& taken) {
  std::uint64_t total = 0;
  bool read_again = false;
  for (;;) {
    Batch batch;
    std::vector<HeldChange> held;
    {
      auto l = ZV_TRY(lock_for_account(db, "sync: push read", who.account_id));
      held = ZV_TRY(held_untold(*l));
      batch = ZV_TRY(read_batch(*l));
    }
    tell_held(app, held);
    if (batch.changes.empty()) return total;
    if (batch.changes.size() >= kPushLogThreshold) {
      std::map<std::string, std::uint64_t> counts;
      for (const auto& k : batch.sent) ++counts[k.collection];
      logf("sync: pushing {} records in one batch ({})", batch.changes.size(),
           fmt::join(format_collection_counts(counts), ", "));
    }
    auto r = ZV_TRY(direct({"POST", "/v1/sync/push", push_request_body(batch.changes), who.token, {}}));
    if (r.status == 426) return fail(kPushUpgradeText);
    if (r.status == 401) return fail(kPushAuthText);
    if (!r.success()) return fail("push failed: HTTP {}", r.status);
    Json reply = nullptr;
    if (r.body_read) {
      if (auto parsed = parse_reply_json(r.body)) reply = std::move(*parsed);
    }
    const auto refused = report_rejections(app, db, who.account_id, reply, batch);
    const auto stale = collect_stale(reply, batch);
    tell_refused(app, ZV_TRY(remove_sent(db, who.account_id, batch, stale, refused)));
    note_taken(batch, refused, stale, taken);
    total += batch.sent.size();
    // What was held for the answer to this batch may go now: one more read for it.
    if (batch.rows_read < kPushBatch && (batch.held == 0 || read_again)) return total;
    read_again = batch.held > 0;
  }
}

}  // namespace

std::optional<ServerSession> session_now(SyncSession& session) {
  auto l = session.slot.lock();
  if (!l || !**l) return std::nullopt;
  return **l;
}

Result<store::DbState::Lock> lock_for_account(store::DbState& db, const char* holder, const std::string& account) {
  auto l = ZV_TRY(db.lock(holder));
  if (l.account_id() != account) return fail(kAccountChangedText);
  return l;
}

Result<std::optional<Json>> read_synced_record(store::Db& db, std::string_view table, std::string_view key_column,
                                               std::string_view id) {
  auto st = ZV_TRY(db.prepare_cached(fmt::format("SELECT * FROM main.\"{}\" WHERE \"{}\" = ?1", table, key_column)));
  ZV_CHECK(st.bind(1, id));
  if (!ZV_TRY(st.step())) return std::optional<Json>();
  Json out = Json::object();
  const bool calendar = table == "calendar_entries";
  for (int i = 0; i < st.column_count(); ++i) {
    const std::string name = store::column_name(st, i);
    if (calendar && name.starts_with("prov_")) continue;
    out[utf8_replace_invalid(name)] = sqlite_value_to_json(st, i);
  }
  return std::optional<Json>(std::move(out));
}

std::vector<std::string> format_collection_counts(const std::map<std::string, std::uint64_t>& counts) {
  std::vector<std::string> out;
  out.reserve(counts.size());
  for (const auto& [collection, n] : counts) out.push_back(fmt::format("{} {}", collection, n));
  return out;
}

Result<std::uint64_t> push_outbox(commands::AppHandle& app, store::DbState& db, SyncSession& session) {
  const auto who = session_now(session);
  if (!who) return 0;
  auto pushed = account_runs().run<std::uint64_t>(who->account_id, "push", [&]() -> Result<std::uint64_t> {
    // What a batch took is settled even when a later batch fails.
    std::vector<UnsentRecord> taken;
    auto sent = push_run(app, db, *who, taken);
    settle_put_back(app, db, who->account_id, taken);
    return sent;
  });
  if (auto* hooks = app.states().try_get<PushHooks>(); pushed && hooks && hooks->landed) hooks->landed(app, db);
  return pushed;
}

PushHooks& push_hooks(commands::StateRegistry& states) {
  if (auto* h = states.try_get<PushHooks>()) return *h;
  return states.emplace<PushHooks>();
}

Result<SyncedNow> sync_now(commands::AppHandle& app, store::DbState& db, SyncSession& session) {
  ReplacedChanges told;
  auto both = [&]() -> Result<SyncedNow> {
    SyncedNow out;
    out.up = ZV_TRY(push_outbox(app, db, session));
    // Its memberships read counts as the next one after the last round's.
    begin_round_mark();
    bool freed = false;
    out.down = ZV_TRY(pull_changes(app, db, session, &told, &freed));
    // What waited for this pull goes now, not a round later.
    if (freed) out.up += ZV_TRY(push_outbox(app, db, session));
    return out;
  };
  auto r = both();
  announce_replaced(app, told);
  return r;
}

void register_sync_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::Arg;
  using commands::State;
  d.add(commands::command("sync_push", commands::CommandKind::Async,
                          commands::params(Application{}, State<store::DbState>("db"), State<SyncSession>("session")),
                          [](commands::AppHandle& app, store::DbState& db, SyncSession& s) -> Result<Json> {
                            return Json(ZV_TRY(push_outbox(app, db, s)));
                          }));
  d.add(commands::command("sync_pull", commands::CommandKind::Async,
                          commands::params(Application{}, State<store::DbState>("db"), State<SyncSession>("session")),
                          [](commands::AppHandle& app, store::DbState& db, SyncSession& s) -> Result<Json> {
                            // A pull the user asked for ("Sync now") is a round of its own: its
                            // memberships read counts as the next one after the last round's.
                            begin_round_mark();
                            return Json(ZV_TRY(pull_changes(app, db, s)));
                          }));
  d.add(commands::command("sync_now", commands::CommandKind::Async,
                          commands::params(Application{}, State<store::DbState>("db"), State<SyncSession>("session")),
                          [](commands::AppHandle& app, store::DbState& db, SyncSession& s) -> Result<Json> {
                            const auto r = ZV_TRY(sync_now(app, db, s));
                            return Json{{"up", r.up}, {"down", r.down}};
                          }));
  d.add(commands::command("dismiss_pending_workspace", commands::CommandKind::Async,
                          commands::params(State<store::DbState>("db"), State<SyncSession>("session"), Arg<std::string>("id")),
                          [](store::DbState& db, SyncSession& s, std::string id) -> Result<Json> {
                            ZV_CHECK(dismiss_pending_workspace(db, s, id));
                            return Json(nullptr);
                          }));
  d.add(commands::command("sync_backfill", commands::CommandKind::Sync,
                          commands::params(State<store::DbState>("db")), [](store::DbState& db) -> Result<Json> {
                            auto l = ZV_TRY(db.lock("sync: backfill"));
                            return Json(ZV_TRY(run_backfill(*l)));
                          }));
  d.add(commands::command("sync_first_round_done", commands::CommandKind::Sync,
                          commands::params(State<SyncSession>("session")),
                          [](SyncSession& s) -> Result<Json> { return Json(is_first_round_done(s)); }));
  register_recovery_commands(d);
  register_refused_commands(d);
  register_replaced_commands(d);
  register_offline_command(d);
}

}  // namespace zv::sync
