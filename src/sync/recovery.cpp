#include "sync/recovery.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "commands/command.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/uuid.h"
#include "notices/alerts.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "store/private_files.h"
#include "sync/account.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/memberships.h"
#include "sync/merge.h"
#include "sync/push.h"
#include "sync/recovery_files.h"
#include "sync/refused.h"
#include "sync/replaced.h"
#include "sync/session.h"

namespace zv::sync {

namespace fs = std::filesystem;

namespace {

constexpr int kFormat = 1;
// Far above any workspace's unsent rows; a file past it is not ours to read into memory.
constexpr std::uintmax_t kMaxRecoveryBytes = 256u << 20;

Result<store::SecretBytes> key_bytes(const store::DbKey& key) {
  store::SecretBytes out(store::kKeyBytes);
  std::size_t len = 0;
  const auto hex = key.hex();
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 ||
      len != store::kKeyBytes)
    return fail("the database key cannot seal a file");
  return out;
}

Json record_json(const UnsentRecord& r) {
  return {{"collection", r.collection}, {"id", r.id}, {"deleted", r.deleted},
          {"workspaceId", r.workspace_id ? Json(*r.workspace_id) : Json(nullptr)},
          {"payload", r.payload ? *r.payload : Json(nullptr)},
          {"refused", r.refused ? Json(*r.refused) : Json(nullptr)},
          {"stamp", r.stamp ? Json(*r.stamp) : Json(nullptr)},
          {"base", r.base ? *r.base : Json(nullptr)},
          {"added", r.added}};
}

std::optional<UnsentRecord> record_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto c = j.find("collection");
  const auto id = j.find("id");
  const auto del = j.find("deleted");
  if (c == j.end() || !c->is_string() || id == j.end() || !id->is_string() || del == j.end() || !del->is_boolean())
    return std::nullopt;
  UnsentRecord r{c->get<std::string>(), id->get<std::string>(), del->get<bool>(), std::nullopt, std::nullopt,
                 std::nullopt};
  if (auto w = j.find("workspaceId"); w != j.end() && w->is_string()) r.workspace_id = w->get<std::string>();
  if (auto why = j.find("refused"); why != j.end() && why->is_string()) r.refused = why->get<std::string>();
  if (auto p = j.find("payload"); p != j.end() && p->is_object()) r.payload = *p;
  if (auto at = j.find("stamp"); at != j.end() && at->is_number_integer()) r.stamp = at->get<std::int64_t>();
  if (auto b = j.find("base"); b != j.end() && b->is_object()) r.base = *b;
  if (auto a = j.find("added"); a != j.end() && a->is_boolean()) r.added = !r.deleted && a->get<bool>();
  return r;
}

std::optional<RecoveryFile> read_one(const fs::path& path, const store::SecretBytes& key) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxRecoveryBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto plain = store::open_sealed(key.view(), blob);
  if (!plain) {
    logf("sync: kept changes {} do not open with this computer's key - left as they are", path.filename().string());
    return std::nullopt;
  }
  const Json j = Json::parse(plain->view(), nullptr, false);
  if (!j.is_object() || j.value("format", 0) != kFormat) return std::nullopt;
  RecoveryFile out;
  out.path = path;
  out.account_id = j.value("accountId", "");
  out.workspace_id = j.value("workspaceId", "");
  out.workspace_name = j.value("workspaceName", "");
  out.kept_at_ms = j.value("keptAt", std::int64_t{0});
  out.area = j.value("area", "workspace");
  if (auto n = j.find("invoiceNumber"); n != j.end() && n->is_string()) out.invoice_number = n->get<std::string>();
  const auto records = j.find("records");
  if (records == j.end() || !records->is_array()) return std::nullopt;
  for (const auto& r : *records)
    if (auto rec = record_from(r)) {
      // Made before it was kept: no later than that.
      if (!rec->stamp) rec->stamp = out.kept_at_ms;
      out.records.push_back(std::move(*rec));
    }
  return out;
}

