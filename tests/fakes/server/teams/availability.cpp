// Working hours and free/busy. A person's busy time comes from intervals the control face
// plants and from the calendar records the sync group holds where the person takes part;
// only the intervals leave the server, never what the entries say.
#include <algorithm>
#include <filesystem>

#include "core/standin.h"
#include "teams/team_rules.h"

namespace zv::standin::teams {

namespace {

// Stores each account's working hours and works out when the members of a team are busy. A
// free/busy request reads the calendar bookings for the span once, then goes through the people
// asked for: for each member it adds the planted intervals, merges the lot and attaches the
// working hours or the default. The planted intervals and the hours live in the two tables here,
// which the control routes write to as well, while the calendar entries are read from the sync
// group's table.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS team_busy(
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL,
  start_unix INTEGER NOT NULL,
  end_unix INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS team_busy_account ON team_busy(account_id);
CREATE TABLE IF NOT EXISTS team_availability(
  account_id TEXT PRIMARY KEY,
  record TEXT NOT NULL);
)SQL";

// 120 days, or 10,368,000 seconds. A span of exactly this length is still accepted.
constexpr std::int64_t kMaxSpanSeconds = 120 * 86400;

// Built once on first use and shared by reference, so callers copy it into their replies.
const Json& default_availability() {
  static const Json d = {{"tz", "UTC"}, {"workStart", "09:00"}, {"workEnd", "17:30"}, {"workDays", {1, 2, 3, 4, 5}}};
  return d;
}

// The name becomes part of a file path, so it is checked first: a leading slash would replace the
// base directory when the paths are joined, and ".." would climb out of it. "Europe/Paris" passes
// if that file exists, while "Europe" is a directory and fails. UTC is accepted even on a machine
// without zone files.
bool known_zone(const std::string& tz) {
  if (tz == "UTC") return true;
  if (tz.empty() || tz.size() > 64 || tz.front() == '/' || tz.find("..") != std::string::npos) return false;
  if (!std::all_of(tz.begin(), tz.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '+'; }))
    return false;
  // With an error code the lookup answers false on a failure instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / tz, ec);
}

bool clock_time(const Json& v) {
  if (!v.is_string()) return false;
  const std::string t = v.get<std::string>();
  // The length is tested first, which makes the fixed positions valid, and the digits before the
  // conversion, so std::stoi cannot throw. "23:59" passes, "24:00" and "9:00" do not.
  if (t.size() != 5 || t[2] != ':' || !std::isdigit(static_cast<unsigned char>(t[0])) ||
      !std::isdigit(static_cast<unsigned char>(t[1])) || !std::isdigit(static_cast<unsigned char>(t[3])) ||
      !std::isdigit(static_cast<unsigned char>(t[4])))
    return false;
  return std::stoi(t.substr(0, 2)) < 24 && std::stoi(t.substr(3)) < 60;
}

// What is wrong with a working-hours record, none when it is good.
std::optional<std::string> availability_fault(const Json& r) {
  // The first fault found is returned and ends up as the detail of the 422 reply. The two times
  // are not compared with each other, so 22:00 to 06:00 is good, as is an empty list of days.
  if (!r.contains("tz") || !r["tz"].is_string() || !known_zone(r["tz"].get<std::string>())) return "unknown time zone";
  if (!r.contains("workStart") || !clock_time(r["workStart"])) return "workStart is not HH:MM";
  if (!r.contains("workEnd") || !clock_time(r["workEnd"])) return "workEnd is not HH:MM";
  if (!r.contains("workDays") || !r["workDays"].is_array()) return "workDays is not a list";
  for (const auto& d : r["workDays"])
    if (!d.is_number_integer() || d.get<std::int64_t>() < 0 || d.get<std::int64_t>() > 6) return "a day is not 0 to 6";
  return std::nullopt;
}

