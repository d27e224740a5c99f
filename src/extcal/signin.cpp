/*
 * Runs a browser sign-in from its start to the stored tokens. start_extcal_connect binds a
 * loopback port, records a random state under the workspace's "flow" setting, then starts the
 * server threads and a watcher that opens the browser and waits. The request carrying that state
 * claims the sign-in, its code is exchanged for tokens and finish_connect_flow stores them. The
 * flow setting decides who may still write: a newer connect replaces it and an ended one removes
 * it, so a late result no longer matches. An in-memory list of live states tells recovery which
 * recorded flows still have a listener.
 */
#include "extcal/signin.h"

#include <map>

#include "core/guarded.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "calendar/commands.h"
#include "calendar/services.h"
#include "core/log.h"
#include "core/uuid.h"
#include "extcal/link.h"
#include "extcal/services.h"
#include "platform/open_url.h"
#include "workspaces/window_open.h"
#include "store/db_state.h"
#include "sync/http.h"

namespace zv::extcal {

namespace {

// Without its four dashes a UUID is 32 hex digits, so the two joined for the verifier give 64
// characters, within the 43 to 128 that PKCE allows.
std::string hex_uuid() {
  std::string u = uuid_v4();
  std::erase(u, '-');
  return u;
}

// Cuts a state to at most eight characters for log lines and status notes, so the full value a
// callback must present does not land there.
std::string short_of(std::string_view state) { return std::string(state.substr(0, std::min<std::size_t>(8, state.size()))); }

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // The 32-byte digest encodes to 43 characters without padding. The length macro also counts the
  // closing zero, which the conversion to std::string on return relies on.
  char out[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

SigninValues make_signin_values() {
  SigninValues v;
  // The verifier stays in the program until the token exchange; its challenge and the state travel
  // in the browser's address.
  v.verifier = hex_uuid() + hex_uuid();
  v.challenge = pkce_challenge(v.verifier);
  v.state = hex_uuid();
  return v;
}

namespace {

Guarded<std::map<std::string, std::string>>& signed_in_addresses() {
  static Guarded<std::map<std::string, std::string>> addresses;
  return addresses;
}

}  // namespace

// Keeps one address per workspace, in memory, and a later sign-in overwrites it. judge passes the
// redirect address here. If the lock cannot be had, the address is dropped.
void note_signed_in_address(const std::string& workspace_id, const std::string& address) {
  if (auto l = signed_in_addresses().lock()) (**l)[workspace_id] = address;
}

// Finds and removes under one lock, so an address is handed out once; the next call gets nullopt
// until another sign-in notes one.
std::optional<std::string> take_signed_in_address(const std::string& workspace_id) {
  auto l = signed_in_addresses().lock();
  if (!l) return std::nullopt;
  auto it = (*l)->find(workspace_id);
  if (it == (*l)->end()) return std::nullopt;
  // Moved out before the erase, which destroys the string the iterator points at.
  std::string address = std::move(it->second);
  (*l)->erase(it);
  return address;
}

// OAuth wants the same redirect in the authorization address and in the token request, so the
// listener keeps this result and uses it for both. Only one form has a path; the handler accepts
// any.
std::string redirect_uri(std::string_view provider, int port) {
  if (provider == "ms") return fmt::format("http://localhost:{}", port);
  return fmt::format("http://127.0.0.1:{}/cb", port);
}

std::string authorization_url(const config::ProviderOrigins& origins, std::string_view provider,
                              std::string_view redirect, std::string_view challenge, std::string_view state) {
  const bool ms = provider == "ms";
  using sync::percent_encode;
  std::string url = ms ? origins.microsoft_login + "/common/oauth2/v2.0/authorize" : origins.google_accounts + "/o/oauth2/v2/auth";
  url += "?client_id=" + percent_encode(ms ? origins.microsoft_client_id : origins.google_client_id);
  url += "&redirect_uri=" + percent_encode(redirect);
  url += "&response_type=code&scope=" + percent_encode(ms ? kMicrosoftScope : kGoogleScope);
  url += "&code_challenge=" + percent_encode(challenge);
  url += "&code_challenge_method=S256&state=" + percent_encode(state);
  // For Google, offline access together with a forced consent brings a refresh token even when the
  // user had agreed before. judge fails a sign-in that returns none.
  url += ms ? "&prompt=select_account" : "&access_type=offline&prompt=consent";
  return url;
}

// ---- the flow record -------------------------------------------------------------------------

void record_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state,
                         std::string_view provider, std::uint16_t port) {
  const std::string short_state = short_of(state);
  // Overwriting the flow setting is what ends an older sign-in: its next match_connect_flow finds
  // a different state and answers superseded. The older one is only logged here; its own watcher
  // notices and closes its servers.
  if (auto old = extcal_setting(db, workspace_id, "flow")) {
    logf("extcal: connect flow {} for {} superseded by {}", short_of(*old), workspace_id, short_state);
  }
  put_extcal_setting(db, workspace_id, "provider", provider);
  put_extcal_setting(db, workspace_id, "flow", state);
  set_extcal_status(db, workspace_id, "connecting",
                    fmt::format("connect start {} port {} flow {}", provider, port, short_state));
}

// No record answers gone and another state answers superseded, whatever the status says. The
// status counts only with require_connecting, which fail_connect_flow sets so that it can leave
// alone a status that changed during the sign-in.
FlowCheck match_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state,
                             bool require_connecting) {
  const auto flow = extcal_setting(db, workspace_id, "flow");
  const auto status = extcal_setting(db, workspace_id, "status");
  if (!flow) return FlowCheck::gone;
  if (*flow != state) return FlowCheck::superseded;
  if (!require_connecting) return FlowCheck::current;
  return status == "connecting" ? FlowCheck::current : FlowCheck::not_connecting;
}

// A missing database or a failed lock also reads as gone, which run and judge treat as the end of
// the sign-in. The lock is held for this look only, so the answer can be outdated when used;
// finish_connect_flow matches again under the lock that covers its writes.
FlowCheck connect_flow_status(commands::AppHandle& app, const std::string& workspace_id, const std::string& state) {
  auto* db = app.states().try_get<store::DbState>();
  if (!db) return FlowCheck::gone;
  auto l = db->lock("extcal: connect flow status");
  if (!l) return FlowCheck::gone;
  return match_connect_flow(**l, workspace_id, state, false);
}

// Matches the value as well as the key, so an old sign-in that ends late cannot delete the record
// of the connect that replaced it.
void clear_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state) {
  (void)db.execute("DELETE FROM app_settings WHERE key = ?1 AND value = ?2", extcal_key(workspace_id, "flow"), state);
}

