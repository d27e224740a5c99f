/*
 * Turns the instants an invoice stores into calendar days and fills those days in for rows that
 * lack them. Both fills take the same path: they collect the rows wanting days, work the days out,
 * then write them inside sync::without_journal_where_kept, telling sync::note_filled_here of each
 * row. Rows are picked by their NULL date columns, so a second run leaves the filled ones alone.
 */
#include "invoicing/periods.h"

#include <date/date.h>

#include <vector>

#include "core/log.h"
#include "core/zone.h"
#include "sync/journal.h"
#include "sync/merge.h"

namespace zv::invoicing {

namespace {
constexpr std::int64_t kMaxAbsUnix = 253'402'300'799;  // 9999-12-31T23:59:59Z
}  // namespace

std::string period_date_of(std::int64_t instant) {
  // Tested before any arithmetic, so the twelve hours added below cannot overflow.
  if (instant > kMaxAbsUnix || instant < -kMaxAbsUnix) return {};
  std::string here = local_day(instant);
  // The round trip tells whether the instant is a midnight here; any other time of day gives a
  // different start and falls through to the zone guess.
  if (day_start_of(here) == instant) return here;
  // A midnight of a zone UTC+12 to UTC-11 falls from noon UTC the day before to 11:00 UTC
  // that day: twelve hours on, it is within that UTC day.
  const auto day = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{instant + 12 * 3600}});
  // Denver's midnight of 2026-12-01 is 07:00 UTC; twelve hours on is 19:00 UTC, still the first.
  // Tarawa's (UTC+12) is noon UTC on 30 November, which becomes 00:00 UTC on the first.
  return date::format("%Y-%m-%d", day);
}

std::optional<PeriodDates> period_dates_of(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
  if (!start || !end || *end <= *start) return std::nullopt;
  return checked_period_dates(period_date_of(*start), period_date_of(*end));
}

std::optional<PeriodDates> checked_period_dates(const std::optional<std::string>& start,
                                                const std::optional<std::string>& end) {
  // Days in YYYY-MM-DD form sort as text in calendar order, so the plain string comparison is
  // enough once both have parsed.
  if (!start || !end || !parse_day_text(*start) || !parse_day_text(*end) || *end <= *start) return std::nullopt;
  return PeriodDates{*start, *end};
}

Result<std::int64_t> fill_period_dates(store::Db& db) {
  struct Row {
    std::string id;
    std::int64_t start = 0, end = 0;
  };
  std::vector<Row> rows;
  {
    // The rows are read to the end and the statement dropped before the updates change the same
    // table.
    auto st = ZV_TRY(db.prepare_cached(
        "SELECT id, period_start, period_end FROM invoices WHERE typeof(period_start) = 'integer'"
        " AND typeof(period_end) = 'integer' AND (period_start_date IS NULL OR period_end_date IS NULL)"));
    while (ZV_TRY(st.step())) rows.push_back({st.text(0), st.int64(1), st.int64(2)});
  }
  if (rows.empty()) return std::int64_t{0};
  auto write = [&]() -> Result<std::int64_t> {
    std::int64_t given = 0;
    for (const auto& r : rows) {
      const auto dates = period_dates_of(r.start, r.end);
      // A row whose instants give no valid period keeps its NULLs and is looked at again on the
      // next run.
      if (!dates) continue;
      // Both dates are written even when only one was NULL, so the pair comes from one reading.
      ZV_CHECK(db.execute("UPDATE invoices SET period_start_date = ?2, period_end_date = ?3 WHERE id = ?1", r.id,
                          dates->start, dates->end));
      // Counted straight after the UPDATE, before another call can run a statement of its own.
      given += db.changes();
      // This computer's reading of the period, no change of the user's to the invoice.
      ZV_CHECK(sync::note_filled_here(db, "invoices", r.id,
                                      Json{{"period_start_date", dates->start}, {"period_end_date", dates->end}}));
    }
    return given;
  };
  const auto given = ZV_TRY(sync::without_journal_where_kept(db, write));
  logf("invoicing: {} invoice period{} given their dates from {}", given, given == 1 ? "" : "s",
       local_zone_name().value_or("UTC"));
  return given;
}

std::string issue_day_of(std::int64_t instant) {
  if (instant > kMaxAbsUnix || instant < -kMaxAbsUnix) return {};
  return local_day(instant);
}

Result<std::int64_t> fill_issue_days(store::Db& db) {
  std::vector<std::pair<std::string, std::int64_t>> rows;
  {
    auto st = ZV_TRY(db.prepare_cached(
        "SELECT id, issue_date FROM invoices WHERE typeof(issue_date) = 'integer' AND issue_day IS NULL"));
    while (ZV_TRY(st.step())) rows.emplace_back(st.text(0), st.int64(1));
  }
  if (rows.empty()) return std::int64_t{0};
  auto write = [&]() -> Result<std::int64_t> {
    std::int64_t given = 0;
    for (const auto& [id, instant] : rows) {
      const auto day = issue_day_of(instant);
      if (day.empty()) continue;
      ZV_CHECK(db.execute("UPDATE invoices SET issue_day = ?2 WHERE id = ?1", id, day));
      given += db.changes();
      ZV_CHECK(sync::note_filled_here(db, "invoices", id, Json{{"issue_day", day}}));
    }
    return given;
  };
  const auto given = ZV_TRY(sync::without_journal_where_kept(db, write));
  logf("invoicing: {} issued invoice{} given their days from {}", given, given == 1 ? "" : "s",
       local_zone_name().value_or("UTC"));
  return given;
}

}  // namespace zv::invoicing
