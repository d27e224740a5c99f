/*
 * Streams one HTTP body between the network and a sink or source with libcurl, one request per
 * hop. Downloads and uploads both end in run, which checks the address, the cancel token and the
 * time left, lets curl drive the callbacks of Hop, then turns the outcome into a reply, an error
 * or the next hop. The callbacks share that Hop: they collect headers, route the body and record
 * why they stopped, because curl itself only learns that a callback refused. Curl's own redirect
 * following stays off, so each new address meets the transport check and credentials can be
 * dropped when the origin changes.
 */
#include "sync/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/log.h"

namespace zv::sync {

namespace {

using Clock = std::chrono::steady_clock;

// Reaching this size also ends the transfer, so a huge error page is not read to its end.
constexpr std::size_t kKeptBodyBytes = 64 * 1024;
// A long because curl_easy_setopt is variadic and reads this option as one.
constexpr long kBufferBytes = 256 * 1024;
// How often the transfer loop wakes to look at the idle limit when nothing happens.
constexpr int kPollMs = 250;

// Reached from run and from the TransferConnections constructor, whichever comes first; call_once
// makes threads that arrive together wait until curl is ready. Without a working curl the process
// aborts, so callers need no error path.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("build transfer client\n", stderr);
      std::abort();
    }
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
  // which a plain char above 127 may be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
// None when the address can't be parsed or has no scheme or host; run treats that as a different
// origin.
std::optional<Origin> origin_of(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https
      // address without a port equals the same one with :443.
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
      out = Origin{lower(scheme), lower(host), port ? port : ""};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Lowers only the header's own name, so lower_name must already be in lower case.
bool header_named(const std::pair<std::string, std::string>& h, std::string_view lower_name) {
  return lower(h.first) == lower_name;
}

TransferError error(TransferFailure kind, std::string text) {
  TransferError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// Prefers curl's detailed message for this transfer and falls back to the generic text of the code
// when the buffer is empty. Only the wording is chosen here; run picks the TransferFailure kind
// separately.
std::string cause_of(CURLcode code, const char* detail) {
  const std::string what = (detail && *detail) ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return fmt::format("error trying to connect: dns error: {}", what);
    case CURLE_COULDNT_CONNECT:
      return fmt::format("error trying to connect: tcp connect error: {}", what);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return fmt::format("error trying to connect: {}", what);
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_GOT_NOTHING:
      return "connection closed before message completed";
    default:
      return fmt::format("connection error: {}", what);
  }
}

// One hop: one request and the reply it got.
struct Hop {
  const TransferRequest* request = nullptr;
  std::string url;
  DownloadSink* sink = nullptr;      // downloads
  UploadSource* source = nullptr;    // uploads

  TransferHead head;
  bool head_done = false;
  bool to_sink = false;              // a 2xx download: the body goes to the sink
  std::string kept;                  // other bodies, their first 64 KiB
  std::uint64_t delivered = 0;
  // None when Content-Length is absent or unusable; max_bytes is then enforced only by the running
  // count in on_body.
  std::optional<std::uint64_t> expected;
  // Starts when the hop is created, so time spent connecting or waiting for the first reply byte
  // counts towards the idle limit too.
  Clock::time_point last_activity = Clock::now();

  // Why a callback stopped the transfer, when it did.
  std::optional<TransferError> stopped;
  bool stopped_quietly = false;      // enough of an unwanted body was read

  CURL* handle = nullptr;

  // Fixes the status and decides where the body goes. Called from on_body at the first body data
  // and again by run after the loop, which covers replies without a body; head_done makes the
  // second call harmless. If no reply came the status is 0, so to_sink stays false.
  void finish_head() {
    if (head_done) return;
    head_done = true;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    head.url = url;
    if (auto v = head.header("content-length")) expected = content_length_total(*v);
    if (sink && head.success()) to_sink = true;
  }

  // Runs before the first body byte of a 2xx download (or after an empty one).
  bool begin_sink() {
    const auto& limits = request->limits;
    // Refuses by the announced size before the sink has been touched; a reply of exactly max_bytes
    // passes.
    if (limits.max_bytes && expected && *expected > *limits.max_bytes) {
      stop(TransferFailure::too_large,
           fmt::format("the reply from url ({}) is larger than {} bytes", url_without_query(url), *limits.max_bytes));
      return false;
    }
    if (auto r = sink->begin(head); !r) {
      stop(TransferFailure::sink, r.error().message);
      return false;
    }
    return true;
  }
  // Set before begin_sink is called, so the sink's begin can't run twice, even when it fails.
  bool sink_begun = false;

  void stop(TransferFailure kind, std::string text) {
    // The first reason wins; a later one would hide the cause.
    if (!stopped) stopped = error(kind, std::move(text));
  }

  // Curl calls this once per header line, status lines and the closing blank line included.
  // Returning anything but the full byte count would abort the transfer, so lines without a colon
  // are accepted and skipped.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* h = static_cast<Hop*>(user);
    const size_t bytes = size * n;
    h->last_activity = Clock::now();
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      h->head.headers.clear();  // an interim reply (100 Continue) came first
      return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Names are stored in lower case because TransferHead::header compares them exactly.
    h->head.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    return bytes;
  }

  // Returning 0 for a non-empty chunk makes curl end with CURLE_WRITE_ERROR. Run tells the cases
  // apart by stopped, which is a failure, and stopped_quietly, which still gives a normal reply.
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* h = static_cast<Hop*>(user);
    const size_t bytes = size * n;
    h->last_activity = Clock::now();
    h->finish_head();
    if (!h->to_sink) {
      // With 60 KiB kept and a 16 KiB chunk, room is 4 KiB: that much is appended, the limit is
      // reached and the transfer stops. The inner min keeps the unsigned subtraction from
      // wrapping.
      const size_t room = kKeptBodyBytes - std::min(kKeptBodyBytes, h->kept.size());
      h->kept.append(data, std::min(room, bytes));
      if (h->kept.size() >= kKeptBodyBytes) {
        h->stopped_quietly = true;
        return 0;
      }
      return bytes;
    }
    if (!h->sink_begun) {
      h->sink_begun = true;
      if (!h->begin_sink()) return 0;
    }
    const auto& limits = h->request->limits;
    // Checked before writing, so the sink never gets a byte past the limit. With max_bytes 1000
    // and 900 delivered, a chunk of 200 is refused whole and the error reports 900 received.
    if (limits.max_bytes && h->delivered + bytes > *limits.max_bytes) {
      h->stop(TransferFailure::too_large, fmt::format("the reply from url ({}) is larger than {} bytes",
                                                      url_without_query(h->url), *limits.max_bytes));
      return 0;
    }
    if (auto r = h->sink->write(std::span<const char>(data, bytes)); !r) {
      h->stop(TransferFailure::sink, r.error().message);
      return 0;
    }
    // Counted only after the sink accepted the chunk, as this number becomes body_bytes or the
    // error's received.
    h->delivered += bytes;
    return bytes;
  }

