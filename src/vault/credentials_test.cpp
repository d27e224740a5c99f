// Saved sign-ins on a real SQLCipher account database with an unlocked vault: scopes and
// their vaults, visibility, ranking, the reveal rule, edits, moves, the overview and the
// CSV import.
#include <gtest/gtest.h>

#include "store/workspaces.h"
#include "sync/session.h"
#include "vault/credentials.h"
#include "vault/test_world.h"

namespace zv::vault {
namespace {

using testing::VaultWorld;

// A string distinctive enough that finding it in a log, an answer or an event can only mean the
// stored password got out. The reveal test also saves it, to show that the one permitted way
// returns it unchanged.
constexpr const char* kCanary = "Canary-Pw-7f3a9!";

// Fixture on top of VaultWorld: it adds the workspace tables, a small family of workspaces and a
// memberships cache. Tests mostly go through the commands by name and use the helpers here to look
// beneath them. Where a helper needs both locks it takes DbState before VaultState, the order of
// the credential prologue, and drops them on return so that the next command can take its own.
class Credentials : public VaultWorld {
 protected:
  void SetUp() override {
    VaultWorld::SetUp();
    setup();
    {
      // The lock lives only in this inner block, so it is released before the rows below are
      // written.
      auto l = db_state().lock("test");
      ASSERT_TRUE(store::create_workspace_tables(**l));
    }
    // ws-p is a top-level workspace with ws-c below it and ws-g below that, three levels deep, so
    // the tests can show that a tree vault reaches one level down and stops. ws-solo stands apart,
    // with neither parent nor child.
    sql("INSERT INTO workspaces (id, name, colour) VALUES ('ws-p', 'Parent', '#112233'), ('ws-solo', 'Solo', '#445566')");
    sql("INSERT INTO workspaces (id, name, parent_id) VALUES ('ws-c', 'Child', 'ws-p')");
    sql("INSERT INTO workspaces (id, name, parent_id) VALUES ('ws-g', 'Grandchild', 'ws-c')");
    // The cache starts empty, so no workspace has a known role until a test calls replace on it.
    // The reveal rule reads its roles from here when a command runs.
    app->states().emplace<sync::MembershipCache>();
  }