FlowCheck finish_connect_flow(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                              std::string_view state, std::string_view provider, std::string_view refresh_token,
                              const TokenResponse& tokens) {
  // The token exchange ran without the database lock, so the flow may have been replaced or
  // removed meanwhile. Then nothing is written and the caller learns which of the two it was.
  const auto check = match_connect_flow(db, workspace_id, state, false);
  if (check != FlowCheck::current) return check;
  const std::string short_state = short_of(state);
  const auto old = extcal_setting(db, workspace_id, "provider");
  // record_connect_flow already wrote this provider, so a difference means the setting changed or
  // vanished during the sign-in. The calendar, account and sync cursor on record may then belong
  // to another provider and are deleted; with the same provider they survive a reconnect.
  if (old != provider) {
    logf("extcal: connect flow {} for {} re-asserts provider {} (was {})", short_state, workspace_id, provider,
         old.value_or("none"));
    for (const char* name : {"calendar_id", "calendar_name", "account_email", "sync_cursor"}) {
      delete_extcal_setting(db, workspace_id, name);
    }
  }
  put_extcal_setting(db, workspace_id, "provider", provider);
  (void)put_link_secret(db, protector, workspace_id, "refresh_token", refresh_token);
  store_access_token(db, protector, workspace_id, tokens);
  set_extcal_status(db, workspace_id, "choose_calendar", "token exchange ok, flow " + short_state);
  // Once the record is gone, a later call with this state gets gone, so a sign-in is completed
  // once.
  clear_connect_flow(db, workspace_id, state);
  return FlowCheck::current;
}

