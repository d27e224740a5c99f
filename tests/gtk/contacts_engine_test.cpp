// "zorvane://contacts" and "zorvane://pipeline" in workspace tabs on the real engine: the
// program's pages load with the bridge and paint the workspace's contacts and deals.
#include "loopback_app.h"

#include "engine_looks.h"

namespace zv::app {
namespace {

using platform::gtk_test::page_value;
using platform::gtk_test::pump_until;

class ContactsEngineTest : public testing::LoopbackApp {
 protected:
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
  std::shared_ptr<platform::View> tab_at(const std::string& ws, const std::string& url) {
    EXPECT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", url}}));
    std::string tab;
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (tabs && tabs->is_array())
      for (const auto& t : *tabs)
        if (t.value("url", "").starts_with(url)) tab = t["id"].get<std::string>();
    if (tab.empty()) return nullptr;
    std::shared_ptr<platform::View> view;
    pump_until([&] { return (view = shell->find_view(label("tabwv_", tab))) != nullptr; }, std::chrono::seconds(60));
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
  auto contact = call("contact_save", {{"input", {{"workspaceId", ws}, {"firstName", "Nia"}, {"lastName", "Okafor"},
                                                  {"email", "nia@client.test"}, {"tags", "[\"Billing\"]"}}}});
  ASSERT_TRUE(contact) << contact.error().message;
  auto deal = call("deal_save", {{"input", {{"workspaceId", ws}, {"title", "Brand refresh"}, {"stage", "proposal"},
                                            {"valueMinor", 420000}, {"currency", "EUR"}}}});
  ASSERT_TRUE(deal) << deal.error().message;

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
    EXPECT_TRUE(pump_until([&] { return page_value(*view, p.painted) == true; }, std::chrono::seconds(90)))
        << view->url() << ": " << page_value(*view, "document.body.innerText").dump();
    // The tab's page composites a moment after its DOM is ready.
    if (GtkWindow* native = testing::window_titled_with("Crm")) {
      pump_until([] { return false; }, std::chrono::seconds(2));
      testing::save_shot(native, p.shot);
    }
  }
}

}  // namespace
}  // namespace zv::app
