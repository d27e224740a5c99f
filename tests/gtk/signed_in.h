// What the desktop tests share to start past the sign-in screen: the stand-in of the maker's
// server in-process with one confirmed account, the program pointed at it, and a signed-in
// account before the main window opens.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "core/standin.h"
#include "platform/gtk/gtk_test_support.h"
#include "platform/protect.h"
#include "sync/api.h"

namespace zv::app::gtk_test {

class StandInAccount {
 public:
  static constexpr const char* kEmail = "ann@engine.test";
  static constexpr const char* kPassword = "password1";

  // Starts the stand-in on `dir` and makes the account there.
  ::testing::AssertionResult start(const std::filesystem::path& dir) {
    auto started = standin::StandIn::start({.data_dir = dir, .keep_alive_seconds = 1});
    if (!started) return ::testing::AssertionFailure() << started.error().message;
    server_ = std::move(*started);
    httplib::Client control("127.0.0.1", server_->control_port());
    auto made = control.Post("/control/accounts", {{"X-Control-Token", server_->token()}},
                             Json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json");
    if (!made || made->status != 200) return ::testing::AssertionFailure() << (made ? made->body : "no answer");
    return ::testing::AssertionSuccess();
  }
  void stop() {
    sync::reset_endpoints();
    server_.reset();
  }

  std::string api() const { return "http://127.0.0.1:" + std::to_string(server_->api_port()); }
  std::string identity() const { return "http://127.0.0.1:" + std::to_string(server_->identity_port()); }
  // The key the account database is kept under.
  platform::Protector* protector() { return protector_.get(); }
  // The options of a program that talks to the stand-in and can keep an account on disk.
  AppOptions options(const std::filesystem::path& data_dir, unsigned workers = 2) {
    return AppOptions{.data_dir = data_dir, .worker_threads = workers, .protector = protector(), .api_origin = api()};
  }
  // After the program's setup: the build's servers give way to the stand-in's.
  void point(App&) { sync::set_endpoints({api(), identity(), api()}); }
  // Signs the account in through the backend (not remembered), before any window opens;
  // the main loop plays meanwhile.
  ::testing::AssertionResult sign_in(App& app) {
    auto f = std::async(std::launch::async, [&app] {
      return app.dispatcher().call("sync_sign_in", {{"email", kEmail}, {"password", kPassword}, {"remember", false}});
    });
    platform::gtk_test::pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    auto r = f.get();
    if (!r) return ::testing::AssertionFailure() << r.error().message;
    return ::testing::AssertionSuccess();
  }
  // A request to the control face; its JSON answer, null when there was none.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    httplib::Client c("127.0.0.1", server_->control_port());
    const httplib::Headers h{{"X-Control-Token", server_->token()}};
    auto r = method == "GET" ? c.Get(path, h) : c.Post(path, h, body.dump(), "application/json");
    if (!r || r->body.empty()) return nullptr;
    return Json::parse(r->body, nullptr, false);
  }
  // The latest code mailed to `to`, or empty.
  std::string mailed_code(const std::string& to) {
    httplib::Client control("127.0.0.1", server_->control_port());
    auto r = control.Get("/control/mail/last-code?to=" + to, {{"X-Control-Token", server_->token()}});
    if (!r || r->status != 200) return "";
    return Json::parse(r->body).value("code", "");
  }

 private:
  std::unique_ptr<standin::StandIn> server_;
  std::unique_ptr<platform::Protector> protector_ = platform::make_key_protector(std::string(32, 'e'), "test key");
};

}  // namespace zv::app::gtk_test
