#include "extcal/push.h"
// date::parse trips g++ 12's flow analysis inside the library (a false alarm).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "calendar/series.h"
#include "commands/command.h"
#include "calendar/services.h"
#include "core/log.h"
#include "extcal/fields.h"
#include "extcal/link.h"
#include "extcal/pull.h"
#include "extcal/services.h"
#include "extcal/tokens.h"
#include "notices/alerts.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "sync/http.h"
#include "sync/session.h"
#include "workspaces/window_registry.h"

namespace zv::extcal {

namespace {

using store::DbState;

// The rows this program may send: never exported and made by the signed-in account (or by
// nobody recorded, for the owner), or exported from here to the bound calendar without
// guests.
constexpr const char* kAuthoredRow =
    "((external_id IS NULL\n"
    "            AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1)))\n"
    "         OR (external_origin IS 'local' AND external_provider IS ?4\n"
    "            AND external_calendar_id IS ?5\n"
    "            AND (attendee_emails IS NULL OR attendee_emails = '[]')))";

bool is_int(const store::Stmt& st, int col) { return sqlite3_column_type(st.raw(), col) == SQLITE_INTEGER; }
bool is_text(const store::Stmt& st, int col) { return sqlite3_column_type(st.raw(), col) == SQLITE_TEXT; }
std::optional<std::int64_t> opt_int(const store::Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.int64(col);
}

std::string utc_date(std::int64_t seconds) {
  return date::format("%Y-%m-%d", date::floor<date::days>(date::sys_seconds{std::chrono::seconds(seconds)}));
}
std::string utc_clock(std::int64_t seconds) {
  return date::format("%Y-%m-%dT%H:%M:%S", date::sys_seconds{std::chrono::seconds(seconds)});
}
std::string machine_zone() { return calendar::local_time_zone().value_or("Europe/London"); }

// The first `n` characters (not bytes) of a reply, for log lines.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[at]);
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return std::string(text.substr(0, std::min(at, text.size())));
}

void set_entry_sync_state(store::Db& db, const std::string& id, std::string_view state) {
  ExtcalApplying applying(db);
  (void)db.execute("UPDATE calendar_entries SET sync_state = ?2 WHERE id = ?1", id, state);
}

// Imported entries, and exported ones that gained guests, change there only by consent:
// their dirty marks never reach the provider.
void settle_unpushable_dirty(store::Db& db, const std::string& ws) {
  ExtcalApplying applying(db);
  (void)db.execute(
      "UPDATE calendar_entries SET sync_state = 'synced' WHERE workspace_id = ?1 AND sync_state = 'dirty' "
      "AND external_id IS NOT NULL AND (external_origin IS NULL OR external_origin = 'provider' "
      "OR (attendee_emails IS NOT NULL AND attendee_emails <> '[]'))",
      ws);
}

struct Round {
  commands::AppHandle& app;
  std::string ws;
  std::string provider;  // "google" or "ms"
  std::string calendar_id;
  std::string token;
  std::string base;  // the events collection
  std::uint64_t sent = 0;
  bool stop = false;
  bool stop_creates = false;  // the calendar refused a create as read-only: the entry loop ends
  bool microsoft() const { return provider == "ms"; }
};

struct Sent {
  std::optional<sync::HttpResponse> reply;
  std::string transport_error;
};

Sent send(Round& r, std::string method, const std::string& url, const std::optional<Json>& body,
          const std::optional<std::string>& if_match = std::nullopt) {
  auto req = provider_request(std::move(method), url);
  // The token never reaches a log line: the client marks this header sensitive.
  req.headers.emplace_back("Authorization", "Bearer " + r.token);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body->dump();
  }
  if (if_match) req.headers.emplace_back("If-Match", *if_match);
  Sent out;
  auto reply = provider_http_client().send(req);
  if (!reply) out.transport_error = reply.error().text;
  else out.reply = std::move(*reply);
  return out;
}

bool rate_limited(const sync::HttpResponse& reply) {
  return reply.status == 429 || (reply.status == 403 && is_rate_limit_error(reply.body));
}

// Notes the strike with the reply's own wait and stops the round's sending.
void strike(Round& r, const sync::HttpResponse& reply) {
  std::optional<std::int64_t> after;
  for (const auto& v : reply.header_values("retry-after")) after = parse_retry_after(v, calendar::calendar_clock().now_ms());
  rate_limit_registry().note_rate_limit(r.ws, after);
  r.stop = true;
}

std::string etag_of(const Json& reply, bool microsoft) {
  const char* key = microsoft ? "@odata.etag" : "etag";
  return reply.is_object() && reply.contains(key) && reply[key].is_string() ? reply[key].get<std::string>() : "";
}

