/*
 * Tests how a float query is scored against entries whose lanes are int8 steps of one scale.
 * Entries are made by quantizing float lanes, then scored either from the decoded form or straight
 * from the bytes with a prepared query, and both ways must agree to the bit. Results have two
 * layers: the outer one carries a refusal, the inner one is empty when the metric has no distance
 * for that entry. The last tests pin the lane arithmetic and the cutoff for sums by themselves.
 */
#include "core/engine/index/vector/approximate_distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::sidecar_bytes;

const LocatorBytes kApproxLocator = {0, 0, 0, 1, 0, 0};

// The result is dereferenced unchecked, so the lanes passed in have to be ones quantize_vector
// accepts.
std::vector<uint8_t> quantized(std::vector<float> lanes) {
  return *quantize_vector(kApproxLocator, sidecar_bytes(lanes), lanes.size());
}

TEST(ApproximateVectorDistance, RefusesQueriesItCannotScore) {
  const auto entry_bytes = quantized({1.0f, -0.5f, 0.25f});
  const QuantizedEntry entry = *decode_quantized_entry(entry_bytes, 3);
  struct Case {
    std::vector<float> query;
    VectorMetric metric;
    ApproximateRefusal refusal;
    const char* text;
  };
  // Each query breaks one rule only. The cosine case mixes 0.0 and -0.0, because the norm is zero
  // whatever the signs.
  const Case cases[] = {
      {{1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}, VectorMetric::L2, ApproximateRefusal::NonFiniteQuery,
       "non-finite quantized query"},
      {{1.0f, 2.0f}, VectorMetric::L2, ApproximateRefusal::QueryDimension, "quantized query dimension"},
      {{0.0f, -0.0f, 0.0f}, VectorMetric::Cosine, ApproximateRefusal::ZeroCosineQuery, "zero cosine query"},
  };
  for (const Case& c : cases) {
    auto d = approximate_vector_distance(entry, c.query, c.metric);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), c.refusal);
    EXPECT_EQ(approximate_refusal_text(d.error()), c.text);
  }
  // Under L2 a zero query is fine: the distance is the entry's squared norm.
  auto zero_query = approximate_vector_distance(entry, std::vector<float>{0.0f, 0.0f, 0.0f}, VectorMetric::L2);
  ASSERT_TRUE(zero_query && *zero_query);
  // The largest lane, 1.0, maps to 127, so the scale is 1/127; -0.5 gives -63.5, stored as -64,
  // and 0.25 gives 31.75, stored as 32. The sum below is bracketed in lane order because exact
  // equality needs the same rounding at each addition.
  const double s = 1.0 / 127.0, a = 127 * s, b = -64 * s, c = 32 * s;
  EXPECT_EQ(**zero_query, ((0.0 + a * a) + b * b) + c * c);
}

TEST(ApproximateVectorDistance, AZeroEntryHasNoCosineDistance) {
  const auto zero = quantized({0.0f, -0.0f});
  const QuantizedEntry entry = *decode_quantized_entry(zero, 2);
  const std::vector<float> query = {1.0f, 2.0f};
  EXPECT_EQ(*approximate_vector_distance(entry, query, VectorMetric::Cosine), std::nullopt);
  // Compared as bits, since EXPECT_EQ on doubles would also accept the -0.0 that negating a zero
  // dot product yields.
  EXPECT_EQ(std::bit_cast<uint64_t>(**approximate_vector_distance(entry, query, VectorMetric::NegativeDot)), 0u);
  auto prepared = *prepare_quantized_query(query);
  EXPECT_EQ(*quantized_entry_distance(zero, 2, prepared, VectorMetric::Cosine), std::nullopt);
  // Nor with its norm known beforehand, beside a head that has one.
  const auto other = quantized({3.0f, 4.0f});
  const std::vector<QuantizedEntry> heads = {entry, *decode_quantized_entry(other, 2)};
  // The zero entry's norm is 0, and the batch must leave its slot empty rather than divide by it,
  // while the other head still gets the value of the single-entry call.
  const std::vector<double> norms = {std::sqrt(int8_squared_norm(heads[0].lanes, heads[0].scale)),
                                     std::sqrt(int8_squared_norm(heads[1].lanes, heads[1].scale))};
  std::vector<std::optional<double>> out(2);
  int8_cosine_distances(heads, norms, prepared.lanes, prepared.squared_norm, out);
  EXPECT_EQ(out[0], std::nullopt);
  EXPECT_EQ(out[1], *approximate_vector_distance(heads[1], query, VectorMetric::Cosine));
}

