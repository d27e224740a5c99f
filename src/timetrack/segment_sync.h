// Time entries between this install, the maker's server and the user's other installs. The
// time journal takes no part in the change journal: this round step is the only way its
// entries, their deletions and the integrity findings reach the server, and the only reader
// of the server's collection "time_segments". The running entry travels as a live record
// instead, so that the others can rebuild it if this computer dies before finishing it.
//
// Every journal access goes through the timer services, each taking the timer lock for its
// own statements; the account database is locked only around one cursor read or write. No
// lock is held across a request.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "sync/round.h"
#include "sync/wire.h"
#include "timetrack/segment.h"

namespace zv::timetrack {

inline constexpr std::size_t kSegmentPushBatch = 500;
inline constexpr std::size_t kSegmentPullLimit = 1000;
// Recorded entries pulled that end a little ahead of this computer's clock (by no more than
// a clock can be off), held until it passes their end; past this many held, a further one is
// set aside and listed, and the pull goes on.
inline constexpr std::size_t kSegmentsHeldAhead = 1000;
inline constexpr std::int64_t kLiveResendMs = 30'000;
inline constexpr std::int64_t kLiveAnnounceSeconds = 30;
inline constexpr const char* kSegmentPullAuthText = "auth401: segment pull rejected (session expired)";
inline constexpr const char* kSegmentPullUpgradeText =
    "upgrade426: segment pull rejected (version below server minimum)";
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr auto kQuitUploadBound = std::chrono::milliseconds(2500);

// One batch's changes, in the batch's order: the provisional stamp when the entry has one,
// else the later of its start and `now_ms`; an entry without an account carries `account_id`.
std::vector<sync::PushChange> segment_change_records(const std::vector<TimeSegment>& batch,
                                                     const std::map<std::string, std::int64_t>& stamps,
                                                     std::int64_t now_ms, const std::string& account_id);
// {at_unix, cause, detail (parsed, or null), from_unix, kind, prompt, seconds, to_unix,
// workspace_id}: the account and upload flag stay home.
std::vector<sync::PushChange> integrity_event_changes(const std::vector<IntegrityEvent>& events, std::int64_t now_ms);

// Sends every closed, unsent entry of the signed-in account (or of nobody), oldest start
// first, 500 a request; an answered batch is marked sent whatever the server made of each
// entry. Errors: the journal's text, the client's, "segment push failed: HTTP {n}".
Result<void> push_time_segments(commands::AppHandle& app, const std::string& token, const std::string& account_id);

// Announces what this install records, when due (never fails the step).
void push_live_record(commands::AppHandle& app, const std::string& token);
// Forgets what was announced, as a new process starts (tests).
void reset_live_send_state();

// The round's time-segment step: push, live record, tombstones, integrity findings, the
// one-time cursor reset, the paged pull, and the rebuilding of entries other installs never
// finished. The changes pulled, or the first hard failure's text.
Result<std::uint64_t> sync_time_segments(sync::RoundContext& ctx);

// "seg_cursor" as the pull sends it: a signed decimal, anything else 0.
std::int64_t parse_segment_cursor(const std::optional<std::string>& text);

// The last push at quit, on the quit hook's thread: the unsent entries go up, or wait for
// the next start. Signed out: nothing, no line.
Result<void> quit_push_task(commands::AppHandle& app, const std::string& token, const std::string& account_id);
void upload_time_entries_at_quit(commands::AppHandle& app, std::stop_token stop);

// Fills the round's time-segment slot and adds "upload_time_entries_at_quit" to the quit list.
void register_segment_sync(commands::AppHandle& app);

}  // namespace zv::timetrack
