// The first version's password list, fetched from the in-process stand-in and filed into
// the vault: error texts, notes from names, groups and the default workspace, repeats.
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/account_test_support.h"
#include "vault/credentials.h"
#include "vault/legacy_import.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::vault {
namespace {

// The password given to one item below, then searched for in the captured log lines and in the
// recorded requests. It must stay a text that nothing else would produce, so that a hit can only
// come from the imported password.
constexpr const char* kCanary = "Legacy-Canary-93b1";

// A signed-in world with a vault, a captured log and helpers around one command. Tests call
// signed_in_with_vault first: it fills account_id, which put_list needs for its control path.
// After that the pattern is put_list, run, then a look at the reply or at the stored rows.
class LegacyImport : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    // Registered before the base SetUp so that the step is in place by the time that runs. The
    // vault state and module come after it, because they use the app, protector and dispatcher of
    // the base.
    register_vault_schema_step();
    SyncWorld::SetUp();
    register_vault_state(app->states(), {protector.get(), &clock});
    register_vault_module(*dispatcher, app->states());
    // The sink captures this and writes to log, so TearDown takes it away before anything else.
    // Both the sink and the test that reads the lines hold log_mutex.
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(log_mutex);
      log.push_back(line);
    });
  }
  void TearDown() override {
    set_log_sink({});
    SyncWorld::TearDown();
    // The schema step is registered outside this object and would outlast it, so an empty one
    // replaces it for the tests that follow.
    store::register_schema_step(store::SchemaStep::init_vault_schema, {});
  }
  void signed_in_with_vault() {
    account_id = sign_in_as("leg@user.test");
    ASSERT_TRUE(call("vault_setup", {{"masterPassword", "a long master password"}}));
    // ws-a and ws-default are live and ws-old is archived. The ids ws-nowhere and ws-gone used
    // below are deliberately in no row.
    sql("INSERT INTO workspaces (id, name) VALUES ('ws-a', 'A'), ('ws-default', 'Default')");
    sql("INSERT INTO workspaces (id, name, archived_at) VALUES ('ws-old', 'Old', '2026-01-01')");
  }
  void put_list(const Json& body) { control("PUT", "/control/accounts/" + account_id + "/v1/passwords", body); }
  // Without a name the key is left out of the item altogether, which is not the same input as an
  // empty name.
  static Json item(const std::string& ws, const std::string& origin, const std::string& user, const std::string& pw,
                   std::optional<std::string> name = std::nullopt) {
    Json j{{"workspaceId", ws}, {"origin", origin}, {"username", user}, {"password", pw}};
    if (name) j["name"] = *name;
    return j;
  }
  Result<Json> run() { return call("import_v1_passwords"); }
  // Success gives an empty text, so comparing the result with an expected message also fails when
  // the import unexpectedly goes through.
  std::string error_of_run() {
    auto r = run();
    return r ? "" : r.error().message;
  }
  // The notes of the entry saved for a user name, through the vault's own reading.
  std::optional<EntryBlob> entry_of(const std::string& user) {
    // The database is locked before the vault state, here and in kind_of_vault_holding. Keep one
    // order in both, since taking two locks in opposite orders can deadlock. Both are released on
    // return, before a test calls run again.
    auto dbl = app->states().get<store::DbState>().lock("test");
    auto vl = app->states().get<VaultState>().lock();
    auto st = (*dbl)->prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE deleted = 0");
    while (st && st->step().value_or(false)) {
      auto it = (**vl)->vault_keys.find(st->text(0));
      if (it == (**vl)->vault_keys.end()) continue;
      auto plain = store::open_sealed(it->second.view(), st->blob(1));
      auto blob = read_entry_blob(plain->view());
      if (blob && blob->username == user) return *blob;
    }
    return std::nullopt;
  }
  // Gives kind and workspace joined by a colon: "workspace:ws-a" for a workspace vault,
  // "personal:" where the workspace is NULL, and an empty text when no live entry has that user
  // name.
  std::string kind_of_vault_holding(const std::string& user) {
    auto dbl = app->states().get<store::DbState>().lock("test");
    auto vl = app->states().get<VaultState>().lock();
    auto st = (*dbl)->prepare(
        "SELECT e.vault_id, e.enc_blob, v.kind, IFNULL(v.workspace_id, '') FROM vault_entries e JOIN vaults v ON "
        "v.vault_id = e.vault_id WHERE e.deleted = 0");
    while (st && st->step().value_or(false)) {
      auto plain = store::open_sealed((**vl)->vault_keys.at(st->text(0)).view(), st->blob(1));
      auto blob = read_entry_blob(plain->view());
      if (blob && blob->username == user) return st->text(2) + ":" + st->text(3);
    }
    return "";
  }
  // The text goes in as given, which lets tests store both the bare id and its quoted JSON form.
  void set_default(const std::optional<std::string>& stored) {
    auto l = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE(store::put_account_pref(**l, "org_workspace_id", stored));
  }

  ManualClock clock;
  std::string account_id;
  std::mutex log_mutex;
  std::vector<std::string> log;
};