template <typename F>
void locked(Round& r, const char* why, F&& f) {
  auto l = r.app.states().get<DbState>().lock(why);
  if (!l) return;
  ExtcalApplying applying(**l);
  f(**l);
}

// ---- tombstones ------------------------------------------------------------------------------

EventCheck check_event(Round& r, const std::string& event_url) {
  const std::string url = event_url + (r.microsoft() ? "?$select=type,attendees,isOrganizer,organizer"
                                                     : "?fields=status,organizer,attendees");
  auto s = send(r, "GET", url, std::nullopt);
  if (!s.reply) return EventCheck::CheckFailed;
  const auto& reply = *s.reply;
  if (!r.microsoft() && reply.status == 403 && is_rate_limit_error(reply.body)) return EventCheck::RateLimited;
  const Json body = reply.success() ? Json::parse(reply.body, nullptr, false) : Json();
  const Json parsed = body.is_discarded() ? Json() : body;
  return r.microsoft() ? classify_graph_event(reply.status, parsed) : classify_google_event(reply.status, parsed);
}

void drain_tombstones(Round& r, const std::vector<TombstoneRow>& rows) {
  std::size_t left = rows.size();
  for (const auto& t : rows) {
    if (r.stop) break;
    --left;
    std::string url = r.base + "/" + sync::percent_encode(t.external_id);
    // The provider's copy first: a meeting that gained guests or another organiser since is
    // not deleted for them by an own delete, and a series master never goes from here.
    const auto verdict = check_event(r, url);
    const char* label = t.from_provider ? "consented delete" : "delete";
    const auto drop = [&] {
      locked(r, "extcal: push tombstone", [&](store::Db& db) {
        (void)db.execute("DELETE FROM extcal_tombstones WHERE provider = ?2 AND external_id = ?1", t.external_id,
                         r.provider);
      });
    };
    const std::string where = r.microsoft() ? "Outlook" : "Google Calendar";
    if (verdict == EventCheck::RateLimited) {
      rate_limit_registry().note_rate_limit(r.ws);
      r.stop = true;
      logf("CAL-WB: {} for {} kept for retry - rate limited at the check", label, t.external_id);
      if (left > 0) logf("CAL-WB: {} delete(s) kept for the next round - rate limited", left);
      break;
    }
    if (verdict == EventCheck::CheckFailed) continue;
    if (verdict == EventCheck::Gone) {
      drop();
      logf("CAL-WB: {} for {} dropped - gone already in {}", label, t.external_id, where);
      continue;
    }
    if (verdict == EventCheck::NotOrganiser) {
      drop();
      logf("CAL-WB: {} for {} dropped - not sent, not the organiser in {}", label, t.external_id, where);
      continue;
    }
    if (verdict == EventCheck::SeriesMaster) {
      drop();
      logf("CAL-WB: {} for {} dropped - refused: series master", label, t.external_id);
      continue;
    }
    if (verdict == EventCheck::HasGuests && !t.from_provider) {
      drop();
      logf("CAL-WB: {} for {} dropped - not sent, its {} copy has guests", label, t.external_id, where);
      continue;
    }
    // Guests hear of a delete the user agreed to; an own entry's delete is quiet.
    if (!r.microsoft() && t.from_provider) url += "?sendUpdates=all";
    auto s = send(r, "DELETE", url, std::nullopt);
    if (!s.reply) {
      logf("extcal: DELETE {} failed - {}", t.external_id, s.transport_error);
      continue;
    }
    const int status = s.reply->status;
    if (rate_limited(*s.reply)) {
      strike(r, *s.reply);
      logf("extcal: push {} - {} delete(s) kept for the next round", r.ws, left + 1);
      break;
    }
    const bool gone = s.reply->success() || status == 404 || status == 410;
    if (!gone) {
      logf("extcal: DELETE {} -> HTTP {}", t.external_id, status);
      continue;
    }
    if (s.reply->success() || status == 410) ++r.sent;
    locked(r, "extcal: push tombstone", [&](store::Db& db) {
      (void)db.execute("DELETE FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2", r.provider,
                       t.external_id);
    });
  }
}

// ---- create and update -----------------------------------------------------------------------

// Ends the round: the transport failed with no answer.
struct Cut {
  std::string error;
};

