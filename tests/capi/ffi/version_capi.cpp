// Exercises the shared library through the public header alone.
#include "dravino.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(CInterface, VersionTexts) {
  EXPECT_STREQ(dravino_version(), "0.18.0");
  EXPECT_EQ(dravino_version(), dravino_version());
  EXPECT_EQ(dravino_format_version(), 2);
}
