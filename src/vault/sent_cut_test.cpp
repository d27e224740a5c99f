// No store the program writes, nor its log, holds a password the user sent, whatever part of
// an address or reading of a title a page puts it in; in the run that sent it and in later
// ones, with the vault locked or with none; and the account database keeps nothing from
// which the password could be had back.
#include <filesystem>
#include <fstream>
#include <set>

#include "browsing/bookmarks.h"
#include "browsing/commands.h"
#include "browsing/downloads.h"
#include "browsing/history.h"
#include "browsing/site_icons.h"
#include "browsing/stickies.h"
#include "store/workspaces.h"
#include "sync/session.h"
#include "tabs/rows.h"
#include "vault/autofill.h"
#include "vault/test_world.h"
#include "webviews/tab_views.h"

namespace zv::vault {
namespace {

using namespace testing;
using store::SecretBytes;

const std::string kWs = "ws-1";
// A long password of both cases, and one beyond ASCII (a host shows it as punycode).
const std::string kPw = "Tx-Secret-42";
const std::string kWide = "P\xc3\xa4ssw\xc3\xb6rt-99";  // "Pässwört-99"
const std::string kWidePunyHost = "xn--hostpw-psswrt-99-2nb14a.example";

// Every byte as %XX.
std::string escaped(std::string_view s, bool upper) {
  static constexpr char kUpper[] = "0123456789ABCDEF", kLower[] = "0123456789abcdef";
  const char* hex = upper ? kUpper : kLower;
  std::string out;
  for (const unsigned char c : s) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xf];
  }
  return out;
}

// The test's own loose reading of a stored text: escapes decoded until none is left, the
// invisible characters a page may put inside a password taken out, ASCII in lower case.
std::string loosely(std::string s) {
  for (bool again = true; again;) {
    again = false;
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        again = true;
      } else {
        out += s[i];
      }
    }
    s = out;
  }
  for (const char* invisible : {"\u200b", "\u200c", "\u200d", "\u00ad", "\u200e", "\u200f", "\u2060", "\ufeff"})
    for (auto at = s.find(invisible); at != std::string::npos; at = s.find(invisible)) s.erase(at, std::strlen(invisible));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a stored text must never hold, read loosely.
const std::vector<std::string> kNeedles = {"tx-secret-42", "p\xc3\xa4ssw\xc3\xb6rt-99", "psswrt-99-2nb14a"};

class SentCut : public VaultWorld {
 protected:
  void SetUp() override {
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    browsing::register_browsing_schema_step();
    VaultWorld::SetUp();
    clock.set_wall_ms(1'800'000'000'000);
    sql("INSERT INTO workspaces (id, name, colour) VALUES ('" + kWs + "', 'One', '#112233')");
    wire();
  }
  // The fill module as the start-up registers it, and what earlier runs kept read in.
  void wire() {
    app->states().emplace<sync::MembershipCache>();
    app->states().emplace<webviews::WebviewsState>(clock);
    app->states().emplace<CaptureState>();
    register_fill_module(*dispatcher, *app);
    load_sent_passwords(*app);
  }
  void next_run() {
    restart();
    wire();
  }
  // The user sends `pw` from a page, as the page's report of it is taken.
  void send(const std::string& pw) {
    const auto now = now_unix_ms(clock);
    note_sent_password(*app, SecretBytes(pw), now);
    auto l = db_state().lock("test");
    ASSERT_TRUE(keep_sent_password(**l, vault().protector(), pw, now));
  }
  // Every value of every table, as its bytes.
  std::vector<std::pair<std::string, std::string>> every_value(const std::string& schema = "main") {
    std::vector<std::pair<std::string, std::string>> out;
    auto l = db_state().lock("test");
    std::vector<std::string> tables;
    {
      auto st = (*l)->prepare("SELECT name FROM " + schema + ".sqlite_master WHERE type = 'table'");
      while (*st->step()) tables.push_back(st->text(0));
    }
    for (const auto& t : tables) {
      auto st = (*l)->prepare("SELECT * FROM " + schema + ".\"" + t + "\"");
      if (!st) continue;  // a virtual table of a module this connection lacks
      while (*st->step())
        for (int c = 0; c < st->column_count(); ++c) out.emplace_back(t, st->blob(c));
    }
    return out;
  }
  // Where a stored value or a log line holds a sent password, in any reading.
  std::vector<std::string> holders(const std::string& schema = "main") {
    std::vector<std::string> out;
    for (const auto& [table, value] : every_value(schema)) {
      const auto read = loosely(value);
      for (const auto& n : kNeedles)
        if (read.find(n) != std::string::npos) out.push_back(table + ": " + value);
    }
    for (const auto& line : log_lines()) {
      const auto read = loosely(line);
      for (const auto& n : kNeedles)
        if (read.find(n) != std::string::npos) out.push_back("log: " + line);
    }
    return out;
  }

