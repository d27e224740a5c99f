// Roaming calendar links on one computer: the sealed record, sealing, restoring, the rows a
// pull brings, forgetting, the unlock sweep and its events, the permanent deletion's seam
// and the seams to the calendar-link code, empty and filled.
#include "vault/roaming.h"

#include <sqlcipher/sqlite3.h>

#include <map>

#include "core/encode.h"
#include "store/workspaces.h"
#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

using store::SecretBytes;
using Settings = std::map<std::string, std::string>;

// Two routes are tested here. The helpers seal and restore call the Db functions with a key and
// the seams member passed in, while roam_mark_dirty, apply_roaming_row and the vault commands get
// only the application handle and so never see that member. A test that fills seams must therefore
// go through the helpers or call restore_roaming_secrets itself.
class RoamingTest : public VaultWorld {
 protected:
  void SetUp() override {
    // Registered ahead of the base set-up, so that a database made there has the workspaces table
    // which the permanent deletion test fills.
    store::register_workspace_schema_steps();
    VaultWorld::SetUp();
  }

  // The vault set up and open; its session key.
  SecretBytes open_vault() {
    setup();
    // The key is handed out by value, so a test can go on sealing rows with it after vault_lock,
    // as another computer with an open vault would.
    return session()->usk;
  }
  void link(const std::string& ws, const Settings& values) {
    // Only the given names are written and nothing is removed, so a second call lays its values
    // over what is there. Tests that need a bare start delete the settings first.
    for (const auto& [name, value] : values) put_setting(roam_key(ws, name), value);
  }
  Settings all_settings() {
    // Keyed by the full setting name, so two snapshots can be compared as a whole to show that a
    // skipped or failed restore wrote nothing, under any workspace.
    Settings out;
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%'");
    while (*st->step()) out[st->text(0)] = st->text(1);
    return out;
  }
  // The link's settings by name.
  Settings link_of(const std::string& ws) {
    Settings out;
    const std::string head = "extcal." + ws + ".";
    // A further dot after the head means the key is left out. For "a", the key
    // "extcal.a.b.provider" leaves "b.provider" and is not taken, as it may belong to the
    // workspace "a.b". A nested key of the same workspace is left out too and has to be checked by
    // its full name.
    for (const auto& [k, v] : all_settings())
      if (k.starts_with(head) && k.find('.', head.size()) == std::string::npos) out[k.substr(head.size())] = v;
    return out;
  }
  Result<void> seal(const std::string& ws, const SecretBytes& key) {
    auto l = db_state().lock("test");
    return seal_roamed_link(**l, clock, key, ws, seams);
  }
  Result<bool> restore(const std::string& ws, const SecretBytes& key, const std::string& blob, std::int64_t at) {
    auto l = db_state().lock("test");
    // The row time is passed beside the blob and not taken from it, which lets a test give a time
    // that disagrees with the sealed one.
    return restore_roamed_link(**l, key, ws, blob, at, seams);
  }
  std::optional<std::pair<std::string, std::int64_t>> row(const std::string& ws) {
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT enc_blob, updated_at, kind FROM roaming_secrets WHERE id = ?1");
    EXPECT_TRUE(st->bind(1, "extcal:" + ws));
    if (!*st->step()) return std::nullopt;
    // The kind is checked on every read of a row, so each test that looks at one also proves that
    // column. The returned blob is still base64 text; opened() turns it back into fields.
    EXPECT_EQ(st->text(2), "extcal");
    return std::pair{st->text(0), st->int64(1)};
  }
  void put_row(const std::string& id, const std::string& blob, std::int64_t at) {
    auto l = db_state().lock("test");
    // Replaces a row with the same id. The kind is 'extcal' whatever the id is, so a row such as
    // "nope:x" can be told apart by its id alone.
    ASSERT_TRUE((*l)->execute(
        "INSERT OR REPLACE INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES (?1, 'extcal', ?2, ?3)", id,
        blob, at));
  }
  // A row as another computer seals it: the blob's time is the row's.
  std::string sealed_blob(const SecretBytes& key, const ExtcalBlob& blob) {
    // The layers from inside out are JSON, sealing under the user secret key, then base64;
    // opened() undoes them in reverse. Nothing here compares times, so the caller must give the
    // blob's sealed_at and the row the same value unless the mismatch is the point.
    return encode_base64(store::seal(key.view(), write_extcal_blob(blob)).value());
  }
  ExtcalBlob opened(const SecretBytes& key, const std::string& blob) {
    auto plain = store::open_sealed(key.view(), decode_base64(blob, 1 << 20, "big").value()).value();
    return read_extcal_blob(plain.view()).value();
  }
  std::size_t lines_with(const std::string& part) {
    std::size_t n = 0;
    // Counts lines that contain the part, not occurrences, so a line naming it twice adds one.
    for (const auto& l : log_lines()) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> event_names() {
    // Events are pumped out before they are read. The list covers the whole test and is not
    // emptied by reading, so a later call returns the earlier events again, followed by the new
    // ones.
    app->shell_.pump();
    std::vector<std::string> out;
    for (const auto& e : app->shell_.all_events())
      if (e.name.starts_with("calendar-changed")) out.push_back(e.name);
    return out;
  }

  RoamingSeams seams;
  // Holds exactly the names of kRoamedNames, which lets the sealing test compare the opened fields
  // with this map as a whole. A name added to that list needs a value here as well.
  const Settings linked{{"provider", "google"},   {"refresh_token", "rt-1"}, {"account_email", "me@x.test"},
                        {"calendar_id", "cal-1"}, {"calendar_name", ""},     {"status", "connected"},
                        {"blocks_time", "1"},     {"writeback", "ask"},      {"export_local", "0"}};
};

// ---- the sealed record ------------------------------------------------------------------

TEST_F(RoamingTest, TheBlobIsWrittenCompactInItsOrderAndReadInAnyOrder) {
  ExtcalBlob b;
  b.workspace_id = "w\"1";
  b.fields = {{"status", "ok"}, {"provider", "ms"}, {"calendar_name", "A\nB"}};
  b.sealed_at = -5;
  EXPECT_EQ(
      write_extcal_blob(b),
      R"({"v":1,"workspace_id":"w\"1","fields":{"calendar_name":"A\u000aB","provider":"ms","status":"ok"},"sealed_at":-5})");
  auto back = read_extcal_blob(write_extcal_blob(b));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->workspace_id, "w\"1");
  EXPECT_EQ(back->fields, b.fields);
  EXPECT_EQ(back->sealed_at, -5);

  // The version is read as it stands, 3 included, and an unknown key is skipped even when its
  // value is an array.
  auto shuffled = read_extcal_blob(R"({"sealed_at":7,"other":[1],"fields":{},"workspace_id":"w","v":3})");
  ASSERT_TRUE(shuffled) << shuffled.error().message;
  EXPECT_EQ(shuffled->v, 3u);
  EXPECT_EQ(shuffled->sealed_at, 7);

  // Each text is paired with a part of the message it must give. An array holding the four values
  // in the right order is refused like any other non-object, and numbers are not bent to fit: -1
  // is no u32 and 1.5 is no i64.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"v":1,"workspace_id":"w","fields":{}})", "missing field `sealed_at`"},
      {R"({"v":1,"v":1,"workspace_id":"w","fields":{},"sealed_at":1})", "duplicate field `v`"},
      {R"([1,"w",{},1])", "expected struct ExtcalBlob"},
      {R"("text")", "expected struct ExtcalBlob"},
      {R"({"v":-1,"workspace_id":"w","fields":{},"sealed_at":1})", "expected u32"},
      {R"({"v":1,"workspace_id":"w","fields":{"a":1},"sealed_at":1})", "expected a string"},
      {R"({"v":1,"workspace_id":"w","fields":[],"sealed_at":1})", "expected a map"},
      {R"({"v":1,"workspace_id":"w","fields":{},"sealed_at":1.5})", "expected i64"},
      {R"({"v":1,)", ""},
  };
  for (const auto& [text, part] : refused) {
    auto r = read_extcal_blob(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(part), std::string::npos) << text << " -> " << r.error().message;
  }
}

