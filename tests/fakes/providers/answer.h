// A reply of the fakes as the tests read it: status, the body as JSON and as text, headers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "host.h"

namespace zv::providers {

struct Answer {
  int status = 0;
  Json body;
  std::string raw;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline Answer answer(const httplib::Result& r) {
  Answer a;
  EXPECT_TRUE(r);
  if (!r) return a;
  a.status = r->status;
  a.raw = r->body;
  a.headers = r->headers;
  a.body = Json::parse(r->body, nullptr, false);
  return a;
}

// A client of one of the fakes' ports, as the calendar tests use them.
inline std::unique_ptr<httplib::Client> fakes_client(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(10, 0);
  c->set_url_encode(false);
  return c;
}

// A request to the control face with its token: GET, DELETE, or a POST of `body`.
inline Answer control_request(ProviderFakes& fakes, const std::string& method, const std::string& path,
                              const Json& body = nullptr) {
  auto c = fakes_client(fakes.control_port());
  httplib::Headers h = {{"X-Control-Token", fakes.token()}};
  if (method == "GET") return answer(c->Get(path, h));
  if (method == "DELETE") return answer(c->Delete(path, h));
  return answer(c->Post(path, h, body.is_null() ? "" : body.dump(), "application/json"));
}

}  // namespace zv::providers