// Gives none both for an account without a row and for text that does not parse, so callers fall
// back to the default in either case. A planted record that parses is returned without being
// checked.
std::optional<Json> stored_availability(store::Db& db, const std::string& account) {
  auto text = must(db.query_value<std::string>("SELECT record FROM team_availability WHERE account_id = ?1", account));
  if (!text) return std::nullopt;
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// The account is the primary key, so a second store replaces the whole record; fields of the old
// one are not carried over.
void store_availability(store::Db& db, const std::string& account, const Json& record) {
  must(db.execute(
      "INSERT INTO team_availability(account_id, record) VALUES(?1, ?2) "
      "ON CONFLICT(account_id) DO UPDATE SET record = excluded.record",
      account, record.dump()));
}

using Interval = std::pair<std::int64_t, std::int64_t>;

// Sorting by start means each interval can only touch the last one kept. (10,20), (15,30),
// (30,40), (50,60) become (10,40), (50,60): intervals that meet are joined too. The larger end is
// kept because a short interval may lie inside a longer one.
std::vector<Interval> merged(std::vector<Interval> list) {
  std::sort(list.begin(), list.end());
  std::vector<Interval> out;
  for (const auto& i : list) {
    if (!out.empty() && i.first <= out.back().second) {
      out.back().second = std::max(out.back().second, i.second);
    } else {
      out.push_back(i);
    }
  }
  return out;
}

// A calendar entry's times and the accounts it keeps busy.
struct Booked {
  // Already cut to the requested span. An account may appear twice among the people, which does no
  // harm as it is merely searched for.
  Interval when;
  std::vector<std::string> people;
};

// A missing key, null, text or a fraction all count as no value, and the entry is then skipped.
std::optional<std::int64_t> whole(const Json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

// Reads entries of every scope, not just the team's, so a person's bookings in other workspaces
// and personal ones count as well.
std::vector<Booked> calendar_bookings(store::Db& db, std::int64_t from, std::int64_t to) {
  std::vector<Booked> out;
  auto st = must(db.prepare_cached(
      "SELECT scope, payload FROM sync_records WHERE collection = 'calendar_entries' AND deleted = 0 AND payload IS NOT NULL"));
  while (must(st.step())) {
    const Json p = Json::parse(st.text(1), nullptr, false);
    if (!p.is_object()) continue;
    const auto start = whole(p, "start_unix"), end = whole(p, "end_unix");
    // The bounds are half-open. For a span of 100 to 200, an entry from 50 to 150 is kept and cut
    // to 100 to 150, while one starting at 200 or ending at 100 is left out.
    if (!start || !end || *end <= *start || *end <= from || *start >= to) continue;
    Booked b{{std::max(*start, from), std::min(*end, to)}, {}};
    auto text = [&](const char* key) {
      auto it = p.find(key);
      return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string assignee = text("assignee_user_id");
    const std::string scope = st.text(0);
    // A personal entry keeps its account busy unless it is someone else's task.
    if (scope.rfind("acct:", 0) == 0 && (assignee.empty() || assignee == scope.substr(5))) b.people.push_back(scope.substr(5));
    // An assignee takes the creator's place: an entry made by A and assigned to B keeps B busy,
    // and A just if A is among the attendees.
    if (!assignee.empty()) b.people.push_back(assignee);
    else if (!text("created_by").empty()) b.people.push_back(text("created_by"));
    // The attendees may be a list or a text holding a JSON list, which is parsed a second time.
    // Anything else adds nobody.
    Json attendees = p.value("attendees", Json(nullptr));
    if (attendees.is_string()) attendees = Json::parse(attendees.get<std::string>(), nullptr, false);
    if (attendees.is_array())
      for (const auto& a : attendees)
        if (a.is_string()) b.people.push_back(a.get<std::string>());
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

// The handlers hold the context by reference, so it has to outlive them.
void register_availability(ServerContext& ctx) {
  ctx.schema(kSchema, {"team_busy", "team_availability"});
  // The tables declare no link to the accounts, so without this hook the rows would stay behind.
  ctx.on_account_delete([](store::Db& db, const std::string& id) {
    must(db.execute("DELETE FROM team_busy WHERE account_id = ?1", id));
    must(db.execute("DELETE FROM team_availability WHERE account_id = ?1", id));
  });

  ctx.api("GET /v1/me/availability", [&ctx](Request& req) {
    auto stored = stored_availability(ctx.db(), req.session->identity_id);
    return Reply::json(200, {{"availability", stored.value_or(default_availability())}, {"isDefault", !stored}});
  });

  ctx.api("POST /v1/me/availability", [&ctx](Request& req) {
    const Json record = req.object();
    // Checked before storing, so a refused record leaves the previous one in place.
    if (auto fault = availability_fault(record))
      return Reply::json(422, {{"error", "invalid_availability"}, {"detail", *fault}});
    store_availability(ctx.db(), req.session->identity_id, record);
    return Reply::json(200, {{"ok", true}, {"availability", record}});
  });

  ctx.api("POST /v1/teams/{ws}/freebusy", [&ctx](Request& req) {
    const Json body = req.object();
    if (!body.contains("accountIds") || !body["accountIds"].is_array()) throw InvalidBody{"\"accountIds\" must be a list"};
    std::vector<std::string> asked;
    for (const auto& a : body["accountIds"]) {
      if (!a.is_string()) throw InvalidBody{"\"accountIds\" holds texts"};
      // Repeated ids are dropped at their later positions, so a person is listed once, in the
      // order asked.
      if (std::find(asked.begin(), asked.end(), a.get<std::string>()) == asked.end()) asked.push_back(a.get<std::string>());
    }
    const std::int64_t from = need_int(body, "fromUnix"), to = need_int(body, "toUnix");
    const std::string ws = req.params.at("ws");
    // Membership of the caller is checked before the span is judged and before anyone's times are
    // read.
    need_member(ctx, req, ws);
    if (to <= from || to - from > kMaxSpanSeconds) return Reply::error(400, "invalid_span");

    store::Db& db = ctx.db();
    // Read once for all the people, since the query goes through the calendar entries of the whole
    // server.
    const auto bookings = calendar_bookings(db, from, to);
    Json people = Json::array();
    for (const auto& id : asked) {
      // Only the team's own members are looked up.
      if (!access(db, id, ws)) continue;
      std::vector<Interval> busy;
      auto st = must(db.prepare_cached(
          "SELECT start_unix, end_unix FROM team_busy WHERE account_id = ?1 AND end_unix > ?2 AND start_unix < ?3"));
      must(st.bind_all(id, from, to));
      while (must(st.step())) busy.emplace_back(std::max(st.int64(0), from), std::min(st.int64(1), to));
      // The cached statement is reset before the next person's round binds it to another id.
      st.reset();
      for (const auto& b : bookings)
        if (std::find(b.people.begin(), b.people.end(), id) != b.people.end()) busy.push_back(b.when);
      Json pairs = Json::array();
      // Each interval is appended as a two-number list, [start, end]. Merging also hides which of
      // the two sources a busy time came from.
      for (const auto& [s, e] : merged(std::move(busy))) pairs.push_back({s, e});
      Json person = {{"accountId", id}, {"email", email_of(ctx, id)}, {"busy", pairs},
                     {"availability", stored_availability(db, id).value_or(default_availability())}};
      // Without a display name the key is left out rather than sent as null.
      if (auto name = display_name(db, id)) person["name"] = *name;
      people.push_back(std::move(person));
    }
    return Reply::json(200, {{"people", people}});
  });

  // Busy intervals of an account: {accountId, busy: [[start, end], …], replace?}.
  ctx.control("POST /control/teams/busy", [&ctx](Request& req) {
    const Json body = req.object();
    const std::string account = need_string(body, "accountId");
    if (!body.contains("busy") || !body["busy"].is_array()) throw InvalidBody{"\"busy\" must be a list"};
    // All intervals are collected and checked before the first write, so one bad pair leaves the
    // table as it was.
    std::vector<Interval> add;
    for (const auto& pair : body["busy"]) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer() ||
          pair[1].get<std::int64_t>() <= pair[0].get<std::int64_t>())
        throw InvalidBody{"a busy interval is [start, end] with end after start"};
      add.emplace_back(pair[0].get<std::int64_t>(), pair[1].get<std::int64_t>());
    }
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    store::Db& db = ctx.db();
    // Without replace the intervals are added to those present. With it, an empty list clears the
    // account. Overlapping rows may be stored, as they are merged when read.
    if (body.contains("replace") && need_bool(body, "replace"))
      must(db.execute("DELETE FROM team_busy WHERE account_id = ?1", account));
    for (const auto& [s, e] : add)
      must(db.execute("INSERT INTO team_busy(account_id, start_unix, end_unix) VALUES(?1, ?2, ?3)", account, s, e));
    // The count is of the intervals in this request, not of all that the account now has.
    return Reply::json(200, {{"ok", true}, {"count", static_cast<std::int64_t>(add.size())}});
  });

  // Plants any working-hours object, unchecked, so that tests can try records the API
  // refuses.
  ctx.control("PUT /control/availability/{accountId}", [&ctx](Request& req) {
    const Json record = req.object();
    const std::string account = req.params.at("accountId");
    if (!ctx.identity_by_id(account)) return Reply::error(404, "no_such_account");
    store_availability(ctx.db(), account, record);
    return Reply::json(200, {{"ok", true}});
  });
}

}  // namespace zv::standin::teams
