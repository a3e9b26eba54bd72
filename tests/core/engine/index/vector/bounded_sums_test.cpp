// The sums given up past a bound (under L2 by the sums themselves, under
// every metric by a screen of the query): a distance at or under the bound
// keeps its bits, one above it comes back above it, for int8 heads and f32
// sidecars, batches of every remainder of the groups that run side by side,
// and lane counts on both sides of the stride the bound is checked at; the
// same for Euclidean distances under a bound on the distances themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/metric.h"
#include "support/bytes.h"
#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::double_bits;
using testing::sidecar_bytes;

TEST(BoundedSums, KeepTheBitsUnderTheBoundAndStayAboveIt) {
  const LocatorBytes locator = {0, 0, 0, 1, 0, 0};
  std::mt19937_64 rng(76);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (size_t dimension : {8, 31, 33, 96, 300}) {
    // Near rows and far rows mixed, so a bound splits every batch.
    std::vector<std::vector<uint8_t>> sidecars, records;
    for (size_t r = 0; r < 40; ++r) {
      std::vector<float> lanes(dimension);
      for (float& x : lanes) x = unit(rng) + (r % 3 == 0 ? 0.0f : 4.0f);
      sidecars.push_back(sidecar_bytes(lanes));
      records.push_back(*quantize_vector(locator, sidecars.back(), dimension));
    }
    std::vector<float> query_lanes(dimension);
    for (float& x : query_lanes) x = unit(rng);
    const auto query = *prepare_quantized_query(query_lanes);
    const LaneScreen screen(query.lanes, query.squared_norm);

    for (VectorMetric metric : {VectorMetric::Cosine, VectorMetric::L2, VectorMetric::NegativeDot}) {
      for (const LaneScreen* screening : {static_cast<const LaneScreen*>(nullptr), &screen}) {
        for (size_t count : {1, 7, 16, 17, 40}) {
          std::vector<QuantizedEntry> heads;
          std::vector<const uint8_t*> stored;
          for (size_t i = 0; i < count; ++i) {
            heads.push_back(view_quantized_record(records[i]));
            stored.push_back(sidecars[i].data());
          }
          std::vector<std::optional<double>> approximate(count);
          std::vector<double> exact(count);
          int8_metric_distances(heads, query.lanes, query.squared_norm, metric, approximate);
          exact_vector_distances(stored, query.lanes, metric, query.squared_norm, exact);
          std::vector<double> sorted = exact;
          std::sort(sorted.begin(), sorted.end());
          for (double bound : {sorted.front() - 1, sorted[count / 3], sorted[count / 2], sorted.back(), kNoBound}) {
            std::vector<std::optional<double>> bounded_heads(count);
            std::vector<double> bounded_sidecars(count);
            int8_metric_distances(heads, query.lanes, query.squared_norm, metric, bounded_heads, bound, screening);
            exact_vector_distances(stored, query.lanes, metric, query.squared_norm, bounded_sidecars, bound,
                                   screening);
            for (size_t i = 0; i < count; ++i) {
              const std::string at = fmt::format("dimension {} metric {} screen {} count {} bound {} row {}",
                                                 dimension, int(metric), screening != nullptr, count, bound, i);
              if (*approximate[i] <= bound) {
                EXPECT_EQ(double_bits(*bounded_heads[i]), double_bits(*approximate[i])) << at;
              } else {
                EXPECT_GT(*bounded_heads[i], bound) << at;
              }
              if (exact[i] <= bound) {
                EXPECT_EQ(double_bits(bounded_sidecars[i]), double_bits(exact[i])) << at;
              } else {
                EXPECT_GT(bounded_sidecars[i], bound) << at;
              }
            }
            if (metric != VectorMetric::L2 || screening != nullptr) continue;
            // The Euclidean distances under a bound of their own scale, set
            // on one of them exactly.
            std::vector<double> whole(count), bounded(count);
            int8_l2_distances(heads, query.lanes, whole);
            const double root = bound < 0 ? bound : whole[std::min(count - 1, count / 3)];
            int8_l2_distances(heads, query.lanes, bounded, root);
            for (size_t i = 0; i < count; ++i) {
              if (whole[i] <= root) {
                EXPECT_EQ(double_bits(bounded[i]), double_bits(whole[i])) << "euclidean row " << i;
              } else {
                EXPECT_GT(bounded[i], root) << "euclidean row " << i;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
