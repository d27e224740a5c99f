// The credential commands on the dispatcher. Passwords and notes arrive as secret
// arguments, so the call's JSON keeps no copy of them.
#include "commands/command.h"
#include "store/secret_arg.h"
#include "vault/credentials.h"
#include "vault/kept_versions.h"
#include "vault/vault_sync.h"

namespace zv::vault {

using commands::Application;
using commands::AppHandle;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;
using store::DbState;
using store::OptSecretArg;
using store::SecretArg;
using store::SecretBytes;

namespace {

// Copies the bytes into an ordinary std::string, the form in which the entry functions below take
// passwords and notes.
std::string text_of(const SecretBytes& s) { return std::string(s.view()); }

// The key names are what the caller of move_credentials reads, so renaming one changes the
// command's answer.
Json move_json(const MoveResult& r) { return Json{{"moved", r.moved}, {"skipped", r.skipped}}; }
Json import_json(const ImportCounts& c) { return Json{{"imported", c.imported}, {"skipped", c.skipped}}; }

// Every view of the vault (the passwords screens' counts, the toolbars' key for the page they
// show) reads again on "vault-changed", so a change made here tells them as a pulled one does.
template <class R>
R told(AppHandle& app, R r, std::int64_t changed = 1) {
  // The vault call is an argument of told, so it has finished before the event goes out, and views
  // that read again find the new state. The default of 1 means that a successful single change is
  // announced; a batch passes its own count, and 0 keeps quiet.
  if (r && changed > 0) app.emit(kVaultChangedEvent, Json(changed));
  // Success or failure, the result goes back as it came in; told adds the event and nothing else.
  return r;
}

}  // namespace

// Takes no state registry: handlers that need a role lookup build it from app.states() at the time
// of the call, which is why Application is among their parameters.
void register_credential_commands(commands::Dispatcher& d) {
  const auto S = CommandKind::Sync;
  d.add(command("save_credential", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("scope"),
                       OptArg<std::string>("workspaceId"), Arg<std::string>("origin"), Arg<std::string>("username"),
                       SecretArg("password"), OptSecretArg("notes")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string scope, std::optional<std::string> ws,
                   std::string origin, std::string username, SecretBytes password, std::optional<SecretBytes> notes) {
                  // Missing notes become an empty string here, as a new entry has no earlier notes
                  // to tell them from. update_credential below keeps the difference.
                  return told(app, save_credential(db, vault, scope, ws,
                                                   EntryBlob{std::move(origin), std::move(username), text_of(password),
                                                             notes ? text_of(*notes) : std::string(), ""}));
                }));
  d.add(command("list_credentials", S,
                params(State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("workspaceId")),
                [](DbState& db, VaultState& vault, std::string ws) { return list_credentials(db, vault, ws); }));
  d.add(command("delete_credential", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("id")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string id) {
                  return told(app, delete_credential(db, vault, id, cached_role_lookup(app.states())));
                }));
  d.add(command("reveal_credential", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("id")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string id) {
                  // Not wrapped in told, since a reveal changes no entry that the views would have
                  // to read again.
                  return reveal_credential(db, vault, id, cached_role_lookup(app.states()));
                }));
  d.add(command("reveal_credential_notes", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("id")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string id) {
                  return reveal_credential_notes(db, vault, id, cached_role_lookup(app.states()));
                }));
  // The kept versions told of on Home: listed by site, dismissed when opened or put away.
  d.add(command("vault_kept_list", S, params(State<DbState>("db"), State<VaultState>("vault")),
                [](DbState& db, VaultState& vault) -> Result<Json> {
                  // The guard lives until the handler returns, so the notices are read under the
                  // database lock. If the lock can't be had, its error is the command's answer.
                  auto l = ZV_TRY(db.lock("vault: kept list"));
                  // Made an array from the start, so that a vault without notices answers with an
                  // empty list and not with null.
                  Json out = Json::array();
                  // The present time comes from the vault's clock, so a clock set by a test counts
                  // here as well.
                  for (const auto& k : kept_notices(*l, now_unix_ms(vault.clock())))
                    out.push_back(Json{{"id", k.entry_id}, {"keptAt", k.kept_at_ms}, {"site", k.site}});
                  return out;
                }));
  d.add(command("vault_kept_dismiss", S, params(Application{}, State<DbState>("db"), Arg<std::string>("id")),
                [](AppHandle& app, DbState& db, std::string id) -> Result<Json> {
                  {
                    // The inner block gives the database lock back before the event is sent. A
                    // listener answers the event by listing the notices again, and vault_kept_list
                    // takes that same lock.
                    auto l = ZV_TRY(db.lock("vault: kept dismiss"));
                    dismiss_kept_notice(*l, id);
                  }
                  // Sent without looking at whether the id had a notice. The payload is null: it
                  // says that the list changed, not how.
                  app.emit(kVaultKeptChangedEvent, nullptr);
                  return Json(nullptr);
                }));
  d.add(command("update_credential", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("id"),
                       Arg<std::string>("username"), SecretArg("password"), OptSecretArg("notes")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string id, std::string username,
                   SecretBytes password, std::optional<SecretBytes> notes) {
                  // Notes left out arrive as nullopt and notes sent empty as an empty string, so
                  // update_credential can tell "not given" from "made empty". Folding the two
                  // together, as the save does, would lose that.
                  return told(app, update_credential(db, vault, id, std::move(username), text_of(password),
                                                     notes ? std::optional(text_of(*notes)) : std::nullopt,
                                                     cached_role_lookup(app.states())));
                }));
  d.add(command("move_credentials", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::vector<std::string>>("ids"),
                       Arg<std::string>("scope"), OptArg<std::string>("workspaceId")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::vector<std::string> ids, std::string scope,
                   std::optional<std::string> ws) -> Result<Json> {
                  // A failed move returns here, before told, so no event is sent for it.
                  const auto moved = ZV_TRY(move_credentials(db, vault, ids, scope, ws));
                  // The count decides about the event: with two entries moved and one skipped the
                  // caller gets moved 2, skipped 1 and the event carries 2. With all three skipped
                  // it is still a success, but no view is told.
                  return told(app, Result<Json>(move_json(moved)), moved.moved);
                }));
  d.add(command("list_all_credentials", S, params(Application{}, State<DbState>("db"), State<VaultState>("vault")),
                [](AppHandle& app, DbState& db, VaultState& vault) {
                  return list_all_credentials(db, vault, cached_role_lookup(app.states()));
                }));
  // Asks for no VaultState, so the count is made from the database and the workspace id alone.
  d.add(command("personal_fill_count", S, params(State<DbState>("db"), Arg<std::string>("workspaceId")),
                [](DbState& db, std::string ws) { return personal_fill_count(db, ws); }));
  d.add(command("import_credentials", S,
                params(Application{}, State<DbState>("db"), State<VaultState>("vault"), Arg<std::string>("scope"),
                       OptArg<std::string>("workspaceId"), Arg<std::vector<ImportItem>>("items")),
                [](AppHandle& app, DbState& db, VaultState& vault, std::string scope, std::optional<std::string> ws,
                   std::vector<ImportItem> items) -> Result<Json> {
                  // The items are moved into the import and must not be used after this line; the
                  // counts are what remains to report.
                  const auto counts = ZV_TRY(import_credentials(db, vault, scope, ws, std::move(items)));
                  // Skipped items don't count as a change: imported 0 with skipped 5 returns both
                  // numbers and sends no event.
                  return told(app, Result<Json>(import_json(counts)), counts.imported);
                }));
}

}  // namespace zv::vault
