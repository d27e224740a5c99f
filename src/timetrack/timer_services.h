// The journal as the rest of the program reaches it: each service takes the timer lock for
// its own statements only, so a sync pass or an invoice never holds the timer across a
// network call. Also the live records by which one account's installs rebuild an entry that
// a computer which died never finished.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "timetrack/journal.h"
#include "timetrack/segment_merge.h"

namespace zv::timetrack {

inline constexpr std::int64_t kLiveSilenceSeconds = 179;
inline constexpr std::size_t kLivePayloadLimit = 4096;
inline constexpr std::size_t kLiveIdLimit = 200;

// ---- live progress -----------------------------------------------------------------------------

// This install's record: the entry it is recording (none: it records nothing), as far as the
// journal has it, and who is signed in.
struct LiveSnapshot {
  std::string device;
  std::optional<LiveRecord> entry;
  std::int64_t seen_unix = 0;
  std::optional<std::string> account;
};
Result<LiveSnapshot> timer_live_snapshot(commands::AppHandle& app);
// The record as it travels ("version" "2.1.4+release-1008-1337").
Json live_record_payload(const LiveSnapshot& snapshot);
// A pulled "time_segments_live" change (no payload: deleted). Never throws, never fails.
void timer_take_live_record(commands::AppHandle& app, const std::optional<Json>& payload, const std::string& change_id);
// Rebuilds the entries of installs silent for 180 s or more; one (workspace, seconds) each.
// When another of the account's known computers (live_device_known), live, started its entry
// after the one recording here, this install stops (the computer in use records), keeps all
// it recorded, and tells the user that recording moved.
std::vector<std::pair<std::string, std::int64_t>> timer_apply_live_records(commands::AppHandle& app);
struct MovedNotice {
  std::string title;
  std::string body;
};
// What the user is told when an install not known as one of the account's says it started
// recording after this one: nothing stops.
MovedNotice unknown_recorder_notice();
// What the user is told when recording moved: the time kept here and the workspace's name
// (none when unknown).
MovedNotice recording_moved_notice(std::int64_t kept_seconds, const std::optional<std::string>& workspace);

// ---- services ------------------------------------------------------------------------------------

Result<std::vector<TimeSegment>> timer_segments_in_range(commands::AppHandle& app, const std::string& workspace_id,
                                                         std::int64_t from, std::int64_t to);
// The same under the same lock, handed over one at a time (see for_each_segment_in_range).
// The entries of the workspace starting in [from, to) that came from another computer.
Result<std::set<std::string>> timer_pulled_segment_ids(commands::AppHandle& app, const std::string& workspace_id,
                                                       std::int64_t from, std::int64_t to);
Result<void> timer_for_each_segment_in_range(commands::AppHandle& app, const std::string& workspace_id,
                                             std::int64_t from, std::int64_t to,
                                             const std::function<void(std::size_t)>& expect,
                                             const std::function<void(TimeSegment&&)>& each);
Result<std::vector<TimeSegment>> timer_unsynced_segments(commands::AppHandle& app);
std::map<std::string, std::int64_t> timer_provisional_stamps(commands::AppHandle& app);
// A pulled entry meets this journal's (see meet_pulled_segment); `updated_at`, when the copy
// was saved (ms), when known.
Result<PulledMeeting> timer_insert_pulled_segment(commands::AppHandle& app, const TimeSegment& segment,
                                                  std::optional<std::int64_t> updated_at = std::nullopt);
// The stamps the push sends entries under: a rebuilt entry's provisional one, a changed
// entry's change stamp (segment_change_stamps).
std::map<std::string, std::int64_t> timer_push_stamps(commands::AppHandle& app);
// The server answered a batch: entries it called stale that carry a change made here stay
// unsent for the newer copy to meet; the rest are marked as mark_sent_segments_synced does,
// and what it took of a changed entry is noted. The rows marked.
Result<std::int64_t> timer_segments_answered(commands::AppHandle& app, const std::vector<TimeSegment>& sent,
                                             const std::set<std::string>& stale);
Result<void> timer_mark_segment_synced(commands::AppHandle& app, const std::vector<std::string>& ids);
// The push's list and marking (see list_unsynced_segments_of, mark_sent_segments_synced).
Result<std::vector<TimeSegment>> timer_unsynced_segments_of(commands::AppHandle& app, const std::string& account,
                                                            std::size_t limit);
Result<std::int64_t> timer_mark_sent_segments_synced(commands::AppHandle& app, const std::vector<TimeSegment>& sent);
Result<void> timer_mark_integrity_synced(commands::AppHandle& app, const std::vector<std::string>& ids);
Result<void> timer_forget_tombstone(commands::AppHandle& app, const std::vector<std::string>& ids);
Result<std::int64_t> timer_stamp_invoice(commands::AppHandle& app, const std::string& invoice_id,
                                         const std::vector<std::string>& workspace_ids,
                                         const std::vector<std::string>& category_ids, std::int64_t from,
                                         std::int64_t to, std::optional<std::int64_t> counted_until = std::nullopt);
Result<std::vector<CountedEntryNow>> timer_read_counted_entries(commands::AppHandle& app,
                                                                const std::vector<CountedEntry>& counted);
Result<std::int64_t> timer_stamp_invoice_on_counted(commands::AppHandle& app, const std::string& invoice_id,
                                                    const std::vector<CountedEntry>& counted);
void notify_time_today_changed(commands::AppHandle& app, const std::string& workspace_id);

Result<std::int64_t> timer_clear_invoice_stamp(commands::AppHandle& app, const std::string& invoice_id);
Result<std::int64_t> timer_lift_foreign_stamps(commands::AppHandle& app, const std::string& invoice_id,
                                               const std::vector<std::string>& workspace_ids);
Result<std::vector<std::pair<std::string, std::string>>> timer_list_tombstones(commands::AppHandle& app);
// The signed-in account's findings (none signed in: those without an account), at most 200.
Result<std::vector<IntegrityEvent>> timer_unsynced_integrity_events(commands::AppHandle& app);
// Another install deleted the entry; when it is the one being recorded, recording goes on
// in a fresh entry of the same workspace, category and project.
// The workspace of the entry removed, when this journal held it.
Result<std::optional<std::string>> timer_apply_pulled_tombstone(commands::AppHandle& app,
                                                                const std::string& segment_id);
Result<void> timer_set_entries_project(commands::AppHandle& app, const std::string& workspace_id,
                                       const std::vector<std::string>& ids, const std::optional<std::string>& project);
Result<void> timer_set_entries_category(commands::AppHandle& app, const std::vector<std::string>& ids,
                                        const std::string& category_id);
// The signed-in account's own time in a workspace it lost stays (see keep_left_workspace);
// the seconds kept. Without a journal, 0.
std::int64_t timer_keep_left_workspace(commands::AppHandle& app, const std::string& workspace_id,
                                       const std::string& name);
Result<std::vector<LeftWorkspace>> timer_left_workspaces(commands::AppHandle& app);
Result<void> timer_forget_left_workspace(commands::AppHandle& app, const std::string& workspace_id);

}  // namespace zv::timetrack
