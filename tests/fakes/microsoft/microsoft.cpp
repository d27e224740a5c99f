// Microsoft's identity platform (authorize and token under /common) and Graph v1.0, on one
// listener. The checks are the platform's for a public desktop client: a known client, a
// loopback redirect without a path, the calendar scope, PKCE with S256, no client secret,
// a refresh token only with "offline_access", and every refresh rotating the refresh token.
#include <fmt/format.h>

#include "core/html.h"
#include "core/uuid.h"
#include "events.h"
#include "faces.h"

namespace zv::providers {

namespace {

constexpr const char* kProvider = "microsoft";

bool has_calendar_scope(std::string_view scope) {
  for (const auto& item : scope_items(scope)) {
    if (item == "Calendars.ReadWrite" || item.ends_with("/Calendars.ReadWrite")) return true;
  }
  return false;
}

Reply oauth_error(int status, std::string_view code, int aadsts, std::string_view description) {
  return Reply::json(status, {{"error", code},
                              {"error_description", fmt::format("AADSTS{}: {}", aadsts, description)},
                              {"error_codes", Json::array({aadsts})},
                              {"trace_id", uuid_v4()},
                              {"correlation_id", uuid_v4()}});
}

Reply graph_error(int status, std::string_view code, std::string_view message) {
  return Reply::json(status, {{"error", {{"code", code}, {"message", message}, {"innerError", {{"request-id", uuid_v4()}}}}}});
}

Reply error_page(int status, int aadsts, std::string_view detail) {
  return Reply::html(status, page("Sign in to your account",
                                  fmt::format("<h1>Sorry, but we're having trouble signing you in.</h1><p>AADSTS{}: {}</p>",
                                              aadsts, zv::escape_html(detail))));
}

Reply face_error(std::string_view path, int status, std::string_view detail) {
  if (path.starts_with("/v1.0/")) {
    const char* code = status == 404 ? "ResourceNotFound" : status == 405 ? "Request_BadRequest"
                       : status == 400 || status == 413 ? "BadRequest" : "InternalServerError";
    return graph_error(status, code, detail);
  }
  if (path.ends_with("/authorize")) return error_page(status, 900144, detail);
  return oauth_error(status, status == 400 ? "invalid_request" : status == 404 ? "not_found" : "invalid_request",
                     status == 400 ? 900144 : 90000, detail);
}

Reply unauthenticated() {
  return graph_error(401, "InvalidAuthenticationToken", "Access token validation failure. Invalid audience.");
}

std::expected<Form, Reply> token_form(const Request& req) {
  if (!req.header("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    return std::unexpected(oauth_error(400, "invalid_request", 900144,
                                       "The request body must be application/x-www-form-urlencoded."));
  }
  auto form = parse_form(req.body());
  if (!form) return std::unexpected(oauth_error(400, "invalid_request", 900144, form.error()));
  return *form;
}

std::optional<Reply> missing(const Form& form, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (!form.get(n) || form.get(n)->empty()) {
      return oauth_error(400, "invalid_request", 900144,
                         fmt::format("The request body must contain the following parameter: '{}'.", n));
    }
  }
  return std::nullopt;
}

Json token_reply(const std::string& access, const std::optional<std::string>& refresh, const std::string& scope) {
  const auto life = kAccessLifetimeMs / 1000 - 1;
  Json out = {{"token_type", "Bearer"}, {"scope", scope}, {"expires_in", life}, {"ext_expires_in", life},
              {"access_token", access}};
  if (refresh) out["refresh_token"] = *refresh;
  return out;
}

Json calendar_json(const Calendar& c, const std::string& email) {
  return {{"id", c.id},
          {"name", c.name},
          {"color", "auto"},
          {"isDefaultCalendar", c.primary},
          {"canEdit", !c.read_only},
          {"canShare", !c.read_only},
          {"owner", {{"name", email}, {"address", email}}}};
}

}  // namespace

