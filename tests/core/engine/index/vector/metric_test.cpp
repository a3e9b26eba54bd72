/*
 * Checks the exact distances over f32 lanes against worked values, bit for bit where the sign of a
 * zero or a NaN matters. Stored vectors go in as sidecar bytes, while the query goes in as lanes
 * with its squared norm worked out beforehand by the caller. The refusal tests compare error texts
 * and kinds, which also shows which check speaks first when an input is wrong in more than one
 * way. The last test covers the plain lane-against-lane distance, which returns a bare number and
 * refuses nothing.
 */
#include "core/engine/index/vector/metric.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <vector>

#include "support/vector_lanes.h"
#include "support/bytes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::double_bits;

using testing::sidecar_bytes;

// NaN is unequal even to itself, so cases that expect it compare these bits: sign clear, exponent
// all ones, only the top mantissa bit set.
constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000;
constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// Widening f32 to f64 is exact, so the squared norm is taken over the very values the distance is
// measured with.
Result<double> distance(std::vector<float> stored, std::vector<float> query, VectorMetric metric) {
  const std::vector<double> wide(query.begin(), query.end());
  return exact_vector_distance(sidecar_bytes(stored), wide, metric, squared_norm(wide));
}

// Comparing bits tells +0.0 from -0.0, which == would not. L2 is the squared distance with no root
// taken: {1, 2} against {3, -1} gives 4 + 9. The FLT_MAX case has a lane difference of twice
// FLT_MAX, whose square overflows f32 but fits in f64.
TEST(ExactVectorDistance, ValuesToTheBit) {
  struct Case {
    std::vector<float> stored, query;
    VectorMetric metric;
    uint64_t expected;
  };
  const Case cases[] = {
      // Equal vectors and orthogonal ones give +0.0, never -0.0.
      {{1.5f, -2.0f, 0.25f}, {1.5f, -2.0f, 0.25f}, VectorMetric::L2, double_bits(0.0)},
      {{1.0f, 0.0f}, {0.0f, 3.0f}, VectorMetric::NegativeDot, double_bits(0.0)},
      {{-0.0f, -0.0f}, {1.0f, 1.0f}, VectorMetric::NegativeDot, double_bits(0.0)},
      {{2.0f, 0.0f}, {4.0f, 0.0f}, VectorMetric::Cosine, double_bits(0.0)},
      // A zero norm on either side makes cosine the positive quiet NaN.
      {{0.0f, -0.0f}, {1.0f, 2.0f}, VectorMetric::Cosine, kQuietNaNBits},
      {{1.0f, 2.0f}, {0.0f, 0.0f}, VectorMetric::Cosine, kQuietNaNBits},
      {{1.0f, 2.0f}, {3.0f, -1.0f}, VectorMetric::L2, double_bits(4.0 + 9.0)},
      {{1.0f, 0.0f}, {0.0f, 1.0f}, VectorMetric::Cosine, double_bits(1.0)},
      // One term per lane in lane order: 1e16 + 1 rounds back to 1e16, so
      // the sum is 0; any other grouping would give -1.
      {{1e16f, 1.0f, -1e16f}, {1.0f, 1.0f, 1.0f}, VectorMetric::NegativeDot, double_bits(0.0)},
      {{std::numeric_limits<float>::max(), 0.0f}, {-std::numeric_limits<float>::max(), 0.0f}, VectorMetric::L2,
       double_bits(4.0 * double{std::numeric_limits<float>::max()} * double{std::numeric_limits<float>::max()})},
  };
  for (const Case& c : cases) {
    auto d = distance(c.stored, c.query, c.metric);
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(double_bits(*d), c.expected) << *d;
  }
}

