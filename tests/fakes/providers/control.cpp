// The control face of the providers' fakes (token required) and its root page, which lists
// each provider's accounts for people trying things by hand and lets them add one and try
// a sign-in whose redirect lands back on this face.
#include <sodium.h>

#include <set>

#include <fmt/format.h>

#include "core/html.h"
#include "faces.h"

namespace zv::providers {

using standin::InvalidBody;
using standin::need_bool;
using standin::need_string;
using standin::opt_string;

// Lets a test or a person set up, change and inspect the fake providers, through JSON routes and
// an HTML page. register_control hangs both on the store's ServerContext; the handlers share one
// ProviderStore by reference, so it has to outlive them. A control handler checks its input first
// and leaves by exception when it is bad, ReplyNow for an unknown provider or InvalidBody for a
// bad field, before it changes the store. The root page makes a PKCE sign-in link for each
// provider, and the redirect returns to this same port, where echo_section shows its parameters.
Reply redirect_to(const std::string& url) {
  // The URL is escaped for the link in the body but goes into Location as it is, since a header is
  // not HTML and would carry "&amp;" literally.
  Reply r = Reply::html(302, page("Redirecting", fmt::format("<a href=\"{}\">Continue</a>", zv::escape_html(url))));
  r.headers.emplace_back("Location", url);
  return r;
}

std::optional<std::int64_t> parse_count(const std::string& text, std::int64_t most) {
  // At most ten digits, so the largest value, 9999999999, fits what stoll returns. A sign is not a
  // digit, so "-5" and "+5" are refused.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const auto n = std::stoll(text);
  if (n < 1) return std::nullopt;
  // Zero is refused, but a count that is too large is lowered: with most at 250, "0" gives nullopt
  // and "900" gives 250.
  return std::min<std::int64_t>(n, most);
}

std::optional<Account> pick_account(ProviderStore& store, const std::string& provider,
                                    const std::optional<std::string>& hint) {
  // A hint that matches no account is not an error; it falls through to the provider's first
  // account, as if none had been given.
  if (hint) {
    if (auto a = store.account(provider, *hint)) return a;
  }
  auto all = store.accounts(provider);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::string consent_page(std::string_view provider_name, std::string_view action, const std::string& consent_id,
                         const std::vector<Account>& accounts, std::string_view client_id, std::string_view scope) {
  std::string choices;
  // The first account starts checked, so the form names an account even when nobody touches the
  // radio buttons.
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    choices += fmt::format("<p><label><input type=\"radio\" name=\"account\" value=\"{0}\"{1}> {0}</label></p>",
                           zv::escape_html(accounts[i].email), i == 0 ? " checked" : "");
  }
  // choices goes in unescaped because it is already markup, built above from escaped addresses.
  // The two buttons share one name, so the post carries the value of the one pressed.
  return page(fmt::format("Sign in - {}", provider_name),
              fmt::format("<h1>{} sign-in</h1><p>The app <code>{}</code> asks for: <code>{}</code></p>"
                          "<form method=\"post\" action=\"{}\"><input type=\"hidden\" name=\"consent\" value=\"{}\">{}"
                          "<button name=\"decision\" value=\"allow\">Allow</button>"
                          "<button name=\"decision\" value=\"deny\">Deny</button></form>",
                          zv::escape_html(provider_name), zv::escape_html(client_id), zv::escape_html(scope),
                          zv::escape_html(action), zv::escape_html(consent_id), choices));
}

namespace {

// Returns a literal and not the request's own text, so the pointer stays valid after the request
// is gone. Any other name ends the handler with a 404, so callers need no check of their own.
const char* provider_of(const Request& req) {
  const auto& p = req.params.at("p");
  if (p == "google") return "google";
  if (p == "microsoft") return "microsoft";
  throw standin::ReplyNow{Reply::error(404, "no_such_provider")};
}

Account read_account(const Json& body) {
  Account a;
  a.email = need_string(body, "email");
  if (a.email.find('@') == std::string::npos || a.email.size() > 320) throw InvalidBody{"\"email\" must be an address"};
  auto list = body.find("calendars");
  if (list == body.end() || !list->is_array()) throw InvalidBody{"\"calendars\" must be a list"};
  int primaries = 0;
  std::set<std::string> ids;
  for (const auto& c : *list) {
    if (!c.is_object()) throw InvalidBody{"\"calendars\" must be a list of objects"};
    Calendar cal;
    cal.id = need_string(c, "id");
    if (cal.id.empty()) throw InvalidBody{"\"id\" must not be empty"};
    if (!ids.insert(cal.id).second) throw InvalidBody{"\"id\" must differ between calendars"};
    cal.name = need_string(c, "name");
    // An absent flag means false; need_bool is reached only when the key is there.
    cal.primary = c.contains("primary") && need_bool(c, "primary");
    cal.read_only = c.contains("readOnly") && need_bool(c, "readOnly");
    primaries += cal.primary;
    a.calendars.push_back(std::move(cal));
  }
  // No primary at all is accepted, and so is an empty calendar list; only a second primary is
  // refused.
  if (primaries > 1) throw InvalidBody{"\"primary\" may be true for one calendar only"};
  return a;
}

std::string random_verifier() {
  // 48 bytes encode to 64 characters, as every 3 bytes give 4. The buffer length from libsodium's
  // macro also counts the closing NUL, which the return relies on to build the string.
  unsigned char raw[48];
  randombytes_buf(raw, sizeof raw);
  char out[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

std::string challenge_of(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Hashes the verifier's text, not the raw bytes behind it, because S256 is defined on the
  // characters the client later sends. The 32-byte digest encodes to 43 characters.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char out[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// What a redirect brought back, as a table; empty without one.
std::string echo_section(const Request& req) {
  const auto q = req.target.find('?');
  if (q == std::string::npos) return {};
  std::string rows;
  // Only these names are shown. A query with none of them, such as "?x=1", gives the same empty
  // result as no query, which the /echo route tests for.
  for (const char* name : {"code", "state", "error", "error_description", "scope"}) {
    if (auto v = req.query(name)) {
      rows += fmt::format("<tr><th>{}</th><td><code>{}</code></td></tr>", name, zv::escape_html(*v));
    }
  }
  if (rows.empty()) return {};
  return "<section id=\"echo\"><h2>Redirect received</h2><table>" + rows + "</table></section>";
}

std::string provider_section(ProviderStore& store, const char* provider, const char* title, const std::string& link,
                             const std::string& verifier) {
  std::string list;
  for (const auto& a : store.accounts(provider)) {
    std::string cals;
    for (const auto& c : a.calendars) {
      cals += fmt::format("<li>{} <small><code>{}</code>{}{}</small></li>", zv::escape_html(c.name),
                          zv::escape_html(c.id), c.primary ? " primary" : "", c.read_only ? " read-only" : "");
    }
    list += fmt::format("<li class=\"account\">{}<ul>{}</ul></li>", zv::escape_html(a.email), cals);
  }
  if (list.empty()) list = "<li>No accounts yet.</li>";
  const Consent mode = store.consent(provider);
  // The link is escaped because its "&" separators sit in an attribute. The verifier uses only
  // letters, digits, "-" and "_", and is printed so that a person can redeem the returned code by
  // hand.
  return fmt::format(
      "<section id=\"{0}\"><h2>{1}</h2><p>Consent: {2}</p><ul>{3}</ul>"
      "<form class=\"add\" data-provider=\"{0}\"><p><label>E-mail <input name=\"email\" type=\"email\" required></label></p>"
      "<p><label>Calendars, one a line: name, then \", primary\" or \", read-only\" if so<br>"
      "<textarea name=\"calendars\" rows=\"3\" cols=\"40\"></textarea></label></p>"
      "<p><button type=\"submit\">Add the account</button></p></form>"
      "<p><a class=\"try\" href=\"{4}\">Try a sign-in</a> <small>(code_verifier <code>{5}</code>)</small></p></section>",
      provider, title, mode == Consent::page ? "page" : mode == Consent::allow ? "allow" : "deny", list,
      zv::escape_html(link), verifier);
}

// Reads the form of a provider's section into the account route's body.
constexpr const char* kPageScript = R"JS(
for (const form of document.querySelectorAll('form.add')) {
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const provider = form.dataset.provider;
    const email = form.email.value.trim();
    const calendars = form.calendars.value.split('\n').map((l) => l.trim()).filter(Boolean).map((line, i) => {
      const parts = line.split(',').map((p) => p.trim());
      const primary = parts.includes('primary');
      const slug = parts[0].toLowerCase().replace(/[^a-z0-9]+/g, '-') || 'calendar';
      const id = provider === 'google'
        ? (primary ? email : `${slug}-${i}@group.calendar.google.com`)
        : `AAMk-${slug}-${i}`;
      return { id, name: parts[0], primary, readOnly: parts.includes('read-only') };
    });
    const reply = await fetch(`/control/${provider}/account`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Control-Token': TOKEN },
      body: JSON.stringify({ email, calendars }),
    });
    if (!reply.ok) { alert(await reply.text()); return; }
    location.href = '/';
  });
}
)JS";

Reply pages_error(std::string_view, int status, std::string_view detail) {
  return Reply::html(status, page("Provider fakes", fmt::format("<p>{}</p>", zv::escape_html(detail))));
}

}  // namespace

