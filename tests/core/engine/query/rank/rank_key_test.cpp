// The total order of rank keys, the resume point a key leaves and reads
// back, and the winner collection under its admission rule, checked against
// a full sort over random keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/engine/query/rank/rank_key.h"
#include "core/engine/query/rank/winners.h"

namespace dravino::engine::query::rank {
namespace {

using V = RankValue;

// Direction is part of the key, so two keys that are compared with each other should be built with
// the same flag.
RankKey ranked(RankValue value, uint64_t sequence, bool descending = false, uint32_t collection = 1) {
  return RankKey{std::move(value), {sequence, {collection}}, nullptr, std::nullopt, descending};
}
RankValue score(double v) { return {V::Score{v}}; }
// The bytes are taken by the view's length. A text with a zero byte must be passed as a
// string_view with an explicit length, since a plain literal would end at the zero.
RankValue scalar(std::string_view text) { return {V::Scalar{Bytes(text.begin(), text.end())}}; }
RankValue key_bytes(std::string_view text) { return {V::Key{Bytes(text.begin(), text.end())}}; }
// nullopt stands for an edge without a usable value, which sorts after the present ones in both
// directions.
RankValue edge(std::optional<double> v) { return {V::Edge{v}}; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// In each case a comes before b. Where the value should decide, a mostly has sequence 9 and b
// sequence 1, so a comparison that fell through to the entity would give the opposite answer.
// Where the entity should decide, the values tie and a has the smaller entity.
TEST(RankKeyOrderTest, ValuesThenEntityInBothDirections) {
  const struct {
    RankKey a;
    RankKey b;
    const char* why;
  } less_cases[] = {
      {ranked(score(-0.0), 9), ranked(score(0.0), 1), "-0.0 before +0.0 ascending"},
      {ranked(score(0.0), 9, true), ranked(score(-0.0), 1, true), "+0.0 before -0.0 descending"},
      {ranked(score(9.5), 9, true), ranked(score(2.0), 1, true), "descending 9.5 before 2.0"},
      {ranked(score(2.0), 9, true), ranked(score(kNaN), 1, true), "NaN last descending"},
      {ranked(score(kInf), 9), ranked(score(-kNaN), 1), "NaN of either sign last ascending"},
      {ranked(score(-kInf), 9), ranked(score(-1e308), 1), "-inf first"},
      {ranked(score(kNaN), 1), ranked(score(-kNaN), 2), "two NaNs tie, by entity"},
      {ranked(score(2.0), 3, true, 1), ranked(score(2.0), 1, true, 2), "ties by collection, descending too"},
      {ranked(score(2.0), 3, true), ranked(score(2.0), 4, true), "ties by sequence, descending too"},
      {ranked(score(kNaN), 9), ranked({V::Unscored{}}, 1), "Score before Unscored ascending"},
      {ranked(score(kNaN), 9, true), ranked({V::Unscored{}}, 1, true), "Score before Unscored descending"},
      {ranked({V::Unscored{}}, 1), ranked({V::Unscored{}}, 2), "Unscored by entity"},
      {ranked(scalar("ab"), 9), ranked(scalar("abc"), 1), "ab < abc"},
      {ranked(scalar("abc"), 9), ranked(scalar("b"), 1), "abc < b"},
      {ranked(scalar("b"), 9, true), ranked(scalar("abc"), 1, true), "descending reverses bytes"},
      {ranked(scalar("\xff"), 9), ranked(scalar(std::string_view("\xff\x00", 2)), 1), "bytes unsigned, shorter first"},
      {ranked(key_bytes(""), 9), ranked(key_bytes(std::string_view("\x00", 1)), 1), "empty Key first"},
      {ranked({V::Cell{5}}, 9), ranked({V::Cell{0x80000000u}}, 1), "cells unsigned"},
      {ranked({V::GeomCell{1, 900}}, 9), ranked({V::GeomCell{2, 5}}, 1), "level before cell"},
      {ranked(edge(5.0), 9), ranked(edge(std::nullopt), 1), "absent edge last ascending"},
      {ranked(edge(5.0), 9, true), ranked(edge(std::nullopt), 1, true), "absent edge last descending"},
      {ranked(edge(std::nullopt), 1), ranked(edge(std::nullopt), 2), "absent edges by entity"},
      {ranked(edge(7.0), 9, true), ranked(edge(5.0), 1, true), "present edges descend"},
      {ranked({V::Entity{}}, 2, false, 1), ranked({V::Entity{}}, 1, false, 2), "entities by collection first"},
  };
  for (const auto& c : less_cases) {
    // Both argument orders are checked, as is rank_key_less, which takes the direction as a
    // separate argument and must agree with the flag in the keys.
    EXPECT_TRUE(compare_rank_keys(c.a, c.b) < 0) << c.why;
    EXPECT_TRUE(compare_rank_keys(c.b, c.a) > 0) << c.why;
    EXPECT_TRUE(rank_key_less(c.a, c.b, c.a.descending)) << c.why;
  }
  // Keys compare equal only when value and entity both match; a tie in value alone is still broken
  // by the entity.
  EXPECT_TRUE(compare_rank_keys(ranked(score(1.0), 4), ranked(score(1.0), 4)) == 0);
}

// The function tells whether the first value comes strictly after the third argument in the given
// direction. Equal values give false, so a tie is not mistaken for a worse value: a tied candidate
// may still win by its entity.
TEST(RankKeyOrderTest, ValueAfterIgnoresEntities) {
  EXPECT_FALSE(rank_value_after(score(2.0), false, score(2.0)));
  // Reversing the direction does not move NaN to the front; it stays after 2.0 when descending.
  EXPECT_TRUE(rank_value_after(score(kNaN), true, score(2.0)));
  EXPECT_FALSE(rank_value_after(score(kNaN), false, score(kNaN)));
  EXPECT_TRUE(rank_value_after({V::Unscored{}}, false, score(kNaN)));
  EXPECT_FALSE(rank_value_after(score(1.0), true, {V::Unscored{}}));
  EXPECT_TRUE(rank_value_after(edge(std::nullopt), true, edge(1.0)));
  EXPECT_FALSE(rank_value_after({V::Entity{}}, false, {V::Entity{}}));
  // Descending reverses the byte order, so "a" comes after "b".
  EXPECT_TRUE(rank_value_after(scalar("a"), true, scalar("b")));
}

TEST(RankKeyResumeTest, EveryKindReadsBackAndBadPayloadsFail) {
  for (const auto& value : {RankValue{V::Entity{}}, scalar("ab"), score(-0.0), score(kNaN), RankValue{V::Cell{7}},
                            RankValue{V::GeomCell{3, 0xdeadbeef}}, key_bytes(""), edge(std::nullopt), edge(-2.5),
                            RankValue{V::Unscored{}}}) {
    // Sequence 42 and collection 3 differ from the helper's defaults, so an entity lost on the way
    // would show.
    const RankKey key = ranked(value, 42, true, 3);
    const run::ResumePoint point = resume_point_of(key);
    EXPECT_EQ(point.kind, value.kind());
    // The direction is handed in again here; a key read back with the wrong one would sort the
    // wrong way.
    auto back = rank_key_of(point, true);
    // There are two layers to check: the outer one reports a bad payload, the inner one is empty
    // when there is no point to resume from.
    ASSERT_TRUE(back && *back);
    // Equal to the key in value and entity: the resume winner itself is refused.
    EXPECT_TRUE(compare_rank_keys(key, **back) == 0) << int(value.kind());
    // Comparing payloads is stricter than comparing keys: NaNs of either sign tie in the order,
    // yet their bytes differ.
    EXPECT_EQ(resume_point_of(**back).payload, point.payload);
  }
  // A default point means that no page has been read yet, which is an empty result and not an
  // error.
  EXPECT_EQ(rank_key_of(run::ResumePoint{}, false).value(), std::nullopt);
  const struct {
    uint8_t kind;
    size_t length;
    // Each length is one its kind does not write, such as 7 bytes for a double or 1 byte for an
    // Entity, which has no payload. Kind 8 lies just past the last one, 7. Kinds 1 and 5 are
    // absent because they carry byte strings of varying length.
    const char* error;
  } bad[] = {{0, 1, "resume point payload"},  {2, 7, "resume point payload"},
             {3, 5, "resume point payload"},  {4, 4, "resume point payload"},
             {6, 4, "resume point payload"},  {7, 8, "resume point payload"},
             {8, 0, "resume point kind"}};
  for (const auto& c : bad) {
    auto r = rank_key_of(run::ResumePoint{c.kind, Bytes(c.length, 1), {1, {1}}}, false);
    ASSERT_FALSE(r) << int(c.kind);
    EXPECT_EQ(r.error().display(), std::string("Corrupt(\"") + c.error + "\")");
  }
}

// A random Score, Unscored, Scalar or Edge key over a small domain, so that
// ties and NaNs of both signs meet often.
RankKey random_key(std::mt19937_64& rng, int family, bool descending) {
  const double doubles[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1.5, -1.5};
  // Six sequences in two collections make only 12 entities, so whole keys collide as well as
  // values.
  const uint64_t sequence = rng() % 6 + 1;
  const uint32_t collection = static_cast<uint32_t>(rng() % 2 + 1);
  RankValue value;
  // A family holds only values that may meet in one order; Score and Unscored share one, and the
  // keys of a round are all drawn from the same family.
  switch (family) {
    case 0:
      value = rng() % 5 == 0 ? RankValue{V::Unscored{}} : score(doubles[rng() % 8]);
      break;
    case 1:
      // Yields the empty string or one or two copies of 'a' or 0xff, which covers prefixes as well
      // as bytes above 0x7f.
      value = scalar(std::string(rng() % 3, static_cast<char>("a\xff"[rng() % 2])));
      break;
    default:
      value = rng() % 3 == 0 ? edge(std::nullopt) : edge(doubles[rng() % 8]);
  }
  return ranked(std::move(value), sequence, descending, collection);
}

TEST(RankKeyOrderTest, RandomKeysKeepATotalOrder) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    // The remainders by 3 and by 2 combine into six settings, so each family runs 50 rounds in
    // each direction.
    const int family = round % 3;
    const bool descending = round % 2;
    const RankKey a = random_key(rng, family, descending);
    const RankKey b = random_key(rng, family, descending);
    const RankKey c = random_key(rng, family, descending);
    // Comparing 0 with an ordering flips it, so this states that swapping the arguments reverses
    // the result.
    EXPECT_TRUE(compare_rank_keys(a, b) == (0 <=> compare_rank_keys(b, a)));
    if (compare_rank_keys(a, b) <= 0 && compare_rank_keys(b, c) <= 0) {
      EXPECT_TRUE(compare_rank_keys(a, c) <= 0);
    }
    // A zero result must mean the same entity, or two different rows could be taken for one when a
    // page resumes.
    if (compare_rank_keys(a, b) == 0) {
      EXPECT_EQ(a.entity, b.entity);
    }
  }
}

// Sequences identify the keys in the test that compares these lists, because it gives each key its
// own sequence in one collection.
std::vector<uint64_t> sequences(const std::vector<RankKey>& keys) {
  std::vector<uint64_t> out;
  for (const auto& k : keys) out.push_back(k.entity.sequence);
  return out;
}

TEST(WinnersTest, ListTurnsIntoAHeapOnce) {
  Winners w;
  EXPECT_EQ(w.worst(), nullptr);
  w.push(4, ranked(score(1.0), 1));  // a push after the empty heap still works
  EXPECT_EQ(w.worst()->entity.sequence, 1u);

  Winners list;
  // Pushed from worst to best, so the worst key is also the first one in the list.
  for (uint64_t s : {5, 4, 3, 2}) list.push(4, ranked(score(double(s)), s));
  EXPECT_EQ(list.keys().capacity(), 4u);
  list.pop_worst();  // a List is left alone
  EXPECT_EQ(list.size(), 4u);
  // Asking for the worst key is what builds the heap. Only after that does pop_worst remove
  // anything, so the next pop takes sequence 5 and leaves 4 as the worst.
  EXPECT_EQ(list.worst()->entity.sequence, 5u);  // the first pushed
  list.pop_worst();
  EXPECT_EQ(list.worst()->entity.sequence, 4u);

  // Bound 1 keeps the least key: an equal value of a greater entity stays
  // out, one of a smaller entity replaces it, the same key twice is refused.
  Winners one;
  one.admit(ranked(score(2.0), 5), 1, 1);
  one.admit(ranked(score(2.0), 6), 1, 1);
  EXPECT_EQ(one.worst()->entity.sequence, 5u);
  one.admit(ranked(score(2.0), 4), 1, 1);
  EXPECT_EQ(one.worst()->entity.sequence, 4u);
  // A refused key must not push out the kept one, hence the size check that follows.
  EXPECT_FALSE(one.make_room(ranked(score(2.0), 4), 1));
  EXPECT_EQ(one.size(), 1u);
}

TEST(WinnersTest, EntityKeysSortByCollectionThenSequence) {
  Winners empty = collect_entity_rank_keys({});
  EXPECT_EQ(empty.size(), 0u);
  Winners two = collect_entity_rank_keys({{9, {2}}, {40, {1}}});
  ASSERT_EQ(two.size(), 2u);
  // Collecting keeps the input order; the keys are in page order only after the sort.
  EXPECT_EQ(two.keys()[0].entity, (store::EntityId{9, {2}}));
  // The kind is 7, not the 0 of an Entity value, so a resume point made from such a key carries 7
  // as well.
  EXPECT_EQ(two.keys()[0].value.kind(), 7);
  // Collection 1 goes first although its sequence 40 is greater than 9.
  sort_rank_keys(two.keys(), false);
  EXPECT_EQ(two.keys()[0].entity, (store::EntityId{40, {1}}));
}

// Keeping at most bound keys while candidates arrive must give the same result as sorting all 200
// and cutting the list, in both directions.
TEST(WinnersTest, AdmissionUnderABoundKeepsTheFirstOfAFullSort) {
  std::mt19937_64 rng(11);
  for (uint64_t bound : {1, 2, 5, 17, 64}) {
    for (const bool descending : {false, true}) {
      std::vector<RankKey> all;
      Winners w;
      for (uint64_t s = 1; s <= 200; ++s) {
        // The draw of 0 to 39 divided by 3 and floored gives 14 values, 0 to 13; 38 becomes 12,
        // for example. That is about 14 keys per value, so the cut at the bound usually falls
        // inside a tie and the entity has to decide.
        const double v = std::floor(static_cast<double>(rng() % 40) / 3);  // many ties
        RankKey k = ranked(rng() % 17 == 0 ? score(kNaN) : score(v), s, descending);
        // The copy for the full sort has to be taken before the key is moved into the winners.
        all.push_back(k);
        w.admit(std::move(k), bound, bound);
      }
      sort_rank_keys(all, descending);
      all.resize(bound);
      // The kept keys are not in page order after admission, so they are sorted before the
      // comparison.
      sort_rank_keys(w.keys(), descending);
      EXPECT_EQ(sequences(w.keys()), sequences(all)) << bound << " " << descending;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::query::rank
