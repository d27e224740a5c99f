// The device copy of the user secret key, the device unlock and the auto-lock settings.

#include <algorithm>

#include "core/encode.h"
#include "store/row.h"
#include "store/settings.h"
#include "store/user_protect.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault {

using store::SecretBytes;

namespace {

// 3650 days of 86400 seconds: the idle limit that stands for no auto-lock while lock by default is
// off.
constexpr std::int64_t kTenYearsSecs = 315360000;
constexpr std::int64_t kStaleAfterMs = 604800000;  // 7 days
constexpr std::int64_t kDefaultMins = 15;

// Gives the number as stored, without limits: "5000" comes back as 5000 and get_vault_settings
// reports it, while vault_autolock_secs clamps it at use. Missing or unreadable text counts as 15.
std::int64_t stored_mins(store::Db& db) {
  auto text = store::get_app_setting(db, kAutolockMinsKey);
  if (!text) return kDefaultMins;
  return store::parse_setting_int(*text).value_or(kDefaultMins);
}

// Whether the last attempt is more than 7 days old; an absent or unreadable stamp, or one
// in the future, is not.
bool stamp_is_stale(store::Db& db, std::int64_t now) {
  auto text = store::get_app_setting(db, kLastUsedKey);
  if (!text) return false;
  auto stamp = store::parse_setting_int(*text);
  if (!stamp) return false;
  std::int64_t age = 0;
  // Signed overflow is undefined in C++, so the subtraction is checked: with a positive now, a
  // stamp of -9223372036854775808 gives a difference beyond the 64-bit range.
  if (__builtin_sub_overflow(now, *stamp, &age)) return true;  // a stamp far before 1970
  // Exactly 7 days still counts as fresh. A future stamp gives a negative age, so it passes too.
  return age > kStaleAfterMs;
}

}  // namespace

std::int64_t vault_autolock_secs(store::Db& db) {
  if (!lock_by_default(db)) return kTenYearsSecs;
  // Clamping before the multiplication keeps the result between 60 and 86400 and rules out
  // overflow: 0 gives 60, 5000 gives 1440 * 60 = 86400.
  return std::clamp<std::int64_t>(stored_mins(db), 1, 1440) * 60;
}

// Best effort: a missing protector, a refused protection or a failed write ends without an error,
// and a row that was there before stays. Callers cannot tell from the call whether a copy exists.
void store_device_key(store::Db& db, platform::Protector* protector, const SecretBytes& usk) {
  if (!protector) return;
  auto blob = store::dpapi_protect(*protector, usk.view());
  if (!blob) return;
  (void)db.execute(
      "INSERT INTO vault_device (user_id, protected_usk) VALUES (?1, ?2) "
      "ON CONFLICT(user_id) DO UPDATE SET protected_usk = ?2",
      kLocalUser, store::Blob{*blob});
}

// Keeps the rule that no device copy is added while lock by default is on. Callers that have not
// settled that question themselves belong here, not at store_device_key.
void remember_device_key(store::Db& db, platform::Protector* protector, const SecretBytes& usk) {
  if (!lock_by_default(db)) store_device_key(db, protector, usk);
}

