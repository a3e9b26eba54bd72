// Membership sets and the producers that fill them from index keys alone,
// over real indexes kept current by document writes.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/query/membership/member_accumulator.h"
#include "core/engine/query/membership/point_members.h"
#include "core/engine/query/membership/range_members.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"
#include "core/engine/query/membership/describe_filter.h"
#include "support/catalog_fixture.h"
#include "support/spatial_index.h"
#include "support/text_table.h"

namespace dravino::engine::query::membership {
namespace {

using index::spatial::LonLatBox;
using index::spatial::PointFilter;
using run::BudgetMeter;
using run::QueryBudget;
using store::Kind;
using testing::must;

constexpr auto kStep = BudgetMeter::Step::Deadline;

// The parse result is dereferenced unchecked, so the text has to be valid JSON.
JsonValue doc(const std::string& text) { return *dravino::json::parse_json(text); }

// Builds the list state directly, keeping the sequences in the order given and without checking
// them against a span.
MembershipSet list_of(std::vector<uint64_t> sequences) {
  return {MembershipSet::List{std::make_shared<const std::vector<uint64_t>>(std::move(sequences))}};
}
MembershipSet bitmap_of(std::vector<uint8_t> bytes) {
  return MembershipSet::bitmap(std::move(bytes));
}

// A set as its members, or its state word: "[1, 4]", "bitmap [2, 9]", "overflow".
std::string shown(const MembershipSet& set) {
  const auto join = [](const std::vector<uint64_t>& s) {
    std::string text = "[";
    for (size_t i = 0; i < s.size(); ++i) text += (i ? ", " : "") + std::to_string(s[i]);
    return text + "]";
  };
  // Lists print in their stored order, so an expected string also pins the order in which a
  // producer leaves its members.
  if (const auto* list = std::get_if<MembershipSet::List>(&set.value)) return join(*list->sequences);
  if (const auto* bitmap = std::get_if<MembershipSet::Bitmap>(&set.value)) {
    std::vector<uint64_t> members;
    // Walks all the bits the bytes can hold, not just those up to the span, so a stray bit in the
    // padding would show. A 13-byte bitmap for a span of 100 is read up to 104.
    for (uint64_t s = 1; s <= 8 * bitmap->bytes->size(); ++s) {
      if (*set.contains(s)) members.push_back(s);
    }
    return "bitmap " + join(members);
  }
  // The remaining states have no members to read, and contains returns an error for them.
  return describe_membership_set(set);
}
// Members and error text share one string form, so a single comparison covers success and failure.
std::string shown(const run::QueryResult<MembershipSet>& r) { return r ? shown(*r) : r.error().display(); }

// Sequence s sits in byte (s - 1) / 8 at bit (s - 1) % 8, lowest bit first. Sequences 1 and 8 are
// therefore the two end bits of byte 0, giving 0x81, and 9 is the lowest bit of byte 1, giving
// 0x01.
TEST(MembershipSetTest, BitsSpansAndStates) {
  std::vector<uint8_t> bytes(2, 0);
  for (uint64_t s : {1, 8, 9}) ASSERT_TRUE(MembershipSet::insert(bytes, s));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x81, 0x01}));
  // Sequences count from 1, so 0 has no bit. Two bytes hold 1 to 16, which makes 17 the first one
  // refused.
  EXPECT_EQ(MembershipSet::insert(bytes, 0).error().display(), "Corrupt(\"membership posting sequence is zero\")");
  EXPECT_EQ(MembershipSet::insert(bytes, 17).error().display(),
            "Corrupt(\"membership posting sequence past the collection span\")");
  std::vector<uint8_t> empty;
  EXPECT_FALSE(MembershipSet::insert(empty, 1));
  // A refused insert neither grows the bytes nor changes a bit.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x81, 0x01}));

  const auto bitmap = bitmap_of(bytes);
  const auto list = list_of({2, 5, 90});
  // Unlike insert, a lookup outside the bitmap is a plain "no": 0, 17 and the largest integer
  // answer false without an error.
  for (uint64_t s : std::vector<uint64_t>{0, 2, 7, 8, 16, 17, UINT64_MAX}) {
    EXPECT_EQ(*bitmap.contains(s), s == 8) << s;
  }
  EXPECT_EQ(*list.contains(90), true);
  EXPECT_EQ(*list.contains(0), false);
  EXPECT_EQ(*list_of({}).contains(1), false);
  // States without members must fail even for 0. An answer of false would let a set that was never
  // built pass for an empty one.
  for (const MembershipSet& unbuilt : {MembershipSet{MembershipSet::Unbuilt{}}, MembershipSet{MembershipSet::Ineligible{}},
                                       MembershipSet{MembershipSet::Overflow{}}}) {
    EXPECT_EQ(unbuilt.contains(0).error().display(),
              "Corrupt(\"a boolean filter was tested before its membership set was built\")");
    EXPECT_EQ(unbuilt.byte_size(), 0u);
  }
  // A list costs eight bytes a member, so three members make 24; a bitmap costs its own length
  // however many bits are set.
  EXPECT_EQ(list.byte_size(), 24u);
  EXPECT_EQ(bitmap.byte_size(), 2u);
  EXPECT_EQ(describe_membership_set(list_of({})), "0 ids");
  EXPECT_EQ(describe_membership_set(bitmap_of(std::vector<uint8_t>(13))), "bitmap, 13 bytes");
  EXPECT_EQ(describe_membership_set({MembershipSet::Unbuilt{}}), "unbuilt");

  // The figures are the span, the bitmap bytes (span / 8 rounded up), the longest list (span / 64
  // rounded down, at most 1,048,576) and whether a bitmap is allowed. Span 100 gives 13 bytes and
  // a list of 1. With eight bytes a member, the list bound keeps a list no larger than its bitmap.
  // The flag turns false one past 67,108,864, where the bitmap would exceed 8,388,608 bytes. The
  // last row guards the rounding: adding 7 to the largest integer before dividing would wrap
  // around.
  const struct {
    uint64_t span;
    MembershipSpan figures;
  } spans[] = {
      {0, {0, 0, 0, true}},
      {5, {5, 1, 0, true}},
      {64, {64, 8, 1, true}},
      {100, {100, 13, 1, true}},
      {67'108'864, {67'108'864, 8'388'608, 1'048'576, true}},
      {67'108'865, {67'108'865, 8'388'609, 1'048'576, false}},
      {UINT64_MAX, {UINT64_MAX, 2'305'843'009'213'693'952, 1'048'576, false}},
  };
  for (const auto& s : spans) EXPECT_EQ(MembershipSpan::of(s.span), s.figures) << s.span;
}

