/*
 * Turns provider JSON into the plain values of an entry and compares pulled values with stored
 * ones. The event readers go through the member helpers, which give none for a missing or wrongly
 * typed value. Day-only text becomes the start of a local day through parse_date_only, and
 * entry_date_text leads from such an instant back to its day, which is how all-day times are
 * stepped and compared. Only set_entry_attendees touches the database.
 */
#include "extcal/fields.h"

#include <date/date.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>


#include "calendar/series.h"
#include "core/all_day_days.h"
#include "core/encode.h"
#include "core/zone.h"
#include "extcal/time_text.h"

namespace zv::extcal {

// The pointer leads into obj, so it holds only while obj lives unchanged. A member whose value is
// JSON null is still found and is not reported as nullptr.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
std::optional<std::string> string_member(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}
std::optional<bool> bool_member(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

namespace {

// Takes exactly n ASCII digits, with no sign or space, and writes out only on success.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::optional<std::int64_t> days_of(int y, int m, int d) {
  using namespace date;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Refuses dates that do not exist, such as 30 February, before they are turned into days since
  // 1970-01-01.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd).time_since_epoch().count();
}

}  // namespace

std::optional<std::int64_t> parse_date_only(std::string_view s) { return day_start_of(s); }

std::optional<std::int64_t> parse_graph_date_only(std::string_view s) {
  // Without this check the cut to ten characters would accept "2024-03-10x". The time of day after
  // the separator is not looked at.
  if (s.size() > 10 && s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  return parse_date_only(s.substr(0, 10));
}

std::optional<std::int64_t> next_day_start(std::int64_t instant) {
  // Going through the date text makes the step one calendar day and accepts a midnight of another
  // zone; the result is the local start of the next day.
  const auto day = parse_ymd(entry_date_text(instant));
  if (!day) return std::nullopt;
  return parse_date_only(day_text(*day + date::days{1}));
}

std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // Twenty characters are the 19 of date and time plus at least a "Z", which keeps the fixed
  // positions read below inside the text.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, mo) ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  if (se == 60) se = 59;
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t from = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A point needs at least one digit after it. The fraction is then dropped, not rounded.
    if (at == from) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    if (at + 1 != s.size()) return std::nullopt;
  } else if (s[at] == '+' || s[at] == '-') {
    int oh, om;
    // The length test comes first: it refuses trailing text and keeps the reads up to at + 5 in
    // range.
    if (at + 6 != s.size() || !digits(s, at + 1, 2, oh) || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  auto days = days_of(y, mo, d);
  if (!days) return std::nullopt;
  // The offset is subtracted to reach UTC: 09:00 with -05:00 has an offset of -18000, which gives
  // 14:00.
  return *days * 86400 + h * 3600 + mi * 60 + se - offset;
}

EventTime provider_event_time(const Json* time) {
  EventTime t;
  if (!time || !time->is_object()) return t;
  // A "dateTime" string decides alone: when it cannot be read, the result keeps its zone but has
  // no time, and "date" is not tried.
  if (auto dt = string_member(*time, "dateTime")) {
    t.tz = string_member(*time, "timeZone");
    if (auto u = parse_rfc3339(*dt)) {
      t.has_time = true;
      t.instant = *u;
    }
    return t;
  }
  if (auto d = string_member(*time, "date")) {
    // Set before parsing, so an unreadable date still reports an all-day time, with has_time
    // false.
    t.all_day = true;
    if (auto u = parse_date_only(*d)) {
      t.has_time = true;
      t.instant = *u;
    }
  }
  return t;
}

bool google_event_blocks_time(const Json& event) {
  if (string_member(event, "transparency") == "transparent") return false;
  const Json* attendees = member(event, "attendees");
  if (!attendees || !attendees->is_array()) return true;
  for (const auto& a : *attendees) {
    // The user's own entry decides, and a missing answer counts as not declined. Other guests'
    // answers play no part.
    if (bool_member(a, "self") == true) return string_member(a, "responseStatus") != "declined";
  }
  return true;
}

GraphBlocks graph_event_blocks_time(const Json& event) {
  const auto show_as = string_member(event, "showAs");
  if (show_as == "free") return {false, false};
  GraphBlocks out;
  if (const Json* rs = member(event, "responseStatus"); rs && rs->is_object()) {
    out.blocks = string_member(*rs, "response") != "declined";
  }
  // Set apart from blocks: a declined "oof" event does not block time but still reports away.
  out.away = show_as == "oof";
  return out;
}

std::optional<std::string> google_recurrence_rule(const Json* recurrence) {
  // More than one line is refused as a whole, since keeping just the rule would lose, say, the
  // dates an EXDATE line takes out.
  if (!recurrence || !recurrence->is_array() || recurrence->size() != 1 || !(*recurrence)[0].is_string()) {
    return std::nullopt;
  }
  const std::string line = (*recurrence)[0].get<std::string>();
  if (line.size() < 6 || !line.starts_with("RRULE:")) return std::nullopt;
  std::string rule = line.substr(6);
  // Only what the calendar itself can step is stored as a series; the rest is read
  // occurrence by occurrence.
  if (rule.empty() || rule.find_first_of("\r\n") != std::string::npos || !calendar::rule_expands(rule)) {
    return std::nullopt;
  }
  return rule;
}

std::string trimmed_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t from = 0, to = u.length();
  // Steps by code point, as a character may take two UTF-16 units. Text that is all white space
  // ends with from equal to to, hence empty.
  while (from < to) {
    const UChar32 c = u.char32At(from);
    if (!u_isUWhiteSpace(c)) break;
    from += U16_LENGTH(c);
  }
  while (to > from) {
    const int32_t last = u.moveIndex32(to, -1);
    if (!u_isUWhiteSpace(u.char32At(last))) break;
    to = last;
  }
  icu::UnicodeString cut = u.tempSubStringBetween(from, to);
  // The root locale keeps the result the same on all machines; Turkish rules would turn "I" into a
  // dotless letter and addresses would no longer match.
  cut.toLower(icu::Locale::getRoot());
  std::string out;
  cut.toUTF8String(out);
  return out;
}

std::optional<std::string> attendee_emails_json(const Json& event, ProviderKind kind) {
  const Json* attendees = member(event, "attendees");
  if (!attendees || !attendees->is_array()) return std::nullopt;
  const bool ms = kind == ProviderKind::microsoft;
  // The user's own address, known only when the user is the organizer. It is normalized like the
  // guests' addresses, so letter case does not matter in the comparison.
  std::optional<std::string> own;
  if (const Json* org = member(event, "organizer")) {
    if (ms) {
      if (bool_member(event, "isOrganizer") == true) {
        if (const Json* ea = member(*org, "emailAddress")) {
          if (auto a = string_member(*ea, "address")) own = trimmed_lower(*a);
        }
      }
    } else if (bool_member(*org, "self") == true) {
      if (auto e = string_member(*org, "email")) own = trimmed_lower(*e);
    }
  }
  std::vector<std::string> kept;
  for (const auto& a : *attendees) {
    // Google flags the user's own guest entry. For Microsoft the flag is not read, so a user who
    // is merely invited stays in the list.
    if (!ms && bool_member(a, "self") == true) continue;
    std::optional<std::string> address;
    if (ms) {
      if (const Json* ea = member(a, "emailAddress")) address = string_member(*ea, "address");
    } else {
      address = string_member(a, "email");
    }
    if (!address) continue;
    std::string norm = trimmed_lower(*address);
    if (own && norm == *own) continue;
    kept.push_back(std::move(norm));
  }
  if (kept.empty()) return std::nullopt;
  return write_json_string_array(kept);
}

DeltaItemKind graph_delta_item_kind(const Json& item) {
  auto id = string_member(item, "id");
  if (!id || id->empty()) return {};
  // Tested before the type, so a removed item is reported as Removed whatever else it carries.
  if (member(item, "@removed")) return {DeltaItemKind::Removed, *id, std::nullopt};
  auto master = string_member(item, "seriesMasterId");
  if (master && master->empty()) master.reset();
  if (auto type = string_member(item, "type")) {
    if (*type == "seriesMaster") return {DeltaItemKind::SeriesMaster, *id, std::nullopt};
    return {DeltaItemKind::Event, *id, master};
  }
  // Reached only without a "type" string. A recurrence object then marks a master, unless the item
  // names a master of its own.
  if (!master) {
    if (const Json* r = member(item, "recurrence"); r && r->is_object()) {
      return {DeltaItemKind::SeriesMaster, *id, std::nullopt};
    }
  }
  return {DeltaItemKind::Event, *id, master};
}

namespace {

// Years the date arithmetic handles comfortably.
constexpr std::int64_t kMaxAbsUnix = 253'402'300'799;  // 9999-12-31T23:59:59Z

}  // namespace

std::string entry_date_text(std::int64_t instant) { return all_day_date_of(instant); }

std::optional<std::string> occurrence_date_text(std::optional<std::int64_t> instant, bool all_day) {
  if (!instant) return std::nullopt;
  if (all_day) return entry_date_text(*instant);
  // Bounds a timed instant before the zone conversion; an all-day one has returned above.
  if (*instant > kMaxAbsUnix || *instant < -kMaxAbsUnix) return std::nullopt;
  return calendar::local_date(calendar::default_zone(), *instant);
}

bool same_moment(std::optional<std::int64_t> a, std::optional<std::int64_t> b, bool all_day) {
  if (!a || !b) return false;
  if (all_day) return entry_date_text(*a) == entry_date_text(*b);
  return *a == *b;
}

namespace {

// Works on bytes, unlike trimmed_lower. The casts are needed because isspace is undefined for
// negative values, which the bytes of UTF-8 text can be.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

bool writeback_base_unchanged(const std::vector<std::string>& fields, const WritebackBase& base,
                              const PulledFields& pulled) {
  bool title = false, time = false;
  for (const auto& f : fields) {
    if (f == "title") title = true;
    if (f == "start" || f == "end" || f == "all_day") time = true;
  }
  // With neither a title nor a time waiting there is nothing to compare, and the answer is false.
  if (!title && !time) return false;
  if (title) {
    if (!base.title) return false;
    std::string_view p = pulled.title;
    // The mark is three bytes in UTF-8 and the space is the fourth.
    if (p.starts_with("\xE2\x9C\x93 ")) p.remove_prefix(4);
    if (trim_ws(*base.title) != trim_ws(p)) return false;
    if (!time) return true;
  }
  // One waiting time field brings in all three: with just "start" waiting, a moved end also gives
  // false. A start or end missing on either side never matches.
  if (!base.all_day || *base.all_day != pulled.all_day) return false;
  return same_moment(base.start, pulled.start, pulled.all_day) && same_moment(base.end, pulled.end, pulled.all_day);
}

std::int64_t set_entry_attendees(store::Db& db, std::string_view entry_id, const std::optional<std::string>& list) {
  std::optional<std::string> value = list;
  if (value && (value->empty() || *value == "[]")) value.reset();
  constexpr const char* kX =
      "CASE WHEN ?2 IS NOT NULL THEN ?2 WHEN attendee_emails IS NULL OR attendee_emails = '[]' THEN ?3 "
      "ELSE attendee_emails END";
  // The new value is computed again in the condition, so a row that would stay the same is not
  // updated and not counted. IS NOT is used because <> with a NULL yields NULL and would skip the
  // row.
  const std::string sql = std::string("UPDATE calendar_entries SET attendee_emails = ") + kX +
                          ", sync_state = 'synced' WHERE id = ?1 AND (attendee_emails IS NOT " + kX +
                          " OR sync_state IS NOT 'synced')";
  if (!db.execute(sql, std::string(entry_id), value, std::string("[\"(series)\"]"))) return 0;
  // Must directly follow the update, as another write would replace the count.
  return db.changes();
}

}  // namespace zv::extcal
