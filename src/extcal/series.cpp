/*
 * Edits or deletes a whole Outlook series from one of its stored dates, with Microsoft Graph
 * taking the change before the local rows do. Both commands follow one path: the guard reads the
 * entry under the database lock and copies what it finds into a SeriesTarget, then the token is
 * fetched and the request sent with that lock released. A new time needs an extra read of the
 * series, because the shift is applied to the series' own start and not to the edited date. After
 * Graph accepts, settle_locally takes the lock again for the local write, then pulls and tells the
 * listeners. An error before that point leaves the rows of the series as they were.
 */
#include "extcal/series.h"
// date::parse trips g++ 12's flow analysis inside the library (a false alarm).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <sstream>

#include "calendar/entry.h"
#include "calendar/series.h"
#include "commands/command.h"
#include "core/log.h"
#include "extcal/description.h"
#include "extcal/link.h"
#include "extcal/pull.h"
#include "extcal/services.h"
#include "extcal/tokens.h"
#include "store/db_state.h"
#include "store/transaction.h"
#include "sync/http.h"
#include "sync/session.h"
#include "timetrack/text.h"

namespace zv::extcal {

namespace {

using store::DbState;

// Changes A to Z and copies other bytes as they are, so the result does not depend on the locale
// and multi-byte UTF-8 characters pass through whole.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first `n` characters of a text: a character is a byte that does not continue a
// UTF-8 sequence, so a cut never splits one.
std::string first_characters(std::string_view text, std::size_t n) {
  // `count` is the number of characters begun so far, and the cut falls on the first byte of the
  // character after the nth. With n = 2, "aéb" (four bytes) is cut at byte 3 and gives "aé".
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (count == n) return std::string(text.substr(0, at));
    ++count;
  }
  return std::string(text);
}

// Without a session there is no account, and the guard then skips its teammate test instead of
// refusing.
std::optional<std::string> signed_in_account(commands::AppHandle& app) {
  auto* session = app.states().try_get<sync::SyncSession>();
  return session ? sync::current_account_id(*session) : std::nullopt;
}

// The row the guard decides on, in its column order.
struct SeriesRow {
  std::optional<std::string> workspace_id, external_provider, prov_series;
  std::optional<std::int64_t> start_unix;
  std::optional<std::string> attendee_emails, external_origin;
  std::optional<std::int64_t> is_organizer;
  std::optional<std::string> created_by;
};

std::optional<SeriesRow> read_series_row(store::Db& db, std::string_view entry_id) {
  auto st = db.prepare_cached(
      "SELECT workspace_id, external_provider, prov_series, start_unix, attendee_emails, external_origin, "
      "is_organizer, created_by FROM calendar_entries WHERE id = ?1");
  // A statement that cannot be prepared, bound or stepped gives the same empty result as a missing
  // row, so the guard answers kEntryGone for each of them.
  if (!st || !st->bind_all(std::string(entry_id))) return std::nullopt;
  auto found = st->step();
  if (!found || !*found) return std::nullopt;
  // NULL stays apart from 0, because 0 is a real instant (1970-01-01T00:00:00Z) for start_unix.
  auto opt_int = [&](int col) -> std::optional<std::int64_t> {
    if (st->is_null(col)) return std::nullopt;
    return st->int64(col);
  };
  // The indexes 0 to 7 follow the SELECT list above; a column put in the middle there moves every
  // index after it.
  SeriesRow row;
  row.workspace_id = st->opt_text(0);
  row.external_provider = st->opt_text(1);
  row.prov_series = st->opt_text(2);
  row.start_unix = opt_int(3);
  row.attendee_emails = st->opt_text(4);
  row.external_origin = st->opt_text(5);
  row.is_organizer = opt_int(6);
  row.created_by = st->opt_text(7);
  return row;
}

// The events collection's member for the series, both ids as one path segment each.
Result<std::string> series_url(commands::AppHandle& app, const SeriesTarget& target) {
  const auto origins = ZV_TRY(provider_endpoints(app));
  // Without the encoding, a slash inside an id would start a new path segment and the request
  // would address something else.
  return origins.microsoft_graph + "/v1.0/me/calendars/" + sync::percent_encode(target.calendar_id) + "/events/" +
         sync::percent_encode(target.prov_series);
}

sync::HttpRequest series_request(std::string method, const std::string& url, const std::string& token) {
  auto req = provider_request(std::move(method), url);
  // The client keeps this header out of every log line.
  req.headers.emplace_back("Authorization", "Bearer " + token);
  return req;
}

// The guard under the lock; the lock's own text when it is poisoned.
Result<SeriesTarget> guarded_target(commands::AppHandle& app, const std::string& entry_id,
                                    const std::optional<std::string>& account) {
  // The lock ends with this function. SeriesTarget owns its strings, so the caller can go on using
  // it during the HTTP calls that follow.
  auto l = app.states().get<DbState>().lock("extcal: series target");
  if (!l) return std::unexpected(l.error());
  return resolve_series_target(**l, entry_id, account);
}

// After Outlook took the change: the local write (skipped on a poisoned lock), the pull
// (its outcome ignored) and the calendar's events, after the lock.
template <typename Apply>
void settle_locally(commands::AppHandle& app, const SeriesTarget& target, Apply&& apply) {
  // The lock lives only as long as this if statement, so the pull and the event run after its
  // release. When it cannot be taken the command still succeeds, since Outlook already holds the
  // change.
  if (auto l = app.states().get<DbState>().lock("extcal: series apply")) apply(**l);
  if (auto pulled = extcal_pull(app, target.workspace_id); !pulled) {
    logf("extcal: pull after the series edit of {} failed - {}", target.workspace_id, pulled.error().message);
  }
  // Sent after a failed pull too, because the local write may already have changed rows that are
  // on screen.
  calendar::emit_calendar_changed_event(app, target.workspace_id);
}

}  // namespace

