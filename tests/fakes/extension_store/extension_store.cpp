/*
 * Runs an HTTP server on a thread of its own that answers package downloads the way a test has set
 * them up. The constructor registers the routes, binds a port and waits until the server runs; the
 * destructor stops it and joins the thread. Tests write the package table and read the request log
 * from their own thread while handlers use both, so one mutex guards them. A package request is
 * logged first, then looked up by id, then answered according to its entry.
 */
#include "extension_store.h"

#include <httplib.h>

#include <chrono>

namespace zv::fakes {

namespace {

// The id after "id%3D" in the query's "x" value, as the program sends it.
std::string id_of(const httplib::Request& req) {
  const auto x = req.get_param_value("x");
  // The query value is already decoded here, so the search is for a plain "id=". An x of
  // "id=abc&uc" gives "abc"; without "id=" the id is empty and the lookup normally ends in 404.
  const auto at = x.find("id=");
  if (at == std::string::npos) return {};
  const auto end = x.find('&', at);
  return x.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

}  // namespace

FakeExtensionStore::FakeExtensionStore() : server_(std::make_unique<httplib::Server>()) {
  auto package = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = id_of(req);
    Entry entry;
    {
      // Logged before the lookup, so requests for unknown ids count too. The entry is copied out
      // so that the lock is not held while the answer is built.
      std::lock_guard l(mutex_);
      user_agents_.push_back(req.get_header_value("User-Agent"));
      paths_.push_back(req.path);
      auto it = packages_.find(id);
      if (it == packages_.end()) {
        res.status = 404;
        return;
      }
      entry = it->second;
    }
    switch (entry.answer) {
      case Answer::NoContent: res.status = 204; return;
      case Answer::Forbidden: res.status = 403; return;
      case Answer::NotFound: res.status = 404; return;
      // Two hops follow, a 302 and then a 301. They are not logged, so a redirected download
      // counts as one package request.
      case Answer::Redirects: res.set_redirect("/hop/1/" + id, 302); return;
      case Answer::Slow: {
        // The provider runs after this handler has returned, so it shares ownership of the bytes.
        // It sends 1024 bytes per 100 ms: a 4096-byte package takes about 400 ms.
        auto bytes = std::make_shared<std::string>(entry.bytes);
        res.set_chunked_content_provider("application/x-chrome-extension",
                                         [bytes](std::size_t offset, httplib::DataSink& sink) {
                                           if (offset >= bytes->size()) {
                                             sink.done();
                                             return true;
                                           }
                                           std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                           sink.write(bytes->data() + offset, std::min<std::size_t>(1024, bytes->size() - offset));
                                           return true;
                                         });
        return;
      }
      default: res.set_content(entry.bytes, "application/x-chrome-extension");
    }
  };
  server_->Get("/service/update2/crx", package);
  server_->Get("/extensionwebstorebase/v1/crx", package);
  server_->Get(R"(/hop/1/([a-p]{32}))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/hop/2/" + req.matches[1].str(), 301);
  });
  // Serves the bytes whatever the entry's answer is, since the redirect was that answer.
  server_->Get(R"(/hop/2/([a-p]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mutex_);
    auto it = packages_.find(req.matches[1].str());
    if (it == packages_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second.bytes, "application/x-chrome-extension");
  });
  server_->Get(R"(/detail/([^/]+)/([a-p]{32}))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><html><head><title>" + req.matches[1].str() + "</title></head><body><h1>" +
                        req.matches[1].str() + "</h1><a href=\"/detail/" + req.matches[1].str() + "/" +
                        req.matches[2].str() + "\">details</a><button id=\"get\">Add to Chrome</button></body></html>",
                    "text/html");
  });
  // The Add-ons store's detail page: its own "Get" button, and the notice it shows a
  // browser it does not know.
  server_->Get(R"(/addons/detail/([^/]+)/([a-p]{32}))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<!doctype html><html><head><title>" + req.matches[1].str() + "</title></head><body><h1>" +
                        req.matches[1].str() + "</h1><div class=\"card\"><a href=\"/addons/detail/" +
                        req.matches[1].str() + "/" + req.matches[2].str() +
                        "\">details</a><button id=\"get\"> Get </button><p><span>Incompatible with your browser"
                        "</span></p></div></body></html>",
                    "text/html");
  });
  // Binding comes before the thread starts, so origin() has the real port once the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeExtensionStore::~FakeExtensionStore() {
  server_->stop();
  // Handlers use the mutex and the maps, so the thread must end before the members are destroyed.
  if (thread_.joinable()) thread_.join();
}

std::string FakeExtensionStore::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeExtensionStore::set_package(const std::string& id, std::string bytes, Answer answer) {
  std::lock_guard l(mutex_);
  packages_[id] = {std::move(bytes), answer};
}

void FakeExtensionStore::set_answer(const std::string& id, Answer answer) {
  std::lock_guard l(mutex_);
  // Keeps the bytes already set; an unknown id gets a new entry with an empty package.
  packages_[id].answer = answer;
}

std::vector<std::string> FakeExtensionStore::user_agents() const {
  std::lock_guard l(mutex_);
  return user_agents_;
}

std::vector<std::string> FakeExtensionStore::package_paths() const {
  std::lock_guard l(mutex_);
  return paths_;
}

std::size_t FakeExtensionStore::package_requests() const {
  std::lock_guard l(mutex_);
  return user_agents_.size();
}

}  // namespace zv::fakes