  // Gives the command's error text, which is empty on success, so a test compares with "" to
  // require that the save worked. An absent workspace or notes is left out of the arguments rather
  // than sent as null.
  std::string save(const std::string& scope, std::optional<std::string> ws, const std::string& origin,
                   const std::string& user, const std::string& pw, std::optional<std::string> notes = std::nullopt) {
    Json args{{"scope", scope}, {"origin", origin}, {"username", user}, {"password", pw}};
    if (ws) args["workspaceId"] = *ws;
    if (notes) args["notes"] = *notes;
    return error_of("save_credential", args);
  }
  // Entry ids of a listing, in its order.
  Json list(const std::string& ws) {
    // A failed listing is recorded as a test failure and then read as an empty array, so the
    // caller can go on without touching an error result.
    auto r = call("list_credentials", {{"workspaceId", ws}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json::array();
  }
  // Takes the first row with that user name in listing order, so a test that needs one particular
  // entry gives it a user name of its own. It reads through list_credentials: the vault has to be
  // unlocked and the entry visible from the workspace.
  std::string id_of(const std::string& ws, const std::string& user) {
    for (const auto& row : list(ws))
      if (row["username"] == user) return row["id"];
    ADD_FAILURE() << "no entry for " << user;
    return "";
  }
  Json list_all() {
    auto r = call("list_all_credentials");
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json::array();
  }
  // Folds both outcomes into one string: the secret itself, or "ERR " and the error text. A
  // refusal therefore reads "ERR not found", and one comparison checks both whether the command
  // was refused and why.
  std::string reveal(const std::string& id, const char* command = "reveal_credential") {
    auto r = call(command, {{"id", id}});
    return r ? r->get<std::string>() : "ERR " + r.error().message;
  }
  std::string notes_of(const std::string& id) { return reveal(id, "reveal_credential_notes"); }
  // Calls the search directly, holding both locks as its contract asks. The innermost dereference
  // reaches the session itself, so the vault must be unlocked here. The result is a value and
  // outlives the locks.
  std::optional<EntryBlob> find(const std::string& ws, const std::string& origin) {
    auto dbl = db_state().lock("test");
    auto vl = vault().lock();
    return find_entry_for_origin(**dbl, ***vl, ws, origin);
  }
  std::vector<std::string> visible(const std::string& ws) {
    auto dbl = db_state().lock("test");
    return visible_vault_ids(**dbl, ws);
  }
  // An empty string means no such vault, so comparing with "" tells whether a command created one.
  std::string vault_of(const std::string& kind, std::optional<std::string> ws) {
    auto dbl = db_state().lock("test");
    return lookup_vault_id(**dbl, kind, ws).value_or("");
  }
  // Writes the count that workspace_has_team reads. An earlier count for the workspace is
  // replaced, so one test can step through several.
  void set_member_count(const std::string& ws, int n) {
    sql("INSERT OR REPLACE INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('" + ws + "', " +
        std::to_string(n) + ", 1)");
  }
  // Removes the key from the open session only; the vault row and its sealed entries stay in the
  // database. This gives a vault that is known but cannot be opened, until the key is put back.
  void drop_key(const std::string& vault_id) {
    auto vl = vault().lock();
    (**vl)->vault_keys.erase(vault_id);
  }
  // Returns nothing because ASSERT_TRUE can only be used in a function returning void.
  void lock_vault() { ASSERT_TRUE(call("vault_lock")); }
  // A team vault another member shared into this account, with one entry.
  std::string shared_team_entry(const std::string& ws) {
    // The entry is saved while the vault is still this account's own, which puts its key into the
    // session. Only then is the vault marked as shared. The entry can thus still be opened, and a
    // later refusal comes from the reveal rule and not from a key that is absent.
    EXPECT_EQ(save("team", ws, "https://team.example.com", "teamuser", "team-secret"), "");
    const auto v = vault_of("team", ws);
    sql("UPDATE vaults SET origin = 'shared' WHERE vault_id = '" + v + "'");
    return id_of(ws, "teamuser");
  }
  // Compares only the end of a log line, because the time of day in front varies. The space before
  // the text keeps a longer word with the same ending from matching.
  bool logged(const std::string& line) {
    for (const auto& l : log_lines())  // after the time of day
      if (l.ends_with(" " + line)) return true;
    return false;
  }
  bool all_logs_free_of(const std::string& text) {
    for (const auto& l : log_lines())
      if (l.find(text) != std::string::npos) return false;
    return true;
  }
};

// The vault is locked for the whole test, which makes the order of checks visible: a case
// expecting a scope or origin text proves that this check ran before the gate, and a case
// expecting kVaultLocked proves that its arguments had passed.
TEST_F(Credentials, ScopeChecksComeFirstWithTheirTexts) {
  lock_vault();  // a scope error is given before the vault is even asked
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Scope words are matched by case, so "Personal" is unknown. The long origin has 8 + 2050 = 2058
  // characters against a limit of 2048, and 5001 ids are one more than a move accepts. A row's own
  // scope is checked too: "tree" without a workspace gets the folder text, and a bad scope in the
  // second row refuses the call although the first row is fine.
  const std::vector<Case> cases = {
      {"save_credential", {{"scope", "tree"}, {"origin", "o"}, {"username", "u"}, {"password", "p"}}, kScopeNeedsWorkspace},
      {"save_credential",
       {{"scope", "Personal"}, {"origin", "o"}, {"username", "u"}, {"password", "p"}},
       "Unknown credential scope 'Personal'."},
      {"save_credential",
       {{"scope", "personal"}, {"origin", std::string("https://a\x01.com")}, {"username", "u"}, {"password", "p"}},
       kBadOrigin},
      {"save_credential",
       {{"scope", "personal"}, {"origin", "https://" + std::string(2050, 'a')}, {"username", "u"}, {"password", "p"}},
       kBadOrigin},
      {"save_credential", {{"scope", "personal"}, {"origin", "o"}, {"username", "u"}, {"password", "p"}}, kVaultLocked},
      {"move_credentials", {{"ids", Json::array()}, {"scope", "team"}, {"workspaceId", "ws-p"}}, kUseShare},
      {"move_credentials", {{"ids", Json::array()}, {"scope", "workspace"}}, kScopeNeedsWorkspace},
      {"move_credentials", {{"ids", Json::array()}, {"scope", "Personal"}}, "Unknown credential scope 'Personal'."},
      {"move_credentials", {{"ids", Json(std::vector<std::string>(5001, "x"))}, {"scope", "personal"}}, kTooManyIds},
      {"import_credentials", {{"scope", "team"}, {"workspaceId", "ws-p"}, {"items", Json::array()}},
       "Unknown credential scope 'team'."},
      {"import_credentials", {{"scope", "tree"}, {"items", Json::array()}}, kScopeNeedsWorkspace},
      {"import_credentials",
       {{"scope", "personal"},
        {"items", {{{"origin", "o"}, {"username", "u"}, {"password", "p"}, {"scope", "tree"}}}}},
       kFolderNeedsWorkspace},
      {"import_credentials",
       {{"scope", "workspace"},
        {"workspaceId", "ws-p"},
        {"items",
         {{{"origin", "o"}, {"username", "u"}, {"password", "p"}},
          {{"origin", "o"}, {"username", "u"}, {"password", "p"}, {"scope", "Workspace"}}}}},
       "Unknown credential scope 'Workspace'."},
      {"import_credentials", {{"scope", "personal"}, {"items", Json::array()}}, kVaultLocked},
      {"list_credentials", {{"workspaceId", "ws-p"}}, kVaultLocked},
      {"list_all_credentials", Json::object(), kVaultLocked},
      {"reveal_credential", {{"id", "x"}}, kVaultLocked},
      {"reveal_credential_notes", {{"id", "x"}}, kVaultLocked},
      {"update_credential", {{"id", "x"}, {"username", "u"}, {"password", "p"}}, kVaultLocked},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  // A vault is created on first use, so zero rows shows that none of the refused commands got as
  // far as its destination.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults"), 0);
}

TEST_F(Credentials, EveryChangeTellsTheVaultsViewsAndReadsAndRefusalsDoNot) {
  // The passwords screens' counts and the toolbars' key read again on this event.
  const auto told = [&] {
    // Collects the payloads of the vault-changed events since the test began, oldest first. Each
    // is the number of entries a command changed, and the list keeps growing, so later comparisons
    // include the earlier events.
    std::vector<std::int64_t> out;
    for (const auto& e : app->events("vault-changed")) out.push_back(e.get<std::int64_t>());
    return out;
  };
  ASSERT_EQ(save("workspace", "ws-p", "https://a.example.com", "ann", "pw-1"), "");
  const auto id = id_of("ws-p", "ann");
  (void)list("ws-p");
  (void)list_all();
  (void)reveal(id);
  // This save is refused for want of a workspace, and the move below names an unknown id. Neither
  // changes an entry, so after them the one event is still that of the first save.
  EXPECT_NE(save("tree", std::nullopt, "https://b.example.com", "bo", "pw-2"), "");
  (void)call("move_credentials", {{"ids", Json::array({"nobody"})}, {"scope", "personal"}});  // moves nothing
  EXPECT_EQ(told(), std::vector<std::int64_t>{1});

  ASSERT_EQ(error_of("update_credential", {{"id", id}, {"username", "ann2"}, {"password", "pw-9"}}), "");
  ASSERT_EQ(error_of("move_credentials", {{"ids", Json::array({id})}, {"scope", "personal"}}), "");
  ASSERT_EQ(error_of("import_credentials",
                     {{"scope", "personal"},
                      {"items",
                       {{{"origin", "https://c.example.com"}, {"username", "cy"}, {"password", "p"}},
                        {{"origin", "https://d.example.com"}, {"username", "di"}, {"password", "p"}}}}}),
            "");
  ASSERT_EQ(error_of("import_credentials", {{"scope", "personal"}, {"items", Json::array()}}), "");
  // The move gave the entry a new id, so this id now names the tombstone left behind. Deleting it
  // is no error and still sends an event with 1.
  ASSERT_EQ(error_of("delete_credential", {{"id", id}}), "");
  // In order: the save, the edit, the move, the import of two rows as a single event with 2, and
  // the delete. The empty import adds nothing to the list.
  EXPECT_EQ(told(), (std::vector<std::int64_t>{1, 1, 1, 2, 1}));
}

TEST_F(Credentials, SavingCreatesTheVaultOnceAndListingKeepsPersonalOutOfWorkspaces) {
  ASSERT_EQ(save("workspace", "ws-p", "https://a.example.com", "ann", "pw-1", "first"), "");
  ASSERT_EQ(save("workspace", "ws-p", "https://a.example.com", "ann", "pw-1"), "");  // twice: two entries
  ASSERT_EQ(save("personal", "ws-p", "https://p.example.com", "pat", "pw-2"), "");   // workspace id ignored
  ASSERT_EQ(save("tree", "ws-p", "https://t.example.com", "tia", "pw-3"), "");
  // Two saves into one workspace share a single vault, because the second finds the vault that the
  // first created. Repeats are filtered by the import alone, so the two identical saves stay two
  // entries.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE kind = 'workspace'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vaults WHERE kind = 'personal' AND workspace_id IS NULL"), 1);

  const auto in_parent = list("ws-p");
  // Two workspace entries and one tree entry. The rows follow vault precedence, which puts the
  // tree entry last, and the personal entry is left out although it would fill here.
  ASSERT_EQ(in_parent.size(), 3u);
  EXPECT_EQ(in_parent[0]["scope"], "workspace");
  EXPECT_EQ(in_parent[2]["scope"], "tree");
  EXPECT_EQ(in_parent[0].size(), 4u);  // id, origin, username, scope: never the password
  const auto in_child = list("ws-c");
  ASSERT_EQ(in_child.size(), 1u);
  EXPECT_EQ(in_child[0]["username"], "tia");
  EXPECT_EQ(in_child[0]["scope"], "tree");
  EXPECT_TRUE(list("ws-g").empty());  // a grandparent's tree is not consulted
  // An empty workspace id gives the personal listing, the one place where pat's entry appears.
  const auto everywhere = list("");
  ASSERT_EQ(everywhere.size(), 1u);
  EXPECT_EQ(everywhere[0]["scope"], "personal");
}

// Compares whole lists, since their order is the precedence that the search for an origin relies
// on. ws-c sees the tree vault of its parent ws-p; the parent of ws-g is ws-c, which has no tree
// vault, so that list starts with the cross-team vault.
TEST_F(Credentials, VisibilityFollowsTreeOneLevelAndTheMemberCount) {
  ASSERT_EQ(save("tree", "ws-p", "https://t.example.com", "t", "p"), "");
  ASSERT_EQ(save("personal_xteam", std::nullopt, "https://x.example.com", "x", "p"), "");
  ASSERT_EQ(save("personal", std::nullopt, "https://y.example.com", "y", "p"), "");
  const auto tree = vault_of("tree", "ws-p"), xteam = vault_of("personal_xteam", std::nullopt),
             personal = vault_of("personal", std::nullopt);
  EXPECT_EQ(visible("ws-p"), (std::vector<std::string>{tree, xteam, personal}));
  EXPECT_EQ(visible("ws-c"), (std::vector<std::string>{tree, xteam, personal}));
  EXPECT_EQ(visible("ws-g"), (std::vector<std::string>{xteam, personal}));
  struct Count {
    int members;
    bool sees_xteam;
  };
  // Two members make a team. With a count of 1 the cross-team personal vault is still visible,
  // with 2 or 5 it is hidden. No count row at all, checked next, reads as no team.
  for (const auto& c : std::vector<Count>{{1, true}, {2, false}, {5, false}}) {
    set_member_count("ws-solo", c.members);
    const auto v = visible("ws-solo");
    EXPECT_EQ(std::find(v.begin(), v.end(), xteam) != v.end(), c.sees_xteam) << c.members;
  }
  sql("DELETE FROM ws_member_counts");
  EXPECT_EQ(visible("ws-solo"), (std::vector<std::string>{xteam, personal}));
  set_member_count("ws-solo", 2);
  // With two members in ws-solo the cross-team entry no longer counts, which leaves the one
  // personal entry. ws-p below has no count row and so gets both, 2; its tree entry is not part of
  // the number.
  auto n = call("personal_fill_count", {{"workspaceId", "ws-solo"}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  // The command takes no VaultState and opens no entry, so a locked vault does not stop it.
  lock_vault();  // counted while locked too
  n = call("personal_fill_count", {{"workspaceId", "ws-p"}});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
}

TEST_F(Credentials, FindingPrefersExactThenVaultOrderThenTheNewestEdit) {
  ASSERT_EQ(save("personal", std::nullopt, "https://login.example.com/", "exact", "p1"), "");
  ASSERT_EQ(save("workspace", "ws-p", "https://example.com/", "site", "p2"), "");
  // The workspace vault comes before the personal one and holds a match for the same site, yet the
  // personal entry wins, because an exact origin in a later vault beats a site match in an earlier
  // one.
  EXPECT_EQ(find("ws-p", "https://login.example.com/")->username, "exact");
  // No stored origin equals this one, and both entries belong to the site example.com, so vault
  // precedence decides for the workspace entry.
  EXPECT_EQ(find("ws-p", "https://www.example.com/")->username, "site");
  EXPECT_FALSE(find("ws-p", "https://other.org/"));
  EXPECT_FALSE(find("ws-p", "example.com"));  // no site key: byte-equal only

  // Two entries for one origin in one vault: the one edited last is filled.
  ASSERT_EQ(save("workspace", "ws-solo", "https://b.example.net/", "old", "p3"), "");
  // The clock must move between the writes: within a vault the edit time decides, and equal times
  // would leave the winner open. Saved a second apart, "new" is first ahead; the edit of "old" one
  // more second later puts that one in front.
  clock.advance_ms(1000);
  ASSERT_EQ(save("workspace", "ws-solo", "https://b.example.net/", "new", "p4"), "");
  EXPECT_EQ(find("ws-solo", "https://b.example.net/")->username, "new");
  clock.advance_ms(1000);
  ASSERT_EQ(error_of("update_credential", {{"id", id_of("ws-solo", "old")}, {"username", "old"}, {"password", "p5"}}), "");
  EXPECT_EQ(find("ws-solo", "https://b.example.net/")->password, "p5");
}

// Covers the reveal rule from the commands down to the function: who may see a shared team entry,
// what the overview gives away to those who may not, and which refusal comes first when the key is
// gone as well.
TEST_F(Credentials, RevealRuleFailsClosedAndGuardsShowEditAndDelete) {
  const auto team_id = shared_team_entry("ws-p");
  const auto team_vault = vault_of("team", "ws-p");
  auto& cache = app->states().get<sync::MembershipCache>();
  struct Case {
    std::optional<std::string> role;
    bool allowed;
  };
  // Only owner and admin are let through. A member and a user with no known role get the same
  // refusal, so an empty or outdated cache hides the password rather than showing it.
  for (const auto& c : std::vector<Case>{{"owner", true}, {"admin", true}, {"member", false}, {std::nullopt, false}}) {
    cache.replace(c.role ? std::map<std::string, std::string>{{"ws-p", *c.role}} : std::map<std::string, std::string>{});
    EXPECT_EQ(reveal(team_id), c.allowed ? "team-secret" : std::string("ERR ") + kSharedNotShown) << c.role.value_or("none");
    // The entry was saved without notes, so a permitted reveal gives an empty string here and not
    // an error.
    EXPECT_EQ(notes_of(team_id), c.allowed ? "" : std::string("ERR ") + kSharedNotShown) << c.role.value_or("none");
    const auto rows = list_all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["canReveal"], c.allowed);
    // Who may only fill learns nothing of the password: neither its length nor its strength.
    EXPECT_EQ(rows[0]["length"].is_null(), !c.allowed) << rows[0].dump();
    EXPECT_EQ(rows[0]["strength"].is_null(), !c.allowed) << rows[0].dump();
  }
  // The fail-closed cases: a team vault without a workspace, and no vault row at all.
  {
    auto dbl = db_state().lock("test");
    // The role lookup passed in is an empty function, and calling it would throw. The answer false
    // therefore also shows that an unknown vault is refused before any role is asked for.
    EXPECT_FALSE(vault_allows_reveal(**dbl, "no-such-vault", {}));
  }
  cache.replace({{"ws-p", "member"}});
  EXPECT_EQ(error_of("update_credential", {{"id", team_id}, {"username", "x"}, {"password", "y"}}), kSharedNotShown);
  EXPECT_EQ(error_of("delete_credential", {{"id", team_id}}), kSharedNotShown);
  // Without the vault's key the two commands refuse in their own order.
  drop_key(team_vault);
  // Reveal applies the rule before it looks for the key, so a member still gets the
  // shared-password text. Update looks for the key first and answers with the text for a locked
  // entry.
  EXPECT_EQ(reveal(team_id), std::string("ERR ") + kSharedNotShown);
  EXPECT_EQ(error_of("update_credential", {{"id", team_id}, {"username", "x"}, {"password", "y"}}), kNoKeyForEntry);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE deleted = 0"), 1);

  // A team vault of this account's own making is shown whatever the role.
  ASSERT_EQ(save("team", "ws-solo", "https://mine.example.com", "mine", "mine-pw"), "");
  // The cache holds a role for ws-p only, so nothing is known about ws-solo here. The password is
  // shown because the vault was not shared by someone else.
  EXPECT_EQ(reveal(id_of("ws-solo", "mine")), "mine-pw");
  const auto own_team = vault_of("team", "ws-solo");
  // A shared vault without a workspace has no workspace whose role could be asked. It stays hidden
  // even though the lookup below would answer "owner" to anything.
  sql("UPDATE vaults SET origin = 'shared', workspace_id = NULL WHERE vault_id = '" + own_team + "'");
  auto dbl = db_state().lock("test");
  EXPECT_FALSE(vault_allows_reveal(**dbl, own_team, [](std::string_view) { return std::string("owner"); }));
}

TEST_F(Credentials, RevealAndEditFindOnlyLiveEntriesAndEditsKeepWhatTheyDoNotTouch) {
  ASSERT_EQ(save("workspace", "ws-p", "https://a.example.com", "ann", kCanary, "my notes"), "");
  const auto id = id_of("ws-p", "ann");
  EXPECT_EQ(reveal(id), kCanary);
  EXPECT_EQ(notes_of(id), "my notes");
  EXPECT_EQ(reveal("never-was"), std::string("ERR ") + kNotFound);
  EXPECT_EQ(notes_of("never-was"), std::string("ERR ") + kNotFound);

  // The clock is moved and the dirty mark cleared first, so the new time and the mark checked
  // below can only come from the edit.
  clock.advance_ms(5000);
  sql("UPDATE vault_entries SET dirty = 0");
  ASSERT_EQ(error_of("update_credential", {{"id", id}, {"username", "anna"}, {"password", "new-pw"}}), "");
  // Reads the stored row past the commands, opening the sealed blob with the vault's key, so the
  // test sees what was really written. The locks end with the call, which lets commands run
  // between two readings.
  auto entry = [&] {
    auto dbl = db_state().lock("test");
    auto vl = vault().lock();
    auto st = (*dbl)->prepare("SELECT vault_id, enc_blob, updated_at, dirty FROM vault_entries WHERE entry_id = ?1");
    EXPECT_TRUE(st && st->bind_all(id) && st->step().value_or(false));
    auto plain = store::open_sealed((**vl)->vault_keys.at(st->text(0)).view(), st->blob(1));
    auto blob = read_entry_blob(plain->view());
    return std::tuple{*blob, st->int64(2), st->int64(3)};
  };
  auto [blob, at, dirty] = entry();
  EXPECT_EQ(blob, (EntryBlob{"https://a.example.com", "anna", "new-pw", "my notes", ""}));  // notes kept when absent
  EXPECT_EQ(at, now_unix_ms(clock));
  EXPECT_EQ(dirty, 1);
  // A null for notes means the same as leaving them out: the stored notes stay. Only a string
  // replaces them, and the empty string further down clears them.
  ASSERT_EQ(error_of("update_credential", {{"id", id}, {"username", "anna"}, {"password", "new-pw"}, {"notes", nullptr}}), "");
  EXPECT_EQ(std::get<0>(entry()).notes, "my notes");
  ASSERT_EQ(error_of("update_credential", {{"id", id}, {"username", "anna"}, {"password", "new-pw"}, {"notes", ""}}), "");
  EXPECT_EQ(std::get<0>(entry()).notes, "");  // notes written are taken as written, empty too
  ASSERT_EQ(error_of("update_credential", {{"id", id}, {"username", "anna"}, {"password", "new-pw"}, {"notes", "door code 4411"}}), "");
  EXPECT_EQ(notes_of(id), "door code 4411");

  // Too long to sync: refused on save and on edit, the stored entry left as it was.
  EXPECT_EQ(save("personal", std::nullopt, "https://big.example.com", "u", std::string(12300, 'x')), kEntryTooLong);
  EXPECT_EQ(error_of("update_credential", {{"id", id}, {"username", "anna"}, {"password", std::string(12300, 'x')}}),
            kEntryTooLong);
  EXPECT_EQ(std::get<0>(entry()).password, "new-pw");
  EXPECT_EQ(save("personal", std::nullopt, "https://fits.example.com", "u", std::string(12000, 'x')), "");

  // Deleting: a tombstone for the push, twice or unknown is no error, works while locked.
  lock_vault();
  ASSERT_TRUE(call("delete_credential", {{"id", id}}));
  ASSERT_TRUE(call("delete_credential", {{"id", id}}));
  ASSERT_TRUE(call("delete_credential", {{"id", "never-was"}}));
  // Three deletes leave exactly one tombstone: the repeat adds no row, and the unknown id creates
  // none. The dirty mark has to be set, or the push would not pick up the deletion.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE deleted = 1 AND dirty = 1"), 1);
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  EXPECT_EQ(reveal(id), std::string("ERR ") + kNotFound);
  EXPECT_TRUE(list("ws-p").empty());
}

TEST_F(Credentials, IdleVaultLocksAtTheNextCommand) {
  ASSERT_EQ(save("personal", std::nullopt, "https://a.example.com", "a", "p"), "");
  put_setting("vault_lock_by_default", "1");
  // With locking by default switched on, 16 minutes without a command is past the idle limit. The
  // next command finds this out at the gate, is refused itself, and leaves the session closed.
  clock.advance_ms(16 * 60 * 1000);
  EXPECT_EQ(error_of("list_credentials", {{"workspaceId", ""}}), kVaultLocked);
  EXPECT_FALSE(session());
}

// Follows moves from the empty list through mixed ids and a vault without its key to a write that
// fails midway. The steps build on each other: the first real move turns ids[0] into a tombstone,
// which later steps count on.
TEST_F(Credentials, MovingReSealsUnderNewIdsAndSkipsWhatCannotMove) {
  for (auto u : {"m1", "m2", "m3", "m4", "m5"}) ASSERT_EQ(save("workspace", "ws-solo", "https://m.example.com", u, "pw"), "");
  ASSERT_EQ(save("workspace", "ws-p", "https://in-target.example.com", "already", "pw"), "");
  const auto team_id = shared_team_entry("ws-solo");
  std::vector<std::string> ids;
  for (auto u : {"m1", "m2", "m3", "m4", "m5"}) ids.push_back(id_of("ws-solo", u));

  // Nothing to move still finds or makes the target, and logs nothing.
  auto r = call("move_credentials", {{"ids", Json::array()}, {"scope", "personal"}, {"workspaceId", "ws-p"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"moved", 0}, {"skipped", 0}}));
  // The personal vault now exists although nothing was moved, since the target is settled before
  // the ids are looked at. The workspace id given with the personal scope has no effect.
  EXPECT_NE(vault_of("personal", std::nullopt), "");
  EXPECT_TRUE(all_logs_free_of("PW-ORG"));

  // ws-c has a parent, so it is not top-level and cannot be the target of a tree move. The empty
  // id list does not get around this check.
  EXPECT_EQ(error_of("move_credentials", {{"ids", Json::array()}, {"scope", "tree"}, {"workspaceId", "ws-c"}}),
            kTreeNeedsTopLevel);
  // Only the first id moves. Its repeat, the entry already in the target, the entry in a shared
  // team vault and the unknown id are skipped, which makes the 1 moved and 4 skipped expected
  // below.
  r = call("move_credentials", {{"ids", {ids[0], ids[0], id_of("ws-p", "already"), team_id, "never-was"}},
                                {"scope", "workspace"},
                                {"workspaceId", "ws-p"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"moved", 1}, {"skipped", 4}}));
  EXPECT_TRUE(logged("PW-ORG moved 1 entries to workspace (4 skipped)"));
  EXPECT_EQ(reveal(ids[0]), std::string("ERR ") + kNotFound);
  // The old row stays as a tombstone marked for sync, so other devices drop the old id while the
  // entry arrives under its new one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE entry_id = '" + ids[0] + "' AND deleted = 1 AND dirty = 1"), 1);
  bool found = false;
  // The entry has to show up in the target under an id other than the old one.
  for (const auto& row : list("ws-p")) found |= row["username"] == "m1" && row["id"] != ids[0];
  EXPECT_TRUE(found);

  // A key missing for the entry's vault: skipped and untouched.
  const auto solo = vault_of("workspace", "ws-solo");
  {
    // A copy of the key, so that it survives drop_key and can be put back after the move has
    // skipped the entry. The later steps need this vault open again.
    auto keep = session()->vault_keys.at(solo);
    drop_key(solo);
    r = call("move_credentials", {{"ids", {ids[1]}}, {"scope", "personal"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Json{{"moved", 0}, {"skipped", 1}}));
    auto vl = vault().lock();
    (**vl)->vault_keys.emplace(solo, keep);
  }

  // A write failing for the third of five: that error, two moved, two untouched.
  sql("CREATE TRIGGER refuse_third BEFORE UPDATE ON vault_entries WHEN OLD.entry_id = '" + ids[3] +
      "' BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
  // Each entry moves in a transaction of its own, so ids[1] and ids[2] stay moved when the trigger
  // refuses to tombstone ids[3]. The error ends the call there, and ids[4] and ids[0] are not
  // reached.
  EXPECT_EQ(error_of("move_credentials", {{"ids", {ids[1], ids[2], ids[3], ids[4], ids[0]}}, {"scope", "personal"}}),
            "disk refused the write");
  // Of the five entries m1, m2 and m3 have left, so m4 and m5 remain live here. The count of 2 in
  // the personal vault below shows that the failed move left no copy of m4 in the target.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE vault_id = '" + solo + "' AND deleted = 0"), 2);
  EXPECT_EQ(reveal(ids[1]), std::string("ERR ") + kNotFound);
  EXPECT_EQ(reveal(ids[3]), "pw");
  EXPECT_EQ(reveal(ids[4]), "pw");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries WHERE vault_id = '" + vault_of("personal", std::nullopt) +
                  "' AND deleted = 0"),
            2);
}

TEST(PasswordStrength, ScoresByLengthAndCharacterClasses) {
  struct Case {
    std::string password;
    int score;
    std::uint32_t length;
  };
  // Nine characters score 0 whatever they contain. From ten on the score starts at 1 and gains one
  // per class, so "abcdeFgh1!" gets 1 + 1 + 1 + 1 = 4. A space counts as a symbol. The
  // Arabic-Indic digits earn nothing, being neither ASCII digits nor symbols. Five two-byte
  // letters fill ten bytes but count as five characters, so they score 0.
  const std::vector<Case> cases = {
      {"Ab1!Ab1!A", 0, 9},
      {"abcdefghij", 1, 10},
      {"abcdeFghij", 2, 10},
      {"abcdeFghi1", 3, 10},
      {"abcdeFgh1!", 4, 10},
      {"abcdefghij ", 2, 11},
      {"\xd7\x90\xd7\x91\xd7\x92\xd7\x93\xd7\x94\xd7\x95\xd7\x96\xd7\x97\xd7\x98\xd7\x99", 1, 10},  // Hebrew: no case
      {"\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7\xd9\xa8\xd9\xa9", 1, 10},  // Arabic-Indic digits
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 0, 5},  // five two-byte letters
      {"\xc3\xa9t\xc3\xa9\xc3\x89t\xc3\xa9t\xc3\xa9t\xc3\xa9", 2, 10},  // case pair outside ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(password_strength(c.password), c.score) << c.password;
    EXPECT_EQ(utf8_length(c.password), c.length) << c.password;
  }
}

TEST_F(Credentials, OverviewRatesEveryRowAndFindsReuseAcrossVaults) {
  ASSERT_EQ(save("personal", std::nullopt, "https://a.example.com", "a", "same-pass"), "");
  ASSERT_EQ(save("workspace", "ws-p", "https://b.example.com", "b", "same-pass"), "");
  ASSERT_EQ(save("workspace", "ws-p", "https://c.example.com", "c", "Unique-Pass-1"), "");
  ASSERT_EQ(save("tree", "ws-p", "https://d.example.com", "d", ""), "");
  ASSERT_EQ(save("workspace", "ws-solo", "https://e.example.com", "e", ""), "");
  // No workspaces row has the id ws-gone. The save works all the same, and the overview must list
  // the entry with a null name and colour instead of dropping it.
  ASSERT_EQ(save("workspace", "ws-gone", "https://f.example.com", "f", "x"), "");
  ASSERT_EQ(save("personal_xteam", std::nullopt, "https://g.example.com", "g", "Unique-Pass-1"), "");
  // This entry has the same password as c in ws-p. Without its key it cannot be opened, so it must
  // not make c look reused, which is what the check on c below proves.
  drop_key(vault_of("personal_xteam", std::nullopt));  // neither listed nor counted for reuse
  std::map<std::string, Json> by_user;
  for (const auto& row : list_all()) by_user[row["username"]] = row;
  // Seven entries were saved and one cannot be opened, which leaves six rows.
  ASSERT_EQ(by_user.size(), 6u);
  EXPECT_TRUE(by_user["a"]["reused"]);
  EXPECT_TRUE(by_user["b"]["reused"]);
  EXPECT_FALSE(by_user["c"]["reused"]);
  EXPECT_TRUE(by_user["d"]["reused"]);  // two empty passwords
  EXPECT_TRUE(by_user["e"]["reused"]);
  const auto& c = by_user["c"];
  EXPECT_EQ(c.size(), 12u);
  EXPECT_EQ(c["scope"], "workspace");
  EXPECT_EQ(c["workspaceId"], "ws-p");
  EXPECT_EQ(c["workspaceName"], "Parent");
  EXPECT_EQ(c["workspaceColour"], "#112233");
  // "Unique-Pass-1" has 13 characters: 1 for the length, plus one each for the case pair, the
  // digit and the hyphen, which gives 4.
  EXPECT_EQ(c["strength"], 4);
  EXPECT_EQ(c["length"], 13);
  EXPECT_EQ(c["updatedAt"], now_unix_ms(clock));
  EXPECT_TRUE(c["canReveal"]);
  EXPECT_FALSE(c.contains("password"));
  EXPECT_TRUE(by_user["a"]["workspaceId"].is_null());
  EXPECT_TRUE(by_user["f"]["workspaceName"].is_null());  // no such workspace row
  EXPECT_TRUE(by_user["f"]["workspaceColour"].is_null());
  // The answer's keys in their documented order.
  auto raw = list_all_credentials(db_state(), vault(), {});
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->text.find("{\"id\":"), std::string::npos);
  // Sorted by name, "strength" would come before "workspaceColour". Finding them the other way
  // round shows that the text keeps its own order, and so the test reads the raw answer rather
  // than a parsed one.
  EXPECT_LT(raw->text.find("\"workspaceColour\""), raw->text.find("\"strength\""));
  EXPECT_EQ(raw->text.find("same-pass"), std::string::npos);
}

// A row whose id or sealed blob is stored as another class does not read as written: the
// overview passes it over and lists the rest, though its bytes alone would still open.
TEST_F(Credentials, OverviewPassesOverRowsStoredAsAnotherClass) {
  struct Case {
    const char* user;
    const char* change;
  } cases[] = {
      {"blob-as-text", "enc_blob = CAST(enc_blob AS TEXT)"},
      {"id-as-blob", "entry_id = CAST(entry_id AS BLOB)"},
  };
  ASSERT_EQ(save("personal", std::nullopt, "https://kept.example.com", "kept", "pw-kept"), "");
  for (const auto& c : cases) {
    ASSERT_EQ(save("personal", std::nullopt, "https://odd.example.com", c.user, "pw-odd"), "");
    // The id is looked up through the listing before the statement runs, while the row still reads
    // normally. After the change only the storage class of one column differs.
    sql(std::string("UPDATE vault_entries SET ") + c.change + " WHERE entry_id = '" + id_of("", c.user) + "'");
  }
  std::vector<std::string> users;
  for (const auto& row : list_all()) users.push_back(row["username"]);
  EXPECT_EQ(users, std::vector<std::string>{"kept"});
}

// Id and kind as text, the workspace as text or NULL; a row of any other classes is none.
TEST_F(Credentials, AVaultRowReadsAsWrittenOrNotAtAll) {
  // The columns are judged by storage class, with no conversion: the number 7 is not accepted as
  // an id, nor 3 as a workspace. NULL is allowed for the workspace alone; in the kind column it
  // refuses the row.
  struct Case {
    const char* select;
    std::optional<std::string> kind;  // none when the row is refused
    std::optional<std::string> workspace;
  } cases[] = {
      {"SELECT 'v1', 'workspace', 'ws-p'", "workspace", "ws-p"},
      {"SELECT 'v1', 'personal', NULL", "personal", std::nullopt},
      {"SELECT 7, 'personal', NULL", std::nullopt, std::nullopt},
      {"SELECT 'v1', NULL, NULL", std::nullopt, std::nullopt},
      {"SELECT 'v1', 'workspace', 3", std::nullopt, std::nullopt},
      {"SELECT 'v1', 'workspace', X'7773'", std::nullopt, std::nullopt},
  };
  auto dbl = db_state().lock("test");
  ASSERT_TRUE(dbl);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    auto st = (*dbl)->prepare(c.select);
    ASSERT_TRUE(st);
    auto more = st->step();
    // read_vault_row reads the current row, so the statement has to be stepped onto one first.
    ASSERT_TRUE(more && *more);
    const auto row = read_vault_row(*st);
    ASSERT_EQ(row.has_value(), c.kind.has_value());
    if (!row) continue;
    EXPECT_EQ(row->vault_id, "v1");
    EXPECT_EQ(row->kind, *c.kind);
    EXPECT_EQ(row->workspace_id, c.workspace);
  }
}

// Adds short forms for import rows and calls to the credential fixture. The result comes back
// whole, so a test can read the counts as well as the error.
class Imports : public Credentials {
 protected:
  Json item(const std::string& origin, const std::string& user, const std::string& pw) {
    return {{"origin", origin}, {"username", user}, {"password", pw}};
  }
  Result<Json> import(const std::string& scope, std::optional<std::string> ws, Json items) {
    Json args{{"scope", scope}, {"items", std::move(items)}};
    if (ws) args["workspaceId"] = *ws;
    return call("import_credentials", args);
  }
};

TEST_F(Imports, EmptyImportLogsZerosAndLockedRefuses) {
  auto r = import("personal", std::nullopt, Json::array());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"imported", 0}, {"skipped", 0}}));
  // An import of nothing still writes its log line, with zero destinations, unlike a move of
  // nothing, which logs none.
  EXPECT_TRUE(logged("MIGPW csv import: 0 in, 0 skipped across 0 destination(s)")) << ::testing::PrintToString(log_lines());
  lock_vault();
  EXPECT_EQ(import("personal", std::nullopt, Json::array()).error().message, kVaultLocked);
}

