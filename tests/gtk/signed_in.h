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
#include <unistd.h>

#include "app/app.h"
#include "core/standin.h"
#include "platform/gtk/gtk_platform.h"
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

// A program on the real engine, set up and signed in to the stand-in before any window
// opens; `me` is the account's id. `tag` names the scratch folder.
class SignedInEngineTest : public ::testing::Test {
 protected:
  explicit SignedInEngineTest(std::string tag) : tag_(std::move(tag)) {}

  void SetUp() override {
    if (!platform::gtk_test::XServer::ready()) GTEST_SKIP() << "no X server for the GTK shell: " << platform::gtk_test::XServer::why();
    dir = std::filesystem::temp_directory_path() / ("zv-" + tag_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(world.start(dir / "server"));
    shell = platform::make_gtk_shell();
    app = std::make_unique<App>(*shell, world.options(dir / "data"));
    ASSERT_TRUE(app->setup());
    world.point(*app);
    ASSERT_TRUE(world.sign_in(*app));
    me = call("sync_session", Json::object()).value().value("accountId", "");
    ASSERT_FALSE(me.empty());
    ASSERT_NO_FATAL_FAILURE(start_main_page_again());
  }
  // The main window's page starts loading with the program's setup, before this sign-in,
  // which no user could make behind its back: a page that asked who is signed in before it
  // shows the sign-in screen for good. It starts again now, as it does for a remembered
  // session, and the document that answered first is gone before any test looks.
  void start_main_page_again() {
    auto main = shell->find_view("main");
    if (!main) return;
    const std::string url = main->url();
    ASSERT_FALSE(url.empty());
    (void)platform::gtk_test::evaluate(*main, "window.__zvBeforeSignIn = 1");
    ASSERT_TRUE(main->load_url(url));
    ASSERT_TRUE(platform::gtk_test::pump_until([&] {
      return platform::gtk_test::evaluate(*main, "!window.__zvBeforeSignIn").value_or(Json(false)) == true;
    })) << "the main page never started again";
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    world.stop();
    platform::gtk_test::remove_folder_when_quiet(dir);
  }

  // A command through the dispatcher on a worker, the main loop playing meanwhile.
  Result<Json> call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    platform::gtk_test::pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }
  bool until_js(platform::View& view, const std::string& expression, std::chrono::seconds limit = platform::gtk_test::kHangLimit) {
    return platform::gtk_test::pump_until([&] { return platform::gtk_test::page_value(view, expression) == true; }, limit);
  }
  // A view's label: the prefix and the id with its dashes as underscores.
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  // Where an element of the page is, in the coordinates of the view's window.
  platform::Rect element_area(platform::View& view, const std::string& selector) {
    const Json r = platform::gtk_test::page_value(
        view, "(function () { var e = document.querySelector(" + Json(selector).dump() +
                  "); if (!e) return null; var b = e.getBoundingClientRect(); return [b.x, b.y, b.width, b.height]; })()");
    if (!r.is_array() || r.size() != 4) return {};
    const auto at = view.bounds();
    return {at.x + static_cast<int>(r[0].get<double>()), at.y + static_cast<int>(r[1].get<double>()),
            static_cast<int>(r[2].get<double>()), static_cast<int>(r[3].get<double>())};
  }

  std::filesystem::path dir;
  StandInAccount world;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<App> app;
  std::string me;

 private:
  std::string tag_;
};

}  // namespace zv::app::gtk_test
