/*
 * Runs `download` and `upload` against small local HTTP servers and checks three sides of each
 * transfer: the result the caller gets, what the sink or source was asked to do, and the requests
 * the server recorded in `seen()`. A reply that arrives is a value whatever its status, while a
 * transfer that breaks off gives an error with a kind, a text and, for a short body, byte counts.
 * Handlers run while the test thread is blocked in a transfer, so what they capture by reference
 * is declared before the server and outlives it. Servers shared by several cases are cleared
 * between them where requests are counted.
 */
#include "sync/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "sync/test_server.h"

namespace zv::sync {
namespace {

using testing::TestServer;
using testing::unused_port;
using namespace std::chrono_literals;

// Keeps the whole body in memory and records how it was driven. `begins` separates a sink that was
// left alone from one that was begun with an empty body, which `data` alone can't show.
struct MemorySink : DownloadSink {
  std::string data;
  // One entry per `write` call, so a test can tell a streamed body from one delivered in a single
  // piece.
  std::vector<std::size_t> writes;
  int begins = 0;
  TransferHead head;
  // When set, `begin` fails with this text, but only after it has counted the call and stored the
  // head.
  std::optional<std::string> fail_at_begin;
  Result<void> begin(const TransferHead& h) override {
    ++begins;
    head = h;
    if (fail_at_begin) return fail(*fail_at_begin);
    return {};
  }
  Result<void> write(std::span<const char> bytes) override {
    data.append(bytes.data(), bytes.size());
    writes.push_back(bytes.size());
    // The bytes are appended before this check, so the write that fails still leaves its data
    // behind. The limit is on the running total: 1000 bytes pass, 1001 fail.
    if (data.size() > 1000 && fail_after_1000) return fail("disk full");
    return {};
  }
  bool fail_after_1000 = false;
};

// Serves a fixed string as an upload body. `at` is the read position, and `rewinds` lets a test
// count how often the body had to be started again.
struct StringSource : UploadSource {
  explicit StringSource(std::string s) : text(std::move(s)) {}
  std::string text;
  std::size_t at = 0;
  int rewinds = 0;
  std::uint64_t size() const override { return text.size(); }
  Result<std::size_t> read(std::span<char> into) override {
    // `at` can't pass the end of the text, so the subtraction doesn't wrap. Once everything is
    // read, `n` is 0, which marks the end of the body.
    const auto n = std::min(into.size(), text.size() - at);
    std::copy_n(text.data() + at, n, into.data());
    at += n;
    return n;
  }
  Result<void> rewind() override {
    ++rewinds;
    at = 0;
    return {};
  }
};

// Makes lower-case text whose 26-letter cycle slips by one letter every 251 bytes, so a block that
// is repeated or lands at the wrong offset tends to show up in a comparison. Index 250 gives 1750
// % 26 = 8, an 'i'; index 251 gives (1757 + 1) % 26 = 16, a 'q', where the plain cycle would give
// 'p'.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Short limits make a hung transfer fail within seconds. Tests that need another limit to strike
// first overwrite these values.
TransferRequest request_for(std::string url) {
  TransferRequest r;
  r.url = std::move(url);
  r.limits.connect = 2s;
  r.limits.idle = 5s;
  return r;
}

// Holds a streaming reply until released (or until the test server is torn down).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    // The flag changes under the same mutex that the waiter holds while testing it, so a release
    // can't slip in between its test and its sleep.
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    // The predicate covers a release that came before the wait as well as spurious wakeups. The 20
    // s cap lets the handler finish when a failed ASSERT leaves the test before `release()` is
    // reached.
    cv.wait_for(l, 20s, [&] { return open; });
  }
};

