#include "extcal/google_pull.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <date/date.h>

#include "calendar/services.h"
#include "core/log.h"
#include "core/uuid.h"
#include "core/utf8.h"
#include "extcal/link.h"
#include "extcal/pull.h"
#include "extcal/services.h"
#include "extcal/time_text.h"
#include "extcal/tokens.h"
#include "store/db_state.h"
#include "store/transaction.h"
#include "sync/http.h"

namespace zv::extcal {

using store::DbState;

std::string google_time_text(std::int64_t seconds) { return utc_clock(seconds) + "+00:00"; }

ProviderEvent google_provider_event(const Json& item, const std::string& id, bool with_rule) {
  ProviderEvent e;
  e.provider_id = id;
  e.title = string_member(item, "summary").value_or("(no title)");
  e.notes = string_member(item, "description");
  e.etag = string_member(item, "etag");
  const EventTime start = provider_event_time(item, "start");
  if (start.has_time) e.start = start.instant;
  e.all_day = start.all_day;
  e.tz = start.tz;
  const EventTime end = provider_event_time(item, "end");
  if (end.has_time) e.end = end.instant;
  if (with_rule) e.rule = google_recurrence_rule(member(item, "recurrence"));
  e.attendee_emails = attendee_emails_json(item, ProviderKind::google);
  e.blocks_time = google_event_blocks_time(item);
  e.away = false;
  if (const Json* org = member(item, "organizer")) {
    e.is_organizer = bool_member(*org, "self").value_or(false);
  } else {
    e.is_organizer = true;
  }
  return e;
}

std::int64_t delete_google_entry(store::Db& db, const std::string& ws, const std::string& provider_id,
                                 bool any_origin) {
  auto id = db.query_value<std::string>(
      std::string("SELECT id FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1"
                  " AND workspace_id = ?2") +
          (any_origin ? "" : " AND COALESCE(external_origin, 'provider') = 'provider'"),
      provider_id, ws);
  if (!id || !*id) return 0;
  // The entry's own pieces go with it: an override or a tag link of a gone event is noise.
  (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", **id);
  (void)db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", **id);
  if (!db.execute("DELETE FROM calendar_entries WHERE id = ?1", **id)) return 0;
  return db.changes();
}

std::int64_t drop_google_master(store::Db& db, const std::string& ws, const std::string& series_id) {
  return delete_google_entry(db, ws, series_id, false);
}

std::int64_t drop_google_instance_rows(store::Db& db, const std::string& ws, const std::string& series_id) {
  std::string pattern;
  for (char c : series_id) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += "\\_%";
  const auto from = static_cast<std::int64_t>(series_id.size() + 2);
  // The range over "{id}_" keeps the lookup on the index (LIKE with ESCAPE cannot use it);
  // the LIKE and GLOB still decide, literally. Their overrides and tag links go too.
  const std::string low = series_id + "_", high = series_id + "`";
  const char* where =
      " WHERE workspace_id = ?1 AND external_provider = 'google' AND external_id >= ?4 AND external_id < ?5"
      " AND external_id LIKE ?2 ESCAPE '\\' AND substr(external_id, ?3) GLOB '[0-9]*'";
  (void)db.execute(std::string("DELETE FROM calendar_overrides WHERE master_id IN (SELECT id FROM calendar_entries") +
                       where + ")",
                   ws, pattern, from, low, high);
  (void)db.execute(std::string("DELETE FROM entry_tags WHERE entry_id IN (SELECT id FROM calendar_entries") + where + ")",
                   ws, pattern, from, low, high);
  if (!db.execute(std::string("DELETE FROM calendar_entries") + where, ws, pattern, from, low, high)) return 0;
  return db.changes();
}

bool refresh_authored_attendee_emails(store::Db& db, const std::string& ws, const std::string& provider_id,
                                      const Json& event) {
  const auto list = attendee_emails_json(event, ProviderKind::google);
  auto r = db.execute(
      "UPDATE calendar_entries SET attendee_emails = ?3,"
      " sync_state = CASE WHEN ?3 IS NOT NULL THEN 'synced' ELSE sync_state END"
      " WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2 AND external_origin IS 'local'",
      provider_id, ws, list);
  return r && db.changes() > 0;
}

namespace {

std::optional<std::string> usable_id(const Json& item) {
  auto id = string_member(item, "id");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Writes the override unless the same one is stored; whether it changed anything.
bool put_override(store::Db& db, const std::string& master, std::int64_t occurrence, const std::string& action,
                  const std::optional<std::string>& title, std::optional<std::int64_t> start,
                  std::optional<std::int64_t> end) {
  auto same = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM calendar_overrides WHERE master_id = ?1 AND occurrence_unix = ?2 AND action = ?3"
      " AND title IS ?4 AND start_unix IS ?5 AND end_unix IS ?6",
      master, occurrence, action, title, start, end);
  if (same && *same && **same == 1) return false;
  (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1 AND occurrence_unix = ?2", master, occurrence);
  (void)db.execute(
      "INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, start_unix, end_unix)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      uuid_v4(), master, occurrence, action, title, start, end);
  return true;
}

}  // namespace

namespace {

// The first pass over a listing's items: events and series masters stored or removed; the
// series the calendar cannot step go into `series`.
template <class Items>
void google_events_pass(store::Db& db, const Items& items, const std::string& ws, std::uint64_t& applied,
                        std::vector<std::string>& series, const std::optional<std::string>& account_id) {
  for (const auto& item : items) {
    auto id = usable_id(item);
    if (!id || member(item, "recurringEventId")) continue;
    if (string_member(item, "status") == "cancelled") {
      applied += static_cast<std::uint64_t>(delete_google_entry(db, ws, *id, true));
      continue;
    }
    const auto rule = google_recurrence_rule(member(item, "recurrence"));
    if (member(item, "recurrence") && !rule) {
      if (!refresh_authored_attendee_emails(db, ws, *id, item)) series.push_back(*id);
      continue;
    }
    if (rule) applied += static_cast<std::uint64_t>(drop_google_instance_rows(db, ws, *id));
    if (upsert_provider_event(db, ws, "google", google_provider_event(item, *id, true), account_id)) ++applied;
  }
}

// The second pass, once every master of the listing is stored: changed and cancelled dates
// of series become overrides of their master.
template <class Items>
void google_overrides_pass(store::Db& db, const Items& items, const std::string& ws, std::uint64_t& applied) {
  for (const auto& item : items) {
    auto series_id = string_member(item, "recurringEventId");
    if (!series_id) continue;
    auto master = db.query_value<std::string>(
        "SELECT id FROM calendar_entries WHERE external_provider = 'google' AND external_id = ?1 AND workspace_id = ?2",
        *series_id, ws);
    const bool cancelled = string_member(item, "status") == "cancelled";
    if (master && *master) {
      const EventTime original = provider_event_time(item, "originalStartTime");
      if (!original.has_time) continue;
      const EventTime start = provider_event_time(item, "start"), end = provider_event_time(item, "end");
      if (put_override(db, **master, original.instant, cancelled ? "cancelled" : "modified", string_member(item, "summary"),
                       start.has_time ? std::optional<std::int64_t>(start.instant) : std::nullopt,
                       end.has_time ? std::optional<std::int64_t>(end.instant) : std::nullopt)) {
        ++applied;
      }
      continue;
    }
    if (!cancelled) continue;
    if (auto id = usable_id(item)) applied += static_cast<std::uint64_t>(delete_google_entry(db, ws, *id, false));
  }
}

}  // namespace

Result<void> apply_google_events(store::Db& db, const std::vector<Json>& items, const std::string& ws,
                                 std::uint64_t& applied, std::vector<std::string>& series,
                                 const std::optional<std::string>& account_id) {
  ExtcalApplying applying(db);
  google_events_pass(db, items, ws, applied, series, account_id);
  google_overrides_pass(db, items, ws, applied);
  return {};
}

Result<void> apply_google_instances(store::Db& db, std::uint64_t& applied, const std::string& ws,
                                    const std::string& series_id, std::span<const Json> items,
                                    const std::optional<std::string>& account_id, bool first) {
  ExtcalApplying applying(db);
  if (first) applied += static_cast<std::uint64_t>(drop_google_master(db, ws, series_id));
  for (const auto& item : items) {
    auto id = usable_id(item);
    if (!id) continue;
    if (string_member(item, "status") == "cancelled") {
      applied += static_cast<std::uint64_t>(delete_google_entry(db, ws, *id, true));
    } else if (upsert_provider_event(db, ws, "google", google_provider_event(item, *id, false), account_id)) {
      ++applied;
    }
  }
  return {};
}

// ---- the listing -----------------------------------------------------------------------------

namespace {

constexpr std::int64_t kDays90 = 7'776'000;
constexpr std::int64_t kDays365 = 31'536'000;
constexpr int kMaxListingPages = 1000;
constexpr int kMaxInstancePages = 20;
constexpr int kSkipAfterFailedPulls = 3;
// A staged listing page that holds occurrences of a series (the second pass reads only those).
constexpr std::int64_t kPageHasInstances = 1;
// A slice of the apply ends once this much time went by, or after this many steps of
// `kItemsPerStep` items each.
constexpr auto kSliceTime = std::chrono::milliseconds(20);
constexpr std::size_t kSliceSteps = 8;
constexpr std::size_t kItemsPerStep = 16;

struct SliceLog {
  std::size_t count = 0;
  std::chrono::steady_clock::duration longest{};
  void note(std::chrono::steady_clock::duration d) {
    ++count;
    longest = std::max(longest, d);
  }
  long long longest_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(); }
};

struct PageReply {
  std::optional<Json> json;
  int status = 0;  // 0: no answer came
  std::string error;
  bool rate_limited = false;
  bool unreadable = false;  // a reply came, but not as a JSON object
  std::optional<std::int64_t> retry_after;
  std::string body;  // the JSON's text, as it came
  bool ok() const { return json.has_value(); }
};

PageReply get_page(const std::string& url, const std::string& token, bool listing) {
  PageReply out;
  auto req = provider_request("GET", url);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  auto reply = provider_http_client().send(req);
  if (!reply) {
    out.error = reply.error().text;
    return out;
  }
  out.status = reply->status;
  if (reply->status == 410 && listing) {
    out.error = "410";
    return out;
  }
  if (!reply->success()) {
    out.error = listing ? fmt::format("events HTTP {}: {}", reply->status, utf8_prefix(reply->body, 300))
                        : sync::status_error_text(reply->status, url);
    out.rate_limited = reply->status == 429 || (reply->status == 403 && is_rate_limit_error(reply->body));
    if (out.rate_limited) {
      for (const auto& v : reply->header_values("retry-after")) {
        out.retry_after = parse_retry_after(v, calendar::calendar_clock().now_ms());
      }
    }
    return out;
  }
  out.unreadable = true;
  if (!reply->body_read) {
    out.error = sync::kDecodeText;
    return out;
  }
  auto j = sync::parse_reply_json(reply->body);
  if (!j) {
    out.error = j.error().message;
    return out;
  }
  if (!j->is_object()) {
    out.error = sync::kDecodeText;
    return out;
  }
  out.unreadable = false;
  out.json = std::move(*j);
  out.body = std::move(reply->body);
  return out;
}

// The series' count of pulls whose occurrence reads failed.
Json read_gskip(commands::AppHandle& app, const std::string& ws) {
  auto text = read_app_setting_locked(app, extcal_key(ws, "gskip"));
  if (!text) return Json::object();
  auto j = Json::parse(*text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

}  // namespace

Result<std::uint64_t> extcal_pull_google(PullScope& scope, const std::optional<std::string>& cursor) {
  commands::AppHandle& app = scope.app;
  const std::string& ws = scope.workspace_id;
  const auto origins = ZV_TRY(provider_endpoints(app));
  const std::string base =
      origins.google_api + "/calendar/v3/calendars/" + sync::percent_encode(scope.calendar_id) + "/events";

  const bool had_dupfix = read_app_setting_locked(app, extcal_key(ws, "dupfix")).has_value();
  std::optional<std::string> sync_token = had_dupfix ? cursor : std::nullopt;
  std::optional<std::string> page_token, new_token;
  // Pages wait in the database, not in memory, until the apply below takes them all.
  StagedPages staged(app, ws);
  std::size_t items = 0;
  bool last_had_token = false;
  int pages = 0;
  // A token that stops working (the stored sync token, or a page token on the way) is
  // dropped and the calendar listed in full, once: gone (410) or unreadable (400) there.
  bool read_again = false;
  while (true) {
    if (++pages > kMaxListingPages) return fail("events listing: more than {} pages", kMaxListingPages);
    std::string url = base + "?maxResults=250&singleEvents=false";
    if (sync_token) url += "&syncToken=" + sync::percent_encode(*sync_token);
    else url += "&timeMin=" + sync::percent_encode(google_time_text(now_seconds() - kDays90));
    if (page_token) url += "&pageToken=" + sync::percent_encode(*page_token);
    last_had_token = sync_token.has_value();
    PageReply page = get_page(url, scope.token, true);
    if (!page.ok()) {
      if ((page.status == 410 || page.status == 400) && (sync_token || page_token) && !read_again) {
        read_again = true;
        drop_listing_link(scope, fmt::format("{} token gone (HTTP {})", page_token ? "page" : "sync", page.status));
        sync_token.reset();
        page_token.reset();
        ZV_CHECK(staged.clear());
        items = 0;
        new_token.reset();
        pages = 0;
        continue;
      }
      if (page.rate_limited) {
        rate_limit_registry().note_rate_limit(ws, page.retry_after);
        return fail("{}", page.error);
      }
      if ((page.error.find("insufficient") != std::string::npos ||
           page.error.find("PERMISSION_DENIED") != std::string::npos) &&
          !is_rate_limit_error(page.error)) {
        set_extcal_status_locked(app, ws, "needs_reauth",
                                 page.error.find("PERMISSION_DENIED") != std::string::npos
                                     ? "Google pull PERMISSION_DENIED"
                                     : "Google pull insufficient permission");
      }
      return fail("{}", page.error);
    }
    const Json& j = *page.json;
    std::int64_t marks = 0;
    if (const Json* list = member(j, "items"); list && list->is_array()) {
      items += list->size();
      for (const auto& it : *list) {
        if (string_member(it, "recurringEventId")) marks |= kPageHasInstances;
      }
    }
    if (auto t = string_member(j, "nextSyncToken")) new_token = t;
    auto next = string_member(j, "nextPageToken");
    ZV_CHECK(staged.add(page.body, marks));
    if (next) {
      page_token = next;
      continue;
    }
    break;
  }

  // Writes only while the round still belongs to the link and the account it began with.
  auto locked_apply = [&](auto&& apply) -> Result<bool> {
    auto l = app.states().get<DbState>().lock("extcal: google apply");
    if (!l) return fail("poisoned lock: another task failed inside");
    if (!pull_scope_holds(**l, l->account_id(), scope) || !staged.intact()) return false;
    ZV_CHECK(store::in_transaction(**l, [&]() -> Result<void> { return apply(**l); }));
    return true;
  };
  auto discarded = [&]() -> Result<std::uint64_t> {
    logf(kLinkChangedLine, ws);
    return 0;
  };

  // The apply goes in slices: each takes the lock, applies a few items at a time until its
  // share of time is spent, commits and lets go, so the windows and the commands never wait
  // on a pull for more than one slice. The pages stay staged and the cursor stays where it
  // was until the last slice is in: a pull cut short is brought in whole by the next one
  // from the same cursor (every step is an upsert or a delete by provider id), and a link
  // changed between slices takes what this round already stored away with the link.
  SliceLog slices;
  // A staged page is read between slices, its JSON parsed with the lock let go: parsing a
  // page of 2,500 events inside a slice would double that slice's hold.
  std::optional<std::int64_t> wanted_page;
  std::int64_t held_number = -1;
  Json held;
  auto fetch_wanted = [&]() -> Result<bool> {
    std::string body;
    {
      auto l = app.states().get<DbState>().lock("extcal: staged page");
      if (!l) return fail("poisoned lock: another task failed inside");
      if (!pull_scope_holds(**l, l->account_id(), scope) || !staged.intact()) return false;
      body = ZV_TRY(staged.page_text(**l, *wanted_page));
    }
    held = ZV_TRY(sync::parse_reply_json(body));
    held_number = *wanted_page;
    wanted_page.reset();
    return true;
  };
  // The commit that ends a slice costs more than its steps once the calendar is large (each
  // upsert dirties pages of the table and its indexes, and the log is checkpointed now and
  // then), and the clock cannot see it coming: a slice that went long takes fewer steps next
  // time, a short one takes more again.
  std::size_t step_cap = kSliceSteps;
  auto sliced = [&](auto&& step) -> Result<bool> {
    while (true) {
      if (wanted_page && !ZV_TRY(fetch_wanted())) return false;
      bool done = false;
      const auto took = std::chrono::steady_clock::now();
      if (!ZV_TRY(locked_apply([&](store::Db& db) -> Result<void> {
            ExtcalApplying applying(db);
            const auto until = took + kSliceTime;
            std::size_t steps = 0;
            do {
              done = ZV_TRY(step(db));
            } while (!done && !wanted_page && ++steps < step_cap && std::chrono::steady_clock::now() < until);
            return {};
          }))) {
        return false;
      }
      const auto spent = std::chrono::steady_clock::now() - took;
      slices.note(spent);
      if (spent > kSliceTime + kSliceTime / 2) step_cap = std::max<std::size_t>(1, step_cap / 2);
      else if (spent < kSliceTime / 2) step_cap = std::min(kSliceSteps, step_cap + 1);
      if (done) return true;
      // Whoever waits for the lock gets it before the next slice.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };

  std::uint64_t applied = 0;
  std::vector<std::string> series;
  {
    std::uint64_t counted = 0;
    std::vector<std::string> listed;
    // Both passes over every page, in the order the pages came: an occurrence's master may
    // arrive on a later page than the occurrence.
    std::optional<std::vector<std::int64_t>> numbers[2];
    int pass = 0;
    std::size_t at_page = 0, at_item = 0;
    const bool whole = ZV_TRY(sliced([&](store::Db& db) -> Result<bool> {
      if (!numbers[pass]) numbers[pass] = ZV_TRY(staged.numbers(db, pass == 0 ? 0 : kPageHasInstances));
      if (at_page >= numbers[pass]->size()) {
        if (pass == 0) {
          pass = 1;
          at_page = at_item = 0;
          return false;
        }
        return true;
      }
      const std::int64_t number = (*numbers[pass])[at_page];
      if (number != held_number) {
        wanted_page = number;
        return false;
      }
      const Json* list = member(held, "items");
      const std::size_t size = list && list->is_array() ? list->size() : 0;
      if (at_item >= size) {
        ++at_page;
        at_item = 0;
        return false;
      }
      const auto& all = list->get_ref<const Json::array_t&>();
      const std::size_t end = std::min(size, at_item + kItemsPerStep);
      const std::span<const Json> part(all.data() + at_item, end - at_item);
      if (pass == 0) google_events_pass(db, part, ws, counted, listed, scope.account_id);
      else google_overrides_pass(db, part, ws, counted);
      at_item = end;
      return false;
    }));
    if (!whole) return discarded();
    ZV_CHECK(staged.release());
    applied += counted;
    series = std::move(listed);
  }
  bool series_failed = false;
  Json gskip = read_gskip(app, ws);
  const bool gskip_stored = !gskip.empty();
  for (const auto& id : series) {
    const std::int64_t now = now_seconds();
    const std::string window = "&timeMin=" + sync::percent_encode(google_time_text(now - kDays90)) +
                               "&timeMax=" + sync::percent_encode(google_time_text(now + kDays365)) +
                               "&showDeleted=true";
    std::vector<Json> occurrences;
    std::optional<std::string> token;
    int count = 1;
    bool read = false;
    while (true) {
      std::string url = base + "/" + sync::percent_encode(id) + "/instances?maxResults=2500" + window;
      if (token) url += "&pageToken=" + sync::percent_encode(*token);
      PageReply page = get_page(url, scope.token, false);
      if (!page.ok()) {
        if (page.rate_limited) {
          rate_limit_registry().note_rate_limit(ws, page.retry_after);
          return fail("{}", page.error);
        }
        if (page.unreadable) {
          logf("extcal: google instances unreadable for {} - master kept", id);
        } else {
          logf("extcal: google instances not read for {} - master kept ({})", id, page.error);
        }
        break;
      }
      if (const Json* list = member(*page.json, "items"); list && list->is_array()) {
        for (const auto& it : *list) occurrences.push_back(it);
      }
      if (auto next = string_member(*page.json, "nextPageToken")) {
        token = next;
        if (++count > kMaxInstancePages) {
          logf("extcal: google instances for {} ran past {} pages - master kept", id, kMaxInstancePages);
          break;
        }
        continue;
      }
      read = true;
      break;
    }
    if (read) {
      std::uint64_t counted = 0;
      std::size_t at = 0;
      if (!ZV_TRY(sliced([&](store::Db& db) -> Result<bool> {
            const std::size_t end = std::min(occurrences.size(), at + kItemsPerStep);
            const std::span<const Json> part(occurrences.data() + at, end - at);
            ZV_CHECK(apply_google_instances(db, counted, ws, id, part, scope.account_id, at == 0));
            at = end;
            return at >= occurrences.size();
          }))) {
        return discarded();
      }
      applied += counted;
      gskip.erase(id);
      continue;
    }
    // A series that never reads must not hold every later change back for good.
    const std::int64_t failed = (gskip.contains(id) && gskip[id].is_number_integer() ? gskip[id].get<std::int64_t>() : 0) + 1;
    if (failed >= kSkipAfterFailedPulls) {
      logf("extcal: google instances for {} skipped after {} failed pulls - master kept", id, kSkipAfterFailedPulls);
      gskip.erase(id);
    } else {
      gskip[id] = failed;
      series_failed = true;
    }
  }
  if (gskip_stored || !gskip.empty()) {
    auto l = app.states().get<DbState>().lock("extcal: gskip");
    if (l) {
      if (gskip.empty()) delete_extcal_setting(**l, ws, "gskip");
      else put_extcal_setting(**l, ws, "gskip", gskip.dump());
    }
  }

  if (series_failed) {
    logf("extcal: pull {} - a series was not read; cursor held for a retry", ws);
  } else {
    if (new_token) write_app_setting_locked(app, extcal_key(ws, "sync_cursor"), *new_token);
    if (!had_dupfix) write_app_setting_locked(app, extcal_key(ws, "dupfix"), "1");
  }
  if (items > 0 || applied > 0) {
    logf("extcal: pull {} \u2014 {} items from provider, {} applied, cursor {}", ws, items, applied,
         last_had_token ? "incremental" : "full");
    logf("extcal: pull {} applied in {} slice(s), the longest holding the database {} ms", ws, slices.count,
         slices.longest_ms());
  }
  write_app_setting_locked(app, extcal_key(ws, "synced_at"), std::to_string(now_seconds()));
  return applied;
}

}  // namespace zv::extcal
