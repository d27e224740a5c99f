/*
 * Checks address parsing, serialising and form encoding against fixed expected values, with no
 * state shared between tests. A table drives the parser: each row pairs an input with the text it
 * must serialise to, or with a null pointer when it must be refused. Accepted rows are parsed
 * again from their own output, so a rewrite of a rewritten address changes nothing. The other
 * tests look at the separate fields of a parsed address and at the query form in both directions.
 */
#include "workspaces/url.h"

#include <gtest/gtest.h>

namespace zv::workspaces {
namespace {

struct ParseCase {
  const char* input;
  const char* href;  // nullptr: the input does not parse
};

TEST(UrlTest, ParsesAndSerialisesAsBrowsersDo) {
  // A hexadecimal escape takes in every hexadecimal digit after it, so the literal with "\xbc" is
  // split before "cher"; joined, the "c" would become part of the escape.
  const ParseCase cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c?x=1#top", "https://example.com/a/c?x=1#top"},
      {"http://example.com", "http://example.com/"},
      {"http://EXAMPLE.com:8080", "http://example.com:8080/"},
      {"http:///h/", "http://h/"},
      {"http:\\\\h\\a\\b", "http://h/a/b"},
      {"  http://h/ \n", "http://h/"},
      {"ht\ttp://h/\r\n", "http://h/"},
      {"http://h/a b?c d#e f", "http://h/a%20b?c%20d#e%20f"},
      {"https://h/p?q='x'", "https://h/p?q=%27x%27"},
      {"foo://h/p?q='x'", "foo://h/p?q='x'"},
      {"http://h/\xc3\xa9", "http://h/%C3%A9"},
      {"http://user:pa:ss@h/", "http://user:pa%3Ass@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://%41.com/", "http://a.com/"},
      {"http://example.com./", "http://example.com./"},
      {"http://h/a/%2e%2E/b", "http://h/b"},
      {"http://h/a/%2e./b", "http://h/b"},
      {"http://h/a/.%2E/b", "http://h/b"},
      {"http://h/a/%2e/b", "http://h/a/b"},
      {"http://h/a/b/.%2e", "http://h/a/"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/.", "http://h/a/"},
      {"http://h/?", "http://h/?"},
      {"http://h/#", "http://h/#"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://3232235521/", "http://192.168.0.1/"},
      {"http://0300.0250.0.01/", "http://192.168.0.1/"},
      {"mailto:a@b.com?subject=hi", "mailto:a@b.com?subject=hi"},
      {"zorvane://newtab?x=1", "zorvane://newtab?x=1"},
      {"foo:/a/../b", "foo:/b"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"file:///tmp/x?y", "file:///tmp/x?y"},
      {"file://localhost/etc", "file:///etc"},
      {"file:/etc/hosts", "file:///etc/hosts"},
      {"", nullptr},
      {"/relative?login_hint=x", nullptr},
      {"relative/path", nullptr},
      {"1http://x/", nullptr},
      {"http//x", nullptr},
      {"http://", nullptr},
      {"http://h:65536/", nullptr},
      {"http://h:8a/", nullptr},
      {"http://ex ample.com/", nullptr},
      {"http://a<b/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://192.168.0.257/", nullptr},
      {"http://[::1/", nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[::1::]/", nullptr},
      {"foo://user@/", nullptr},
      {"foo://:/", nullptr},
      {"foo:///p", "foo:///p"},
      // Internationalised names would need the IDNA tables; such addresses stay as they are.
      {"http://b\xc3\xbc" "cher.de/", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.input);
    if (!c.href) {
      // The message shows what a wrongly accepted input turned into; the inner check keeps an
      // empty result from being dereferenced.
      EXPECT_FALSE(url) << c.input << " -> " << (url ? url->serialize() : "");
      continue;
    }
    // An assertion, not an expectation, because the next line dereferences the result; a failure
    // here ends the test and leaves later rows unchecked.
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->serialize(), c.href) << c.input;
    // Serialising is stable: the output parses to itself.
    const auto again = parse_url(url->serialize());
    ASSERT_TRUE(again) << c.href;
    EXPECT_EQ(again->serialize(), c.href);
  }
}

TEST(UrlTest, SplitsAddressesIntoTheirParts) {
  // value() throws on an address that does not parse, which fails the test instead of reading an
  // empty optional.
  const auto url = parse_url("https://u:p@Host.example:8443/a/b?c=d#e").value();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "u");
  EXPECT_EQ(url.password, "p");
  EXPECT_EQ(url.host, "host.example");
  EXPECT_EQ(url.port, 8443);
  // Segments carry no slashes; the serialiser puts them back.
  EXPECT_EQ(url.path, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url.query, "c=d");
  EXPECT_EQ(url.fragment, "e");
  EXPECT_TRUE(url.special());
  // The scheme's default port is not kept.
  EXPECT_FALSE(parse_url("wss://h:443/").value().port);
  const auto opaque = parse_url("mailto:x@y").value();
  EXPECT_FALSE(opaque.host);
  EXPECT_EQ(opaque.opaque_path, "x@y");
}

TEST(UrlTest, FormUrlencodedRoundTrip) {
  // The empty piece between the two "&" yields no pair, whereas "c" alone is a pair with an empty
  // value and "=d" one with an empty name.
  const FormPairs parsed = parse_form_urlencoded("a=1&b=%20x+y&&c&=d&e=%zz&f=%FF&g=a=b");
  const FormPairs expected = {{"a", "1"},  {"b", " x y"},          {"c", ""},   {"", "d"},
                              {"e", "%zz"}, {"f", "\xEF\xBF\xBD"}, {"g", "a=b"}};
  EXPECT_EQ(parsed, expected);
  // "~" is escaped here, as the form encoding leaves fewer characters bare than a path does.
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "c&d"}, {"\xC3\xA9", "*-._~+"}}), "a+b=c%26d&%C3%A9=*-._%7E%2B");
  EXPECT_EQ(serialize_form_urlencoded({}), "");
  EXPECT_TRUE(parse_form_urlencoded("").empty());
}

}  // namespace
}  // namespace zv::workspaces