TEST(TransferTest, DownloadStreamsTheBodyWithOnlyTheCallersHeaders) {
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with an advanced offset until the announced size is reached. At
    // 100,000 bytes a call, the 3,145,745 bytes take 32 calls.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               sink.write(body.data() + offset, std::min<std::size_t>(length, 100'000));
                               return true;
                             });
  });
  MemorySink sink;
  auto r = request_for(server.origin() + "/pkg.zip");
  r.user_agent = "zorvane-updater/2.1.4";
  r.headers = {{"Accept", "application/octet-stream"}};
  r.limits.max_bytes = body.size();  // exactly at the cap is fine
  auto reply = download(r, sink);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body_bytes, body.size());
  EXPECT_EQ(reply->header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.head.status, 200);
  EXPECT_TRUE(sink.data == body);
  // More than one write shows that the body was passed on in pieces instead of being collected
  // first.
  EXPECT_GT(sink.writes.size(), 1u);

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("User-Agent"), "zorvane-updater/2.1.4");
  EXPECT_EQ(seen[0].header("Accept"), "application/octet-stream");
  // None of these were set by the caller, so none may be added on the way. Without Accept-Encoding
  // the server isn't invited to compress, which would upset the length checks above.
  for (const char* h : {"x-zorvane-version", "x-zorvane-platform", "x-zorvane-run", "X-Session-Token", "Accept-Encoding"})
    EXPECT_FALSE(seen[0].has_header(h)) << h;
}

TEST(TransferTest, ANon2xxReplyIsAReplyAndNeverReachesTheSink) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":"not_found"})", "application/json");
  });
  MemorySink sink;
  auto reply = download(request_for(server.origin() + "/missing"), sink);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 404);
  // An error body is returned in the reply itself. `body_bytes` stays 0 beside it, because this
  // text didn't go to the sink.
  EXPECT_EQ(reply->body, R"({"error":"not_found"})");
  EXPECT_EQ(reply->body_bytes, 0u);
  EXPECT_EQ(sink.begins, 0);
  EXPECT_TRUE(sink.data.empty());
}

TEST(TransferTest, KeptConnectionsCarryARunOfTransfersOverOneConnection) {
  std::mutex m;
  std::vector<int> ports;
  TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard l(m);
      // Each new client connection comes from its own port, so the number of distinct ports is the
      // number of connections used.
      ports.push_back(req.remote_port);
    }
    res.set_content(req.path, "application/octet-stream");
  }, /*kept_requests=*/100);
  // Makes the same three requests with or without a shared connection holder and returns how many
  // connections they took. The lock is needed because handlers fill `ports` from outside the test
  // thread.
  auto run = [&](TransferConnections* kept) {
    {
      std::lock_guard l(m);
      ports.clear();
    }
    for (const char* path : {"/a", "/b", "/c"}) {
      MemorySink sink;
      auto r = request_for(server.origin() + path);
      r.connections = kept;
      auto reply = download(r, sink);
      EXPECT_TRUE(reply && reply->status == 200 && sink.data == path);
    }
    std::lock_guard l(m);
    return std::set<int>(ports.begin(), ports.end()).size();
  };
  // Declared outside `run` so that it lives across all three transfers; the null run then opens a
  // connection for each request.
  TransferConnections kept;
  EXPECT_EQ(run(&kept), 1u);
  EXPECT_EQ(run(nullptr), 3u);
}