// The workspace's calendar takes no new entries from this account: marked once, told once,
// and no dirty entry is read again until another calendar is chosen.
void mark_calendar_read_only(Round& r) {
  r.stop_creates = true;
  std::string name;
  locked(r, "extcal: push read-only", [&](store::Db& db) {
    name = extcal_setting(db, r.ws, "calendar_name").value_or("");
    if (name.empty()) name = "this calendar";
    put_extcal_setting(db, r.ws, "readonly", name);
  });
  logf("extcal: push {} - calendar \"{}\" is read-only", r.ws, name);
  const std::string body = fmt::format(
      "{} will not let this account add entries to \"{}\". Entries made in Zorvane stay in Zorvane. Pick a calendar "
      "you can edit with Change calendar, or ask for edit access and reconnect.",
      r.microsoft() ? "Outlook" : "Google Calendar", name);
  notices::alert_or_hold(r.app, notices::workspace_name_by_id(r.app, r.ws), "Calendar is read-only", body, "alert");
}

std::optional<Cut> create_event(Round& r, const DirtyEntryRow& row, const EventBody& body) {
  auto s = send(r, "POST", r.base, body.body);
  if (!s.reply) return Cut{s.transport_error};
  const auto& reply = *s.reply;
  if (reply.success()) {
    const Json j = Json::parse(reply.body, nullptr, false);
    const std::string id = j.is_object() && j.contains("id") && j["id"].is_string() ? j["id"].get<std::string>() : "";
    bool linked = false;
    if (!id.empty()) {
      locked(r, "extcal: push create", [&](store::Db& db) {
        linked = static_cast<bool>(db.execute(
            "UPDATE calendar_entries SET external_provider = ?2, external_id = ?3, etag = ?4, "
            "external_calendar_id = ?5, external_origin = 'local', sync_state = 'synced', prov_notes = ?6 "
            "WHERE id = ?1",
            row.id, r.provider, id, etag_of(j, r.microsoft()), r.calendar_id, row.notes));
        linked = linked && db.changes() == 1;
      });
    }
    ++r.sent;
    if (!linked) {
      // Sending it again would make a second event there.
      locked(r, "extcal: push create", [&](store::Db& db) { set_entry_sync_state(db, row.id, "local_only"); });
      logf("extcal: \"{}\" created at {} but not linked here - kept in Zorvane", row.title,
           r.microsoft() ? "Outlook" : "Google Calendar");
    }
    return std::nullopt;
  }
  logf("extcal: POST \"{}\" -> HTTP {}: {}", row.title, reply.status, first_chars(reply.body, 300));
  if (is_read_only_refusal(r.microsoft(), reply.status, first_chars(reply.body, 300))) {
    mark_calendar_read_only(r);
    return std::nullopt;
  }
  if (rate_limited(reply)) {
    strike(r, reply);
    return std::nullopt;
  }
  const int st = reply.status;
  if (st >= 400 && st < 500 && st != 401 && st != 403 && st != 408 && st != 429) {
    locked(r, "extcal: push create", [&](store::Db& db) { set_entry_sync_state(db, row.id, "local_only"); });
  }
  return std::nullopt;
}

std::optional<Cut> update_event(Round& r, const DirtyEntryRow& row, const EventBody& body) {
  const std::string url = r.base + "/" + sync::percent_encode(*row.external_id);
  auto s = send(r, "PATCH", url, body.body, row.etag && !row.etag->empty() ? row.etag : std::nullopt);
  if (!s.reply) return Cut{s.transport_error};
  const auto& reply = *s.reply;
  std::string fields;
  for (const auto& [k, v] : body.body.items()) fields += (fields.empty() ? "" : ",") + k;
  logf("extcal: PATCH \"{}\" ({}) -> HTTP {}", row.title, fields, reply.status);
  const int st = reply.status;
  if (reply.success()) {
    const Json j = Json::parse(reply.body, nullptr, false);
    locked(r, "extcal: push update", [&](store::Db& db) {
      (void)db.execute("UPDATE calendar_entries SET etag = COALESCE(?2, etag), sync_state = 'synced' WHERE id = ?1",
                       row.id, etag_of(j, r.microsoft()).empty() ? std::nullopt : std::optional(etag_of(j, r.microsoft())));
    });
    ++r.sent;
  } else if (st == 404 || st == 410) {
    // Deleted there: the entry goes here too, without a tombstone.
    locked(r, "extcal: push update", [&](store::Db& db) {
      (void)db.execute("DELETE FROM calendar_entries WHERE id = ?1", row.id);
    });
    ++r.sent;
  } else if (rate_limited(reply)) {
    strike(r, reply);
  } else if (st == 412) {
    // Changed there since: the next pull brings the provider's copy.
  } else if (st >= 400 && st < 500 && st != 401 && st != 403 && st != 408) {
    locked(r, "extcal: push update", [&](store::Db& db) { set_entry_sync_state(db, row.id, "synced"); });
  }
  return std::nullopt;
}

}  // namespace

