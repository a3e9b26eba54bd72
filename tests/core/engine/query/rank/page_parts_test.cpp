// The pieces of a page that need no store: scalar order keys decoded back to
// values, the Driver order's postings, the bytes an output row counts, the
// page cursor's close and the membership pre-check.
#include <gtest/gtest.h>

#include <random>

#include "core/engine/query/rank/output_row.h"
#include "core/engine/query/rank/page_cursor.h"
#include "core/engine/query/rank/scalar_order.h"
#include "core/engine/store/scalar_key.h"

namespace dravino::engine::query::rank {
namespace {

using store::Kind;

// Only the id, kind and field are set; the decoder under test is given its expected kind through
// this descriptor.
catalog::IndexDescriptor scalar_index_of(Kind kind, uint64_t id = 7) {
  catalog::IndexDescriptor d;
  d.id = id;
  d.kind = kind;
  d.field = "v";
  return d;
}

// The result is dereferenced unchecked, so the value must be one that the kind can encode, as a
// number for Int or a string for Text.
Bytes encoded(Kind kind, const JsonValue& value) { return *store::ScalarKey::encode_value(kind, &value); }

// Folds a decoded value or an error into one string, so that a single table can expect either.
// Strings get single quotes, which keeps the text 'null' apart from a real null.
std::string decoded_text(Kind kind, const Bytes& key) {
  auto r = decode_scalar_order_key(scalar_index_of(kind), key);
  if (!r) return r.error().display();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The bool branch has to come before the last one: std::to_string would promote true to
        // int and print 1. The same last branch prints reals with six decimals, so 2.5 is expected
        // as 2.500000.
        if constexpr (std::is_same_v<T, ScalarOrderValue::Null>) return "null";
        else if constexpr (std::is_same_v<T, std::string>) return "'" + v + "'";
        else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else return std::to_string(v);
      },
      r->value);
}

