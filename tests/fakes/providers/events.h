// What both providers' calendar fakes share: the events of each calendar in the host's
// database (every change a new change number and etag, deletions kept as tombstones,
// changed and cancelled occurrences as rows of their own), the cursors that listings hand
// out, the fakes' own small recurrence expander over date/tz, and the control routes by
// which tests and people add, change, delete and seed events "as another client would".
//
// The control routes are the same for every provider (`register_calendar_control`): a
// provider's face only says, in its `EventKind`, how an event of its own shape is stored,
// changed on one date, and seeded. Every function here runs under the context's lock.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "oauth.h"

namespace zv::providers {

// ---- times -------------------------------------------------------------------------------

using Instant = date::sys_seconds;
using LocalTime = date::local_seconds;

// "2024-03-03T09:00:00" with optional fraction, then optional "Z" or "±hh:mm": with an
// offset the text names an instant, without one a wall time.
struct TimeText {
  LocalTime local;
  std::optional<Instant> instant;
};
std::optional<TimeText> parse_time_text(std::string_view text);
// "2024-03-03".
std::optional<date::sys_days> parse_date_text(std::string_view text);
// An IANA name, "UTC", or one of a few Windows names Outlook uses; null when unknown.
const date::time_zone* zone_named(std::string_view name);
// A wall time of the zone as an instant: a time in a gap moves forward by the gap, one in
// an overlap takes the earlier instant.
Instant instant_of(LocalTime local, const date::time_zone* zone);
LocalTime local_of(Instant at, const date::time_zone* zone);
// "2024-03-03T09:00:00" followed by `fraction` (".0000000" for Graph, "" for none).
std::string wall_text(LocalTime local, std::string_view fraction = "");
// "2024-03-03T14:00:00Z".
std::string utc_text(Instant at);
std::string date_text(date::sys_days day);

// ---- the expander ------------------------------------------------------------------------

struct ByDay {
  int weekday = 0;  // 0 Sunday … 6 Saturday
  int ordinal = 0;  // 0: every such day; 1.. from the start, -1.. from the end of the month
};

struct Recurrence {
  enum class Freq { daily, weekly, monthly };
  Freq freq = Freq::daily;
  int interval = 1;
  std::vector<ByDay> by_day;
  std::vector<int> by_month_day;  // 1..31, or -1..-31 from the month's end
  std::optional<int> count;
  std::optional<Instant> until;  // inclusive
  std::optional<date::local_days> until_date;  // inclusive, a date of the series' zone
  std::vector<Instant> exdates;  // occurrence starts left out (after COUNT is counted)
};

// One "RRULE:" line (the prefix optional) with FREQ DAILY, WEEKLY or MONTHLY and INTERVAL,
// BYDAY, BYMONTHDAY, COUNT, UNTIL, WKST; anything else is refused with the reason.
std::expected<Recurrence, std::string> parse_rrule(std::string_view line);

struct Occurrence {
  LocalTime local;
  Instant start;
};
// The series' starts in order from `first` (a wall time of `zone`; weeks begin on Monday),
// those after `through` left out, at most `most`.
std::vector<Occurrence> expand(const Recurrence& rule, LocalTime first, const date::time_zone* zone, Instant through,
                               std::size_t most = 20000);

// ---- events and cursors ------------------------------------------------------------------

struct StoredEvent {
  std::string calendar_id;
  std::string id;
  // A changed or cancelled occurrence: its series and its original start (utc_text, or
  // the date of an all-day series).
  std::string master_id;
  std::string original_start;
  Json body;  // the provider's own shape, id and etag included
  std::int64_t seq = 0;
  bool deleted = false;  // a deleted event, or a cancelled occurrence
  // The series' master shows in listings that leave masters out (Graph's calendar view).
  bool list_master = false;
};

class EventStore {
 public:
  EventStore(ServerContext& ctx, std::string provider);
  ServerContext& ctx() { return ctx_; }
  const std::string& provider() const { return provider_; }