// Follows an accumulator through its forms. A span of 100 allows a list of one member, so the
// second add moves both into a bitmap of 13 bytes.
TEST(MembershipSetTest, AccumulatorTurnsListIntoBitmapOrOverflow) {
  MemberAccumulator small(MembershipSpan::of(100));
  ASSERT_TRUE(*small.add(9));
  // finish consumes the accumulator, so it is called on a copy and the original can go on taking
  // members.
  EXPECT_EQ(shown(MemberAccumulator(small).finish()), "[9]");
  ASSERT_TRUE(*small.add(3));
  const auto turned = std::move(small).finish();
  EXPECT_EQ(shown(turned), "bitmap [3, 9]");
  EXPECT_EQ(turned.byte_size(), 13u);

  // The list takes a sequence past the span; the bitmap it turns into does not.
  MemberAccumulator past(MembershipSpan::of(64));
  ASSERT_TRUE(*past.add(200));
  EXPECT_EQ(shown(MemberAccumulator(past).finish()), "[200]");
  // Sequence 1 fits the span of 64. The add fails because it fills the list past its bound of 1,
  // and the earlier 200 cannot be moved into an 8-byte bitmap.
  EXPECT_EQ(past.add(1).error().display(), "Corrupt(\"membership posting sequence past the collection span\")");

  // This span is one past the largest that may have a bitmap, so a full list has nothing to turn
  // into. The 1,048,576 adds fill the list exactly, and the next one returns a successful result
  // holding false: overflow is an outcome, not an error.
  MemberAccumulator huge(MembershipSpan::of(67'108'865));
  for (uint64_t s = 1'048'576; s >= 1; --s) ASSERT_TRUE(*huge.add(s));
  EXPECT_FALSE(*huge.add(1'048'577));
  EXPECT_TRUE(huge.overflowed());
  EXPECT_EQ(shown(std::move(huge).finish()), "overflow");
}