// An import compares site, user name and password with what the destination holds and with the
// rows before it. The stored www address and the accounts address with its port and path share the
// site example.com, so the first row is a repeat.
TEST_F(Imports, SkipsEmptiesAndDuplicatesBySiteUserAndPassword) {
  ASSERT_EQ(save("workspace", "ws-p", "https://www.example.com/login", "ann", "pw"), "");
  Json items = Json::array({
      item("https://accounts.example.com:8443/x", "ann", "pw"),  // already there by site
      item("https://example.com", "ann", "PW"),                   // password differs in case
      item("https://example.com", "Ann", "pw"),                   // user name differs in case
      item("https://example.com", "", "pw"),                      // empty user: imported
      item("https://example.com", "", "pw"),                      // and its repeat skipped
      item("https://blank.example.org", "bob", ""),               // no password
      item("", "bob", "pw"),                                      // no origin
      item("=HYPERLINK(\"x\")", "@cmd", "+1"),                     // stored exactly as typed
      item("https://long.example.org", "big", std::string(20000, 'x')),  // too long to sync
  });
  // A row may also be an array, read by position as origin, user name, password and notes.
  items.push_back({"https://array.example.org", "arr", "pw", "from an array"});
  auto r = import("workspace", "ws-p", items);
  ASSERT_TRUE(r) << r.error().message;
  // Imported are the two rows that differ in case, the first with an empty user name, the
  // formula-like one and the array. Skipped are the stored one, the repeat, the two incomplete
  // rows and the one that is too long.
  EXPECT_EQ(*r, (Json{{"imported", 5}, {"skipped", 5}}));
  const auto formula = id_of("ws-p", "@cmd");
  EXPECT_EQ(reveal(formula), "+1");
  // Into another destination the same row is new.
  r = import("personal", "ws-p", Json::array({item("https://www.example.com/login", "ann", "pw")}));
  ASSERT_TRUE(r);
  // Repeats are looked for only in the destination vault, so the entry in the ws-p vault does not
  // count against the personal one.
  EXPECT_EQ(*r, (Json{{"imported", 1}, {"skipped", 0}}));
  // Run again: nothing new.
  r = import("workspace", "ws-p", items);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["imported"], 0);
}