EventCheck classify_google_event(int status, const Json& body) {
  if (status >= 200 && status <= 299) {
    if (!body.is_object()) return EventCheck::CheckFailed;
    if (body.value("status", Json()) == "cancelled") return EventCheck::Gone;
    if (auto o = body.find("organizer"); o != body.end() && !(o->is_object() && o->value("self", Json()) == true)) {
      return EventCheck::NotOrganiser;
    }
    return attendee_emails_json(body, ProviderKind::google) ? EventCheck::HasGuests : EventCheck::Clear;
  }
  if (status == 404 || status == 410) return EventCheck::Gone;
  if (status == 429) return EventCheck::RateLimited;
  return EventCheck::CheckFailed;
}

EventCheck classify_graph_event(int status, const Json& body) {
  if (status >= 200 && status <= 299) {
    if (!body.is_object()) return EventCheck::CheckFailed;
    if (body.value("type", Json()) == "seriesMaster") return EventCheck::SeriesMaster;
    if (body.value("isOrganizer", Json()) == false) return EventCheck::NotOrganiser;
    return attendee_emails_json(body, ProviderKind::microsoft) ? EventCheck::HasGuests : EventCheck::Clear;
  }
  if (status == 404 || status == 410) return EventCheck::Gone;
  if (status == 429) return EventCheck::RateLimited;
  return EventCheck::CheckFailed;
}

bool is_read_only_refusal(bool microsoft, int status, std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (microsoft) return status == 400 && lower.find("read-only calendar") != std::string::npos;
  return status == 403 &&
         (lower.find("writer access") != std::string::npos || lower.find("requiredaccesslevel") != std::string::npos);
}

// ---- work lists -------------------------------------------------------------------------------

Result<std::vector<DirtyEntryRow>> read_dirty_entries(store::Db& db, const std::string& ws,
                                                      const std::optional<std::string>& account_id, bool owner,
                                                      const std::string& provider, const std::string& calendar_id) {
  // Oldest change first: a row that keeps failing never starves newer ones behind it.
  const std::string sql = std::string(
                              "SELECT id, external_id, etag, title, notes, start_unix, end_unix,\n"
                              "                    all_day, tz, recurrence_rule, planned_date,\n"
                              "                    completed_at IS NOT NULL, away, project_id IS NOT NULL,\n"
                              "                    prov_notes\n"
                              "             FROM calendar_entries\n"
                              "             WHERE workspace_id = ?1 AND type IN ('event', 'task')\n"
                              "               AND sync_state = 'dirty'\n"
                              "               AND ") +
                          kAuthoredRow + "\n             ORDER BY updated_at, rowid\n             LIMIT 50";
  auto st = db.prepare(sql);
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(ws, account_id, owner ? 1 : 0, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<DirtyEntryRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!is_text(*st, 0) || !is_text(*st, 3) || !is_int(*st, 7) || !is_int(*st, 11) || !is_int(*st, 12) ||
        !is_int(*st, 13)) {
      continue;
    }
    DirtyEntryRow r;
    r.id = st->text(0);
    r.external_id = st->opt_text(1);
    r.etag = st->opt_text(2);
    r.title = st->text(3);
    r.notes = st->opt_text(4);
    r.start_unix = opt_int(*st, 5);
    r.end_unix = opt_int(*st, 6);
    r.all_day = st->int64(7) != 0;
    r.tz = st->opt_text(8);
    r.recurrence_rule = st->opt_text(9);
    r.planned_date = st->opt_text(10);
    r.completed = st->int64(11) != 0;
    r.away = st->int64(12) != 0;
    r.has_project = st->int64(13) != 0;
    r.prov_notes = st->opt_text(14);
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<TombstoneRow>> read_tombstones(store::Db& db, const std::string& ws, const std::string& provider,
                                                  const std::string& calendar_id) {
  auto st = db.prepare(
      "SELECT external_id, origin IS 'provider' FROM extcal_tombstones\n"
      "                     WHERE provider = ?2 AND workspace_id = ?1 AND calendar_id IS ?3");
  if (!st) return fail(st.error().message);
  if (auto b = st->bind_all(ws, provider, calendar_id); !b) return fail(b.error().message);
  std::vector<TombstoneRow> out;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    if (!is_text(*st, 0)) continue;
    out.push_back({st->text(0), st->int64(1) != 0});
  }
  return out;
}

// ---- bodies -----------------------------------------------------------------------------------