TEST(TransferTest, AnEmpty2xxBodyStillBeginsTheSink) {
  TestServer server([](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  MemorySink sink;
  auto reply = download(request_for(server.origin() + "/latest.json"), sink);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 204);
  // No `write` is needed for an empty body, so `begin` is the sink's one sign that the transfer
  // succeeded.
  EXPECT_EQ(sink.begins, 1);
}

TEST(TransferTest, RedirectsAreFollowedWithinTheLimitAndCredentialsStayWithTheirOrigin) {
  TestServer other([](const httplib::Request&, httplib::Response& res) { res.set_content("moved body", "text/plain"); });
  TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    // The number in the path counts the redirects still to come within this server. Three hops
    // start at /2, go to /1 and /0, and the third redirect leads to `other`.
    const int n = std::stoi(req.path.substr(1));
    if (n == 0) {
      res.set_redirect(other.origin() + "/final", 302);
    } else {
      res.set_redirect("/" + std::to_string(n - 1), 307);
    }
  });
  // The limit is inclusive: five redirects pass with a limit of 5 and six don't. A limit of 0
  // turns the first redirect into an error.
  struct Case {
    int hops;       // redirects before the answer
    int limit;
    bool ok;
  } cases[] = {{3, 5, true}, {5, 5, true}, {6, 5, false}, {1, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hops);
    // Both servers serve all the cases, and the count of exactly one request at `other` holds only
    // if the earlier ones are forgotten.
    server.clear();
    other.clear();
    MemorySink sink;
    // hops = redirects within server + the one to `other`
    auto r = request_for(server.origin() + "/" + std::to_string(c.hops - 1));
    r.headers = {{"Authorization", "Bearer secret"}, {"X-Trace", "kept"}};
    r.limits.max_redirects = c.limit;
    auto reply = download(r, sink);
    if (!c.ok) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().kind, TransferFailure::too_many_redirects);
      // Redirect replies aren't handed to the sink, so giving up halfway leaves it unbegun.
      EXPECT_EQ(sink.begins, 0);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(sink.data, "moved body");
    EXPECT_EQ(reply->url, other.origin() + "/final");
    for (const auto& s : server.seen()) EXPECT_EQ(s.header("Authorization"), "Bearer secret");
    ASSERT_EQ(other.seen().size(), 1u);
    // Two servers running at once have different origins, so the credential stops at the border
    // while an ordinary header such as X-Trace travels on.
    EXPECT_FALSE(other.seen()[0].has_header("Authorization"));
    EXPECT_EQ(other.seen()[0].header("X-Trace"), "kept");
  }
}

TEST(TransferTest, TheTransportRuleHoldsForTheFirstAddressAndEveryRedirect) {
  // The handler reads this by reference, so each case sets it before asking for /hop.
  std::string target;
  TestServer server([&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  MemorySink unparsed;
  auto nonsense = download(request_for("not a url"), unparsed);
  ASSERT_FALSE(nonsense);
  EXPECT_EQ(nonsense.error().kind, TransferFailure::refused);
  // Plain http works for the test server on this machine but is refused for another host. The ftp
  // address shows that a loopback host doesn't make up for a scheme that isn't accepted.
  for (const std::string bad : {"http://example.invalid/p.zip", "ftp://127.0.0.1/p.zip", "file:///etc/passwd",
                                "data:text/plain,hi"}) {
    SCOPED_TRACE(bad);
    MemorySink sink;
    auto direct = download(request_for(bad), sink);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().kind, TransferFailure::refused);
    target = bad;
    server.clear();
    auto via = download(request_for(server.origin() + "/hop"), sink);
    ASSERT_FALSE(via);
    // curl itself refuses to resolve a redirect to some of these; either way nothing is fetched.
    EXPECT_TRUE(via.error().kind == TransferFailure::refused || via.error().kind == TransferFailure::other)
        << via.error().text;
    // The one request is the first hop itself; the address it pointed to was not fetched from this
    // server.
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(sink.begins, 0);
  }
}

TEST(TransferTest, SizeCapHoldsByContentLengthAndWhileReading) {
  const std::string body = pattern(200'000);
  TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    // This path announces its length up front. The other sends chunks without a total, so there
    // the cap can only be noticed while bytes arrive.
    if (req.path == "/sized") {
      res.set_content(body, "application/octet-stream");
    } else {
      res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          // A chunked body has no length to end it, so the provider has to say when it is
          // complete.
          sink.done();
          return true;
        }
        sink.write(body.data() + offset, std::min<std::size_t>(16'384, body.size() - offset));
        return true;
      });
    }
  });
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    MemorySink sink;
    // The query is there so that the check below can prove it is left out of the error text.
    auto r = request_for(server.origin() + path + "?token=abc");
    r.limits.max_bytes = 100'000;
    auto reply = download(r, sink);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TransferFailure::too_large);
    // The piece that would cross the cap must not be stored. Six chunks of 16,384 make 98,304
    // bytes, and the seventh would bring the total to 114,688.
    EXPECT_LE(sink.data.size(), 100'000u);
    EXPECT_EQ(reply.error().text.find("token"), std::string::npos) << reply.error().text;
  }
  // The known length is refused before a byte reaches the sink.
  MemorySink sink;
  auto r = request_for(server.origin() + "/sized");
  r.limits.max_bytes = 100'000;
  ASSERT_FALSE(download(r, sink));
  EXPECT_EQ(sink.begins, 0);
  EXPECT_TRUE(sink.data.empty());
}