// A row with a scope goes to its own destination, one without goes to that of the call. Here that
// makes three groups: the ws-c vault with rows a and d, the personal vault with b, and the ws-p
// tree vault with c.
TEST_F(Imports, RowsWithTheirOwnDestinationFormGroups) {
  Json items = Json::array({item("https://a.example.com", "a", "1"), item("https://b.example.com", "b", "2"),
                            item("https://c.example.com", "c", "3"), item("https://d.example.com", "d", "4")});
  items[1]["scope"] = "personal";
  items[1]["workspaceId"] = "ignored";
  items[2]["scope"] = "tree";
  items[2]["workspaceId"] = "ws-p";
  items[3]["scope"] = nullptr;  // the call's destination
  // Without a scope the row's workspace id has no effect: this row lands in ws-c with the call and
  // not in ws-solo, as the listing of three below confirms.
  items[3]["workspaceId"] = "ws-solo";
  auto r = import("workspace", "ws-c", items);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"imported", 4}, {"skipped", 0}}));
  EXPECT_TRUE(logged("MIGPW csv import: 4 in, 0 skipped across 3 destination(s)")) << ::testing::PrintToString(log_lines());
  EXPECT_EQ(list("ws-c").size(), 3u);  // its own two and the parent's tree row
  EXPECT_EQ(list("").size(), 1u);
  // Rows of the wrong shape: the dispatcher's text naming the argument.
  EXPECT_NE(error_of("import_credentials", {{"scope", "personal"}, {"items", {{{"origin", "o"}, {"username", "u"}}}}})
                .find("items"),
            std::string::npos);
  // Null is accepted for a row's scope but not for its notes, which must be text or absent. The
  // first of these two calls fails because its row has no password.
  EXPECT_NE(error_of("import_credentials",
                     {{"scope", "personal"}, {"items", {{{"origin", "o"}, {"username", "u"}, {"password", "p"}, {"notes", nullptr}}}}})
                .find("items"),
            std::string::npos);
}

