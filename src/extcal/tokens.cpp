/*
 * Hands out access tokens for a calendar link, from the database while they last and from the
 * provider's token endpoint otherwise. A refresh reads the link under the database lock, sends the
 * request with that lock released, then takes the lock again to check that the link is still the
 * same before storing anything. A mutex per workspace is held across all of that, so callers of
 * one link refresh one after another and the later ones find the token already stored.
 */
#include "extcal/tokens.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "calendar/services.h"
#include "core/log.h"
#include "extcal/link.h"
#include "extcal/services.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::extcal {

Result<TokenResponse> parse_token_response(std::string_view body) {
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  // The parser alone would silently keep one of two equal keys, so this callback notes the first
  // repeated one. Depth 1 is the outermost object; equal keys in nested objects pass.
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!seen.insert(parsed.get<std::string>()).second && !repeated) repeated = parsed.get<std::string>();
    }
    return true;
  };
  // The last argument turns exceptions off: malformed text comes back as a discarded value, which
  // has to be tested before anything else.
  Json j = Json::parse(body, watch, false);
  if (j.is_discarded()) return fail("invalid JSON: expected struct TokenResponse");
  if (!j.is_object()) return fail("invalid type: expected struct TokenResponse");
  if (repeated) return fail("duplicate field `{}`", *repeated);
  TokenResponse r;
  auto it = j.find("access_token");
  if (it == j.end()) return fail("missing field `access_token`");
  if (!it->is_string()) return fail("invalid type for `access_token`: expected a string");
  r.access_token = it->get<std::string>();
  // A null counts as absent here and for expires_in; a wrong type is an error.
  if (auto rt = j.find("refresh_token"); rt != j.end() && !rt->is_null()) {
    if (!rt->is_string()) return fail("invalid type for `refresh_token`: expected a string");
    r.refresh_token = rt->get<std::string>();
  }
  if (auto ex = j.find("expires_in"); ex != j.end() && !ex->is_null()) {
    if (!ex->is_number_integer()) return fail("invalid type for `expires_in`: expected an integer");
    r.expires_in = ex->get<std::int64_t>();
  }
  return r;
}

bool is_microsoft(const std::optional<std::string>& provider) { return provider == "ms"; }

sync::HttpRequest provider_request(std::string method, std::string url) {
  sync::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.timeout = std::chrono::seconds(20);
  req.send_product_headers = false;
  // A redirect comes back as the reply itself, so a form with secrets is not sent on to another
  // address.
  req.max_redirects = 0;
  return req;
}

sync::HttpClient& provider_http_client() { return sync::api_client(); }

std::string form_body(const FormFields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Each pair adds at least "=", so out is empty before the first pair only, even if that pair's
    // key is empty.
    if (!out.empty()) out += '&';
    out += sync::percent_encode(k);
    out += '=';
    out += sync::percent_encode(v);
  }
  return out;
}

Result<TokenResponse> post_token_request(const std::string& endpoint, const FormFields& fields) {
  auto req = provider_request("POST", endpoint);
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = form_body(fields);
  auto reply = provider_http_client().send(req);
  // The body held the secrets; the request's copy goes now.
  std::fill(req.body->begin(), req.body->end(), '\0');
  if (!reply) return fail("{}", reply.error().text);
  // A body that could not be read counts as empty; with a 2xx status it then fails in
  // parse_token_response as invalid JSON.
  const std::string body = reply->body_read ? reply->body : std::string();
  // The body has to stay in this text: refresh_access_token searches it for "invalid_grant".
  if (!reply->success()) return fail("token endpoint HTTP {}: {}", reply->status, body);
  return parse_token_response(body);
}

std::int64_t now_seconds() { return std::max<std::int64_t>(0, calendar::calendar_clock().now_ms() / 1000); }

std::optional<std::string> cached_access_token(store::Db& db, platform::Protector* protector,
                                               std::string_view workspace_id) {
  const std::int64_t now = now_seconds();
  const auto stored = extcal_setting(db, workspace_id, "expires_at");
  // An absent or unreadable expiry counts as 0, which makes the stored token count as expired and
  // leads to a refresh.
  const std::int64_t expires = stored ? store::parse_setting_int(*stored).value_or(0) : 0;
  auto token = link_secret(db, protector, workspace_id, "access_token");
  if (!token) return std::nullopt;
  // With now at 1000, an expiry of 1061 still serves (1001 > 1000), while 1060 does not.
  if (expires - 60 > now) return std::string(token->view());
  return std::nullopt;
}

void store_access_token(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                        const TokenResponse& reply) {
  // If the token cannot be stored, the old expiry stays, so an older token never gets the new
  // one's lifetime.
  if (!put_link_secret(db, protector, workspace_id, "access_token", reply.access_token)) return;
  put_extcal_setting(db, workspace_id, "expires_at", std::to_string(now_seconds() + reply.expires_in.value_or(3600)));
}

