// Google's sign-in (accounts host), token and revoke (OAuth host) and Calendar API v3 (API
// host), all on one listener. The checks are Google's for an installed app: a known
// client, a loopback redirect, the calendar scope, PKCE with S256, single-use codes of ten
// minutes, and a refresh token only for an offline sign-in that asked for consent.
#include <fmt/format.h>

#include "core/html.h"
#include "faces.h"

namespace zv::providers {

namespace {

constexpr const char* kProvider = "google";
constexpr const char* kCalendarScope = "https://www.googleapis.com/auth/calendar";

const char* rpc_status(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 405: return "FAILED_PRECONDITION";
    case 413: return "INVALID_ARGUMENT";
    default: return "INTERNAL";
  }
}

Reply api_error(int status, std::string_view message, std::string_view reason) {
  Reply r = Reply::json(status, {{"error",
                                  {{"code", status},
                                   {"message", message},
                                   {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}})},
                                   {"status", rpc_status(status)}}}});
  return r;
}

Reply oauth_error(int status, std::string_view code, std::string_view description) {
  return Reply::json(status, {{"error", code}, {"error_description", description}});
}

Reply error_page(int status, std::string_view code, std::string_view detail) {
  return Reply::html(status, page("Error " + std::to_string(status),
                                  fmt::format("<h1>Access blocked: authorisation error</h1><p><b>Error {}: {}</b></p><p>{}</p>",
                                              status, zv::escape_html(code), zv::escape_html(detail))));
}

Reply face_error(std::string_view path, int status, std::string_view detail) {
  if (path.starts_with("/calendar/")) {
    return api_error(status, detail, status == 404 ? "notFound" : status == 405 ? "methodNotAllowed" : "invalid");
  }
  if (path.starts_with("/o/oauth2/")) return error_page(status, status == 400 ? "invalid_request" : "not_found", detail);
  const char* code = status == 400 ? "invalid_request" : status == 404 ? "not_found" : status == 405 ? "method_not_allowed"
                                                                                                     : "internal_failure";
  return oauth_error(status, code, detail);
}

Reply unauthenticated() {
  Reply r = api_error(401,
                      "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie or "
                      "other valid authentication credential.",
                      "authError");
  r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
  return r;
}

// The sign-in's form fields, or the error reply.
std::expected<Form, Reply> token_form(const Request& req) {
  const std::string type = req.header("Content-Type");
  if (!type.starts_with("application/x-www-form-urlencoded")) {
    return std::unexpected(oauth_error(400, "invalid_request", "the body must be application/x-www-form-urlencoded"));
  }
  auto form = parse_form(req.body());
  if (!form) return std::unexpected(oauth_error(400, "invalid_request", form.error()));
  return *form;
}

std::optional<Reply> missing(const Form& form, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (!form.get(n) || form.get(n)->empty()) {
      return oauth_error(400, "invalid_request", fmt::format("Missing required parameter: {}", n));
    }
  }
  return std::nullopt;
}

Json token_reply(const ProviderStore::Tokens& t, const std::string& scope) {
  Json out = {{"access_token", t.access}, {"expires_in", kAccessLifetimeMs / 1000 - 1}, {"scope", scope},
              {"token_type", "Bearer"}};
  if (t.refresh) out["refresh_token"] = *t.refresh;
  return out;
}

}  // namespace

