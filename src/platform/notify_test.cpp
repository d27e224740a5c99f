/*
 * Compares body texts with exact strings: markup characters, a text with a non-ASCII dot that must
 * pass unchanged, an empty body and direction controls.
 */
#include "platform/notify.h"

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

TEST(NotificationBody, WritesMarkupCharactersAsEntities) {
  EXPECT_EQ(notification_body_text("Q&A <b>plan</b> > 3"), "Q&amp;A &lt;b&gt;plan&lt;/b&gt; &gt; 3");
  EXPECT_EQ(notification_body_text("Call \u00b7 09:00"), "Call \u00b7 09:00");
  EXPECT_EQ(notification_body_text(""), "");
  EXPECT_EQ(notification_body_text("Pay \u202Eexe.txt\u202C now"), "Pay _exe.txt_ now");
}

}  // namespace
}  // namespace zv::platform