// Seven rows with two indexes over the same field. Members are initialised in the order declared,
// so the collection exists before the indexes, and both indexes exist before the constructor body
// inserts a row. Moving a field up or down can break that chain.
class ProducerTest : public ::testing::Test {
 protected:
  ProducerTest() {
    // seq 1: n 3; 2: null; 3: missing; 4, 5: 5; 6: 7; 7: 1.
    for (const char* text : {R"({"n": 3})", R"({"n": null})", R"({})", R"({"n": 5})", R"({"n": 5})", R"({"n": 7})",
                            R"({"n": 1})"}) {
      must(table.insert(doc(text)));
    }
    // Gives the tests that damage the store a clean state to which rollback returns.
    must(db().commit());
  }

  database::Database& db() { return fixture.db(); }
  // Rewrites the copies of the sequence record without adding rows. The scalar collector takes its
  // span from that record, so a test can change the list bound while the data stays the same.
  void set_span(uint32_t collection, uint64_t span) {
    fixture.put_copies(catalog::sequence_copy_keys(collection), catalog::encode_sequence_record(span));
  }
  KeyBound int_key(KeyBound::Kind kind, int64_t v) {
    const JsonValue value(v);
    return {kind, must(store::ScalarKey::encode_value(Kind::Int, &value))};
  }
  // Index 0 stands for own, because a default argument cannot name a non-static member.
  run::QueryResult<MembershipSet> scalar(const ScalarKeyRange& range, BudgetMeter& meter, uint64_t index = 0) {
    return collect_scalar_range_members(db(), must(db().index_descriptor(index ? index : own)), range, meter, kStep);
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "things", {{"n", Kind::Int}, {"p", Kind::Point}}};
  uint32_t things = table.collection();
  uint64_t own = fixture.add_scalar_index(things, "n_own", "n", Kind::Int, true);
  uint64_t shared = fixture.add_scalar_index(things, "n_shared", "n", Kind::Int);
};

// Null and missing share one key that sorts before the values, so a range with an open lower end
// reads those postings but must not admit them. The walk goes by value and then sequence: rows 2
// and 3, then 7, 1, 4, 5 and 6. The charge counts postings read, including the one that ends the
// walk, and reaching the end of the tree costs one as well.
TEST_F(ProducerTest, ScalarRangesAdmitPostingsInsideAndNeverTheNullishKey) {
  using K = KeyBound::Kind;
  const auto open = KeyBound::unbounded();
  const struct {
    ScalarKeyRange range;
    const char* members;
    uint64_t charged;
  } cases[] = {
      // The span of 8 has a list bound of 0: every member is in a bitmap.
      {ScalarKeyRange::Empty{}, "[]", 1},
      // Seek to 5: two postings of 5, the 7 that ends the walk.
      {ScalarKeyRange::Exact{int_key(K::Included, 5).key}, "bitmap [4, 5]", 3},
      // Postings equal to an excluded lower bound are read, not admitted.
      {ScalarKeyRange::from_bounds(int_key(K::Excluded, 5), open), "bitmap [6]", 4},
      {ScalarKeyRange::from_bounds(int_key(K::Included, 1), int_key(K::Excluded, 5)), "bitmap [1, 7]", 3},
      // Two nullish postings first, five values, the end of the tree.
      {ScalarKeyRange::from_bounds(open, open), "bitmap [1, 4, 5, 6, 7]", 8},
      {ScalarKeyRange::from_bounds(open, int_key(K::Included, 3)), "bitmap [1, 7]", 5},
      {ScalarKeyRange::Null{}, "[]", 3},
  };
  for (const auto& c : cases) {
    // Both kinds of index must give the same members; the exact charge is pinned for own alone.
    for (uint64_t index : {own, shared}) {
      BudgetMeter meter(QueryBudget{});
      EXPECT_EQ(shown(scalar(c.range, meter, index)), c.members) << describe_key_range(c.range);
      if (index == own) {
        EXPECT_EQ(meter.used().scalar_postings, c.charged) << describe_key_range(c.range);
      }
    }
  }

  // The full walk costs 8 reads, as in the case above. The fourth is refused before it is counted,
  // so the meter stays at its limit of 3.
  QueryBudget tight;
  tight.scalar_postings = 3;
  BudgetMeter limited(tight);
  EXPECT_EQ(shown(scalar(ScalarKeyRange::from_bounds(open, open), limited)),
            "BudgetExceeded { resource: ScalarPostings, limit: 3, attempted: 4 }");
  EXPECT_EQ(limited.used().scalar_postings, 3u);

  // An index whose own tree has no root yet: nothing to walk, nothing charged.
  const uint64_t late = fixture.add_scalar_index(things, "n_late", "n", Kind::Int, true);
  BudgetMeter meter(QueryBudget{});
  // The rows were written before this index was added, so it has no postings for them.
  EXPECT_EQ(shown(scalar(ScalarKeyRange::from_bounds(open, open), meter, late)), "[]");
  EXPECT_EQ(meter.used().scalar_postings, 0u);

  // Span 100: one member stays a list, two make a 13-byte bitmap.
  set_span(things, 100);
  EXPECT_EQ(shown(scalar(ScalarKeyRange::Exact{int_key(K::Included, 3).key}, meter)), "[1]");
  auto two = scalar(ScalarKeyRange::Exact{int_key(K::Included, 5).key}, meter);
  EXPECT_EQ(shown(two), "bitmap [4, 5]");
  EXPECT_EQ(two->byte_size(), 13u);
}

