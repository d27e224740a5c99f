/*
 * Builds the JSON sent to Google or Outlook for one dirty entry, or decides that the entry stays
 * local. build_event_body settles the start and end first, then turns away repeat rules the target
 * cannot carry, and last fills in the provider's members through the small time helpers. Each
 * refusal marks the row "local_only" through set_entry_sync_state before it returns none, so a
 * refusal also writes to the database.
 */
#include "extcal/event_body.h"

#include "calendar/series.h"
#include "core/log.h"
#include "extcal/fields.h"
#include "extcal/link.h"
#include "extcal/outlook_recurrence.h"
#include "extcal/time_text.h"

namespace zv::extcal {

void set_entry_sync_state(store::Db& db, const std::string& id, std::string_view state) {
  // A named object, so that it stays alive until the update below has run.
  ExtcalApplying applying(db);
  (void)db.execute("UPDATE calendar_entries SET sync_state = ?2 WHERE id = ?1", id, state);
}

Json google_event_time(std::int64_t seconds, bool all_day, const std::optional<std::string>& zone, bool update) {
  if (all_day) {
    Json t = {{"date", entry_date_text(seconds)}};
    if (update) {
      t["dateTime"] = nullptr;
      t["timeZone"] = nullptr;
    }
    return t;
  }
  // The offset already fixes the instant. The zone name matters for a repeating event, which
  // Google expands in that zone, so an entry without one gets this machine's.
  Json t = {{"dateTime", utc_clock(seconds) + "+00:00"}, {"timeZone", zone.value_or(machine_zone())}};
  if (update) t["date"] = nullptr;
  return t;
}

Json graph_utc_time(std::int64_t seconds) { return {{"dateTime", utc_clock(seconds)}, {"timeZone", "UTC"}}; }

Json graph_all_day_time(std::int64_t seconds) {
  return {{"dateTime", entry_date_text(seconds) + "T00:00:00"}, {"timeZone", machine_zone()}};
}

std::optional<EventBody> build_event_body(store::Db& db, const DirtyEntryRow& row, bool microsoft) {
  EventBody out;
  bool all_day = row.all_day;
  // The day after an all-day start, by the calendar: a day is 23 or 25 hours long when the
  // clocks change.
  auto day_after = [](std::int64_t start) { return next_day_start(start).value_or(start + 86400); };
  if (row.start_unix) {
    out.start = *row.start_unix;
    // An all-day entry without an end is one day: an empty range is refused there.
    out.end = row.end_unix.value_or(all_day ? day_after(out.start) : out.start + 3600);
    // The end day is exclusive, and "%Y-%m-%d" texts sort as dates: start and end both on
    // 2024-03-10 give an end on 2024-03-11.
    if (all_day && entry_date_text(out.end) <= entry_date_text(out.start)) out.end = day_after(out.start);
  } else if (row.planned_date) {
    const auto day = parse_date_only(*row.planned_date);
    if (!day) {
      set_entry_sync_state(db, row.id, "local_only");
      return std::nullopt;
    }
    out.start = *day;
    out.end = day_after(out.start);
    // An entry with just a planned date goes out as an all-day event, whatever the row's own flag
    // says.
    all_day = true;
  } else {
    set_entry_sync_state(db, row.id, "local_only");
    return std::nullopt;
  }
  const bool rule = row.recurrence_rule && row.recurrence_rule->find_first_not_of(" \t\r\n") != std::string::npos;
  std::optional<GraphSeriesTimes> series;
  if (microsoft && rule) {
    // For a board task the conversion is skipped, so series stays empty and the refusal below
    // catches both cases.
    if (!row.has_project) series = graph_series_times(*row.recurrence_rule, out.start, out.end, all_day, row.tz);
    if (!series) {
      set_entry_sync_state(db, row.id, "local_only");
      logf("extcal: \"{}\" stays in Zorvane - {}", row.title,
           row.has_project ? "a repeating board task is not sent to Outlook" : "its repeat rule has no Outlook equivalent");
      return std::nullopt;
    }
  }
  // Google repeats by the rule text itself: only a rule this calendar expands is sent, so
  // both sides show the same dates.
  if (!microsoft && rule && !calendar::rule_expands(*row.recurrence_rule)) {
    set_entry_sync_state(db, row.id, "local_only");
    logf("extcal: \"{}\" stays in Zorvane - {}", row.title, "its repeat rule is not read here");
    return std::nullopt;
  }
  // writeback_base_unchanged takes this mark off a pulled title again, so the two must stay the
  // same bytes.
  const std::string title = row.completed ? "\u2713 " + row.title : row.title;
  const bool update = row.external_id.has_value();
  if (!microsoft) {
    out.body = {{"summary", title},
                {"start", google_event_time(out.start, all_day, row.tz, update)},
                {"end", google_event_time(out.end, all_day, row.tz, update)}};
    if (!update && row.notes) out.body["description"] = *row.notes;
    if (row.recurrence_rule) out.body["recurrence"] = Json::array({"RRULE:" + *row.recurrence_rule});
  } else {
    out.body = {{"subject", title},
                {"start", all_day ? graph_all_day_time(out.start) : graph_utc_time(out.start)},
                {"end", all_day ? graph_all_day_time(out.end) : graph_utc_time(out.end)},
                {"isAllDay", all_day}};
    // Replaces the plain times set just above, so it must come after them. out.start and out.end
    // keep the entry's own values.
    if (series) {
      out.body["start"] = series->start;
      out.body["end"] = series->end;
      out.body["recurrence"] = series->recurrence;
    }
    if (row.away) out.body["showAs"] = "oof";
    if (!update && row.notes) out.body["body"] = {{"contentType", "text"}, {"content", *row.notes}};
  }
  return out;
}

}  // namespace zv::extcal