void register_google(ProviderStore& store) {
  ServerContext& ctx = store.ctx();
  ctx.add_face(kProvider, face_error);

  ctx.route(kProvider, "GET /o/oauth2/v2/auth", [&store](Request& req) {
    const auto client = req.query("client_id");
    if (!client || *client != store.clients().google_id) {
      return error_page(401, "invalid_client", "The OAuth client was not found.");
    }
    const auto redirect = req.query("redirect_uri");
    if (!redirect || !parse_loopback(*redirect)) {
      return error_page(400, "redirect_uri_mismatch",
                        "This app's request is invalid: the redirect must be http to 127.0.0.1, [::1] or localhost.");
    }
    // With the client and the redirect known, every other mistake goes back to the app.
    const std::string state = req.query("state").value_or("");
    auto back = [&](std::string_view error, std::string_view description) {
      std::vector<std::pair<std::string, std::string>> q = {{"error", std::string(error)},
                                                            {"error_description", std::string(description)}};
      if (!state.empty()) q.emplace_back("state", state);
      return redirect_to(with_query(*redirect, q));
    };
    if (req.query("response_type") != "code") return back("unsupported_response_type", "response_type must be code");
    const std::string scope = req.query("scope").value_or("");
    if (!has_item(scope, kCalendarScope)) return back("invalid_scope", "the calendar scope is missing");
    const auto challenge = req.query("code_challenge");
    if (!challenge || challenge->empty()) return back("invalid_request", "Missing required parameter: code_challenge");
    if (req.query("code_challenge_method") != "S256") {
      return back("invalid_request", "code_challenge_method must be S256");
    }
    const auto access_type = req.query("access_type").value_or("online");
    if (access_type != "online" && access_type != "offline") return back("invalid_request", "Invalid access_type");
    const auto prompt = req.query("prompt").value_or("");
    for (const auto& p : scope_items(prompt)) {
      if (p != "none" && p != "consent" && p != "select_account") return back("invalid_request", "Invalid prompt");
    }
    auto account = pick_account(store, kProvider, req.query("login_hint"));
    if (!account) {
      return error_page(400, "no_account", "No Google account is set up here yet; add one on the control face.");
    }
    CodeGrant grant{account->email, *client, *redirect, *challenge, scope,
                    access_type == "offline" && has_item(prompt, "consent")};
    switch (store.consent(kProvider)) {
      case Consent::deny: return back("access_denied", "The user denied access");
      case Consent::allow: {
        std::vector<std::pair<std::string, std::string>> q;
        if (!state.empty()) q.emplace_back("state", state);
        q.emplace_back("code", store.make_code(kProvider, grant));
        q.emplace_back("scope", scope);
        return redirect_to(with_query(*redirect, q));
      }
      case Consent::page: break;
    }
    const auto id = store.add_pending({kProvider, grant, state});
    return Reply::html(200, consent_page("Google", "/o/oauth2/v2/auth/consent", id, store.accounts(kProvider), *client,
                                         scope));
  });

  // The consent page's answer.
  ctx.route(kProvider, "POST /o/oauth2/v2/auth/consent", [&store](Request& req) {
    auto form = parse_form(req.body());
    if (!form) return error_page(400, "invalid_request", form.error());
    auto pending = form->get("consent") ? store.take_pending(*form->get("consent")) : std::nullopt;
    if (!pending || pending->provider != kProvider) {
      return error_page(400, "invalid_request", "This sign-in is no longer waiting; start it again.");
    }
    std::vector<std::pair<std::string, std::string>> q;
    if (!pending->state.empty()) q.emplace_back("state", pending->state);
    if (form->get("decision") != "allow") {
      q.emplace_back("error", "access_denied");
      return redirect_to(with_query(pending->grant.redirect_uri, q));
    }
    CodeGrant grant = pending->grant;
    if (auto chosen = form->get("account")) {
      if (auto a = store.account(kProvider, *chosen)) grant.email = a->email;
    }
    q.emplace_back("code", store.make_code(kProvider, grant));
    q.emplace_back("scope", grant.scope);
    return redirect_to(with_query(grant.redirect_uri, q));
  });

  ctx.route(kProvider, "POST /token", [&store](Request& req) {
    auto form = token_form(req);
    if (!form) return form.error();
    if (auto bad = missing(*form, {"client_id", "grant_type"})) return *bad;
    if (*form->get("client_id") != store.clients().google_id) {
      return oauth_error(401, "invalid_client", "The OAuth client was not found.");
    }
    if (form->get("client_secret") != store.clients().google_secret) {
      return oauth_error(401, "invalid_client", "Unauthorized");
    }
    const std::string grant_type = *form->get("grant_type");
    if (grant_type == "authorization_code") {
      if (auto bad = missing(*form, {"code", "redirect_uri", "code_verifier"})) return *bad;
      auto grant = store.take_code(kProvider, *form->get("code"));
      if (!grant || grant->client_id != *form->get("client_id")) {
        return oauth_error(400, "invalid_grant", "Malformed auth code.");
      }
      if (grant->redirect_uri != *form->get("redirect_uri")) return oauth_error(400, "invalid_grant", "Bad Request");
      if (!verifier_matches(*form->get("code_verifier"), grant->challenge)) {
        return oauth_error(400, "invalid_grant", "Invalid code verifier.");
      }
      return Reply::json(200, token_reply(store.open_grant(kProvider, *grant), grant->scope));
    }
    if (grant_type == "refresh_token") {
      if (auto bad = missing(*form, {"refresh_token"})) return *bad;
      auto grant = store.grant_by_refresh(kProvider, *form->get("refresh_token"));
      if (!grant || grant->client_id != *form->get("client_id")) {
        return oauth_error(400, "invalid_grant", "Token has been expired or revoked.");
      }
      return Reply::json(200, token_reply({store.new_access(kProvider, grant->id), std::nullopt, grant->id}, grant->scope));
    }
    return oauth_error(400, "invalid_request", fmt::format("Invalid grant_type: {}", grant_type));
  });

  ctx.route(kProvider, "POST /revoke", [&store](Request& req) {
    // The token may come in the query instead, with no body at all.
    std::optional<std::string> token;
    if (!req.body().empty()) {
      auto form = token_form(req);
      if (!form) return form.error();
      token = form->get("token");
    }
    if (!token) token = req.query("token");
    if (!token || token->empty()) return oauth_error(400, "invalid_request", "Missing required parameter: token");
    if (!store.revoke_by_token(kProvider, *token)) return oauth_error(400, "invalid_token", "Token expired or revoked");
    return Reply::json(200, Json::object());
  });

  ctx.route(kProvider, "GET /calendar/v3/users/me/calendarList", [&store](Request& req) {
    auto email = store.bearer_account(kProvider, req.header("Authorization"));
    if (!email) return unauthenticated();
    std::int64_t page_size = 100;
    if (auto m = req.query("maxResults")) {
      auto n = parse_count(*m, 250);
      if (!n) return api_error(400, fmt::format("Invalid value for maxResults: {}", *m), "invalid");
      page_size = *n;
    }
    std::int64_t offset = 0;
    if (auto t = req.query("pageToken")) {
      auto n = t->starts_with("p") ? parse_count(t->substr(1), INT32_MAX) : std::nullopt;
      if (!n) return api_error(400, "Invalid page token value.", "invalid");
      offset = *n;
    }
    const auto account = store.account(kProvider, *email);
    Json items = Json::array();
    const auto& cals = account ? account->calendars : std::vector<Calendar>{};
    for (std::size_t i = static_cast<std::size_t>(offset); i < cals.size() && static_cast<std::int64_t>(items.size()) < page_size;
         ++i) {
      const auto& c = cals[i];
      Json item = {{"kind", "calendar#calendarListEntry"}, {"id", c.id}, {"summary", c.name},
                   {"accessRole", c.read_only ? "reader" : "owner"}};
      if (c.primary) item["primary"] = true;
      items.push_back(std::move(item));
    }
    Json out = {{"kind", "calendar#calendarList"}, {"etag", "\"p0\""}, {"items", items}};
    const auto next = offset + page_size;
    if (next < static_cast<std::int64_t>(cals.size())) out["nextPageToken"] = fmt::format("p{}", next);
    return Reply::json(200, out);
  });

  ctx.route(kProvider, "GET /calendar/v3/calendars/primary", [&store](Request& req) {
    auto email = store.bearer_account(kProvider, req.header("Authorization"));
    if (!email) return unauthenticated();
    std::string summary = *email;
    if (auto account = store.account(kProvider, *email)) {
      for (const auto& c : account->calendars) {
        if (c.primary) summary = c.name;
      }
    }
    return Reply::json(200, {{"kind", "calendar#calendar"}, {"id", *email}, {"summary", summary}, {"timeZone", "UTC"}});
  });
  register_google_events(store);
}

}  // namespace zv::providers