// ---- the guard -------------------------------------------------------------------------------

bool series_has_guests(const std::optional<std::string>& attendee_emails, std::string_view account_email) {
  if (!attendee_emails) return false;
  // With exceptions switched off, malformed text parses to a discarded value; that is not an
  // array, so it counts as no guests.
  const Json list = Json::parse(*attendee_emails, nullptr, false);
  if (!list.is_array()) return false;
  for (const auto& a : list) {
    if (!a.is_string()) return false;
  }
  for (const auto& a : list) {
    const std::string address = ascii_lowered(timetrack::trim_white_space(a.get_ref<const std::string&>()));
    // The empty test must come first, since front() needs at least one character. The comparison
    // relies on the caller passing the account in lower case, as only the list's side is lowered
    // here.
    if (address.empty() || address == account_email || address.front() == '(') continue;
    return true;
  }
  return false;
}

Result<SeriesTarget> resolve_series_target(store::Db& db, std::string_view entry_id,
                                           const std::optional<std::string>& account_id) {
  const auto row = read_series_row(db, entry_id);
  if (!row) return fail("{}", kEntryGone);
  if (!row->workspace_id) return fail("{}", kSeriesNoWorkspace);
  const std::string& ws = *row->workspace_id;
  // An empty optional is unequal to any text, so an entry with no provider is refused here
  // together with one from another provider.
  if (row->external_provider != "ms") return fail("{}", kSeriesNotOutlook);
  if (!row->prov_series) return fail("{}", kSeriesUnknown);
  const ExtcalBinding binding = extcal_binding(db, ws);
  // The entry's provider alone is not enough: the Workspace's present link must also be Outlook
  // and in working order. A status such as "needs_reauth" is refused here.
  if (binding.status != "connected" || binding.provider != "ms") return fail("{}", kSeriesNotConnected);
  // Lowered to meet what series_has_guests expects. Without the setting this is "", and then any
  // address on the list counts as a guest.
  const std::string me = ascii_lowered(extcal_setting(db, ws, "account_email").value_or(""));
  if (series_has_guests(row->attendee_emails, me)) return fail("{}", kSeriesHasGuests);
  // A missing is_organizer counts like 0, so such a row passes only when its origin is "local".
  if (row->is_organizer != 1 && row->external_origin != "local") return fail("{}", kSeriesSomeoneElses);
  // Compared only when both sides are known: a row without a creator and a signed-out user both
  // pass.
  if (row->created_by && account_id && *row->created_by != *account_id) return fail("{}", kSeriesTeammates);
  if (!binding.calendar_id) return fail("{}", kSeriesNoCalendar);
  // start_unix may still be empty here. Only a move in time needs it, so extcal_series_change
  // checks it there.
  return SeriesTarget{row->start_unix, ws, *binding.calendar_id, *row->prov_series};
}