TEST_F(RoamingTest, TheKeyHelperJoinsAsGiven) {
  EXPECT_EQ(roam_key("ws-1", "provider"), "extcal.ws-1.provider");
  EXPECT_EQ(roam_key("", "roam_stamp"), "extcal..roam_stamp");
  // Joining escapes nothing, so "_" and "%" from a workspace id reach the key unchanged. In a LIKE
  // pattern both are wildcards, which is why the drop and forget tests pair "a_b" with "axb".
  EXPECT_EQ(roam_key("a.b_%", "x"), "extcal.a.b_%.x");
}

// ---- sealing ----------------------------------------------------------------------------

TEST_F(RoamingTest, SealingWritesTheRowAndStampOrDeletesTheRowOfALinkWithoutItsTwoKeys) {
  const auto key = open_vault();
  link("w", linked);
  // This setting and the cursor below are planted to show that they stay out of the sealed fields.
  put_setting(roam_key("w", "access_token"), "at-local");
  put_setting(roam_key("w", "sync_cursor"), "cur");
  put_setting(roam_key("w", "roam_dirty"), "1");
  clock.advance_ms(1234);
  ASSERT_TRUE(seal("w", key));
  auto r = row("w");
  ASSERT_TRUE(r);
  // One clock reading ends up in three places: the row's updated_at, the blob's sealed_at and the
  // roam_stamp setting. A restore relies on it, as it refuses a row whose time differs from the
  // sealed one and compares the stamp with the row to see which copy is newer.
  EXPECT_EQ(r->second, clock.now_ms());
  EXPECT_TRUE(decode_base64(r->first, 1 << 20, "big"));
  const auto blob = opened(key, r->first);
  EXPECT_EQ(blob.workspace_id, "w");
  EXPECT_EQ(blob.sealed_at, clock.now_ms());
  EXPECT_EQ(blob.v, 1u);
  EXPECT_EQ(blob.fields, Settings(linked.begin(), linked.end()));  // the empty name included, nothing local
  EXPECT_EQ(setting(roam_key("w", "roam_stamp")), std::to_string(clock.now_ms()));
  EXPECT_EQ(setting(roam_key("w", "roam_dirty")), std::nullopt);
  const auto stamp = setting(roam_key("w", "roam_stamp"));

  // Either key missing: the row goes (and so does the link elsewhere), the stamp stays.
  for (const char* missing : {"refresh_token", "provider"}) {
    SCOPED_TRACE(missing);
    // Puts back the key that the previous pass deleted. The seal that follows makes the row again,
    // so each pass sees a row go and not one that was already absent.
    link("w", linked);
    ASSERT_TRUE(seal("w", key));
    ASSERT_TRUE(row("w"));
    // Deleting the row counts as a finished seal, so the marker must be cleared here just as after
    // writing one.
    put_setting(roam_key("w", "roam_dirty"), "1");
    const auto kept_stamp = setting(roam_key("w", "roam_stamp"));
    sql(std::string("DELETE FROM app_settings WHERE key = 'extcal.w.") + missing + "'");
    ASSERT_TRUE(seal("w", key));
    EXPECT_FALSE(row("w"));
    EXPECT_EQ(setting(roam_key("w", "roam_dirty")), std::nullopt);
    EXPECT_EQ(setting(roam_key("w", "roam_stamp")), kept_stamp);
  }
  (void)stamp;
}