TEST(ApproximateVectorDistance, TheProbeIsAskedEvery256Lanes) {
  std::vector<float> lanes(600, 0.5f);
  lanes[0] = 1.0f;
  const auto bytes = quantized(lanes);
  const QuantizedEntry entry = *decode_quantized_entry(bytes, lanes.size());
  int asked = 0;
  // False lets the scoring go on; true, as in the second probe below, ends it with Interrupted.
  const run::InterruptCheck counting = [&] {
    ++asked;
    return false;
  };
  auto probed = approximate_vector_distance(entry, lanes, VectorMetric::L2, &counting);
  EXPECT_EQ(asked, 3);  // before lanes 0, 256 and 512
  auto plain = approximate_vector_distance(entry, lanes, VectorMetric::L2);
  ASSERT_TRUE(probed && plain);
  // Asking the probe must not change how the lanes are summed, so the bits have to match the run
  // without one.
  EXPECT_EQ(std::bit_cast<uint64_t>(**probed), std::bit_cast<uint64_t>(**plain));
  const auto prepared = *prepare_quantized_query(lanes);
  EXPECT_EQ(std::bit_cast<uint64_t>(**quantized_entry_distance(bytes, lanes.size(), prepared, VectorMetric::L2)),
            std::bit_cast<uint64_t>(**plain));

  asked = 0;
  const run::InterruptCheck second = [&] { return ++asked == 2; };
  auto stopped = approximate_vector_distance(entry, lanes, VectorMetric::Cosine, &second);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), ApproximateRefusal::Interrupted);
}

TEST(QuantizedEntryDistance, ChecksOnlyTheLength) {
  const auto prepared = *prepare_quantized_query(std::vector<float>{1.0f, 1.0f});
  // A two-lane entry takes 16 bytes, 14 fixed ones and one per lane: 15 and 17 miss by one, and 13
  // cannot even hold the fixed part.
  for (size_t size : {0u, 13u, 15u, 17u}) {
    auto d = quantized_entry_distance(std::vector<uint8_t>(size, 0xFF), 2, prepared, VectorMetric::L2);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), "Corrupt(\"quantized vector entry length\")");
  }
}

TEST(PrepareQuantizedQuery, WidensAndSumsInLaneOrder) {
  auto empty = prepare_quantized_query({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->lanes.empty());
  EXPECT_EQ(empty->squared_norm, 0.0);
  auto p = prepare_quantized_query(std::vector<float>{3.0f, -4.0f, 0.1f});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lanes, (std::vector<double>{3.0, -4.0, double{0.1f}}));
  // The first two squares give exactly 25 before the third is added. The third lane is 0.1f
  // widened, which is not the double 0.1.
  EXPECT_EQ(p->squared_norm, 25.0 + double{0.1f} * double{0.1f});
  EXPECT_EQ(prepare_quantized_query(std::vector<float>{-std::numeric_limits<float>::infinity()}).error(),
            ApproximateRefusal::NonFiniteQuery);
}

TEST(Int8Lanes, DequantizeAndEuclideanDistance) {
  const std::vector<int8_t> lanes = {127, 0};
  EXPECT_EQ(int8_l2_distance(lanes, 0.5, std::vector<double>{63.5, 0.0}), 0.0);
  // This distance is rooted, unlike the L2 metric, which stays a sum of squares: 9 + 16 = 25 gives
  // 5.
  EXPECT_EQ(int8_l2_distance(std::vector<int8_t>{3, -4}, 1.0, std::vector<double>{0.0, 0.0}), 5.0);
  const DequantizedVector v = dequantize_lanes(std::vector<int8_t>{-127, 2, 0}, 0.25);
  EXPECT_EQ(v.lanes, (std::vector<double>{-31.75, 0.5, 0.0}));
  EXPECT_EQ(v.squared_norm, 31.75 * 31.75 + 0.25);
}

TEST(RootBoundSum, IsTheLargestSumWhoseScaledRootIsNotPastTheBound) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double huge = std::numeric_limits<double>::max();
  // The squares of tiny, 3 * tiny and 1e-300 underflow to zero, while that of 1e154 still fits in
  // a double.
  const double bounds[] = {0.0, -0.0, tiny, 3 * tiny, 1e-300, 0.1, 1.0, 2.0, 7.25, 1e10, 1e154};
  for (double factor : {1.0, 1.2}) {
    for (double bound : bounds) {
      // The sum must pass and the very next double must fail, which fixes the cutoff exactly. For
      // bound 2.0 and factor 1.0 it lies just above 4, as the root of the double after 4 rounds
      // back to 2.
      const double sum = root_bound_sum(bound, factor);
      const double next = std::nextafter(sum, std::numeric_limits<double>::infinity());
      EXPECT_FALSE(factor * std::sqrt(sum) > bound) << bound << " x " << factor;
      EXPECT_TRUE(factor * std::sqrt(next) > bound) << bound << " x " << factor;
    }
  }
  // A bound whose square passes the largest double bounds nothing.
  EXPECT_EQ(root_bound_sum(huge), kNoBound);
  EXPECT_EQ(root_bound_sum(std::numeric_limits<double>::infinity()), kNoBound);
  // Roots are not negative, so full distances already lie above such a bound and no cutoff is
  // needed.
  EXPECT_EQ(root_bound_sum(-1.0), kNoBound);
  EXPECT_EQ(root_bound_sum(std::nan("")), kNoBound);
}

}  // namespace
}  // namespace dravino::engine::index::vector
