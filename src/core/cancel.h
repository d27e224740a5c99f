// A request to give up on long work (a transfer, a wait), passed down to whatever does it.
// The token is a cheap copy of a std::stop_token, so a background thread's own stop token
// (std::jthread) serves as one directly; a default token is never cancelled.
//
//   zv::CancelSource source;
//   auto reply = sync::download(request, sink, source.token());   // on a worker
//   source.cancel();                                             // elsewhere
#pragma once
#include <stop_token>
#include <utility>

namespace zv {

class CancelToken {
 public:
  CancelToken() = default;
  explicit CancelToken(std::stop_token token) : token_(std::move(token)) {}

  bool cancelled() const { return token_.stop_requested(); }
  // Whether a cancel can ever arrive (false for a default token).
  bool can_cancel() const { return token_.stop_possible(); }
  // For std::stop_callback and std::condition_variable_any waits.
  const std::stop_token& stop_token() const { return token_; }

 private:
  std::stop_token token_;
};

class CancelSource {
 public:
  CancelToken token() const { return CancelToken(source_.get_token()); }
  // Returns false when it was cancelled already.
  bool cancel() { return source_.request_stop(); }
  bool cancelled() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
};

}  // namespace zv
