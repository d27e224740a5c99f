// Putting saved sign-ins into pages and offering typed ones for saving.
//
// The backend never touches page fields: it evaluates a guarded call of the probe's page
// functions in the tab's isolated world, with the texts written as JSON string literals
// and the origin the fill is meant for, so the page side fills only a document of exactly
// that origin. Origins always come from the view's own address (`workspaces::site_origin`),
// never from a stored row or a page message.
//
// Which sign-in fills which page: an exact origin outranks a site match (the Public Suffix
// List site key) wherever the two lie; then vault precedence; within a vault the newest
// edit. Nothing fills a page unasked: a page of an origin with an exact match is offered in
// the toolbar, and the user's key fills it; a site match goes in only when the user picks
// it by name from the key's list. A sign-in saved for an https page never goes into an
// http one.
#pragma once
#include <asio/thread_pool.hpp>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "core/secret_cut.h"
#include "platform/protect.h"
#include "store/crypto.h"
#include "store/db.h"
#include "vault/sent_reading.h"
#include "vault/state.h"

namespace zv::vault {

inline constexpr const char* kNotAWebPage = "not a web page";
inline constexpr const char* kVaultNotUnlocked = "that vault is not unlocked";
inline constexpr const char* kCouldNotOpenEntry = "could not open that entry";
inline constexpr const char* kTabHasNoWebview = "tab has no webview";
inline constexpr const char* kNothingToSave = "nothing to save";
inline constexpr const char* kSecureOnly = "That password was saved for a secure page; it isn't filled into an insecure one.";
inline constexpr std::size_t kRecentFillsMax = 64;
inline constexpr std::size_t kTypedDocumentsMax = 64;
// Sent passwords the cut holds (in memory, and as marks in the account database): a page
// would have to make the user send that many to push one out; the oldest go first.
inline constexpr std::size_t kSentPasswordsMax = 256;
// A sent password is cut for this long after it was last sent, and no longer, whether it was
// saved or not and whether or not the vault was unlocked meanwhile.
inline constexpr std::int64_t kSentPasswordKeptMs = 30LL * 24 * 3600 * 1000;
// A password shorter than this (in characters), or of digits only, is cut only where it
// stands whole: it is also an everyday word, number or path.
inline constexpr std::size_t kCutAnywhereFromChars = 8;
inline constexpr std::size_t kMaxSubmitPasswordChars = 4096;

// The text as a JSON string literal that is also a script string literal: the quote, the
// backslash and control characters escaped, everything else (U+2028 too) as UTF-8.
std::string json_string_literal(std::string_view text);
// The user's fill from the page's context menu, the box it was opened on first:
// "window.__zfillFocused&&window.__zfillFocused(user,pass,origin);".
std::string focused_fill_script(std::string_view username, std::string_view password, std::string_view origin);
// The same with "__zfillAsked": the user pressed the key or picked a sign-in, which fills
// however often the page was refilled before.
std::string asked_fill_script(std::string_view username, std::string_view password, std::string_view origin);
// Writes a generated password into the new-password boxes of the top document.
std::string pwgen_script(std::string_view password);

// Whether a sign-in saved for `stored` may go into a page of `page`: never from an https
// origin into an http one.
bool secure_enough(std::string_view stored, std::string_view page);

// One saved sign-in that applies to a page.
struct CredentialMatch {
  std::string entry_id;
  std::string vault_id;
  std::string origin;  // the entry's own stored origin
  std::string username;
  store::SecretBytes password;
  bool exact = false;
  std::string scope;  // "personal" or "workspace"
};
// Every visible credential for the page origin, best first. `first_only`: stop at the
// first exact match (or return the best site match).
std::vector<CredentialMatch> credential_matches(store::Db& db, VaultSession& session, const std::string& workspace_id,
                                                std::string_view origin, bool first_only);

// The sign-in to fill into a page of the workspace. `automatic`: only an exact origin, and
// the vault's idle clock is not renewed; otherwise a site match too, renewing it. None when
// the vault is locked, a state is missing or nothing applies.
struct FillCredential {
  std::string origin;
  std::string username;
  store::SecretBytes password;
  bool exact = false;
};
std::optional<FillCredential> credential_for_fill(commands::AppHandle& app, const std::string& workspace_id,
                                                  std::string_view origin, bool automatic);

// ---- process memory of fills and password pages ---------------------------------------

struct RecentFill {
  std::string tab_id;
  std::string site;
  std::string username;
};
// A document of a tab in which the user entered a password: its probe's random name and
// the origin the tab's view showed at that moment.
struct TypedDocument {
  std::string tab_id;
  std::string doc;
  std::string origin;
};
// A password the user sent from a page, and when (wall-clock milliseconds).
struct SentPassword {
  store::SecretBytes password;
  std::int64_t sent_ms = 0;
  store::SecretBytes reading;  // as the cut compares it (`read_password`)
};
// What later runs keep of a sent password: a keyed mark of its reading (`sent_reading.h`),
// of `bytes` bytes, from which the password cannot be had back.
struct SentMark {
  SentMarkHash hash{};
  std::size_t bytes = 0;
  std::int64_t sent_ms = 0;
  std::size_t key = 0;  // which of `SentPasswords::mark_keys` made it
};
// The sent passwords of the account, for the cut at every store's door; shared with the
// registered cut, which may outlive the program's state in a test. Those sent in this run
// are held as sent, in memory only; those of earlier runs as their marks.
struct SentPasswords {
  std::mutex mutex;
  std::deque<SentPassword> list;  // each password once
  std::deque<SentMark> marks;
  // The mark keys of the accounts signed in to in this run (what one kept stays cut after
  // signing in to another).
  std::vector<std::array<unsigned char, kSentMarkKeyBytes>> mark_keys;
  ~SentPasswords();
};
// The fill memory of the running program, registered on first use.
struct FillMemory {
  FillMemory();
  ~FillMemory();
  std::mutex mutex;
  std::deque<RecentFill> fills;
  std::deque<TypedDocument> typed;  // one per tab, the latest
  std::shared_ptr<SentPasswords> sent;
  // A document of the program's views (any tab, any frame) wrote the clipboard: a paste in
  // any later document is the page's own text, until another program puts something else
  // there.
  bool page_wrote_clipboard = false;
  // Keyed hashes of the latest texts the program's own windows put on the clipboard (a
  // clipboard manager taking one over still holds the page's text), under a key of the run.
  std::deque<std::array<unsigned char, 32>> own_clipboard_texts;
  std::array<unsigned char, 32> clipboard_key{};
  bool clipboard_key_made = false;
  std::uint64_t clipboard_changes = 0;  // the latest change decides; an older read is stale
  // Lives as long as this memory: the desktop's clipboard may be heard after the program's
  // state is gone (a shell outliving its program in a test).
  std::shared_ptr<int> clipboard_watch = std::make_shared<int>(0);
  asio::thread_pool* pool = nullptr;  // where page-message work runs; none: on the caller
  std::shared_ptr<const SecretCut> cut;  // the cut this memory registered, if any
};
FillMemory& fill_memory(commands::StateRegistry& states);

void note_recent_fill(commands::AppHandle& app, const std::string& tab_id, std::string_view origin,
                      const std::string& username);
std::vector<RecentFill> recent_fills(commands::AppHandle& app);
std::optional<std::string> recent_fill_username(commands::AppHandle& app, const std::string& tab_id,
                                                std::string_view origin);
// The user entered a password in the document `doc` of the tab, whose view showed `origin`.
void note_typed_document(commands::AppHandle& app, const std::string& tab_id, const std::string& doc,
                         const std::string& origin);
// The origin a sign-in sent from the document `doc` of the tab is credited to: where the
// user entered its password; none when the user entered none in that document.
std::optional<std::string> typed_document_origin(commands::AppHandle& app, const std::string& tab_id,
                                                 const std::string& doc);

// The user sent `password` from a page: from now on, addresses, titles and texts that carry
// it are stored and logged without it in every workspace (the page that sent it may put it
// into its own next address, a popup's, or one much later, in any tab it can reach, also
// after the sending tab is closed). In memory at once; `keep_sent_password` keeps its mark
// for later runs.
void note_sent_password(commands::AppHandle& app, const store::SecretBytes& password, std::int64_t sent_ms);
// Keeps the sent password's mark in the account database, for later runs, under the
// account's mark key (made on first use and kept protected by `protector`, as the device's
// other secrets are; "no key to keep it under" without one). Marks past their time or
// beyond the newest `kSentPasswordsMax` go at once.
Result<void> keep_sent_password(store::Db& db, platform::Protector* protector, std::string_view password,
                                std::int64_t sent_ms);
// The account's kept marks into memory (at start, once the database is open, and when an
// account is signed in to); passwords an earlier version kept whole become marks, and the
// whole ones are destroyed.
void load_sent_passwords(commands::AppHandle& app);
// Those last sent more than `kSentPasswordKeptMs` ago go, from memory and the database,
// whether or not the vault is unlocked.
void prune_sent_passwords(commands::AppHandle& app);
// Each of these compares the text as it will read once shown or stored (`read_text`: every
// part of an address, decoded until nothing is left to decode, invisible characters out,
// white space collapsed, case-folded) with the password read the same way.
//
// `url` without every sent password it carries: where the user part or the host carries
// one, only the scheme and the site (the registrable domain, less any label that carries
// it; "about:blank" when nothing is left); otherwise without its query and fragment and,
// when one starts in the path, without the path's segments from the one it starts in (the
// address then ends with "/"). None when it carries none. A short or all-digit password
// counts only where it stands whole: whole path segments, a whole name or value of the
// query or fragment, a whole word of the user part or host.
std::optional<std::string> address_without_sent_password(const SentPasswords& sent, std::string_view url);
// `title` without every sent password it carries: with each place it stands cut out (as the
// title shows, invisible characters and case aside), and runs of spaces left as one. Empty when
// nothing is left, or when it carries one only escaped. None when it carries none. A short
// or all-digit password counts only as a whole word (no letter or digit either side).
std::optional<std::string> title_without_sent_password(const SentPasswords& sent, std::string_view title);
// Free text (a log line, a file name): each address in it cut as an address, each other
// place a sent password stands replaced by "…", and a word that carries one only
// escaped replaced whole. None when it carries none.
std::optional<std::string> text_without_sent_password(const SentPasswords& sent, std::string_view text);
// The same, through the program's fill memory.
std::optional<std::string> address_without_sent_password(commands::AppHandle& app, std::string_view url);
std::optional<std::string> title_without_sent_password(commands::AppHandle& app, std::string_view title);
// A document of one of the program's views wrote the clipboard; whether one ever did in
// this run.
void note_page_clipboard(commands::AppHandle& app);
bool page_clipboard_noted(commands::AppHandle& app);
// Follows the desktop's clipboard (main thread): what the program's windows put there is
// remembered, and once another program puts a text no window of the program put there, the
// note above is lifted and every open document is told.
void follow_clipboard(commands::AppHandle& app);

// ---- capture ---------------------------------------------------------------------------

struct PendingCapture {
  std::string workspace_id;
  std::string origin;
  std::string username;
  store::SecretBytes password;
};
// The one pending offer of the program; replacing or taking it wipes the password.
struct CaptureState {
  Guarded<std::optional<PendingCapture>> slot;
};

// True when a visible credential already holds this sign-in (same password, same user name
// or none given, same origin or same site).
bool capture_already_saved(store::Db& db, VaultSession& session, const std::string& workspace_id,
                           std::string_view origin, std::string_view username, std::string_view password);
// Decides about an offer and makes it; the outcome goes to the debug log only.
void offer_capture(commands::AppHandle& app, const std::string& workspace_id, const std::string& origin,
                   const std::string& username, store::SecretBytes password);
// Tells the workspace's front end its offer is settled and closes its save panels.
void resolve_capture(commands::AppHandle& app, const std::string& workspace_id);

// Saves the pending capture: an entry of the same exact origin and user name in the target
// vault gets the new password (its notes kept); otherwise a new entry.
Result<void> save_captured_credential(commands::AppHandle& app, const std::string& scope);
Result<void> ignore_origin(commands::AppHandle& app, const std::string& workspace_id, const std::string& origin);
bool origin_ignored(store::Db& db, const std::string& workspace_id, const std::string& origin);

// ---- the page's messages ----------------------------------------------------------------

// The isolated-world kinds "scan", "scan-parked", "pwgen", "filled" and "submit".
void register_fill_page_kinds(commands::AppHandle& app);

// The commands and the page kinds; the start-up registers CaptureState beside VaultState.
void register_fill_module(commands::Dispatcher& d, commands::AppHandle& app);

}  // namespace zv::vault