  // The change number the next change takes, and the newest one given.
  std::int64_t newest_seq();
  // Writes the row (a new change number each time, `seq` set).
  void put(StoredEvent& e);
  std::optional<StoredEvent> find(const std::string& calendar_id, const std::string& id);
  // Events of a calendar (not occurrence rows), tombstones with `with_deleted`.
  std::vector<StoredEvent> events(const std::string& calendar_id, bool with_deleted);
  // Rows changed after `seq`, occurrence rows and tombstones included, in change order.
  std::vector<StoredEvent> changed_since(const std::string& calendar_id, std::int64_t seq);
  std::vector<StoredEvent> occurrence_rows(const std::string& calendar_id, const std::string& master_id);
  // The calendar holding an event id among `calendars`.
  std::optional<StoredEvent> find_any(const std::vector<std::string>& calendars, const std::string& id);

  // Cursors: the change number they stand at and what the client was handed.
  struct Cursor {
    std::string calendar_id;
    std::int64_t seq = 0;
    Json state;
    bool expired = false;
  };
  std::string put_cursor(const std::string& calendar_id, std::int64_t seq, const Json& state);
  std::optional<Cursor> cursor(const std::string& token);
  // Every cursor of the calendar answers as expired from now on, and its held listings go.
  void expire_cursors(const std::string& calendar_id);

  // A listing handed out page by page: its items are taken when the first page is asked,
  // so a change made while the client pages through comes with the next cursor instead.
  struct HeldListing {
    std::string calendar_id;
    std::vector<Json> items;
    std::size_t at = 0;  // the next page's first item
    std::string cursor;  // what the last page hands over (a sync token, a delta link's token)
  };
  // Keeps the listing under a new page token (memory only); beyond 64 the oldest goes.
  std::string hold(HeldListing listing);
  // The calendar's listing of a page token, taken out (hold it again for a further page);
  // none when unknown, another calendar's, expired or dropped.
  std::optional<HeldListing> take(const std::string& page_token, const std::string& calendar_id);

  // A random id of `n` URL-safe characters.
  static std::string random_id(std::size_t n);
  // A new etag text for a change number.
  static std::string etag_of(std::int64_t seq);

 private:
  ServerContext& ctx_;
  std::string provider_;
  std::map<std::string, HeldListing> held_;
  std::deque<std::string> held_order_;
};

// How a provider's face keeps its events: each function throws `standin::InvalidBody` for
// an event it refuses.
struct EventKind {
  // The stored body of an event a client sent, with its id and etag (`now_ms` the server
  // clock). `previous` is the stored version when the id exists.
  std::function<Json(const Json& event, const std::string& id, const std::string& etag, std::int64_t now_ms,
                     const std::optional<StoredEvent>& previous)>
      normalise;
  // The occurrence of `master` that starts at `original_start` (any offset, or a date for
  // an all-day series): its row id and the original start as stored; none when the series
  // has no such occurrence.
  std::function<std::optional<std::pair<std::string, std::string>>(const Json& master, std::string_view original_start)>
      occurrence;
  // The body of a changed occurrence: the master's fields with `change` over them.
  std::function<Json(const Json& master, const Json& change, const std::string& id, const std::string& original_start,
                     const std::string& etag, std::int64_t now_ms)>
      change_occurrence;
  // The `i`th event of a seed (repeating when `recurring`), spread around `now_ms`.
  std::function<Json(std::int64_t i, bool recurring, std::int64_t now_ms)> seed;
};

// POST /control/{p}/events {calendarId, event, listMaster?}, DELETE
// /control/{p}/events/{cal}/{id}, POST /control/{p}/events/{cal}/{id}/occurrence
// {originalStart, change | cancel}, POST /control/{p}/sync/expire {calendarId}, POST
// /control/{p}/seed {calendarId, count, recurring} and GET /control/{p}/events
// [?calendarId=] for one provider.
void register_calendar_control(ProviderStore& store, EventStore& events, EventKind kind);

// Microsoft Graph's calendar reads: the calendar view delta, instances, single events and
// $batch; and the Microsoft control routes over them.
void register_microsoft_events(ProviderStore& store);

}  // namespace zv::providers
