#include "lang/front/refusals.h"

#include <gtest/gtest.h>

#include <set>

#include "core/kernel/fault.h"

namespace dravino::lang::front {
namespace {

TEST(Refusals, TablesAreWellFormed) {
  std::set<std::string_view> seen;
  for (const RefusalRow& row : TIER_TABLE) {
    EXPECT_TRUE(seen.insert(row.construct).second) << "duplicate row " << row.construct;
    EXPECT_TRUE(row.message.starts_with("QL_CONTRACT §")) << row.construct;
    EXPECT_TRUE(row.message.ends_with(".")) << row.construct;
    EXPECT_EQ(tier_table_lookup(row.construct)->message, row.message) << "row shadowed: " << row.construct;
  }
  for (const RefusalRow& row : GQL_TABLE) {
    EXPECT_TRUE(row.message.starts_with(row.tier == Tier::Two ? "GQL profile P1:" : "GQL profile, not adopted:"))
        << row.construct;
  }
}

TEST(Refusals, SqlLookupUpperCasesAsciiOnly) {
  LangError like = refuse_sql("like");
  EXPECT_EQ(like.display(),
            "refused: `LIKE` is Tier 2 -- QL_CONTRACT §3: LIKE 'abc%' is a text-key prefix range; LIKE '%abc%' needs "
            "the trigram index family (pg_trgm-compatible) under a new feature bit. Neither is built.");
  EXPECT_EQ(refuse_sql("create view").display(),
            "refused: `CREATE VIEW` is Tier 3 -- QL_CONTRACT §2: a user view has no atomic.");
  EXPECT_EQ(refuse_sql("Rank").tier(), Tier::Three);

  const std::string_view kDefault =
      "QL_CONTRACT: not a Tier-1 construct and not in the Tier-2/3 table; no atomic is named for it.";
  for (std::string_view unknown : {"||", "create  view", "lïke"}) {
    EXPECT_FALSE(tier_table_lookup(unknown)) << unknown;
    LangError e = refuse_sql(unknown);
    EXPECT_EQ(e.tier(), Tier::Three) << unknown;
    EXPECT_EQ(e.refusal_message(), kDefault) << unknown;
  }
  EXPECT_EQ(refuse_sql("lïke").text(), "LïKE");
}

TEST(Refusals, GqlLookupIsExact) {
  auto search = gql_refusal_lookup("search()");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->tier(), Tier::Two);
  EXPECT_FALSE(gql_refusal_lookup("SEARCH()"));
  EXPECT_FALSE(gql_refusal_lookup("path_sum"));
  EXPECT_EQ(refuse_gql("PATH_SUM").display(),
            "refused: `PATH_SUM` is Tier 3 -- GQL profile, not adopted: a path accumulator is SUM over the path's "
            "group variable in a LET (horizontal aggregation, `LET total = SUM(e.cost)`).");
  EXPECT_THROW(refuse_gql("no such row"), kernel::InternalFault);
}

TEST(Refusals, RangeSetRewriteKeepsItsConstruct) {
  LangError e = refuse_range_set_rewrite("extract(dow from t) = 1");
  EXPECT_EQ(e.text(), "extract(dow from t) = 1");
  EXPECT_EQ(e.tier(), Tier::Two);
  EXPECT_EQ(e.refusal_message().size(), 459u);
}

}  // namespace
}  // namespace dravino::lang::front
