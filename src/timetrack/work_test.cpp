#include <gtest/gtest.h>

TEST(TimeWork, Builds) { SUCCEED(); }