// ---- times -----------------------------------------------------------------------------------

Result<Json> provider_zone_datetime(const date::time_zone* zone, std::string_view zone_text, std::int64_t instant) {
  using namespace std::chrono;
  // Graph writes four-digit years; anything outside them is no date it would take.
  constexpr std::int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // Tested before any calendar arithmetic, so extreme values such as INT64_MIN do not reach the
  // date library.
  if (!zone || instant < kFirst || instant > kLast) return fail("{}", kSeriesCannotConvert);
  try {
    const auto local = date::zoned_time<seconds>(zone, date::sys_seconds{seconds(instant)}).get_local_time();
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd{day};
    // The instant was in range, but the zone's offset can still push the local day out of it:
    // 9999-12-31T23:59:59Z is already in year 10000 one hour east of UTC.
    if (!ymd.ok() || ymd.year() < date::year{1} || ymd.year() > date::year{9999}) return fail("{}", kSeriesCannotConvert);
    return Json{{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", local)},
                {"timeZone", zone_text.empty() ? std::string("UTC") : std::string(zone_text)}};
  } catch (const std::exception&) {
    return fail("{}", kSeriesCannotConvert);
  }
}

// Works on instants and turns them into wall time only at the end. For a date at 1711962000 moved
// 3600 seconds later and made 1800 seconds long, a series starting 2024-03-18T09:00:00 in London
// gets the start 10:00:00 and the end 10:30:00 on that same day.
Result<std::pair<Json, Json>> series_time_values(const Json& series, std::int64_t entry_start, std::int64_t new_start,
                                                 std::int64_t new_end) {
  // Comes before the start is looked at, so an all-day answer without a start still gets the
  // all-day text. The contains tests are needed because operator[] on a const object requires the
  // key to exist.
  if (series.is_object() && series.contains("isAllDay") && series["isAllDay"] == true) return fail("{}", kSeriesAllDay);
  const Json* zone_value = nullptr;
  const Json* start_value = nullptr;
  if (series.is_object() && series.contains("start") && series["start"].is_object()) {
    const Json& start = series["start"];
    // A member of the wrong type is treated as absent: a zone that is not text falls back to UTC,
    // a start that is not text ends in kSeriesNoStart.
    if (start.contains("timeZone") && start["timeZone"].is_string()) zone_value = &start["timeZone"];
    if (start.contains("dateTime") && start["dateTime"].is_string()) start_value = &start["dateTime"];
  }
  const std::string zone_text = zone_value ? zone_value->get<std::string>() : "UTC";
  // Exact IANA names only: a Windows name would need a mapping Outlook alone knows for sure.
  const date::time_zone* zone = calendar::find_zone(zone_text);
  if (!zone) {
    return fail("This series keeps its time in a zone Zorvane cannot convert ({}). Change its time in Outlook.",
                zone_text);
  }
  if (!start_value) return fail("{}", kSeriesNoStart);
  std::string text = start_value->get<std::string>();
  // Graph may send fractions, as in "2024-03-18T09:00:00.0000000". They are cut off because the
  // pattern below reads whole seconds and anything left over is refused.
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  std::istringstream in(text);
  date::local_seconds wall{};
  in >> date::parse("%Y-%m-%dT%H:%M:%S", wall);
  // The whole text must be used up: a trailing "Z" or offset would leave characters unread and is
  // refused.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    return fail("input contains invalid characters");
  }
  std::int64_t series_start = 0;
  try {
    const auto info = zone->get_info(wall);
    // The wall time must name exactly one instant. In London 2024-03-31T01:30 does not exist and
    // 2024-10-27T01:30 happens twice, so both are refused.
    if (info.result != date::local_info::unique) return fail("{}", kSeriesStartInvalid);
    // The offset is local time minus UTC, hence the subtraction: 09:00 at offset 3600 is 08:00
    // UTC.
    series_start = wall.time_since_epoch().count() - info.first.offset.count();
  } catch (const std::exception&) {
    return fail("{}", kSeriesStartInvalid);
  }
  std::int64_t shift = 0, moved_start = 0, length = 0, moved_end = 0;
  // Signed overflow is undefined in C++, so every step is checked. The || keeps the addition from
  // running on a shift that was not computed.
  if (__builtin_sub_overflow(new_start, entry_start, &shift) || __builtin_add_overflow(series_start, shift, &moved_start)) {
    return fail("{}", kSeriesCannotConvert);
  }
  // An end before the start gives a series of zero length, not an error.
  if (new_end < new_start) {
    moved_end = moved_start;
  } else if (__builtin_sub_overflow(new_end, new_start, &length) || __builtin_add_overflow(moved_start, length, &moved_end)) {
    return fail("{}", kSeriesCannotConvert);
  }
  // A result beyond year 9999 passes the sums above and is refused in this conversion.
  Json start = ZV_TRY(provider_zone_datetime(zone, zone_text, moved_start));
  Json end = ZV_TRY(provider_zone_datetime(zone, zone_text, moved_end));
  return std::pair{std::move(start), std::move(end)};
}

