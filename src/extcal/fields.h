// Reading one provider event (a Google Calendar event or a Microsoft Graph event, as parsed
// JSON) into the values of a calendar entry: its times, whether it blocks the user's time,
// the repeat rule taken over, the guest list, the kind of a delta item, and the date rules
// that compare stored times. A member of another JSON type than the one read counts as
// absent; nothing here fails, malformed fields give neutral results.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/db.h"

namespace zv::extcal {

struct EventTime {
  bool has_time = false;
  std::int64_t instant = 0;
  bool all_day = false;
  std::optional<std::string> tz;
  bool operator==(const EventTime&) const = default;
};

// The time of a Google "start", "end" or "originalStartTime" member (absent: a null Json).
EventTime provider_event_time(const Json* time);
inline EventTime provider_event_time(const Json& event, std::string_view member) {
  auto it = event.is_object() ? event.find(member) : event.end();
  return provider_event_time(event.is_object() && it != event.end() ? &*it : nullptr);
}
// An RFC 3339 date-time with an offset ("Z" or ±hh:mm): Unix seconds; a leap second reads
// as :59; none without an offset or for anything malformed.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);
// "%Y-%m-%d" with nothing after it: the local day it names, as the instant that day began
// (core/zone.h). A provider's date-only value carries no zone: it is that day wherever the
// computer is, as an all-day entry made here is.
std::optional<std::int64_t> parse_date_only(std::string_view text);
// The day of an all-day Outlook time ("%Y-%m-%dT…", midnight of its date in whatever zone
// the reply is in), as parse_date_only reads a date.
std::optional<std::int64_t> parse_graph_date_only(std::string_view text);
// The start of the day after the day of a stored all-day time (entry_date_text).
std::optional<std::int64_t> next_day_start(std::int64_t instant);

bool google_event_blocks_time(const Json& event);
struct GraphBlocks {
  bool blocks = true;
  bool away = false;
  bool operator==(const GraphBlocks&) const = default;
};
GraphBlocks graph_event_blocks_time(const Json& event);

// The single "RRULE:" line of a Google master's "recurrence", without its prefix, when the
// calendar's expander takes it.
std::optional<std::string> google_recurrence_rule(const Json* recurrence);

enum class ProviderKind { google, microsoft };
// The guests' addresses as a compact JSON array text (trimmed, lower-cased, the user's own
// dropped); none when no address is kept.
std::optional<std::string> attendee_emails_json(const Json& event, ProviderKind kind);
// Trims Unicode white space at both ends and lower-cases the text.
std::string trimmed_lower(std::string_view text);

struct DeltaItemKind {
  enum Kind { NoId, Removed, SeriesMaster, Event } kind = NoId;
  std::string id;
  std::optional<std::string> series_master_id;
  bool operator==(const DeltaItemKind&) const = default;
};
DeltaItemKind graph_delta_item_kind(const Json& item);

// "%Y-%m-%d" of a stored all-day time: the day it names (core/all_day_days.h), the same
// for a midnight of this computer's zone, of UTC (as rows stored by earlier versions hold
// it) or of another computer's zone; "" out of range.
std::string entry_date_text(std::int64_t instant);
std::optional<std::string> occurrence_date_text(std::optional<std::int64_t> instant, bool all_day);
bool same_moment(std::optional<std::int64_t> a, std::optional<std::int64_t> b, bool all_day);

struct WritebackBase {
  std::optional<std::string> title;
  std::optional<std::int64_t> start, end;
  std::optional<bool> all_day;
};
struct PulledFields {
  std::optional<std::int64_t> start, end;
  std::string title;
  bool all_day = false;
};
bool writeback_base_unchanged(const std::vector<std::string>& fields, const WritebackBase& base,
                              const PulledFields& pulled);

// Stores the guest list (NULL, "" and "[]" mean "keep a list, else the placeholder") and
// marks the entry synced; the rows changed (0 on error).
std::int64_t set_entry_attendees(store::Db& db, std::string_view entry_id, const std::optional<std::string>& list);

// Json member helpers: the member when it has the type, else none.
const Json* member(const Json& obj, std::string_view key);
std::optional<std::string> string_member(const Json& obj, std::string_view key);
std::optional<bool> bool_member(const Json& obj, std::string_view key);

}  // namespace zv::extcal
