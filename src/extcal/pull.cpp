/*
 * Carries a calendar pull from its claim to its recorded outcome, and holds the state that pulls
 * and pushes share. Claims, cooldowns and given notices live in process-wide lists behind mutexes,
 * so a restart forgets them. extcal_pull claims the workspace, copies the link into a PullScope
 * during one database hold, then gets the token and calls the provider's branch without that hold.
 * The link or account may change meanwhile, so dropping the cursor and noting the outcome lock
 * again and ask pull_scope_holds first. StagedPages keeps a listing's replies in a scratch table
 * between arrival and apply.
 */
#include "extcal/pull.h"

#include <ctime>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "calendar/services.h"
#include "core/log.h"
#include "core/utf8.h"
#include "extcal/link.h"
#include "extcal/ms_pull.h"
#include "extcal/services.h"
#include "extcal/tokens.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/settings.h"
#include "sync/http.h"
#include "sync/round.h"
#include "sync/session.h"
#include "workspaces/window_registry.h"

namespace zv::extcal {

using store::DbState;

// ---- rounds in flight ------------------------------------------------------------------------

namespace {

// Guards the list below for the length of a look-up or change, never for a whole round; the entry
// in the list is what marks the round as running.
std::mutex& rounds_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& running_extcal_rounds() {
  static std::vector<std::string> list;
  return list;
}

std::mutex& notice_mutex() {
  static std::mutex m;
  return m;
}
// Workspaces already told that their account address is unknown, so the log line comes once per
// run of the program and not with each pull.
std::vector<std::string>& address_notice_given() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

// A moved-from claim has live_ false and releases nothing, so the entry goes only when the last
// holder ends.
ExtcalRoundClaim::~ExtcalRoundClaim() {
  if (live_) release_extcal_round(ws_);
}

// The look-up and the insert share one hold; with two holds, two threads could both find the
// workspace free and both start a round.
std::optional<ExtcalRoundClaim> claim_extcal_round(const std::string& workspace_id) {
  std::lock_guard l(rounds_mutex());
  auto& list = running_extcal_rounds();
  if (std::find(list.begin(), list.end(), workspace_id) != list.end()) return std::nullopt;
  list.push_back(workspace_id);
  // The temporary is moved into the optional and loses live_. Otherwise its destructor, which runs
  // while the guard above still holds the mutex, would try to lock it again and take the claim
  // straight back out.
  return ExtcalRoundClaim(workspace_id);
}

void release_extcal_round(const std::string& workspace_id) {
  std::lock_guard l(rounds_mutex());
  std::erase(running_extcal_rounds(), workspace_id);
}

bool extcal_round_running(const std::string& workspace_id) {
  std::lock_guard l(rounds_mutex());
  auto& list = running_extcal_rounds();
  return std::find(list.begin(), list.end(), workspace_id) != list.end();
}

// ---- rate limits -----------------------------------------------------------------------------

bool is_rate_limit_error(std::string_view text) {
  // Folded by hand for A to Z only, so the result doesn't depend on the locale:
  // "rateLimitExceeded" becomes "ratelimitexceeded" and matches "ratelimit", and
  // "dailyLimitExceeded" matches "limitexceeded".
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* word : {"ratelimit", "rate limit", "quota", "usagelimits", "limitexceeded"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

namespace {

// At most one entry per workspace. It outlives its own end, because the strike count must still be
// there when the next refusal comes; only clear_rate_limit removes it for good.
struct Cooldown {
  std::string workspace_id;
  std::int64_t end_ms = 0;
  std::uint32_t strikes = 0;
};
std::mutex& cooldown_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Cooldown>& cooldowns() {
  static std::vector<Cooldown> list;
  return list;
}
std::int64_t clock_ms() { return calendar::calendar_clock().now_ms(); }

}  // namespace

RateLimitRegistry& rate_limit_registry() {
  static RateLimitRegistry r;
  return r;
}

// Works out the wait and replaces the workspace's entry under one hold, so two refusals at the
// same time count as two strikes. The log line is written after the hold.
void RateLimitRegistry::note_rate_limit(const std::string& ws, std::optional<std::int64_t> retry_after) {
  std::int64_t seconds = 0;
  std::uint32_t strikes = 1;
  {
    std::lock_guard l(cooldown_mutex());
    auto& list = cooldowns();
    for (const auto& c : list) {
      if (c.workspace_id == ws) strikes = c.strikes + 1;
    }
    // Strikes 1 to 4 give 60, 120, 240 and 480 s; strike 5 gives 60 << 4 = 960, cut to 900. The
    // shift stops at 4, so a long run of strikes can't overflow it.
    seconds = std::min<std::int64_t>(60LL << std::min<std::uint32_t>(strikes - 1, 4), 900);
    // Retry-After can only lengthen the wait: 30 at strike 2 leaves 120 s, 600 makes it 600, and
    // 7200 is cut to 3600.
    if (retry_after) seconds = std::max(seconds, std::min<std::int64_t>(*retry_after, 3600));
    std::erase_if(list, [&](const Cooldown& c) { return c.workspace_id == ws; });
    list.push_back({ws, clock_ms() + seconds * 1000, strikes});
  }
  logf("extcal: rate limited - pushes for {} paused {}s (strike {})", ws, seconds, strikes);
}

std::int64_t RateLimitRegistry::rate_limit_cooldown_left(const std::string& ws) {
  std::lock_guard l(cooldown_mutex());
  for (const auto& c : cooldowns()) {
    if (c.workspace_id != ws) continue;
    // Adding 999 rounds up, so 1 ms left still reports 1 s and a caller testing for more than 0
    // doesn't send early. An entry that has run out gives 0 or less and reports 0.
    const std::int64_t left = (c.end_ms - clock_ms() + 999) / 1000;
    return left > 0 ? left : 0;
  }
  return 0;
}

void RateLimitRegistry::clear_rate_limit(const std::string& ws) {
  std::lock_guard l(cooldown_mutex());
  std::erase_if(cooldowns(), [&](const Cooldown& c) { return c.workspace_id == ws; });
}

// Counts strikes even after the cooldown has run out, unlike rate_limit_cooldown_left.
std::uint32_t RateLimitRegistry::strikes(const std::string& ws) {
  std::lock_guard l(cooldown_mutex());
  for (const auto& c : cooldowns()) {
    if (c.workspace_id == ws) return c.strikes;
  }
  return 0;
}

// Tries whole seconds first, then an HTTP date. "120" gives 120; "-5" is not all digits and fails
// as a date too, so it gives none.
std::optional<std::int64_t> parse_retry_after(std::string_view value, std::int64_t now_ms) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Ten digits or more are answered with the cap before stoll sees them, as a long enough number
    // would make it throw.
    if (value.size() > 9) return 3600;
    return std::min<std::int64_t>(std::stoll(std::string(value)), 3600);
  }
  // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), always in GMT.
  std::tm tm{};
  const std::string text(value);
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops where its format ends, so text left over after "GMT" has to be refused here.
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the delay by the machine's zone. A date
  // already past gives a negative delta, which the clamp turns into 0.
  const std::int64_t delta = static_cast<std::int64_t>(timegm(&tm)) - now_ms / 1000;
  return std::clamp<std::int64_t>(delta, 0, 3600);
}

// ---- locked helpers --------------------------------------------------------------------------

std::optional<std::string> read_app_setting_locked(commands::AppHandle& app, const std::string& key) {
  // No database state, a failed lock and an unset key all come back as none, so a caller can't
  // tell them apart.
  auto* state = app.states().try_get<DbState>();
  if (!state) return std::nullopt;
  auto l = state->lock("extcal: read setting");
  if (!l) return std::nullopt;
  return store::get_app_setting(**l, key);
}

void write_app_setting_locked(commands::AppHandle& app, const std::string& key, const std::string& value) {
  put_app_setting(app, key, value);
}

void set_extcal_status_locked(commands::AppHandle& app, const std::string& ws, const std::string& status,
                              const std::string& reason) {
  auto* state = app.states().try_get<DbState>();
  if (!state) return;
  auto l = state->lock("extcal: status");
  if (!l) return;
  (void)set_extcal_status(**l, ws, status, reason);
}

// The account is compared first, since the settings read after it mean something only in the
// account's own database. The stored provider passes through is_microsoft, just as when
// extcal_pull filled the scope, so both sides are reduced to "ms" or not.
bool pull_scope_holds(store::Db& db, const std::string& account_db_now, const PullScope& scope) {
  if (account_db_now != scope.account_db) return false;
  if (extcal_setting(db, scope.workspace_id, "status") != "connected") return false;
  if (extcal_setting(db, scope.workspace_id, "calendar_id") != scope.calendar_id) return false;
  const bool ms = is_microsoft(extcal_setting(db, scope.workspace_id, "provider"));
  return ms == (scope.provider == "ms");
}

void drop_listing_link(PullScope& scope, std::string_view why) {
  logf("extcal: pull {} - {}; the link is dropped and the calendar read in full", scope.workspace_id, why);
  auto* state = scope.app.states().try_get<DbState>();
  if (!state) return;
  auto l = state->lock("extcal: drop link");
  // Without this check, a link made anew during the round would lose its own fresh cursor to the
  // old round's refusal.
  if (!l || !pull_scope_holds(**l, l->account_id(), scope)) return;
  delete_extcal_setting(**l, scope.workspace_id, "sync_cursor");
}

// ---- staged pages ----------------------------------------------------------------------------

namespace {

// Local to this device and never journalled: rows live only while one pull of their
// workspace runs (the round's claim keeps that to one at a time).
constexpr const char* kStagedPagesTable =
    "CREATE TABLE IF NOT EXISTS extcal_pull_pages (seq INTEGER PRIMARY KEY, workspace_id TEXT NOT NULL,"
    " marks INTEGER NOT NULL DEFAULT 0, body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS extcal_pull_pages_ws ON extcal_pull_pages (workspace_id, seq);";

// The workspace's staged pages deleted a few at a time, each few in a hold of its own: the
// pages of a big listing are megabytes, and deleting them at once held the database for a
// quarter of a second. Only in the account the pull began with (another's holds none).
Result<void> drop_in_holds(commands::AppHandle& app, const std::string& ws, const std::string& account_db) {
  // With five pages the holds delete 2, 2 and 1, and the short last one ends the loop; with four,
  // a third hold deletes nothing and ends it.
  constexpr int kPagesPerHold = 2;
  auto& state = app.states().get<DbState>();
  while (true) {
    {
      auto l = ZV_TRY(state.lock("extcal: staged pages"));
      // Checked anew in each hold, because the account can change while the lock is let go. That
      // ends the work as a success, so a caller who must know of the change has to check for
      // itself.
      if (l.account_id() != account_db) return {};
      ZV_CHECK(l->execute("DELETE FROM extcal_pull_pages WHERE seq IN (SELECT seq FROM extcal_pull_pages"
                          " WHERE workspace_id = ?1 ORDER BY seq LIMIT ?2)",
                          ws, std::int64_t(kPagesPerHold)));
      if (l->changes() < kPagesPerHold) return {};
    }
    // Whoever waits for the lock gets it before the next few.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

// ready_ stays false when there is no database, no lock or no table; the object still exists, but
// add then fails. The account is noted in the same hold that makes the table, and that hold ends
// before drop_in_holds takes its own.
StagedPages::StagedPages(commands::AppHandle& app, std::string workspace_id) : app_(app), ws_(std::move(workspace_id)) {
  auto* state = app_.states().try_get<DbState>();
  if (!state) return;
  {
    auto l = state->lock("extcal: staged pages");
    if (!l) return;
    if (auto made = (*l)->exec(kStagedPagesTable); !made) {
      logf("extcal: pull {} - listing pages cannot be staged: {}", ws_, made.error().message);
      return;
    }
    account_db_ = l->account_id();
  }
  (void)drop_in_holds(app_, ws_, account_db_);
  ready_ = true;
}

StagedPages::~StagedPages() {
  // After release or clear pages_ is 0, so a pull that ended well takes no lock here.
  if (!ready_ || pages_ == 0) return;
  auto* state = app_.states().try_get<DbState>();
  if (!state) return;
  // Another account's database holds none of these; the next pull here clears what is left.
  (void)drop_in_holds(app_, ws_, account_db_);
}

Result<void> StagedPages::add(std::string_view body, std::int64_t marks) {
  if (!ready_) return fail("listing pages cannot be staged");
  auto l = ZV_TRY(app_.states().get<DbState>().lock("extcal: stage page"));
  // One account's calendar is never written into another's database, not even for a while.
  if (l.account_id() != account_db_) {
    // The call still succeeds: the caller learns of the lost page from intact(), which has to be
    // asked before the pages are applied.
    intact_ = false;
    return {};
  }
  // Counted before the insert, so that even after a failed insert the destructor goes through the
  // clean-up.
  ++pages_;
  ZV_CHECK(l->execute("INSERT INTO extcal_pull_pages (workspace_id, marks, body) VALUES (?1, ?2, ?3)", ws_, marks, body));
  return {};
}

Result<void> StagedPages::clear() {
  // A listing that starts over is judged afresh; the flag falls again below if the open database
  // is still another account's.
  intact_ = true;
  if (!ready_ || pages_ == 0) return {};
  {
    auto l = ZV_TRY(app_.states().get<DbState>().lock("extcal: staged pages"));
    // drop_in_holds would report success for another account, so the change has to be noticed
    // here.
    if (l.account_id() != account_db_) {
      intact_ = false;
      return {};
    }
  }
  ZV_CHECK(drop_in_holds(app_, ws_, account_db_));
  pages_ = 0;
  return {};
}

Result<std::vector<std::int64_t>> StagedPages::numbers(store::Db& db, std::int64_t with) const {
  std::vector<std::int64_t> seqs;
  // An empty listing gives an empty list, even where staging never became ready.
  if (pages_ == 0) return seqs;
  if (!ready_) return fail("listing pages cannot be staged");
  // A row passes when it has all the asked bits: `with` 3 takes marks 3 and 7 but not 1, and 0
  // takes every page. seq grows with each insert, so its order is the order of arrival.
  auto st = ZV_TRY(db.prepare("SELECT seq FROM extcal_pull_pages WHERE workspace_id = ?1 AND (marks & ?2) = ?2 ORDER BY seq"));
  ZV_CHECK(st.bind_all(ws_, with));
  while (ZV_TRY(st.step())) seqs.push_back(st.int64(0));
  return seqs;
}

Result<std::string> StagedPages::page_text(store::Db& db, std::int64_t number) const {
  auto st = ZV_TRY(db.prepare_cached("SELECT body FROM extcal_pull_pages WHERE seq = ?1 AND workspace_id = ?2"));
  ZV_CHECK(st.bind_all(number, ws_));
  // A page gone between two holds is an error, not a skip; otherwise the apply would pass over its
  // events unnoticed.
  if (!ZV_TRY(st.step())) return fail("a staged listing page went missing");
  const auto body = store::column<std::string_view>(st, 0);
  // Copied out, because the view points into the statement's current row and doesn't outlast it.
  return std::string(body ? *body : std::string_view());
}

Result<Json> StagedPages::page(store::Db& db, std::int64_t number) const {
  return sync::parse_reply_json(ZV_TRY(page_text(db, number)));
}

Result<void> StagedPages::each(store::Db& db, const std::function<Result<void>(const Json&)>& fn,
                               std::int64_t with) const {
  // The page numbers first, then one body at a time: the apply runs its own statements
  // between pages, and only one page is ever held.
  for (const std::int64_t seq : ZV_TRY(numbers(db, with))) ZV_CHECK(fn(ZV_TRY(page(db, seq))));
  return {};
}

// Unlike clear, this leaves intact_ as it is: the listing is finished, not starting over.
Result<void> StagedPages::release() {
  if (!ready_ || pages_ == 0) return {};
  ZV_CHECK(drop_in_holds(app_, ws_, account_db_));
  pages_ = 0;
  return {};
}

// ---- the round -------------------------------------------------------------------------------

namespace {

// Asks the provider for the account's address only while none with an "@" is stored. No failure
// here stops the round: no reply, an unreadable one or a missing field just leaves the address
// unknown. For Google, the primary calendar's id is the address.
void account_address_step(PullScope& scope) {
  const std::string key = extcal_key(scope.workspace_id, "account_email");
  if (auto known = read_app_setting_locked(scope.app, key); known && known->find('@') != std::string::npos) return;
  std::optional<std::string> address;
  if (auto origins = provider_endpoints(scope.app)) {
    const bool ms = scope.provider == "ms";
    const std::string url = ms ? origins->microsoft_graph + "/v1.0/me/calendar?$select=owner"
                               : origins->google_api + "/calendar/v3/calendars/primary";
    auto req = provider_request("GET", url);
    req.headers.emplace_back("Authorization", "Bearer " + scope.token);
    if (auto reply = provider_http_client().send(req); reply && reply->body_read) {
      if (auto j = sync::parse_reply_json(reply->body)) {
        if (ms) {
          if (const Json* owner = j->is_object() && j->contains("owner") ? &(*j)["owner"] : nullptr;
              owner && owner->is_object() && owner->contains("address") && (*owner)["address"].is_string()) {
            address = (*owner)["address"].get<std::string>();
          }
        } else if (j->is_object() && j->contains("id") && (*j)["id"].is_string()) {
          address = (*j)["id"].get<std::string>();
        }
      }
    }
  }
  // The same "@" test as at the top, so whatever is stored here also ends the asking in later
  // rounds.
  if (address && address->find('@') != std::string::npos) {
    write_app_setting_locked(scope.app, key, *address);
    logf("extcal: {} - connected account address recorded (was missing)", scope.workspace_id);
    return;
  }
  std::lock_guard l(notice_mutex());
  auto& given = address_notice_given();
  if (std::find(given.begin(), given.end(), scope.workspace_id) != given.end()) return;
  given.push_back(scope.workspace_id);
  logf("extcal: {} - connected account address unknown (provider did not say) - prompts use the stronger wording",
       scope.workspace_id);
}

}  // namespace

// Looks for a status in three forms, then falls back on the text itself. "HTTP 503" for "ms" gives
// "Outlook was not available (HTTP 503)"; a status under 400 decides nothing and goes on to the
// text checks.
std::string plain_pull_failure(std::string_view provider, std::string_view message) {
  const std::string name = provider == "ms" ? "Outlook" : "Google Calendar";
  if (message.starts_with("error sending request")) return "Couldn't reach " + name;
  // The provider's status: the whole text ("410"), or after "HTTP " or "HTTP status ... (".
  std::optional<int> status;
  auto three_digits = [&](std::size_t at) {
    if (at + 3 > message.size()) return;
    int v = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
      if (message[i] < '0' || message[i] > '9') return;
      v = v * 10 + (message[i] - '0');
    }
    // A fourth digit means a longer number, not a status: "HTTP 5031" sets nothing.
    if (at + 3 == message.size() || message[at + 3] < '0' || message[at + 3] > '9') status = v;
  };
  if (message.size() == 3) three_digits(0);
  if (!status) {
    if (auto at = message.find("HTTP "); at != std::string_view::npos) three_digits(at + 5);
  }
  // In "HTTP status client error (410 Gone)" the search above lands on "sta" and sets nothing, so
  // the number is taken from after the bracket.
  if (!status && message.starts_with("HTTP status ")) {
    if (auto at = message.find('('); at != std::string_view::npos) three_digits(at + 1);
  }
  if (status && *status >= 500) return fmt::format("{} was not available (HTTP {})", name, *status);
  if (status && *status >= 400) return fmt::format("{} refused the request (HTTP {})", name, *status);
  // Texts of this program's own say what happened; any other that names an address is
  // told only by whom it concerns.
  if (message.find("://") != std::string_view::npos || message.size() > 200 || message.empty())
    return "Couldn't sync with " + name;
  return std::string(message);
}

namespace {

// A failed pull is kept on the link, when and why, until one succeeds: the link's state
// says so instead of the last good pull's time. The why is a plain reason, never the
// address asked (the request's text stays in the log).
void note_pull_outcome(PullScope& scope, const Result<std::uint64_t>& outcome) {
  auto* state = scope.app.states().try_get<DbState>();
  if (!state) return;
  auto l = state->lock("extcal: pull outcome");
  if (!l || !pull_scope_holds(**l, l->account_id(), scope)) return;
  // Tests for success, not for the count: a pull that applied 0 changes clears an earlier failure
  // too.
  if (outcome) {
    delete_extcal_setting(**l, scope.workspace_id, "failed_at");
    delete_extcal_setting(**l, scope.workspace_id, "failed_why");
    return;
  }
  put_extcal_setting(**l, scope.workspace_id, "failed_at", std::to_string(now_seconds()));
  put_extcal_setting(**l, scope.workspace_id, "failed_why", plain_pull_failure(scope.provider, outcome.error().message));
}

}  // namespace

Result<std::uint64_t> extcal_pull(commands::AppHandle& app, const std::string& ws) {
  // Held until the function returns, so the outcome is noted before another round of this
  // workspace can begin.
  auto claim = claim_extcal_round(ws);
  if (!claim) {
    logf("extcal: pull {} skipped - round already in flight", ws);
    return 0;
  }
  workspaces::note_recent_action(app, "extcal pull " + ws);
  PullScope scope{app, ws, {}, "google", {}, std::nullopt, {}};
  std::optional<std::string> cursor;
  {
    auto l = app.states().get<DbState>().lock("extcal: pull");
    if (!l) return fail("poisoned lock: another task failed inside");
    // A link that isn't connected gives 0, not an error, like a running round or a cooldown. None
    // of these reaches note_pull_outcome, so a failure noted earlier stays.
    if (store::get_app_setting(**l, extcal_key(ws, "status")) != "connected") return 0;
    auto cal = extcal_setting(**l, ws, "calendar_id");
    if (!cal) return fail("no calendar bound");
    scope.calendar_id = *cal;
    cursor = extcal_setting(**l, ws, "sync_cursor");
    scope.provider = is_microsoft(extcal_setting(**l, ws, "provider")) ? "ms" : "google";
    // Read in the same hold as the link, so the account and the settings belong together; every
    // later pull_scope_holds compares with these values.
    scope.account_db = l->account_id();
  }
  // A provider that asked for a pause gets it: nothing is sent until it is over.
  if (const auto left = rate_limit_registry().rate_limit_cooldown_left(ws); left > 0) {
    logf("extcal: pull {} skipped - rate-limit cooldown {}s left", ws, left);
    return 0;
  }
  // Run as a lambda so that a failed token fetch ends up in `pulled` and is noted on the link; a
  // plain early return would skip the note.
  auto pulled = [&]() -> Result<std::uint64_t> {
    scope.token = ZV_TRY(extcal_access_token(app, ws));
    if (auto* session = app.states().try_get<sync::SyncSession>()) scope.account_id = sync::current_account_id(*session);
    account_address_step(scope);
    if (scope.provider == "ms") return extcal_pull_ms(scope, cursor);
    return extcal_pull_google(scope, cursor);
  }();
  note_pull_outcome(scope, pulled);
  return pulled;
}

void register_extcal_pull(commands::StateRegistry& states) {
  // Captures nothing and gets the app with each call, so the stored function holds no reference
  // that could outlive its object.
  sync::sync_seams(states).extcal_pull = [](commands::AppHandle& app, const std::string& ws) {
    return extcal_pull(app, ws);
  };
}

}  // namespace zv::extcal
