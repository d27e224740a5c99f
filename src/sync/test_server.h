// A small loopback HTTP server for the client's tests: one handler for every request and a
// log of what arrived. Not a stand-in of the maker's server: each test answers exactly the
// reply it checks the client against.
#pragma once
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::sync::testing {

struct SeenRequest {
  std::string method, path, query, body;
  std::multimap<std::string, std::string> headers;  // as httplib keeps them (case-insensitive find)
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
  }
  bool has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // `kept_requests` above 1 lets a client keep its connection for that many requests (for
  // tests of connection reuse); the client must close it before the server stops.
  explicit TestServer(Handler handler, int kept_requests = 1) : handler_(std::move(handler)) {
    auto any = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(mutex_);
        SeenRequest s{req.method, req.path, {}, req.body, {}};
        for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
        auto q = req.target.find('?');
        if (q != std::string::npos) s.query = req.target.substr(q + 1);
        seen_.push_back(std::move(s));
      }
      handler_(req, res);
    };
    server_.Get(".*", any);
    server_.Post(".*", any);
    server_.Put(".*", any);
    server_.Delete(".*", any);
    server_.Patch(".*", any);
    // One request per connection by default, so stopping never waits for an idle kept-alive one.
    server_.set_keep_alive_max_count(kept_requests);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> seen() const {
    std::lock_guard l(mutex_);
    return seen_;
  }
  void clear() {
    std::lock_guard l(mutex_);
    seen_.clear();
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// A port on which nothing listens (bound, then released).
inline int unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Accepts one connection at a time, reads the request's first bytes and closes without a
// reply: a connection cut during the exchange.
class CuttingServer {
 public:
  CuttingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[512];
        (void)::recv(c, buf, sizeof buf, 0);
        ::close(c);
      }
    });
  }
  ~CuttingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zv::sync::testing
