// Streamed transfers of large bodies to and from disk (update packages, stored files,
// extension packages), apart from the server client of http.h: no product or session
// headers (only the caller's own), nothing held in memory beyond one buffer, and every
// limit an argument: connect, idle (no byte either way), total, body size and redirects.
// Each hop, redirects included, must pass `transport_allowed`. A cancel token ends the
// transfer within moments. Error texts show addresses without their query or fragment,
// since signed addresses carry their secret there.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/error.h"
#include "sync/http.h"

namespace zv::sync {

struct TransferLimits {
  std::chrono::milliseconds connect{15'000};
  // No byte received or sent for this long ends the transfer (checked about 4 times a second).
  std::chrono::milliseconds idle{60'000};
  // The whole transfer, redirects included; zero: no limit.
  std::chrono::milliseconds total{0};
  // Largest body a download accepts, by Content-Length before the body and while reading.
  std::optional<std::uint64_t> max_bytes;
  int max_redirects = 5;
};

// Keeps connections to storage hosts open from one transfer to the next, for a run of
// transfers made one after another (the files of a folder), so each one does not pay for
// a new connection. One transfer uses it at a time; others wait.
class TransferConnections {
 public:
  struct Impl;
  TransferConnections();
  ~TransferConnections();
  TransferConnections(const TransferConnections&) = delete;
  TransferConnections& operator=(const TransferConnections&) = delete;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct TransferRequest {
  std::string url;
  Headers headers;         // sent as given; nothing else is added
  std::string user_agent;  // none when empty
  TransferLimits limits;
  // A default token leaves it to the thread's ambient one (`ScopedRequestCancel`).
  CancelToken cancel;
  // Connections kept from earlier transfers; none: a connection of its own, closed after.
  TransferConnections* connections = nullptr;
};

// The head of the reply that answered (after redirects).
struct TransferHead {
  int status = 0;
  std::string url;
  Headers headers;  // names in lower case, in arrival order
  std::optional<std::string> header(std::string_view lower_name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

struct TransferReply : TransferHead {
  // Body bytes handed to the sink (downloads with a 2xx status).
  std::uint64_t body_bytes = 0;
  // The body of an upload's reply or of a download's non-2xx reply, its first 64 KiB.
  std::string body;
};

enum class TransferFailure {
  refused,             // the transport rule refused a hop
  connect,             // no connection (DNS, TCP, TLS)
  timeout,             // the total limit
  idle,                // the idle limit
  too_large,           // over max_bytes
  ended_early,         // the connection closed before the whole body arrived
  too_many_redirects,
  cancelled,
  sink,                // the sink or the source failed; `text` is theirs
  other,
};

struct TransferError {
  TransferFailure kind = TransferFailure::other;
  std::string text;
  std::uint64_t received = 0;              // body bytes handed to the sink before the failure
  std::optional<std::uint64_t> expected;   // the reply's Content-Length, when it had a usable one
};

template <typename T>
using TransferResult = std::expected<T, TransferError>;

// Takes a download's body. `begin` runs once with the 2xx head before any byte (also for an
// empty body); `write` gets the body in arrival order. An error from either ends the
// transfer with TransferFailure::sink and that text.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual Result<void> begin(const TransferHead& head) {
    (void)head;
    return {};
  }
  virtual Result<void> write(std::span<const char> bytes) = 0;
};

// Gives an upload's body of a size known in advance.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills up to `into.size()` bytes; 0 only at the end.
  virtual Result<std::size_t> read(std::span<char> into) = 0;
  // Starts over, for a 307/308 redirect that wants the body again. Without it such a
  // redirect is the reply.
  virtual Result<void> rewind() { return fail("the body can't be sent again"); }
};

// GET `request.url`; a 2xx body goes to `sink`. A reply of any status is a reply; only a
// transfer that got no usable reply, or a 2xx body that could not be taken whole, fails.
TransferResult<TransferReply> download(const TransferRequest& request, DownloadSink& sink);

// Sends `source` with `method` ("PUT" unless told) and Content-Length = source.size().
TransferResult<TransferReply> upload(const TransferRequest& request, UploadSource& source,
                                     std::string_view method = "PUT");

// The address without user info, query or fragment, as error texts show it.
std::string url_without_query(std::string_view url);

// A Content-Length value as a size: visible ASCII only (space and tab allowed), then digits
// only with one optional leading "+", fitting 64 bits; otherwise none ("12a", " 12").
std::optional<std::uint64_t> content_length_total(std::string_view value);

}  // namespace zv::sync