TEST_F(RoamingTest, ARefreshTokenThatDoesNotOpenHereFailsTheSealAndKeepsTheRow) {
  const auto key = open_vault();
  link("w", linked);
  ASSERT_TRUE(seal("w", key));
  const auto before = row("w");
  put_setting(roam_key("w", "roam_dirty"), "1");
  // The plain refresh_token setting is still present, so this also shows that a filled reader is
  // final: when it returns none, the seal fails and does not fall back on the setting.
  seams.read_refresh_token = [](store::Db&, const std::string&) -> std::optional<SecretBytes> { return std::nullopt; };
  // With the clock moved, a row sealed again would carry a new time and no longer equal the
  // earlier one.
  clock.advance_ms(10);
  auto r = seal("w", key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the refresh token does not open on this computer");
  EXPECT_EQ(row("w"), before);
  EXPECT_EQ(setting(roam_key("w", "roam_dirty")), "1");
}

// ---- restoring --------------------------------------------------------------------------

TEST_F(RoamingTest, RestoreRulesAsATable) {
  const auto key = open_vault();
  const SecretBytes other_key = store::random_key().value();
  const std::int64_t R = clock.now_ms();
  ExtcalBlob good{1, "w", {{"provider", "ms"}, {"refresh_token", "rt-2"}, {"status", "connected"}}, R};
  // The unpadded case below cuts this text at its first "=", so the fields of good must keep a
  // length that leaves base64 padding. With a plaintext that needs none, nothing would be cut and
  // the row would restore.
  const std::string blob = sealed_blob(key, good);
  ExtcalBlob elsewhere = good;
  elsewhere.workspace_id = "v";
  ExtcalBlob older = good;
  older.sealed_at = R - 50;  // an old seal replayed under a newer row time

  struct Case {
    const char* name;
    Settings local;  // the workspace's settings before
    std::string blob;
    std::int64_t at;
    // Three outcomes in one value: true for restored, false for skipped, none for an error.
    std::optional<bool> restored;  // none: an error
    std::string error;
  };
  // The local side is judged first by the marker, which counts only as exactly "1", then by the
  // stamp. Against a row of time R, a stamp of R or R + 1 skips and R - 1 restores; "+" before R
  // still reads as R and skips, while "abc" counts as no stamp. Without a provider there is no
  // link to protect, so even R + 99 restores.
  const Case cases[] = {
      {"dirty here wins", {{"provider", "google"}, {"roam_dirty", "1"}}, blob, R, false, ""},
      {"dirty only when exactly 1", {{"provider", "google"}, {"roam_dirty", "yes"}}, blob, R, true, ""},
      {"equal stamp", {{"provider", "google"}, {"roam_stamp", std::to_string(R)}}, blob, R, false, ""},
      {"newer stamp", {{"provider", "google"}, {"roam_stamp", std::to_string(R + 1)}}, blob, R, false, ""},
      {"older stamp", {{"provider", "google"}, {"roam_stamp", std::to_string(R - 1)}}, blob, R, true, ""},
      {"stamp with a sign", {{"provider", "google"}, {"roam_stamp", "+" + std::to_string(R)}}, blob, R, false, ""},
      {"stamp not a number", {{"provider", "google"}, {"roam_stamp", "abc"}}, blob, R, true, ""},
      {"never stamped", {{"provider", "google"}}, blob, R, true, ""},
      {"no provider, newer stamp", {{"roam_stamp", std::to_string(R + 99)}}, blob, R, true, ""},
      {"another workspace",
       {},
       sealed_blob(key, elsewhere),
       R,
       std::nullopt,
       "roaming row names a different Workspace"},
      {"replayed seal", {}, sealed_blob(key, older), R, std::nullopt, "roaming row doesn't match its seal"},
      {"another user's key",
       {},
       sealed_blob(other_key, good),
       R,
       std::nullopt,
       "open failed (wrong key or corrupt data)"},
      {"too short", {}, encode_base64("short"), R, std::nullopt, "ciphertext too short"},
      {"not base64", {}, "***", R, std::nullopt, ""},
      {"unpadded base64", {}, blob.substr(0, blob.find('=')), R, std::nullopt, ""},
      {"not JSON", {}, encode_base64(store::seal(key.view(), "{nope").value()), R, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings left by the previous case would change the outcome of the next, since link() only
    // adds.
    sql("DELETE FROM app_settings WHERE key LIKE 'extcal.%'");
    link("w", c.local);
    const auto before = all_settings();
    auto r = restore("w", key, c.blob, c.at);
    if (!c.restored) {
      ASSERT_FALSE(r);
      if (!c.error.empty()) {
        EXPECT_EQ(r.error().message, c.error);
      }
      // Errors and skips are held to the same rule: the whole set of link settings must be as it
      // was, not just the ones a restore writes.
      EXPECT_EQ(all_settings(), before);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, *c.restored);
    if (*r) {
      EXPECT_EQ(setting(roam_key("w", "provider")), "ms");
      EXPECT_EQ(setting(roam_key("w", "roam_stamp")), std::to_string(R));
    } else {
      EXPECT_EQ(all_settings(), before);
    }
  }
}

TEST_F(RoamingTest, ARestoreWritesTheNineNamesOnlyAndClearsWhatStaysLocal) {
  const auto key = open_vault();
  link("w", {{"provider", "google"},
             {"status", "connected"},
             {"access_token", "at"},
             {"expires_at", "99"},
             {"sync_cursor", "c"},
             {"other_local", "kept"}});
  // Later than the present clock; the link has no stamp yet, so the time only has to match the
  // sealed_at given to the blob.
  const std::int64_t R = clock.now_ms() + 10;
  ExtcalBlob b{1, "w", {}, R};
  for (const auto name : kRoamedNames) b.fields[std::string(name)] = "v-" + std::string(name);
  // Equal to the local status, so this first restore must not call the setter.
  b.fields["status"] = "connected";
  b.fields["calendar_name"] = "";
  // Correctly sealed, yet still not written: the names are taken from kRoamedNames and not from
  // the blob. The local access token, expiry and cursor are cleared as well, since they belong to
  // the link being replaced, while a setting the restore does not know is kept.
  b.fields["access_token"] = "roamed-at";
  b.fields["sneaky"] = "x";
  std::vector<std::string> statuses, drops;
  seams.set_link_status = [&](store::Db&, const std::string& ws, const std::string& s, const std::string& why) {
    statuses.push_back(ws + ":" + s + ":" + why);
  };
  seams.drop_stale_queues = [&](store::Db&, const std::string& ws) { drops.push_back(ws); };
  auto r = restore("w", key, sealed_blob(key, b), R);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  const auto now = link_of("w");
  EXPECT_EQ(now.at("provider"), "v-provider");
  EXPECT_EQ(now.at("refresh_token"), "v-refresh_token");
  EXPECT_EQ(now.at("calendar_name"), "");
  EXPECT_EQ(now.at("other_local"), "kept");
  EXPECT_EQ(now.at("roam_stamp"), std::to_string(R));
  for (const char* gone : {"access_token", "expires_at", "sync_cursor", "sneaky"})
    EXPECT_FALSE(now.contains(gone)) << gone;
  EXPECT_TRUE(statuses.empty());  // an equal status is left alone
  EXPECT_EQ(drops, std::vector<std::string>{"w"});

  // A different status goes through the link code's setter, with the reason.
  b.sealed_at = R + 5;
  // The blob's time was moved on as well, because the first restore left the stamp at R and a
  // second row of time R would be skipped as already held.
  b.fields["status"] = "needs_reauth";
  ASSERT_TRUE(*restore("w", key, sealed_blob(key, b), R + 5));
  EXPECT_EQ(statuses, std::vector<std::string>{"w:needs_reauth:roamed link restored from the account"});
}

TEST_F(RoamingTest, TheSeamsEmptyAndFilled) {
  const auto key = open_vault();
  std::int64_t R = clock.now_ms();
  ExtcalBlob b{1, "w", {{"provider", "google"}, {"refresh_token", "rt-plain"}, {"status", "connected"}}, R};
  // Empty: the status and the token as plain settings, the queue step skipped and said once.
  ASSERT_TRUE(*restore("w", key, sealed_blob(key, b), R));
  EXPECT_EQ(setting(roam_key("w", "status")), "connected");
  EXPECT_EQ(setting(roam_key("w", "refresh_token")), "rt-plain");
  // Each further restore needs a time above the stamp the last one left, and ++R moves the blob's
  // time and the row's together.
  b.sealed_at = ++R;
  ASSERT_TRUE(*restore("w", key, sealed_blob(key, b), R));
  // At most one and not exactly one: the line is logged once per run of the program, so an earlier
  // test may already have used it up.
  EXPECT_LE(lines_with("the calendar link code is not in this program"), 1u);

  // Filled: the token is kept the link code's way, and read back the same way to seal.
  std::map<std::string, std::string> kept;
  // Keeps the token in the map and writes a different text into the setting. If the restore also
  // wrote the token as a plain setting, "sealed-here" would be overwritten and the check below
  // would fail.
  seams.write_refresh_token = [&](store::Db& db, const std::string& ws, std::string_view token) {
    kept[ws] = std::string(token);
    return store::set_app_setting(db, roam_key(ws, "refresh_token"), "sealed-here").has_value();
  };
  seams.read_refresh_token = [&](store::Db&, const std::string& ws) -> std::optional<SecretBytes> {
    if (!kept.contains(ws)) return std::nullopt;
    return SecretBytes(kept[ws]);
  };
  b.sealed_at = ++R;
  b.fields["refresh_token"] = "rt-through-seam";
  ASSERT_TRUE(*restore("w", key, sealed_blob(key, b), R));
  EXPECT_EQ(kept["w"], "rt-through-seam");
  EXPECT_EQ(setting(roam_key("w", "refresh_token")), "sealed-here");
  // R has been raised twice and stands 2 ms past the clock; moving on by 100 puts the seal after
  // the stamp of the last restore.
  clock.advance_ms(100);
  ASSERT_TRUE(seal("w", key));
  // Had the seal read the setting and not the seam, the field would be "sealed-here".
  EXPECT_EQ(opened(key, row("w")->first).fields.at("refresh_token"), "rt-through-seam");

  // A token this computer cannot keep writes nothing at all.
  seams.write_refresh_token = [](store::Db&, const std::string&, std::string_view) { return false; };
  // A status that differs from the blob's, so that a restore which wrote it before failing on the
  // token would show in the comparison.
  link("v", {{"status", "old"}});
  const auto before = all_settings();
  ExtcalBlob v{1, "v", {{"provider", "ms"}, {"refresh_token", "t"}, {"status", "connected"}}, R};
  auto r = restore("v", key, sealed_blob(key, v), R);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the refresh token could not be kept on this computer");
  EXPECT_EQ(all_settings(), before);
}

// ---- the rows of a pull -----------------------------------------------------------------

TEST_F(RoamingTest, PulledRowsRestoreDropOrWaitForTheUnlock) {
  const auto key = open_vault();
  // The drop also clears the link's queued work from these two tables. They are made by hand here,
  // with a workspace_id to match on; the next test runs without them.
  sql("CREATE TABLE extcal_tombstones (workspace_id TEXT, event TEXT);"
      "CREATE TABLE extcal_writeback (workspace_id TEXT, job TEXT);"
      "INSERT INTO extcal_tombstones VALUES ('a_b', 'e'), ('axb', 'e');"
      "INSERT INTO extcal_writeback VALUES ('a_b', 'j'), ('axb', 'j');");
  // Linked here: "a_b" is dropped; "axb", which an unescaped pattern would reach, stays.
  link("a_b", {{"provider", "google"}, {"status", "connected"}, {"roam_stamp", "5"}, {"calendar_id", "c"}});
  link("axb", {{"provider", "google"}, {"status", "connected"}});
  // Not one of the known names: it goes only if the drop works by the key's prefix and not by a
  // list.
  put_setting("extcal.a_b.x.nested", "also the link's");
  const std::int64_t R = clock.now_ms();
  put_row("extcal:new", sealed_blob(key, {1, "new", {{"provider", "ms"}, {"refresh_token", "t"}}, R}), R);
  put_row("extcal:bad", sealed_blob(key, {1, "elsewhere", {{"provider", "ms"}}, R}), R);

  // Ids without the "extcal:" prefix are passed over, the bare "extcal" among them. A deletion for
  // a workspace with no link here does nothing and logs nothing, and "extcal:missing" has no row
  // in the table to open. The failing "extcal:bad" must not stop the rows around it.
  apply_roaming_row(*app, {{"extcal", true},
                           {"other:x", false},
                           {"extcal:a_b", true},
                           {"extcal:unlinked", true},
                           {"extcal:new", false},
                           {"extcal:bad", false},
                           {"extcal:missing", false}});
  EXPECT_TRUE(link_of("a_b").empty());
  EXPECT_EQ(setting("extcal.a_b.x.nested"), std::nullopt);
  EXPECT_EQ(link_of("axb").size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM extcal_tombstones WHERE workspace_id = 'a_b'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM extcal_writeback WHERE workspace_id = 'a_b'"), 0);
  // The two left are the "axb" row of each table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM extcal_tombstones") + count("SELECT COUNT(*) FROM extcal_writeback"), 2);
  EXPECT_EQ(lines_with("extcal: status a_b connected -> none (disconnected on another device)"), 1u);
  EXPECT_EQ(lines_with("ROAM extcal a_b: disconnected elsewhere - link dropped here"), 1u);
  EXPECT_EQ(setting(roam_key("new", "provider")), "ms");
  EXPECT_EQ(lines_with("ROAM extcal new: link restored from the account"), 1u);
  EXPECT_EQ(lines_with("ROAM extcal bad: restore skipped - roaming row names a different Workspace"), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roaming_secrets WHERE id = 'extcal:bad'"), 1);  // kept for later
  EXPECT_EQ(lines_with("unlinked"), 0u);
  // Named events follow pull order and come only for links that changed here, so neither "bad" nor
  // "unlinked" has one. The general event closes the list once.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"calendar-changed-a_b", "calendar-changed-new", "calendar-changed"}));
}

TEST_F(RoamingTest, APullWhileLockedDropsAtOnceAndLeavesPresentRowsForTheUnlock) {
  const auto key = open_vault();
  ASSERT_TRUE(call("vault_lock"));
  // No calendar tables in this database: the drop passes over them.
  link("gone", {{"provider", "google"}});
  const std::int64_t R = clock.now_ms();
  put_row("extcal:later", sealed_blob(key, {1, "later", {{"provider", "ms"}, {"refresh_token", "t"}}, R}), R);
  apply_roaming_row(*app, {{"extcal:gone", true}, {"extcal:later", false}});
  EXPECT_TRUE(link_of("gone").empty());
  EXPECT_TRUE(link_of("later").empty());
  // The waiting row gets no event of its own, since its link has not changed yet.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"calendar-changed-gone", "calendar-changed"}));

  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  EXPECT_EQ(setting(roam_key("later", "provider")), "ms");
  EXPECT_EQ(lines_with("ROAM unlock: restored 1 calendar link(s), sealed 0"), 1u);
  // The first two entries are the pull's, still in the list; the unlock added the last two.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"calendar-changed-gone", "calendar-changed",
                                                     "calendar-changed-later", "calendar-changed"}));
}

TEST_F(RoamingTest, APullOfDeletionsForUnlinkedWorkspacesSaysOnlyThatTheCalendarChanged) {
  open_vault();
  apply_roaming_row(*app, {{"extcal:nobody", true}, {"extcal", true}});
  // emit_calendar_changed sends nothing for an empty list, so a pull that changed no link must
  // send this closing event on its own.
  EXPECT_EQ(event_names(), std::vector<std::string>{"calendar-changed"});
}

// The id "extcal:" has its colon and so names a workspace, unlike the bare "extcal" in the test
// above. The key then has two dots in a row and the event name ends in its dash.
TEST_F(RoamingTest, TheEmptyWorkspaceIdIsAWorkspaceLikeAnyOther) {
  const auto key = open_vault();
  const std::int64_t R = clock.now_ms();
  put_row("extcal:", sealed_blob(key, {1, "", {{"provider", "ms"}, {"refresh_token", "t"}}, R}), R);
  apply_roaming_row(*app, {{"extcal:", false}});
  EXPECT_EQ(setting("extcal..provider"), "ms");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"calendar-changed-", "calendar-changed"}));
}