  struct Row {
    const char* what;
    std::string url, title;
  };
  // Each part of an address and each reading of a title a page can put a password in.
  std::vector<Row> rows() const {
    const std::string page = "https://a.test/page";
    return {
        {"host as written", "http://hostpw-" + kPw + ".example:28801/welcome", "Welcome"},
        {"host in lower case", "http://hostpw-tx-secret-42.example:28801/welcome", "Welcome"},
        {"host in Unicode", "http://hostpw-" + kWide + ".example:28801/welcome", "Welcome"},
        {"host as punycode", "http://" + kWidePunyHost + ":28801/welcome", "Welcome"},
        {"user part", "http://" + kPw + "@a.test/welcome", "Welcome"},
        {"password part", "http://u:" + kPw + "@a.test:28801/welcome", "Welcome"},
        {"password part escaped", "http://u:" + escaped(kPw, true) + "@a.test/", "Welcome"},
        {"path escaped twice, upper-case hex", "https://a.test/landing/" + escaped(escaped(kPw, true), true), "W"},
        {"path escaped three times, lower-case hex",
         "https://a.test/landing/" + escaped(escaped(escaped(kPw, false), false), false), "W"},
        {"path with an escaped zero-width space inside", "https://a.test/landing/Tx-Sec%E2%80%8Bret-42/x", "W"},
        {"path in upper case", "https://a.test/landing/TX-SECRET-42", "W"},
        {"query escaped twice", "https://a.test/welcome?next=" + escaped(escaped(kPw, true), false), "W"},
        {"fragment escaped once, lower-case hex", "https://a.test/welcome#" + escaped(kPw, false), "W"},
        {"scheme-specific part of an opaque address", "mailto:" + escaped(kPw, true) + "@a.test", "W"},
        {"title with a zero-width space inside", page, "Hi Tx-Sec\u200bret-42 there"},
        {"title with a zero-width joiner inside", page, "Hi Tx-Secret\u200d-42 there"},
        {"title with a soft hyphen inside", page, "Tx-Se\u00adcret-42 | Home"},
        {"title with a right-to-left mark inside", page, "Hi Tx-Secret\u200f-42"},
        {"title in upper case", page, "HI TX-SECRET-42"},
        {"host standing in for a title", page, "hostpw-tx-secret-42.example"},
        {"punycode host standing in for a title", page, kWidePunyHost},
        {"title escaped twice", page, "Hi Tx%252DSecret%252D42"},
        {"title with the wide password in upper case", page, "HI P\xc3\x84SSW\xc3\x96RT-99"},
    };
  }
  // Each row through each store's door: a tab row (written, then changed), a bookmark, a
  // sticky (added, then changed), the history (a visit, then its title), a download (its
  // address and the file name the page chose), the site's icon and the log.
  void through_every_door(const std::string& run) {
    int n = 0;
    for (const auto& r : rows()) {
      const std::string id = run + "-" + std::to_string(++n);
      {
        auto l = db_state().lock("test");
        tabs::NewTab t;
        t.id = id;
        t.workspace_id = t.window_id = kWs;
        t.url = r.url;
        t.title = r.title;
        EXPECT_TRUE(tabs::insert_tab(**l, t)) << r.what;
        t.id = id + "-b";
        t.url = "https://b.test/";
        t.title = std::nullopt;
        EXPECT_TRUE(tabs::insert_tab(**l, t));
        EXPECT_TRUE(tabs::set_tab_url(**l, t.id, r.url));
        EXPECT_TRUE(tabs::set_tab_title(**l, t.id, r.title));
        (void)browsing::record_history_visit(**l, clock, kWs, r.url, r.title);
        browsing::update_history_title(**l, kWs, r.url, r.title + " again");
        EXPECT_TRUE(browsing::insert_download(**l, id, kWs, r.url, r.title + ".txt", "/tmp/x", 1, 5));
        // The site's icon, under the host the engine names.
        if (const auto at = r.url.find("://"); at != std::string::npos) {
          std::string host = r.url.substr(at + 3, r.url.find_first_of("/?#", at + 3) - at - 3);
          host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
          (void)browsing::remember_site_icon(**l, kWs, host.substr(0, host.rfind(':')), "png", 5);
        }
      }
      (void)browsing::toggle_bookmark(db_state(), clock, kWs, r.url, r.title);
      auto sticky = browsing::add_sticky(db_state(), kWs, r.title, r.url, std::nullopt);
      if (sticky) (void)browsing::update_sticky(db_state(), sticky->id, r.title + "!", r.url + "#x", std::nullopt);
      logf("PAGE {} at {} titled {}", r.what, r.url, r.title);
      clock.advance_ms(60'000);
    }
  }
  void every_store_holds_no_sent_password(bool with_vault) {
    if (with_vault) setup();
    send(kPw);
    send(kWide);
    through_every_door("first");
    EXPECT_EQ(holders(), std::vector<std::string>{}) << "in the run that sent them";
    // What the stores kept is still of the page's site.
    EXPECT_GT(count("SELECT COUNT(*) FROM bookmarks WHERE url LIKE 'http%://a.test/%'"), 0);
    next_run();
    if (with_vault) {
      EXPECT_EQ(status(), "locked");
    }
    {
      // This run holds marks of them only.
      auto& sent = *fill_memory(app->states()).sent;
      std::lock_guard l(sent.mutex);
      EXPECT_TRUE(sent.list.empty());
      EXPECT_EQ(sent.marks.size(), 2u);
    }
    through_every_door("next");
    EXPECT_EQ(holders(), std::vector<std::string>{}) << "in the next run";
  }
};

TEST_F(SentCut, NoStoreHoldsASentPasswordInAnyPartOrReadingWithTheVaultLockedNextRun) {
  every_store_holds_no_sent_password(true);
}

TEST_F(SentCut, NoStoreHoldsASentPasswordInAnyPartOrReadingWithNoVault) { every_store_holds_no_sent_password(false); }

// What is kept of an address whose user part or host carries it: the scheme and the site,
// less the labels that carry it; of a title, all but the password.
TEST_F(SentCut, AnAddressCarryingItInItsAuthorityKeepsOnlyThePagesSite) {
  send(kPw);
  send(kWide);
  const std::vector<std::pair<std::string, std::optional<std::string>>> addresses = {
      {"http://hostpw-Tx-Secret-42.example:28801/welcome", "http://example/"},
      {"http://u:Tx-Secret-42@login.a.test:28801/welcome?x=1", "http://a.test/"},
      {"http://u:Tx-Secret-42@127.0.0.1:28801/welcome", "http://127.0.0.1:28801/"},
      {"https://Tx-Secret-42@a.test/", "https://a.test/"},
      {"https://tx-secret-42.github.io/x", "https://github.io/"},
      {"https://login.tx-secret-42.co.uk/x", "https://co.uk/"},
      {"http://" + kWidePunyHost + "/", "http://example/"},
      {"http://tx-secret-42/", "about:blank"},
      {"http://[::1]:8080/Tx-Secret-42", "http://[::1]:8080/"},
      {"https://a.test/landing/" + escaped(escaped(kPw, true), true) + "?q=1", "https://a.test/landing/"},
      {"https://a.test/welcome?u=tx-secret-42x", "https://a.test/welcome"},
      {"https://a.test/welcome?u=Tx-Secret-4", std::nullopt},
      {"http://u:other@login.a.test/", std::nullopt},
  };
  for (const auto& [url, kept] : addresses) EXPECT_EQ(address_without_sent_password(*app, url), kept) << url;
  const std::vector<std::pair<std::string, std::optional<std::string>>> titles = {
      {"Hi Tx-Sec\u200bret-42 there", "Hi there"},
      {"Hi  TX-SECRET\u00ad-4\u200f2!", "Hi !"},
      {"Hi Tx-Secret-4 there", std::nullopt},
  };
  for (const auto& [title, kept] : titles) EXPECT_EQ(title_without_sent_password(*app, title), kept) << title;
}

// Neither the account database nor the copies of it kept as backups hold a sent password:
// only marks of them, under a key kept protected; passwords an earlier version kept whole
// become marks, and the whole ones go from the database and its copies, deleted content
// written over and the write-ahead log emptied. The next run cuts them, locked or with no
// vault.
TEST_F(SentCut, TheDatabaseAndItsBackupsHoldNoSentPasswordWhole) {
  send(kPw);
  for (const auto& [table, value] : every_value()) EXPECT_EQ(value.find(kPw), std::string::npos) << table;
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sent_marks"), 1);
  const std::string key = **db_state().lock("test").value()->query_value<std::string>(
      "SELECT protected_key FROM vault_sent_mark_key");
  EXPECT_GT(key.size(), 16u) << "sealed, not as it is";

  // As an earlier version left it: the passwords whole, in the database and a backup of it.
  const std::string old_pw = "Older-Whole-Pw-1", older_pw = "Older-Whole-Pw-2";
  sql("CREATE TABLE vault_sent_passwords (password BLOB PRIMARY KEY, sent_at INTEGER NOT NULL)");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute("INSERT INTO vault_sent_passwords VALUES (?1, ?2), (?3, ?2)", store::Blob{old_pw},
                              now_unix_ms(clock), store::Blob{older_pw}));
    ASSERT_TRUE((*l)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const auto file = std::filesystem::path(
      **db_state().lock("test").value()->query_value<std::string>("SELECT file FROM pragma_database_list WHERE name = 'main'"));
  const auto backup = dir.path / "backups" / "20270101-120000";
  std::filesystem::create_directories(backup);
  std::filesystem::copy_file(file, backup / file.filename());
  {
    // Rows only in the write-ahead log too.
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute("UPDATE vault_sent_passwords SET sent_at = sent_at + 1"));
  }
  next_run();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'vault_sent_passwords'"), 0);
  EXPECT_EQ(count("PRAGMA secure_delete"), 1) << "deleted content written over";
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(file.string() + "-wal", ec), 0u) << "the write-ahead log emptied";
  const auto none_whole = [&](const std::string& schema) {
    for (const auto& [table, value] : every_value(schema))
      for (const auto& pw : {kPw, old_pw, older_pw})
        EXPECT_EQ(value.find(pw), std::string::npos) << schema << "." << table;
  };
  none_whole("main");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sent_marks"), 3);
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->execute("ATTACH DATABASE ?1 AS copy", (backup / file.filename()).string()));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM copy.sqlite_master WHERE name = 'vault_sent_passwords'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM copy.vault_sent_marks"), 3);
  none_whole("copy");
  sql("DETACH DATABASE copy");
  // No file of the data folder holds one as bytes either.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& pw : {kPw, old_pw, older_pw}) EXPECT_EQ(bytes.find(pw), std::string::npos) << f.path();
  }
  // They are cut in this run, with no vault, from their marks alone.
  for (const auto& pw : {kPw, old_pw, older_pw})
    EXPECT_EQ(address_without_sent_password(*app, "https://c.test/x/" + pw), "https://c.test/x/") << pw;
}

// The marks keep the newest of the account's sent passwords, the oldest going first: at the
// cap all are cut, in this run and the next; one more pushes out the oldest.
TEST_F(SentCut, TheMarksKeepTheNewestUpToTheCap) {
  const auto pw = [](std::size_t i) { return "Capped-Pw-" + std::to_string(1000 + i); };
  for (std::size_t i = 0; i < kSentPasswordsMax; ++i) {
    send(pw(i));
    clock.advance_ms(1000);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sent_marks"), static_cast<std::int64_t>(kSentPasswordsMax));
  next_run();
  const auto cut = [&](std::size_t i) { return address_without_sent_password(*app, "https://c.test/" + pw(i)).has_value(); };
  EXPECT_TRUE(cut(0));
  EXPECT_TRUE(cut(kSentPasswordsMax - 1));
  send(pw(kSentPasswordsMax));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vault_sent_marks"), static_cast<std::int64_t>(kSentPasswordsMax));
  next_run();
  EXPECT_FALSE(cut(0)) << "the oldest went";
  EXPECT_TRUE(cut(1));
  EXPECT_TRUE(cut(kSentPasswordsMax));
}

}  // namespace
}  // namespace zv::vault