void register_microsoft(ProviderStore& store) {
  ServerContext& ctx = store.ctx();
  ctx.add_face(kProvider, face_error);

  ctx.route(kProvider, "GET /common/oauth2/v2.0/authorize", [&store](Request& req) {
    const auto client = req.query("client_id");
    if (!client || *client != store.clients().microsoft_id) {
      return error_page(400, 700016, "Application with the given identifier was not found in the directory.");
    }
    const auto redirect = req.query("redirect_uri");
    const auto loopback = redirect ? parse_loopback(*redirect) : std::nullopt;
    if (!loopback || (!loopback->path.empty() && loopback->path != "/")) {
      return error_page(400, 50011, "The redirect URI specified in the request does not match the redirect URIs "
                                    "configured for the application (http://localhost without a path).");
    }
    const std::string state = req.query("state").value_or("");
    auto back = [&](std::string_view error, std::string_view description) {
      std::vector<std::pair<std::string, std::string>> q = {{"error", std::string(error)},
                                                            {"error_description", std::string(description)}};
      if (!state.empty()) q.emplace_back("state", state);
      return redirect_to(with_query(*redirect, q));
    };
    if (req.query("response_type") != "code") {
      return back("unsupported_response_type", "AADSTS70005: response_type 'code' is required");
    }
    const std::string scope = req.query("scope").value_or("");
    if (!has_calendar_scope(scope)) return back("invalid_scope", "AADSTS70011: the calendar scope is missing");
    const auto challenge = req.query("code_challenge");
    if (!challenge || challenge->empty()) return back("invalid_request", "AADSTS900144: code_challenge is missing");
    if (req.query("code_challenge_method") != "S256") {
      return back("invalid_request", "AADSTS501491: code_challenge_method must be S256");
    }
    const auto prompt = req.query("prompt").value_or("");
    if (!prompt.empty() && prompt != "login" && prompt != "none" && prompt != "consent" && prompt != "select_account") {
      return back("invalid_request", "AADSTS90023: Invalid prompt value");
    }
    auto account = pick_account(store, kProvider, req.query("login_hint"));
    if (!account) return error_page(400, 50020, "No Microsoft account is set up here yet; add one on the control face.");
    CodeGrant grant{account->email, *client, *redirect, *challenge, scope, has_item(scope, "offline_access")};
    switch (store.consent(kProvider)) {
      case Consent::deny: return back("access_denied", "AADSTS65004: User declined to consent to access the app.");
      case Consent::allow: {
        std::vector<std::pair<std::string, std::string>> q = {{"code", store.make_code(kProvider, grant)}};
        if (!state.empty()) q.emplace_back("state", state);
        return redirect_to(with_query(*redirect, q));
      }
      case Consent::page: break;
    }
    const auto id = store.add_pending({kProvider, grant, state});
    return Reply::html(200, consent_page("Microsoft", "/common/oauth2/v2.0/authorize/consent", id,
                                         store.accounts(kProvider), *client, scope));
  });

  ctx.route(kProvider, "POST /common/oauth2/v2.0/authorize/consent", [&store](Request& req) {
    auto form = parse_form(req.body());
    if (!form) return error_page(400, 900144, form.error());
    auto pending = form->get("consent") ? store.take_pending(*form->get("consent")) : std::nullopt;
    if (!pending || pending->provider != kProvider) {
      return error_page(400, 900144, "This sign-in is no longer waiting; start it again.");
    }
    std::vector<std::pair<std::string, std::string>> q;
    if (form->get("decision") != "allow") {
      q = {{"error", "access_denied"}, {"error_description", "AADSTS65004: User declined to consent to access the app."}};
    } else {
      CodeGrant grant = pending->grant;
      if (auto chosen = form->get("account")) {
        if (auto a = store.account(kProvider, *chosen)) grant.email = a->email;
      }
      q = {{"code", store.make_code(kProvider, grant)}};
    }
    if (!pending->state.empty()) q.emplace_back("state", pending->state);
    return redirect_to(with_query(pending->grant.redirect_uri, q));
  });

  ctx.route(kProvider, "POST /common/oauth2/v2.0/token", [&store](Request& req) {
    auto form = token_form(req);
    if (!form) return form.error();
    if (auto bad = missing(*form, {"client_id", "grant_type"})) return *bad;
    if (*form->get("client_id") != store.clients().microsoft_id) {
      return oauth_error(400, "unauthorized_client", 700016,
                         "Application with the given identifier was not found in the directory.");
    }
    // A desktop client is public: a secret sent with it means the wrong client was built.
    if (form->get("client_secret") || form->get("client_assertion")) {
      return oauth_error(401, "invalid_client", 700025,
                         "Client is public so neither 'client_assertion' nor 'client_secret' should be presented.");
    }
    const std::string grant_type = *form->get("grant_type");
    if (grant_type == "authorization_code") {
      if (auto bad = missing(*form, {"code", "redirect_uri", "code_verifier", "scope"})) return *bad;
      auto grant = store.take_code(kProvider, *form->get("code"));
      if (!grant || grant->client_id != *form->get("client_id")) {
        return oauth_error(400, "invalid_grant", 70008, "The provided authorization code or refresh token has expired "
                                                        "due to inactivity or has already been redeemed.");
      }
      if (grant->redirect_uri != *form->get("redirect_uri")) {
        return oauth_error(400, "invalid_grant", 70009, "The redirect URI does not match the one of the authorization.");
      }
      if (!verifier_matches(*form->get("code_verifier"), grant->challenge)) {
        return oauth_error(400, "invalid_grant", 501481, "The Code_Verifier does not match the code_challenge supplied "
                                                         "in the authorization request.");
      }
      const auto t = store.open_grant(kProvider, *grant);
      return Reply::json(200, token_reply(t.access, t.refresh, grant->scope));
    }
    if (grant_type == "refresh_token") {
      if (auto bad = missing(*form, {"refresh_token", "scope"})) return *bad;
      auto grant = store.grant_by_refresh(kProvider, *form->get("refresh_token"));
      if (!grant || grant->client_id != *form->get("client_id")) {
        return oauth_error(400, "invalid_grant", 70000, "The provided grant is invalid or malformed.");
      }
      const std::string access = store.new_access(kProvider, grant->id);
      return Reply::json(200, token_reply(access, store.rotate_refresh(grant->id), grant->scope));
    }
    return oauth_error(400, "invalid_request", 70003, fmt::format("The app requested an unsupported grant type '{}'.",
                                                                  grant_type));
  });

  ctx.route(kProvider, "GET /v1.0/me/calendars", [&store](Request& req) {
    auto email = store.bearer_account(kProvider, req.header("Authorization"));
    if (!email) return unauthenticated();
    std::int64_t top = 10;
    if (auto t = req.query("$top")) {
      auto n = parse_count(*t, 1000);
      if (!n) return graph_error(400, "BadRequest", fmt::format("Invalid $top value: '{}'.", *t));
      top = *n;
    }
    std::int64_t skip = 0;
    if (auto s = req.query("$skip")) {
      auto n = *s == "0" ? std::optional<std::int64_t>(0) : parse_count(*s, INT32_MAX);
      if (!n) return graph_error(400, "BadRequest", fmt::format("Invalid $skip value: '{}'.", *s));
      skip = *n;
    }
    const auto account = store.account(kProvider, *email);
    const auto& cals = account ? account->calendars : std::vector<Calendar>{};
    Json value = Json::array();
    for (std::size_t i = static_cast<std::size_t>(skip); i < cals.size() && static_cast<std::int64_t>(value.size()) < top;
         ++i) {
      value.push_back(calendar_json(cals[i], *email));
    }
    const std::string origin = store.origin(kProvider);
    Json out = {{"@odata.context", origin + "/v1.0/$metadata#users('" + *email + "')/calendars"}, {"value", value}};
    if (skip + top < static_cast<std::int64_t>(cals.size())) {
      out["@odata.nextLink"] = fmt::format("{}/v1.0/me/calendars?$top={}&$skip={}", origin, top, skip + top);
    }
    return Reply::json(200, out);
  });

  ctx.route(kProvider, "GET /v1.0/me", [&store](Request& req) {
    auto email = store.bearer_account(kProvider, req.header("Authorization"));
    if (!email) return unauthenticated();
    return Reply::json(200, {{"@odata.context", store.origin(kProvider) + "/v1.0/$metadata#users/$entity"},
                             {"id", standin::sha256_hex(*email).substr(0, 16)},
                             {"displayName", email->substr(0, email->find('@'))},
                             {"mail", *email},
                             {"userPrincipalName", *email}});
  });

  ctx.route(kProvider, "GET /v1.0/me/calendar", [&store](Request& req) {
    auto email = store.bearer_account(kProvider, req.header("Authorization"));
    if (!email) return unauthenticated();
    Calendar def{"default", "Calendar", true, false};
    if (auto account = store.account(kProvider, *email)) {
      for (const auto& c : account->calendars) {
        if (c.primary) {
          def = c;
          break;
        }
      }
    }
    Json out = calendar_json(def, *email);
    out["@odata.context"] = store.origin(kProvider) + "/v1.0/$metadata#users('" + *email + "')/calendars/$entity";
    return Reply::json(200, out);
  });

  register_microsoft_events(store);
}

}  // namespace zv::providers
