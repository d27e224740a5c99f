#include "core/zone.h"

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "core/log.h"

namespace zv {

namespace {

using std::chrono::seconds;

const date::time_zone* utc() {
  static const date::time_zone* zone = zone_named("UTC");
  return zone;
}

// The zone name in a `TZ` text, in the forms the C library and the engines take a name in:
// "Area/City", ":Area/City", a path into the zone folder, and the "posix/" and "right/"
// copies of the database.
std::optional<std::string> zone_in_tz(std::string_view tz) {
  if (tz.starts_with(':')) tz.remove_prefix(1);
  if (tz.starts_with('/')) {
    const auto at = tz.find("/zoneinfo/");
    if (at == std::string_view::npos) return std::nullopt;
    tz.remove_prefix(at + 10);
  }
  for (std::string_view copy : {"posix/", "right/"}) {
    if (tz.starts_with(copy)) tz.remove_prefix(copy.size());
  }
  if (!zone_named(tz)) return std::nullopt;
  return std::string(tz);
}

// The system's zone is read again now and then: the user may change it while the program
// runs, and reading it (its link, or the file that names it) is too slow for every call.
constexpr auto kSystemZoneKept = std::chrono::seconds(60);

struct Reading {
  bool read = false;
  std::optional<std::string> tz;  // the `TZ` text it was made from; none when unset
  const date::time_zone* zone = nullptr;
  bool from_tz = false;
  bool named = false;  // `TZ` or the system named the zone (UTC does not stand in)
  std::chrono::steady_clock::time_point at{};
  std::string told;  // the last `TZ` text the log was told about
};

std::mutex& reading_mutex() {
  static std::mutex m;
  return m;
}
Reading& reading() {
  static Reading r;
  return r;
}

const date::time_zone* system_zone(std::string& failure) {
  try {
    return date::current_zone();
  } catch (const std::exception& e) {
    failure = e.what();
    return nullptr;
  }
}

// The zone for the `TZ` of now, and whether anything named it (UTC stands in when nothing
// does); `notice` gets a line for the log when this reading is one the log has not been
// told about.
std::pair<const date::time_zone*, bool> read_zone(std::string& notice) {
  const char* env = std::getenv("TZ");
  std::lock_guard l(reading_mutex());
  Reading& r = reading();
  const auto now = std::chrono::steady_clock::now();
  // Asked for with every day text: the same `TZ` is told without a copy of it.
  const bool same_tz = env ? r.tz && *r.tz == env : !r.tz;
  if (r.read && same_tz && (r.from_tz || now - r.at < kSystemZoneKept)) return {r.zone, r.named};
  const std::optional<std::string> tz = env ? std::optional<std::string>(env) : std::nullopt;
  r.read = true;
  r.tz = tz;
  r.at = now;
  r.from_tz = r.named = false;
  if (tz) {
    if (auto name = zone_in_tz(*tz)) {
      r.zone = zone_named(*name);
      r.from_tz = r.named = true;
      return {r.zone, r.named};
    }
  }
  std::string failure;
  r.zone = system_zone(failure);
  const std::string about = tz ? "TZ=" + *tz : std::string();
  if (!r.zone && r.told != about + "!") {
    r.told = about + "!";
    notice = tz ? fmt::format("time: TZ \"{}\" names no known zone and the system's zone cannot be read ({}) - days "
                              "are counted in UTC",
                              *tz, failure)
                : fmt::format("time: the system's zone cannot be read ({}) - days are counted in UTC", failure);
  } else if (r.zone && tz && r.told != about) {
    r.told = about;
    notice = fmt::format("time: TZ \"{}\" names no known zone - days are counted in the system's zone, {}", *tz,
                         r.zone->name());
  }
  r.named = r.zone != nullptr;
  if (!r.zone) r.zone = utc();
  return {r.zone, r.named};
}

}  // namespace

const date::time_zone* zone_named(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// The reading, with the log told outside the reading's lock (the log's sink may ask the
// time of day).
std::pair<const date::time_zone*, bool> current_reading() {
  std::string notice;
  const auto out = read_zone(notice);
  if (!notice.empty()) log_line(notice);
  return out;
}

}  // namespace

const date::time_zone* local_zone() { return current_reading().first; }

std::optional<std::string> local_zone_name() {
  const auto [zone, named] = current_reading();
  if (!named) return std::nullopt;
  return std::string(zone->name());
}

namespace {

date::sys_days local_days_of(std::int64_t instant, const date::time_zone* zone) {
  const date::sys_seconds at{seconds{instant}};
  try {
    return date::sys_days{date::floor<date::days>((zone ? zone : utc())->to_local(at)).time_since_epoch()};
  } catch (const std::exception&) {
    return date::floor<date::days>(at);
  }
}

}  // namespace

LocalDay local_day_parts(std::int64_t instant, const date::time_zone* zone) {
  const date::year_month_day ymd{local_days_of(instant, zone)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::string local_day(std::int64_t instant, const date::time_zone* zone) {
  return date::format("%Y-%m-%d", local_days_of(instant, zone));
}

std::string local_today(const Clock& clock) { return local_day(clock.now_seconds()); }

namespace {

// The instant of a local midnight: in a gap, when the clocks jumped; repeated, the first.
std::int64_t midnight_instant(const date::time_zone* zone, date::local_days day) {
  const auto info = zone->get_info(date::local_seconds{day});
  switch (info.result) {
    case date::local_info::nonexistent: return info.second.begin.time_since_epoch().count();
    case date::local_info::unique:
    case date::local_info::ambiguous: break;
  }
  return (date::local_seconds{day} - info.first.offset).time_since_epoch().count();
}

}  // namespace

std::int64_t day_start(std::int64_t instant, const date::time_zone* zone) {
  if (!zone) zone = utc();
  try {
    const auto day = date::floor<date::days>(zone->to_local(date::sys_seconds{seconds{instant}}));
    return midnight_instant(zone, day);
  } catch (const std::exception&) {
    return instant - ((instant % 86400) + 86400) % 86400;
  }
}

std::optional<LocalDay> parse_day_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const std::size_t at[3] = {0, 5, 8}, len[3] = {4, 2, 2};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = at[k]; i < at[k] + len[k]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v[k] = v[k] * 10 + (text[i] - '0');
    }
  }
  const date::year_month_day ymd{date::year{v[0]}, date::month{static_cast<unsigned>(v[1])},
                                 date::day{static_cast<unsigned>(v[2])}};
  if (!ymd.ok()) return std::nullopt;
  return LocalDay{v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2])};
}

std::optional<std::int64_t> day_start_of(std::string_view text, const date::time_zone* zone) {
  if (!zone) zone = utc();
  const auto day = parse_day_text(text);
  if (!day) return std::nullopt;
  try {
    return midnight_instant(zone, date::local_days{date::year{day->year} / date::month{day->month} / date::day{day->day}});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zv
