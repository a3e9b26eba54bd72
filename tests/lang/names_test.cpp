/*
 * Pins how a schema and a name travel through the code as text. The two are packed into one key
 * with a NUL between them, or as the bare name when the schema is public, and the split turns such
 * a key back into its pair. A dotted form serves for display. The remaining tests cover case
 * folding and the quoting of names, literals and index keys placed in SQL.
 */
#include "lang/names.h"

#include <gtest/gtest.h>

#include "lang/sql_text.h"

namespace dravino::lang {
namespace {

TEST(Names, QualifyAndSplit) {
  using namespace std::string_view_literals;
  EXPECT_EQ(qualify_name("PUBLIC", "t"), "t");
  EXPECT_EQ(qualify_name("Public", "T"), "T");
  // The sv suffix keeps the literal's full length, so the NUL and the t after it are compared; a
  // plain literal would end at sales.
  EXPECT_EQ(qualify_name("sales", "t"), "sales\0t"sv);
  EXPECT_EQ(qualify_name("publicx", "t"), "publicx\0t"sv);
  // An empty schema is not taken for public: its key keeps the leading NUL.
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
  // The two bytes of É pass through unchanged, and @ (0x40), just below A, stays while Z is
  // lowered.
  EXPECT_EQ(ascii_lower("Base64_\xC3\x89@Z"), "base64_\xC3\x89@z");
}

// Names written into SQL that clients replay are quoted where PostgreSQL's
// quote_ident quotes them; a name can never end the statement early.
TEST(Names, QuotedWherePostgresQuotes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"users", "users"},
      {"_key", "_key"},
      {"email_2", "email_2"},
      {"Users", "\"Users\""},
      {"2fa", "\"2fa\""},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"x; DROP TABLE users; --", "\"x; DROP TABLE users; --\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      // Reserved, column-name and type-or-function keywords are quoted;
      // unreserved ones are safe bare.
      {"select", "\"select\""},
      {"user", "\"user\""},
      {"between", "\"between\""},
      {"left", "\"left\""},
      {"xmltable", "\"xmltable\""},
      {"all", "\"all\""},
      {"name", "name"},
      {"key", "key"},
      {"text", "text"},
      {"data", "data"},
      {"zone", "zone"},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(quote_ident(name), quoted) << name;
  EXPECT_EQ(quote_literal("it's"), "'it''s'");
}

TEST(Names, IndexKeysQuoteTheirNames) {
  using engine::catalog::IndexExpression;
  EXPECT_EQ(index_key_sql("email", std::nullopt), "email");
  EXPECT_EQ(index_key_sql("Email", IndexExpression::lower()), "lower(\"Email\")");
  EXPECT_EQ(index_key_sql("addr", IndexExpression::json_member("city")), "(addr->>'city')");
  // The quote inside the member name is doubled, so the parentheses and dashes after it stay
  // within the literal.
  EXPECT_EQ(index_key_sql("order", IndexExpression::json_member("o'k')); --")), "(\"order\"->>'o''k'')); --')");
}

}  // namespace
}  // namespace dravino::lang
