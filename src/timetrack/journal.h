// The time journal: "timer-journal.db" in the data folder, one per data folder whatever
// account is signed in. Time entries are written here by the running timer every 15 s, in
// WAL mode with full synchronous commits, so a crash or kill loses at most the time since
// the last heartbeat. The journal is separate from the account database so that recording
// never waits on the account's lock and survives a sign-out.
//
// Everything here runs under the timer lock; the store itself does no locking.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "store/db.h"
#include "store/db_key.h"
#include "timetrack/segment.h"

namespace zv::timetrack {

inline constexpr const char* kJournalFile = "timer-journal.db";

// The open journal: its one connection, and the clock its entries are timed by.
struct TimeStore {
  store::Db db;
  const Clock* clock = &RealClock::instance();
};

// Opens (creating when missing) the journal, keyed when a key is given; WAL, synchronous
// FULL, no busy time-out; the schema and the column migrations of older journals. Without a
// key the journal lives in memory for this run (logged loudly): time must never be written
// to disk unencrypted. The file is never changed when the open fails.
Result<TimeStore> open_time_store(const std::filesystem::path& path, const store::DbKey* key,
                                  const Clock& clock = RealClock::instance());

// This install's id, made once and never changed; two racing writers agree on the first.
Result<std::string> device_id(TimeStore& store);

// ---- the segment being recorded -----------------------------------------------------------

enum class CloseReason { user, displaced, crash_recovered, system_gap, unattended };
std::string_view close_reason_text(CloseReason reason);

// Timed on the boot clock, which counts suspend: a sleep longer than the gap limit is a gap,
// never recorded time; changes of the wall clock neither add nor remove time.
struct OpenSegment {
  std::string id;
  std::int64_t gap_limit_ms = 90'000;
  std::int64_t mark_ms = 0;         // boot clock at the last reading
  std::int64_t accumulated_ms = 0;  // recorded so far
  bool stopped = false;
};

struct HeartbeatOutcome {
  enum Kind { written, gap_closed, not_open, vanished } kind = not_open;
  std::int64_t seconds = 0;
  std::int64_t gap_seconds = 0;  // gap_closed only
};

struct SplitOutcome {
  std::int64_t kept = 0;
  std::int64_t stretch = 0;
  std::int64_t tail = 0;
  bool operator==(const SplitOutcome&) const = default;
};

// Opens a row starting now. `not_before` keeps a wall clock set back from starting the entry
// before the end of one this run already closed, so entries never overlap.
Result<OpenSegment> open_segment(TimeStore& store, std::string_view workspace_id, std::string_view category_id,
                                 const std::optional<std::string>& project_id,
                                 const std::optional<std::string>& account = std::nullopt,
                                 std::int64_t not_before = 0);
std::int64_t running_seconds(const TimeStore& store, const OpenSegment& segment);
bool live_clock_past_limit(const TimeStore& store, const OpenSegment& segment);
void restart_live_clock(const TimeStore& store, OpenSegment& segment, std::int64_t seconds);
Result<HeartbeatOutcome> write_segment_heartbeat(TimeStore& store, OpenSegment& segment);
Result<std::int64_t> close_segment(TimeStore& store, OpenSegment&& segment, CloseReason reason);

// Closes every row left open by a crash as "crash-recovered", in one transaction: killed
// part-way it leaves them open for the next start.
Result<std::vector<TimeSegment>> recover_open_segments(TimeStore& store);

Result<std::string> insert_manual_segment(TimeStore& store, std::string_view workspace_id, std::string_view category_id,
                                          std::int64_t start, std::int64_t duration,
                                          const std::optional<std::string>& note,
                                          const std::optional<std::string>& account,
                                          const std::optional<std::string>& project_id);
// The time an integrity answer or another install's record brings back belongs to the
// account the finding or record was made for, as the timer's own entries do.
Result<std::string> insert_recovered_segment(TimeStore& store, std::string_view workspace_id,
                                             std::string_view category_id, std::int64_t start, std::int64_t duration,
                                             const std::optional<std::string>& project_id,
                                             const std::optional<std::string>& account = std::nullopt);
Result<std::string> insert_unattended_restored_segment(TimeStore& store, std::string_view workspace_id,
                                                       std::string_view category_id, std::int64_t start,
                                                       std::int64_t duration,
                                                       const std::optional<std::string>& project_id,
                                                       const std::optional<std::string>& account = std::nullopt);

Result<void> update_segment(TimeStore& store, std::string_view id, std::string_view category_id, std::int64_t start,
                            std::int64_t duration, const std::optional<std::string>& note,
                            const std::optional<std::string>& project_id);
Result<void> set_segment_category(TimeStore& store, const std::vector<std::string>& ids, std::string_view category_id);
Result<void> set_segment_project(TimeStore& store, const std::vector<std::string>& ids,
                                 const std::optional<std::string>& project_id);
Result<void> append_segment_note(TimeStore& store, std::string_view id, std::string_view text);
Result<std::int64_t> mark_segment_unattended(TimeStore& store, std::string_view id, std::int64_t cut_off);
Result<std::optional<SplitOutcome>> split_unattended_stretch(TimeStore& store, std::string_view id,
                                                             std::int64_t stretch_start, std::int64_t stretch_end,
                                                             const std::optional<std::string>& category_id);
// Each id's tombstone and deletion commit together.
Result<void> delete_segment_with_tombstone(TimeStore& store, const std::vector<std::string>& ids);
// For deletions that came from another install: no tombstone to echo back.
Result<void> delete_segment(TimeStore& store, const std::vector<std::string>& ids);

// ---- queries and invoice stamps -----------------------------------------------------------

Result<std::vector<TimeSegment>> list_segments_in_range(TimeStore& store, std::string_view workspace_id,
                                                        std::int64_t from, std::int64_t to);
// The same entries one at a time, by start, after `expect` has been told how many there
// are: for a reader that keeps only part of each and would rather not hold both lists.
Result<void> for_each_segment_in_range(TimeStore& store, std::string_view workspace_id, std::int64_t from,
                                       std::int64_t to, const std::function<void(std::size_t)>& expect,
                                       const std::function<void(TimeSegment&&)>& each);
Result<std::int64_t> seconds_recorded_between(TimeStore& store, std::int64_t from, std::int64_t to,
                                              const std::optional<std::string>& account);
// These three read one person's time: entries recorded under `account`, and those recorded
// while nobody was signed in. A teammate's entries in a shared workspace count for neither.
// The seconds since a moment count each second once, however many entries cover it.
Result<std::int64_t> seconds_since_for_workspace(TimeStore& store, std::string_view workspace_id, std::int64_t since,
                                                 const std::optional<std::string>& account);
// The value and the end (Unix seconds) of the workspace's entry that ends last.
Result<std::optional<std::pair<std::string, std::int64_t>>> last_category_for_workspace(
    TimeStore& store, std::string_view workspace_id, const std::optional<std::string>& account);
Result<std::optional<std::pair<std::optional<std::string>, std::int64_t>>> last_project_for_workspace(
    TimeStore& store, std::string_view workspace_id, const std::optional<std::string>& account);
// `account`: the entry must be the signed-in user's (or have no account), never a teammate's.
Result<std::optional<std::string>> latest_segment_for_workspace(TimeStore& store, std::string_view workspace_id,
                                                                const std::optional<std::string>& account);
Result<bool> segment_exists(TimeStore& store, std::string_view id);
Result<std::optional<TimeSegment>> read_segment(TimeStore& store, std::string_view id);
// The columns of an entry in the order `read_segment_row` reads them from a statement's row.
extern const std::string_view kSegmentColumns;
TimeSegment read_segment_row(const store::Stmt& s);
// One transaction: an invoice stamps all of its time or none of it. Only closed entries
// are stamped (a running one is still growing), and with `counted_until` only those that
// had ended by then: time recorded after an invoice counted its lines is not on it.
Result<std::int64_t> stamp_invoice_on_segments(TimeStore& store, const std::vector<std::string>& category_ids,
                                               const std::vector<std::string>& workspace_ids, std::int64_t from,
                                               std::int64_t to, std::string_view invoice_id,
                                               std::optional<std::int64_t> counted_until = std::nullopt);
// An entry an invoice's lines counted, with the seconds they counted of it.
struct CountedEntry {
  std::string id;
  std::int64_t seconds = 0;
  bool operator==(const CountedEntry&) const = default;
};
// The entries of the list that this journal holds, in the list's order, as they stand now:
// their length, whether they are still being recorded, and the invoice that marks them.
struct CountedEntryNow {
  std::string id;
  std::int64_t seconds = 0;
  bool closed = true;
  std::optional<std::string> invoice_id;
};
Result<std::vector<CountedEntryNow>> read_counted_entries(TimeStore& store, const std::vector<CountedEntry>& counted);
// One transaction: marks with `invoice_id` every listed entry that no invoice marks yet,
// whatever its date, and nothing else (an entry still being recorded is never marked). The
// rows marked.
Result<std::int64_t> stamp_invoice_on_counted(TimeStore& store, const std::vector<CountedEntry>& counted,
                                              std::string_view invoice_id);
Result<std::int64_t> clear_invoice_stamp(TimeStore& store, std::string_view invoice_id);
Result<std::int64_t> clear_foreign_invoice_stamps(TimeStore& store, std::string_view invoice_id,
                                                  const std::vector<std::string>& workspace_ids);

// ---- records for sync ----------------------------------------------------------------------

Result<std::vector<TimeSegment>> list_unsynced_segments(TimeStore& store);
Result<void> mark_segment_synced(TimeStore& store, const std::vector<std::string>& ids);
// Marks only the rows that still hold what was sent: an entry edited while its batch was on
// the way stays unsent, so the edit goes up next time instead of being overwritten by the
// server's older copy. Every sent id's provisional stamp goes. The rows marked.
Result<std::int64_t> mark_sent_segments_synced(TimeStore& store, const std::vector<TimeSegment>& sent);
// The push's list: the first `limit` closed unsent entries of the account or of nobody, or
// pulled from the server and changed here, by start (filtered before the limit, so another
// account's backlog never hides this one's).
Result<std::vector<TimeSegment>> list_unsynced_segments_of(TimeStore& store, const std::string& account,
                                                            std::size_t limit);
std::int64_t secs_to_ms_at_least(std::int64_t seconds, std::int64_t floor);
// A local row that is open or has unsent changes wins over the pulled one.
Result<void> insert_pulled_segment(TimeStore& store, const TimeSegment& segment);
Result<std::vector<std::pair<std::string, std::string>>> list_tombstones(TimeStore& store);
Result<void> forget_tombstone(TimeStore& store, const std::vector<std::string>& ids);

// A workspace this account no longer has: its own entries stay in the journal, listed
// under the workspace's last known name until it returns.
struct LeftWorkspace {
  std::string workspace_id;
  std::string name;
  std::int64_t left_at_unix = 0;
  std::int64_t seconds = 0;  // the account's own time there
};
// Remembers, for the account (none: nobody signed in), the workspace when it has entries
// of its own there (its own or made while nobody was signed in), and answers their seconds
// (0 and nothing remembered without any).
Result<std::int64_t> keep_left_workspace(TimeStore& store, std::string_view workspace_id, std::string_view name,
                                         const std::optional<std::string>& account, std::int64_t now_unix);
// The account's left workspaces still holding its own entries, by name.
Result<std::vector<LeftWorkspace>> list_left_workspaces(TimeStore& store, const std::optional<std::string>& account);
Result<void> forget_left_workspace(TimeStore& store, std::string_view workspace_id,
                                   const std::optional<std::string>& account);

Result<void> upsert_live_inbox(TimeStore& store, std::string_view device, std::string_view payload);
Result<std::vector<std::pair<std::string, std::string>>> list_live_inbox(TimeStore& store);
Result<void> delete_live_inbox(TimeStore& store, std::string_view device);

// Which other installs are the account's computers. An install is known once entries its
// live records named, while this journal did not hold them, came in with the pull as entries
// of the account in more than one round: only a computer that really records for the
// account announces entries before the server has them, time after time, and a single one
// may be made up. A record of any other install is a claim that nothing the account holds
// bears out.
inline constexpr std::size_t kLiveAnnouncedKept = 2000;
// Remembers that `device`'s live record, for `account`, named `segment_id` in the sync round
// `round` (nothing when the journal already holds that entry); true when it was not
// remembered yet.
Result<bool> note_live_announced(TimeStore& store, std::string_view segment_id, std::string_view device,
                                 std::string_view account, std::string_view round);
// `segment_id` came in with the pull as a new entry of `account`, in the sync round `round`:
// the round is counted for the one install that announced it in an earlier round, which
// becomes known (true) at its second such round. The entry's announcements are forgotten
// either way.
Result<bool> learn_live_device(TimeStore& store, std::string_view segment_id, std::string_view account,
                               std::string_view round);
// The entries of the workspace starting in [from, to) that came from another computer.
Result<std::set<std::string>> pulled_segment_ids(TimeStore& store, std::string_view workspace_id, std::int64_t from,
                                                 std::int64_t to);
Result<bool> live_device_known(TimeStore& store, std::string_view device, std::string_view account);

// What rebuilding an entry reads of another install's live record.
struct LiveRecord {
  std::optional<std::string> segment_id;
  std::string workspace_id;
  std::string category_id;
  std::optional<std::string> project_id;
  std::int64_t started_at_unix = 0;
  std::int64_t duration_seconds = 0;
  std::int64_t seen_unix = 0;
};
Result<bool> insert_live_recovered_segment(TimeStore& store, const LiveRecord& record,
                                           const std::optional<std::string>& account = std::nullopt);
// A later last record of an entry rebuilt here from an earlier one: the rebuilt entry takes
// the longer length, and goes up again. Nothing for an entry whose real copy came, that was
// invoiced here, or that the record does not lengthen.
Result<bool> grow_live_recovered_segment(TimeStore& store, const LiveRecord& record);
Result<std::map<std::string, std::int64_t>> list_provisional_stamps(TimeStore& store);

Result<void> record_integrity_event(TimeStore& store, const IntegrityEvent& event);
Result<std::optional<IntegrityEvent>> read_integrity_event(TimeStore& store, std::string_view id);
Result<std::vector<IntegrityEvent>> list_pending_integrity_prompts(TimeStore& store,
                                                                   const std::optional<std::string>& workspace_id,
                                                                   std::int64_t since);
Result<bool> answer_integrity_prompt(TimeStore& store, std::string_view id, std::string_view answer);
Result<std::int64_t> expire_integrity_prompts(TimeStore& store, std::int64_t before);
Result<std::int64_t> count_integrity_events_since(TimeStore& store, std::int64_t since);
// At most 200, oldest first: the account's findings and those made while nobody was signed
// in (none given: only those), filtered before the limit so that another account's backlog
// never starves this one's upload.
Result<std::vector<IntegrityEvent>> list_unsynced_integrity_events(TimeStore& store,
                                                                   const std::optional<std::string>& account);
Result<void> mark_integrity_event_synced(TimeStore& store, const std::vector<std::string>& ids);

}  // namespace zv::timetrack
