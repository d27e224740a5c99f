// The strict body reader against the general JSON reader: the same texts are accepted, and
// what is accepted reads as the same value, except where the strict reader is deliberately
// stricter (a byte-order mark, a NUL after the value, a number past the double range).
#include "sync/strict.h"

#include <gtest/gtest.h>

#include <random>

namespace zv::sync::strict {
namespace {

bool general_accepts(const std::string& body) { return Json::accept(body); }

void expect_same(const std::string& body) {
  auto ours = parse(body);
  const bool theirs = general_accepts(body);
  ASSERT_EQ(ours.has_value(), theirs) << "body: " << body << (ours ? "" : " — ours: " + ours.error().message);
  if (ours) {
    EXPECT_EQ(to_json(std::move(*ours)), Json::parse(body)) << body;
  }
}

TEST(StrictReaderTest, AcceptsAndReadsWhatTheGeneralReaderDoes) {
  const char* cases[] = {
      // accepted
      "0", "-0", "12", "-12", "1.5", "-1.5e3", "1E+2", "2e-3", "0.0", "9223372036854775807", "-9223372036854775808",
      "9223372036854775808", "18446744073709551615", "18446744073709551616", "-9223372036854775809", "1e-400",
      "true", "false", "null", R"("")", R"("plain")", R"("\" \\ \/ \b \f \n \r \t")", R"("\u0041\u00e9\u20AC")",
      R"("\ud83d\ude00")", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"\x7F\"", "[]", "{}", " [ 1 , 2 ] ",
      "\t\r\n{\"a\" : [ {}, [], null ] }\n", R"({"a":1,"a":2})", R"({"":0})", R"([[[[]]]])",
      // refused
      "", " ", "01", "-", "+1", "1.", ".5", "1e", "1e+", "0x10", "NaN", "Infinity", "tru", "nul", "True", "[1,]",
      "[1 2]", "{\"a\"}", "{\"a\":}", "{a:1}", "{\"a\":1,}", "{'a':1}", "[", "]", "{", "\"open", "\"\\x\"",
      "\"\\u12\"", "\"\\u12G4\"", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", "\"a\x01\"",
      "\"tab\there\"", "\"\x80\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"", "\"\xC3\"", "1 2", "{} x", "[]]", "/* */ 1"};
  for (const char* body : cases) expect_same(body);
}

TEST(StrictReaderTest, DeliberateDifferences) {
  // The general reader skips a byte-order mark; a server body has none.
  EXPECT_FALSE(parse("\xEF\xBB\xBF{}"));
  // The general reader stops at a NUL byte as if the body ended there.
  EXPECT_FALSE(parse(std::string("[1]\0", 4)));
  // Past the double range there is no honest value to hand on.
  EXPECT_FALSE(parse("1e400"));
  EXPECT_FALSE(parse("-1e400"));
  // Nesting is bounded, so a hostile body cannot exhaust the stack.
  EXPECT_TRUE(parse(std::string(256, '[') + std::string(256, ']')));
  auto deep = parse(std::string(257, '[') + std::string(257, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "nested deeper than 256 levels");
}

TEST(StrictReaderTest, RefusalsSayWhereTheFaultIs) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\n  \"a\": tru }", "expected value at line 2 column 8"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.message) << c.body;
  }
}

TEST(StrictReaderTest, MutatedBodiesAgreeWithTheGeneralReader) {
  // Byte-level mutations of a realistic record: every accept/refuse decision and every value
  // read must match the general reader's.
  const std::string seed =
      R"({"accountId":"00000001-0000-4000-8000-000000000000","email":"p\u00e9@x.test","name":"Ana \"A\"",)"
      R"("n":[0,-1,2.5e-3,18446744073709551615],"ok":true,"none":null,"perm":{"kpi":false,"files":"read"}})";
  const char alphabet[] = "{}[]\":,\\ 0123456789.eE+-truefalsn\x01\x7F\xC3\xA9\xED\xF0";
  std::mt19937 rng(1234);
  for (int i = 0; i < 4000; ++i) {
    std::string body = seed;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % body.size();
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: body[at] = c; break;
        case 1: body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: body.erase(at, 1); break;
      }
    }
    if (body.find("e4") != std::string::npos || body.find("E4") != std::string::npos) continue;  // range, above
    expect_same(body);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zv::sync::strict
