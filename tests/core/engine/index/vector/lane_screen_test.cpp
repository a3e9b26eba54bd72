// The screens' lower bounds against the distances the f64 chains give: never
// above them for vectors from the subnormals to near FLT_MAX, for a stored
// vector equal to the query or a step away, and no bound at all where the
// chains give none (an all-zero head under Cosine). Near ordinary vectors
// the bounds are tight enough to give far entries up.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/metric.h"
#include "support/vector_lanes.h"

namespace dravino::engine::index::vector {
namespace {

using testing::RandomLanes;
using testing::sidecar_bytes;

constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::L2, VectorMetric::NegativeDot};
const LocatorBytes kLocator = {0, 0, 0, 1, 0, 0};

// The stored vectors a query is measured against: random ones, the query
// itself, and the query with a few lanes one step of f32 away.
std::vector<std::vector<float>> stored_for(const std::vector<float>& query, RandomLanes& lanes) {
  std::vector<std::vector<float>> stored = {lanes.finite(query.size()), lanes.finite(query.size()), query};
  std::vector<float> near = query;
  for (size_t i = 0; i < near.size(); i += 3) near[i] = std::nextafter(near[i], 1e30f);
  stored.push_back(near);
  return stored;
}

TEST(LaneScreen, BoundsNeverExceedTheChainsDistances) {
  RandomLanes lanes(76);
  for (size_t dimension : {1, 5, 16, 33, 128, 300}) {
    for (int round = 0; round < 150; ++round) {
      const std::vector<float> query_lanes = lanes.finite(dimension);
      const auto query = *prepare_quantized_query(query_lanes);
      const LaneScreen screen(query.lanes, query.squared_norm);
      for (const std::vector<float>& stored : stored_for(query_lanes, lanes)) {
        const std::vector<uint8_t> sidecar = sidecar_bytes(stored);
        const std::vector<uint8_t> record = *quantize_vector(kLocator, sidecar, dimension);
        const QuantizedEntry head = view_quantized_record(record);
        const uint8_t* sidecar_at = sidecar.data();
        for (VectorMetric metric : kMetrics) {
          const std::string at = fmt::format("dimension {} round {} metric {}", dimension, round, int(metric));
          double lower = 0;
          screen.int8_lower_bounds(metric, std::span(&head, 1), &lower);
          const auto approximate = *int8_distance(head.lanes, head.scale, query.lanes, query.squared_norm, metric);
          if (!approximate) {
            EXPECT_TRUE(std::isnan(lower)) << at;
          } else if (!std::isnan(lower)) {
            EXPECT_LE(lower, *approximate) << at;
          }
          screen.f32_lower_bounds(metric, std::span(&sidecar_at, 1), &lower);
          const double exact = *exact_vector_distance(sidecar, query.lanes, metric, query.squared_norm);
          if (!std::isnan(lower)) {
            EXPECT_LE(lower, exact) << at;
          }
        }
      }
    }
  }
}

TEST(LaneScreen, OrdinaryVectorsGetTightBounds) {
  std::mt19937_64 rng(7);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> query_lanes(128), stored(128);
  for (float& x : query_lanes) x = 2 * unit(rng);
  for (float& x : stored) x = 2 * unit(rng);
  const auto query = *prepare_quantized_query(query_lanes);
  const LaneScreen screen(query.lanes, query.squared_norm);
  const std::vector<uint8_t> sidecar = sidecar_bytes(stored);
  const std::vector<uint8_t> record = *quantize_vector(kLocator, sidecar, 128);
  const QuantizedEntry head = view_quantized_record(record);
  const uint8_t* sidecar_at = sidecar.data();
  for (VectorMetric metric : kMetrics) {
    double lower = 0;
    screen.int8_lower_bounds(metric, std::span(&head, 1), &lower);
    const double approximate = **int8_distance(head.lanes, head.scale, query.lanes, query.squared_norm, metric);
    EXPECT_NEAR(lower, approximate, 1e-3 * (1 + std::abs(approximate))) << int(metric);
    screen.f32_lower_bounds(metric, std::span(&sidecar_at, 1), &lower);
    const double exact = *exact_vector_distance(sidecar, query.lanes, metric, query.squared_norm);
    EXPECT_NEAR(lower, exact, 1e-3 * (1 + std::abs(exact))) << int(metric);
  }
}

TEST(LaneScreen, QueryLanesThatAreNoF32GiveNoSidecarBounds) {
  const std::vector<double> query = {0.1, 0.5};
  const LaneScreen screen(query, 0.26);
  const std::vector<uint8_t> sidecar = sidecar_bytes({1.0f, 2.0f});
  const uint8_t* sidecar_at = sidecar.data();
  double lower = 0;
  screen.f32_lower_bounds(VectorMetric::L2, std::span(&sidecar_at, 1), &lower);
  EXPECT_TRUE(std::isnan(lower));
}

}  // namespace
}  // namespace dravino::engine::index::vector