namespace {

// The device unlock under both locks; the workspaces whose calendar link came back.
std::vector<std::string> device_unlock_locked(commands::AppHandle& app) {
  auto* db = app.states().try_get<store::DbState>();
  auto* vault = app.states().try_get<VaultState>();
  if (!db || !vault) return {};
  // The database lock comes before the vault lock, as in set_lock_by_default; taking them in
  // opposite orders could deadlock.
  auto dbl = db->lock("vault: device unlock");
  if (!dbl) return {};
  const std::int64_t now = now_unix_ms(vault->clock());
  // Read before the stamp is overwritten, or the age would come out as 0 at every start. The new
  // stamp is written even when the unlock is then refused, so a stale start asks for the password
  // once and the next one may open again.
  const bool stale = stamp_is_stale(**dbl, now);
  (void)store::set_app_setting(**dbl, kLastUsedKey, std::to_string(now));
  if (stale || lock_by_default(**dbl) || !vault->protector()) return {};

  std::string blob;
  {
    auto st = (*dbl)->prepare_cached("SELECT protected_usk FROM vault_device WHERE user_id = ?1");
    if (!st || !st->bind_all(kLocalUser)) return {};
    auto row = st->step();
    // Text in the column is turned away here, before the protector sees it.
    if (!row || !*row || store::stored_as(*st, 0) != store::Stored::Blob) return {};
    blob = st->blob(0);
  }
  auto plain = store::dpapi_unprotect(*vault->protector(), blob);
  if (!plain) return {};
  auto usk = key_from_bytes(std::move(*plain));
  if (!usk) return {};
  // The keys go into a local first. The session is installed only after they load and the vault
  // lock is held, so a failure on the way leaves no half-open session.
  auto loaded = load_vault_keys(**dbl, *usk);
  if (!loaded) return {};
  auto vl = vault->lock();
  if (!vl) return {};
  install_session(*vault, *vl, std::move(*usk), std::move(loaded->private_key), std::move(loaded->vault_keys),
                  dbl->account_id());
  return after_unlock(**dbl, vault->clock(), ***vl, app.states().try_get<RoamingSeams>());
}

}  // namespace

void vault_device_unlock(commands::AppHandle& app) {
  // The events go once both locks are released.
  emit_calendar_changed(app, device_unlock_locked(app));
}

Result<commands::RawJson> get_vault_settings(store::DbState& db) {
  auto dbl = ZV_TRY(db.lock("vault: settings"));
  // Tells only that a row exists, not that the protector can open it or that the stamp is fresh. A
  // failed query reads as false.
  auto device = dbl->query_value<std::int64_t>("SELECT 1 FROM vault_device WHERE user_id = ?1", kLocalUser);
  const bool device_unlock = device && *device;
  commands::RawJson out;
  {
    JsonTextWriter w(out.text);
    w.raw("{\"lockByDefault\":");
    w.boolean(lock_by_default(*dbl));
    w.raw(",\"autolockMins\":");
    w.integer(stored_mins(*dbl));
    w.raw(",\"deviceUnlock\":");
    w.boolean(device_unlock);
    w.raw("}");
  }
  return out;
}

Result<void> set_autolock(store::DbState& db, std::int64_t mins) {
  auto dbl = ZV_TRY(db.lock("vault: set auto-lock"));
  return store::set_app_setting(*dbl, kAutolockMinsKey, std::to_string(std::clamp<std::int64_t>(mins, 1, 1440)));
}

Result<void> set_lock_by_default(store::DbState& db, VaultState& vault, bool enabled) {
  auto dbl = ZV_TRY(db.lock("vault: set lock by default"));
  if (enabled) {
    // If the setting cannot be written, the error returns with the device copy still in place. The
    // open session is left alone.
    ZV_CHECK(store::set_app_setting(*dbl, kLockByDefaultKey, "1"));
    (void)dbl->execute("DELETE FROM vault_device WHERE user_id = ?1", kLocalUser);
    return {};
  }
  // The open session's key becomes the device copy; checked before anything is written,
  // so a refusal leaves lock by default as it was.
  auto vl = ZV_TRY(vault.lock());
  auto session = vault_session(vault, vl, kTenYearsSecs, dbl.account_id());
  if (!session) return fail("unlock the vault first");
  // Written before the copy, so a failed write adds no copy while lock by default is still on. If
  // the protector then refuses, the call succeeds all the same, without a new copy.
  ZV_CHECK(store::set_app_setting(*dbl, kLockByDefaultKey, "0"));
  store_device_key(*dbl, vault.protector(), (*session)->usk);
  return {};
}

}  // namespace zv::vault