// ---- local writes ----------------------------------------------------------------------------

void apply_series_change_locally(store::Db& db, std::string_view workspace_id, std::string_view series_id,
                                 const std::optional<std::string>& title, const std::optional<std::string>& notes) {
  // Held from before the savepoint opens until the function returns, so each row is updated while
  // the flag is set.
  ExtcalApplying applying(db);
  // One savepoint: a series is renamed on every date or on none; the pull that follows
  // brings Outlook's state either way.
  auto done = store::in_transaction(db, [&]() -> Result<void> {
    // A title that was not given is bound as NULL and COALESCE keeps the stored one. ?5 says
    // whether notes were given, so empty notes are stored while absent ones leave the column
    // alone.
    return db.execute(
        "UPDATE calendar_entries SET title = COALESCE(?3, title), notes = CASE WHEN ?5 THEN ?4 ELSE notes END, "
        "updated_at = ?6 WHERE workspace_id = ?1 AND external_provider = 'ms' AND prov_series = ?2",
        std::string(workspace_id), std::string(series_id), title, notes, notes.has_value(), now_seconds());
  });
  if (!done) {
    logf("CAL-SERIES: local update of series {} of {} failed, rows left as they were - {}", series_id, workspace_id,
         done.error().message);
  }
}

void delete_series_locally(store::Db& db, std::string_view workspace_id, std::string_view series_id) {
  ExtcalApplying applying(db);
  // One statement removes every row or none by itself, so no savepoint is opened. The workspace
  // condition keeps rows with the same series id in other Workspaces.
  if (auto done = db.execute(
          "DELETE FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms' AND prov_series = ?2",
          std::string(workspace_id), std::string(series_id));
      !done) {
    logf("CAL-SERIES: local delete of series {} of {} failed - {}", series_id, workspace_id, done.error().message);
  }
}

// ---- the commands ----------------------------------------------------------------------------