// ---- marking, forgetting, the unlock sweep ---------------------------------------------

TEST_F(RoamingTest, AChangeWhileLockedIsMarkedAndSealedAtTheNextUnlock) {
  open_vault();
  link("w", linked);
  roam_mark_dirty(*app, "w");
  ASSERT_TRUE(row("w"));
  // With the vault open the change is sealed within the call, so the stamp and the row's time
  // already agree.
  EXPECT_EQ(setting(roam_key("w", "roam_stamp")), std::to_string(row("w")->second));

  ASSERT_TRUE(call("vault_lock"));
  clock.advance_ms(500);
  put_setting(roam_key("w", "calendar_id"), "cal-2");
  roam_mark_dirty(*app, "w");
  EXPECT_EQ(setting(roam_key("w", "roam_dirty")), "1");
  EXPECT_EQ(lines_with("ROAM extcal w: vault locked - sealed at next unlock"), 1u);
  const auto before = row("w");

  clock.advance_ms(500);
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kPassword}}));
  EXPECT_EQ(setting(roam_key("w", "roam_dirty")), std::nullopt);
  ASSERT_TRUE(row("w"));
  // The row carries the time of sealing, not of the change: changed 500 ms after the first seal
  // and unlocked at 1000 ms, it says 1000.
  EXPECT_EQ(row("w")->second, clock.now_ms());
  EXPECT_NE(row("w"), before);
  EXPECT_EQ(opened(session()->usk, row("w")->first).fields.at("calendar_id"), "cal-2");
  EXPECT_EQ(lines_with("ROAM unlock: restored 0 calendar link(s), sealed 1"), 1u);
  EXPECT_TRUE(event_names().empty());  // nothing restored, nothing to tell
}

