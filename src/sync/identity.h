// The identity service's self-service flows: creating and submitting flows, reading a
// session token, flow id, CSRF token or error text from a reply, the recovery cookie jar,
// and the one text the user sees for every kind of failure.
//
// Flow ids are sent percent-encoded as query values, so an id holding "&" or "#" can never
// add a parameter.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "sync/http.h"

namespace zv::sync {

namespace activity {
inline constexpr std::string_view signing_in = "signing you in";
inline constexpr std::string_view creating_account = "creating your account";
inline constexpr std::string_view checking_code = "checking the code";
inline constexpr std::string_view sending_code = "sending the code";
inline constexpr std::string_view setting_password = "setting the password";
inline constexpr std::string_view changing_email = "changing the email address";
inline constexpr std::string_view changing_password = "changing the password";
}  // namespace activity

inline constexpr const char* kBadResponseText =
    "Zorvane's sign-in service isn't responding normally. Please try again in a moment.";
inline constexpr const char* kExpiredSignUpText =
    "That code has expired or was already used. Tap \"Send a new code\" to get a fresh one.";
inline constexpr const char* kCodeMismatchText =
    "That code didn't match. Check the email (it may take a minute to arrive) and try again.";
inline constexpr const char* kSettingsTimedOutText =
    "That reset session has timed out. Tap \"Send a new code\" to start again.";

// ---- reading replies (no requests) ---------------------------------------------------------
std::optional<std::string> session_token_from_reply(const Json& reply);
std::optional<std::string> flow_id_from_redirect(const std::optional<std::string>& address);
std::string csrf_token_of(const Json& reply);
std::string merge_set_cookies(std::string_view jar, const std::vector<std::string>& set_cookies);
bool is_internal_service_text(std::string_view text);
std::optional<std::string> parse_identity_error(const Json& reply);
// The reply's "error"."id" when it is text.
std::optional<std::string> error_id_of(const Json& reply);

// ---- failure texts (each writes its log line) --------------------------------------------
std::string identity_status_error_text(std::string_view activity, int status, const Json& body);
std::string identity_bad_response_text(std::string_view activity, std::string_view detail);
std::string sign_in_unreachable_text(std::string_view activity, const TransportError& e);
std::string code_mismatch_text_or(std::optional<std::string> text);
std::string reset_unfinished_text();

// A body as JSON, or null when it is not JSON.
Json json_or_null(const HttpResponse& r);

// ---- requests ----------------------------------------------------------------------------
struct IdentityCall {
  std::string method = "GET";
  std::string path;                      // "/self-service/login"
  std::optional<std::string> query_name;  // "flow" or "id"
  std::string query_value;                // percent-encoded when sent
  bool accept_json = false;
  std::optional<std::string> cookie;
  std::optional<std::string> token;
  std::optional<Json> body;
};
std::expected<HttpResponse, TransportError> identity_send(const IdentityCall& call);

// ---- flows -------------------------------------------------------------------------------
// A session token for the e-mail and password (both unchanged).
Result<std::string> sign_in(const std::string& email, const std::string& password);
// Starts a verification flow and has its code mailed; the flow id.
Result<std::string> send_verification_code(const std::string& email);
// Registration; the verification flow id.
Result<std::string> sign_up_start(const std::string& email, const std::string& password);
// Sign-up's code check (expired text, readable message or the mismatch text).
Result<void> sign_up_check_code(const std::string& flow_id, const std::string& code);
// The account settings' code check (expired text or the identity status texts).
Result<void> verify_email_code(const std::string& flow_id, const std::string& code);
// Ends an identity session (the API logout). Failures are logged only.
void end_identity_session(const std::string& token, std::string_view why);

// The live settings flow a refused recovery password leaves for the next attempt, bound to
// the address and recovery flow it serves.
struct LiveSettingsFlow {
  std::string settings_flow_id;
  std::string jar;
  std::string email;
  std::string recovery_flow_id;
};
class SettingsSlot {
 public:
  void empty();
  void fill(LiveSettingsFlow flow);
  std::optional<LiveSettingsFlow> copy();

 private:
  Guarded<std::optional<LiveSettingsFlow>> slot_;
};

struct RecoveryFlow {
  std::string flow_id, cookie, csrf;
};
Result<RecoveryFlow> recovery_start(SettingsSlot& slot, const std::string& email);
// Sets the password on a settings flow of a recovery; `owner` is stored with a refused one.
Result<void> set_password_flow(SettingsSlot& slot, const std::string& jar, const std::string& settings_flow_id,
                               const std::string& password, const LiveSettingsFlow& owner);

// Who-am-I: the address the identity service holds for the device's session.
Result<std::string> identity_email(const std::string& token);
// A settings flow made with a session token: its id and, when asked, its traits.
struct SettingsFlow {
  std::string id;
  Json traits;
};
Result<SettingsFlow> create_settings_flow(const std::string& token, std::string_view activity, bool need_traits);

}  // namespace zv::sync
