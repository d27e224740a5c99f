/*
 * Checks what the vault leaves behind and that its stored format stays readable. SecretsTest
 * drives the vault commands with recognisable passwords, then searches every table and the log for
 * them. FixtureTest fixes the random source and the clock, so that set-up yields the same bytes
 * each time, and compares them with a file of names and values. It also puts the file's rows into
 * a database and opens them by password and by recovery key. With ZV_WRITE_VAULT_FIXTURE set, that
 * test writes the file instead of checking it.
 */
#include <fstream>
#include <map>
#include <sstream>

#include <sqlcipher/sqlite3.h>

#include "store/crypto.h"
#include "vault/test_world.h"

namespace zv::vault::testing {
namespace {

using store::SecretBytes;

// ---- no secret at rest or in the log ---------------------------------------------------------

class SecretsTest : public VaultWorld {
 protected:
  // Every value of every table, as bytes.
  std::vector<std::string> every_value() {
    std::vector<std::string> out;
    auto l = db_state().lock("test");
    std::vector<std::string> tables;
    {
      // Taking the names from sqlite_master means that a table added later is searched with no
      // change here.
      auto st = (*l)->prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
      while (*st->step()) tables.push_back(st->text(0));
    }
    for (const auto& t : tables) {
      auto st = (*l)->prepare("SELECT * FROM \"" + t + "\"");
      while (*st->step()) {
        for (int c = 0; c < st->column_count(); ++c) {
          out.push_back(st->blob(c));  // any class, as its bytes
        }
      }
    }
    return out;
  }
  // Looks for each secret as a substring, so one inside a longer value is found too. Only the
  // spelling given is sought, so callers pass each one that matters. An empty string would match
  // everywhere and must not be passed.
  void expect_nowhere(const std::vector<std::string>& secrets) {
    const auto values = every_value();
    const auto lines = log_lines();
    for (const auto& s : secrets) {
      for (const auto& v : values) EXPECT_EQ(v.find(s), std::string::npos) << s << " is stored";
      for (const auto& line : lines) EXPECT_EQ(line.find(s), std::string::npos) << s << " is logged";
    }
  }
};

// The steps build on each other: pw1 comes from set-up, pw2 replaces it through recovery, and pw3
// replaces pw2. Refused input is sought as well, since an error path could log what it was given.
TEST_F(SecretsTest, PasswordsAndRecoveryKeysAreNeverStoredOrLogged) {
  const std::string pw1 = "CANARY-pw-7f3a9c1e", pw2 = "CANARY-pw-new-5b2e", pw3 = "CANARY-pw-third-91";
  const std::string fake_key = "CANARY-rk-d00d-feed";
  const std::string code = setup(pw1);
  ASSERT_TRUE(call("vault_lock"));
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", pw1}}));
  EXPECT_EQ(error_of("vault_unlock", {{"masterPassword", fake_key}}), "wrong password");
  EXPECT_EQ(error_of("vault_unlock_with_recovery", {{"recoveryKey", fake_key}, {"newMasterPassword", pw2}}),
            "invalid recovery key");
  ASSERT_TRUE(call("vault_unlock_with_recovery", {{"recoveryKey", code}, {"newMasterPassword", pw2}}));
  ASSERT_TRUE(call("vault_change_master", {{"oldPassword", pw2}, {"newPassword", pw3}}));
  auto code2 = call("regenerate_recovery_key", {{"masterPassword", pw3}});
  ASSERT_TRUE(code2);
  // The recovery keys without their dashes, in case a normalised form were stored or logged.
  std::string bare, bare2;
  for (char c : code) if (c != '-') bare += c;
  for (char c : code2->get<std::string>()) if (c != '-') bare2 += c;
  const std::vector<std::string> secrets = {pw1, pw2, pw3, fake_key, code, code2->get<std::string>(), bare, bare2};
  expect_nowhere(secrets);
  // The user secret key is stored only sealed.
  const std::string usk(session()->usk.view());
  ASSERT_TRUE(call("vault_reset"));
  expect_nowhere(secrets);
  expect_nowhere({usk});
}

// ---- the frozen fixture -------------------------------------------------------------------------

// A deterministic stand-in for the OS random source: every draw continues one byte stream.
store::detail::ScopedRandomSource frozen_random() {
  // The state is shared by all copies of the callable, so they continue one stream. From state 0
  // the first step gives 12345, whose bits 16 to 23 are 0; the next gives 3554416254, hence byte
  // 220. Any draw added, removed or resized in the code under test shifts all later bytes and
  // breaks the fixture.
  auto state = std::make_shared<std::uint32_t>(0);
  return store::detail::ScopedRandomSource([state](unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      *state = *state * 1103515245u + 12345u;
      out[i] = static_cast<unsigned char>(*state >> 16);
    }
    return true;
  });
}

std::string hex(std::string_view bytes) { return store::to_hex(bytes); }
// Two digits make a byte: "0aff" gives 0x0a, 0xff. An odd last digit is dropped, and std::stoi
// throws where no hex digit starts the pair.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

const std::filesystem::path kFixture = std::filesystem::path(ZV_VAULT_TESTDATA) / "identity.txt";
// The stored enc_usk_master opens with this password, so changing it means writing the fixture
// again.
constexpr const char* kFixturePassword = "fixture password 1";
const char* const kIdentityColumns[] = {"kdf_salt", "recovery_salt", "enc_usk_master", "enc_usk_recovery",
                                        "public_key", "enc_private_key"};

class FixtureTest : public VaultWorld {
 protected:
  // Set-up and two vaults, made from the frozen random stream at a fixed time.
  std::map<std::string, std::string> build() {
    std::map<std::string, std::string> out;
    clock.set_wall_ms(1'700'000'000'000);
    {
      // Stays installed for set-up and both vaults. Their order is part of the fixture: swapping
      // them would hand each vault the other's random bytes.
      auto random = frozen_random();
      out["code"] = setup(kFixturePassword);
      auto dbl = db_state().lock("test");
      auto vl = vault().lock();
      auto personal = create_vault_with_keys(**dbl, clock, ***vl, "personal", std::nullopt);
      auto workspace = create_vault_with_keys(**dbl, clock, ***vl, "workspace", std::string("ws-1"));
      EXPECT_TRUE(personal && workspace);
      for (const auto& [name, id] : {std::pair{"personal", *personal}, std::pair{"workspace", *workspace}}) {
        // The plain key is kept beside its wrapped form, so the test can tell whether unwrapping
        // gives the right key and not merely some key.
        out[std::string("key_") + name] = hex((***vl).vault_keys.at(id).view());
        out[std::string("wrapped_") + name] =
            hex(**(*dbl)->query_value<std::string>("SELECT wrapped_vk FROM vault_keys WHERE vault_id = ?1", id));
      }
      // There is no WHERE, so vault_identity must hold just the one row that set-up made.
      for (const char* c : kIdentityColumns)
        out[c] = hex(**(*dbl)->query_value<std::string>(std::string("SELECT ") + c + " FROM vault_identity"));
    }
    return out;
  }
  std::map<std::string, std::string> read_fixture() {
    // Names and values are split at white space, so neither may contain any. A file that cannot be
    // opened gives an empty map, which the test refuses.
    std::map<std::string, std::string> out;
    std::ifstream in(kFixture);
    std::string name, value;
    while (in >> name >> value) out[name] = value;
    return out;
  }
};

TEST_F(FixtureTest, TheFrozenIdentityOpensAndIsRebuiltByteForByte) {
  if (const char* write = std::getenv("ZV_WRITE_VAULT_FIXTURE"); write && *write) {
    std::ofstream out(kFixture);
    for (const auto& [k, v] : build()) out << k << ' ' << v << '\n';
    // Skipped rather than passed, since nothing has been compared in this run.
    GTEST_SKIP() << "fixture written to " << kFixture;
  }
  const auto fixture = read_fixture();
  ASSERT_FALSE(fixture.empty()) << kFixture;

  // The stored rows open with the password and with the recovery key in lower case.
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute(
        "INSERT INTO vault_identity (user_id, kdf_salt, recovery_salt, enc_usk_master, enc_usk_recovery, public_key, "
        "enc_private_key, created_at) VALUES ('local', ?1, ?2, ?3, ?4, ?5, ?6, 1)",
        store::Blob{unhex(fixture.at("kdf_salt"))}, store::Blob{unhex(fixture.at("recovery_salt"))},
        store::Blob{unhex(fixture.at("enc_usk_master"))}, store::Blob{unhex(fixture.at("enc_usk_recovery"))},
        store::Blob{unhex(fixture.at("public_key"))}, store::Blob{unhex(fixture.at("enc_private_key"))}));
    for (const char* name : {"personal", "workspace"}) {
      // ?1 serves as both id and kind, so the opened keys can be looked up by their fixture names
      // below.
      ASSERT_TRUE((*l)->execute("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at) VALUES (?1, 'local', ?1, 1)",
                                std::string(name)));
      ASSERT_TRUE((*l)->execute(
          "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at) VALUES (?1, 'local', ?2, 1)",
          std::string(name), store::Blob{unhex(fixture.at(std::string("wrapped_") + name))}));
    }
  }
  ASSERT_TRUE(call("vault_unlock", {{"masterPassword", kFixturePassword}}));
  for (const char* name : {"personal", "workspace"})
    EXPECT_EQ(hex(session()->vault_keys.at(name).view()), fixture.at(std::string("key_") + name)) << name;
  ASSERT_TRUE(call("vault_lock"));
  std::string lower = fixture.at("code");
  // std::tolower is undefined for a negative char, hence the cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(call("vault_unlock_with_recovery", {{"recoveryKey", lower}, {"newMasterPassword", "another password"}}));
  // Both vault keys must open by way of recovery too, not only by password.
  EXPECT_EQ(session()->vault_keys.size(), 2u);

  // Made again from the same random stream: the same bytes.
  ASSERT_TRUE(call("vault_reset"));
  // Clears the rows inserted by hand above, so that build() starts without vaults.
  sql("DELETE FROM vaults; DELETE FROM vault_keys");
  const auto rebuilt = build();
  // Goes by the fixture's names: one that build() no longer makes throws at at(), while a new one
  // is not compared until the file is written again.
  for (const auto& [k, v] : fixture) EXPECT_EQ(rebuilt.at(k), v) << k;
}

}  // namespace
}  // namespace zv::vault::testing