// A calendar linked before the account had a vault waits for one; making the vault is its
// first unlock, so the link goes to the account's other computers then.
TEST_F(RoamingTest, ALinkMadeBeforeTheVaultIsSealedWhenTheVaultIsMade) {
  link("w", linked);
  // With no vault there is no session key, so this takes the same path as a locked vault and
  // leaves only the marker.
  roam_mark_dirty(*app, "w");
  EXPECT_EQ(setting(roam_key("w", "roam_dirty")), "1");
  EXPECT_FALSE(row("w"));

  clock.advance_ms(700);
  setup();
  EXPECT_EQ(setting(roam_key("w", "roam_dirty")), std::nullopt);
  ASSERT_TRUE(row("w"));
  EXPECT_EQ(row("w")->second, clock.now_ms());
  EXPECT_EQ(opened(session()->usk, row("w")->first).fields.at("provider"), linked.at("provider"));
  EXPECT_EQ(lines_with("ROAM unlock: restored 0 calendar link(s), sealed 1"), 1u);
}

TEST_F(RoamingTest, TheUnlockSweepRestoresFirstThenSealsWhatIsDirtyOrUnsealed) {
  const auto key = open_vault();
  const std::int64_t R = clock.now_ms();
  const auto remote = [&](const std::string& ws, const std::string& cal) {
    put_row("extcal:" + ws,
            sealed_blob(key, {1, ws, {{"provider", "ms"}, {"refresh_token", "t"}, {"calendar_id", cal}}, R}), R);
  };
  // dirty: a newer row waits, but the local change wins and is sealed over it.
  link("dirty", {{"provider", "google"}, {"refresh_token", "t"}, {"calendar_id", "mine"}, {"roam_dirty", "1"}});
  remote("dirty", "theirs");
  // behind: restored, then not sealed again.
  link("behind", {{"provider", "google"}, {"refresh_token", "t"}, {"roam_stamp", std::to_string(R - 1)}});
  remote("behind", "new");
  // current: left alone.
  link("current", {{"provider", "google"}, {"refresh_token", "t"}, {"roam_stamp", std::to_string(R)}});
  remote("current", "same");
  // unsealed: connected before roaming; sealed.
  link("unsealed", {{"provider", "google"}, {"refresh_token", "t"}});
  // a key whose letters differ in case is no link.
  put_setting("EXTCAL.upper.PROVIDER", "google");
  // a broken row is logged and skipped.
  put_row("extcal:broken", "not base64!", R);
  put_row("nope:x", "x", R);

  // Tells the two steps apart by time: a row sealed by the sweep carries R + 1000, one only read
  // or left alone still has R.
  clock.advance_ms(1000);
  std::vector<std::string> restored;
  {
    // The sweep takes a Db, so the lock is held around it; the block ends before the checks, whose
    // helpers take the lock themselves.
    auto l = db_state().lock("test");
    restored = restore_roaming_secrets(**l, clock, key, seams);
  }
  // Only links written here are returned, not those sealed. The restore of "dirty" is skipped
  // because of its marker, which leaves its waiting row to be overwritten by the sealing step.
  EXPECT_EQ(restored, std::vector<std::string>{"behind"});
  EXPECT_EQ(setting(roam_key("behind", "calendar_id")), "new");
  EXPECT_EQ(setting(roam_key("behind", "roam_stamp")), std::to_string(R));
  // The restore stamped the link with R, so the sealing step finds it neither dirty nor unsealed.
  // Sealing it again would give the row a new time and send the same link round once more.
  EXPECT_EQ(row("behind")->second, R);
  EXPECT_EQ(setting(roam_key("dirty", "calendar_id")), "mine");
  EXPECT_EQ(row("dirty")->second, clock.now_ms());
  EXPECT_EQ(opened(key, row("dirty")->first).fields.at("calendar_id"), "mine");
  EXPECT_EQ(row("current")->second, R);
  EXPECT_EQ(row("unsealed")->second, clock.now_ms());
  EXPECT_FALSE(row("upper"));
  EXPECT_EQ(lines_with("ROAM extcal broken: restore skipped - "), 1u);
  EXPECT_EQ(lines_with("ROAM unlock: restored 1 calendar link(s), sealed 2"), 1u);

  // Again: nothing to do, and nothing said.
  const auto lines = log_lines().size();
  auto l = db_state().lock("test");
  // The first sweep gave "dirty" and "unsealed" a stamp equal to their rows' time, so now both
  // steps pass over them, and with both counts at zero the summary line is left out.
  EXPECT_TRUE(restore_roaming_secrets(**l, clock, key, seams).empty());
  EXPECT_EQ(log_lines().size(), lines + 1);  // only the broken row again
}

