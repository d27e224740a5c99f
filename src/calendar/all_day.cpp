#include "calendar/all_day.h"

#include <date/date.h>

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "core/zone.h"
#include "sync/journal.h"
#include "sync/merge.h"

namespace zv::calendar {

namespace {

constexpr std::int64_t kMaxAbsUnix = 253'402'300'799;  // 9999-12-31T23:59:59Z

std::string utc_date_of(std::int64_t instant) {
  const auto day = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{instant}});
  return date::format("%Y-%m-%d", day);
}

}  // namespace

std::string all_day_date_of(std::int64_t instant) {
  if (instant > kMaxAbsUnix || instant < -kMaxAbsUnix) return {};
  if (((instant % 86400) + 86400) % 86400 == 0) return utc_date_of(instant);
  return local_day(instant);
}

std::optional<std::string> next_date(std::string_view day) {
  const auto d = parse_day_text(day);
  if (!d) return std::nullopt;
  const date::sys_days next =
      date::sys_days{date::year{d->year} / date::month{d->month} / date::day{d->day}} + date::days{1};
  return date::format("%Y-%m-%d", next);
}

std::optional<AllDayDates> all_day_dates_of(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!start) return std::nullopt;
  AllDayDates out{all_day_date_of(*start), {}};
  const auto first = parse_day_text(out.start);
  if (!first) return std::nullopt;
  // As many days as the span holds, rounded: a day is 23 or 25 hours when the clocks
  // change, and midnights of another zone are hours off this one's.
  std::int64_t days = 1;
  if (end && *end > *start && *end <= kMaxAbsUnix) days = std::max<std::int64_t>(1, (*end - *start + 43200) / 86400);
  const date::sys_days from{date::year{first->year} / date::month{first->month} / date::day{first->day}};
  out.end = date::format("%Y-%m-%d", from + date::days{days});
  return out;
}

std::optional<AllDayDates> moved_dates(const std::optional<AllDayDates>& was, std::int64_t start,
                                       std::optional<std::int64_t> end) {
  if (end || !was) return all_day_dates_of(start, end);
  const auto from = parse_day_text(was->start), to = parse_day_text(was->end);
  auto out = all_day_dates_of(start, std::nullopt);
  if (!from || !to || !out) return out;
  auto days = [](const LocalDay& d) { return date::sys_days{date::year{d.year} / date::month{d.month} / date::day{d.day}}; };
  const auto length = days(*to) - days(*from);
  const auto first = parse_day_text(out->start);
  if (!first || length.count() < 1) return out;
  out->end = date::format("%Y-%m-%d", days(*first) + length);
  return out;
}

std::optional<AllDayDates> checked_dates(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  if (!start || !end || !parse_day_text(*start) || !parse_day_text(*end) || *end <= *start) return std::nullopt;
  return AllDayDates{*start, *end};
}

std::optional<DayInstants> instants_of_dates(const AllDayDates& dates) {
  const auto start = day_start_of(dates.start);
  const auto end = day_start_of(dates.end);
  if (!start || !end || *end <= *start) return std::nullopt;
  return DayInstants{*start, *end};
}

void place_all_day(bool all_day, const std::optional<std::string>& start_date, const std::optional<std::string>& end_date,
                   std::optional<std::int64_t>& start, std::optional<std::int64_t>& end) {
  if (!all_day) return;
  const auto dates = checked_dates(start_date, end_date);
  if (!dates) return;
  if (auto placed = instants_of_dates(*dates)) {
    start = placed->start;
    end = placed->end;
  }
}

Result<std::int64_t> fill_all_day_dates(store::Db& db) {
  struct Row {
    std::string id;
    std::optional<std::int64_t> start, end;
  };
  std::vector<Row> rows;
  {
    auto st = ZV_TRY(db.prepare_cached(
        "SELECT id, start_unix, end_unix FROM calendar_entries"
        " WHERE all_day = 1 AND start_unix IS NOT NULL AND (start_date IS NULL OR end_date IS NULL)"));
    while (ZV_TRY(st.step())) {
      Row r{st.text(0), std::nullopt, std::nullopt};
      if (!st.is_null(1)) r.start = st.int64(1);
      if (!st.is_null(2)) r.end = st.int64(2);
      rows.push_back(std::move(r));
    }
  }
  if (rows.empty()) return std::int64_t{0};
  auto write = [&]() -> Result<std::int64_t> {
    std::int64_t given = 0;
    for (const auto& r : rows) {
      const auto dates = all_day_dates_of(r.start, r.end);
      if (!dates) continue;
      ZV_CHECK(db.execute("UPDATE calendar_entries SET start_date = ?2, end_date = ?3 WHERE id = ?1", r.id,
                          dates->start, dates->end));
      given += db.changes();
      // This computer's reading of the entry, not the user's change of it: a change of its
      // other fields waiting here is not one of its days too.
      ZV_CHECK(sync::note_filled_here(db, "calendar_entries", r.id,
                                      Json{{"start_date", dates->start}, {"end_date", dates->end}}));
    }
    return given;
  };
  const auto given = ZV_TRY(sync::without_journal_where_kept(db, write));
  const auto zone = local_zone_name();
  logf("calendar: {} all-day entr{} given their dates from {}", given, given == 1 ? "y" : "ies",
       zone.value_or("UTC"));
  return given;
}

}  // namespace zv::calendar
