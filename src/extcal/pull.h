// One pull of a workspace's linked calendar: the round (claim, link read, token, account
// address, branch), the registry of running rounds that the push shares, the providers'
// rate-limit cooldowns, and the small locked helpers both branches use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "core/error.h"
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

// ---- the round -------------------------------------------------------------------------------

// The changes applied, or the failure's text.
Result<std::uint64_t> extcal_pull(commands::AppHandle& app, const std::string& workspace_id);

// The Google branch (after the round's checks).
Result<std::uint64_t> extcal_pull_google(PullScope& scope, const std::optional<std::string>& cursor);

// Fills the sync round's pull seam. Once at start-up.
void register_extcal_pull(commands::StateRegistry& states);

}  // namespace zv::extcal