TEST(ScalarOrderKeyTest, DecodesWholeKeysOfTheDeclaredKind) {
  // The lone byte 0x00 is a whole key by itself and reads as null under each of the four kinds.
  for (const Kind kind : {Kind::Int, Kind::Real, Kind::Text, Kind::Bool}) {
    EXPECT_EQ(decoded_text(kind, {0x00}), "null");
  }
  // A complete Int key plus one zero byte. The decoder has to refuse the extra byte instead of
  // stopping quietly where the value ends.
  Bytes suffixed = encoded(Kind::Int, JsonValue(-5));
  suffixed.push_back(0);
  const struct {
    Kind kind;
    Bytes key;
    const char* text;
  } cases[] = {
      {Kind::Int, encoded(Kind::Int, JsonValue(-5)), "-5"},
      {Kind::Real, encoded(Kind::Real, JsonValue(2.5)), "2.500000"},
      {Kind::Text, encoded(Kind::Text, JsonValue("ab")), "'ab'"},
      {Kind::Bool, encoded(Kind::Bool, JsonValue(true)), "true"},
      {Kind::Int, suffixed, "Database(Corrupt(\"scalar order key has a suffix\"))"},
      {Kind::Int, {}, "Database(Corrupt(\"missing scalar key tag\"))"},
      {Kind::Real, encoded(Kind::Int, JsonValue(1)), "Database(Corrupt(\"scalar key tag does not match declared kind\"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.kind, c.key), c.text);
}

// Random bytes may happen to form a valid key, so the first loop asserts nothing about the result
// and only requires the call to return. The second loop knows its input is incomplete and demands
// an error.
TEST(ScalarOrderKeyTest, RandomAndTruncatedBytesNeverCrash) {
  std::mt19937_64 rng(3);
  const std::pair<Kind, JsonValue> samples[] = {
      {Kind::Int, JsonValue(1)}, {Kind::Real, JsonValue(1.5)}, {Kind::Text, JsonValue("abc")}, {Kind::Bool, JsonValue(false)}};
  for (const auto& [kind, sample] : samples) {
    for (int round = 0; round < 2000; ++round) {
      // Lengths run from 0 to 11, so the empty key is among them.
      Bytes key(rng() % 12);
      // One byte in six on average is drawn from 0 to 4. A zero then turns up about nine times as
      // often as under a uniform draw, which takes more keys past the first checks on tag and
      // terminator.
      for (auto& b : key) b = static_cast<uint8_t>(rng() % 6 == 0 ? rng() % 5 : rng());
      (void)decode_scalar_order_key(scalar_index_of(kind), key);
    }
    const Bytes whole = encoded(kind, sample);
    // Each strict prefix is tried, from the empty one up to the key without its last byte. A
    // shortened text key must fail, not decode as a shorter string.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      EXPECT_FALSE(decode_scalar_order_key(scalar_index_of(kind), std::span(whole).first(cut))) << cut;
    }
  }
}

// The entity is fixed at sequence 1 of collection 1, so the posting is the only thing that varies
// between cases.
DriverCandidate candidate_on(std::optional<DriverPosting> posting) {
  DriverCandidate c;
  c.posting = std::move(posting);
  c.entity = {1, {1}};
  return c;
}

// A posting serves an order only if its type fits the kind and, for Scalar, its index id matches
// too: the posting of index 7 is refused for Scalar{8}. Only the Entity kind is shown to work
// without a posting.
TEST(DriverOrderTest, KeysComeFromThePostingTheKindNames) {
  using K = RankKeyKind;
  const DriverPosting scalar{DriverPosting::Scalar{7, {0x04, 'a', 0, 0}}};
  const DriverPosting point{DriverPosting::Point{900, 7, 1, 2}};
  const DriverPosting geometry{DriverPosting::Geometry{2, 5, 7}};
  const DriverPosting key{DriverPosting::Key{{'a', 'b'}}};
  const struct {
    RankKeyKind kind;
    std::optional<DriverPosting> posting;
    int built_kind;  // -1: the error
    const char* error;
  } cases[] = {
      {{K::Entity{}}, std::nullopt, 0, ""},
      {{K::Scalar{7}}, scalar, 1, ""},
      {{K::Scalar{8}}, scalar, -1, "driver order lost its scalar posting key"},
      {{K::Scalar{7}}, key, -1, "driver order lost its scalar posting key"},
      {{K::Cell{7}}, point, 3, ""},
      {{K::Cell{7}}, std::nullopt, -1, "driver order lost its spatial cell"},
      {{K::GeomCell{7}}, geometry, 4, ""},
      {{K::GeomCell{7}}, point, -1, "driver order lost its geometry cell"},
      {{K::Key{}}, key, 5, ""},
      {{K::Key{}}, scalar, -1, "driver order lost its mapping key"},
  };
  for (const auto& c : cases) {
    auto v = driver_order_value(c.kind, candidate_on(c.posting));
    // For a failure the whole message is compared, since each kind reports its own missing part.
    if (c.built_kind < 0) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().display(), std::string("Database(Corrupt(\"") + c.error + "\"))");
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(v->kind(), c.built_kind);
    }
  }
  // The posting holds 2 and then 5, and both are small integers, so a swap of level and cell would
  // compile; these two checks would catch it.
  auto g = driver_order_value({K::GeomCell{7}}, candidate_on(geometry));
  EXPECT_EQ(std::get<RankValue::GeomCell>(g->value).cell, 5u);
  EXPECT_EQ(std::get<RankValue::GeomCell>(g->value).level, 2u);
}

// An Entity or Driver row counts 13 bytes. The other ranks add one byte plus their value: 13 + 1 +
// 8 = 22 for a number, 13 + 1 + 1 = 15 for a bool, 13 + 1 + 3 = 17 for "abc". A field adds its
// name, one byte and its JSON text, so "c" with "xy" adds 1 + 1 + 4, the quotes included.
TEST(OutputRowBytesTest, FixedPartByRankThenFields) {
  using R = OutputRow;
  // Missing and null are different states but cost the same: the name and one byte, with no value
  // text.
  const OutputValue missing = store::MissingField{};
  const OutputValue null = store::NullField{};
  const struct {
    R::RowRank rank;
    std::vector<ProjectedField> fields;
    uint64_t bytes;
  } cases[] = {
      {R::Entity{}, {}, 13},
      {R::Driver{}, {}, 13},
      {R::Entity{}, {{"a", JsonValue(1)}}, 16},
      {R::Entity{}, {{"ab", missing}, {"c", JsonValue("xy")}}, 13 + 3 + 1 + 1 + 4},
      {R::Entity{}, {{"ab", null}}, 13 + 3},
      {ScalarOrderValue{ScalarOrderValue::Null{}}, {}, 14},
      {ScalarOrderValue{true}, {}, 15},
      {ScalarOrderValue{int64_t{-3}}, {}, 22},
      {ScalarOrderValue{0.5}, {}, 22},
      {ScalarOrderValue{std::string("abc")}, {}, 17},
      {R::Distance{2.0}, {}, 22},
      {R::Bm25{2.0}, {}, 22},
      {R::Score{-1.0}, {}, 22},
      {R::Unscored{}, {}, 14},
      {R::Edge{}, {}, 14},
      {R::Edge{1.0}, {}, 22},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_row_bytes(R{{}, c.fields, c.rank}).value(), c.bytes);
  }
}