// A file name this module made: the prefix, an id, "-", digits, the suffix. Anything else
// in the data folder is never read or removed through these commands.
bool recovery_name(std::string_view name) {
  if (!name.starts_with(kRecoveryPrefix) || !name.ends_with(kRecoverySuffix)) return false;
  const auto middle = name.substr(kRecoveryPrefix.size(), name.size() - kRecoveryPrefix.size() - kRecoverySuffix.size());
  const auto dash = middle.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == middle.size()) return false;
  const auto digits = middle.substr(dash + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         is_membership_id(middle.substr(0, dash));
}

Result<std::string> signed_in_account(commands::AppHandle& app) {
  auto now = current_server_session(app.states().get<SyncSession>());
  if (!now) return fail(kNotSignedIn);
  return now->account_id;
}

}  // namespace

Result<RecoveryFile> named_file(commands::AppHandle& app, const std::string& name) {
  if (!recovery_name(name)) return fail("not a file of kept changes");
  const auto account = ZV_TRY(signed_in_account(app));
  auto key = recovery_key(app);
  if (!key) return fail("the kept changes cannot be opened without the database key");
  for (auto& f : read_recovery_files(app.data_dir(), *key, account))
    if (f.path.filename() == name) return std::move(f);
  return fail("those kept changes are no longer here");
}

std::vector<RecoveryFile> account_recovery_files(commands::AppHandle& app) {
  auto account = signed_in_account(app);
  if (!account) return {};
  auto key = recovery_key(app);
  if (!key) return {};
  return read_recovery_files(app.data_dir(), *key, *account);
}

Result<UnsentRecord> unsent_record(store::Db& db, const SyncedTable& table, std::string id, bool deleted,
                                   std::optional<std::string> workspace_id) {
  UnsentRecord r{std::string(table.collection), std::move(id), deleted, std::move(workspace_id), std::nullopt, std::nullopt};
  r.refused = refused_reason(db, r.collection, r.id);
  r.stamp = outbox_stamp(db, r.collection, r.id);
  if (!deleted) r.payload = ZV_TRY(read_synced_record(db, table.table, table.key, r.id));
  const RecordBase kept = record_base(db, r.collection, r.id);
  if (kept.base) r.base = kept.base;
  // Made here: its first change had no copy to start from, and the server took none since.
  r.added = !deleted && kept.kept && !kept.base;
  return r;
}

std::string_view change_word(const UnsentRecord& r) {
  if (r.deleted) return "deleted";
  return r.added ? "added" : "edited";
}

bool same_change(const UnsentRecord& a, const UnsentRecord& b) {
  return a.collection == b.collection && a.id == b.id && a.deleted == b.deleted && a.payload == b.payload;
}

Result<std::vector<UnsentRecord>> unsent_records(store::Db& db, std::string_view workspace_id) {
  std::vector<std::string> family{std::string(workspace_id)};
  if (main_table_exists(db, "workspaces")) {
    auto st = ZV_TRY(db.prepare_cached("SELECT id FROM main.workspaces WHERE parent_id = ?1"));
    ZV_CHECK(st.bind(1, workspace_id));
    while (ZV_TRY(st.step()))
      if (!st.is_null(0)) family.push_back(st.text(0));
  }
  std::vector<UnsentRecord> out;
  for (const auto& ws : family) {
    auto st = ZV_TRY(db.prepare_cached(
        "SELECT collection, id, deleted FROM main.sync_outbox WHERE workspace_id = ?1 ORDER BY change_seq, collection, id"));
    ZV_CHECK(st.bind(1, ws));
    std::vector<UnsentRecord> rows;
    while (ZV_TRY(st.step())) rows.push_back({st.text(0), st.text(1), st.int64(2) != 0, ws, std::nullopt, std::nullopt});
    for (auto& r : rows) {
      if (auto table = synced_table_for_collection(r.collection); table && main_table_exists(db, table->table)) {
        r = ZV_TRY(unsent_record(db, *table, std::move(r.id), r.deleted, ws));
      } else {
        r.refused = refused_reason(db, r.collection, r.id);
        r.stamp = outbox_stamp(db, r.collection, r.id);
      }
      // A live change whose row is gone already says nothing worth keeping.
      if (!r.deleted && !r.payload) continue;
      out.push_back(std::move(r));
    }
  }
  return out;
}