TEST_F(RoamingTest, ForgettingDeletesTheRowAndMarkersOfThatWorkspaceOnly) {
  const auto key = open_vault();
  for (const char* ws : {"a_b", "axb"}) {
    link(ws, linked);
    ASSERT_TRUE(seal(ws, key));
    // Set after sealing, because a successful seal clears the marker.
    put_setting(roam_key(ws, "roam_dirty"), "1");
  }
  forget_roaming_for_workspace(*app, "a_b");
  EXPECT_FALSE(row("a_b"));
  EXPECT_EQ(setting(roam_key("a_b", "roam_stamp")), std::nullopt);
  EXPECT_EQ(setting(roam_key("a_b", "roam_dirty")), std::nullopt);
  EXPECT_EQ(setting(roam_key("a_b", "provider")), "google");  // the link itself is the caller's
  EXPECT_TRUE(row("axb"));
  EXPECT_EQ(setting(roam_key("axb", "roam_dirty")), "1");
}

TEST_F(RoamingTest, ThePermanentDeletionForgetsTheRoamedLinkInItsTransaction) {
  const auto key = open_vault();
  sql("INSERT INTO workspaces (id, name) VALUES ('gone', 'Gone'), ('kept', 'Kept')");
  for (const char* ws : {"gone", "kept"}) {
    link(ws, linked);
    ASSERT_TRUE(seal(ws, key));
  }
  store::WorkspaceServices services;
  // The deletion calls this with its database already at hand, so it uses the form taking a Db;
  // forget_roaming_for_workspace would take the lock itself. That form passes over its own
  // failures, so the seam reports success.
  services.forget_roamed_link = [](store::Db& db, const std::string& ws) -> Result<void> {
    forget_roamed_link(db, ws);
    return {};
  };
  ASSERT_TRUE(store::delete_workspace_data(db_state(), "gone", &services));
  EXPECT_FALSE(row("gone"));
  EXPECT_TRUE(link_of("gone").empty());
  EXPECT_TRUE(row("kept"));

  // A deletion that fails after the seam ran undoes the seam's work too.
  // (The last statement, after the seam, puts the calendar's applying flag back.)
  sql("CREATE TABLE extcal_ctl (id INTEGER PRIMARY KEY, applying INTEGER); INSERT INTO extcal_ctl VALUES (1, 0);"
      "CREATE TRIGGER refuse BEFORE UPDATE ON extcal_ctl WHEN NEW.applying = 0 BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_FALSE(store::delete_workspace_data(db_state(), "kept", &services));
  EXPECT_TRUE(row("kept"));
  EXPECT_TRUE(setting(roam_key("kept", "roam_stamp")));
}

TEST_F(RoamingTest, CalendarEventsComeInListOrderThenOnce) {
  emit_calendar_changed(*app, {});
  EXPECT_TRUE(event_names().empty());
  // "b" ahead of "a" shows that the list is not sorted, and the id with a space is left out
  // without ending the run.
  emit_calendar_changed(*app, {"b", "has space", "a"});
  EXPECT_EQ(event_names(), (std::vector<std::string>{"calendar-changed-b", "calendar-changed-a", "calendar-changed"}));
}

}  // namespace
}  // namespace zv::vault::testing
