// One time entry of the time journal, and the record it travels as between installs
// (collection "time_segments"). A plain record: the time tracker keeps and extends it,
// the sync round sends and reads it.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace zv::timetrack {

struct TimeSegment {
  std::string id;
  std::string workspace_id;
  std::string category_id;
  std::int64_t started_at_unix = 0;   // Unix seconds
  std::int64_t duration_seconds = 0;
  bool closed = false;
  std::optional<std::string> close_reason;
  bool synced = false;  // uploaded, or came from the server
  std::optional<std::string> note;
  std::optional<std::string> account;  // the account the entry belongs to
  std::optional<std::string> invoice_id;
  std::optional<std::string> project_id;
  bool operator==(const TimeSegment&) const = default;
};

// One finding of the integrity auditor, kept beside the entries it is about.
struct IntegrityEvent {
  std::string id;
  std::int64_t at_unix = 0;
  std::string kind;
  std::string cause;
  std::optional<std::string> workspace_id;
  std::int64_t from_unix = 0;
  std::int64_t to_unix = 0;
  std::int64_t seconds = 0;
  std::optional<std::string> detail;  // JSON text
  std::optional<std::string> account;
  std::optional<std::string> prompt;  // null, "pending", then the answer or "expired"
  bool operator==(const IntegrityEvent&) const = default;
};

// The eleven keys {id, workspace_id, category_id, started_at_unix, duration_seconds,
// closed, close_reason, note, account, invoice_id, project_id}; absent texts are null.
// `synced` never travels.
Json segment_payload(const TimeSegment& segment);

// A pulled payload read back, field by field: id, workspace_id and category_id texts and
// started_at_unix a whole number within 64 bits are required. Members left out fall back
// (duration 0, closed true, texts none); a member of the wrong kind refuses the record, and
// the error names it. The segment comes back marked synced.
Result<TimeSegment> parse_pulled_segment(const Json& payload);

// The clocks of two computers differ by this much at most, as far as an entry's end goes.
inline constexpr std::int64_t kClockLeewaySeconds = 60;
// The most a computer's clock can be off from this one's: a recorded entry from elsewhere
// that ends later than this after this computer's clock was never recorded as it says.
inline constexpr std::int64_t kClockOffMaxSeconds = 5 * 60;
// The furthest an entry may end after this computer's clock, and the longest it may last:
// past either (or with an end past any clock) it was never recorded or typed as it says.
inline constexpr std::int64_t kEntryAheadMaxSeconds = 86'400;
inline constexpr std::int64_t kEntryMaxSeconds = 7 * 86'400;
// The bounds of every closed entry, recorded or typed by hand, here or elsewhere: it ends
// no earlier than it starts, lasts at most seven days, and ends at most a day after
// `now_unix`. The error says which it breaks ("it ends before it starts").
Result<void> check_entry_times(std::int64_t started_at_unix, std::int64_t duration_seconds, std::int64_t now_unix);
// A pulled entry within those bounds is written; one that breaks them would hide minutes the
// user did record, or count absurd time, and is set aside. A recorded one is bounded closer:
// it ends at most kClockOffMaxSeconds after `now_unix` ("it ends more than five minutes after
// this computer's clock"). One typed by hand is bounded by its length and its end alone:
// typed for a later day, it stands as it stands where it was typed. A running entry has no
// end yet and passes.
Result<void> check_pulled_segment_times(const TimeSegment& segment, std::int64_t now_unix);
// A closed, recorded entry within the bounds whose end lies beyond the leeway after
// `now_unix` (so at most a few minutes ahead): it is held, uncounted, until this computer's
// clock has passed its end, so that a computer whose clock runs a little ahead loses none of
// its time here. One typed by hand is written at once: it hides no recorded minute.
bool pulled_segment_ends_ahead(const TimeSegment& segment, std::int64_t now_unix);

// One person's time counted once. Two computers of one account can both have recorded the
// same minutes (each started by itself, one of them offline), and a minute the person worked
// is billed and totalled once whichever computer recorded it. Among one person's entries the
// one that starts first keeps a shared stretch (at the same start the longer one, then the
// smaller id, so every computer decides alike); a later entry counts only what lies after
// every earlier one of that person has ended. Entries of different people never trim each
// other. An entry without an account is `self`'s, the one signed in. Time typed in by hand
// is what the person said it was: it counts whole and trims nothing (one computer's timer
// never overlaps itself, so recorded entries that overlap come from two computers).
bool typed_by_hand(const TimeSegment& entry);
struct CountedSpan {
  std::int64_t start = 0;    // where the entry's counted part begins (its own start when none)
  std::int64_t seconds = 0;  // the counted part's length, 0 when earlier entries cover it all
  bool operator==(const CountedSpan&) const = default;
};
// Parallel to `entries`. `before` are the person's entries that started earlier and are not
// listed themselves (one that ran across the list's first moment still covers what it ran).
// `from_elsewhere` names the entries that came from another computer: the rule above holds
// among those recorded here, and a pulled entry never hides one of them, whenever it
// started. It counts only the seconds no entry recorded here (nor an earlier pulled one)
// holds, from the first of them, so the timesheet lists both and counts each minute once.
std::vector<CountedSpan> counted_spans(const std::vector<TimeSegment>& entries,
                                       const std::optional<std::string>& self,
                                       const std::vector<TimeSegment>& before = {},
                                       const std::set<std::string>& from_elsewhere = {});
// The seconds at or after `since` that at least one of the spans [start, start + seconds)
// covers: one person's time from `since` on, each second once.
std::int64_t covered_seconds_since(std::vector<std::pair<std::int64_t, std::int64_t>> spans, std::int64_t since);

}  // namespace zv::timetrack