TEST(TransferTest, ABodyCutShortIsAnEarlyEndWithItsCounts) {
  const std::string body = pattern(50'000);
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    // The full 50,000 bytes are announced, but the provider gives 20,000 and then fails, so the
    // client sees the connection end in the middle of the body.
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= 20'000) return false;  // drops the connection
                               sink.write(body.data() + offset, 20'000 - offset);
                               return true;
                             });
  });
  MemorySink sink;
  auto reply = download(request_for(server.origin() + "/p"), sink);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransferFailure::ended_early) << reply.error().text;
  EXPECT_EQ(reply.error().received, 20'000u);
  EXPECT_EQ(reply.error().expected, 50'000u);
  // What arrived before the break has already been written, so a sink can hold a partial body
  // after a failed download.
  EXPECT_EQ(sink.data, body.substr(0, 20'000));
}

TEST(TransferTest, IdleTotalAndCancelEachEndAStalledTransfer) {
  Gate gate;
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    // The first call sends four bytes so that the reply is under way; the next blocks on the gate,
    // which leaves the client waiting in the middle of a body.
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("head", 4);
        return true;
      }
      gate.wait();
      return false;
    });
  });
  {
    MemorySink sink;
    auto r = request_for(server.origin() + "/stall");
    // Set below the default of `request_for`, with no total limit given, so silence is what ends
    // this transfer.
    r.limits.idle = 1s;
    const auto t0 = std::chrono::steady_clock::now();
    auto reply = download(r, sink);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TransferFailure::idle) << reply.error().text;
    EXPECT_EQ(sink.data, "head");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
  }
  {
    MemorySink sink;
    auto r = request_for(server.origin() + "/stall");
    // Shorter than the 5 s idle limit, so the total runs out first and the kind is `timeout`, not
    // `idle`.
    r.limits.total = 800ms;
    auto reply = download(r, sink);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TransferFailure::timeout) << reply.error().text;
  }
  {
    MemorySink sink;
    CancelSource cancel;
    auto r = request_for(server.origin() + "/stall");
    // Far longer than the test should take, so the idle limit can't end the transfer before the
    // cancel does.
    r.limits.idle = 60s;
    r.cancel = cancel.token();
    // The download blocks its thread, so it runs on another while this one cancels. `get()` joins
    // it before `sink` and `r` go out of scope.
    auto running = std::async(std::launch::async, [&] { return download(r, sink); });
    while (server.seen().empty()) std::this_thread::sleep_for(5ms);
    // The loop above has seen the request arrive, so this cancels a transfer in progress and not
    // one that is yet to start.
    cancel.cancel();
    auto reply = running.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TransferFailure::cancelled);
    // A token cancelled before the start sends nothing.
    server.clear();
    auto again = download(r, sink);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, TransferFailure::cancelled);
    EXPECT_TRUE(server.seen().empty());
  }
  {
    // Without a token of its own, the thread's background stop ends it (the update check
    // at quit).
    MemorySink sink;
    CancelSource cancel;
    // `r.cancel` is left unset here, so the stop has to come from the scope on the running thread.
    auto r = request_for(server.origin() + "/stall");
    r.limits.idle = 60s;
    server.clear();
    auto running = std::async(std::launch::async, [&] {
      // Created inside the lambda because it has to be in force on the thread that calls
      // `download`, not on the one that starts the task.
      ScopedRequestCancel scope(cancel.token());
      return download(r, sink);
    });
    while (server.seen().empty()) std::this_thread::sleep_for(5ms);
    cancel.cancel();
    auto reply = running.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, TransferFailure::cancelled);
  }
  // Lets handlers still parked on the gate return, so that shutting the server down needn't wait
  // for the 20 s cap.
  gate.release();
}