Result<void> extcal_series_change(commands::AppHandle& app, const SeriesChange& change) {
  const auto account = signed_in_account(app);
  const SeriesTarget target = ZV_TRY(guarded_target(app, change.entry_id, account));
  const std::string token = ZV_TRY(extcal_access_token(app, target.workspace_id));
  const std::string url = ZV_TRY(series_url(app, target));

  // A map ordered by member name, as the log line lists them.
  Json body = Json::object();
  std::optional<std::string> title;
  if (change.title) {
    std::string trimmed(timetrack::trim_white_space(*change.title));
    // A blank title counts as not given: it reaches neither the request nor the local rows.
    // Otherwise the same trimmed text goes to both.
    if (!trimmed.empty()) {
      body["subject"] = trimmed;
      title = std::move(trimmed);
    }
  }
  if (change.notes) body["body"] = {{"contentType", "text"}, {"content", *change.notes}};
  // A start or an end on its own is ignored, and any title or notes are still sent.
  if (change.start_unix && change.end_unix) {
    // A refusal from here on drops title and notes too, since everything travels in the one PATCH
    // below.
    if (!target.start_unix) return fail("{}", kSeriesNoTimeToMove);
    auto reply = provider_http_client().send(series_request("GET", url + "?$select=start,end,isAllDay", token));
    if (!reply) return fail("{}", reply.error().text);
    if (reply->status >= 400 && reply->status <= 599) {
      return fail("Outlook did not return the series ({}).", sync::status_error_text(reply->status, url));
    }
    if (!reply->body_read) return fail("{}", sync::kDecodeText);
    const Json series = ZV_TRY(sync::parse_reply_json(reply->body));
    auto [start, end] = ZV_TRY(series_time_values(series, *target.start_unix, *change.start_unix, *change.end_unix));
    body["start"] = std::move(start);
    body["end"] = std::move(end);
  }
  // Returning before settle_locally means no PATCH, no pull and no event.
  if (body.empty()) return {};

  auto req = series_request("PATCH", url, token);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body.dump();
  auto reply = provider_http_client().send(req);
  if (!reply) return fail("{}", reply.error().text);
  std::string members;
  // Only member names are logged, for example "body,subject"; the title and the notes stay out of
  // the log.
  for (const auto& [name, value] : body.items()) members += (members.empty() ? "" : ",") + name;
  logf("CAL-SERIES: PATCH series {} of {} ({}) -> HTTP {}", target.prov_series, target.workspace_id, members,
       reply->status);
  if (!reply->success()) {
    // Limits how much of Outlook's answer ends up in the message for the user.
    const std::string text = reply->body_read ? first_characters(reply->body, 200) : std::string();
    return fail("Outlook refused the change (HTTP {}). {}", reply->status, text);
  }
  // The new times are not written here; the dates get them from the pull.
  settle_locally(app, target, [&](store::Db& db) {
    apply_series_change_locally(db, target.workspace_id, target.prov_series, title, change.notes);
  });
  return {};
}

Result<void> extcal_series_delete(commands::AppHandle& app, const std::string& entry_id) {
  const auto account = signed_in_account(app);
  const SeriesTarget target = ZV_TRY(guarded_target(app, entry_id, account));
  const std::string token = ZV_TRY(extcal_access_token(app, target.workspace_id));
  const std::string url = ZV_TRY(series_url(app, target));
  auto reply = provider_http_client().send(series_request("DELETE", url, token));
  if (!reply) return fail("{}", reply.error().text);
  // Logged before the status is judged, so refused deletes leave a line as well.
  logf("CAL-SERIES: DELETE series {} of {} -> HTTP {}", target.prov_series, target.workspace_id, reply->status);
  // Gone already in Outlook is as good as deleted now.
  if (!reply->success() && reply->status != 404) return fail("Outlook refused the delete (HTTP {}).", reply->status);
  settle_locally(app, target,
                 [&](store::Db& db) { delete_series_locally(db, target.workspace_id, target.prov_series); });
  return {};
}

void register_series_commands(commands::Dispatcher& d) {
  using namespace commands;
  // The lambda fills SeriesChange by position, so its arguments must keep the order of that
  // struct's members; swapping title and notes would still compile.
  d.add(command("extcal_series_change", CommandKind::Async,
                params(Application{}, Arg<std::string>("entryId"), OptArg<std::string>("title"),
                       OptArg<std::string>("notes"), OptArg<std::int64_t>("startUnix"), OptArg<std::int64_t>("endUnix")),
                [](AppHandle& a, const std::string& id, const std::optional<std::string>& title,
                   const std::optional<std::string>& notes, std::optional<std::int64_t> start,
                   std::optional<std::int64_t> end) { return extcal_series_change(a, {id, title, notes, start, end}); }));
  d.add(command("extcal_series_delete", CommandKind::Async, params(Application{}, Arg<std::string>("entryId")),
                [](AppHandle& a, const std::string& id) { return extcal_series_delete(a, id); }));
}

}  // namespace zv::extcal
