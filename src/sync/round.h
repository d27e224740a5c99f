// One sync round: the steps of every subsystem that keeps the signed-in account in step
// with the maker's server, run one after another on the sync loop's thread. The frame owns
// the order, the outcome and its three failure lines; each subsystem fills its slot once at
// start-up with a body (and, where it needs one, a gate). An empty slot is skipped.
//
// A round belongs to the account it started for: before every step, and in every lock span
// of the round's own writes, the session's token and the open database's account are
// checked, and a round whose account is gone ends quietly (no write, flag or event).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "store/db_state.h"
#include "sync/replaced.h"

namespace zv::sync {

struct RoundOutcome {
  std::uint64_t applied_count = 0;  // pulled plus time-segment changes (a failed step adds 0)
  bool session_rejected = false;    // "auth401" in a push, pull or time-segment failure
  bool upgrade_required = false;    // "upgrade426" in the same
  bool network_failed = false;      // "error sending request" in a push or pull failure
  bool operator==(const RoundOutcome&) const = default;
};

// What every step of a round is given.
struct RoundContext {
  commands::AppHandle& app;
  std::string token;
  std::string account_id;
  std::stop_token stop;
  const Clock& clock;
  // Round-local: whether the member backfill was due in this round ("ran" in a log line).
  bool member_sweep_ran = false;
  // Changes made here that lost to newer ones in this round's push and pull: told once,
  // when the round ends.
  ReplacedChanges replaced;

  // Not stopped, and still signed in with this token to this account's database.
  bool bound() const;
  // The database lock for one span of the round's work, taken "by holder name"; none when
  // the round is no longer bound (checked under the lock) or the lock is poisoned.
  std::optional<store::DbState::Lock> lock(const char* holder) const;
};

// The slots, in the order a round runs them.
enum class RoundSlot {
  push,
  pull,
  time_segments,
  member_backfill,
  membership_refresh,
  chat,
  vault_push,
  vault_records,
  password_sharing,
  mail_in,
};
inline constexpr std::size_t kRoundSlots = 10;
// "push", "pull", "time segments", "member backfill", "membership refresh", "chat",
// "vault push", "vault records", "password sharing", "mail-in".
std::string_view round_slot_name(RoundSlot slot);

struct RoundStep {
  // push, pull, time segments: the changes applied, or the failure's text. Vault records:
  // an error means it ended early (it logs why itself). Other slots log their own failures.
  std::function<Result<std::uint64_t>(RoundContext&)> body;
  // When set, the step runs only when it answers true (chat: its in-flight flag, taken by
  // exchange; mail-in: its next poll time).
  std::function<bool(RoundContext&)> gate;
};

class RoundSteps {
 public:
  // Fills a slot once; a second registration is a programming error, as for a command.
  void fill(RoundSlot slot, RoundStep step);
  const RoundStep* step(RoundSlot slot) const;

 private:
  std::array<std::optional<RoundStep>, kRoundSlots> steps_;
};
// The registered registry, registering an empty one first when there is none (start-up).
RoundSteps& round_steps(commands::StateRegistry& states);

// What one push of a workspace's calendar changed, and the failure that ended it early.
struct ExtcalPushOutcome {
  std::uint64_t count = 0;
  std::optional<std::string> error;
};

// Where the loop and the main window reach other subsystems. Filled during start-up; an
// empty member is skipped.
struct SyncSeams {
  // After a round that applied changes, in this order.
  std::function<void(commands::AppHandle&)> notify_calendar_invites;
  std::function<void(commands::AppHandle&)> lift_foreign_invoice_stamps;
  // Before the round's change events: the views of tabs whose rows the pull removed close,
  // so a window never goes on showing a tab closed on another computer.
  std::function<void(commands::AppHandle&)> settle_removed_tabs;
  // The external-calendar pass after every round: the connected workspaces (read under the
  // database lock), then per workspace a push and a pull. A pull is a count or an error
  // text; a push that stopped on a failure still counts what it changed before it.
  std::function<Result<std::vector<std::string>>(store::Db&)> list_extcal_connections;
  std::function<ExtcalPushOutcome(commands::AppHandle&, const std::string& workspace_id)> extcal_push;
  std::function<Result<std::uint64_t>(commands::AppHandle&, const std::string& workspace_id)> extcal_pull;
  // The main window came to the front.
  std::function<void(commands::AppHandle&)> main_window_focus;
};
SyncSeams& sync_seams(commands::StateRegistry& states);

// One round for the account, start to end (the loop's thread). Never fails.
RoundOutcome run_sync_round(RoundContext& ctx);
RoundOutcome run_sync_round(commands::AppHandle& app, const std::string& token, const std::string& account_id,
                            std::stop_token stop = {}, const Clock& clock = RealClock::instance());

// Which round of this run of the program the sync engine is in: "{run id}:{n}", the run's
// own random id and the rounds begun so far. Reads of the server made in two different
// rounds carry two different marks, also across a restart.
std::string round_mark();
// Starts the next round's mark (every round does, first, and so does the sync_pull command).
void begin_round_mark();

// Fills the slots this module owns: push, pull, member backfill and membership refresh.
void register_round_steps(commands::StateRegistry& states);

// Logs "sync: {slot} step failed — {text}" for an exception that left a step or hook.
void log_step_exception(std::string_view slot, std::string_view text);

}  // namespace zv::sync