// The query has two lanes, so a sidecar must be 8 bytes long: 4, 7 and 9 bytes fail on length, and
// only those of 8 bytes get as far as the test for finite lanes. The 5.0 passed below is the
// query's squared norm, 1 + 4.
TEST(ExactVectorDistance, RefusesMalformedSidecars) {
  struct Case {
    std::vector<uint8_t> sidecar;
    VectorMetric metric;
    const char* text;
  };
  const std::vector<double> query = {1.0, 2.0};
  const Case cases[] = {
      {sidecar_bytes({1.0f}), VectorMetric::L2, "exact vector sidecar length"},
      {std::vector<uint8_t>(7), VectorMetric::L2, "exact vector sidecar length"},
      {std::vector<uint8_t>(9), VectorMetric::Cosine, "exact vector sidecar length"},
      {sidecar_bytes({1.0f, kFloatNaN}), VectorMetric::L2, "non-finite exact vector sidecar"},
      {sidecar_bytes({-kFloatInf, 1.0f}), VectorMetric::NegativeDot, "non-finite exact vector sidecar"},
  };
  for (const Case& c : cases) {
    auto d = exact_vector_distance(c.sidecar, query, c.metric, 5.0);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), fmt::format("Corrupt(\"{}\")", c.text));
    // The bare check is asked for dimension 2 and must give the same text as the distance does.
    // Here display() wraps that text in its error kind, while message() gives it alone.
    if (c.sidecar.size() == 8) {
      auto checked = check_exact_vector_sidecar(c.sidecar, 2);
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.text);
    }
  }
  // The largest finite f32 and a negative zero are both finite lanes, so they pass.
  EXPECT_TRUE(check_exact_vector_sidecar(sidecar_bytes({std::numeric_limits<float>::max(), -0.0f}), 2));
  EXPECT_EQ(check_exact_vector_sidecar(sidecar_bytes({1.0f, 2.0f}), 3).error().message(),
            "exact vector sidecar length");
}

// The broken sidecar holds a single NaN lane, so it is both too short for two lanes and
// non-finite. Which error comes back shows how far the call got.
TEST(ExactSidecarDistance, ChecksTheQueryLengthFirstThenAsksTheProbe) {
  const std::vector<float> query = {1.0f, 2.0f};
  const auto good = sidecar_bytes({1.0f, 1.0f});
  const auto broken = sidecar_bytes({kFloatNaN});
  const double qn = squared_norm(std::span<const float>(query));

  auto wrong = exact_sidecar_distance(broken, 3, query, qn, VectorMetric::L2);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "exact vector sidecar length");

  int asked = 0;
  // Says to stop on its first call and counts how often it is asked.
  const run::InterruptCheck interrupted = [&] { return ++asked > 0; };
  const run::InterruptCheck running = [] { return false; };
  // The dimension matches the query here, so the probe is reached, and its Cancelled comes back
  // instead of the length error the sidecar would earn. Decoding before asking would change the
  // error kind.
  EXPECT_EQ(exact_sidecar_distance(broken, 2, query, qn, VectorMetric::L2, &interrupted).error().kind(),
            Error::Kind::Cancelled);
  EXPECT_EQ(asked, 1);
  // A probe that answers false and no probe at all give the same distance: (1 - 1)² + (1 - 2)² =
  // 1.
  EXPECT_EQ(exact_sidecar_distance(good, 2, query, qn, VectorMetric::L2, &running), 1.0);
  EXPECT_EQ(exact_sidecar_distance(good, 2, query, qn, VectorMetric::L2), 1.0);

  // The candidate pairs the entity it was given with the distance, here -(1 + 2) = -3, and passes
  // on a sidecar's error unchanged.
  const EntityId entity{42, store::CollectionId{3}};
  auto c = exact_sidecar_candidate(entity, good, 2, query, qn, VectorMetric::NegativeDot, &running);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entity, entity);
  EXPECT_EQ(c->distance, -3.0);
  EXPECT_EQ(exact_sidecar_candidate(entity, broken, 2, query, qn, VectorMetric::L2).error().message(),
            "exact vector sidecar length");
}

// Lanes past the shorter vector's end are ignored: {1, 0} against {0, 1, 5} gives 1 + 1 = 2. With
// no common lanes the sums are +0.0, and cosine is NaN because both norms are zero. An infinite
// lane flows through to the result, where the sidecar functions would refuse it.
TEST(VectorDistance, UsesTheCommonLanesAndChecksNothing) {
  struct Case {
    std::vector<float> a, b;
    VectorMetric metric;
    uint64_t expected;
  };
  const Case cases[] = {
      {{1, 0}, {0, 1, 5}, VectorMetric::L2, double_bits(2.0)},
      {{0, 0}, {1, 1}, VectorMetric::Cosine, kQuietNaNBits},
      {{}, {1}, VectorMetric::Cosine, kQuietNaNBits},
      {{}, {1}, VectorMetric::L2, double_bits(0.0)},
      {{}, {1}, VectorMetric::NegativeDot, double_bits(0.0)},
      {{3, 4}, {3, 4}, VectorMetric::L2, double_bits(0.0)},
      {{kFloatInf}, {1}, VectorMetric::L2, double_bits(std::numeric_limits<double>::infinity())},
      {{2, 3}, {-1, 4, 8}, VectorMetric::NegativeDot, double_bits(-10.0)},
  };
  for (const Case& c : cases) EXPECT_EQ(double_bits(vector_distance(c.a, c.b, c.metric)), c.expected);
}

}  // namespace
}  // namespace dravino::engine::index::vector
