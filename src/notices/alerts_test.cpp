#include "notices/alerts.h"

#include <gtest/gtest.h>

#include "commands/test_app_handle.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::notices {
namespace {

struct NoticeFixture : ::testing::Test {
  NoticeFixture() {
    notifier = std::make_shared<platform::HeadlessNotifier>();
    app.states().manage<platform::Notifier>(notifier);
    clear_held_alerts();
  }
  ~NoticeFixture() override {
    focus_block_active() = false;
    clear_held_alerts();
  }
  void with_db() {
    auto db = store::open_memory_account_db();
    ASSERT_TRUE(db) << db.error().message;
    app.states().emplace<store::DbState>(std::move(*db));
  }
  void set(std::string_view name, std::string_view value) {
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::write_setting(**db, name, value));
  }
  commands::testing::TestApp app;
  std::shared_ptr<platform::HeadlessNotifier> notifier;
};

TEST_F(NoticeFixture, ModeDecidesWhetherTheNoticeShows) {
  with_db();
  struct Case {
    const char* mode;
    bool shown;
  } cases[] = {{"both", true}, {"visual", true}, {"sound", false}, {"off", false}, {"loud", true}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    set("notifications_mode", c.mode);
    notify_with_mode(app, "Work", "New email", "Work - 1 new email");
    if (c.shown) ++expected;
    EXPECT_EQ(notifier->alerts().size(), expected) << c.mode;
  }
  EXPECT_TRUE(held_alerts().empty());
}

TEST_F(NoticeFixture, FocusSilenceHoldsTheNewest200) {
  with_db();
  notify_with_mode(app, "Work", "t", "outside focus");
  EXPECT_EQ(notifier->alerts().size(), 1u);

  focus_block_active() = true;
  for (int i = 0; i < 205; ++i) notify_with_mode(app, "Work", "t", std::to_string(i));
  notify_with_mode(app, "", "t", "no workspace");
  auto held = held_alerts();
  ASSERT_EQ(held.size(), 200u);
  EXPECT_EQ(held.front().body, "6");
  EXPECT_EQ(held.back().body, "no workspace");
  EXPECT_FALSE(held.back().workspace.has_value());
  EXPECT_EQ(notifier->alerts().size(), 1u);

  // The user can turn silence off during focus phases.
  set("focus_silence", "0");
  notify_with_mode(app, "Work", "t", "shown");
  EXPECT_EQ(notifier->alerts().size(), 2u);
}

TEST_F(NoticeFixture, WithoutADatabaseFocusHoldsAndModeIsBoth) {
  EXPECT_EQ(read_notifications_mode(app), "both");
  EXPECT_FALSE(focus_silence_on(app));
  focus_block_active() = true;
  EXPECT_TRUE(focus_silence_on(app));
}

}  // namespace
}  // namespace zv::notices