// Applies a reply to the link; the caller holds the database lock, so the comparison and the
// writes see one state. refresh_used and provider_used are the values read before the request went
// out.
RefreshOutcome refresh_access_token(store::Db& db, platform::Protector* protector, std::string_view workspace_id,
                                    std::string_view refresh_used, std::string_view provider_used,
                                    const Result<TokenResponse>& reply) {
  const auto stored_refresh = link_secret(db, protector, workspace_id, "refresh_token");
  const std::string provider = extcal_setting(db, workspace_id, "provider").value_or("google");
  // This comes before the look at the reply's success, so a refusal of an outdated token cannot
  // mark the present link needs_reauth.
  if (!stored_refresh || stored_refresh->view() != refresh_used || provider != provider_used) {
    logf("extcal: token refresh for {} dropped - link changed meanwhile", workspace_id);
    // Whoever changed the link may have stored a live token already; the caller gets that one
    // instead of an error.
    if (auto cached = cached_access_token(db, protector, workspace_id)) return {std::move(*cached), false};
    return {fail("{}", kLinkChanged), false};
  }
  if (!reply) {
    logf("extcal: token refresh failed for {} \u2014 {}", workspace_id, reply.error().message);
    // Only a refused grant calls for a new sign-in. Other failures, such as HTTP 503, leave the
    // status alone and the next call tries again.
    if (reply.error().message.find("invalid_grant") != std::string::npos) {
      set_extcal_status(db, workspace_id, "needs_reauth", "token refresh refused - invalid_grant");
    }
    return {std::unexpected(reply.error()), false};
  }
  store_access_token(db, protector, workspace_id, *reply);
  bool replaced = false;
  // Without a new refresh token in the reply the stored one stays in use, and nothing needs to
  // roam.
  if (reply->refresh_token) replaced = put_link_secret(db, protector, workspace_id, "refresh_token", *reply->refresh_token);
  return {reply->access_token, replaced};
}

namespace {

// One refresh at a time per link: a provider that rotates refresh tokens refuses the
// second of two refreshes sent with the same token, and that refusal, read before the
// first reply is stored, would mark a healthy link for a new sign-in.
std::shared_ptr<std::mutex> refresh_gate(const std::string& workspace_id) {
  // Guards the map only and is released on return; the gate itself is locked by the caller, so a
  // slow refresh of one link does not hold up another.
  static std::mutex m;
  static std::map<std::string, std::weak_ptr<std::mutex>> gates;
  std::lock_guard l(m);
  // The map holds weak pointers: a gate lives as long as some caller has it, and an expired slot
  // gets a new mutex.
  auto& slot = gates[workspace_id];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<std::mutex>();
    slot = gate;
  }
  return gate;
}

}  // namespace

Result<std::string> extcal_access_token(commands::AppHandle& app, const std::string& workspace_id) {
  auto& state = app.states().get<store::DbState>();
  platform::Protector* protector = link_protector(app);
  {
    auto l = state.lock("extcal: access token");
    if (!l) return std::unexpected(l.error());
    if (auto cached = cached_access_token(**l, protector, workspace_id)) return std::move(*cached);
  }
  // Taken with the database lock released: a caller waiting here with that lock would block the
  // refresh that needs it to store its reply. gate is declared before the guard, so the mutex is
  // unlocked before it can be destroyed.
  const auto gate = refresh_gate(workspace_id);
  std::lock_guard one_refresh(*gate);
  std::optional<store::SecretBytes> refresh;
  std::string provider;
  {
    auto l = state.lock("extcal: access token");
    if (!l) return std::unexpected(l.error());
    // Second look, now behind the gate: a caller that waited finds the token the first one stored
    // and sends no request.
    if (auto cached = cached_access_token(**l, protector, workspace_id)) return std::move(*cached);
    refresh = link_secret(**l, protector, workspace_id, "refresh_token");
    if (!refresh) return fail("{}", kNoRefreshToken);
    provider = extcal_setting(**l, workspace_id, "provider").value_or("google");
  }
  auto origins = provider_endpoints(app);
  // Replaced in every branch below. Unusable endpoints also go through refresh_access_token, so
  // they are logged and checked against a changed link like a failed request.
  Result<TokenResponse> reply = std::unexpected(Error{"the providers' hosts are unusable"});
  if (!origins) {
    reply = std::unexpected(origins.error());
  } else if (is_microsoft(provider)) {
    reply = post_token_request(origins->microsoft_login + "/common/oauth2/v2.0/token",
                               {{"client_id", origins->microsoft_client_id},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", std::string(refresh->view())},
                                {"scope", kMicrosoftScope}});
  } else {
    reply = post_token_request(origins->google_oauth + "/token", {{"client_id", origins->google_client_id},
                                                                  {"client_secret", origins->google_client_secret},
                                                                  {"grant_type", "refresh_token"},
                                                                  {"refresh_token", std::string(refresh->view())}});
  }
  RefreshOutcome outcome{fail("{}", kLinkChanged), false};
  {
    auto l = state.lock("extcal: access token");
    if (!l) return std::unexpected(l.error());
    outcome = refresh_access_token(**l, protector, workspace_id, refresh->view(), provider, reply);
  }
  // Runs after the block above, when the database lock is released.
  if (outcome.refresh_replaced) roam_mark_dirty(app, workspace_id);
  return std::move(outcome.token);
}

}  // namespace zv::extcal