// Puts one malformed entry at a time straight into the store and expects the walk to stop with an
// error, not skip the entry. The value 9 sorts after the stored values, so the open range passes
// the sound postings first.
TEST_F(ProducerTest, DamagedEntriesFailWithTheirOwnText) {
  const JsonValue nine(int64_t{9});
  const auto nine_key = must(store::ScalarKey::encode_value(Kind::Int, &nine));
  const auto everything = ScalarKeyRange::from_bounds(KeyBound::unbounded(), KeyBound::unbounded());
  const auto posting_prefix = index::scalar::scalar_posting_prefix(shared, {});
  // Ends after the first byte of the encoded value, so the key has neither a whole value nor a
  // sequence.
  auto truncated = posting_prefix;
  truncated.push_back(nine_key[0]);
  // In turn: a posting that carries a value where it should be empty, a sequence of 0, a key cut
  // short, and a key with a byte left over after the sequence.
  const struct {
    std::vector<uint8_t> key;
    std::vector<uint8_t> value;
    std::string outcome;
  } cases[] = {
      {index::scalar::scalar_posting_key(shared, nine_key, 8), {1}, "Database(Corrupt(\"scalar index entry\"))"},
      {index::scalar::scalar_posting_key(shared, nine_key, 0), {}, "Database(Corrupt(\"scalar index entry\"))"},
      {truncated, {}, ""},
      {[&] {
         auto k = index::scalar::scalar_posting_key(shared, nine_key, 8);
         k.push_back(0);
         return k;
       }(),
       {}, "Database(Corrupt(\"scalar index entry\"))"},
  };
  for (const auto& c : cases) {
    // Drops the damage of the case before, so that each failure comes from its own entry.
    must(db().rollback());
    ASSERT_TRUE(fixture.store().put(c.key, c.value));
    BudgetMeter meter(QueryBudget{});
    const auto result = collect_scalar_range_members(db(), must(db().index_descriptor(shared)), everything, meter, kStep);
    ASSERT_FALSE(result);
    // The truncated key leaves its text open; only the two kinds below are required of it.
    if (!c.outcome.empty()) {
      EXPECT_EQ(result.error().display(), c.outcome);
    }
    // The query error wraps the database error, so both layers are checked: damage must arrive as
    // Corrupt and not as a budget or input failure.
    EXPECT_EQ(result.error().kind(), run::QueryError::Kind::Database);
    EXPECT_EQ(result.error().error().kind(), Error::Kind::Corrupt);
  }

  // An external-key mapping whose value carries a trailing byte.
  must(db().rollback());
  auto mapping_key = catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, things);
  mapping_key.push_back('z');
  auto mapping = store::encode_integer_key(3);
  mapping.push_back(0);
  ASSERT_TRUE(fixture.store().put(mapping_key, mapping));
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(shown(collect_external_key_members(db(), things, everything, MembershipSpan::of(8), meter, kStep)),
            "Database(Corrupt(\"external-key mapping entry\"))");
  // A row key with a trailing byte.
  must(db().rollback());
  // The extra byte makes the key sort directly after the real row 5, so the universe walk reads
  // five sound rows before it meets the damage.
  auto row = catalog::row_key(things, 5);
  row.push_back(0);
  ASSERT_TRUE(fixture.store().put(row, std::vector<uint8_t>{}));
  EXPECT_EQ(shown(collect_row_universe(db(), things, 1, true, meter, kStep)), "Database(Corrupt(\"entity identity\"))");
}