  // A return of 0 tells curl the body is over, which is why a source may give 0 only at its end. A
  // failed read aborts the transfer and keeps the source's own text.
  static size_t on_read(char* data, size_t size, size_t n, void* user) {
    auto* h = static_cast<Hop*>(user);
    h->last_activity = Clock::now();
    auto r = h->source->read(std::span<char>(data, size * n));
    if (!r) {
      h->stop(TransferFailure::sink, r.error().message);
      return CURL_READFUNC_ABORT;
    }
    return *r;
  }
};

// Owns the multi handle; cleaning it up closes the connections still in its cache. Easy handles
// must be removed from it first, as run does after each hop.
struct Multi {
  CURLM* m = curl_multi_init();
  ~Multi() { curl_multi_cleanup(m); }
};

}  // namespace

// A multi handle keeps the connections of the transfers it ran in its cache after they end.
struct TransferConnections::Impl {
  std::mutex busy;
  Multi multi;
};

namespace {

// Exactly one of sink and source is set: sink for a download, source for an upload. upload_method
// is used only with a source.
TransferResult<TransferReply> run(const TransferRequest& request, DownloadSink* sink, UploadSource* source,
                                  std::string_view upload_method) {
  init_curl_once();
  const auto& limits = request.limits;
  // A transfer without a token of its own ends with the thread's background work (the
  // update check's quit, the sync loop's stop), as the server client's requests do.
  // The quit's cancel reaches every transfer too.
  const QuitLinkedCancel linked(request.cancel.can_cancel() ? request.cancel : ambient_request_cancel());
  const CancelToken cancel = linked.token();
  const std::string method = source ? std::string(upload_method) : "GET";
  // Logs only when the quit caused the cancel; a cancel through the caller's own token leaves no
  // line.
  auto quit_note = [&](std::string_view shown) {
    if (linked.by_quit()) logf("quit: cancelled {} {}", method, shown);
  };
  const auto started = Clock::now();
  std::string url = request.url;
  // A copy, since a redirect to another origin removes credentials from it while the caller's
  // request stays as it was.
  Headers headers = request.headers;

  for (int hop_index = 0;; ++hop_index) {
    const std::string shown = url_without_query(url);
    if (!transport_allowed(url)) {
      return std::unexpected(error(
          TransferFailure::refused,
          fmt::format("error sending request for url ({}): refused: only https, or http to this computer, is allowed",
                      shown)));
    }
    if (cancel.cancelled()) {
      quit_note(shown);
      return std::unexpected(error(TransferFailure::cancelled, fmt::format("the transfer of url ({}) was cancelled", shown)));
    }
    std::optional<std::chrono::milliseconds> left;
    // The total limit spans all hops: with 10 s in total and 4 s used by the first hop, the second
    // gets 6000 ms. Zero or less has to fail here, because curl reads a timeout of 0 as no limit.
    if (limits.total.count() > 0) {
      left = limits.total - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      if (left->count() <= 0) {
        return std::unexpected(
            error(TransferFailure::timeout, fmt::format("error sending request for url ({}): operation timed out", shown)));
      }
    }

    // A transfer of its own gets a multi handle of its own, whose connection closes with it.
    std::optional<Multi> own;
    // Locked until this hop's iteration ends, because a multi handle must not be driven by two
    // threads at once. It is released between redirect hops, so another waiting transfer may run
    // in between.
    std::unique_lock<std::mutex> kept;
    CURLM* multi = nullptr;
    if (request.connections) {
      kept = std::unique_lock(request.connections->impl().busy);
      multi = request.connections->impl().multi.m;
    } else {
      multi = own.emplace().m;
    }
    CURL* h = curl_easy_init();
    if (!multi || !h) {
      std::fputs("build transfer client\n", stderr);
      std::abort();
    }
    // Curl holds this object's address as callback data, so it must stay in place until the easy
    // handle is cleaned up. A fresh one per hop keeps headers, counters and kept bytes of a
    // redirect out of the next reply.
    Hop hop;
    hop.request = &request;
    hop.url = url;
    hop.sink = sink;
    hop.source = source;
    hop.handle = h;
    // Zeroed so that cause_of can tell when curl wrote no detail; it must outlive the easy handle.
    char errbuf[CURL_ERROR_SIZE] = {};

    // An entry with nothing after the colon removes that header, so curl does not hold an upload
    // back waiting for a 100 Continue.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    for (const auto& [k, v] : headers) {
      // A header with line breaks would split the request; such a value is never sent.
      if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
      // Curl takes "Name:" as an order to drop the header; "Name;" is its form for sending one
      // with an empty value.
      list = curl_slist_append(list, v.empty() ? (k + ";").c_str() : (k + ": " + v).c_str());
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    if (left) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left->count()));
    // Curl does not copy this list, so it is freed only after the handle is cleaned up.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    if (source) {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      // CURLOPT_UPLOAD already sends PUT; this changes only the method word. Curl copies the
      // string, so the temporary may go.
      if (upload_method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(upload_method).c_str());
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(source->size()));
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &Hop::on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &hop);
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    curl_multi_add_handle(multi, h);
    CURLcode rc = CURLE_OK;
    bool cancelled = false, idle = false;
    {
      // A cancel wakes the loop at once instead of at its next poll.
      std::stop_callback wake(cancel.stop_token(), [&] { curl_multi_wakeup(multi); });
      for (bool done = false; !done;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        // The multi handle runs one transfer at a time, so a DONE message is this hop's.
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
          if (msg->msg == CURLMSG_DONE) {
            rc = msg->data.result;
            done = true;
          }
        }
        // Tested before cancel and idle: a transfer that finished in this round counts as finished
        // even if a cancel arrived meanwhile.
        if (done) break;
        if (cancel.cancelled()) {
          cancelled = true;
          break;
        }
        if (Clock::now() - hop.last_activity >= limits.idle) {
          idle = true;
          break;
        }
        // Sleeps up to 250 ms, less when a socket is ready or a cancel wakes it. The wake callback
        // is gone once this block ends, before the multi handle can be destroyed.
        curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
      }
    }
    hop.finish_head();
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    // Copied because the string belongs to the easy handle, which is cleaned up just below. With
    // redirect following off, curl reports here the absolute address it would have gone to.
    const std::string next_url = next ? next : "";
    curl_multi_remove_handle(multi, h);
    curl_easy_cleanup(h);
    curl_slist_free_all(list);

    // Adds the progress to an error. The expected size is given only for a 2xx download, as the
    // length of an error page says nothing about the wanted file.
    auto failed = [&](TransferError e) {
      e.received = hop.delivered;
      e.expected = hop.to_sink ? hop.expected : std::nullopt;
      return std::unexpected(std::move(e));
    };
    if (cancelled) {
      quit_note(shown);
      return failed(error(TransferFailure::cancelled, fmt::format("the transfer of url ({}) was cancelled", shown)));
    }
    if (idle) {
      return failed(error(TransferFailure::idle,
                          fmt::format("error sending request for url ({}): no data for {} s", shown,
                                      std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count())));
    }
    // Must come before the look at rc, which after a refusing callback holds only curl's generic
    // code.
    if (hop.stopped) return failed(*hop.stopped);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.stopped_quietly)) {
      // Only a 2xx download whose body was under way counts as ended early; the same codes before
      // a usable head fall through to the general error.
      if ((rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) && hop.to_sink) {
        return failed(error(TransferFailure::ended_early,
                            hop.expected ? fmt::format("the reply from url ({}) ended early ({} of {} bytes)", shown,
                                                       hop.delivered, *hop.expected)
                                         : fmt::format("the reply from url ({}) ended early ({} bytes)", shown, hop.delivered)));
      }
      // Curl uses the same code for the connect limit and the total limit, so both end up as
      // timeout.
      const auto kind = rc == CURLE_OPERATION_TIMEDOUT ? TransferFailure::timeout
                        : (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                           rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_SSL_CONNECT_ERROR ||
                           rc == CURLE_PEER_FAILED_VERIFICATION)
                            ? TransferFailure::connect
                            : TransferFailure::other;
      return failed(error(kind, fmt::format("error sending request for url ({}): {}", shown, cause_of(rc, errbuf))));
    }

    const int status = hop.head.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    bool follow = redirect && !next_url.empty();
    if (follow && source) {
      // An upload follows only the redirects that keep its method and body.
      follow = (status == 307 || status == 308) && source->rewind().has_value();
    }
    if (!follow) {
      // An empty 2xx body never reached the sink through on_body, so begin runs here and the sink
      // can still create an empty file, for example.
      if (hop.to_sink && !hop.sink_begun) {
        hop.sink_begun = true;
        if (!hop.begin_sink()) return failed(*hop.stopped);
      }
      TransferReply reply;
      static_cast<TransferHead&>(reply) = std::move(hop.head);
      reply.body_bytes = hop.delivered;
      reply.body = std::move(hop.kept);
      return reply;
    }
    // With max_redirects 5, hops 0 to 5 may be sent, six requests in all; a redirect answered to
    // hop 5 fails. Zero refuses the first redirect.
    if (hop_index >= limits.max_redirects) {
      return failed(error(TransferFailure::too_many_redirects,
                          fmt::format("error sending request for url ({}): error following redirect: too many redirects", shown)));
    }
    // Credentials go only back to the origin they were meant for.
    const auto here = origin_of(url), there = origin_of(next_url);
    // The removal lasts for the remaining hops: a later redirect back to the first origin does not
    // bring the credentials back.
    if (!here || !there || *here != *there) {
      std::erase_if(headers, [](const auto& hd) {
        return header_named(hd, "authorization") || header_named(hd, "cookie") || header_named(hd, "x-session-token");
      });
    }
    url = next_url;
  }
}

}  // namespace