// Settles a failed sign-in according to what the workspace had before it. A flow that is no longer
// the recorded one changes nothing, so its failure cannot disturb a newer connect.
FlowCheck fail_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state,
                            std::string_view message) {
  const auto check = match_connect_flow(db, workspace_id, state, true);
  if (check == FlowCheck::superseded || check == FlowCheck::gone) return check;
  const std::string short_state = short_of(state);
  // The status moved on while the sign-in was open, so it is kept and the failure is only logged.
  // The flow record is still cleared below.
  if (check == FlowCheck::not_connecting) {
    logf("extcal: connect flow {} for {} failed - {}; status left as {}", short_state, workspace_id, message,
         extcal_setting(db, workspace_id, "status").value_or("none"));
  } else if (!extcal_setting(db, workspace_id, "refresh_token")) {
    // Without a stored refresh token there was no link before this attempt, so the workspace goes
    // back to having no status and no provider.
    clear_extcal_status(db, workspace_id, fmt::format("connect flow {} failed - {}; never connected", short_state, message));
    delete_extcal_setting(db, workspace_id, "provider");
  } else {
    // An earlier link left its refresh token: the link stays on record and asks for a new sign-in.
    set_extcal_status(db, workspace_id, "needs_reauth", fmt::format("connect flow {} failed - {}", short_state, message));
  }
  clear_connect_flow(db, workspace_id, state);
  return check;
}

// ---- the callback ----------------------------------------------------------------------------

namespace {

// Gives 0 to 15, or -1 for a byte that is no hex digit, which decode_value turns into a question
// mark.
int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the byte as a Latin-1 character and writes it as UTF-8. 0xE9 becomes 0xC3 0xA9: 0xE9 >> 6
// is 3, and 0xE9 & 0x3F is 0x29.
void append_latin1(std::string& out, unsigned char b) {
  if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
}

std::string decode_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Starting from "00" fills an escape cut short by the end of the text: "%4" is read as "40"
      // and gives "@", and a lone "%" gives a zero byte.
      unsigned char pair[2] = {'0', '0'};
      for (int k = 0; k < 2; ++k) {
        if (i + 1 < v.size()) pair[k] = static_cast<unsigned char>(v[++i]);
      }
      // Two bytes that are not plain text stand for "00".
      if (pair[0] >= 0x80 || pair[1] >= 0x80) pair[0] = pair[1] = '0';
      const int hi = hex_digit(pair[0]), lo = hex_digit(pair[1]);
      // "%41" gives 4 * 16 + 1 = 65, the letter A. "%zz" gives one question mark, with both
      // letters consumed.
      append_latin1(out, hi < 0 || lo < 0 ? '?' : static_cast<unsigned char>(hi * 16 + lo));
    } else {
      append_latin1(out, c);
    }
  }
  return out;
}

}  // namespace

// Takes the second whitespace-separated word of a request line as the target and reads its query.
// "GET /cb?code=a&state=b HTTP/1.1" gives code "a" and state "b". Without a question mark all
// fields stay unset. Names are compared undecoded, unknown ones are skipped, and of a repeated
// name the last value wins.
SigninCallback parse_callback_query(std::string_view line) {
  SigninCallback cb;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t p = 0;
  while (p < line.size() && is_space(line[p])) ++p;
  while (p < line.size() && !is_space(line[p])) ++p;
  while (p < line.size() && is_space(line[p])) ++p;
  std::size_t e = p;
  while (e < line.size() && !is_space(line[e])) ++e;
  const std::string_view target = line.substr(p, e - p);
  const auto q = target.find('?');
  if (q == std::string_view::npos) return cb;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    // When no "&" is left, amp is npos and substr takes the whole rest, so the last pair needs no
    // case of its own.
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    // A name without "=" counts as present with an empty value, which differs from a name that is
    // absent.
    const std::string value = eq == std::string_view::npos ? std::string() : decode_value(piece.substr(eq + 1));
    if (name == "code") cb.code = value;
    else if (name == "state") cb.state = value;
    else if (name == "error") cb.error = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return cb;
}

// ---- live flows and recovery -----------------------------------------------------------------

namespace {
std::mutex g_live_mutex;
// States of the sign-ins this process is running. The list starts empty with each process, so a
// flow record left by an earlier run is never found in it.
std::vector<std::string> g_live;
}  // namespace

// The state is listed for as long as this object exists, so every way out of a sign-in that
// destroys it also takes the state off the list.
LiveConnectFlow::LiveConnectFlow(std::string state) : state_(std::move(state)) {
  std::lock_guard l(g_live_mutex);
  g_live.push_back(state_);
}