namespace {

Result<fs::path> seal_to_file(const fs::path& data_dir, const store::DbKey& key, const RecoveryFile& content) {
  if (content.records.empty()) return fs::path();
  const auto bytes = ZV_TRY(key_bytes(key));
  Json records = Json::array();
  for (const auto& r : content.records) records.push_back(record_json(r));
  const Json j{{"format", kFormat},
               {"accountId", content.account_id},
               {"workspaceId", content.workspace_id},
               {"workspaceName", content.workspace_name},
               {"keptAt", content.kept_at_ms},
               {"area", content.area},
               {"invoiceNumber", content.invoice_number},
               {"records", std::move(records)}};
  const auto sealed = ZV_TRY(store::seal(bytes.view(), j.dump()));
  // A later loss of the same workspace never overwrites an earlier file.
  std::int64_t at = content.kept_at_ms;
  fs::path target = content.path;
  std::error_code ec;
  for (; target.empty(); ++at) {
    const auto free = data_dir / fmt::format("{}{}-{}{}", kRecoveryPrefix, content.workspace_id, at, kRecoverySuffix);
    if (!fs::exists(fs::symlink_status(free, ec))) target = free;
  }
  const fs::path side = target.string() + ".part";
  // Failures name the file, never its folder: they reach the log.
  if (auto written = store::write_private_file(side, sealed); !written) {
    fs::remove(side, ec);
    return fail("{} could not be written", side.filename().string());
  }
  fs::rename(side, target, ec);
  if (ec) {
    const std::string why = ec.message();
    fs::remove(side, ec);
    return fail("{}: {}", target.filename().string(), why);
  }
  return target;
}

}  // namespace

Result<fs::path> write_recovery_file(const fs::path& data_dir, const store::DbKey& key, const RecoveryFile& content) {
  if (!content.path.empty() || content.records.empty()) return seal_to_file(data_dir, key, content);
  // A change put back and refused again, then sealed by a narrowing, is the one its own
  // file already holds: it stays there alone, with the latest refusal.
  auto others = read_recovery_files(data_dir, key, content.account_id);
  std::vector<bool> refreshed(others.size(), false);
  std::optional<fs::path> holder;
  RecoveryFile fresh = content;
  std::erase_if(fresh.records, [&](const UnsentRecord& r) {
    for (std::size_t i = 0; i < others.size(); ++i)
      for (auto& held : others[i].records) {
        if (!same_change(held, r)) continue;
        if (r.refused && held.refused != r.refused) {
          held.refused = r.refused;
          refreshed[i] = true;
        }
        if (!holder) holder = others[i].path;
        return true;
      }
    return false;
  });
  for (std::size_t i = 0; i < others.size(); ++i)
    if (refreshed[i])
      if (auto w = seal_to_file(data_dir, key, others[i]); !w) return std::unexpected(w.error());
  if (fresh.records.empty()) return holder.value_or(fs::path());
  return seal_to_file(data_dir, key, fresh);
}

std::vector<RecoveryFile> read_recovery_files(const fs::path& data_dir, const store::DbKey& key,
                                              std::string_view account_id) {
  std::vector<RecoveryFile> out;
  auto bytes = key_bytes(key);
  if (!bytes) return out;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !recovery_name(it->path().filename().string())) continue;
    auto f = read_one(it->path(), *bytes);
    if (f && f->account_id == account_id) out.push_back(std::move(*f));
  }
  std::sort(out.begin(), out.end(), [](const RecoveryFile& a, const RecoveryFile& b) {
    return std::pair(a.kept_at_ms, a.path) < std::pair(b.kept_at_ms, b.path);
  });
  return out;
}

namespace {

// Whether the record here holds, in each of the columns, a value typed on this computer: one
// the server took from it, or one changed here since the base and still waiting to go.
bool typed_here(store::Db& db, std::string_view collection, std::string_view id, const Json& here,
                const std::vector<std::string>& columns, bool waiting) {
  const RecordBase kept = record_base(db, collection, id);
  for (const auto& column : columns) {
    auto value = here.find(column);
    if (value == here.end()) return false;
    bool ours = false;
    if (kept.taken)
      if (auto sent = kept.taken->find(column); sent != kept.taken->end() && sent->is_array())
        ours = std::find(sent->begin(), sent->end(), *value) != sent->end();
    if (!ours && waiting && kept.base) {
      auto was = kept.base->find(column);
      ours = was == kept.base->end() || *was != *value;
    }
    if (!ours) return false;
  }
  return !columns.empty();
}

}  // namespace

