// "zorvane://contacts" and "zorvane://pipeline" in workspace tabs on the real engine: the
// program's pages load with the bridge and paint the workspace's contacts and deals, and the
// record panel's links leave the program the way they should.
#include "loopback_app.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <gio/gio.h>

#include "engine_looks.h"

namespace zv::app {
namespace {

using platform::gtk_test::page_value;
using platform::gtk_test::kHangLimit;
using platform::gtk_test::pump_until;
namespace fs = std::filesystem;

// Each case calls use_folder, registers its routes on the loopback server and only then calls
// start itself. Starting is not done in a SetUp because the mailto case has to change the
// environment first.
class ContactsEngineTest : public testing::LoopbackApp {
 protected:
  // Builds the label under which the shell knows a view: the prefix, then the id with every dash
  // turned into an underscore, so "tabwv_" and "a1-b2" give "tabwv_a1_b2". A label that differs in
  // one character makes find_view come back empty.
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  // Opens the address in a new tab and returns that tab's view. The tab's id is looked up in the
  // workspace's tab list by the start of its address; if several tabs match, the last one listed
  // wins. The result is null when no tab matches or its view does not appear within the limit, so
  // callers assert on it before use.
  std::shared_ptr<platform::View> tab_at(const std::string& ws, const std::string& url) {
    EXPECT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", url}}));
    std::string tab;
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (tabs && tabs->is_array())
      for (const auto& t : *tabs)
        if (t.value("url", "").starts_with(url)) tab = t["id"].get<std::string>();
    if (tab.empty()) return nullptr;
    std::shared_ptr<platform::View> view;
    // The assignment inside the condition keeps the latest lookup, so a timeout leaves the view
    // null.
    pump_until([&] { return (view = shell->find_view(label("tabwv_", tab))) != nullptr; }, kHangLimit);
    return view;
  }
};

TEST_F(ContactsEngineTest, TheContactsAndPipelinePagesPaintInWorkspaceTabs) {
  use_folder("zv-contacts-engine");
  server.Get("/p", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Home</title><body>home</body>", "text/html");
  });
  ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  auto made = call("create_workspace", {{"input", {{"name", "Crm"}, {"homepageUrl", origin() + "/p"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  // The tags travel as a string that holds a JSON array, not as a nested array.
  auto contact = call("contact_save", {{"input", {{"workspaceId", ws}, {"firstName", "Nia"}, {"lastName", "Okafor"},
                                                  {"email", "nia@client.test"}, {"tags", "[\"Billing\"]"}}}});
  ASSERT_TRUE(contact) << contact.error().message;
  auto deal = call("deal_save", {{"input", {{"workspaceId", ws}, {"title", "Brand refresh"}, {"stage", "proposal"},
                                            {"valueMinor", 420000}, {"currency", "EUR"}}}});
  ASSERT_TRUE(deal) << deal.error().message;

  // Each script needs both the page's root element and the text of the record saved above, so a
  // page that loaded without its data does not pass.
  const struct {
    const char* url;
    const char* painted;
    const char* shot;
  } pages[] = {
      {"zorvane://contacts", "!!document.querySelector('[data-testid=contacts-view]') && document.body.innerText.includes('Nia Okafor')",
       "contacts_tab.png"},
      {"zorvane://pipeline", "!!document.querySelector('[data-testid=pipeline]') && document.body.innerText.includes('Brand refresh')",
       "pipeline_tab.png"},
  };
  for (const auto& p : pages) {
    auto view = tab_at(ws, p.url);
    ASSERT_TRUE(view) << p.url;
    // Not an assertion that ends the case: when the text never shows, the picture below is still
    // taken and the next page still tried.
    EXPECT_TRUE(pump_until([&] { return page_value(*view, p.painted) == true; }, std::chrono::seconds(90)))
        << view->url() << ": " << page_value(*view, "document.body.innerText").dump();
    // The tab's page composites a moment after its DOM is ready.
    if (GtkWindow* native = testing::window_titled_with("Crm")) {
      // The condition is never true, so this waits the full two seconds while events keep being
      // handled; a plain sleep would hold up the drawing it waits for.
      pump_until([] { return false; }, std::chrono::seconds(2));
      testing::save_shot(native, p.shot);
    }
  }
}

// A contact's web link opens in the program's own popup window, titled by the link's host,
// showing the outside page without the program's bridge.
TEST_F(ContactsEngineTest, AWebLinkInTheRecordPanelOpensThePopup) {
  use_folder("zv-contacts-weblink");
  server.Get("/client", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Client site</title><body style='background:#fff'>Welcome, client</body>", "text/html");
  });
  ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  auto made = call("create_workspace", {{"input", {{"name", "Links"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  const std::string link = origin() + "/client";
  auto contact = call("contact_save", {{"input", {{"workspaceId", ws}, {"firstName", "Ola"}, {"lastName", "Berg"},
                                                  {"email", "ola@client.test"}, {"tags", "[\"Billing\"]"},
                                                  {"links", link}}}});
  ASSERT_TRUE(contact) << contact.error().message;

  auto view = tab_at(ws, "zorvane://contacts");
  ASSERT_TRUE(view);
  // Repeats the script until it returns true. The scripts return false while their button is
  // missing and true right after clicking it, so the polling ends with the first click.
  const auto clicked = [&](const std::string& script) {
    return pump_until([&] { return page_value(*view, script) == true; }, kHangLimit);
  };
  ASSERT_TRUE(clicked("(() => { const b = [...document.querySelectorAll('[data-testid=contacts-view] button')]"
                      ".find((x) => x.innerText.trim() === 'Open record'); if (!b) return false; b.click(); return true; })()"))
      << page_value(*view, "document.body.innerText").dump();
  // The panel exists only once the click above has taken effect, hence a second polled step.
  ASSERT_TRUE(clicked("(() => { const b = document.querySelector('[data-testid=record-panel] .link-btn');"
                      " if (!b) return false; b.click(); return true; })()"))
      << page_value(*view, "document.body.innerText").dump();

  std::shared_ptr<platform::View> page;
  EXPECT_TRUE(pump_until(
      [&] {
        // The popup's page view is found through its window: a window labelled "billing_x" has its
        // page at "billing_x_page". Waiting for the title as well means the outside page has
        // loaded, not merely that the window exists.
        for (auto& w : shell->windows())
          if (w->label().starts_with("billing_")) page = shell->find_view(w->label() + "_page");
        return page && page->title() == "Client site";
      },
      kHangLimit))
      << (page ? page->url() + " " + page->title() : "no popup");
  // Stops here on a null page, since the checks below dereference it.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->url(), link);
  // typeof gives the string "undefined" for a missing global, where reading the name directly
  // would throw.
  EXPECT_EQ(page_value(*page, "typeof window.__ZV__"), "undefined");
  GtkWindow* native = testing::window_titled_with("Zorvane - 127.0.0.1");
  EXPECT_TRUE(native) << "the popup is not titled by the link's host";
  if (native) {
    pump_until([] { return false; }, std::chrono::seconds(2));
    testing::save_shot(native, "contacts_web_link_popup.png");
  }
}

// The system's mail program is whatever handles "mailto:": a handler of the test's own,
// found through a private data folder, receives the link exactly as the menu built it.
TEST_F(ContactsEngineTest, AMailtoLinkReachesTheSystemHandlerByteForByte) {
  use_folder("zv-contacts-mailto");
  const fs::path xdg = dir / "xdg";
  const fs::path got = dir / "handled.txt";
  fs::create_directories(xdg / "data" / "applications");
  fs::create_directories(xdg / "config");
  const fs::path script = xdg / "handler.sh";
  // The quoted argument and printf '%s' write the link unsplit and without an added newline, so
  // the file can be compared with it exactly.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << got.string() << "'\n";
  // The desktop entry runs the script directly, which needs the execute permission.
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(xdg / "data" / "applications" / "zv-test-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test mail\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n";
  std::ofstream(xdg / "config" / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/mailto=zv-test-mail.desktop\n";
  // Before the shell exists, so that the desktop's handler lists are read from here; put
  // back afterwards for the tests that share this process.
  struct Env {
    // Holds the earlier values, with nullopt for a variable that was not set. Being a local
    // object, it restores them on a skip or a failed assertion too.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
      // The old value is copied before the change, because setenv may invalidate the pointer
      // getenv returned.
      const char* old = std::getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
    // Restores in the order of saving, so each name is to be set only once.
    ~Env() {
      for (auto& [name, old] : saved) old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
    }
  } env;
  env.set("XDG_DATA_HOME", (xdg / "data").c_str());
  env.set("XDG_CONFIG_HOME", (xdg / "config").c_str());
  env.set("XDG_DATA_DIRS", (xdg / "data").c_str());
  env.set("XDG_CONFIG_DIRS", (xdg / "config").c_str());
  env.set("GIO_USE_PORTALS", "0");
  env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // GIO reads the handler lists once per process; ctest runs each case in its own.
  if (GAppInfo* handler = g_app_info_get_default_for_uri_scheme("mailto")) {
    // The id belongs to the handler, so it is copied before the unref, and it can be null.
    const std::string id = g_app_info_get_id(handler) ? g_app_info_get_id(handler) : "";
    g_object_unref(handler);
    // Going on with another handler would hand the test's link to the desktop's own mail program.
    if (id != "zv-test-mail.desktop") GTEST_SKIP() << "this process read the desktop's handler lists before; run the case alone";
  } else {
    GTEST_SKIP() << "this process read the desktop's handler lists before; run the case alone";
  }
  ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  // %24 is an encoded dollar sign: a step that decoded the link or passed it through a shell would
  // change the text.
  const std::string link = "mailto:a@b.test?subject=%24(id)";
  auto opened = call("open_external", {{"url", link}});
  ASSERT_TRUE(opened) << opened.error().message;
  std::string text;
  EXPECT_TRUE(pump_until(
      [&] {
        // The handler is a separate process: until it has written, the file is missing or empty,
        // and both read as empty text.
        std::ifstream in(got);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
        return !text.empty();
      },
      kHangLimit));
  EXPECT_EQ(text, link);
}

}  // namespace
}  // namespace zv::app
