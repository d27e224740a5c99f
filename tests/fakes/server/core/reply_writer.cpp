/*
 * Turns a dispatcher's reply into an httplib response, whole or deliberately cut short.
 * write_reply sets the status and headers, then hands a streamed reply to write_stream, or sets a
 * plain body itself. A cut is made by promising the full length and having the content provider
 * return false partway, which makes httplib drop the connection. Providers run after these
 * functions have returned, so what they read is captured by value or held by a shared pointer.
 */
#include "core/reply_writer.h"

#include <httplib.h>

#include <vector>

namespace zv::standin {

// A streamed body; `cut` drops the connection half-way (or after the first piece of a
// body without a length).
static void write_stream(httplib::Response& res, const Reply& reply, bool cut) {
  const std::string type = reply.content_type.empty() ? "application/octet-stream" : reply.content_type;
  auto stream = reply.stream;
  constexpr std::size_t kPiece = 64 * 1024;
  if (stream->length) {
    // For a 1000-byte stream a cut gives stop_at 500, while the length passed to httplib stays
    // 1000, so the client sees a body that ends too early.
    const std::uint64_t stop_at = cut ? *stream->length / 2 : *stream->length;
    res.set_content_provider(static_cast<std::size_t>(*stream->length), type,
                             [stream, stop_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= stop_at) return false;
                               std::vector<char> buffer(std::min<std::size_t>({kPiece, length, stop_at - offset}));
                               const auto got = stream->read(offset, buffer.data(), buffer.size());
                               if (got <= 0) return false;
                               return sink.write(buffer.data(), static_cast<std::size_t>(got));
                             });
    return;
  }
  res.set_chunked_content_provider(type, [stream, cut](std::size_t offset, httplib::DataSink& sink) {
    if (cut && offset > 0) return false;
    std::vector<char> buffer(kPiece);
    const auto got = stream->read(offset, buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) {
      // done() ends the chunked body properly; returning false here would look like a broken
      // transfer to the client.
      sink.done();
      return true;
    }
    return sink.write(buffer.data(), static_cast<std::size_t>(got));
  });
}

void write_reply(httplib::Response& res, Reply reply, bool cut) {
  res.status = reply.status;
  for (auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.stream) {
    if (cut) res.set_header("Connection", "close");
    write_stream(res, reply, cut);
    return;
  }
  if (!cut) {
    if (!reply.content_type.empty() || !reply.body.empty()) {
      res.set_content(std::move(reply.body), reply.content_type.empty() ? "application/json" : reply.content_type);
    }
    return;
  }
  // The headers promise the whole body; half of it is written and the connection dropped.
  auto body = std::make_shared<std::string>(reply.body.size() < 2 ? std::string("{}") : std::move(reply.body));
  // At least 1, since a body shorter than two bytes was replaced by "{}" above.
  const std::size_t half = body->size() / 2;
  res.set_header("Connection", "close");
  res.set_content_provider(body->size(), reply.content_type.empty() ? "application/json" : reply.content_type,
                           [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset < half) {
                               sink.write(body->data() + offset, half - offset);
                               // Returning true makes httplib ask again at offset half, and that
                               // second call returns false and ends the connection.
                               return true;
                             }
                             return false;
                           });
}

}  // namespace zv::standin