Result<std::uint64_t> restore_unsent_records(store::Db& db, const std::vector<UnsentRecord>& records,
                                             std::vector<PutBackWrite>* written_rows, ReplacedChanges* met) {
  return store::in_transaction(db, [&]() -> Result<std::uint64_t> {
    std::uint64_t written = 0;
    for (const auto& r : records) {
      const auto table = synced_table_for_collection(r.collection);
      if (!table || table->table == kPendingWorkspaces.table || !main_table_exists(db, table->table)) continue;
      // Into the workspace only while it is here: a record of a workspace still gone would
      // go out to a server that refuses it.
      if (r.workspace_id && r.collection != "workspaces") {
        auto here = ZV_TRY(db.query_value<std::int64_t>("SELECT 1 FROM main.workspaces WHERE id = ?1", *r.workspace_id));
        if (!here) continue;
      }
      if (!r.deleted && !r.payload) continue;
      // The record's own rule first: what it refuses now (a change of an invoice issued
      // since) stays kept.
      auto before = ZV_TRY(read_synced_record(db, table->table, table->key, r.id));
      if (has_merge_guard(r.collection)) {
        std::string why;
        Meeting meeting{"put back", r.collection, r.id, r.deleted ? nullptr : &*r.payload, before ? &*before : nullptr};
        meeting.refusal = &why;
        if (guard_settles(db, meeting)) {
          if (!why.empty()) logf("sync: {}:{} not put back - {}", r.collection, r.id, why);
          continue;
        }
      }
      // A change of this computer made after the kept one still waits: it is the newer. One
      // the server refused is this put back's own, stamped when it met the copy here: putting
      // it back again is the user's send again.
      const auto waiting = outbox_stamp(db, r.collection, r.id);
      if (waiting && r.stamp && *waiting > *r.stamp && !refused_reason(db, r.collection, r.id)) continue;
      if (!r.deleted && before && before->is_object() && r.payload->is_object()) {
        // The copy here may be newer than the one the change was made from: the two meet
        // field by field. Where both changed a field nothing says which is the later, so the
        // copy here stands and the kept value is offered: nothing is overwritten unseen.
        const Merged merged = merge(r.collection, r.base, *r.payload, *before, false);
        const auto taken = record_base(db, r.collection, r.id).stamp;
        if (differs_from(merged.record, *before)) {
          ZV_CHECK(apply_remote_row(db, table->table, table->key, merged.record));
          // Made now, and later than the copy it was merged with, whatever that copy's clock said.
          if (taken)
            ZV_CHECK(db.execute(
                "UPDATE main.sync_outbox SET stamp_ms = MAX(stamp_ms, ?3) WHERE collection = ?1 AND id = ?2",
                r.collection, r.id, *taken + 1));
        }
        if (!merged.mine_lost.empty() && met) {
          Json kept = merged.record;
          for (const auto& column : merged.mine_lost) kept[column] = r.payload->at(column);
          ReplacedChange offer{r.collection, r.id, replaced_label(r.collection, &*r.payload), r.workspace_id,
                               "met on put back", std::move(kept), {}};
          offer.theirs = merged.record;
          offer.stamp = taken;
          offer.newer_here = typed_here(db, r.collection, r.id, *before, merged.mine_lost, waiting.has_value());
          met->add(std::move(offer));
        }
        ZV_CHECK(db.execute("DELETE FROM main.sync_refused WHERE collection = ?1 AND id = ?2", r.collection, r.id));
        ++written;
        if (written_rows) written_rows->push_back({r.collection, r.id, std::move(*before)});
        continue;
      }
      // The journal is on: each write is a change of this computer, sent by the next push.
      if (r.deleted) {
        ZV_CHECK(db.execute(fmt::format("DELETE FROM main.\"{}\" WHERE \"{}\" = ?1", table->table, table->key), r.id));
      } else {
        ZV_CHECK(apply_remote_row(db, table->table, table->key, *r.payload));
      }
      // Stamped when it was made, not now: where the server took a version since, that one
      // is the newer and the push comes back stale instead of writing over it.
      if (r.stamp)
        ZV_CHECK(db.execute("UPDATE main.sync_outbox SET stamp_ms = ?3 WHERE collection = ?1 AND id = ?2", r.collection,
                            r.id, *r.stamp));
      // Put back is a new try: a refusal of the same change before (its stamp is the same)
      // does not hold it back.
      ZV_CHECK(db.execute("DELETE FROM main.sync_refused WHERE collection = ?1 AND id = ?2", r.collection, r.id));
      ++written;
      if (written_rows) written_rows->push_back({r.collection, r.id, before ? std::move(*before) : Json(nullptr)});
    }
    // What must hold across a kind's records (a draft's figures are its lines') holds again.
    for (const auto& r : records)
      if (has_merge_guard(r.collection)) guard_written(db, r.collection, r.id);
    return written;
  });
}

