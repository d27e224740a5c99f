// The one rule by which a memberships read makes this computer hold less: a workspace that
// left, an area whose level became "none", contacts or deals without a grant, a plain
// member's money figures. Every such narrowing goes through `MembershipRead::narrow`:
//
// - nothing goes on one reply: a read of another round, reading the same role there, must
//   have asked for the same narrowing (marker "narrow:{area}:{ws}" = "{round}\n{role}" of
//   the first read that asked; a read that does not ask clears it, whatever the role, and
//   a narrowing once taken leaves "taken", which counts as no read);
// - a workspace this computer's records show the account owns is never narrowed by a
//   reply: the role held here is "owner" from the first reply that says so, and leaves it
//   only by a hand-over, made on this computer (note_handed_over) or on another computer
//   of the account (its synced record, account pref "handed_over:{ws}"), never by replies
//   alone; any other role is held once reads of two rounds agree on it;
// - what goes that was not yet sent is sealed into a recovery file first; when it cannot
//   be, nothing goes and a later read tries again;
// - what went is told, with the name of the file its unsent changes are kept in.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "store/db.h"
#include "sync/recovery.h"
#include "sync/workspace_loss.h"

namespace zv::sync {

struct RoundMembership;

// What a memberships reply could not read. Each workspace of an entry set aside is left as
// it stands by the read (nothing of it goes, no count starts or is cleared, no role is
// noted); every workspace the read could read is narrowed as it says. An entry that cannot
// even name its workspace may be any workspace the read leaves out: none of them leaves
// for being left out.
struct ReadGaps {
  std::set<std::string, std::less<>> unread;  // the workspaces the entries set aside name
  bool untold = false;                        // an entry set aside names no workspace
  bool any() const { return untold || !unread.empty(); }
  bool left_as_is(std::string_view workspace_id, bool absent) const {
    return unread.contains(workspace_id) || (absent && untold);
  }
};

// The areas a narrowing names, in its marker, its log lines and its recovery file.
inline constexpr std::string_view kWorkspaceArea = "workspace";
inline constexpr std::string_view kFinancialsArea = "financials";

struct Narrowing {
  std::string workspace_id;
  // kWorkspaceArea, "calendar", "projects", "emails", "contacts", "funnel" or kFinancialsArea.
  std::string area;
  // The records of what goes that the journal still holds, as they stand.
  std::function<Result<std::vector<UnsentRecord>>(store::Db&)> unsent;
  // Takes it away without journal: the rows removed or changed.
  std::function<Result<std::uint64_t>(store::Db&)> take;
  // After `take`: false when part of it failed and the next read that asks is to try the
  // rest at once. None: it always goes whole.
  std::function<bool()> whole;
};

// One narrowing that happened, for the notice once the database lock is let go.
struct Narrowed {
  std::string workspace_id;
  std::string workspace_name;  // as this computer knew it; the id when it had no row
  std::string area;
  std::uint64_t rows = 0;
  std::optional<std::string> kept_file;  // the recovery file's name, never its folder
};

struct NarrowingRules {
  // The read's round ("{run}:{n}", see round_mark()).
  std::string round;
  // Seals the records into a new recovery file: its path, or an error that keeps
  // everything here. None: nothing with unsent records can go.
  std::function<Result<std::filesystem::path>(const RecoveryFile&)> keep_unsent;
  // The entries the reply set aside: their workspaces are left as they stand.
  ReadGaps gaps;
};

// The rules of the running program: recovery files sealed under the database key in the
// data folder, for the account.
NarrowingRules narrowing_rules(commands::AppHandle& app, const std::string& account_id, std::string round);

enum class NarrowingVerdict {
  taken,       // it went (its unsent records, when any, sealed first)
  first_read,  // no read of another round has asked for it yet
  owned,       // this computer's records show the account owns the workspace
  unsealed,    // its unsent records could not be kept
};
struct NarrowingStep {
  NarrowingVerdict verdict = NarrowingVerdict::first_read;
  std::uint64_t rows = 0;  // taken: the rows removed or changed
};

// One memberships read, taken under the database lock: the roles earlier reads agreed on
// are read when it starts, every narrowing of the read is judged against them, and the
// read's own roles are noted by `finish`.
class MembershipRead {
 public:
  MembershipRead(store::Db& db, const std::vector<RoundMembership>& memberships, NarrowingRules rules);

  // Asks for one narrowing; an error is the database's, and leaves it for a later read.
  Result<NarrowingStep> narrow(const Narrowing& n);
  // The read does not ask for it: a later read that does starts counting again.
  Result<void> not_asked(std::string_view workspace_id, std::string_view area);
  // Whether the account owns the workspace as this computer's records show it.
  bool owned(std::string_view workspace_id) const;
  // Whether the read leaves the workspace as it stands (see ReadGaps).
  bool left_as_is(std::string_view workspace_id) const;

  // Notes the read's roles by the rule above.
  Result<void> finish();
  const std::vector<Narrowed>& narrowed() const { return narrowed_; }

 private:
  // The role the read gives the workspace; "absent" when it leaves it out.
  std::string role_read(std::string_view workspace_id) const;

  store::Db& db_;
  const std::vector<RoundMembership>& memberships_;
  NarrowingRules rules_;
  std::map<std::string, std::string, std::less<>> roles_;
  std::map<std::string, std::string, std::less<>> held_;
  std::vector<Narrowed> narrowed_;
};

// The memberships as this computer's records let them stand: a workspace the records show
// the account owns stays its owner's, whatever the reply calls the account, unless it calls
// it its admin (for the screens' access, which no single reply narrows either).
void keep_held_owners(store::Db& db, std::vector<RoundMembership>& memberships);

// This computer handed the workspace over: its records now show the account as its admin, so
// it leaves by the rule like any other once the replies agree it is gone. The hand-over is
// recorded for the account's other computers too (a synced account preference).
Result<void> note_handed_over(store::Db& db, std::string_view workspace_id);

// The rows of the workspace in the tables (children through their parents), taken away
// with their outbox rows: an area whose level became "none", contacts or deals without a grant.
Narrowing area_narrowing(std::string workspace_id, std::string area, std::vector<std::string_view> tables);

// Forgets what the narrowing rule kept of a workspace that left this computer.
void forget_narrowing_state(store::Db& db, std::string_view workspace_id);

// "Your access to {what} of {workspace} was withdrawn, so they were removed from this
// computer." per workspace, then, where unsent changes were kept, in which file and where
// to find it. Empty when nothing of an area went.
std::string narrowed_text(const std::vector<Narrowed>& narrowed);

// Tells what went (an alert, held during focus silence): the workspaces that left through
// the loss hooks, the areas in one alert. Call without the database lock.
void tell_narrowed(commands::AppHandle& app, const std::vector<Narrowed>& narrowed,
                   const std::vector<LostWorkspace>& lost);

}  // namespace zv::sync