LiveConnectFlow::~LiveConnectFlow() {
  std::lock_guard l(g_live_mutex);
  std::erase(g_live, state_);
}

bool is_live_connect_flow(std::string_view state) {
  std::lock_guard l(g_live_mutex);
  return std::find(g_live.begin(), g_live.end(), state) != g_live.end();
}

// Works in two passes. The first fails recorded flows that no listener of this process is waiting
// for; the second repairs statuses that have no flow record at all. A sign-in still under way is
// left alone by both.
void recover_interrupted_connects(store::Db& db) {
  for (const auto& [key, value] : list_setting_pairs(db, "SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.flow'")) {
    auto ws = workspace_of_key(key, "flow");
    if (!ws || is_live_connect_flow(value)) continue;
    fail_connect_flow(db, *ws, value, kClosedDuringSignin);
  }
  for (const auto& [key, value] : list_setting_pairs(db,
                                                     "SELECT key, value FROM app_settings\n"
                                                     "          WHERE key LIKE 'extcal.%.status' AND value IN "
                                                     "('connecting', 'needs_reauth')")) {
    auto ws = workspace_of_key(key, "status");
    // A flow still on record after the first pass belongs to a running sign-in, whose own end will
    // set the status.
    if (!ws || extcal_setting(db, *ws, "flow")) continue;
    // With no refresh token, neither status has a link behind it, so both are cleared. With one,
    // "connecting" becomes "needs_reauth", and a "needs_reauth" is already right.
    if (!extcal_setting(db, *ws, "refresh_token")) {
      clear_extcal_status(db, *ws, "no link on record - left by an abandoned first connect");
      delete_extcal_setting(db, *ws, "provider");
    } else if (value == "connecting") {
      set_extcal_status(db, *ws, "needs_reauth", "a sign-in that never finished");
    }
  }
}

void end_connect_flow(commands::AppHandle& app, FlowCheck check, std::string_view short_state,
                      const std::string& workspace_id, std::string_view what) {
  logf("extcal: connect flow {} for {} {} - {}", short_state, workspace_id,
       check == FlowCheck::superseded ? "superseded by a newer connect" : "no longer on record (the link was disconnected)",
       what);
  // The event is named after the workspace, not the flow. Sent for a superseded sign-in, it would
  // also reach whoever is waiting for the newer connect.
  if (check == FlowCheck::gone) app.emit("extcal-flow-ended-" + workspace_id, nullptr);
}

void report_connect_failure(commands::AppHandle& app, const std::string& workspace_id, const std::string& state,
                            const std::string& message) {
  // Stays gone when the database is missing or cannot be locked, so the failure is then announced
  // as an ended flow. The lock is released before any event is emitted.
  FlowCheck check = FlowCheck::gone;
  if (auto* db = app.states().try_get<store::DbState>()) {
    if (auto l = db->lock("extcal: connect failure")) check = fail_connect_flow(**l, workspace_id, state, message);
  }
  if (check == FlowCheck::current || check == FlowCheck::not_connecting) {
    app.emit("extcal-error-" + workspace_id, message);
  } else {
    end_connect_flow(app, check, short_of(state), workspace_id, "its failure dropped (" + message + ")");
  }
}

// ---- the listener ----------------------------------------------------------------------------

namespace {

// Limits the body the server accepts and, in read_callback, the request line, headers and body
// taken together.
constexpr std::size_t kMaxRequestBytes = 4096;
// Five minutes, measured on the steady clock, so a change of the system time does not shorten or
// stretch the wait.
constexpr std::int64_t kWaitMs = 300'000;

std::string reply_page(bool ok) {
  return ok ? "<html><body style='font-family:sans-serif;padding:2rem'><h3>Zorvane is connected.</h3>"
              "<p>You can close this tab and go back to Zorvane.</p></body></html>"
            : "<html><body style='font-family:sans-serif;padding:2rem'><h3>Sign-in was not completed.</h3>"
              "<p>Close this tab and try again from Zorvane.</p></body></html>";
}

// A pool of one worker per server: one request is judged, one racing it is refused.
class SmallPool final : public httplib::TaskQueue {
 public:
  explicit SmallPool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { run(); });
  }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard l(m_);
      jobs_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard l(m_);
      done_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return done_ || !jobs_.empty(); });
        // The done flag ends a worker only when the queue is empty, so connections queued before
        // the shutdown are still handled.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so the other worker can take a job while this one is busy with a
      // token exchange.
      job();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool done_ = false;
};

}  // namespace