std::optional<store::DbKey> recovery_key(commands::AppHandle& app) {
  auto* hooks = app.states().try_get<AccountHooks>();
  if (!hooks || !hooks->load_db_key) return std::nullopt;
  auto key = hooks->load_db_key(app.data_dir());
  if (!key || !*key) return std::nullopt;
  return std::move(**key);
}

bool put_back_pending(store::Db& db, std::string_view file_name) {
  return sync_state_get(db, std::string(kPutBackPrefix) + std::string(file_name)).has_value();
}

namespace {

using RecordKey = std::pair<std::string, std::string>;

// Where the changes put back from one file went, as far as the server answered.
struct Settled {
  std::string file;
  // Gone from the outbox with no word of a newer version: with the record as it stands
  // here (null: no row), for telling what the server took from what a narrowing took away.
  std::map<RecordKey, Json> left;
  std::set<RecordKey> replaced;  // they met a newer version: offered through "Keep mine" now
  std::map<RecordKey, std::string> refused;
};

// Whether the record has a version of this computer kept against a newer copy.
bool version_kept(store::Db& db, const RecordKey& k) {
  auto row = db.query_value<std::int64_t>("SELECT 1 FROM main.sync_replaced WHERE collection = ?1 AND id = ?2",
                                          k.first, k.second);
  return row && *row;
}

}  // namespace

