#include "lang/names.h"

#include <gtest/gtest.h>

namespace dravino::lang {
namespace {

TEST(Names, QualifyAndSplit) {
  using namespace std::string_view_literals;
  EXPECT_EQ(qualify_name("PUBLIC", "t"), "t");
  EXPECT_EQ(qualify_name("Public", "T"), "T");
  EXPECT_EQ(qualify_name("sales", "t"), "sales\0t"sv);
  EXPECT_EQ(qualify_name("publicx", "t"), "publicx\0t"sv);
  EXPECT_EQ(qualify_name("", "t"), "\0t"sv);

  EXPECT_EQ(split_qualified_name("sales\0t"sv), std::pair("sales"sv, "t"sv));
  EXPECT_EQ(split_qualified_name("t"), std::pair("public"sv, "t"sv));
}

TEST(Names, DisplayJoinsANonEmptySchema) {
  EXPECT_EQ(display_qualified_name("sales", "t"), "sales.t");
  EXPECT_EQ(display_qualified_name("public", "t"), "public.t");
  EXPECT_EQ(display_qualified_name("", "t"), "t");
}

TEST(Names, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(eq_ignore_ascii_case("PG_Catalog", "pg_catalog"));
  EXPECT_FALSE(eq_ignore_ascii_case("É", "é"));
  EXPECT_FALSE(eq_ignore_ascii_case("a", "ab"));
  EXPECT_FALSE(eq_ignore_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_EQ(ascii_lower("Base64_\xC3\x89@Z"), "base64_\xC3\x89@z");
}

}  // namespace
}  // namespace dravino::lang
