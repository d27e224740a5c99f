// "zorvane://calendar" in a workspace tab on the real engine: the program's calendar page
// loads in the tab with the bridge and paints the workspace's entries.
#include "loopback_app.h"
#include "store/db_state.h"

namespace zv::app {
namespace {

using platform::gtk_test::page_value;
using platform::gtk_test::kHangLimit;
using platform::gtk_test::pump_until;

class CalendarEngineTest : public testing::LoopbackApp {
 protected:
  static std::string label(std::string prefix, const std::string& id) {
    for (const char c : id) prefix += c == '-' ? '_' : c;
    return prefix;
  }
};

TEST_F(CalendarEngineTest, TheCalendarPageInAWorkspaceTabPaintsItsEntries) {
  use_folder("zv-calendar-engine");
  server.Get("/p", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Home</title><body>home</body>", "text/html");
  });
  ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
  auto made = call("create_workspace", {{"input", {{"name", "Cal"}, {"homepageUrl", origin() + "/p"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://calendar"}}));
  std::string tab;
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && tabs->is_array());
  for (const auto& t : *tabs)
    if (t.value("url", "").starts_with("zorvane://calendar")) tab = t["id"].get<std::string>();
  ASSERT_FALSE(tab.empty()) << tabs->dump();
  std::shared_ptr<platform::View> view;
  ASSERT_TRUE(pump_until([&] { return (view = shell->find_view(label("tabwv_", tab))) != nullptr; }, kHangLimit));
  // The task goes on a day the page shows, whatever day the engine's clock says: the test
  // reads no clock, and a run across midnight finds it where it was put.
  const std::string a_shown_day =
      "(document.querySelector('[data-testid=calendar-screen] [data-day]:not(.is-other)') || {}).dataset?.day ?? null";
  Json day;
  ASSERT_TRUE(pump_until([&] { return (day = page_value(*view, a_shown_day)).is_string(); }, kHangLimit))
      << view->url() << ": " << page_value(*view, "document.body.innerText").dump();
  auto entry = call("create_entry", {{"input", {{"type", "task"}, {"title", "Engine review"}, {"workspaceId", ws},
                                                {"plannedDate", day.get<std::string>()}}}});
  ASSERT_TRUE(entry) << entry.error().message;
  const std::string painted = "document.body.innerText.includes('Engine review')";
  EXPECT_TRUE(pump_until([&] { return page_value(*view, painted) == true; }, std::chrono::seconds(90)))
      << view->url() << ": " << page_value(*view, "document.body.innerText").dump();
  // The workspace's own calendar: its name heads the page.
  EXPECT_EQ(page_value(*view, "document.querySelector('.cal-toolbar h2').innerText.trim()"), "Cal");
}

}  // namespace
}  // namespace zv::app
