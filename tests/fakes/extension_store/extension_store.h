// A stand-in for an extension store on 127.0.0.1: its detail pages (the extension store's
// with an "Add to Chrome" button, the Add-ons store's with "Get") and both package endpoints, each answering per id as the test says: the
// package (directly or through redirects), 204, 403, 404, or a body that trickles.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zv::fakes {

class FakeExtensionStore {
 public:
  enum class Answer { Package, Redirects, NoContent, Forbidden, NotFound, Slow };

  FakeExtensionStore();
  ~FakeExtensionStore();
  FakeExtensionStore(const FakeExtensionStore&) = delete;
  FakeExtensionStore& operator=(const FakeExtensionStore&) = delete;

  // "http://127.0.0.1:{port}"
  std::string origin() const;
  void set_package(const std::string& id, std::string bytes, Answer answer = Answer::Package);
  void set_answer(const std::string& id, Answer answer);
  // The User-Agent of every package request, in order.
  std::vector<std::string> user_agents() const;
  std::size_t package_requests() const;
  // The path of every package request, in order.
  std::vector<std::string> package_paths() const;

 private:
  struct Entry {
    std::string bytes;
    Answer answer = Answer::Package;
  };
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> packages_;
  std::vector<std::string> user_agents_;
  std::vector<std::string> paths_;
};

}  // namespace zv::fakes