TEST_F(Imports, FiveThousandRowsGoFiveThousandAndOneWriteNothing) {
  Json items = Json::array();
  for (int i = 0; i < 5001; ++i) items.push_back(item("https://s.example.com", "u" + std::to_string(i), "p"));
  // One row over the limit refuses the whole file before anything is written; the first 5,000 are
  // not taken. With the last row removed the same list goes in, and as the user names all differ,
  // none is skipped as a repeat.
  EXPECT_EQ(import("personal", std::nullopt, items).error().message, kTooManyRows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_entries"), 0);
  items.erase(items.size() - 1);
  auto r = import("personal", std::nullopt, items);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["imported"], 5000);
}

TEST_F(Credentials, ACanaryPasswordReachesNoLogNoListingAndNoError) {
  // The canary is saved as the notes as well as the password, so the searches below cover both.
  // The edit gives no notes and so leaves it there.
  ASSERT_EQ(save("workspace", "ws-p", "https://c.example.com", "canary", kCanary, kCanary), "");
  const auto id = id_of("ws-p", "canary");
  ASSERT_EQ(error_of("update_credential", {{"id", id}, {"username", "canary"}, {"password", kCanary}}), "");
  ASSERT_TRUE(call("import_credentials",
                   {{"scope", "personal"}, {"items", {{{"origin", "https://c.example.com"}, {"username", "canary"}, {"password", kCanary}}}}}));
  // The move comes last because it retires the id; the listings before it read the entry where it
  // was saved. The answers are searched as whole text, so a leak under an unexpected key is found
  // too.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"list_credentials", {{"workspaceId", "ws-p"}}},
           {"list_credentials", {{"workspaceId", ""}}},
           {"list_all_credentials", Json::object()},
           {"move_credentials", {{"ids", {id}}, {"scope", "personal"}}}}) {
    auto r = call(name, args);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->dump().find(kCanary), std::string::npos) << name;
  }
  EXPECT_TRUE(all_logs_free_of(kCanary));
  EXPECT_TRUE(app->events("vault-changed").empty() || app->events("vault-changed")[0].dump().find(kCanary) == std::string::npos);
}

}  // namespace
}  // namespace zv::vault
