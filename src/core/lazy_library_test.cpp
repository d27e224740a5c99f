#include "core/lazy_library.h"

#include <gtest/gtest.h>
#include <libical/ical.h>
#include <zip.h>

#include <functional>
#include <string>

#include "core/test_support.h"

namespace {

using zv::testing::library_mapped;

// Linked with the program's lazy interfaces and not with the libraries: each is mapped by
// its first call, and the call reaches the real function.
TEST(LazyLibraryTest, EachLibraryComesWithItsFirstCall) {
  struct Case {
    const char* soname;
    std::function<bool()> first_call;
  } cases[] = {
      {"libzip.so.4",
       [] {
         zip_error_t error;
         zip_error_init_with_code(&error, ZIP_ER_NOENT);
         const std::string text = zip_error_strerror(&error);
         zip_error_fini(&error);
         return text == "No such file";
       }},
      {"libical.so.3", [] { return icaltime_is_null_time(icaltime_null_time()) == 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    EXPECT_FALSE(library_mapped(c.soname)) << "loaded before its first call";
    EXPECT_TRUE(c.first_call());
    EXPECT_TRUE(library_mapped(c.soname));
  }
}

TEST(LazyLibraryDeathTest, AMissingLibraryOrFunctionStopsWithItsName) {
  EXPECT_DEATH(zv::lazy::symbol("libzorvane-nowhere.so.9", "anything"), "fatal: libzorvane-nowhere.so.9 cannot be loaded");
  EXPECT_DEATH(zv::lazy::symbol("libzip.so.4", "zip_no_such_function"), "fatal: libzip.so.4 has no zip_no_such_function");
}

}  // namespace