namespace {

std::string trim_ascii(std::string_view t) {
  const auto a = t.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string_view::npos) return {};
  const auto b = t.find_last_not_of(" \t\r\n\f\v");
  return std::string(t.substr(a, b - a + 1));
}
std::string upper_ascii(std::string t) {
  for (auto& c : t) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return t;
}
std::optional<std::uint32_t> read_unsigned(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 4294967295ULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}
std::optional<std::int32_t> read_signed(std::string_view t) {
  bool negative = false;
  if (t.starts_with('+') || t.starts_with('-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}
std::optional<std::string> index_name(std::int32_t position) {
  switch (position) {
    case 1: return "first";
    case 2: return "second";
    case 3: return "third";
    case 4: return "fourth";
    case -1: return "last";
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> graph_day_name(std::string_view code) {
  static constexpr std::pair<const char*, const char*> kDays[] = {{"MO", "monday"},   {"TU", "tuesday"},
                                                                  {"WE", "wednesday"}, {"TH", "thursday"},
                                                                  {"FR", "friday"},   {"SA", "saturday"},
                                                                  {"SU", "sunday"}};
  for (const auto& [c, name] : kDays) {
    if (code == c) return name;
  }
  return std::nullopt;
}

std::optional<ByDayItem> parse_byday_item(std::string_view item) {
  const std::string t = trim_ascii(item);
  if (t.size() < 2) return std::nullopt;
  for (unsigned char c : t) {
    if (c >= 0x80) return std::nullopt;
  }
  auto day = graph_day_name(std::string_view(t).substr(t.size() - 2));
  if (!day) return std::nullopt;
  ByDayItem out{std::nullopt, *day};
  if (t.size() > 2) {
    out.ordinal = read_signed(std::string_view(t).substr(0, t.size() - 2));
    if (!out.ordinal) return std::nullopt;
  }
  return out;
}

std::optional<Json> graph_recurrence(std::string_view rule_text, const std::string& start_date) {
  std::string text = trim_ascii(rule_text);
  if (text.size() >= 6 && text.starts_with("RRULE:")) text = text.substr(6);
  static const std::vector<std::string> kNames = {"FREQ",     "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH",
                                                  "BYSETPOS", "WKST",     "COUNT", "UNTIL"};
  std::map<std::string, std::string> parts;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto semi = text.find(';', at);
    const std::string piece = trim_ascii(std::string_view(text).substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    at = semi == std::string::npos ? text.size() + 1 : semi + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string name = upper_ascii(trim_ascii(std::string_view(piece).substr(0, eq)));
    const std::string value = upper_ascii(trim_ascii(std::string_view(piece).substr(eq + 1)));
    if (name.empty() || std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return std::nullopt;
    if (!parts.emplace(name, value).second) return std::nullopt;
  }
  if (parts.empty()) return std::nullopt;
  auto part = [&](const char* n) -> const std::string* {
    auto it = parts.find(n);
    return it == parts.end() ? nullptr : &it->second;
  };
  std::uint32_t interval = 1;
  if (auto* v = part("INTERVAL")) {
    auto n = read_unsigned(*v);
    if (!n || *n == 0) return std::nullopt;
    interval = *n;
  }
  std::vector<ByDayItem> days;
  if (auto* v = part("BYDAY")) {
    std::size_t p = 0;
    while (true) {
      const auto comma = v->find(',', p);
      auto item = parse_byday_item(std::string_view(*v).substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      if (!item) return std::nullopt;
      days.push_back(*item);
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
  }
  std::optional<std::int32_t> month_day, month, setpos;
  for (auto [name, slot] : {std::pair{"BYMONTHDAY", &month_day}, std::pair{"BYMONTH", &month}, std::pair{"BYSETPOS", &setpos}}) {
    if (auto* v = part(name)) {
      *slot = read_signed(*v);
      if (!*slot) return std::nullopt;
    }
  }
  std::string first_day = "monday";
  if (auto* v = part("WKST")) {
    auto d = graph_day_name(*v);
    if (!d) return std::nullopt;
    first_day = *d;
  }
  const std::string* freq = part("FREQ");
  if (!freq || (*freq != "DAILY" && *freq != "WEEKLY" && *freq != "MONTHLY" && *freq != "YEARLY")) return std::nullopt;

  std::istringstream in(start_date);
  date::sys_days start{};
  in >> date::parse("%Y-%m-%d", start);
  if (in.fail()) return std::nullopt;
  const date::year_month_day ymd{start};
  static constexpr const char* kWeek[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  const std::string start_weekday = kWeek[date::weekday(start).c_encoding()];
  const int start_day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  const int start_month = static_cast<int>(static_cast<unsigned>(ymd.month()));

  auto day_list = [&] {
    Json list = Json::array();
    for (const auto& d : days) {
      if (std::find(list.begin(), list.end(), Json(d.day)) == list.end()) list.push_back(d.day);
    }
    return list;
  };
  auto any_ordinal = [&] {
    return std::any_of(days.begin(), days.end(), [](const ByDayItem& d) { return d.ordinal.has_value(); });
  };
  // The relative patterns' days and index.
  auto relative = [&](Json& pattern) -> bool {
    std::optional<std::string> index;
    if (!setpos && days.size() == 1 && days[0].ordinal) {
      pattern["daysOfWeek"] = Json::array({days[0].day});
      index = index_name(*days[0].ordinal);
    } else if (setpos && !any_ordinal()) {
      pattern["daysOfWeek"] = day_list();
      index = index_name(*setpos);
    }
    if (!index) return false;
    pattern["index"] = *index;
    return true;
  };
  Json pattern;
  const bool has_days = part("BYDAY") != nullptr;
  if (*freq == "DAILY") {
    if (month_day || month || setpos) return std::nullopt;
    if (!has_days) {
      pattern = {{"type", "daily"}, {"interval", interval}};
    } else {
      if (interval != 1 || any_ordinal()) return std::nullopt;
      pattern = {{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", day_list()}, {"firstDayOfWeek", first_day}};
    }
  } else if (*freq == "WEEKLY") {
    if (month_day || month || setpos || any_ordinal()) return std::nullopt;
    pattern = {{"type", "weekly"},
               {"interval", interval},
               {"daysOfWeek", has_days ? day_list() : Json::array({start_weekday})},
               {"firstDayOfWeek", first_day}};
  } else if (*freq == "MONTHLY") {
    if (!has_days) {
      if (month || setpos || (month_day && (*month_day < 1 || *month_day > 31))) return std::nullopt;
      pattern = {{"type", "absoluteMonthly"}, {"interval", interval}, {"dayOfMonth", month_day.value_or(start_day)}};
    } else {
      if (month || month_day) return std::nullopt;
      pattern = {{"type", "relativeMonthly"}, {"interval", interval}};
      if (!relative(pattern)) return std::nullopt;
    }
  } else {
    if (month && (*month < 1 || *month > 12)) return std::nullopt;
    if (!has_days) {
      if (setpos || (month_day && (*month_day < 1 || *month_day > 31))) return std::nullopt;
      pattern = {{"type", "absoluteYearly"},
                 {"interval", interval},
                 {"dayOfMonth", month_day.value_or(start_day)},
                 {"month", month.value_or(start_month)}};
    } else {
      if (month_day) return std::nullopt;
      pattern = {{"type", "relativeYearly"}, {"interval", interval}, {"month", month.value_or(start_month)}};
      if (!relative(pattern)) return std::nullopt;
    }
  }
  Json range = {{"startDate", start_date}};
  const std::string* count = part("COUNT");
  const std::string* until = part("UNTIL");
  if (count && until) return std::nullopt;
  if (count) {
    auto n = read_unsigned(*count);
    if (!n || *n == 0) return std::nullopt;
    range["type"] = "numbered";
    range["numberOfOccurrences"] = *n;
  } else if (until) {
    if (until->size() < 8) return std::nullopt;
    std::istringstream u(until->substr(0, 8));
    date::sys_days end{};
    u >> date::parse("%Y%m%d", end);
    if (u.fail() || end < start) return std::nullopt;
    range["type"] = "endDate";
    range["endDate"] = date::format("%Y-%m-%d", end);
  } else {
    range["type"] = "noEnd";
  }
  return Json{{"pattern", pattern}, {"range", range}};
}

Json google_event_time(std::int64_t seconds, bool all_day, const std::optional<std::string>& zone, bool update) {
  if (all_day) {
    Json t = {{"date", utc_date(seconds)}};
    if (update) {
      t["dateTime"] = nullptr;
      t["timeZone"] = nullptr;
    }
    return t;
  }
  Json t = {{"dateTime", utc_clock(seconds) + "+00:00"}, {"timeZone", zone.value_or(machine_zone())}};
  if (update) t["date"] = nullptr;
  return t;
}

Json graph_utc_time(std::int64_t seconds) { return {{"dateTime", utc_clock(seconds)}, {"timeZone", "UTC"}}; }

Json graph_all_day_time(std::int64_t seconds) {
  return {{"dateTime", utc_date(seconds) + "T00:00:00"}, {"timeZone", machine_zone()}};
}

namespace {

const date::time_zone* zone_or_null(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::optional<GraphSeriesTimes> graph_series_times(const std::string& rule, std::int64_t start, std::int64_t end,
                                                   bool all_day, const std::optional<std::string>& tz) {
  std::string zone_name = "UTC";
  const date::time_zone* zone = nullptr;
  if (tz && (zone = zone_or_null(*tz))) zone_name = *tz;
  else if (auto m = calendar::local_time_zone(); m && (zone = zone_or_null(*m))) zone_name = *m;
  else zone = zone_or_null("UTC");
  if (!zone) return std::nullopt;
  const date::sys_seconds s{std::chrono::seconds(start)}, e{std::chrono::seconds(end)};
  GraphSeriesTimes out;
  std::string start_date;
  if (all_day) {
    start_date = utc_date(start);
    out.start = graph_all_day_time(start);
    out.end = graph_all_day_time(end);
  } else {
    const auto ls = date::zoned_time<std::chrono::seconds>(zone, s).get_local_time();
    const auto le = date::zoned_time<std::chrono::seconds>(zone, e).get_local_time();
    start_date = date::format("%Y-%m-%d", date::floor<date::days>(ls));
    out.start = {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", ls)}, {"timeZone", zone_name}};
    out.end = {{"dateTime", date::format("%Y-%m-%dT%H:%M:%S", le)}, {"timeZone", zone_name}};
  }
  // Outlook's range ends on a date of the series' zone: an UNTIL instant in UTC is read
  // there first, or the last date of an evening series in the Americas would be lost.
  std::string text = rule;
  const std::string upper = upper_ascii(text);
  if (auto at = upper.find("UNTIL="); at != std::string::npos && !all_day) {
    const auto v = at + 6;
    const auto stop = upper.find(';', v);
    const std::string value = upper.substr(v, stop == std::string::npos ? std::string::npos : stop - v);
    if (value.size() == 16 && value.back() == 'Z') {
      std::istringstream in(value);
      date::sys_seconds u{};
      in >> date::parse("%Y%m%dT%H%M%SZ", u);
      if (!in.fail()) {
        const auto local = date::zoned_time<std::chrono::seconds>(zone, u).get_local_time();
        text.replace(v, value.size(), date::format("%Y%m%d", date::floor<date::days>(local)));
      }
    }
  }
  auto rec = graph_recurrence(text, start_date);
  if (!rec) return std::nullopt;
  out.recurrence = std::move(*rec);
  return out;
}

std::optional<EventBody> build_event_body(store::Db& db, const DirtyEntryRow& row, bool microsoft) {
  EventBody out;
  bool all_day = row.all_day;
  if (row.start_unix) {
    out.start = *row.start_unix;
    // An all-day entry without an end is one day: an empty range is refused there.
    out.end = row.end_unix.value_or(out.start + (all_day ? 86400 : 3600));
    if (all_day && out.end <= out.start) out.end = out.start + 86400;
  } else if (row.planned_date) {
    std::istringstream in(*row.planned_date);
    date::sys_days day{};
    in >> date::parse("%Y-%m-%d", day);
    if (in.fail()) {
      set_entry_sync_state(db, row.id, "local_only");
      return std::nullopt;
    }
    out.start = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count();
    out.end = out.start + 86400;
    all_day = true;
  } else {
    set_entry_sync_state(db, row.id, "local_only");
    return std::nullopt;
  }
  const bool rule = row.recurrence_rule && row.recurrence_rule->find_first_not_of(" \t\r\n") != std::string::npos;
  std::optional<GraphSeriesTimes> series;
  if (microsoft && rule) {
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

// ---- the round --------------------------------------------------------------------------------

sync::ExtcalPushOutcome extcal_push(commands::AppHandle& app, const std::string& ws) {
  auto claim = claim_extcal_round(ws);
  if (!claim) {
    logf("extcal: push {} skipped - round already in flight", ws);
    return {};
  }
  if (const auto left = rate_limit_registry().rate_limit_cooldown_left(ws); left > 0) {
    logf("extcal: push {} skipped - rate-limit cooldown {}s left", ws, left);
    return {};
  }
  workspaces::note_recent_action(app, "extcal push " + ws);
  std::optional<std::string> account_id;
  if (auto* session = app.states().try_get<sync::SyncSession>()) account_id = sync::current_account_id(*session);
  bool owner = false;
  if (auto* cache = app.states().try_get<sync::MembershipCache>(); cache && sync::membership_cache_ready(*cache)) {
    const auto role = sync::cached_workspace_role(*cache, ws);
    owner = !role || *role == "owner";
  }

  Round r{app, ws, "google", {}, {}, {}};
  std::vector<DirtyEntryRow> dirty;
  std::vector<TombstoneRow> tombstones;
  {
    auto l = app.states().get<DbState>().lock("extcal: push");
    if (!l) return {0, "poisoned lock: another task failed inside"};
    store::Db& db = **l;
    if (store::get_app_setting(db, extcal_key(ws, "status")) != "connected") return {};
    auto cal = extcal_setting(db, ws, "calendar_id");
    if (!cal) return {0, "no calendar bound"};
    r.calendar_id = *cal;
    r.provider = is_microsoft(extcal_setting(db, ws, "provider")) ? "ms" : "google";
    // Queued work of another calendar or provider is never sent.
    drop_stale_extcal_queues(db, ws);
    if (writeback_pref(db, ws) == "never") {
      if (const auto dropped = purge_extcal_queues(db, ws); dropped > 0) {
        logf("CAL-WB: {} is set to never - {} waiting consented change(s) dropped", ws, dropped);
      }
    }
    settle_unpushable_dirty(db, ws);
    const bool exporting = extcal_setting(db, ws, "export_local") != "0";
    if (!exporting) (void)settle_local_exports(db, ws, account_id, owner);
    auto t = read_tombstones(db, ws, r.provider, r.calendar_id);
    if (!t) return {0, t.error().message};
    tombstones = std::move(*t);
    // A calendar that refused writes is left alone until another one is chosen.
    if (exporting && !extcal_setting(db, ws, "readonly")) {
      auto d = read_dirty_entries(db, ws, account_id, owner, r.provider, r.calendar_id);
      if (!d) return {0, d.error().message};
      dirty = std::move(*d);
    }
  }
  if (dirty.empty() && tombstones.empty()) return {};
  logf("extcal: push {} - {} dirty, {} tombstones, {} consented", ws, dirty.size(), tombstones.size(), 0);

  auto token = extcal_access_token(app, ws);
  if (!token) return {0, token.error().message};
  r.token = std::move(*token);
  auto origins = provider_endpoints(app);
  if (!origins) return {0, origins.error().message};
  r.base = r.microsoft()
               ? origins->microsoft_graph + "/v1.0/me/calendars/" + sync::percent_encode(r.calendar_id) + "/events"
               : origins->google_api + "/calendar/v3/calendars/" + sync::percent_encode(r.calendar_id) + "/events";

  drain_tombstones(r, tombstones);
  for (const auto& row : dirty) {
    if (r.stop || r.stop_creates) break;
    std::optional<EventBody> body;
    {
      auto l = app.states().get<DbState>().lock("extcal: push body");
      if (!l) return {r.sent, "poisoned lock: another task failed inside"};
      body = build_event_body(**l, row, r.microsoft());
    }
    if (!body) continue;
    auto cut = row.external_id ? update_event(r, row, *body) : create_event(r, row, *body);
    // What was sent before the failure still counts for the callers.
    if (cut) return {r.sent, cut->error};
  }
  if (!r.stop && r.sent > 0) rate_limit_registry().clear_rate_limit(ws);
  return {r.sent, std::nullopt};
}

void register_extcal_push(commands::StateRegistry& states) {
  sync::sync_seams(states).extcal_push = [](commands::AppHandle& app, const std::string& ws) {
    return extcal_push(app, ws);
  };
}

// ---- sync now ---------------------------------------------------------------------------------

namespace {

// What the workspace's entries look like before the passes, for the debug log.
void log_entry_states(commands::AppHandle& app, const std::string& ws) {
  auto l = app.states().get<DbState>().lock("extcal: sync-now states");
  if (!l) return;
  auto st = (*l)->prepare(
      "SELECT type, COALESCE(sync_state, 'null'), COUNT(*) FROM calendar_entries WHERE workspace_id = ?1 "
      "GROUP BY type, sync_state ORDER BY type, sync_state");
  if (!st || !st->bind_all(ws)) return;
  std::string list;
  while (true) {
    auto more = st->step();
    if (!more) return;
    if (!*more) break;
    list += fmt::format("{}{}/{}={}", list.empty() ? "" : ", ", st->text(0), st->text(1), st->int64(2));
  }
  logf("extcal: entry states \u2014 {}", list);
}

}  // namespace

Result<std::uint64_t> extcal_sync_now(commands::AppHandle& app, const std::string& ws) {
  logf("extcal: sync-now {}", ws);
  log_entry_states(app, ws);
  const auto pushed = extcal_push(app, ws);
  if (pushed.error) logf("extcal: sync-now push failed \u2014 {}", *pushed.error);
  auto pulled = extcal_pull(app, ws);
  if (!pulled) {
    logf("extcal: sync-now pull failed \u2014 {}", pulled.error().message);
    if (pushed.count > 0) app.emit("calendar-changed", nullptr);
    return std::unexpected(pulled.error());
  }
  const std::uint64_t sum = pushed.count + *pulled;
  if (sum > 0) app.emit("calendar-changed", nullptr);
  return sum;
}

void register_extcal_push_commands(commands::Dispatcher& d) {
  using namespace commands;
  d.add(command("extcal_sync_now", CommandKind::Async, params(Application{}, IdArg("workspaceId")),
                [](AppHandle& a, const std::string& ws) { return extcal_sync_now(a, ws); }));
}

}  // namespace zv::extcal
