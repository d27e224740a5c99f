// A reply of the fakes as the tests read it: status, the body as JSON and as text, headers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "core/json.h"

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

}  // namespace zv::providers