void settle_put_back(commands::AppHandle& app, store::DbState& db, const std::string& account_id,
                     const std::vector<UnsentRecord>& taken_now) {
  std::vector<Settled> settled;
  bool changed = false;
  {
    auto l = lock_for_account(db, "sync: settle put back", account_id);
    if (!l) return;
    std::vector<std::pair<std::string, std::string>> marks;
    {
      auto st = (*l)->prepare("SELECT substr(key, ?1), value FROM main.sync_state WHERE substr(key, 1, ?2) = ?3");
      if (!st || !st->bind_all(static_cast<std::int64_t>(kPutBackPrefix.size() + 1),
                               static_cast<std::int64_t>(kPutBackPrefix.size()), kPutBackPrefix))
        return;
      for (;;) {
        auto more = st->step();
        if (!more || !*more) break;
        marks.emplace_back(st->text(0), st->text(1));
      }
    }
    for (const auto& [file, value] : marks) {
      Json mark = Json::parse(value, nullptr, false);
      bool pending = false;
      Settled s{file, {}, {}, {}};
      if (mark.is_object() && mark.contains("records") && mark["records"].is_array()) {
        const Json& records = mark["records"];
        if (!mark.contains("offered") || !mark["offered"].is_array()) mark["offered"] = Json::array();
        bool marked = false;
        for (std::size_t i = 0; i < records.size(); ++i) {
          const Json& r = records[i];
          if (!r.is_array() || r.size() != 2 || !r[0].is_string() || !r[1].is_string()) continue;
          const RecordKey k{r[0].get<std::string>(), r[1].get<std::string>()};
          const bool was_offered = std::find(mark["offered"].begin(), mark["offered"].end(), r) != mark["offered"].end();
          auto queued = (*l)->query_value<std::int64_t>(
              "SELECT 1 FROM main.sync_outbox WHERE collection = ?1 AND id = ?2", k.first, k.second);
          if (!queued) return;  // unreadable: ask again after the next push
          if (*queued) {
            if (auto why = refused_reason(**l, k.first, k.second)) {
              s.refused.emplace(k, *why);
            } else {
              pending = true;
            }
          } else if (stale_claim(**l, k.first, k.second)) {
            // "Stale" alone is a claim: the change waits, in its file, for the pull that
            // brings the newer copy it is then merged with.
            pending = true;
          } else if (version_kept(**l, k)) {
            // Offered against a newer version: kept until the user chooses between the two.
            pending = true;
            if (!was_offered) {
              mark["offered"].push_back(r);
              marked = true;
            }
          } else if (was_offered) {
            // The user chose (Dismiss; Keep mine went out and was taken): nothing left to keep.
            s.replaced.insert(k);
          } else {
            Json row = nullptr;
            if (auto table = synced_table_for_collection(k.first); table && main_table_exists(**l, table->table))
              if (auto read = read_synced_record(**l, table->table, table->key, k.second); read && *read)
                row = std::move(**read);
            s.left.emplace(k, std::move(row));
          }
        }
        if (marked) (void)sync_state_set(**l, std::string(kPutBackPrefix) + file, mark.dump());
      }
      if (pending) continue;
      (void)(*l)->execute("DELETE FROM main.sync_state WHERE key = ?1", std::string(kPutBackPrefix) + file);
      changed = true;
      if (!s.replaced.empty())
        logf("sync: {} of the changes put back from {} were offered against a newer version and chosen between",
             s.replaced.size(), file);
      if (!s.refused.empty()) logf("sync: {} of the changes put back from {} refused by the server again", s.refused.size(), file);
      if (recovery_name(file)) settled.push_back(std::move(s));
    }
  }
  std::vector<UnsentRecord> taken = taken_now;
  std::vector<std::string> gone;
  if (auto key = settled.empty() && taken.empty() ? std::nullopt : recovery_key(app); key) {
    auto files = read_recovery_files(app.data_dir(), *key, account_id);
    std::vector<bool> edited(files.size(), false);
    // What the server answered of each file put back: what it took or offered elsewhere
    // leaves the file, a refusal is written beside its change.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string name = files[i].path.filename().string();
      const auto it = std::find_if(settled.begin(), settled.end(), [&](const Settled& k) { return k.file == name; });
      if (it == settled.end()) continue;
      edited[i] = true;
      std::erase_if(files[i].records, [&](UnsentRecord& r) {
        const RecordKey k{r.collection, r.id};
        if (auto left = it->left.find(k); left != it->left.end()) {
          // Taken by the server: this push said so, or the record here still holds the change
          // with nothing waiting. A record a narrowing took away since stays in the file.
          const bool said = std::any_of(taken_now.begin(), taken_now.end(),
                                        [&](const UnsentRecord& t) { return t.collection == r.collection && t.id == r.id; });
          const bool holds = r.deleted ? left->second.is_null() : r.payload && left->second == *r.payload;
          if (!said && !holds) return false;
          taken.push_back(r);
          return true;
        }
        if (it->replaced.contains(k)) return true;
        if (auto why = it->refused.find(k); why != it->refused.end()) r.refused = why->second;
        return false;
      });
    }
    // A change the server took is kept nowhere any more, whichever file held it.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto before = files[i].records.size();
      std::erase_if(files[i].records, [&](const UnsentRecord& r) {
        return std::any_of(taken.begin(), taken.end(), [&](const UnsentRecord& t) { return same_change(t, r); });
      });
      if (files[i].records.size() != before) edited[i] = true;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!edited[i]) continue;
      const std::string name = files[i].path.filename().string();
      if (files[i].records.empty()) {
        gone.push_back(name);
      } else if (auto written = write_recovery_file(app.data_dir(), *key, files[i]); !written) {
        logf("sync: {} keeps what the server took too - {}", name, written.error().message);
      } else {
        changed = true;
      }
    }
  }
  for (const auto& file : gone) {
    std::error_code ec;
    fs::remove(app.data_dir() / file, ec);
    notices::forget_held_alerts_naming(file);
    logf("sync: nothing of {} waits any more - the file is removed", file);
    changed = true;
  }
  if (changed) app.emit("sync-unsent-changed", nullptr);
}