// Checks a property, not fixed results: whatever bytes lie under the prefixes, a collector returns
// either a set or a Corrupt error.
TEST_F(ProducerTest, RandomEntriesGiveASetOrCorruptNeverACrash) {
  const uint64_t place = must(testing::add_point_index(db(), things, "p_index", "p", false));
  // The rounds begin with a rollback, which would otherwise take the new point index away as well.
  must(db().commit());
  const auto points = must(db().index_descriptor(place));
  const auto numbers = must(db().index_descriptor(shared));
  // One prefix for each key range that the collectors walk; the last serves both the box search
  // and the point universe.
  const std::vector<uint8_t> prefixes[] = {
      index::scalar::scalar_posting_prefix(shared, {}),
      catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, things),
      catalog::keyspace_prefix(catalog::tag::ROW, things),
      index::spatial::index_posting_prefix(place),
  };
  const auto everything = ScalarKeyRange::from_bounds(KeyBound::unbounded(), KeyBound::unbounded());
  std::mt19937 rng(37);
  // Lengths run from 0 to most, both included, so a key can be the bare prefix. Two thirds of the
  // bytes fall in 0x80 to 0x83 and the rest are arbitrary, which lets some entries get past the
  // first checks and fail deeper in.
  const auto random_bytes = [&](size_t most) {
    std::vector<uint8_t> bytes(std::uniform_int_distribution<size_t>(0, most)(rng));
    // Mostly bytes that look like the real thing: integer key tags, small values.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 3 ? 0x80 + rng() % 4 : rng());
    return bytes;
  };
  for (int round = 0; round < 300; ++round) {
    must(db().rollback());
    for (const auto& prefix : prefixes) {
      auto key = prefix;
      const auto tail = random_bytes(12);
      key.insert(key.end(), tail.begin(), tail.end());
      ASSERT_TRUE(fixture.store().put(key, random_bytes(20)));
    }
    BudgetMeter meter(QueryBudget{});
    const run::QueryResult<MembershipSet> results[] = {
        collect_scalar_range_members(db(), numbers, everything, meter, kStep),
        collect_external_key_members(db(), things, everything, MembershipSpan::of(64), meter, kStep),
        collect_row_universe(db(), things, 8, true, meter, kStep),
        collect_radius_members(db(), points, {PointFilter::Bbox{{-180, 180, -90, 90}}}, meter, kStep),
        collect_point_universe(db(), points, 8, true, meter, kStep),
    };
    for (const auto& r : results) {
      if (!r) {
        EXPECT_EQ(r.error().error().kind(), Error::Kind::Corrupt) << r.error().display();
      }
    }
  }
}

