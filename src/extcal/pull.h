// One pull of a workspace's linked calendar: the round (claim, link read, token, account
// address, branch), the registry of running rounds that the push shares, the providers'
// rate-limit cooldowns, and the small locked helpers both branches use.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::extcal {

// ---- rounds in flight ------------------------------------------------------------------------

// One running push or pull of a workspace; released when it ends, on every path.
class ExtcalRoundClaim {
 public:
  explicit ExtcalRoundClaim(std::string workspace_id) : ws_(std::move(workspace_id)) {}
  ~ExtcalRoundClaim();
  ExtcalRoundClaim(ExtcalRoundClaim&& o) noexcept : ws_(std::move(o.ws_)), live_(o.live_) { o.live_ = false; }
  ExtcalRoundClaim(const ExtcalRoundClaim&) = delete;
  ExtcalRoundClaim& operator=(const ExtcalRoundClaim&) = delete;
  ExtcalRoundClaim& operator=(ExtcalRoundClaim&&) = delete;
  const std::string& workspace_id() const { return ws_; }

 private:
  std::string ws_;
  bool live_ = true;
};
// None when the workspace is already claimed.
std::optional<ExtcalRoundClaim> claim_extcal_round(const std::string& workspace_id);
// Removes every claim of the workspace (what a claim's end does).
void release_extcal_round(const std::string& workspace_id);
bool extcal_round_running(const std::string& workspace_id);

// ---- rate limits -----------------------------------------------------------------------------

// A refusal's text names a rate limit or a quota (ASCII letters compared case-folded).
bool is_rate_limit_error(std::string_view text);

// The providers' cooldowns per workspace, on the module's clock: each strike without a
// successful push in between doubles the wait (60 s up to 900 s); a reply's Retry-After
// (seconds or an HTTP date, at most 3600 s) makes it longer when it asks for more.
class RateLimitRegistry {
 public:
  void note_rate_limit(const std::string& workspace_id, std::optional<std::int64_t> retry_after_seconds = {});
  // Whole seconds left, rounded up; 0 when none.
  std::int64_t rate_limit_cooldown_left(const std::string& workspace_id);
  // A push round that sent something without meeting a limit.
  void clear_rate_limit(const std::string& workspace_id);
  // Strikes noted since the last clear (0 without an entry).
  std::uint32_t strikes(const std::string& workspace_id);
};
RateLimitRegistry& rate_limit_registry();
// The delay a Retry-After value asks for, in seconds from `now_ms`, capped at 3600; none
// for an unreadable value.
std::optional<std::int64_t> parse_retry_after(std::string_view value, std::int64_t now_ms);

// ---- locked helpers --------------------------------------------------------------------------

std::optional<std::string> read_app_setting_locked(commands::AppHandle& app, const std::string& key);
void write_app_setting_locked(commands::AppHandle& app, const std::string& key, const std::string& value);
void set_extcal_status_locked(commands::AppHandle& app, const std::string& workspace_id, const std::string& status,
                              const std::string& reason);

// What a branch needs to tell, before it writes, that the round still belongs to the link
// and the account it began with.
struct PullScope {
  commands::AppHandle& app;
  std::string workspace_id;
  std::string calendar_id;
  std::string provider;  // "google" or "ms"
  std::string account_db;  // the DbState's account when the round began
  std::optional<std::string> account_id;  // the signed-in account (creator of imported rows)
  std::string token;
};
// Under the lock: the link is still "connected" to the same provider and calendar and the
// open database is the same account's.
bool pull_scope_holds(store::Db& db, const std::string& account_db_now, const PullScope& scope);
inline constexpr const char* kLinkChangedLine = "extcal: pull {} discarded - the link changed during the round";
// A stored or handed-on listing link (a sync token, a next or delta link) the provider
// refused, let expire or that cannot be read: the stored one is removed, so that no later
// pull asks with it again, and the line says why the calendar is read in full once.
void drop_listing_link(PullScope& scope, std::string_view why);

// ---- staged pages ----------------------------------------------------------------------------

// The pages of one listing, kept as they arrive in the account's (encrypted) database rather
// than in memory, until the branch applies them in arrival order inside its one savepoint:
// a long listing costs one page of memory, and a pull that fails or is discarded part-way
// still changes nothing but this scratch table, which is emptied when the pull ends. Each
// page takes the lock on its own, never while a request is awaited.
class StagedPages {
 public:
  // Drops what an earlier pull of the workspace left (a crash mid-listing).
  StagedPages(commands::AppHandle& app, std::string workspace_id);
  ~StagedPages();  // drops what is left, unless the apply already did
  StagedPages(const StagedPages&) = delete;
  StagedPages& operator=(const StagedPages&) = delete;

  // One page's reply body as it came; `marks` are the branch's own bits about the page. Not
  // written once the open database is another account's: the pages then are not intact.
  Result<void> add(std::string_view body, std::int64_t marks = 0);
  // Every page added since the last clear is staged, in the account the pull began with.
  bool intact() const { return intact_; }
  // Forgets every page (a listing that starts over).
  Result<void> clear();
  std::size_t size() const { return pages_; }
  // Under the caller's lock: each page read back as JSON, in arrival order, only those whose
  // marks hold every bit of `with` when it is not 0.
  Result<void> each(store::Db& db, const std::function<Result<void>(const Json&)>& fn, std::int64_t with = 0) const;
  // Once the apply is in (not under the lock: it takes it a few pages at a time), before the
  // cursor moves: the pages are spent.
  Result<void> release();
  // Under the caller's lock: the staged pages' numbers in arrival order (marks as for
  // each), and one page read back, for an apply that goes page by page in several holds.
  Result<std::vector<std::int64_t>> numbers(store::Db& db, std::int64_t with = 0) const;
  Result<Json> page(store::Db& db, std::int64_t number) const;
  // The same page as the text it came as, to be parsed once the lock is let go.
  Result<std::string> page_text(store::Db& db, std::int64_t number) const;

 private:
  commands::AppHandle& app_;
  std::string ws_;
  std::string account_db_;
  std::size_t pages_ = 0;
  bool ready_ = false;
  bool intact_ = true;
};

// ---- the round -------------------------------------------------------------------------------

// What the link says of a failed pull: "Couldn't reach Google Calendar" (or Outlook) for a
// request that got no answer, "… was not available (HTTP 503)" or "… refused the request
// (HTTP 403)" for the provider's answer, this program's own texts as they are; never an
// address.
std::string plain_pull_failure(std::string_view provider, std::string_view message);

// The changes applied, or the failure's text.
Result<std::uint64_t> extcal_pull(commands::AppHandle& app, const std::string& workspace_id);

// The Google branch (after the round's checks).
Result<std::uint64_t> extcal_pull_google(PullScope& scope, const std::optional<std::string>& cursor);

// Fills the sync round's pull seam. Once at start-up.
void register_extcal_pull(commands::StateRegistry& states);

}  // namespace zv::extcal
