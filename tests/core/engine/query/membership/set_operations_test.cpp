// The set algebra of the build walk and its memory account, and the text
// universe read from a real text index's norms and norm blocks.
#include <gtest/gtest.h>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/query/membership/set_operations.h"
#include "core/engine/query/membership/text_universe.h"
#include "core/engine/store/integer_key.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace dravino::engine::query::membership {
namespace {

using run::BudgetMeter;
using run::QueryBudget;

MembershipSet algebra_list(std::vector<uint64_t> s) { return MembershipSet::list(std::move(s)); }
// Bit i of byte b stands for sequence 8 * b + i + 1, so {1, 0, 0} holds 1 and 0x80 in the third
// byte holds 24. Sequence 0 has no bit.
MembershipSet algebra_bits(std::vector<uint8_t> b) { return MembershipSet::bitmap(std::move(b)); }

// "[1, 4]", "bitmap [2, 9]", or the state word, or the error.
std::string algebra_shown(const run::QueryResult<MembershipSet>& r) {
  if (!r) return r.error().display();
  const auto join = [](const std::vector<uint64_t>& s) {
    std::string text = "[";
    for (size_t i = 0; i < s.size(); ++i) text += (i ? ", " : "") + std::to_string(s[i]);
    return text + "]";
  };
  if (const auto* list = std::get_if<MembershipSet::List>(&r->value)) return join(*list->sequences);
  if (const auto* bitmap = std::get_if<MembershipSet::Bitmap>(&r->value)) {
    std::vector<uint64_t> members;
    for (uint64_t s = 1; s <= 8 * bitmap->bytes->size(); ++s) {
      if (*r->contains(s)) members.push_back(s);
    }
    return "bitmap " + join(members);
  }
  return describe_membership_set(*r);
}

TEST(MembershipAlgebraTest, UnionIntersectionAndComplementByForm) {
  // The list bound is the bitmap's size divided by the 8 bytes of one sequence, rounded down: 3 /
  // 8 = 0, 10 / 8 = 1, 100 / 8 = 12. Up to the bound a list is no larger than the bitmap. The
  // bound governs unions; two lists intersected in the 24 span stay a list of two although the
  // bound there is 0.
  const auto span = MembershipSpan::of(24);  // 3 bytes, list bound 0
  const auto wide = MembershipSpan::of(80);  // 10 bytes, list bound 1
  const auto roomy = MembershipSpan::of(800);  // list bound 12
  const MembershipSet unbuilt{MembershipSet::Unbuilt{}};
  const MembershipSet overflow{MembershipSet::Overflow{}};
  const struct {
    const char* what;
    std::function<run::QueryResult<MembershipSet>(MembershipByteAccount&)> run;
    const char* result;
  } cases[] = {
      {"lists merge, each once, 0 and past the span dropped",
       [&](auto& a) { return membership_union(algebra_list({0, 3, 9}), algebra_list({3, 4, 801}), roomy, a); },
       "[3, 4, 9]"},
      {"a merged list of exactly the bound stays a list",
       [&](auto& a) { return membership_union(algebra_list({1}), algebra_list({1}), wide, a); }, "[1]"},
      {"one more becomes a bitmap",
       [&](auto& a) { return membership_union(algebra_list({1}), algebra_list({2}), wide, a); }, "bitmap [1, 2]"},
      {"a list ORs into a bitmap",
       [&](auto& a) { return membership_union(algebra_list({2, 0, 99}), algebra_bits({1, 0, 0}), span, a); },
       "bitmap [1, 2]"},
      {"bitmaps OR", [&](auto& a) { return membership_union(algebra_bits({1, 0, 0}), algebra_bits({0, 0, 0x80}), span, a); },
       "bitmap [1, 24]"},
      {"a union with an unbuilt set overflows",
       [&](auto& a) { return membership_union(algebra_list({1}), MembershipSet{unbuilt}, span, a); }, "overflow"},
      {"a union with overflow overflows",
       [&](auto& a) { return membership_union(algebra_bits({1, 0, 0}), MembershipSet{overflow}, span, a); },
       "overflow"},
      {"lists intersect", [&](auto& a) { return membership_intersect(algebra_list({1, 3, 5}), algebra_list({3, 5, 7}), span, a); },
       "[3, 5]"},
      {"a list against a bitmap keeps list order, never 0",
       [&](auto& a) { return membership_intersect(algebra_bits({0x05, 0, 0}), algebra_list({0, 1, 3, 30}), span, a); },
       "[1, 3]"},
      {"bitmaps AND", [&](auto& a) { return membership_intersect(algebra_bits({3, 1, 0}), algebra_bits({6, 1, 0}), span, a); },
       "bitmap [2, 9]"},
      {"a list against an unbuilt set",
       [&](auto& a) { return membership_intersect(algebra_list({1}), MembershipSet{unbuilt}, span, a); },
       "Database(Corrupt(\"a boolean filter was tested before its membership set was built\"))"},
      {"an empty list against an unbuilt set",
       [&](auto& a) { return membership_intersect(algebra_list({}), MembershipSet{unbuilt}, span, a); }, "[]"},
      {"an overflowing operand", [&](auto& a) { return membership_intersect(MembershipSet{overflow}, algebra_list({1}), span, a); },
       "overflow"},
      {"the complement of a list",
       [&](auto& a) { return membership_complement(algebra_bits({0x07, 0, 0}), algebra_list({0, 2, 1000}), span, a); },
       "bitmap [1, 3]"},
      {"the complement of a bitmap",
       [&](auto& a) { return membership_complement(algebra_list({1, 2, 3, 24}), algebra_bits({0x01, 0, 0x80}), span, a); },
       "bitmap [2, 3]"},
      {"the complement of an unbuilt set",
       [&](auto& a) { return membership_complement(algebra_bits({1, 0, 0}), MembershipSet{unbuilt}, span, a); },
       "overflow"},
  };
  for (const auto& c : cases) {
    MembershipByteAccount account;
    const auto result = c.run(account);
    EXPECT_EQ(algebra_shown(result), c.result) << c.what;
    if (result && !std::holds_alternative<MembershipSet::Overflow>(result->value)) {
      // The operands were not charged beforehand, so live has to come out as the result alone,
      // with all working room given back. Peak may stay above it.
      EXPECT_EQ(account.live, result->byte_size()) << c.what;
      EXPECT_GE(account.peak, account.live) << c.what;
    }
  }
}

TEST(MembershipAlgebraTest, TheAccountBoundsEverySetOfTheRun) {
  constexpr uint64_t limit = run::kMembershipBytesLimit;
  // The error reports the total the charge would have reached, not the bytes asked for: 5,000,000
  // live plus 5,000,000 more reads as attempted 10,000,000.
  const auto budget_error = [](uint64_t attempted) {
    return run::QueryError::budget_exceeded(store::BudgetResource::MembershipBytes, limit, attempted).display();
  };
  // Two sets of 5,000,000 bytes: the second does not fit beside the first.
  MembershipByteAccount account;
  // 625,000 sequences of 8 bytes make 5,000,000. Repeating one sequence is enough, because the
  // charge goes by the length of the list and not by its distinct members.
  ASSERT_TRUE(charge_membership_bytes(algebra_list(std::vector<uint64_t>(625'000, 1)), account));
  EXPECT_EQ(account.live, 5'000'000u);
  EXPECT_EQ(algebra_shown(charge_membership_bytes(algebra_list(std::vector<uint64_t>(625'000, 1)), account)),
            budget_error(10'000'000));
  // A refused charge must leave both counters as they were; if its bytes stayed in live, later
  // charges of the run would fail too early.
  EXPECT_EQ(account.live, 5'000'000u);
  EXPECT_EQ(account.peak, 5'000'000u);
  // Errors and other states pass uncounted.
  EXPECT_EQ(algebra_shown(charge_membership_bytes(MembershipSet{MembershipSet::Overflow{}}, account)), "overflow");
  EXPECT_EQ(account.live, 5'000'000u);

  // A union reserves its lists (and the bitmap it may become) before it
  // looks at them, then settles to its result.
  const auto span = MembershipSpan::of(64);  // 8 bytes, list bound 1
  MembershipByteAccount small{16, 16};       // the two lists below
  // Two members exceed the list bound of 1, so the result is the 8-byte bitmap. Live rises from 16
  // to 40 while everything is held, then falls to 8 once the inputs and the merged list are
  // released.
  auto joined = membership_union(algebra_list({1}), algebra_list({2}), span, small);
  ASSERT_TRUE(joined);
  EXPECT_EQ(small.live, 8u);                 // the bitmap
  EXPECT_EQ(small.peak, 16u + 16u + 8u);     // inputs, merged list, bitmap
  // Working room past the limit releases both inputs, account unchanged.
  MembershipByteAccount full{limit - 7, limit - 7};
  // The complement wants 8 bytes for the bitmap of a 64-sequence span, and limit - 7 + 8 is limit
  // + 1, a single byte too many.
  EXPECT_EQ(algebra_shown(membership_complement(algebra_bits(std::vector<uint8_t>(8, 0xFF)),
                                                algebra_list({1}), span, full)),
            budget_error(limit + 1));
  EXPECT_EQ(full.live, limit - 7);

  // No bitmap allowed: any operation that may need one fails at once.
  const auto huge = MembershipSpan::of(67'108'865);
  ASSERT_FALSE(huge.bitmap_allowed);
  MembershipByteAccount none;
  // The complement needs a bitmap even for two lists of one member each, so it fails although the
  // account is still empty.
  EXPECT_EQ(algebra_shown(membership_complement(algebra_list({1}), algebra_list({1}), huge, none)),
            budget_error(huge.bitmap_bytes));
  // Two members at most are far below the list bound of so large a span, so this union cannot
  // become a bitmap and reserves none.
  EXPECT_EQ(algebra_shown(membership_union(algebra_list({1}), algebra_list({2}), huge, none)), "[1, 2]");
}

TEST(MembershipAlgebraTest, AnOnlyHolderIsTakenOverAndASharedBlockCopied) {
  const auto span = MembershipSpan::of(16);
  auto sole = algebra_bits({1, 2});
  const uint8_t* block = std::get<MembershipSet::Bitmap>(sole.value).bytes->data();
  auto taken = into_bitmap(std::move(sole), span);
  // The outer check is for an error, the inner one for the empty answer that into_bitmap gives
  // when it has no bitmap to hand out.
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->data(), block);

  const auto shared = algebra_bits({1, 2});
  // The copy and the original point at one block, so into_bitmap must duplicate it; writing in
  // place would change a set that another holder still reads.
  auto copied = into_bitmap(MembershipSet{shared}, span);
  ASSERT_TRUE(copied && *copied);
  (**copied)[0] = 0xFF;
  EXPECT_EQ((*std::get<MembershipSet::Bitmap>(shared.value).bytes)[0], 1);

  EXPECT_FALSE(*into_bitmap(MembershipSet{MembershipSet::Unbuilt{}}, span));
  EXPECT_FALSE(*into_bitmap(algebra_list({1}), MembershipSpan::of(67'108'865)));
}

// Rows go in through the table, while put writes raw records beside them, so a test can place odd
// norms and malformed keys directly and then collect the universe over them.
class TextUniverseTest : public ::testing::Test {
 protected:
  database::Database& db() { return fixture.db(); }
  run::QueryResult<MembershipSet> universe(uint64_t span, BudgetMeter& meter) {
    return collect_text_universe(db(), index, MembershipSpan::of(span), meter, BudgetMeter::Step::Deadline);
  }
  void put(std::vector<uint8_t> key, std::vector<uint8_t> value) { ASSERT_TRUE(fixture.store().put(key, value)); }
  // Keeps the valid key as a prefix, so in byte order the longer key comes directly behind it and
  // the same walk meets it.
  std::vector<uint8_t> with_byte(std::vector<uint8_t> key) {
    key.push_back(0);
    return key;
  }

  // Members are initialised in this order: the table needs the fixture, and the index needs the
  // table.
  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "docs", {{"body", store::Kind::Text}}};
  uint64_t index = table.add_index("body_text", "body");
};

TEST_F(TextUniverseTest, NormBlocksThenNormsAtTheirCost) {
  BudgetMeter empty(QueryBudget{});
  EXPECT_EQ(algebra_shown(universe(16, empty)), "bitmap []");
  // An index without documents still costs 2 text postings, since finding the end is charged too.
  EXPECT_EQ(empty.used().text_postings, 2u);
  BudgetMeter untouched(QueryBudget{});
  EXPECT_EQ(algebra_shown(universe(67'108'865, untouched)), "overflow");
  EXPECT_EQ(untouched.used().text_postings, 0u);

  // These become sequences 1 to 4. The empty body at 3 still belongs to the universe, with length
  // 0.
  for (const char* body : {"a", "b c", "", "d"}) testing::must(table.insert({{"body", body}}));
  testing::must(table.build(index));  // packed: 0x40 admitted, blocks written
  testing::must(table.insert({{"body", "late"}}));  // 5, a norm of its own
  // A block lists 3 (its length 0); an empty norm hides 2, a zero norm keeps 4.
  put(index::text::text_norm_key(index, 2), {});
  put(index::text::text_norm_key(index, 4), {0, 0, 0, 0});
  const auto* blocks = "text norm blocks";
  BudgetMeter meter(QueryBudget{});
  // The blocks contribute 1 to 4, then the norms are applied on top: 2 is removed, 4 is kept and 5
  // is added. With the norms first, the block would bring 2 back.
  auto result = universe(8, meter);
  EXPECT_EQ(algebra_shown(result), "bitmap [1, 3, 4, 5]") << blocks;
  const uint64_t cost = meter.used().text_postings;
  EXPECT_GE(cost, 4u);
  // A limit one short of that cost fails on the last end step.
  QueryBudget short_budget;
  short_budget.text_postings = cost - 1;
  BudgetMeter short_meter(short_budget);
  EXPECT_EQ(algebra_shown(universe(8, short_meter)),
            run::QueryError::budget_exceeded(store::BudgetResource::TextPostings, cost - 1, cost).display());
  // Span 0: an empty bitmap whatever the index holds; past the span skipped.
  EXPECT_EQ(algebra_shown(universe(0, meter)), "bitmap []");
  // 4 and 5 lie past a span of 3, and 2 stays hidden by its empty norm.
  EXPECT_EQ(algebra_shown(universe(3, meter)), "bitmap [1, 3]");
}

TEST_F(TextUniverseTest, DamagedNormsAndKeysFailWithTheirText) {
  // The index is not built here, so it is not packed and an empty norm is damage; in the packed
  // index of the test above the same value hides a document.
  testing::must(table.insert({{"body", "a"}}));
  // The damage stays in the store from one step to the next, so an expected text also depends on
  // which record the walk meets first.
  const auto text_of = [&] {
    BudgetMeter meter(QueryBudget{});
    return algebra_shown(universe(64, meter));
  };
  put(index::text::text_norm_key(index, 1), {});  // no packed feature
  EXPECT_EQ(text_of(), "Database(Corrupt(\"text norm value length\"))");
  put(index::text::text_norm_key(index, 1), {0, 0, 1});
  EXPECT_EQ(text_of(), "Database(Corrupt(\"text document length\"))");
  // Repairs the norm of 1; otherwise its error would come before the one for the longer key.
  put(index::text::text_norm_key(index, 1), {0, 0, 0, 1});
  put(with_byte(index::text::text_norm_key(index, 2)), {0, 0, 0, 1});
  EXPECT_EQ(text_of(), "Database(Corrupt(\"text norm head key\"))");
  // The damaged norm key is still in the store, yet the block key is reported, because blocks are
  // walked before norms.
  put(with_byte(index::text::text_norm_block_key(index, 0)), {1});
  EXPECT_EQ(text_of(), "Database(Corrupt(\"text norm block key\"))");
  put(index::text::text_norm_block_key(index, 1), {2});
  EXPECT_EQ(text_of(), "Database(Corrupt(\"text norm block key\"))");
}

}  // namespace
}  // namespace dravino::engine::query::membership