// The comma operator makes curl's global setup run before Impl is built, whose Multi calls
// curl_multi_init at once.
TransferConnections::TransferConnections() : impl_((init_curl_once(), std::make_unique<Impl>())) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TransferConnections::~TransferConnections() = default;

// Gives a copy of the first match in arrival order; lower_name must be in lower case, as the
// stored names are.
std::optional<std::string> TransferHead::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

TransferResult<TransferReply> download(const TransferRequest& request, DownloadSink& sink) {
  return run(request, &sink, nullptr, {});
}

TransferResult<TransferReply> upload(const TransferRequest& request, UploadSource& source, std::string_view method) {
  return run(request, nullptr, &source, method);
}

std::string url_without_query(std::string_view url) {
  // The cut at "?" or "#" comes first, so an "@" or "/" inside a query can't mislead the search
  // for user info below.
  std::string out(url.substr(0, std::min(url.find_first_of("?#"), url.size())));
  if (const auto scheme = out.find("://"); scheme != std::string::npos) {
    const auto slash = out.find('/', scheme + 3);
    // Searching back from the first slash after the host finds the last "@" before the path and
    // ignores any in the path. For an https address with user info u:p, "://" is at 5 and "@" at
    // 11, so 4 characters from position 8 are erased: u:p@.
    const auto at = out.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at != std::string::npos && at > scheme + 2 && (slash == std::string::npos || at < slash))
      out.erase(scheme + 3, at - scheme - 2);
  }
  return out;
}

std::optional<std::uint64_t> content_length_total(std::string_view value) {
  // Only one sign is dropped: "+12" gives 12, while "++12" and a lone "+" give none.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At n = 1844674407370955161 a digit 5 still fits and
    // gives exactly UINT64_MAX; a digit 6 lowers the bound to 1844674407370955160 and the result
    // is none.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace zv::sync
