/*
 * Turns saved sign-ins into scripts that fill page fields, and keeps the in-memory notes that
 * filling and saving rely on. A lookup runs from credential_for_fill, which takes the database and
 * vault locks, to credential_matches, which asks warm_site_index which entries to open and then
 * decrypts and checks each one itself. When no index can be had it opens the vault's entries one
 * by one, with the same checks and order. The notes on recent fills, typed documents and the
 * clipboard share one FillMemory, read and changed under its mutex. Clipboard changes arrive
 * through follow_clipboard, are numbered, and are judged in clipboard_read once their text has
 * been read.
 */
#include "vault/autofill.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "core/log.h"
#include "store/db_state.h"
#include "vault/credentials.h"
#include "vault/vault.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/url.h"

namespace zv::vault {

using store::SecretBytes;

namespace {

// substr clamps to the length of s, so an s shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(std::max<std::size_t>(128, text.size() + 2));
  out += '"';
  for (char c : text) {
    // char may be signed; without the cast, UTF-8 bytes from 0x80 up could be negative, pass the
    // test below 0x20 and be escaped as control characters.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Builds the guarded call: where the page function is not defined, the && stops before calling it.
// The name f goes in unescaped, so it must be a fixed identifier; the three values go in as
// literals. The returned script still contains the password.
std::string fill_call(std::string_view f, std::string_view username, std::string_view password,
                      std::string_view origin) {
  std::string s = "window." + std::string(f) + "&&window." + std::string(f) + "(";
  s += json_string_literal(username);
  s += ',';
  std::string p = json_string_literal(password);
  s += p;
  // The escaped copy of the password is wiped before its memory is released; sodium_memzero is
  // used because a compiler may drop a plain memset on a dying buffer.
  sodium_memzero(p.data(), p.size());
  s += ',';
  s += json_string_literal(origin);
  s += ");";
  return s;
}

}  // namespace

std::string focused_fill_script(std::string_view username, std::string_view password, std::string_view origin) {
  return fill_call("__zfillFocused", username, password, origin);
}

std::string asked_fill_script(std::string_view username, std::string_view password, std::string_view origin) {
  return fill_call("__zfillAsked", username, password, origin);
}

// Looks in the focused element's form, or the whole document without one. Boxes marked
// new-password win; only if there are none are password boxes not marked current-password taken. A
// form with one current and two new boxes gets the two new ones; a form with only a current box
// gets nothing. The value goes through the prototype's setter and is followed by input and change
// events, so page scripts that track the field notice it.
std::string pwgen_script(std::string_view password) {
  std::string s =
      "(function(p){"
      "function setVal(el,v){try{var d=Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value');"
      "d.set.call(el,v);}catch(e){el.value=v;}"
      "try{el.dispatchEvent(new Event('input',{bubbles:true}));el.dispatchEvent(new Event('change',{bubbles:true}));}"
      "catch(e){}}"
      "var a=document.activeElement;var scope=(a&&a.form)?a.form:document;"
      "var all=Array.prototype.slice.call(scope.querySelectorAll('input[type=password]'));"
      "var ac=function(el){return el.getAttribute('autocomplete')||'';};"
      "var t=all.filter(function(el){return /new-password/.test(ac(el));});"
      "if(!t.length)t=all.filter(function(el){return !/current-password/.test(ac(el));});"
      "t.forEach(function(el){setVal(el,p);window.__zentered&&window.__zentered(el);});"
      "})(";
  s += json_string_literal(password);
  s += ");";
  return s;
}

// Only the step down is refused: https to http is false, while http to https, or the same scheme
// on both sides, is true.
bool secure_enough(std::string_view stored, std::string_view page) {
  return !(starts_with(stored, "https://") && starts_with(page, "http://"));
}

// ---- the warm site index ----------------------------------------------------------------
//
// A lookup would otherwise open every entry of every visible vault to read its origin. The
// index keeps, per vault, the entries of each site (the Public Suffix List site key, or the
// whole origin where there is none), newest edit first; a lookup opens only those. It is
// built on first use after an unlock and again after any change of the entries: a counter
// of this connection, bumped by triggers on every insert, update and delete of an entry,
// whatever wrote it (a save, a sync, an import), says when. Each opened entry is checked
// again, so the index can only narrow what is opened, never widen what is filled.

struct SiteIndex {
  // Names an entry and its sort keys, without user name or password, so the entry must be opened
  // again before a fill.
  struct Ref {
    std::string entry_id;
    std::int64_t updated_at = 0;
    std::int64_t rowid = 0;
  };
  std::string generation;
  // Number of unlocked vaults at build time. Unlocking one more changes no entry, so the change
  // counter alone would not show that its entries are absent from the index.
  std::size_t vault_keys = 0;
  // Vault id, then index_key of the entry's origin, then the entries in fill order.
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<Ref>>> by_vault;
};

namespace {

// The "=" prefix keeps a whole origin from colliding with a site key. Equal origins, and origins
// of the same site, get equal keys, so looking up the page's key reaches both exact and site
// matches.
std::string index_key(std::string_view origin) {
  auto site = site_of_url(origin);
  return site ? *site : "=" + std::string(origin);
}

// The entries' change counter of this connection, with the connection's own random name
// (a database opened anew starts its counter again); none when it cannot be kept.
std::optional<std::string> entry_changes(store::Db& db) {
  static constexpr const char* kRead = "SELECT conn || ':' || n FROM temp.zv_entry_changes";
  // The table is missing on a connection's first use, so a failed read here leads to creating it.
  // The outer optional is the query's failure, the inner one a missing value.
  if (auto n = db.query_value<std::string>(kRead); n && *n) return **n;
  // Can be run again without harm: the row is inserted only into an empty table, so an existing
  // name and count survive. Table and triggers are TEMP, so they belong to this connection and
  // vanish with it. Marking an entry deleted is an update and is counted too.
  auto made = db.exec(
      "CREATE TEMP TABLE IF NOT EXISTS zv_entry_changes (conn TEXT NOT NULL, n INTEGER NOT NULL);"
      "INSERT INTO zv_entry_changes (conn, n) SELECT lower(hex(randomblob(16))), 0 "
      "WHERE NOT EXISTS (SELECT 1 FROM zv_entry_changes);"
      "CREATE TEMP TRIGGER IF NOT EXISTS zv_entry_added AFTER INSERT ON main.vault_entries "
      "BEGIN UPDATE zv_entry_changes SET n = n + 1; END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS zv_entry_changed AFTER UPDATE ON main.vault_entries "
      "BEGIN UPDATE zv_entry_changes SET n = n + 1; END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS zv_entry_removed AFTER DELETE ON main.vault_entries "
      "BEGIN UPDATE zv_entry_changes SET n = n + 1; END;");
  if (!made) return std::nullopt;
  auto n = db.query_value<std::string>(kRead);
  if (!n || !*n) return std::nullopt;
  return **n;
}

// The session's index, current; none when it cannot be kept (every entry is then opened).
const SiteIndex* warm_site_index(store::Db& db, VaultSession& session) {
  // Read before the entries are scanned, so a change counted during the build leaves the index
  // with an older generation and the next lookup rebuilds it.
  const auto generation = entry_changes(db);
  if (!generation) return nullptr;
  if (session.site_index && session.site_index->generation == *generation &&
      session.site_index->vault_keys == session.vault_keys.size())
    return session.site_index.get();
  // The old index is dropped first and the new one is attached only when complete. A failure in
  // between leaves the session with none, and the next lookup tries again. The returned pointer is
  // owned by the session and lasts until the next rebuild.
  session.site_index.reset();
  auto index = std::make_shared<SiteIndex>();
  auto st = db.prepare("SELECT vault_id, entry_id, enc_blob, updated_at, rowid FROM vault_entries WHERE deleted = 0");
  if (!st) return nullptr;
  // Many sign-ins share an origin; its site key is worked out once.
  std::unordered_map<std::string, std::string> keys;
  for (;;) {
    auto row = st->step();
    if (!row) return nullptr;
    if (!*row) break;
    auto key = session.vault_keys.find(st->text(0));
    // Entries of vaults that are not unlocked, and those that cannot be opened or read, are left
    // out without failing the build.
    if (key == session.vault_keys.end()) continue;
    auto plain = store::open_sealed(key->second.view(), st->blob(2));
    if (!plain) continue;
    auto blob = read_entry_blob(plain->view());
    if (!blob) continue;
    auto known = keys.find(blob->origin);
    if (known == keys.end()) known = keys.emplace(blob->origin, index_key(blob->origin)).first;
    index->by_vault[st->text(0)][known->second].push_back({st->text(1), st->int64(3), st->int64(4)});
    // The decrypted entry holds the password, though only its origin was needed.
    blob->wipe();
  }
  for (auto& [vault, sites] : index->by_vault)
    for (auto& [site, refs] : sites)
      std::sort(refs.begin(), refs.end(), [](const SiteIndex::Ref& a, const SiteIndex::Ref& b) {
        // Must agree with the ORDER BY of the unindexed path in credential_matches, or the chosen
        // sign-in would depend on whether an index exists. Rows with (edit time, rowid) of (100,
        // 7), (200, 9), (100, 3) sort to 9, 3, 7.
        return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.rowid < b.rowid;
      });
  index->generation = *generation;
  index->vault_keys = session.vault_keys.size();
  session.site_index = std::move(index);
  return session.site_index.get();
}

}  // namespace

// Walks the vaults in the order visible_vault_ids gives and collects exact and site matches apart,
// joining them at the end so that an exact match in the last vault still precedes a site match in
// the first. Both lists keep vault order, then newest edit.
std::vector<CredentialMatch> credential_matches(store::Db& db, VaultSession& session, const std::string& workspace_id,
                                                std::string_view origin, bool first_only) {
  const auto site = site_of_url(origin);
  const SiteIndex* index = warm_site_index(db, session);
  const std::string wanted = index_key(origin);
  std::vector<CredentialMatch> exact, by_site;
  for (const auto& vault_id : visible_vault_ids(db, workspace_id)) {
    auto key = session.vault_keys.find(vault_id);
    if (key == session.vault_keys.end()) continue;
    // Also the answer when the query fails or finds no row.
    std::string scope = "workspace";
    if (auto s = db.query_value<std::string>(
            "SELECT CASE WHEN workspace_id IS NULL THEN 'personal' ELSE 'workspace' END\nFROM vaults WHERE vault_id = ?1",
            vault_id);
        s && *s)
      scope = **s;
    // One entry, opened and checked against the page as if no index had named it.
    const auto consider = [&](const std::string& entry_id, std::string_view sealed) {
      auto plain = store::open_sealed(key->second.view(), sealed);
      if (!plain) return;
      auto blob = read_entry_blob(plain->view());
      if (!blob) return;
      const bool is_exact = blob->origin == origin;
      // The test of site matters: two origins without a site both give an empty optional, and
      // those compare equal, which would make unrelated origins match.
      const bool is_site = !is_exact && site && site_of_url(blob->origin) == site;
      if ((is_exact || is_site) && secure_enough(blob->origin, origin)) {
        CredentialMatch m{entry_id, vault_id, blob->origin, blob->username, SecretBytes(blob->password), is_exact, scope};
        (is_exact ? exact : by_site).push_back(std::move(m));
      }
      // The match has its own copy of the password by now; this clears the opened one whether or
      // not it matched.
      blob->wipe();
    };
    // Newest edit first within a vault, as the fill has always chosen: a changed password
    // is the one filled rather than the row it replaced.
    if (index) {
      auto in_vault = index->by_vault.find(vault_id);
      if (in_vault == index->by_vault.end()) continue;
      auto refs = in_vault->second.find(wanted);
      if (refs == in_vault->second.end()) continue;
      // The index holds ids only, so the sealed entry is fetched here; an id whose row is gone or
      // marked deleted yields no row and is passed over.
      auto st = db.prepare_cached("SELECT enc_blob FROM vault_entries WHERE entry_id = ?1 AND deleted = 0");
      if (!st) continue;
      for (const auto& ref : refs->second) {
        st->reset();
        if (!st->bind_all(ref.entry_id)) break;
        auto row = st->step();
        if (row && *row) consider(ref.entry_id, st->blob(0));
        // Only an exact match ends the search early. A site match does not, since an older entry
        // or a later vault may still hold an exact one.
        if (first_only && !exact.empty()) break;
      }
      // The cached statement outlives this call, so it is reset here rather than left in the
      // middle of a read, including after an early break.
      st->reset();
    } else {
      auto st = db.prepare_cached(
          "SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 "
          "ORDER BY updated_at DESC, rowid ASC");
      if (!st || !st->bind_all(vault_id)) continue;
      for (;;) {
        auto row = st->step();
        if (!row || !*row) break;
        consider(st->text(0), st->blob(1));
        if (first_only && !exact.empty()) break;
      }
      st->reset();
    }
    if (first_only && !exact.empty()) break;
  }
  // Site matches follow the exact ones, so the first element is the best; with first_only the list
  // is then cut to that one.
  for (auto& m : by_site) exact.push_back(std::move(m));
  if (first_only && exact.size() > 1) exact.resize(1);
  return exact;
}

// Takes the database lock, then the vault lock, and holds both while entries are opened. Code that
// needs both must take them in this order, or two threads could each wait for the other.
std::optional<FillCredential> credential_for_fill(commands::AppHandle& app, const std::string& workspace_id,
                                                  std::string_view origin, bool automatic) {
  auto* dbs = app.states().try_get<store::DbState>();
  auto* vault = app.states().try_get<VaultState>();
  if (!dbs || !vault) return std::nullopt;
  auto dbl = dbs->lock("vault: credential for fill");
  if (!dbl) return std::nullopt;
  const auto timeout = vault_autolock_secs(**dbl);
  auto vl = vault->lock();
  if (!vl) return std::nullopt;
  auto session = automatic ? vault_session_peek(*vault, *vl, timeout, dbl->account_id())
                           : vault_session(*vault, *vl, timeout, dbl->account_id());
  if (!session) return std::nullopt;
  auto found = credential_matches(**dbl, **session, workspace_id, origin, true);
  if (found.empty()) return std::nullopt;
  // The search puts exact matches first, so a front that is not exact means there is none.
  if (automatic && !found.front().exact) return std::nullopt;
  auto& m = found.front();
  // The origin returned is the one stored with the entry, which for a site match differs from the
  // page's.
  return FillCredential{m.origin, m.username, std::move(m.password), m.exact};
}

// ---- memory ---------------------------------------------------------------------------

FillMemory& fill_memory(commands::StateRegistry& states) {
  static std::mutex once;
  // Makes the lookup and the creation one step; without it two threads could both find nothing and
  // both register a memory.
  std::lock_guard l(once);
  if (auto* m = states.try_get<FillMemory>()) return *m;
  return states.emplace<FillMemory>();
}

void note_recent_fill(commands::AppHandle& app, const std::string& tab_id, std::string_view origin,
                      const std::string& username) {
  // An empty user name, or an origin without a site, returns before anything changes, so the tab's
  // earlier note stays.
  if (username.empty()) return;
  auto site = site_of_url(origin);
  if (!site) return;
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  // A tab has one note at most. Erasing and appending also moves the tab to the newest end, so the
  // limit drops the tabs filled longest ago.
  std::erase_if(m.fills, [&](const RecentFill& f) { return f.tab_id == tab_id; });
  m.fills.push_back({tab_id, *site, username});
  while (m.fills.size() > kRecentFillsMax) m.fills.pop_front();
}

std::vector<RecentFill> recent_fills(commands::AppHandle& app) {
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  // A copy made under the lock, oldest fill first.
  return {m.fills.begin(), m.fills.end()};
}

std::optional<std::string> recent_fill_username(commands::AppHandle& app, const std::string& tab_id,
                                                std::string_view origin) {
  auto site = site_of_url(origin);
  if (!site) return std::nullopt;
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  // The site must match as well as the tab: a tab that has moved on to another site gets no name.
  for (const auto& f : m.fills)
    if (f.tab_id == tab_id && f.site == *site) return f.username;
  return std::nullopt;
}

void note_typed_document(commands::AppHandle& app, const std::string& tab_id, const std::string& doc,
                         const std::string& origin) {
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  // Typing in a new document replaces the tab's earlier one, whose origin can then no longer be
  // looked up.
  std::erase_if(m.typed, [&](const TypedDocument& t) { return t.tab_id == tab_id; });
  m.typed.push_back({tab_id, doc, origin});
  while (m.typed.size() > kTypedDocumentsMax) m.typed.pop_front();
}

std::optional<std::string> typed_document_origin(commands::AppHandle& app, const std::string& tab_id,
                                                 const std::string& doc) {
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  for (const auto& t : m.typed)
    if (t.tab_id == tab_id && t.doc == doc) return t.origin;
  return std::nullopt;
}

FillMemory::FillMemory() : sent(std::make_shared<SentPasswords>()) {}

FillMemory::~FillMemory() {
  // Unregisters only this memory's own cut; one registered since by another memory stays in force.
  if (cut && secret_cut() == cut) set_secret_cut(nullptr);
}

void note_page_clipboard(commands::AppHandle& app) {
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  m.page_wrote_clipboard = true;
  // A read of another program's text begun before it is stale: the page wrote after it.
  ++m.clipboard_changes;
}

// Tells the present state: false again once clipboard_read has lifted the note.
bool page_clipboard_noted(commands::AppHandle& app) {
  auto& m = fill_memory(app.states());
  std::lock_guard l(m.mutex);
  return m.page_wrote_clipboard;
}

namespace {

constexpr std::size_t kOwnClipboardTextsMax = 16;

// The caller must hold m.mutex, since the first call makes the key. The key must then stay the
// same: a new one would make the hashes already kept match nothing.
std::array<unsigned char, 32> clipboard_text_hash(FillMemory& m, std::string_view text) {
  if (!m.clipboard_key_made) {
    crypto_generichash_keygen(m.clipboard_key.data());
    m.clipboard_key_made = true;
  }
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     m.clipboard_key.data(), m.clipboard_key.size());
  return out;
}

// Handles the text read after one clipboard change. A text of the program's own windows is only
// remembered; another program's text lifts the page note if it is the latest change, was readable
// and is not one of the remembered texts.
void clipboard_read(commands::AppHandle& app, bool ours, std::uint64_t change, std::optional<std::string> text) {
  auto& m = fill_memory(app.states());
  bool lifted = false;
  {
    std::lock_guard l(m.mutex);
    const auto hash = clipboard_text_hash(m, text.value_or(""));
    if (text) sodium_memzero(text->data(), text->size());
    if (ours) {
      // A repeated text moves to the newest end instead of taking a second place, so 16 different
      // texts fit before the oldest goes.
      std::erase(m.own_clipboard_texts, hash);
      m.own_clipboard_texts.push_back(hash);
      while (m.own_clipboard_texts.size() > kOwnClipboardTextsMax) m.own_clipboard_texts.pop_front();
      return;
    }
    // A later change (one of the program's own, perhaps a page's) has the last word.
    if (change != m.clipboard_changes || !m.page_wrote_clipboard || !text) return;
    // The same text coming back from another program, as when a clipboard manager takes it over,
    // proves nothing new, so the note stays.
    if (std::find(m.own_clipboard_texts.begin(), m.own_clipboard_texts.end(), hash) != m.own_clipboard_texts.end())
      return;
    m.page_wrote_clipboard = false;
    lifted = true;
  }
  // The views are told after the block above has released the mutex, so no script is started while
  // the fill memory is locked.
  if (!lifted) return;
  for (const auto& [label, e] : webviews::webviews_state(app.states()).views) {
    // The map holds weak references: a view may be gone or no longer alive, and is then skipped.
    auto view = e->view.lock();
    if (view && view->alive()) view->evaluate_isolated("window.__zclipTold&&window.__zclipTold(false)");
  }
}

}  // namespace

void follow_clipboard(commands::AppHandle& app) {
  // Held weakly, so the callbacks do not prolong the memory's life. It has to be checked before
  // app is touched, because app is captured by reference and may be gone by then.
  std::weak_ptr<int> alive = fill_memory(app.states()).clipboard_watch;
  app.shell().on_clipboard_change([&app, alive](bool ours) {
    if (alive.expired()) return;
    std::uint64_t change = 0;
    {
      auto& m = fill_memory(app.states());
      std::lock_guard l(m.mutex);
      // Numbered before the text is requested, because the read finishes later. If change 5 is
      // being read and a page writes, the count becomes 6; when the read for 5 arrives, 5 is not 6
      // and it cannot lift the page's note.
      change = ++m.clipboard_changes;
    }
    app.shell().read_clipboard_text(platform::Shell::Selection::Clipboard,
                                    [&app, alive, ours, change](std::optional<std::string> text) {
                                      if (!alive.expired()) clipboard_read(app, ours, change, std::move(text));
                                    });
  });
}

}  // namespace zv::vault