// One sign-in attempt with its values, its one or two servers and its threads. The text fields the
// threads read are filled in before any thread starts, so they are read without m_; stop_,
// judging_ and answered_ are read and written under it. The servers' handlers refer back to this
// object, so it must outlive their threads.
class SigninListener {
 public:
  commands::AppHandle& app;
  std::string workspace_id, window_label, state, short_state, provider, redirect, verifier, url;
  std::unique_ptr<LiveConnectFlow> live;
  std::unique_ptr<httplib::Server> v4, v6;
  std::thread thread, v4_thread, v6_thread;
  std::atomic<bool> finished{false};

  SigninListener(commands::AppHandle& a) : app(a) {}
  // Torn down without the quit hook (an ended sign-in not yet reaped when the program's
  // state goes), the watcher is still ended and joined, never dropped while joinable.
  ~SigninListener() {
    // The order matters: run closes the servers itself, and two threads must not join the same
    // thread object. Once the watcher is joined, close_servers here only has work if the watcher
    // never started.
    stop();
    if (thread.joinable()) thread.join();
    close_servers();
    std::fill(verifier.begin(), verifier.end(), '\0');
  }

  void stop() {
    {
      // Set under m_, so the watcher cannot miss it between testing the condition and going to
      // sleep. From here on claim_locked refuses too, and a late callback gets the error page.
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
  }

  // The watcher: hands the page to the browser, then checks the flow about once a second
  // and the deadline, until the one request was answered or the wait ends.
  void run() {
    auto& services = extcal_services(app.states());
    auto opened = services.open_browser ? services.open_browser(app, url) : platform::shell_open_url(app.shell(), url);
    // No browser took the address (none is set, or it would not start): the sign-in still
    // waits here, and the dialog shows the address for the user to open in one.
    if (!opened) {
      logf("extcal: {} - the sign-in page was not opened: {}", workspace_id, opened.error().message);
      app.emit("extcal-signin-address-" + workspace_id,
               Json{{"url", url}, {"error", "Couldn't open the sign-in window: " + opened.error().message}});
    }
    const auto& clock = calendar::calendar_clock();
    // The time starts after the browser call has returned, so a slow opener does not use up the
    // user's wait.
    const std::int64_t deadline = clock.steady_ms() + kWaitMs;
    int polls = 0;
    std::unique_lock l(m_);
    while (true) {
      cv_.wait_for(l, std::chrono::milliseconds(200), [&] { return stop_ || answered_; });
      if (stop_ || answered_) break;
      // While a request is judged, neither the flow nor the deadline is looked at, so a token
      // exchange begun in time may finish after the deadline. answered_ then ends the loop.
      if (judging_) continue;
      if (++polls % 5 == 0) {
        // The lookup can wait for the database lock, and handle needs m_ to claim a callback
        // meanwhile.
        l.unlock();
        const auto check = connect_flow_status(app, workspace_id, state);
        l.lock();
        // A callback may have claimed the sign-in while m_ was free; its outcome is then reported
        // by judge, not here.
        if (judging_ || answered_) continue;
        if (check == FlowCheck::superseded || check == FlowCheck::gone) {
          // Claimed so that a callback arriving while the end is announced is turned away.
          claim_locked();
          l.unlock();
          end_connect_flow(app, check, short_state, workspace_id, "stopped waiting");
          l.lock();
          break;
        }
      }
      // The deadline is tested first because a claim is never taken back: claiming on an earlier
      // round would turn away the real callback.
      if (clock.steady_ms() > deadline && claim_locked()) {
        l.unlock();
        report_connect_failure(app, workspace_id, state, kTimedOut);
        l.lock();
        break;
      }
    }
    // Released before close_servers, which waits for the workers: a handler that needs m_ would
    // otherwise hold up its server for good.
    l.unlock();
    // A listening thread ends after its pool has been joined, so a reply still being written is
    // finished first.
    close_servers();
    live.reset();
    // Set last: once it is true the thread has nothing left but to return, so the join in reap is
    // short.
    finished = true;
  }

  // The first request (any path, any method) carrying this sign-in's state is its answer.
  // Any other local process can reach the port: a request without that state gets the
  // error page and the wait goes on for the provider's redirect.
  void handle(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Connection", "close");
    SigninCallback cb = read_callback(req);
    // A request over the size limit comes back from read_callback without a state and ends here as
    // well.
    if (!cb.state || !same_text(*cb.state, state)) {
      // The exchange returns the earlier value, so of many such requests, even at once on both
      // servers, one is logged.
      if (!stray_logged_.exchange(true)) {
        logf("extcal: sign-in {} - a request without its state was answered with the error page; still waiting",
             short_state);
      }
      if (cb.code) std::fill(cb.code->begin(), cb.code->end(), '\0');
      res.set_content(reply_page(false), "text/html");
      return;
    }
    bool first = false;
    {
      std::lock_guard l(m_);
      // A reloaded page can send the right state twice. One request gets the claim; the other
      // skips judge and sees the error page.
      first = claim_locked();
    }
    bool ok = false;
    if (first) {
      ok = judge(cb);
      std::lock_guard l(m_);
      // Set after judge has returned rather than at the claim, which keeps the watcher from
      // closing the servers during the token exchange.
      answered_ = true;
    }
    res.set_content(reply_page(ok), "text/html");
    cv_.notify_all();
  }

  void close_servers() {
    stop_server(v4.get(), v4_thread, v4_done);
    stop_server(v6.get(), v6_thread, v6_done);
  }

  // A stop that reaches a server before its listen began would be missed, and the listen
  // would then run for good: stop again until the listening thread has ended.
  static void stop_server(httplib::Server* s, std::thread& t, std::atomic<bool>& done) {
    // Covers a server that never got its thread, including an absent v6, whose null pointer is
    // then not used. It also makes a second close harmless.
    if (!t.joinable()) return;
    while (!done.load()) {
      s->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t.join();
  }
  std::atomic<bool> v4_done{false}, v6_done{false};

 private:
  // The caller holds m_. Nothing resets judging_, so the callback, the deadline and an ended flow
  // compete for a single claim and only its holder goes on to settle the sign-in.
  bool claim_locked() {
    if (judging_ || stop_) return false;
    judging_ = true;
    return true;
  }

  static SigninCallback read_callback(const httplib::Request& req) {
    std::size_t size = req.method.size() + req.target.size() + req.version.size() + 4 + req.body.size();
    for (const auto& [k, v] : req.headers) size += k.size() + v.size() + 4;
    if (size > kMaxRequestBytes) return {};
    // The line is put together again from the undecoded target, so the values are decoded once, by
    // decode_value.
    return parse_callback_query(req.method + " " + req.target + " " + req.version);
  }

  // Compared in a time that does not depend on where the texts differ.
  static bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
  }

  // Runs on a server worker without m_, since the exchange waits for the network. Each path that
  // returns false has already reported the failure or the ended flow, so handle only picks the
  // page.
  bool judge(SigninCallback& cb) {
    const auto check = connect_flow_status(app, workspace_id, state);
    if (check != FlowCheck::current) {
      end_connect_flow(app, check, short_state, workspace_id, "its sign-in callback ignored");
      return false;
    }
    // Looked at before the code, because a refusal comes without one and would otherwise be
    // reported as a state mismatch.
    if (cb.error) {
      report_connect_failure(app, workspace_id, state, "Sign-in refused: " + *cb.error);
      return false;
    }
    // handle has already compared the state, so what leads here in practice is a missing code.
    if (!cb.code || !cb.state || *cb.state != state) {
      report_connect_failure(app, workspace_id, state, kStateMismatch);
      return false;
    }
    // Tokens that cannot be sealed are not kept; the sign-in fails rather than ending in a
    // link without them.
    if (!link_protector(app)) {
      report_connect_failure(app, workspace_id, state, "Token exchange failed: no user-bound protection is available");
      return false;
    }
    auto tokens = exchange(*cb.code);
    std::fill(cb.code->begin(), cb.code->end(), '\0');
    if (!tokens) {
      report_connect_failure(app, workspace_id, state, "Token exchange failed: " + tokens.error().message);
      return false;
    }
    // The access token alone expires and could not be renewed, so a link is not made from it.
    if (!tokens->refresh_token) {
      report_connect_failure(app, workspace_id, state, provider == "ms" ? kMicrosoftNoRefresh : kGoogleNoRefresh);
      return false;
    }
    FlowCheck stored = FlowCheck::gone;
    if (auto* db = app.states().try_get<store::DbState>()) {
      if (auto l = db->lock("extcal: sign-in tokens")) {
        stored = finish_connect_flow(**l, link_protector(app), workspace_id, state, provider, *tokens->refresh_token,
                                     *tokens);
      }
    }
    // The flow was replaced or removed during the exchange, or the database could not be used. The
    // tokens were not stored and go with this call.
    if (stored != FlowCheck::current) {
      end_connect_flow(app, stored, short_state, workspace_id, "its tokens dropped");
      return false;
    }
    // Called after the lock above is released, since it takes the database lock itself when no
    // hook is set.
    roam_mark_dirty(app, workspace_id);
    note_signed_in_address(workspace_id, redirect);
    // Sent once the tokens and the new status are stored, so whoever reacts to it finds them.
    app.emit("extcal-connected-" + workspace_id, nullptr);
    // The user is in the browser: the window that asked comes back in front of it.
    if (!window_label.empty()) {
      (void)app.shell().post([&shell = app.shell(), label = window_label] {
        // Looked up by label when the task runs, as the window may have closed by then.
        if (auto w = shell.find_window(label)) workspaces::bring_window_forward(*w);
      });
    }
    return true;
  }

  // The redirect and the verifier must be the ones behind the authorization address, or the
  // provider rejects the code. The two requests differ in that Google's also carries a client
  // secret and Microsoft's repeats the scope.
  Result<TokenResponse> exchange(const std::string& code) {
    auto origins = ZV_TRY(provider_endpoints(app));
    if (provider == "ms") {
      return post_token_request(origins.microsoft_login + "/common/oauth2/v2.0/token",
                                {{"client_id", origins.microsoft_client_id},
                                 {"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", redirect},
                                 {"code_verifier", verifier},
                                 {"scope", kMicrosoftScope}});
    }
    return post_token_request(origins.google_oauth + "/token", {{"client_id", origins.google_client_id},
                                                                {"client_secret", origins.google_client_secret},
                                                                {"grant_type", "authorization_code"},
                                                                {"code", code},
                                                                {"redirect_uri", redirect},
                                                                {"code_verifier", verifier}});
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false, judging_ = false, answered_ = false;
  std::atomic<bool> stray_logged_{false};
};

namespace {

// Every listener of the program, reaped once ended; joined at quit.
struct SigninListeners {
  std::mutex m;
  std::vector<std::shared_ptr<SigninListener>> all;

  void reap() {
    std::vector<std::shared_ptr<SigninListener>> ended;
    {
      std::lock_guard l(m);
      // Running listeners move to the front in their old order, and the iterator marks the first
      // ended one. The ended ones are joined after m is released, so a join does not block other
      // users of the list.
      auto it = std::stable_partition(all.begin(), all.end(), [](const auto& s) { return !s->finished.load(); });
      ended.assign(std::make_move_iterator(it), std::make_move_iterator(all.end()));
      all.erase(it, all.end());
    }
    for (auto& s : ended) {
      if (s->thread.joinable()) s->thread.join();
    }
  }
};

SigninListeners& listeners(commands::StateRegistry& states) {
  if (auto* l = states.try_get<SigninListeners>()) return *l;
  return states.emplace<SigninListeners>();
}

std::unique_ptr<httplib::Server> make_server(SigninListener& owner) {
  auto s = std::make_unique<httplib::Server>();
  // The server owns the queue and deletes it when listening ends. With two workers, a second
  // request can be answered while the first waits for its token exchange.
  s->new_task_queue = [] { return new SmallPool(2); };
  s->set_read_timeout(10, 0);
  s->set_write_timeout(10, 0);
  // One request per connection, so a browser holding its connection open does not occupy a worker.
  s->set_keep_alive_max_count(1);
  s->set_payload_max_length(kMaxRequestBytes);
  s->set_pre_routing_handler([&owner](const httplib::Request& req, httplib::Response& res) {
    owner.handle(req, res);
    // Handled ends the routing here, which is why no routes are registered and any path or method
    // reaches handle.
    return httplib::Server::HandlerResponse::Handled;
  });
  return s;
}

}  // namespace

// Everything before record_connect_flow can fail without touching the settings, so a failed bind
// leaves an earlier sign-in of the workspace valid. After it, a failure has to be undone with
// fail_connect_flow.
Result<void> start_extcal_connect(commands::AppHandle& app, const std::string& workspace_id,
                                  const std::string& provider, const std::string& window_label) {
  if (provider != "google" && provider != "ms") return fail("{}", kUnknownProvider);
  auto& db = app.states().get<store::DbState>();
  {
    auto l = db.lock("extcal: connect start");
    if (!l) return std::unexpected(l.error());
    ZV_CHECK(check_link_workspace(**l, workspace_id));
  }
  const auto origins = ZV_TRY(provider_endpoints(app));
  auto& all = listeners(app.states());
  all.reap();
  auto values = make_signin_values();
  auto listener = std::make_shared<SigninListener>(app);
  listener->v4 = make_server(*listener);
  // The system picks a free port. It has to be known before the redirect and the authorization
  // address can be built.
  const int port = listener->v4->bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("loopback bind: {}", std::strerror(errno));
  // Microsoft's redirect names "localhost", which a browser may reach over IPv6.
  listener->v6 = make_server(*listener);
  // Must be the same port, as the redirect names just one. If it is taken or IPv6 is missing, the
  // sign-in goes on over IPv4 alone.
  if (!listener->v6->bind_to_port("::1", port)) listener->v6.reset();
  listener->workspace_id = workspace_id;
  listener->window_label = window_label;
  listener->state = values.state;
  listener->short_state = short_of(values.state);
  listener->provider = provider;
  listener->redirect = redirect_uri(provider, port);
  listener->verifier = values.verifier;
  // Listed before the flow is recorded, so a recovery running in between does not take the new
  // record for an abandoned one.
  listener->live = std::make_unique<LiveConnectFlow>(values.state);
  {
    auto l = db.lock("extcal: connect start");
    if (!l) {
      listener->close_servers();
      return std::unexpected(l.error());
    }
    record_connect_flow(**l, workspace_id, values.state, provider, static_cast<std::uint16_t>(port));
  }
  listener->url = authorization_url(origins, provider, listener->redirect, values.challenge, values.state);
  std::fill(values.verifier.begin(), values.verifier.end(), '\0');
  try {
    // The threads get a plain pointer. With a shared one, the last reference could go on the
    // listener's own thread, whose destructor would then join itself.
    listener->v4_thread = std::thread([l = listener.get()] {
      l->v4->listen_after_bind();
      // Tells stop_server that listening has really ended and the thread can be joined.
      l->v4_done = true;
    });
    if (listener->v6) {
      listener->v6_thread = std::thread([l = listener.get()] {
        l->v6->listen_after_bind();
        l->v6_done = true;
      });
    }
    // Started last, because it opens the browser and the servers should be up before a redirect
    // can arrive.
    listener->thread = std::thread([l = listener.get()] { l->run(); });
  } catch (const std::system_error&) {
    // Ends whichever server threads did start, before the listener they point to is destroyed.
    listener->close_servers();
    listener->live.reset();
    if (auto l = db.lock("extcal: connect start")) fail_connect_flow(**l, workspace_id, values.state, "failed to spawn thread");
    return fail("failed to spawn thread");
  }
  std::lock_guard l(all.m);
  all.all.push_back(std::move(listener));
  return {};
}

// Ends all sign-ins and returns when their threads are gone. One stopped while waiting keeps its
// flow record, and recover_interrupted_connects fails it later.
void stop_signin_listeners(commands::AppHandle& app) {
  auto& all = listeners(app.states());
  std::vector<std::shared_ptr<SigninListener>> list;
  {
    std::lock_guard l(all.m);
    // The copy keeps each listener alive while m is free, including those that reap removes from
    // the list.
    list = all.all;
  }
  // All are told to stop before any is joined, so they wind down side by side instead of one after
  // another.
  for (auto& s : list) s->stop();
  all.reap();
  for (auto& s : list) {
    if (s->thread.joinable()) s->thread.join();
  }
  std::lock_guard l(all.m);
  all.all.clear();
}

std::size_t running_signin_listeners(commands::AppHandle& app) {
  auto& all = listeners(app.states());
  std::lock_guard l(all.m);
  return static_cast<std::size_t>(std::count_if(all.all.begin(), all.all.end(), [](const auto& s) { return !s->finished.load(); }));
}

}  // namespace zv::extcal