TEST_F(LegacyImport, RefusalsKeepTheUserSignedInAndImportNothing) {
  EXPECT_EQ(error_of_run(), "not signed in");
  // No request was counted, so the refusal came before anything was sent.
  EXPECT_EQ(count("POST /v1/migration/passwords"), 0u);

  signed_in_with_vault();
  put_list({{"items", {item("ws-a", "https://a.example.com", "u", "p")}}});
  settings({{"legacyPasswords", false}});
  EXPECT_EQ(error_of_run(), kLegacySwitchedOff);
  // Switched back on, or every later run in this test would stop at the same refusal instead of
  // reaching the server.
  settings({{"legacyPasswords", true}});

  fault({{"route", "POST /v1/migration/passwords"}, {"status", 401}});
  EXPECT_EQ(error_of_run(), "server said 401 Unauthorized");
  // A 401 on this route is reported as an error but must not end the session.
  EXPECT_TRUE(session());
  fault({{"route", "POST /v1/migration/passwords"}, {"status", 404}});
  EXPECT_EQ(error_of_run(), "server said 404 Not Found");

  // Answers that do not read as the list: nothing imported.
  const std::vector<Json> bad = {
      {{"items", {{{"workspaceId", "ws-a"}, {"origin", "https://a.example.com"}, {"username", "u"}}}}},
      {{"items", {item("ws-a", "https://a.example.com", "u", "p")}}, {"skipped", "3"}},
      {{"items", {{{"workspaceId", nullptr}, {"origin", "o"}, {"username", "u"}, {"password", "p"}}}}},
      {{"skipped", 1}},
  };
  // Each body is wrong in its own way: an item without a password, a count given as text, a null
  // workspace id, and no items at all.
  for (const auto& b : bad) {
    put_list({{"items", Json::array()}});  // the control face refuses a list without items
    fault({{"route", "POST /v1/migration/passwords"}, {"status", 200}, {"json", b}});
    EXPECT_EQ(error_of_run(), sync::kDecodeText) << b.dump();
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM vault_entries"), 0);

  // A key given twice refuses too, which the stand-in's own JSON cannot write.
  std::string twice = R"({"items":[{"workspaceId":"ws-a","origin":"o","username":"u","password":"p","password":"q"}]})";
  EXPECT_FALSE(read_legacy_list(twice));
  std::string fine = R"([[["ws-a","o","u","p"]],3,null,true])";  // the array forms
  auto list = read_legacy_list(fine);
  ASSERT_TRUE(list);
  // The fields go by position here: the 3 is taken because the null after it counts as not given,
  // and the item's fifth place, the name, is absent and reads as empty.
  EXPECT_EQ(list->unmatched, 3u);
  EXPECT_TRUE(list->needs_migration);
  EXPECT_EQ(list->items[0].name, "");

  ASSERT_TRUE(call("vault_lock"));
  // The loop above left an empty list behind. With a good one back in place, the refusal can only
  // come from the locked vault. Locking is last because nothing here unlocks it again.
  put_list({{"items", {item("ws-a", "https://a.example.com", "u", "p")}}});
  EXPECT_EQ(error_of_run(), kVaultLocked);
}

TEST_F(LegacyImport, UnmatchedTakesUnusableBeforeSkipped) {
  signed_in_with_vault();
  struct Case {
    Json extra;
    int unmatched;
  };
  // A missing or null "unusable" falls back to "skipped", giving 3. A present 0 wins over the 3,
  // so the choice rests on presence and not on the value being non-zero.
  for (const auto& c : std::vector<Case>{{Json::object(), 0},
                                         {{{"skipped", 3}}, 3},
                                         {{{"skipped", 3}, {"unusable", nullptr}}, 3},
                                         {{{"skipped", 3}, {"unusable", 0}}, 0}}) {
    Json body{{"items", Json::array()}};
    body.update(c.extra);
    put_list(body);
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    // The whole object is compared, so a reply key added or dropped fails here too.
    EXPECT_EQ(*r, (Json{{"imported", 0},
                        {"duplicates", 0},
                        {"unmatched", c.unmatched},
                        {"rehomed", 0},
                        {"rehomedToPersonal", false},
                        {"needsMigration", false}}))
        << c.extra.dump();
  }
}

TEST_F(LegacyImport, ItemsGoHomeAndNamesBecomeNotesOnlyWhenTheyAddSomething) {
  signed_in_with_vault();
  put_list({{"items",
             {item("ws-a", "https://github.com/login", "named-in-origin", kCanary, "github"),
              item("ws-a", "https://github.com/login", "case-differs", "p2", "GitHub"),
              item("ws-a", "https://mail.example.com", "no-name", "p3"),
              item("ws-a", "https://mail.example.com", "no-name", "p3"),      // a repeat
              item("ws-a", "https://blank.example.com", "empty-pw", ""),     // no password
              item("ws-nowhere", "https://x.example.com", "unknown-ws", "p4"),
              item("", "https://home.example.com", "homeless", "p5")}},
            {"needsMigration", true}});
  set_default("\"ws-default\"");  // the JSON-string form
  auto r = run();
  ASSERT_TRUE(r) << r.error().message;
  // Of seven items five go in. The two duplicates are the repeated no-name row and the row with an
  // empty password, which is counted here and not under unmatched. Only the item with an empty
  // workspace id counts as rehomed.
  EXPECT_EQ(*r, (Json{{"imported", 5},
                      {"duplicates", 2},
                      {"unmatched", 0},
                      {"rehomed", 1},
                      {"rehomedToPersonal", false},
                      {"needsMigration", true}}));
  EXPECT_EQ(entry_of("named-in-origin")->notes, "");
  // "github" already occurs in the origin and adds nothing, while "GitHub" does not match it by
  // case and is kept as the note.
  EXPECT_EQ(entry_of("case-differs")->notes, "GitHub");
  EXPECT_EQ(entry_of("no-name")->notes, "");
  // A workspace id with no local row still gets its own workspace vault; the default is for items
  // that name none.
  EXPECT_EQ(kind_of_vault_holding("unknown-ws"), "workspace:ws-nowhere");
  EXPECT_EQ(kind_of_vault_holding("homeless"), "workspace:ws-default");
  bool logged = false;
  {
    std::lock_guard l(log_mutex);
    for (const auto& line : log) {
      EXPECT_EQ(line.find(kCanary), std::string::npos);
      // Matched by its end, so whatever the logger puts in front does not matter. One such line is
      // enough, but the password check above covers every line.
      logged |= line.ends_with("MIGPW v1 import: 5 in (1 rehomed), 2 dup, 0 unusable");
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(requests("POST /v1/migration/passwords").dump().find(kCanary), std::string::npos);

  // Again: nothing new, every row a duplicate.
  r = run();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["imported"], 0);
  // All seven rows count, the one with the empty password included.
  EXPECT_EQ((*r)["duplicates"], 7);
}

TEST_F(LegacyImport, WithoutALiveDefaultWorkspaceTheHomelessGoPersonal) {
  signed_in_with_vault();
  put_list({{"items", {item("", "https://home.example.com", "homeless", "p5")}}});
  struct Case {
    std::optional<std::string> stored;
    std::string lands;
  };
  // Unset, empty, archived and unknown defaults all lead to the personal vault; only a live
  // workspace is used.
  const std::vector<Case> cases = {
      {std::nullopt, "personal:"}, {"", "personal:"}, {"ws-old", "personal:"}, {"ws-gone", "personal:"},
      {"ws-default", "workspace:ws-default"}};
  for (const auto& c : cases) {
    // Without this the item saved in the previous round would make the next import a duplicate,
    // and the entry would still sit in the earlier vault.
    sql("DELETE FROM vault_entries");
    set_default(c.stored);
    auto r = run();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["rehomedToPersonal"], c.lands == "personal:") << c.stored.value_or("none");
    EXPECT_EQ((*r)["rehomed"], 1);
    EXPECT_EQ(kind_of_vault_holding("homeless"), c.lands) << c.stored.value_or("none");
  }
  // The live-workspace lookup itself.
  auto l = app->states().get<store::DbState>().lock("test");
  EXPECT_EQ(store::workspace_is_live(**l, std::string("ws-a")), "ws-a");
  EXPECT_FALSE(store::workspace_is_live(**l, std::string("ws-old")));
  EXPECT_FALSE(store::workspace_is_live(**l, std::string("ws-gone")));
  EXPECT_FALSE(store::workspace_is_live(**l, std::nullopt));
}

}  // namespace
}  // namespace zv::vault
