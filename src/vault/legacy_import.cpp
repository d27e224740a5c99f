/*
 * Fetches the signed-in account's old password list from the server, reads it strictly and files
 * it into the local vaults. The fetch ends before the database and vault locks are taken, and the
 * items are then grouped by workspace and imported one group at a time. Passwords pass from the
 * answer's body to a parsed tree, to a list and to import rows, and each stage has its own wiping
 * step, so a new early return has to keep them in mind.
 */
#include "vault/legacy_import.h"

#include <sodium.h>

#include <array>
#include <map>

#include "commands/command.h"
#include "core/log.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/api.h"
#include "sync/http.h"
#include "sync/session.h"
#include "sync/strict.h"
#include "vault/vault.h"

namespace zv::vault {

namespace {

// Overwrites before clearing, because clear only sets the length and leaves the old characters in
// the buffer.
void wipe_string(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}
void wipe_value(sync::strict::Value& v) {
  wipe_string(v.text);
  for (auto& item : v.items) wipe_value(item);
  for (auto& [k, item] : v.members) wipe_value(item);
}

// The readers in read_tree name a field by its position here, so reordering these lists would
// silently read the wrong field.
constexpr std::array<std::string_view, 4> kListFields = {"items", "skipped", "unusable", "needsMigration"};
constexpr std::array<std::string_view, 5> kItemFields = {"workspaceId", "origin", "username", "password", "name"};

Result<LegacyList> read_tree(sync::strict::Value& root) {
  auto r = ZV_TRY(sync::strict::Record::open(root, "V1PwResp", kListFields));
  LegacyList out;
  // One item that does not read refuses the whole list; none is skipped.
  out.items = ZV_TRY(r.list<LegacyItem>(0, [](sync::strict::Value& v) -> Result<LegacyItem> {
    auto item = ZV_TRY(sync::strict::Record::open(v, "V1PwItem", kItemFields));
    LegacyItem i;
    i.workspace_id = ZV_TRY(item.text(0));
    i.origin = ZV_TRY(item.text(1));
    i.username = ZV_TRY(item.text(2));
    i.password = ZV_TRY(item.text(3));
    i.name = ZV_TRY(item.opt_text(4)).value_or("");
    return i;
  }));
  const auto skipped = ZV_TRY(r.u32_or(1, 0));
  const auto unusable = ZV_TRY(r.opt_int64(2));
  // Checked before the cast to 32 bits, where 4294967296 would turn into 0.
  if (unusable && (*unusable < 0 || *unusable > 0xFFFFFFFFll)) return fail("invalid value: unusable out of range");
  // A present zero still wins: unusable 0 with skipped 7 gives 0.
  out.unmatched = unusable ? static_cast<std::uint32_t>(*unusable) : skipped;
  out.needs_migration = ZV_TRY(r.boolean_or(3, false));
  return out;
}

}  // namespace

void LegacyItem::wipe() {
  wipe_string(workspace_id);
  wipe_string(origin);
  wipe_string(username);
  wipe_string(password);
  wipe_string(name);
}
// The items go, but the two summary values stay readable.
void LegacyList::wipe() {
  for (auto& i : items) i.wipe();
  items.clear();
}

Result<LegacyList> read_legacy_list(std::string& body) {
  auto root = sync::strict::parse(body);
  // Wiped whether or not it parsed. The tree is read after this, so its texts must be its own and
  // not views into the body.
  wipe_string(body);
  if (!root) return fail(sync::kDecodeText);
  auto list = read_tree(*root);
  // Done before the outcome is looked at, so a refused list has its tree wiped too.
  wipe_value(*root);
  if (!list) return fail(sync::kDecodeText);
  return list;
}

Result<LegacyImportResult> import_legacy_list(store::DbState& db, VaultState& vault, LegacyList list) {
  // Covers every way out, a failed lock included. Declared ahead of the locks, it runs after they
  // are released.
  struct Wipe {
    LegacyList& l;
    ~Wipe() { l.wipe(); }
  } wipe{list};
  auto dbl = ZV_TRY(db.lock("vault: import legacy passwords"));
  // Read from the database before the vault lock is taken, since vault_session needs it to judge
  // whether the session has timed out.
  const auto timeout = vault_autolock_secs(*dbl);
  auto vl = ZV_TRY(vault.lock());
  auto* session = ZV_TRY(vault_session(vault, vl, timeout, dbl.account_id()));
  const auto default_ws = store::workspace_is_live(*dbl, store::org_workspace_id(*dbl));

  // Groups by workspace id in a fixed order, the one without a workspace last, so that
  // the counts of a run never depend on the order the server listed them.
  std::map<std::string, std::vector<ImportItem>> groups;
  for (auto& item : list.items) {
    ImportItem row;
    row.origin = std::move(item.origin);
    row.username = std::move(item.username);
    row.password = std::move(item.password);
    // The old name becomes a note only if the origin does not already contain it: "shop" for an
    // origin with "shop.test" is dropped, "Work mail" is kept.
    if (!item.name.empty() && row.origin.find(item.name) == std::string::npos) row.notes = std::move(item.name);
    groups[item.workspace_id].push_back(std::move(row));
  }
  struct WipeGroups {
    std::map<std::string, std::vector<ImportItem>>& g;
    ~WipeGroups() {
      for (auto& [k, rows] : g)
        for (auto& r : rows) r.wipe();
    }
  } wipe_groups{groups};

  LegacyImportResult out;
  out.unmatched = list.unmatched;
  out.needs_migration = list.needs_migration;
  // Adds each group to the totals and also hands back its own counts, which the last group needs
  // for rehomed. A failure ends the whole run without a result.
  auto run = [&](const Destination& to, const std::vector<ImportItem>& rows) -> Result<ImportCounts> {
    auto c = ZV_TRY(import_into_vault(*dbl, vault.clock(), *session, to, rows));
    out.imported += c.imported;
    out.duplicates += c.skipped;
    return c;
  };
  for (const auto& [ws, rows] : groups) {
    // The empty id sorts first in the map, so it is passed over here and handled after the loop.
    if (ws.empty()) continue;
    ZV_CHECK(run(Destination{"workspace", ws}, rows));
  }
  if (auto it = groups.find(""); it != groups.end()) {
    const Destination to = default_ws ? Destination{"workspace", default_ws} : Destination{"personal", std::nullopt};
    // Rehomed is a part of imported, not added to it. With three new workspace items and two
    // without a workspace, one of them a duplicate, the result is imported 4, rehomed 1,
    // duplicates 1.
    out.rehomed = ZV_TRY(run(to, it->second)).imported;
    out.rehomed_to_personal = !default_ws;
  }
  logf("MIGPW v1 import: {} in ({} rehomed), {} dup, {} unusable", out.imported, out.rehomed, out.duplicates,
       out.unmatched);
  return out;
}

Result<LegacyImportResult> import_v1_passwords(commands::AppHandle& app) {
  auto* session = app.states().try_get<sync::SyncSession>();
  const auto token = session ? sync::current_session_token(*session) : std::nullopt;
  if (!token) return fail("not signed in");
  sync::DirectRequest req;
  req.method = "POST";
  req.path = "/v1/migration/passwords";
  req.json_text = R"({"includeUnmatched":true})";
  req.token = *token;
  req.max_body = kMaxLegacyBody;
  auto r = sync::direct(req);
  if (!r) return fail("couldn't reach Zorvane cloud - {}", r.error().message);
  // Tested ahead of the general failure, which would otherwise report it as a bare status line.
  if (r->status == 503) {
    wipe_string(r->body);
    return fail(kLegacySwitchedOff);
  }
  if (!r->success()) {
    wipe_string(r->body);
    return fail("server said {}", sync::status_line(r->status));
  }
  // A good status does not mean the body came in whole; one over max_body must not reach the
  // parser.
  if (!r->body_read) {
    wipe_string(r->body);
    return fail(sync::kDecodeText);
  }
  auto list = ZV_TRY(read_legacy_list(r->body));
  auto* db = app.states().try_get<store::DbState>();
  auto* vault = app.states().try_get<VaultState>();
  if (!db || !vault) {
    // No guard owns the list yet at this point, so its passwords are wiped by hand.
    list.wipe();
    return fail("no db");
  }
  return import_legacy_list(*db, *vault, std::move(list));
}

commands::RawJson legacy_result_json(const LegacyImportResult& r) {
  // The ordered type writes the keys as inserted; the plain one would sort them by name.
  nlohmann::ordered_json j;
  j["imported"] = r.imported;
  j["duplicates"] = r.duplicates;
  j["unmatched"] = r.unmatched;
  j["rehomed"] = r.rehomed;
  j["rehomedToPersonal"] = r.rehomed_to_personal;
  j["needsMigration"] = r.needs_migration;
  return {j.dump()};
}

void register_legacy_import_command(commands::Dispatcher& d) {
  d.add(commands::command("import_v1_passwords", commands::CommandKind::Async, commands::params(commands::Application{}),
                          [](commands::AppHandle& app) -> Result<commands::RawJson> {
                            return legacy_result_json(ZV_TRY(import_v1_passwords(app)));
                          }));
}

}  // namespace zv::vault
