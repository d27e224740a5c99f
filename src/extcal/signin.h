// Linking a workspace to a calendar: the OAuth authorisation-code grant with PKCE (S256)
// and a loopback redirect, in the user's own browser. The link's "flow" setting names the
// one sign-in that may change the link; every step checks it under the database lock right
// before it writes, so an older sign-in never overwrites a newer one. The listener is a
// small HTTP server on 127.0.0.1 (and [::1] on the same port when it can) that judges the
// first request it gets and then closes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "config/origins.h"
#include "core/error.h"
#include "extcal/tokens.h"
#include "platform/protect.h"
#include "store/db.h"

namespace zv::extcal {

inline constexpr const char* kUnknownProvider = "Unknown calendar provider.";
inline constexpr const char* kStateMismatch = "Sign-in response was invalid (state mismatch).";
inline constexpr const char* kTimedOut = "Timed out waiting for the browser sign-in.";
inline constexpr const char* kGoogleNoRefresh =
    "Google returned no refresh token - remove Zorvane from your Google account's third-party access and try again.";
inline constexpr const char* kMicrosoftNoRefresh =
    "Microsoft returned no refresh token - remove Zorvane from your Microsoft account's app permissions and try again.";
inline constexpr const char* kClosedDuringSignin = "Zorvane closed during the sign-in";

struct SigninValues {
  std::string verifier;   // 64 lower-case hex digits
  std::string challenge;  // base64url(SHA-256(verifier)), no padding: 43 characters
  std::string state;      // 32 lower-case hex digits
};
SigninValues make_signin_values();
std::string pkce_challenge(std::string_view verifier);

// "http://127.0.0.1:{port}/cb" for Google, "http://localhost:{port}" for Microsoft.
std::string redirect_uri(std::string_view provider, int port);
std::string authorization_url(const config::ProviderOrigins& origins, std::string_view provider,
                              std::string_view redirect, std::string_view challenge, std::string_view state);

// The loopback address of the workspace's last sign-in that got its tokens, taken (and
// forgotten) once the link is made: a tab of the program that the address was opened in
// (no browser took it) is closed then.
void note_signed_in_address(const std::string& workspace_id, const std::string& address);
std::optional<std::string> take_signed_in_address(const std::string& workspace_id);

enum class FlowCheck { current = 0, not_connecting = 1, superseded = 2, gone = 3 };

void record_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state,
                         std::string_view provider, std::uint16_t port);
FlowCheck match_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state,
                             bool require_connecting);
FlowCheck connect_flow_status(commands::AppHandle& app, const std::string& workspace_id, const std::string& state);
FlowCheck finish_connect_flow(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                              std::string_view state, std::string_view provider, std::string_view refresh_token,
                              const TokenResponse& tokens);
FlowCheck fail_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state,
                            std::string_view message);
void clear_connect_flow(store::Db& db, std::string_view workspace_id, std::string_view state);

struct SigninCallback {
  std::optional<std::string> code, state, error;
};
// The request line's target, by byte: "+" as space, "%XY" as the byte (missing digits as
// "0", non-hex as "?"), each byte one character U+0000..U+00FF written in UTF-8.
SigninCallback parse_callback_query(std::string_view request_line);

// Tidies the sign-ins an earlier run left open; run at every opening of the database.
void recover_interrupted_connects(store::Db& db);

// The states of the sign-ins whose listener runs in this process.
class LiveConnectFlow {
 public:
  explicit LiveConnectFlow(std::string state);
  ~LiveConnectFlow();
  LiveConnectFlow(const LiveConnectFlow&) = delete;
  LiveConnectFlow& operator=(const LiveConnectFlow&) = delete;

 private:
  std::string state_;
};
bool is_live_connect_flow(std::string_view state);

// Logs how a flow that no longer owns the link ended; "extcal-flow-ended-{ws}" when gone.
void end_connect_flow(commands::AppHandle& app, FlowCheck check, std::string_view short_state,
                      const std::string& workspace_id, std::string_view what);
// Records a failure on the link and tells the screens while the flow still owns it.
void report_connect_failure(commands::AppHandle& app, const std::string& workspace_id, const std::string& state,
                            const std::string& message);

// The body of extcal_connect_start; the window of `window_label` (the caller's) comes
// forward once the link is made.
Result<void> start_extcal_connect(commands::AppHandle& app, const std::string& workspace_id,
                                  const std::string& provider,
                                  const std::string& window_label = {});

// Asks every live listener to stop and joins them (quit, and tests' shutdown). Their flows
// stay on record for the next opening's tidy-up.
void stop_signin_listeners(commands::AppHandle& app);
// How many listener threads are running.
std::size_t running_signin_listeners(commands::AppHandle& app);

}  // namespace zv::extcal