TEST(TransferTest, SinkFailuresAndConnectFailuresKeepTheirTextWithoutTheQuery) {
  // Well over 1000 bytes, so the `fail_after_1000` sink is sure to fail partway through.
  const std::string body = pattern(300'000);
  TestServer server([&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
  MemorySink refusing;
  refusing.fail_at_begin = "can't write there";
  auto a = download(request_for(server.origin() + "/p"), refusing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, TransferFailure::sink);
  // The sink's own text comes through unchanged, with no address or prefix added.
  EXPECT_EQ(a.error().text, "can't write there");

  MemorySink full;
  full.fail_after_1000 = true;
  auto b = download(request_for(server.origin() + "/p"), full);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, TransferFailure::sink);
  EXPECT_EQ(b.error().text, "disk full");

  MemorySink sink;
  // Nothing listens on this port, so the attempt fails at connecting, before any HTTP is
  // exchanged.
  const auto closed = "http://127.0.0.1:" + std::to_string(unused_port());
  auto c = download(request_for(closed + "/p.zip?X-Signature=secret#frag"), sink);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, TransferFailure::connect);
  EXPECT_TRUE(c.error().text.starts_with("error sending request for url (" + closed + "/p.zip): error trying to connect"))
      << c.error().text;
  EXPECT_EQ(c.error().text.find("secret"), std::string::npos);
}

TEST(TransferTest, UploadSendsTheSizedSourceAndFollowsABodyKeepingRedirect) {
  const std::string body = pattern(700'000);
  std::atomic<int> puts{0};
  TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    // Counts every request, the redirected one included. It is atomic because the handler and the
    // test read and write it from different threads.
    ++puts;
    if (req.path == "/first") {
      // A 307 keeps the method and the body, so the client has to send the same bytes again to the
      // new path.
      res.set_redirect("/second", 307);
      return;
    }
    // Checks the length header as well as the bytes, so a body sent in chunks without a known size
    // would be answered with 400.
    const bool same = req.body == body && req.get_header_value("Content-Length") == std::to_string(body.size());
    res.status = same ? 201 : 400;
    res.set_content(same ? R"({"stored":true})" : "mismatch", "application/json");
  });
  StringSource source(body);
  auto r = request_for(server.origin() + "/first");
  r.headers = {{"Content-Type", "application/octet-stream"}};
  auto reply = upload(r, source);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(reply->body, R"({"stored":true})");
  // One redirect means one rewind; without it the second request would start at the end of the
  // source and have nothing to send.
  EXPECT_EQ(source.rewinds, 1);
  EXPECT_EQ(puts.load(), 2);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_FALSE(seen[1].has_header("x-zorvane-version"));

  // This body doesn't match, so the server answers 400. The reply is still a value, and the method
  // is all that is checked.
  StringSource posted("x=1");
  auto p = upload(request_for(server.origin() + "/second"), posted, "POST");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(server.seen().back().method, "POST");
}

TEST(TransferTest, ContentLengthTotalTakesDigitsWithAnOptionalPlusOnly) {
  // The largest 64-bit value is accepted, and one more gives no value instead of wrapping to 0.
  // Spaces, signs other than a single plus, and digits outside ASCII are turned down too.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"0012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {"1\t2", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(content_length_total(value), want) << value;
}

TEST(TransferTest, AddressesLoseUserQueryAndFragment) {
  // An '@' marks user data only in front of the host: in /a@b it belongs to the path and stays,
  // and in ?y@z it goes with the query.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.test/p.zip?sig=abc", "https://h.test/p.zip"},
      {"https://user:pw@h.test/p#x", "https://h.test/p"},
      {"https://h.test/a@b", "https://h.test/a@b"},
      {"http://127.0.0.1:9/x?y@z", "http://127.0.0.1:9/x"},
      {"https://u@h.test", "https://h.test"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(url_without_query(in), out) << in;
}

}  // namespace
}  // namespace zv::sync
