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
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/error.h"
#include "store/crypto.h"
#include "store/db.h"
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
// Sent passwords kept for the run of their workspaces' windows, and tabs whose pages wrote
// the clipboard: a page would have to make the user send that many to push one out.
inline constexpr std::size_t kSentPasswordsMax = 1024;
inline constexpr std::size_t kClipboardTabsMax = 4096;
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
// A password the user sent from a tab of a workspace: until the workspace's window closes,
// any address or title of the workspace's tabs that carries it is kept without it.
struct SentPassword {
  std::string workspace_id;
  std::string tab_id;
  store::SecretBytes password;
};
// The fill memory of the running program, registered on first use.
struct FillMemory {
  std::mutex mutex;
  std::deque<RecentFill> fills;
  std::deque<TypedDocument> typed;  // one per tab, the latest
  std::deque<SentPassword> sent;    // each password once per workspace
  // Tabs a page of which wrote the clipboard (tab id, its workspace): a paste in any later
  // document of the tab is the page's own text.
  std::deque<std::pair<std::string, std::string>> clipboard_tabs;
  asio::thread_pool* pool = nullptr;  // where page-message work runs; none: on the caller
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

// The user sent `password` from the tab of the workspace: until the workspace's window
// closes, addresses and titles of the workspace's tabs that carry it are stored and logged
// without it (the page that sent it may put it into its own next address, a popup's, or one
// much later, in any tab it can reach, also after the sending tab is closed). Kept in
// memory only.
void note_sent_password(commands::AppHandle& app, const std::string& workspace_id, const std::string& tab_id,
                        const store::SecretBytes& password);
// The workspace's window has closed: its sent passwords and its tabs' clipboard notes go.
void forget_workspace_fill_memory(commands::AppHandle& app, const std::string& workspace_id);
// `url`, an address of the tab, without every password sent from the tab's workspace that
// it carries (as sent or decoded): without its query and fragment and, when one starts in
// the path, without the path's segments from the one it starts in (the address then ends
// with "/"). None when it carries none. A short or all-digit password counts only where it
// stands whole: whole path segments, or a whole name or value of the query or fragment.
std::optional<std::string> address_without_sent_password(commands::AppHandle& app, const std::string& tab_id,
                                                         std::string_view url);
// `title`, the title of a page of the tab, without every password sent from the tab's
// workspace that it carries: with each place it stands cut out, as typed or with its spaces
// as a title shows them, and runs of spaces left as one. Empty when nothing is left, or when
// it carries one only escaped. None when it carries none. A short or all-digit password
// counts only as a whole word (no letter or digit either side).
std::optional<std::string> title_without_sent_password(commands::AppHandle& app, const std::string& tab_id,
                                                       std::string_view title);
// A page of the tab wrote the clipboard; whether one ever did (until the window closes).
void note_clipboard_tab(commands::AppHandle& app, const std::string& workspace_id, const std::string& tab_id);
bool clipboard_tab_noted(commands::AppHandle& app, const std::string& tab_id);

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