// Winners share one scalar value and differ in sequence alone, so the sequence shows which of them
// the resume point was taken from.
RankKey winner(uint64_t sequence) {
  return RankKey{{RankValue::Scalar{{0x04, 'k', 0, 0}}}, {sequence, {2}}, nullptr, std::nullopt, false};
}

TEST(PageCursorTest, PagesMoveTheResumePointAndTheTotal) {
  PageCursor cursor;
  cursor.limit = 5;
  const run::CandidateDriver driver{run::CandidateDriver::Kind::Scalar, 7};
  std::vector<RankKey> first = {winner(1), winner(2)};
  auto p1 = advance_page_cursor(cursor, driver, std::vector<OutputRow>(2), first, true, std::nullopt, {});
  ASSERT_TRUE(p1);
  // The total grows by the rows of the page, 0 + 2 here, and the resume point comes from the last
  // winner, not the first.
  EXPECT_EQ(cursor.rows_emitted, 2u);
  EXPECT_FALSE(p1->done);
  EXPECT_EQ(cursor.resume.last.sequence, 2u);
  EXPECT_EQ(cursor.resume.kind, 1);
  first.clear();  // the resume point owns its bytes
  EXPECT_EQ(cursor.resume.payload, (Bytes{0x04, 'k', 0, 0}));

  auto p2 = advance_page_cursor(cursor, driver, std::vector<OutputRow>(1), std::vector{winner(3)}, false,
                                std::nullopt, {});
  EXPECT_EQ(cursor.rows_emitted, 3u);
  // Three rows are still below the limit of 5; the page is the last one because the caller passed
  // more as false.
  EXPECT_TRUE(p2->done);
  EXPECT_EQ(p2->driver.index, 7u);

  // No winners: resume point and total stay; done follows `more` alone.
  auto p3 = advance_page_cursor(cursor, driver, {}, {}, true, std::nullopt, {});
  EXPECT_FALSE(p3->done);
  EXPECT_EQ(cursor.resume.last.sequence, 3u);
  EXPECT_EQ(cursor.remaining(), 2u);

  // An overflowing total leaves the cursor as it was.
  cursor.limit.reset();
  // One more row would wrap the total to 0. The sum must be checked before the cursor is written,
  // otherwise the resume point would already stand at sequence 9 when the error is returned.
  cursor.rows_emitted = UINT64_MAX;
  auto p4 = advance_page_cursor(cursor, driver, std::vector<OutputRow>(1), std::vector{winner(9)}, true,
                                std::nullopt, {});
  ASSERT_FALSE(p4);
  EXPECT_EQ(p4.error().display(), "InvalidInput(\"query total output overflow\")");
  EXPECT_EQ(cursor.resume.last.sequence, 3u);
  EXPECT_EQ(cursor.rows_emitted, UINT64_MAX);
}

TEST(PageCursorTest, MembershipPrecheckSkipsTheProvedFilter) {
  using membership::MembershipSet;
  const auto list = [](std::vector<uint64_t> s) {
    return MembershipSet{MembershipSet::List{std::make_shared<const std::vector<uint64_t>>(std::move(s))}};
  };
  std::vector<cursors::PreparedFilter> filters;
  for (int i = 0; i < 3; ++i) filters.push_back({cursors::PreparedFilter::Boolean{}});
  filters.push_back({cursors::PreparedFilter::JsonEquality{"x", JsonValue(1)}});
  // Sets pair with filters by position. The last one belongs to the JSON equality filter and stays
  // unbuilt to the end, which must not count as an error.
  std::vector<MembershipSet> sets = {list({4}), list({1}), {MembershipSet::Unbuilt{}}, {MembershipSet::Unbuilt{}}};
  DriverCandidate c = candidate_on(std::nullopt);
  c.entity.sequence = 4;
  // Missing from the second set: false before the unbuilt third is asked.
  EXPECT_EQ(candidate_in_membership_sets(filters, sets, c).value(), false);
  // Now sequence 4 passes the first two sets and the check reaches the third, where an unbuilt set
  // is an error, not a plain false.
  sets[1] = list({4});
  auto unbuilt = candidate_in_membership_sets(filters, sets, c);
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error().display(),
            "Database(Corrupt(\"a boolean filter was tested before its membership set was built\"))");
  // The index counts from 0, so 2 names the third filter. Its set is no longer consulted, and the
  // same candidate passes.
  c.proved_filter = 2;
  EXPECT_EQ(candidate_in_membership_sets(filters, sets, c).value(), true);
}

}  // namespace
}  // namespace dravino::engine::query::rank