void register_recovery_commands(commands::Dispatcher& d) {
  using commands::Application;
  using commands::Arg;
  using commands::State;
  d.add(commands::command(
      "sync_unsent_list", commands::CommandKind::Sync, commands::params(Application{}, State<store::DbState>("db")),
      [](commands::AppHandle& app, store::DbState& db) -> Result<Json> {
        Json list = Json::array();
        auto files = account_recovery_files(app);
        auto l = ZV_TRY(db.lock("sync: kept changes list"));
        for (const auto& f : files) {
          // Offered once the workspace (or the access to the area) is back; until then there
          // is nothing to put them into.
          if (auto kept = kept_file_json(app, *l, f); kept["canPutBack"] == true) list.push_back(std::move(kept));
        }
        return list;
      }));
  d.add(commands::command("sync_unsent_restore", commands::CommandKind::Sync,
                          commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("file")),
                          [](commands::AppHandle& app, store::DbState& db, std::string name) -> Result<Json> {
                            const auto f = ZV_TRY(named_file(app, name));
                            // Back onto the invoice they were set aside from, they would stand under its issued total.
                            if (f.area == kIssuedArea) return fail("These changes were made to an invoice since issued: save them to a file instead.");
                            std::uint64_t written = 0;
                            ReplacedChanges met;
                            {
                              auto l = ZV_TRY(db.lock("sync: put kept changes back"));
                              std::vector<PutBackWrite> rows;
                              // The records and the mark together: a file is never left
                              // without its changes being either here or in it. The rows
                              // they replaced come back if the server holds newer ones.
                              written = ZV_TRY(store::in_transaction(*l, [&]() -> Result<std::uint64_t> {
                                const auto n = ZV_TRY(restore_unsent_records(*l, f.records, &rows, &met));
                                Json mark{{"records", Json::array()},
                                          {"before", Json::array()},
                                          {"offered", Json::array()},
                                          {"all", n == f.records.size()}};
                                for (auto& w : rows) {
                                  mark["records"].push_back({w.collection, w.id});
                                  mark["before"].push_back(std::move(w.before));
                                }
                                for (const auto& c : met.changes()) mark["offered"].push_back({c.collection, c.id});
                                // The versions offered are kept with the mark: a settling of
                                // the file between the two would read an offered change with
                                // no kept version as one the user already chose, and let the
                                // file go. Telling them keeps them again, to the same rows.
                                auto offered = met.changes();
                                keep_replaced_versions(*l, offered, RealClock::instance().now_ms());
                                if (n > 0)
                                  ZV_CHECK(sync_state_set(*l, std::string(kPutBackPrefix) + name, mark.dump()));
                                return n;
                              }));
                            }
                            // The file goes once the server took them (settle_put_back).
                            logf("sync: put back {} kept change(s) of workspace {} from {}", written, f.workspace_id,
                                 name);
                            app.emit("sync-unsent-changed", nullptr);
                            announce_replaced(app, met);
                            return Json(written);
                          }));
  d.add(commands::command("sync_unsent_discard", commands::CommandKind::Sync,
                          commands::params(Application{}, State<store::DbState>("db"), Arg<std::string>("file")),
                          [](commands::AppHandle& app, store::DbState& db, std::string name) -> Result<Json> {
                            const auto f = ZV_TRY(named_file(app, name));
                            std::error_code ec;
                            fs::remove(f.path, ec);
                            if (ec) return fail("{}", ec.message());
                            if (auto l = db.lock("sync: discard kept changes"))
                              (void)(*l)->execute("DELETE FROM main.sync_state WHERE key = ?1",
                                                  std::string(kPutBackPrefix) + name);
                            notices::forget_held_alerts_naming(name);
                            logf("sync: discarded kept changes {}", f.path.filename().string());
                            app.emit("sync-unsent-changed", nullptr);
                            return Json(nullptr);
                          }));
  register_recovery_file_commands(d);
}

}  // namespace zv::sync
