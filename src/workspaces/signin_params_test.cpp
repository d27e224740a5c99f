/*
 * Checks strip_signin_params and url_host through tables of addresses and expected results, with
 * the real URL parser behind them. Each row stands alone, so a new case needs only a new row.
 * Expected texts are compared in full, which also pins down how a rewritten address is serialised.
 */
#include "workspaces/signin_params.h"

#include <gtest/gtest.h>

namespace zv::workspaces {
namespace {

// One row of the table: the reason is printed when the row fails, so it should name the rule that
// the row holds.
struct StripCase {
  const char* why;
  const char* input;
  const char* output;
};

// Rows whose output equals the input show when an address must come back untouched; the others
// show that a removal also normalises the rest.
TEST(SigninParamsTest, StripsOnlyTheVolatileSigninParameters) {
  const StripCase cases[] = {
      {"no name at all", "https://h.example/p?a=1", "https://h.example/p?a=1"},
      {"capitals only: the fast path is case-sensitive", "https://idp.example/auth?LOGIN_HINT=x",
       "https://idp.example/auth?LOGIN_HINT=x"},
      {"between two kept parameters, fragment kept", "https://idp.example/cb?client_id=a&login_hint=b&state=c#top",
       "https://idp.example/cb?client_id=a&state=c#top"},
      {"the only parameter: the question mark goes too", "https://idp.example/cb?login_hint=b",
       "https://idp.example/cb"},
      {"only parameter before a fragment", "https://h/cb?sso_nonce=1#f", "https://h/cb#f"},
      {"names in the path and fragment only", "https://h/login_hint/p?x=1#sso_nonce=1",
       "https://h/login_hint/p?x=1#sso_nonce=1"},
      {"a name as a value", "https://h/?next=login_hint", "https://h/?next=login_hint"},
      {"kept pairs are encoded again, the rest serialised", "HTTPS://H.example:443/p?a=x%20y&sso_nonce=1",
       "https://h.example/p?a=x+y"},
      {"repeated keys, all removed, others kept in order", "https://h/?login_hint=a&x=1&login_hint=b&x=2",
       "https://h/?x=1&x=2"},
      {"removal ignores case once a lower-case name is present", "https://h/?Login_Hint=a&login_hint=b&k=v",
       "https://h/?k=v"},
      {"all five", "https://h/p?login_hint=1&sso_reload=true&session_state=s&sso_nonce=n&id_token_hint=t&keep=1",
       "https://h/p?keep=1"},
      {"a name without a value", "https://h/?login_hint&a=b", "https://h/?a=b"},
      {"an encoded name escapes the substring test", "https://h/?login%5Fhint=x&a=b", "https://h/?login%5Fhint=x&a=b"},
      {"the fragment keeps what looks like a query", "https://h/?a=1&login_hint=x#frag?login_hint=y",
       "https://h/?a=1#frag?login_hint=y"},
      {"non-special scheme", "myapp://cb?code=1&session_state=x", "myapp://cb?code=1"},
      {"plus stays a space, comes back as plus", "https://h/?x=a+b&id_token_hint=1", "https://h/?x=a+b"},
      {"encoded UTF-8 kept", "https://h/?q=%E2%9C%93&sso_reload=1", "https://h/?q=%E2%9C%93"},
      {"empty sequences dropped on rewrite", "https://h/?x=1&&login_hint=1", "https://h/?x=1"},
      {"similar names stay", "https://h/?login_hints=1&my_sso_nonce=2&login_hint=3", "https://h/?login_hints=1&my_sso_nonce=2"},
      {"relative address", "relative/path?login_hint=x", "relative/path?login_hint=x"},
      {"empty text", "", ""},
      // A provider's answer to a program on this computer, spent or not.
      {"a loopback sign-in answer", "http://127.0.0.1:28805/cb?state=s1&code=c2", "http://127.0.0.1:28805/cb"},
      {"the same on localhost, with a fragment", "http://localhost:4000/oauth?code=c&x=1&state=s#f",
       "http://localhost:4000/oauth"},
      {"the same on IPv6", "http://[::1]:9000/?code=c&state=s", "http://[::1]:9000/"},
      {"a loopback page with a code only", "http://127.0.0.1:8080/p?code=c", "http://127.0.0.1:8080/p?code=c"},
      {"a site's own callback keeps its query", "https://app.example/cb?code=c&state=s",
       "https://app.example/cb?code=c&state=s"},
      {"a loopback host on the scheme's own port", "http://127.0.0.1/cb?code=c&state=s", "http://127.0.0.1/cb"},
      {"unparsable host", "https://ex ample/?login_hint=x", "https://ex ample/?login_hint=x"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row.
  for (const auto& c : cases) EXPECT_EQ(strip_signin_params(c.input), c.output) << c.why;
}

TEST(SigninParamsTest, UrlHost) {
  // The host comes back lower-cased and without its port, while IPv6 keeps its brackets. The file
  // address has an empty host, the mailto one has no host, and the last text does not parse; all
  // three give none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Example.com:8443/x", "example.com"},
      {"http://[::1]:80/", "[::1]"},
      {"http://10.0.0.1/", "10.0.0.1"},
      {"foo://opaque-host/", "opaque-host"},
      {"file:///etc/hosts", std::nullopt},
      {"mailto:a@b", std::nullopt},
      {"not a url", std::nullopt},
  };
  // The explicit string_view picks the overload that parses, which then calls the one for a parsed
  // Url, so both are covered.
  for (const auto& [input, host] : cases) EXPECT_EQ(url_host(std::string_view(input)), host) << input;
}

}  // namespace
}  // namespace zv::workspaces
