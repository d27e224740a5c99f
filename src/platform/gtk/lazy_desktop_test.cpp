// Apart from the shell's tests, and after the test framework: the X headers' macros (None,
// Status, Bool) would clash with their names.
#include <gtest/gtest.h>

#include <string>

#include "core/test_support.h"

#include <X11/extensions/scrnsaver.h>
#include <libnotify/notify.h>

namespace {

using zv::testing::library_mapped;

// The alerts' and the idle readings' libraries come with their first call, not with the
// launch: each call reaches the real function and maps the library it names.
TEST(LazyDesktopLibraries, EachComesWithItsFirstCall) {
  EXPECT_FALSE(notify_is_initted());
  EXPECT_TRUE(library_mapped("libnotify.so.4"));
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  ASSERT_NE(info, nullptr);
  XFree(info);
  EXPECT_TRUE(library_mapped("libXss.so.1"));
}

}  // namespace
