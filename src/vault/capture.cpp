// Sign-in capture: whether a typed sign-in is offered for saving, the one pending offer,
// and the user's answer. The password never leaves the backend: events and results carry
// only the origin and the user name, and log lines only the origin.
#include <sodium.h>

#include "core/log.h"
#include "store/db_state.h"
#include "vault/autofill.h"
#include "vault/credentials.h"
#include "vault/vault.h"
#include "vault/vault_sync.h"
#include "webviews/tab_health.h"

namespace zv::vault {

using store::SecretBytes;

namespace {

bool web_origin(std::string_view o) { return o.starts_with("https://") || o.starts_with("http://"); }

void wipe_string(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

bool capture_already_saved(store::Db& db, VaultSession& session, const std::string& workspace_id,
                           std::string_view origin, std::string_view username, std::string_view password) {
  const auto site = site_of_url(origin);
  for (const auto& vault_id : visible_vault_ids(db, workspace_id)) {
    auto key = session.vault_keys.find(vault_id);
    if (key == session.vault_keys.end()) continue;
    auto st = db.prepare_cached("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
    if (!st || !st->bind_all(vault_id)) continue;
    bool found = false;
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto plain = store::open_sealed(key->second.view(), st->blob(0));
      if (!plain) continue;
      auto blob = read_entry_blob(plain->view());
      if (!blob) continue;
      const bool same_origin = blob->origin == origin || (site && site_of_url(blob->origin) == site);
      found = blob->password.size() == password.size() &&
              sodium_memcmp(blob->password.data(), password.data(), password.size()) == 0 &&
              (username.empty() || blob->username == username) && same_origin;
      blob->wipe();
      if (found) break;
    }
    st->reset();
    if (found) return true;
  }
  return false;
}

bool origin_ignored(store::Db& db, const std::string& workspace_id, const std::string& origin) {
  auto v = db.query_value<std::int64_t>(
      "SELECT 1 FROM vault_ignored WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3", std::string(kLocalUser),
      workspace_id, origin);
  return v && *v;
}

void offer_capture(commands::AppHandle& app, const std::string& workspace_id, const std::string& origin,
                   const std::string& username, SecretBytes password) {
  if (!web_origin(origin) || password.empty()) {
    logf("PWDIAG capture skip origin={} (non-web or empty password)", origin);
    return;
  }
  {
    auto* dbs = app.states().try_get<store::DbState>();
    if (!dbs) return;
    auto dbl = dbs->lock("vault: offer capture");
    if (!dbl) return;
    if (origin_ignored(**dbl, workspace_id, origin)) {
      logf("PWDIAG capture skip origin={} (origin ignored by user)", origin);
      return;
    }
    const auto timeout = vault_autolock_secs(**dbl);
    auto* vault = app.states().try_get<VaultState>();
    if (!vault) return;
    auto vl = vault->lock();
    if (!vl) return;
    // The page's own report is no use of the vault by the user: the idle clock stays.
    auto session = vault_session_peek(*vault, *vl, timeout, dbl->account_id());
    if (!session) {
      logf("PWDIAG capture skip origin={} (vault locked)", origin);
      return;
    }
    if (capture_already_saved(**dbl, **session, workspace_id, origin, username, password.view())) {
      logf("PWDIAG capture skip origin={} (already saved)", origin);
      return;
    }
  }
  logf("PWDIAG capture OFFER origin={}", origin);
  std::optional<std::string> replaced;
  if (auto* cs = app.states().try_get<CaptureState>()) {
    if (auto l = cs->slot.lock()) {
      if (**l && (**l)->workspace_id != workspace_id) replaced = (**l)->workspace_id;
      // The old offer's password buffer wipes itself as it is replaced.
      **l = PendingCapture{workspace_id, origin, username, std::move(password)};
    }
  }
  // An offer replaced in another workspace would otherwise leave that workspace's panel up.
  if (replaced) resolve_capture(app, *replaced);
  app.emit("password-capture-" + workspace_id, Json{{"origin", origin}, {"username", username}});
}

void resolve_capture(commands::AppHandle& app, const std::string& workspace_id) {
  app.emit("password-capture-resolved-" + workspace_id, nullptr);
  webviews::close_pw_save_panels_now(app, workspace_id);
}

Result<void> ignore_origin(commands::AppHandle& app, const std::string& workspace_id, const std::string& origin) {
  ZV_CHECK(check_origin(origin));
  auto* dbs = app.states().try_get<store::DbState>();
  if (!dbs) return fail("no db");
  auto* cs = app.states().try_get<CaptureState>();
  {
    auto dbl = ZV_TRY(dbs->lock("vault: ignore origin"));
    ZV_CHECK(dbl->execute("INSERT OR IGNORE INTO vault_ignored (user_id, workspace_id, origin) VALUES (?1, ?2, ?3)",
                          std::string(kLocalUser), workspace_id, origin));
    if (cs) {
      auto l = ZV_TRY(cs->slot.lock());
      l->reset();
    }
  }
  resolve_capture(app, workspace_id);
  return {};
}

Result<void> save_captured_credential(commands::AppHandle& app, const std::string& scope) {
  auto* cs = app.states().try_get<CaptureState>();
  if (!cs) return fail(kNothingToSave);
  PendingCapture capture;
  {
    auto l = ZV_TRY(cs->slot.lock());
    if (!*l) return fail(kNothingToSave);
    const auto& p = **l;
    capture = PendingCapture{p.workspace_id, p.origin, p.username, p.password};
  }
  std::optional<std::string> ws;
  if (scope == "workspace" || scope == "tree" || scope == "team")
    ws = capture.workspace_id;
  else if (scope != "personal" && scope != "personal_xteam")
    return std::unexpected(unknown_scope(scope));
  auto* dbs = app.states().try_get<store::DbState>();
  auto* vault = app.states().try_get<VaultState>();
  if (!dbs) return fail("no db");
  if (!vault) return fail("no vault");
  {
    auto dbl = ZV_TRY(dbs->lock("vault: save captured credential"));
    const auto timeout = vault_autolock_secs(*dbl);
    auto vl = ZV_TRY(vault->lock());
    auto* session = ZV_TRY(vault_session(*vault, vl, timeout, dbl.account_id()));
    auto& db = *dbl;
    // The same sign-in saved before in the target vault takes the new password instead of
    // standing beside it as a second entry.
    bool updated = false;
    if (auto vault_id = lookup_vault_id(db, scope, ws)) {
      auto key = session->vault_keys.find(*vault_id);
      if (key != session->vault_keys.end()) {
        auto st = db.prepare_cached("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
        std::string entry_id;
        EntryBlob kept;
        if (st && st->bind_all(*vault_id)) {
          for (;;) {
            auto row = st->step();
            if (!row || !*row) break;
            auto plain = store::open_sealed(key->second.view(), st->blob(1));
            if (!plain) continue;
            auto blob = read_entry_blob(plain->view());
            if (!blob) continue;
            if (blob->origin == capture.origin && blob->username == capture.username) {
              entry_id = st->text(0);
              kept = std::move(*blob);
              break;
            }
            blob->wipe();
          }
          st->reset();
        }
        if (!entry_id.empty()) {
          wipe_string(kept.password);
          kept.password = std::string(capture.password.view());
          std::string json = write_entry_blob(kept);
          kept.wipe();
          auto fits = check_sealed_fits(json.size());
          if (!fits) {
            wipe_string(json);
            return std::unexpected(fits.error());
          }
          auto sealed = store::seal(key->second.view(), json);
          wipe_string(json);
          if (!sealed) return std::unexpected(sealed.error());
          ZV_CHECK(db.execute("UPDATE vault_entries SET enc_blob = ?2, updated_at = ?3, dirty = 1 WHERE entry_id = ?1",
                              entry_id, store::Blob{*sealed}, now_unix_ms(vault->clock())));
          updated = true;
        }
      }
    }
    if (!updated) {
      EntryBlob blob{capture.origin, capture.username, std::string(capture.password.view()), "", ""};
      auto id = insert_entry(db, vault->clock(), *session, scope, ws, blob);
      blob.wipe();
      if (!id) return std::unexpected(id.error());
    }
  }
  {
    auto l = ZV_TRY(cs->slot.lock());
    l->reset();
  }
  // The passwords screens, their counts and the toolbars' key read again, as after any save.
  app.emit(kVaultChangedEvent, Json(1));
  resolve_capture(app, capture.workspace_id);
  return {};
}

}  // namespace zv::vault
