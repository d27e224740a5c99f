// The account commands: session, sign-in, sign-up, verification, recovery, the account's
// address and password, its display name and its deletion.
#include "commands/command.h"
#include "core/log.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/identity.h"
#include "sync/relays.h"

namespace zv::sync {

namespace {

using commands::AppHandle;
using commands::Application;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;

// The common end of sign-in, sign-up and recovery. The reply is built from the account
// save_session found behind the token, not from the address typed, and only once database and
// session have been swapped.
Result<Json> adopt(AppHandle& app, const std::string& token, bool remember) {
  auto who = ZV_TRY(save_session(app, token, remember));
  return signed_in_account(who.account_id, who.email);
}

// A fresh password sign-in that proves the password; the session it makes ends after
// `use`, whatever the outcome.
template <typename F>
auto with_reauthentication(const std::string& email, const std::string& password, F use) -> decltype(use(std::string())) {
  // A wrong password returns here: `use` never runs and there is no session to end.
  auto token = ZV_TRY(sign_in(email, password));
  // The result is held instead of returned at once, so an error from `use` also passes through the
  // logout below.
  auto result = use(token);
  end_identity_session(token, "re-authentication");
  return result;
}

Result<Json> sync_session_cmd(SyncSession& s) {
  auto who = ZV_TRY(session_snapshot(s));
  // Nobody being signed in is an ordinary answer, null; only a failed snapshot is an error.
  if (!who) return Json(nullptr);
  return signed_in_account(who->account_id, who->email);
}

Result<Json> sign_up_finish(AppHandle& app, const std::string& email, const std::string& password,
                            const std::string& name, const std::string& flow_id, const std::string& code, bool remember) {
  // The code is checked first, so a refused one ends the call before any session exists.
  ZV_CHECK(sign_up_check_code(flow_id, code));
  auto token = ZV_TRY(sign_in(email, password));
  const std::string trimmed = trim_text(name);
  if (!trimmed.empty()) {
    // The account already exists at this point, so a name that can't be saved is only logged and
    // the sign-in goes on.
    auto r = direct({"POST", "/v1/me/profile", Json{{"displayName", trimmed}}, token, {}});
    if (!r) logf("signup profile: {}", r.error().message);
    else if (!r->success()) logf("signup profile: HTTP {}", r->status);
  }
  return adopt(app, token, remember);
}

// Sets a new password by one of three routes: a settings flow held from an earlier attempt, a
// session token in the reply to the code, or a redirect to a settings flow that works with
// cookies. Each route ends in adopt.
Result<Json> recovery_finish(AppHandle& app, SettingsSlot& slot, const std::string& email, const std::string& flow_id,
                             const std::string& cookie, const std::string& csrf, const std::string& code,
                             const std::string& new_password, bool remember) {
  // Names the address and the recovery this call works for. The first two strings stay empty, as
  // no settings flow is known yet.
  const LiveSettingsFlow owner{"", "", email, flow_id};
  auto held = slot.copy();
  if (held && (held->email != email || held->recovery_flow_id != flow_id)) {
    // A flow left by another address or another recovery is not this one's to reuse.
    slot.empty();
    // With the local copy gone too, the call goes on to submit the code as a first attempt would.
    held.reset();
  }
  // On a retry the password is set on the held flow directly; `code`, `cookie` and `csrf` go
  // unused and no code is submitted again.
  if (held) {
    log_line("recovery retry: reusing live settings flow");
    ZV_CHECK(set_password_flow(slot, held->jar, held->settings_flow_id, new_password, owner));
    // The cookie route yields no token to adopt, so an ordinary sign-in with the new password
    // obtains one.
    auto token = ZV_TRY(sign_in(email, new_password));
    return adopt(app, token, remember);
  }

  // The flow id, cookie and CSRF value belong together: kratos_recovery_start returned them and
  // the client carries them over to this call.
  IdentityCall check;
  check.method = "POST";
  check.path = "/self-service/recovery";
  check.query_name = "flow";
  check.query_value = flow_id;
  check.accept_json = true;
  check.cookie = cookie;
  check.body = Json{{"method", "code"}, {"code", code}, {"csrf_token", csrf}};
  auto r = identity_send(check);
  if (!r) return fail(sign_in_unreachable_text(activity::checking_code, r.error()));
  // The reply's cookies are merged into those sent, because the redirect route below has no token
  // and relies on this jar to set the password.
  const std::string jar = merge_set_cookies(cookie, r->header_values("set-cookie"));
  // The status is not tested here. What the body holds picks the route, since the redirect is
  // recognised by an error id and must not be dropped as a plain failure.
  const Json body = json_or_null(*r);

  // Here the token authenticates both opening the settings flow and submitting it, and the same
  // token is adopted, so no second sign-in is needed.
  if (auto token = session_token_from_reply(body)) {
    const auto act = activity::setting_password;
    IdentityCall flow{"GET", "/self-service/settings/api"};
    flow.token = *token;
    auto f = identity_send(flow);
    if (!f) return fail(sign_in_unreachable_text(act, f.error()));
    auto fb = parse_reply_json(f->body_read ? f->body : std::string());
    if (!fb) return fail(identity_bad_response_text(act, fb.error().message));
    // Indexing this mutable object adds a null for a missing id, so is_string() covers absence as
    // well. is_object() has to come first, as indexing an array by name would throw.
    if (!fb->is_object() || !(*fb)["id"].is_string()) return fail(reset_unfinished_text());
    IdentityCall set;
    set.method = "POST";
    set.path = "/self-service/settings";
    set.query_name = "flow";
    set.query_value = (*fb)["id"].get<std::string>();
    set.token = *token;
    set.body = Json{{"method", "password"}, {"password", new_password}};
    auto s = identity_send(set);
    if (!s) return fail(sign_in_unreachable_text(act, s.error()));
    if (!s->success()) return fail(identity_status_error_text(act, s->status, json_or_null(*s)));
    return adopt(app, *token, remember);
  }

  if (error_id_of(body) == "browser_location_change_required") {
    std::optional<std::string> redirect;
    // `body` is const, and indexing a const object by a missing key is undefined, so contains()
    // must come before it.
    if (body.is_object() && body.contains("redirect_browser_to") && body["redirect_browser_to"].is_string())
      redirect = body["redirect_browser_to"].get<std::string>();
    auto settings_flow = flow_id_from_redirect(redirect);
    if (!settings_flow) return fail(reset_unfinished_text());
    // Collects the cookie names for the log line. For the jar "a=1; b=2" the first piece ends at
    // 3, the next starts at 5, and the result is "a,b".
    std::string names;
    for (std::size_t start = 0; start < jar.size();) {
      auto end = jar.find("; ", start);
      auto piece = jar.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!names.empty()) names += ",";
      names += piece.substr(0, piece.find('='));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    logf("recovery cookies after code: [{}]", names);
    ZV_CHECK(set_password_flow(slot, jar, *settings_flow, new_password, owner));
    auto token = ZV_TRY(sign_in(email, new_password));
    return adopt(app, token, remember);
  }

  // Status and error id only: the body carries flow ids, CSRF values and the address.
  logf("recovery code: HTTP {} no token; error.id={}", r->status, error_id_of(body).value_or("none"));
  // An expired flow is answered before the mismatch text is tried, as the trouble is then the flow
  // and not the code typed.
  if (error_id_of(body) == "self_service_flow_expired") return fail(kExpiredSignUpText);
  return fail(code_mismatch_text_or(parse_identity_error(body)));
}

// Submits a settings flow with the re-authenticated session; the reply body, or the
// activity's error text.
Result<Json> submit_settings(const std::string& token, const std::string& flow_id, std::string_view act, Json form) {
  IdentityCall c;
  c.method = "POST";
  c.path = "/self-service/settings";
  c.query_name = "flow";
  c.query_value = flow_id;
  c.token = token;
  c.body = std::move(form);
  auto r = identity_send(c);
  if (!r) return fail(sign_in_unreachable_text(act, r.error()));
  // Parsed before the status test because the error text draws on it. A successful reply may still
  // be no object, so change_email checks before looking inside.
  Json body = json_or_null(*r);
  if (!r->success()) return fail(identity_status_error_text(act, r->status, body));
  return body;
}

Result<Json> change_email(const std::string& email, const std::string& password, const std::string& new_email) {
  // ZV_TRY and return leave only the lambda, so with_reauthentication still ends the proving
  // session on each early exit.
  return with_reauthentication(email, password, [&](const std::string& token) -> Result<Json> {
    const auto act = activity::changing_email;
    auto flow = ZV_TRY(create_settings_flow(token, act, true));
    const std::string trimmed = trim_text(new_email);
    // The traits are submitted as one object, so the current ones are copied and only the address
    // is replaced; sending the address alone would leave out the rest.
    Json traits = flow.traits;
    traits["email"] = trimmed;
    const Json body = ZV_TRY(submit_settings(token, flow.id, act, Json{{"method", "profile"}, {"traits", traits}}));
    if (body.is_object() && body.contains("continue_with") && body["continue_with"].is_array()) {
      for (const auto& item : body["continue_with"]) {
        // value() throws on anything but an object, hence the order of the two tests.
        if (!item.is_object() || item.value("action", Json()) != "show_verification_ui") continue;
        // One branch is a temporary, so the conditional makes a copy, and the reference keeps it
        // alive to the end of the loop body.
        const Json& f = item.contains("flow") ? item["flow"] : Json();
        if (f.is_object() && f.contains("id") && f["id"].is_string()) return f["id"];
        break;  // only the first such item counts
      }
    }
    // Reached when the reply named no usable verification flow. The new address is already
    // submitted by now, so an error here concerns only sending the code.
    auto id = ZV_TRY(send_verification_code(trimmed));
    return Json(id);
  });
}

Result<Json> change_password(SyncSession& s, const std::string& email, const std::string& password,
                             const std::string& new_password) {
  return with_reauthentication(email, password, [&](const std::string& token) -> Result<Json> {
    const auto act = activity::changing_password;
    auto flow = ZV_TRY(create_settings_flow(token, act, false));
    ZV_CHECK(submit_settings(token, flow.id, act, Json{{"method", "password"}, {"password", new_password}}));
    // Uses the device's own token, not the proving one: the session that asks is the one kept, and
    // with the proving token this device would be signed out. With nobody signed in, nothing is
    // revoked and the change still succeeds.
    if (auto device = current_session_token(s)) revoke_other_sessions(*device);
    return Json(nullptr);
  });
}

Result<Json> delete_account(SyncSession& s, const std::string& email, const std::string& password) {
  // The proving session is not used for the deletion; it ends at once.
  ZV_CHECK(with_reauthentication(email, password, [](const std::string&) -> Result<void> { return {}; }));
  // Read after the password proof, which waits on the network, so a sign-out in the meantime is
  // noticed. Nothing local is cleared in this function: session and database stay as they are when
  // it succeeds.
  auto token = current_session_token(s);
  if (!token) return fail(kNotSignedIn);
  auto r = ZV_TRY(direct({"POST", "/v1/me/delete", Json{{"confirm", "DELETE"}}, *token, client_timeouts().long_run}));
  // ZV_TRY above stops only requests that got no reply; a refusal arrives as a reply with its
  // status and needs this test.
  if (!r.success()) return fail("Couldn't delete the account (HTTP {}). Please try again or contact support.", r.status);
  return Json(nullptr);
}

}  // namespace

// Each params entry fills the handler argument at the same position. Many neighbours are plain
// strings, so a swapped pair would still compile and send, say, a password as the address.
// Commands that wait for a server are Async.
void register_account_commands(commands::Dispatcher& d) {
  const auto Sync = CommandKind::Sync;
  const auto Async = CommandKind::Async;
  d.add(command("sync_session", Sync, params(State<SyncSession>("session")), sync_session_cmd));
  // Can be Sync because sign_out leaves the logout request to BackgroundWork and doesn't wait for
  // it.
  d.add(command("sync_sign_out", Sync, params(Application{}), [](AppHandle& app) { return sign_out(app); }));
  d.add(command("sync_sign_in", Async,
                params(Application{}, Arg<std::string>("email"), Arg<std::string>("password"), Arg<bool>("remember")),
                [](AppHandle& app, std::string email, std::string password, bool remember) -> Result<Json> {
                  auto token = ZV_TRY(sign_in(email, password));
                  return adopt(app, token, remember);
                }));
  d.add(command("sync_sign_up_start", Async, params(Arg<std::string>("email"), Arg<std::string>("password")),
                [](std::string email, std::string password) { return sign_up_start(email, password); }));
  d.add(command("sync_sign_up_finish", Async,
                params(Application{}, Arg<std::string>("email"), Arg<std::string>("password"), Arg<std::string>("name"),
                       Arg<std::string>("flowId"), Arg<std::string>("code"), Arg<bool>("remember")),
                [](AppHandle& app, std::string email, std::string password, std::string name, std::string flow_id,
                   std::string code, bool remember) {
                  return sign_up_finish(app, email, password, name, flow_id, code, remember);
                }));
  d.add(command("kratos_verification_start", Async, params(Arg<std::string>("email")),
                [](std::string email) { return send_verification_code(email); }));
  d.add(command("account_verify_email_code", Async, params(Arg<std::string>("flowId"), Arg<std::string>("code")),
                [](std::string flow_id, std::string code) { return verify_email_code(flow_id, code); }));
  d.add(command("kratos_recovery_start", Async, params(State<SettingsSlot>("slot"), Arg<std::string>("email")),
                [](SettingsSlot& slot, std::string email) -> Result<Json> {
                  auto f = ZV_TRY(recovery_start(slot, email));
                  return Json{{"flowId", f.flow_id}, {"cookie", f.cookie}, {"csrf", f.csrf}};
                }));
  d.add(command("kratos_recovery_finish", Async,
                params(Application{}, State<SettingsSlot>("slot"), Arg<std::string>("email"), Arg<std::string>("flowId"),
                       Arg<std::string>("cookie"), Arg<std::string>("csrf"), Arg<std::string>("code"),
                       Arg<std::string>("newPassword"), Arg<bool>("remember")),
                [](AppHandle& app, SettingsSlot& slot, std::string email, std::string flow_id, std::string cookie,
                   std::string csrf, std::string code, std::string new_password, bool remember) {
                  return recovery_finish(app, slot, email, flow_id, cookie, csrf, code, new_password, remember);
                }));
  d.add(command("account_email", Async, params(State<SyncSession>("session")), [](SyncSession& s) -> Result<Json> {
    auto token = current_session_token(s);
    if (!token) return fail(kNotSignedIn);
    // Asked of the identity service, because the address in the session dates from sign-in and
    // change_email does not update it.
    auto email = ZV_TRY(identity_email(*token));
    return Json(email);
  }));
  d.add(command("account_change_email", Async,
                params(Arg<std::string>("email"), Arg<std::string>("currentPassword"), Arg<std::string>("newEmail")),
                [](std::string email, std::string password, std::string new_email) {
                  return change_email(email, password, new_email);
                }));
  d.add(command("account_change_password", Async,
                params(State<SyncSession>("session"), Arg<std::string>("email"), Arg<std::string>("currentPassword"),
                       Arg<std::string>("newPassword")),
                [](SyncSession& s, std::string email, std::string password, std::string new_password) {
                  return change_password(s, email, password, new_password);
                }));
  d.add(command("profile_update_name", Async, params(State<SyncSession>("session"), Arg<std::string>("name")),
                [](SyncSession& s, std::string name) -> Result<Json> {
                  auto token = current_session_token(s);
                  if (!token) return fail(kNotSignedIn);
                  // Unlike at sign-up, a name that trims to nothing is sent too, and a failure
                  // reaches the caller.
                  return api_post(endpoints().api + "/v1/me/profile", *token, Json{{"displayName", trim_text(name)}});
                }));
  d.add(command("account_delete", Async,
                params(State<SyncSession>("session"), Arg<std::string>("email"), Arg<std::string>("password")),
                [](SyncSession& s, std::string email, std::string password) {
                  return delete_account(s, email, password);
                }));
  register_relay_commands(d);
}

}  // namespace zv::sync
