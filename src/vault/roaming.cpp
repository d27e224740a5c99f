/*
 * Carries a workspace's calendar link between computers as one sealed row in roaming_secrets,
 * beside the link's own settings in app_settings. Sealing gathers the roamed settings into JSON,
 * encrypts it with the vault's session key and notes the time as roam_stamp. Restoring goes the
 * other way, and only for a row newer than that stamp or where no link exists. While the vault is
 * locked a change just sets roam_dirty. The unlock sweep restores first, then seals what is dirty
 * or unstamped. Pulled rows take the same restore path under one lock, and events follow after it
 * is released.
 */
#include "vault/roaming.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>

#include "core/encode.h"
#include "core/log.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/strict.h"
#include "vault/state.h"

namespace zv::vault {

using store::SecretBytes;

namespace {

constexpr std::string_view kKind = "extcal";
// A row id is this prefix and the workspace id, as in "extcal:w1". The settings of the same link
// use a dot instead, as in "extcal.w1.provider".
constexpr std::string_view kIdPrefix = "extcal:";
constexpr const char* kRestoredReason = "roamed link restored from the account";
constexpr const char* kDroppedReason = "disconnected on another device";
// A sealed link is a few hundred bytes; anything far larger is not one of ours.
constexpr std::uint64_t kMaxBlobBytes = 256 * 1024;

// Over the whole buffer: growing to the capacity never reallocates.
void wipe(std::string& s) {
  s.resize(s.capacity());
  // A plain memset on a buffer that is about to be dropped may be optimised away, and
  // sodium_memzero is not.
  sodium_memzero(s.data(), s.size());
  s.clear();
}

std::string row_id(std::string_view workspace_id) { return std::string(kIdPrefix) + std::string(workspace_id); }

std::optional<std::string> setting(store::Db& db, std::string_view ws, std::string_view name) {
  return store::get_app_setting(db, roam_key(ws, name));
}

void upsert(store::Db& db, std::string_view ws, std::string_view name, std::string_view value) {
  (void)db.execute(
      "INSERT INTO app_settings (key, value) VALUES (?1, ?2)\n         ON CONFLICT(key) DO UPDATE SET value = ?2",
      roam_key(ws, name), value);
}

void remove(store::Db& db, std::string_view ws, std::string_view name) {
  (void)db.execute("DELETE FROM app_settings WHERE key = ?1", roam_key(ws, name));
}

// A signed 64-bit decimal with an optional sign; anything else reads 0.
std::int64_t read_stamp(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view s = *text;
  // from_chars reads a minus but no plus, so one plus is taken off first: "+5" reads 5 and "++5"
  // reads 0.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return 0;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text makes the whole stamp 0, so "12x" is not taken as 12. With a stamp of 0, a row
  // with a time above 0 counts as newer.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

bool is_roamed_name(std::string_view name) {
  return std::find(kRoamedNames.begin(), kRoamedNames.end(), name) != kRoamedNames.end();
}

bool table_exists(store::Db& db, std::string_view table) {
  auto found = db.query_value<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  return found && *found;
}

void note_missing_link_code_once() {
  // exchange hands back the former value, so of several threads arriving together only one logs.
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    logf("ROAM extcal: the calendar link code is not in this program - stale queues left as they are");
}

// JSON string contents: quote, backslash and control characters escaped, every other byte
// as it is.
void append_json_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass the test for
    // control characters below, so the comparison is made unsigned.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Clears a parsed tree from the leaves up, member names included, because the parser's copies of
// the tokens would otherwise stay in freed memory.
void wipe_value(sync::strict::Value& v) {
  wipe(v.text);
  for (auto& item : v.items) wipe_value(item);
  for (auto& [k, item] : v.members) {
    wipe(k);
    wipe_value(item);
  }
}

// Names an event channel carries: letters, digits and "-", "/", ":", "_".
bool event_name_ok(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

void emit_changed(commands::AppHandle& app, const std::vector<std::string>& workspace_ids) {
  for (const auto& ws : workspace_ids) {
    const std::string name = "calendar-changed-" + ws;
    // A workspace id with another character in it, such as a space or a dot, gets no event of its
    // own. Listeners still hear of the change through the general event below.
    if (event_name_ok(name)) app.emit(name, nullptr);
  }
  app.emit("calendar-changed", nullptr);
}

// Takes the vault's clock where there is one, so that seals use the same time source as the vault,
// and the real clock otherwise.
const Clock& clock_of(commands::AppHandle& app) {
  if (auto* vault = app.states().try_get<VaultState>()) return vault->clock();
  return RealClock::instance();
}

// The reference stays valid after the call in both cases: it is either the registered object or a
// static with no hooks set. The callers test each hook before using it and fall back to the bare
// settings.
const RoamingSeams& seams_of(commands::AppHandle& app) {
  static const RoamingSeams kEmpty;
  auto* s = app.states().try_get<RoamingSeams>();
  return s ? *s : kEmpty;
}

// A sweep's or a pull's statements in one transaction, so that a hundred links commit once
// rather than a hundred times. Without the savepoint they still run, one by one.
template <typename F>
void as_one_batch(store::Db& db, F&& work) {
  const bool began = db.exec("SAVEPOINT zv_roaming").has_value();
  work();
  // ROLLBACK TO undoes the work but leaves the savepoint open, so a second RELEASE has to follow
  // it. Otherwise later statements would still run inside it.
  if (began && !db.exec("RELEASE zv_roaming")) (void)db.exec("ROLLBACK TO zv_roaming; RELEASE zv_roaming");
}

// The link is dropped here because its row was deleted on another computer.
void drop_link(store::Db& db, const std::string& ws) {
  // Read before the delete below, which takes the status away with the other settings of the link,
  // roam_stamp and roam_dirty included.
  if (auto status = setting(db, ws, "status")) logf("extcal: status {} {} -> none ({})", ws, *status, kDroppedReason);
  (void)db.execute(R"sql(DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\')sql",
                   "extcal." + store::escape_like(ws) + ".%");
  // The table is looked up first, because a database may not have it and a DELETE would then fail.
  if (table_exists(db, "extcal_tombstones"))
    (void)db.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", ws);
  if (table_exists(db, "extcal_writeback"))
    (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", ws);
  logf("ROAM extcal {}: disconnected elsewhere - link dropped here", ws);
}

}  // namespace

// The 8 bytes beside the two names are "extcal." with seven and the dot between them.
std::string roam_key(std::string_view workspace_id, std::string_view name) {
  std::string out;
  out.reserve(8 + workspace_id.size() + name.size());
  out += "extcal.";
  out += workspace_id;
  out += '.';
  out += name;
  return out;
}

// ---- the sealed record ------------------------------------------------------------------

std::string write_extcal_blob(const ExtcalBlob& blob) {
  std::size_t size = 96 + blob.workspace_id.size() * 6;
  for (const auto& [k, v] : blob.fields) size += (k.size() + v.size()) * 6 + 6;
  std::string out;
  // Reserved once, so that no growth leaves a copy of a token behind.
  out.reserve(size);
  out += "{\"v\":";
  out += std::to_string(blob.v);
  out += ",\"workspace_id\":";
  append_json_text(out, blob.workspace_id);
  out += ",\"fields\":{";
  bool first = true;
  for (const auto& [k, v] : blob.fields) {
    if (!first) out += ',';
    first = false;
    append_json_text(out, k);
    out += ':';
    append_json_text(out, v);
  }
  out += "},\"sealed_at\":";
  out += std::to_string(blob.sealed_at);
  out += '}';
  return out;
}

// Parses the opened text and checks it member by member. The four top-level members are required,
// may not be repeated, and unknown ones are ignored. Inside `fields` the values must be strings,
// but any name is let through here and filtered when the link is restored.
Result<ExtcalBlob> read_extcal_blob(std::string_view text) {
  using sync::strict::Value;
  auto parsed = sync::strict::parse(text);
  if (!parsed) return fail("{}", parsed.error().message);
  Value& root = *parsed;
  // Runs on each return below, errors included. The values are copied into the result and not
  // moved, so the tree still holds the tokens until this wipes them.
  struct Wiper {
    Value& v;
    ~Wiper() { wipe_value(v); }
  } wiper{root};
  if (root.kind != Value::Kind::object)
    return fail("invalid type: {}, expected struct ExtcalBlob", sync::strict::describe(root));

  static constexpr std::string_view kFields[] = {"v", "workspace_id", "fields", "sealed_at"};
  // Found members are kept by position in kFields, so the checks below may follow one fixed order
  // whatever the order in the text.
  Value* found[4] = {nullptr, nullptr, nullptr, nullptr};
  for (auto& [k, item] : root.members) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (kFields[i] != k) continue;
      if (found[i]) return fail("duplicate field `{}`", k);
      found[i] = &item;
    }
  }
  for (std::size_t i = 0; i < 4; ++i)
    if (!found[i]) return fail("missing field `{}`", kFields[i]);

  ExtcalBlob out;
  const Value& v = *found[0];
  // Out of range and wrong type get different messages: 4294967296 and -1 are invalid values for a
  // u32, while "1" in quotes is an invalid type.
  if (v.kind == Value::Kind::big || (v.kind == Value::Kind::integer && (v.integer < 0 || v.integer > 0xffffffffLL)))
    return fail("invalid value: {}, expected u32", sync::strict::describe(v));
  if (v.kind != Value::Kind::integer) return fail("invalid type: {}, expected u32", sync::strict::describe(v));
  out.v = static_cast<std::uint32_t>(v.integer);

  Value& ws = *found[1];
  if (ws.kind != Value::Kind::text) return fail("invalid type: {}, expected a string", sync::strict::describe(ws));
  out.workspace_id = ws.text;

  Value& fields = *found[2];
  if (fields.kind != Value::Kind::object)
    return fail("invalid type: {}, expected a map", sync::strict::describe(fields));
  for (auto& [k, item] : fields.members) {
    if (item.kind != Value::Kind::text) {
      // The fields read so far may hold a token already, and the tree's wiper doesn't reach this
      // copy.
      wipe_extcal_blob(out);
      return fail("invalid type: {}, expected a string", sync::strict::describe(item));
    }
    auto& slot = out.fields[k];
    wipe(slot);  // a name given twice keeps its last value, as a map reader does
    slot = item.text;
  }

  const Value& at = *found[3];
  // The parser marks an integer that doesn't fit 64 signed bits as big, so it is a number out of
  // range and not another type.
  if (at.kind == Value::Kind::big) {
    wipe_extcal_blob(out);
    return fail("invalid value: {}, expected i64", sync::strict::describe(at));
  }
  if (at.kind != Value::Kind::integer) {
    wipe_extcal_blob(out);
    return fail("invalid type: {}, expected i64", sync::strict::describe(at));
  }
  out.sealed_at = at.integer;
  return out;
}

void wipe_extcal_blob(ExtcalBlob& blob) {
  wipe(blob.workspace_id);
  // Only the values are overwritten. The names are names of settings and hold no secret.
  for (auto& [k, v] : blob.fields) wipe(v);
  blob.fields.clear();
}

// Hands back the registered hooks or creates an empty set, so whoever asks first decides nothing
// and later callers fill the same object.
RoamingSeams& roaming_seams(commands::StateRegistry& states) {
  if (auto* s = states.try_get<RoamingSeams>()) return *s;
  return states.emplace<RoamingSeams>();
}

// ---- sealing and restoring --------------------------------------------------------------

Result<void> seal_roamed_link(store::Db& db, const Clock& clock, const SecretBytes& key, std::string_view workspace_id,
                              const RoamingSeams& seams) {
  const std::string ws(workspace_id);
  ExtcalBlob blob;
  struct Wiper {
    ExtcalBlob& b;
    ~Wiper() { wipe_extcal_blob(b); }
  } wiper{blob};
  for (const auto name : kRoamedNames) {
    if (name == "refresh_token" && seams.read_refresh_token) {
      // A token that isn't there is left out of the blob, which leads to the delete below. One
      // that is there but doesn't open is an error. The two must stay apart.
      if (!setting(db, ws, name)) continue;
      auto token = seams.read_refresh_token(db, ws);
      // A token that does not open here says nothing about the link elsewhere: deleting
      // the row would disconnect the other computers.
      if (!token) return fail("the refresh token does not open on this computer");
      blob.fields.emplace(std::string(name), std::string(token->view()));
      continue;
    }
    if (auto value = setting(db, ws, name)) blob.fields.emplace(std::string(name), std::move(*value));
  }

  // A link needs both its provider and its refresh token. With either one missing there is nothing
  // another computer could use, so the row goes and the dirty mark is settled.
  if (!blob.fields.contains("provider") || !blob.fields.contains("refresh_token")) {
    (void)db.execute("DELETE FROM roaming_secrets WHERE id = ?1", row_id(ws));
    remove(db, ws, "roam_dirty");
    return {};
  }

  // Read once and used for the blob, the row and the stamp. Restoring refuses a row whose time
  // differs from the sealed one, so two readings a millisecond apart would make the row useless.
  const std::int64_t now = now_unix_ms(clock);
  blob.v = 1;
  blob.workspace_id = ws;
  blob.sealed_at = now;
  std::string json = write_extcal_blob(blob);
  const SecretBytes plain = SecretBytes::take(json);
  auto sealed = store::seal(key.view(), plain.view());
  if (!sealed) return fail("{}", sealed.error().message);
  const std::string text = encode_base64(*sealed);
  auto wrote = db.execute(
      "INSERT INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES (?1, ?2, ?3, ?4)\n"
      "         ON CONFLICT(id) DO UPDATE SET kind = ?2, enc_blob = ?3, updated_at = ?4",
      row_id(ws), kKind, text, now);
  // Leaving here keeps roam_dirty, so a link that was waiting is tried again by the next sweep.
  // The mark goes only after the row is written.
  if (!wrote) return fail("{}", wrote.error().message);
  upsert(db, ws, "roam_stamp", std::to_string(now));
  remove(db, ws, "roam_dirty");
  return {};
}

// True means the link's settings were written, false that the local link was kept, and an error
// that the row could not be used. The cheap checks on local settings come before any decoding.
Result<bool> restore_roamed_link(store::Db& db, const SecretBytes& key, std::string_view workspace_id,
                                 std::string_view enc_blob, std::int64_t updated_at, const RoamingSeams& seams) {
  const std::string ws(workspace_id);
  // A local change that hasn't been sealed yet wins over the row. The sweep seals it afterwards
  // and so replaces the row.
  if (setting(db, ws, "roam_dirty") == "1") return false;
  const std::int64_t stamp = read_stamp(setting(db, ws, "roam_stamp"));
  const bool linked = setting(db, ws, "provider").has_value();
  // With a stamp of 500, a row from 500 is the one already held and a row from 501 is taken.
  // Without a provider the stamp doesn't count, so a link that has gone missing here can come back
  // from an old row.
  if (linked && stamp >= updated_at) return false;

  auto bytes = decode_base64(enc_blob, kMaxBlobBytes, "roaming row is too large");
  if (!bytes) return fail("{}", bytes.error().message);
  auto opened = store::open_sealed(key.view(), *bytes);
  if (!opened) return fail("{}", opened.error().message);
  // `opened` wipes its whole buffer when it goes, on every way out below.
  auto parsed = read_extcal_blob(opened->view());
  if (!parsed) return fail("{}", parsed.error().message);
  ExtcalBlob& blob = *parsed;
  struct Wiper {
    ExtcalBlob& b;
    ~Wiper() { wipe_extcal_blob(b); }
  } wiper{blob};
  // The id lies outside the seal as well. Without this check, a sealed row stored under another
  // workspace's id would give that workspace the wrong calendar.
  if (blob.workspace_id != ws) return fail("roaming row names a different Workspace");
  // The row's time lies outside the seal; the blob's own is authenticated. A server that
  // replays an old blob under a newer time is refused here.
  if (blob.sealed_at != updated_at) return fail("roaming row doesn't match its seal");

  // The one write that can fail goes first, so that a failure leaves nothing written.
  if (auto it = blob.fields.find("refresh_token"); it != blob.fields.end() && seams.write_refresh_token) {
    if (!seams.write_refresh_token(db, ws, it->second))
      return fail("the refresh token could not be kept on this computer");
  }
  for (const auto& [name, value] : blob.fields) {
    // Names outside the roamed list are skipped, so a blob can't set just any setting of the link.
    if (!is_roamed_name(name)) continue;
    if (name == "refresh_token") {
      // With the hook set, the token was written above in the hook's own way, and writing the bare
      // text here would overwrite that.
      if (!seams.write_refresh_token) upsert(db, ws, name, value);
      continue;
    }
    if (name == "status") {
      // An unchanged status is left alone, so the hook isn't told of a change that didn't happen.
      if (setting(db, ws, "status") == value) continue;
      if (seams.set_link_status) {
        seams.set_link_status(db, ws, value, kRestoredReason);
      } else {
        upsert(db, ws, name, value);
      }
      continue;
    }
    upsert(db, ws, name, value);
  }
  // These three were gained with the tokens held before the restore. They are removed so that the
  // restored link doesn't go on with an old cursor or access token.
  remove(db, ws, "sync_cursor");
  remove(db, ws, "access_token");
  remove(db, ws, "expires_at");
  // Equal to the row's time, as checked above, so the same row read again stops at the stamp check
  // and isn't restored twice.
  upsert(db, ws, "roam_stamp", std::to_string(blob.sealed_at));
  if (seams.drop_stale_queues) {
    seams.drop_stale_queues(db, ws);
  } else {
    note_missing_link_code_once();
  }
  return true;
}

// Removes the row and its two marks but not the settings of the link itself. As long as the
// provider setting exists, the missing stamp makes the next sweep seal the link again.
void forget_roamed_link(store::Db& db, std::string_view workspace_id) {
  (void)db.execute("DELETE FROM roaming_secrets WHERE id = ?1", row_id(workspace_id));
  remove(db, workspace_id, "roam_stamp");
  remove(db, workspace_id, "roam_dirty");
}

// The sweep run once the key is at hand. It returns the workspaces whose links were restored,
// while a link that fails is logged and doesn't stop the others.
std::vector<std::string> restore_roaming_secrets(store::Db& db, const Clock& clock, const SecretBytes& key,
                                                 const RoamingSeams& seams) {
  struct Row {
    std::string id, blob;
    std::int64_t updated_at = 0;
  };
  // The rows are read to the end first and the statement is closed, because sealing and restoring
  // write to the tables being read.
  std::vector<Row> rows;
  if (auto st = db.prepare("SELECT id, enc_blob, updated_at FROM roaming_secrets WHERE kind = ?1");
      st && st->bind(1, kKind)) {
    for (;;) {
      auto more = st->step();
      if (!more || !*more) break;
      auto read = store::columns<std::string, std::string, std::int64_t>(*st);
      if (!read) continue;
      auto& [id, blob, updated_at] = *read;
      rows.push_back({std::move(id), std::move(blob), updated_at});
    }
  }
  std::vector<std::string> restored;
  std::size_t sealed = 0;
  as_one_batch(db, [&] {
    for (const auto& row : rows) {
      if (!row.id.starts_with(kIdPrefix)) continue;
      const std::string ws = row.id.substr(kIdPrefix.size());
      auto r = restore_roamed_link(db, key, ws, row.blob, row.updated_at, seams);
      if (!r) {
        logf("ROAM extcal {}: restore skipped - {}", ws, r.error().message);
      } else if (*r) {
        restored.push_back(ws);
      }
    }

    std::vector<std::string> linked;
    if (auto st = db.prepare("SELECT key FROM app_settings WHERE key LIKE 'extcal.%.provider'")) {
      constexpr std::string_view kHead = "extcal.", kTail = ".provider";
      for (;;) {
        auto more = st->step();
        if (!more || !*more) break;
        auto key_read = store::column<std::string>(*st, 0);
        if (!key_read) continue;
        const std::string k = std::move(*key_read);
        // LIKE ignores case; the keys of a link do not.
        if (k.size() < kHead.size() + kTail.size() || !k.starts_with(kHead) || !k.ends_with(kTail)) continue;
        linked.push_back(k.substr(kHead.size(), k.size() - kHead.size() - kTail.size()));
      }
    }
    for (const auto& ws : linked) {
      const bool dirty = setting(db, ws, "roam_dirty") == "1";
      const bool stamped = setting(db, ws, "roam_stamp").has_value();
      // A link restored just above has its stamp and no dirty mark, so it isn't sealed again. What
      // remains is a link changed while the vault was locked, or one never sealed.
      if (stamped && !dirty) continue;
      if (auto r = seal_roamed_link(db, clock, key, ws, seams)) {
        ++sealed;
      } else {
        logf("ROAM extcal {}: seal failed - {}", ws, r.error().message);
      }
    }
  });
  if (!restored.empty() || sealed > 0)
    logf("ROAM unlock: restored {} calendar link(s), sealed {}", restored.size(), sealed);
  return restored;
}

// ---- with the application handle --------------------------------------------------------

void roam_mark_dirty(commands::AppHandle& app, const std::string& workspace_id) {
  // The key first: fetching it takes DbState briefly itself.
  const auto key = vault_session_key(app);
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  auto l = state->lock("roaming: seal a calendar link");
  if (!l) return;
  if (key) {
    if (auto r = seal_roamed_link(**l, clock_of(app), *key, workspace_id, seams_of(app)); !r)
      logf("ROAM extcal {}: seal failed - {}", workspace_id, r.error().message);
    return;
  }
  upsert(**l, workspace_id, "roam_dirty", "1");
  logf("ROAM extcal {}: vault locked - sealed at next unlock", workspace_id);
}

namespace {

// One pulled row under the caller's lock; true when the workspace's link changed.
bool apply_one_row(store::Db& db, const std::optional<SecretBytes>& key, const RoamingSeams& seams,
                   const std::string& id, bool deleted) {
  if (id.size() <= 6 || !id.starts_with(kIdPrefix)) return false;
  const std::string ws = id.substr(kIdPrefix.size());
  if (deleted) {
    // No link here means nothing to drop and no change to report, for instance when the deletion
    // comes in a second time.
    if (!setting(db, ws, "provider")) return false;
    drop_link(db, ws);
    return true;
  }
  // Locked: the unlock sweep restores it.
  if (!key) return false;
  std::string blob;
  std::int64_t updated_at = 0;
  {
    // The statement is cached and outlives this block, so the values are moved out and it is reset
    // before the restore writes. Left unreset, it would keep its read open.
    auto st = db.prepare_cached("SELECT enc_blob, updated_at FROM roaming_secrets WHERE id = ?1");
    if (!st || !st->bind(1, id)) return false;
    auto more = st->step();
    std::optional<std::tuple<std::string, std::int64_t>> read;
    if (more && *more)
      if (auto r = store::columns<std::string, std::int64_t>(*st)) read = std::move(*r);
    const bool readable = read.has_value();
    if (readable) std::tie(blob, updated_at) = std::move(*read);
    st->reset();
    if (!readable) return false;
  }
  auto r = restore_roamed_link(db, *key, ws, blob, updated_at, seams);
  if (!r) {
    logf("ROAM extcal {}: restore skipped - {}", ws, r.error().message);
    return false;
  }
  if (*r) logf("ROAM extcal {}: link restored from the account", ws);
  return *r;
}

}  // namespace

// Applies pulled rows, given as row id and whether the row was deleted. The rows must be stored
// already, since a live one is read back from roaming_secrets and not passed in.
void apply_roaming_row(commands::AppHandle& app, const std::vector<std::pair<std::string, bool>>& rows) {
  // The key first: fetching it takes DbState briefly itself.
  const auto key = vault_session_key(app);
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  std::vector<std::string> changed;
  {
    auto l = state->lock("roaming: apply pulled rows");
    if (!l) return;
    const RoamingSeams& seams = seams_of(app);
    as_one_batch(**l, [&] {
      for (const auto& [id, deleted] : rows)
        if (apply_one_row(**l, key, seams, id, deleted)) changed.push_back(id.substr(kIdPrefix.size()));
    });
  }
  // The events go once the lock is released.
  if (!rows.empty()) emit_changed(app, changed);
}

// Takes the DbState lock itself, so the caller must not hold it. No event is sent.
void forget_roaming_for_workspace(commands::AppHandle& app, const std::string& workspace_id) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return;
  auto l = state->lock("roaming: forget a calendar link");
  if (!l) return;
  forget_roamed_link(**l, workspace_id);
}

// Unlike the pull above, an empty list sends nothing at all, not even the general event.
void emit_calendar_changed(commands::AppHandle& app, const std::vector<std::string>& workspace_ids) {
  if (workspace_ids.empty()) return;
  emit_changed(app, workspace_ids);
}

}  // namespace zv::vault