// Keys sort as a, ab, abc, abé, b, which is sequences 4, 3, 2, 5, 1. The first range reads ab,
// abc, abé and the b that ends it, hence a charge of 4. Its members come out as 2, 3, 5: a list is
// in sequence order, not in key order.
TEST_F(ProducerTest, ExternalKeysCompareAsRawBytesAndRowsMakeTheUniverse) {
  const uint32_t keyed = fixture.add_collection("keyed", {{"n", Kind::Int}});
  // 0xc3 is above 'c' only when bytes compare as unsigned. With signed bytes abé would sort before
  // abc, and the range from ab to abc would wrongly gain sequence 5.
  for (const char* key : {"b", "abc", "ab", "a", "ab\xc3\xa9"}) must(db().put(keyed, key, doc("{}")));
  const auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // A span of 1000 allows lists of up to 15 members, so these results stay lists.
  const auto span = MembershipSpan::of(1000);
  const struct {
    ScalarKeyRange range;
    const char* members;
    uint64_t charged;
  } cases[] = {
      // Sequences follow insertion: b 1, abc 2, ab 3, a 4, abé 5.
      {ScalarKeyRange::from_bounds(KeyBound::included(bytes("ab")), KeyBound::excluded(bytes("b"))), "[2, 3, 5]", 4},
      {ScalarKeyRange::from_bounds(KeyBound::excluded(bytes("ab")), KeyBound::included(bytes("abc"))), "[2]", 3},
      {ScalarKeyRange::Exact{bytes("b")}, "[1]", 2},
      {ScalarKeyRange::Empty{}, "[]", 0},
  };
  for (const auto& c : cases) {
    BudgetMeter meter(QueryBudget{});
    EXPECT_EQ(shown(collect_external_key_members(db(), keyed, c.range, span, meter, kStep)), c.members)
        << describe_key_range(c.range);
    EXPECT_EQ(meter.used().key_postings, c.charged) << describe_key_range(c.range);
  }

  BudgetMeter meter(QueryBudget{});
  // Leaves a gap at 2 that the universe must not fill. Six rows and the end of the walk make the
  // seven reads.
  must(table.remove(2));
  EXPECT_EQ(shown(collect_row_universe(db(), things, 1, true, meter, kStep)), "bitmap [1, 3, 4, 5, 6, 7]");
  EXPECT_EQ(meter.used().primary_reads, 7u);
  // The flag says whether a bitmap is allowed. When it is false the collector reports overflow
  // without reading, so the charge stays at 7.
  EXPECT_EQ(shown(collect_row_universe(db(), things, 1'000'000'000, false, meter, kStep)), "overflow");
  EXPECT_EQ(meter.used().primary_reads, 7u);
  // The number is the size of the bitmap in bytes: one byte held sequences 1 to 8 above, while
  // none at all refuses the first row.
  EXPECT_EQ(shown(collect_row_universe(db(), things, 0, true, meter, kStep)),
            "Database(Corrupt(\"membership posting sequence past the collection span\"))");
}

// Eight points inserted in the order of the array, which makes a point's place there, counted from
// 1, its sequence. The index is set up before the constructor body runs, so the inserts fill it.
class PointProducerTest : public ::testing::Test {
 protected:
  PointProducerTest() {
    for (auto [lon, lat] : points) {
      // std::to_string writes six decimals, enough for 0.001; a finer coordinate would be stored
      // rounded.
      must(table.insert(doc(R"({"p": {"type": "Point", "coordinates": [)" + std::to_string(lon) + ", " +
                                         std::to_string(lat) + "]}}")));
    }
    must(db().commit());
  }
  database::Database& db() { return fixture.db(); }
  run::QueryResult<MembershipSet> members(PointFilter filter, BudgetMeter& meter) {
    return collect_radius_members(db(), must(db().index_descriptor(place)), filter, meter, kStep);
  }
  // Spends from a meter of its own, for cases where the charge does not matter.
  run::QueryResult<MembershipSet> members(PointFilter filter) {
    BudgetMeter meter(QueryBudget{});
    return members(std::move(filter), meter);
  }

  testing::CatalogFixture fixture;
  testing::TextTable table{fixture, "places", {{"p", Kind::Point}}};
  uint32_t places = table.collection();
  uint64_t place = must(testing::add_point_index(db(), places, "p_index", "p", false));
  const std::vector<std::pair<double, double>> points{{175, 10}, {-175, 10}, {180, 10}, {-180, 10}, {0, 10},
                                                      {0.001, 10}, {0, 90}, {-20, -90}};
};

TEST_F(PointProducerTest, ExactTestsInsideTheCover) {
  // About 110 metres, computed by the library's own function so that the radius can sit exactly on
  // the second point.
  const double to_second = index::spatial::geodesic_distance({0, 10}, {0.001, 10});
  // Boxes whose west exceeds east cross the antimeridian, and an edge at 180 or -180 takes in
  // points stored with either sign. A box of no height still holds the points on its line. Radius
  // gives metres, then longitude and latitude: 0 admits a point at the centre, the exact distance
  // admits point 6, and the next smaller double drops it. The centre at longitude 100 on the pole
  // finds point 7, stored at longitude 0, because a pole is one place.
  const struct {
    PointFilter filter;
    const char* members;
  } cases[] = {
      {{PointFilter::Bbox{{170, -170, 0, 20}}}, "bitmap [1, 2, 3, 4]"},
      {{PointFilter::Bbox{{-180, -170, 0, 20}}}, "bitmap [2, 3, 4]"},
      {{PointFilter::Bbox{{170, 180, 0, 20}}}, "bitmap [1, 3, 4]"},
      {{PointFilter::Bbox{{-10, 10, 10, 10}}}, "bitmap [5, 6]"},
      {{PointFilter::Bbox{{-180, 180, -90, -90}}}, "bitmap [8]"},
      {{PointFilter::Radius{0, 0, 10}}, "bitmap [5]"},
      {{PointFilter::Radius{to_second, 0, 10}}, "bitmap [5, 6]"},
      {{PointFilter::Radius{std::nextafter(to_second, 0.0), 0, 10}}, "bitmap [5]"},
      {{PointFilter::Radius{1000, 100, 90}}, "bitmap [7]"},
      {{PointFilter::Radius{-1, 0, 0}}, "Database(InvalidInput(\"radius must be non-negative\"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(members(c.filter)), c.members);

  // The whole world is one range over all eight postings; a limit of eight
  // fails on the read that finds the end.
  QueryBudget tight;
  tight.spatial_postings = 8;
  BudgetMeter limited(tight);
  EXPECT_EQ(shown(members({PointFilter::Bbox{{-180, 180, -90, 90}}}, limited)),
            "BudgetExceeded { resource: SpatialPostings, limit: 8, attempted: 9 }");
  EXPECT_EQ(limited.used().spatial_postings, 8u);

  BudgetMeter meter(QueryBudget{});
  const auto index = must(db().index_descriptor(place));
  // One byte has room for exactly these eight sequences; the ninth read finds the end.
  EXPECT_EQ(shown(collect_point_universe(db(), index, 1, true, meter, kStep)), "bitmap [1, 2, 3, 4, 5, 6, 7, 8]");
  EXPECT_EQ(meter.used().spatial_postings, 9u);
  EXPECT_EQ(shown(collect_point_universe(db(), index, 1, false, meter, kStep)), "overflow");
  EXPECT_EQ(meter.used().spatial_postings, 9u);

  // A posting past the collection's span is damage the bitmap refuses.
  auto stray = index::spatial::point_posting_key(place, index::spatial::point_hilbert_index(0, 0), 100);
  // Sixteen bytes get the entry past the check of its form, so the error is about the sequence:
  // 100 does not fit the 16 bits of a two-byte bitmap.
  std::vector<uint8_t> value(16);
  ASSERT_TRUE(fixture.store().put(stray, value));
  EXPECT_EQ(shown(collect_point_universe(db(), index, 2, true, meter, kStep)),
            "Database(Corrupt(\"membership posting sequence past the collection span\"))");
}

// Tests the exact check without an index. Corners and edges count as inside, 180 and -180 are
// interchangeable for a box touching either, and a longitude that is not a number lies in no box.
// The box from -10 to 10 shows that the antimeridian rule does not let 180 into boxes that stay
// clear of it.
TEST(PointInBboxTest, EdgesAreInclusiveAndTheAntimeridianIsOneMeridian) {
  const struct {
    LonLatBox box;
    double lon, lat;
    bool inside;
  } cases[] = {
      {{170, -170, -10, 10}, 175, 0, true},   {{170, -170, -10, 10}, -175, 0, true},
      {{170, -170, -10, 10}, 180, 0, true},   {{170, -170, -10, 10}, -180, 0, true},
      {{170, -170, -10, 10}, 0, 0, false},    {{170, -170, -10, 10}, 170, 10, true},
      {{170, -170, -10, 10}, 175, 10.5, false}, {{-180, -170, -10, 10}, 180, 0, true},
      {{170, 180, -10, 10}, -180, 0, true},   {{-10, 10, -10, 10}, 180, 0, false},
      {{-10, 10, -10, 10}, 10, -10, true},    {{-10, 10, -10, 10}, std::nan(""), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index::spatial::point_in_bbox(c.box, c.lon, c.lat), c.inside) << c.box.west << " " << c.lon;
  }
}

}  // namespace
}  // namespace dravino::engine::query::membership
