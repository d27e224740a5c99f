// Repeating series: the system's zone, a series' anchor, the recurrence expander (libical
// steps the rule in wall-clock time, the zone database turns each wall-clock time into an
// instant), the expansion of masters into occurrences for a window, the overrides of single
// occurrences, and the cut of a series from one occurrence on.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/entry.h"
#include "core/error.h"
#include "store/db.h"

namespace date {
class time_zone;
}

namespace zv::calendar {

// The program's one local zone (core/zone.h): its IANA name (none when neither `TZ` nor
// the system names one), a zone by name (nullptr for an unknown or empty name), and the
// local zone itself (UTC when nothing names one).
std::optional<std::string> local_time_zone();
const date::time_zone* find_zone(std::string_view name);
const date::time_zone* default_zone();
// UTC offset in seconds (local minus UTC) of the zone at an instant; 0 out of range.
std::int64_t zone_offset(const date::time_zone* zone, std::int64_t instant);
// The instant of a wall-clock time (seconds since the local epoch) in the zone: in a gap
// the offset before the gap, a repeated time its first instant.
std::int64_t wall_clock_instant(const date::time_zone* zone, std::int64_t local_seconds);
// "YYYY-MM-DD" of the instant in the zone.
std::string local_date(const date::time_zone* zone, std::int64_t instant);
// Midnight at the start of that local day, as an instant; none for a malformed day.
std::optional<std::int64_t> local_midnight(const date::time_zone* zone, std::string_view day);

// The start, else the due instant, else the planned day at 09:00 local time when that
// time names exactly one instant.
OptInt series_anchor(const CalendarEntry& e);

// Steps a rule from its anchor in the zone, yielding occurrence instants in time order.
class RecurrenceExpander {
 public:
  // Refuses a rule libical cannot read or step.
  static Result<RecurrenceExpander> make(std::string_view rule, const date::time_zone* zone, std::int64_t anchor);
  RecurrenceExpander(RecurrenceExpander&&) noexcept;
  RecurrenceExpander& operator=(RecurrenceExpander&&) noexcept;
  ~RecurrenceExpander();
  // Starts stepping near the instant instead of at the anchor, when the rule allows it
  // (a rule with a count is always stepped from its anchor).
  void skip_towards(std::int64_t instant);
  // The next occurrence; none at the end of the series or after `max_steps` steps.
  std::optional<std::int64_t> next();

 private:
  struct State;
  explicit RecurrenceExpander(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Whether the expander takes the rule (the external calendar's pull checks provider rules).
bool rule_expands(std::string_view rule);

// Steps a rule from a COUNT rule's anchor at most this many times.
inline constexpr std::size_t kMaxSteps = 100'000;
// Occurrences of one series in one window at most.
inline constexpr std::size_t kMaxPerWindow = 2000;

// The occurrences of the masters in the window [start, end): every master of the user
// (no workspaces given) or of the listed workspaces. The caller holds the database lock.
Result<std::vector<CalendarEntry>> expand_occurrences(store::Db& db,
                                                      const std::optional<std::vector<std::string>>& workspaces,
                                                      std::int64_t start, std::int64_t end);

// The second key under which an occurrence's override may be stored: T shifted by the
// difference of the zone's offsets at T and at the anchor. None for imported series, for
// an entry without anchor and when the offsets agree.
OptInt occurrence_dst_twin(store::Db& db, std::string_view master_id, std::int64_t t, const date::time_zone* fallback);

struct OccurrenceOverride {
  std::string action = "modified";
  OptText title, notes;
  OptInt start_unix, end_unix;
  OptText category_id, status_id;
  OptInt completed_at;
};
// The override stored under exactly that key; none for no row or a failed read.
std::optional<OccurrenceOverride> find_occurrence_override(store::Db& db, std::string_view master_id,
                                                           std::int64_t key);
// The occurrence's current override: under the key, else under its twin, else a fresh one.
OccurrenceOverride current_occurrence_override(store::Db& db, std::string_view master_id, std::int64_t key);
// Replaces the occurrence's rows under the key and its twin with one row under the key, in
// one savepoint: a failed insert keeps the old override.
Result<void> save_occurrence_override(store::Db& db, std::string_view master_id, std::int64_t key,
                                      const OccurrenceOverride& o);

// Ends the master's rule one second before S (";UNTIL=" in UTC, COUNT and UNTIL dropped).
Result<void> truncate_series(store::Db& db, std::string_view master_id, std::int64_t s, std::int64_t now);
// Removes the master's overrides from the earlier of S and its twin on.
Result<void> drop_overrides_from(store::Db& db, std::string_view master_id, std::int64_t s);
// The first occurrence the master's rule yields; none when it yields nothing.
OptInt first_occurrence(const CalendarEntry& master);

}  // namespace zv::calendar