void register_control(ProviderStore& store) {
  ServerContext& ctx = store.ctx();

  ctx.control("POST /control/{p}/account", [&store](Request& req) {
    const char* provider = provider_of(req);
    // The whole body is read and checked before put_account, so a refused account leaves the store
    // as it was, even if only its last calendar is bad.
    const Account a = read_account(req.object());
    store.put_account(provider, a);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("POST /control/{p}/consent", [&store](Request& req) {
    const char* provider = provider_of(req);
    const std::string mode = need_string(req.object(), "mode");
    if (mode != "page" && mode != "allow" && mode != "deny") throw InvalidBody{"\"mode\" is page, allow or deny"};
    store.set_consent(provider, mode == "allow" ? Consent::allow : mode == "deny" ? Consent::deny : Consent::page);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("POST /control/{p}/tokens/expire", [&store](Request& req) {
    store.expire_tokens(provider_of(req));
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("POST /control/{p}/grants/revoke", [&store](Request& req) {
    const char* provider = provider_of(req);
    std::optional<std::string> email;
    // The body is optional: without one it is not parsed, and email stays nullopt.
    if (!req.body().empty()) email = opt_string(req.object(), "email");
    store.revoke_grants(provider, email);
    return Reply::json(200, {{"ok", true}});
  });
  ctx.control("GET /control/{p}/grants", [&store](Request& req) {
    // Starts as an array because a default Json is null; a provider without grants then answers an
    // empty list.
    Json list = Json::array();
    for (const auto& g : store.grants(provider_of(req))) {
      list.push_back({{"email", g.email}, {"clientId", g.client_id}, {"scope", g.scope},
                      {"refreshToken", g.has_refresh}, {"createdAt", standin::iso_time(g.created_ms)},
                      {"revoked", g.revoked}});
    }
    return Reply::json(200, {{"grants", list}});
  });

  ctx.add_face("pages", pages_error);
  auto root = [&store](Request& req) {
    const std::string control = store.origin("control");
    const std::string port = control.substr(control.rfind(':') + 1);
    // Made afresh on each load and not stored. A returned code therefore belongs to the verifier
    // shown on the page where the link was followed, not to the one a later load shows.
    const std::string g_verifier = random_verifier(), m_verifier = random_verifier();
    const std::string google_link =
        with_query(store.origin("google") + "/o/oauth2/v2/auth",
                   {{"client_id", store.clients().google_id},
                    {"redirect_uri", "http://127.0.0.1:" + port + "/echo"},
                    {"response_type", "code"},
                    {"scope", "https://www.googleapis.com/auth/calendar"},
                    {"code_challenge", challenge_of(g_verifier)},
                    {"code_challenge_method", "S256"},
                    {"state", standin::random_token(16)},
                    {"access_type", "offline"},
                    {"prompt", "consent"}});
    // This redirect has no path and so arrives at GET /, while Google's arrives at /echo; the root
    // page needs echo_section for that reason.
    const std::string microsoft_link =
        with_query(store.origin("microsoft") + "/common/oauth2/v2.0/authorize",
                   {{"client_id", store.clients().microsoft_id},
                    {"redirect_uri", "http://localhost:" + port},
                    {"response_type", "code"},
                    {"scope", store.origin("microsoft") + "/Calendars.ReadWrite offline_access"},
                    {"code_challenge", challenge_of(m_verifier)},
                    {"code_challenge_method", "S256"},
                    {"state", standin::random_token(16)},
                    {"prompt", "select_account"}});
    // TOKEN is declared ahead of the script, which sends it with its request to the account route.
    // The script is an argument of fmt::format and not part of the format string, so its braces
    // are left alone.
    std::string body = "<h1>Zorvane provider fakes</h1>" + echo_section(req) +
                       provider_section(store, "google", "Google", google_link, g_verifier) +
                       provider_section(store, "microsoft", "Microsoft", microsoft_link, m_verifier) +
                       fmt::format("<script>const TOKEN = '{}';{}</script>", store.ctx().control_token(), kPageScript);
    return Reply::html(200, page("Zorvane provider fakes", body));
  };
  ctx.route("pages", "GET /", root);
  ctx.route("pages", "GET /echo", [](Request& req) {
    std::string echo = echo_section(req);
    if (echo.empty()) echo = "<p>No redirect parameters.</p>";
    return Reply::html(200, page("Redirect received", echo + "<p><a href=\"/\">Back to the fakes</a></p>"));
  });
}

}  // namespace zv::providers
