/*
 * Tests the orders that rank search results and the two bounded heaps that keep the best of them.
 * Candidates rank by the bits of their distance, then collection, then sequence, which leaves no
 * ties between different entities and makes results repeatable. VectorTopK and QuantizedShortlist
 * keep their worst entry at the root, so a new offer needs comparing with that one alone. The
 * shortlist also holds each entry's bytes, and hands its entries over either worst first by
 * popping or in a separate order for reranking.
 */
#include "core/engine/index/vector/candidate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <random>

namespace dravino::engine::index::vector {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Built from bits so that the sign is certain: the candidate order places a NaN by its sign.
const double kNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
const double kNegativeNaN = std::bit_cast<double>(uint64_t{0xFFF8000000000000});

// The arguments follow the ranking order, collection before sequence, while EntityId takes the
// sequence first.
VectorCandidate candidate(double distance, uint32_t collection, uint64_t sequence) {
  return {distance, EntityId{sequence, CollectionId{collection}}};
}

TEST(CandidateOrder, RanksByDistanceBitsThenCollectionThenSequence) {
  struct Case {
    VectorCandidate less, greater;
  };
  // Signed zeros and NaNs have places of their own here: negative NaN, -infinity, the numbers with
  // -0.0 before 0.0, infinity, positive NaN. Collection and sequence count only when the distance
  // bits are equal, so {1.0, 9, 9} still precedes {2.0, 1, 1}.
  const Case cases[] = {
      {candidate(-0.0, 1, 1), candidate(0.0, 1, 1)},
      {candidate(kInf, 1, 1), candidate(kNaN, 1, 1)},
      {candidate(kNegativeNaN, 1, 1), candidate(-kInf, 1, 1)},
      {candidate(-1.0, 1, 1), candidate(-0.5, 1, 1)},
      {candidate(1.0, 9, 9), candidate(2.0, 1, 1)},
      {candidate(0.25, 1, 9), candidate(0.25, 2, 1)},
      {candidate(0.25, 3, 4), candidate(0.25, 3, 5)},
      {candidate(std::numeric_limits<double>::denorm_min(), 1, 1), candidate(std::nextafter(1e-300, 1.0), 1, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(compare_candidates(c.less, c.greater) < 0) << c.less.distance << " " << c.greater.distance;
    // The swapped comparison and the one with itself show that the order is consistent, NaN
    // distances included, as sorting and heaps require.
    EXPECT_TRUE(compare_candidates(c.greater, c.less) > 0);
    EXPECT_TRUE(compare_candidates(c.less, c.less) == 0);
  }
}

TEST(CandidateOrder, ResumeAdmitsOnlyWhatComesAfterThePosition) {
  struct Case {
    VectorCandidate candidate;
    ResumePosition position;
    bool after;
  };
  // The position itself is not admitted, or a resumed search would return its last hit twice.
  // Zeros differ by their bits: -0.0 with sequence 6 does not come after 0.0 with sequence 5,
  // because the distance decides first. A negative NaN is placed differently from
  // compare_candidates, which ranks it before -infinity.
  const Case cases[] = {
      {candidate(0.5, 2, 7), {0.5, 2, 7}, false},
      {candidate(0.5, 2, 8), {0.5, 2, 7}, true},
      {candidate(0.5, 2, 6), {0.5, 2, 7}, false},
      {candidate(0.5, 3, 1), {0.5, 2, 7}, true},
      {candidate(0.5, 1, 99), {0.5, 2, 7}, false},
      {candidate(0.6, 1, 1), {0.5, 2, 7}, true},
      {candidate(0.0, 5, 5), {-0.0, 5, 5}, true},
      {candidate(-0.0, 5, 6), {0.0, 5, 5}, false},
      {candidate(kInf, 1, 1), {kNaN, 1, 1}, false},
      {candidate(kNaN, 1, 1), {kInf, 9, 9}, true},
      {candidate(kNaN, 1, 2), {kNaN, 1, 1}, true},
      {candidate(kNaN, 1, 1), {kNaN, 1, 1}, false},
      {candidate(kNaN, 1, 1), {kNaN, 2, 1}, false},
      // Every NaN comes after every number, whatever its sign.
      {candidate(kNegativeNaN, 1, 1), {1e300, 1, 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_after_resume_position(c.candidate, c.position), c.after)
        << c.candidate.distance << " " << c.candidate.entity.display() << " vs " << c.position.distance << " "
        << c.position.collection << ":" << c.position.sequence;
  }
}

// Both ways of offering keep exactly the k least of what was offered.
TEST(VectorTopK, KeepsTheLeastKWhicheverWayCandidatesAreOffered) {
  std::mt19937_64 rng(5);
  // So few distances make ties common, with 0.5 listed twice to add more. Sequences are unique, so
  // the expected order is still fully determined.
  const double distances[] = {-0.0, 0.0, 0.5, 0.5, 1.0, kInf, kNaN};
  for (int round = 0; round < 200; ++round) {
    // k runs from 1 to 12 and the count from 0 to 39, so some rounds offer nothing or fewer than k
    // candidates.
    const size_t k = 1 + rng() % 12;
    std::vector<VectorCandidate> offered;
    const uint64_t count = rng() % 40;
    for (uint64_t seq = 1; seq <= count; ++seq) {
      offered.push_back(candidate(distances[rng() % std::size(distances)], 1 + rng() % 3, seq));
    }
    // One heap is fed by offer after reserving, the other by push_evict without it; the results
    // must not differ.
    VectorTopK replacing(k), evicting(k);
    replacing.reserve_for_search();
    for (const VectorCandidate& c : offered) {
      replacing.offer(c);
      evicting.push_evict(c);
    }
    std::vector<VectorCandidate> expected = offered;
    std::sort(expected.begin(), expected.end(), candidate_less);
    expected.resize(std::min(k, expected.size()));
    // into_sorted is called on an rvalue and uses the heap up, so each one is read once.
    for (auto* heap : {&replacing, &evicting}) {
      std::vector<VectorCandidate> got = std::move(*heap).into_sorted();
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(compare_candidates(got[i], expected[i]) == 0) << round << " " << i;
        // Distances are compared as bits because a NaN is unequal to itself under EXPECT_EQ.
        EXPECT_EQ(std::bit_cast<uint64_t>(got[i].distance), std::bit_cast<uint64_t>(expected[i].distance));
      }
    }
  }
}

TEST(VectorTopK, RootIsTheWorstKept) {
  VectorTopK top(2);
  // An empty heap has no worst entry, so callers have to check for null before reading the root.
  EXPECT_EQ(top.root(), nullptr);
  EXPECT_TRUE(std::move(VectorTopK(3)).into_sorted().empty());
  top.offer(candidate(0.0, 1, 1));
  top.offer(candidate(2.0, 1, 2));
  // The heap is full with 0.0 and 2.0, so 3.0 is dropped and sequence 2 stays at the root.
  top.offer(candidate(3.0, 1, 3));
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top.root()->entity.sequence, 2u);
  // -0.0 ranks below 2.0 and pushes it out. Between the two zeros left, 0.0 is the worse, which
  // brings sequence 1 to the root.
  top.offer(candidate(-0.0, 1, 4));
  EXPECT_EQ(top.root()->entity.sequence, 1u);
}

// The entry is 20 copies of the tag, so a test can tell whose bytes a kept record carries.
QuantizedCandidate quantized(uint8_t tag, double distance, uint32_t collection, uint64_t sequence, uint32_t layout = 1,
                             uint16_t ordinal = 0) {
  return {std::vector<uint8_t>(20, tag), sequence, collection, distance, layout, ordinal};
}

TEST(QuantizedShortlist, AFullShortlistReplacesItsRootOnlyWithSomethingStrictlyLess) {
  const std::vector<uint8_t> bytes[] = {std::vector<uint8_t>(20, 0), std::vector<uint8_t>(20, 1),
                                        std::vector<uint8_t>(20, 2), std::vector<uint8_t>(20, 3)};
  QuantizedShortlist list(2);
  list.offer(bytes[1], 1, 1, 0.5, 1, 0);
  list.offer(bytes[2], 2, 1, 0.7, 1, 0);
  // Popping and pushing back the same record must leave the list as it was, with 0.7 at the root
  // for the offers that follow.
  auto root = list.pop();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->sequence, 2u);
  list.push(*root);

  list.offer(bytes[0], 2, 1, 0.7, 1, 0);  // equal to the root: dropped
  list.offer(bytes[3], 3, 1, 0.1, 1, 0);  // strictly less: takes the root's place and bytes
  // Had the equal offer replaced the root, the zero bytes would have come in; had the smaller one
  // kept the old bytes, the second entry would hold twos.
  std::vector<ShortlistedEntry> kept = list.take_in_rerank_order();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(std::ranges::equal(kept[0].entry, bytes[1]));
  EXPECT_EQ(kept[1].sequence, 3u);
  EXPECT_TRUE(std::ranges::equal(kept[1].entry, bytes[3]));
  // Two entries' bytes side by side: no replacement took new bytes.
  EXPECT_EQ(std::abs(kept[1].entry.data() - kept[0].entry.data()), 20);
  // Taking the entries empties the list, so nothing is left to pop.
  EXPECT_FALSE(list.pop());
}

// Many offers with ties on the distance: whatever the capacity, the list
// keeps the capacity's least entries, each with its own bytes, and gives
// them back worst first.
TEST(QuantizedShortlist, OffersKeepTheLeastEntriesInAHeap) {
  for (size_t capacity : {1, 2, 3, 7, 64}) {
    SCOPED_TRACE(capacity);
    std::mt19937_64 rng(capacity);
    QuantizedShortlist list(capacity);
    std::vector<std::tuple<int64_t, uint32_t, uint64_t>> offered;
    for (uint64_t sequence = 1; sequence <= 500; ++sequence) {
      // There are 40 distances for 500 offers, so collection and sequence often decide. Eighths
      // are exact in a double.
      const double distance = double(rng() % 40) / 8;
      const uint32_t collection = 1 + rng() % 2;
      const std::vector<uint8_t> bytes(20, uint8_t(sequence));
      list.offer(bytes, sequence, collection, distance, 1, 0);
      // distance_key gives an integer that sorts as the distance does, so plain tuple comparison
      // reproduces the candidate order.
      offered.emplace_back(distance_key(distance), collection, sequence);
    }
    std::sort(offered.begin(), offered.end());
    offered.resize(capacity);
    std::vector<std::tuple<int64_t, uint32_t, uint64_t>> popped;
    // Popping gives the worst first, hence the reversal before the comparison. The bytes must have
    // travelled with their record through each move in the heap.
    while (auto root = list.pop()) {
      EXPECT_EQ(root->entry, std::vector<uint8_t>(20, uint8_t(root->sequence)));
      popped.emplace_back(distance_key(root->distance), root->collection, root->sequence);
    }
    std::reverse(popped.begin(), popped.end());
    EXPECT_EQ(popped, offered);
  }
}

// A shortlist short of its capacity keeps its records unordered until it
// fills: a pop from it, and offers and evictions once it fills or passes
// capacity, must still see the worst entry at the root.
TEST(QuantizedShortlist, TheRootIsTheWorstWhetherShortOfCapacityFullOrPast) {
  struct Case {
    size_t capacity;
    size_t pushed;
  };
  // In turn: short of capacity, exactly full, five past it, and a single slot that is contested
  // twice.
  for (const Case& c : {Case{8, 5}, Case{8, 8}, Case{8, 13}, Case{1, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.capacity << " " << c.pushed);
    QuantizedShortlist list(c.capacity);
    std::vector<uint64_t> offered;
    for (uint64_t sequence = 1; sequence <= c.pushed; ++sequence) {
      // Distances out of order: 3, 6, 1, 4, 7, 2, 5, 0, ...
      const double distance = double((sequence * 3) % 8) + double(sequence / 8) / 16;
      list.push_evict(quantized(uint8_t(sequence), distance, 1, sequence));
      offered.push_back(sequence);
    }
    // Sorting on distance alone is enough, as no two are equal: sequences 1 and 9 both have
    // remainder 3, but 9 adds 1/16. With capacity 8 and 13 pushed, sequences 8, 3, 11, 6, 1, 9, 4
    // and 12 remain, and 12, at 4.0625, is popped first.
    std::sort(offered.begin(), offered.end(), [](uint64_t a, uint64_t b) {
      return double((a * 3) % 8) + double(a / 8) / 16 < double((b * 3) % 8) + double(b / 8) / 16;
    });
    offered.resize(std::min(c.capacity, c.pushed));
    std::vector<uint64_t> popped;
    while (auto root = list.pop()) {
      EXPECT_EQ(root->entry, std::vector<uint8_t>(20, uint8_t(root->sequence)));
      popped.push_back(root->sequence);
    }
    std::reverse(popped.begin(), popped.end());
    EXPECT_EQ(popped, offered);
  }
}

TEST(QuantizedShortlist, RerankOrderIsSequenceLayoutOrdinalCollection) {
  QuantizedShortlist list(8);
  list.push(quantized(0, 0.0, 2, 5, 1, 0));
  list.push(quantized(0, 9.0, 1, 5, 1, 0));
  list.push(quantized(0, 1.0, 1, 5, 1, 3));
  list.push(quantized(0, 1.0, 1, 5, 2, 0));
  list.push(quantized(0, 5.0, 1, 4, 9, 9));
  // With five records in a list of eight, push_evict has nothing to evict.
  list.push_evict(quantized(0, 3.0, 1, 1, 1, 0));
  std::vector<std::tuple<uint64_t, uint32_t, uint16_t, uint32_t>> order;
  for (const ShortlistedEntry& c : list.take_in_rerank_order()) {
    order.emplace_back(c.sequence, c.layout, c.ordinal, c.collection);
  }
  // Distance plays no part: among the records of sequence 5, layout 1, ordinal 0, collection 1 at
  // distance 9.0 precedes collection 2 at 0.0.
  const decltype(order) expected = {{1, 1, 0, 1}, {4, 9, 9, 1}, {5, 1, 0, 1}, {5, 1, 0, 2}, {5, 1, 3, 1}, {5, 2, 0, 1}};
  EXPECT_EQ(order, expected);
}

TEST(GraphHitOrder, DistanceBitsThenSequence) {
  // Sequence 9 leads because -0.0 sorts before 0.0, and the two hits at 0.5 fall back to their
  // sequences, 2 before 4.
  std::vector<GraphHit> hits = {{{}, 4, 0.5}, {{}, 2, 0.5}, {{}, 9, -0.0}, {{}, 1, kInf}, {{}, 3, 0.0}};
  std::stable_sort(hits.begin(), hits.end(), graph_hit_less);
  std::vector<uint64_t> sequences;
  for (const GraphHit& h : hits) sequences.push_back(h.sequence);
  EXPECT_EQ(sequences, (std::vector<uint64_t>{9, 3, 2, 4, 1}));
}

}  // namespace
}  // namespace dravino::engine::index::vector
