// The screens' lower bounds against the distances the f64 chains give: never
// above them for vectors from the subnormals to near FLT_MAX, for a stored
// vector equal to the query or a step away, and no bound at all where the
// chains give none (an all-zero head under Cosine). Near ordinary vectors
// the bounds are tight enough to give far entries up.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <random>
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

// What a kept copy knows of its heads stands in for their sums: the bounds
// and the distances come out the same to the bit, over batches that fill
// whole groups of heads and leave ragged ends, with a bound that refuses
// some heads and passes others.
TEST(LaneScreen, KnownHeadSumsChangeNoBoundOrDistance) {
  RandomLanes lanes(22);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (size_t dimension : {1, 5, 33, 128, 300}) {
    for (size_t count : {3, 70, 131}) {
      std::vector<float> query_lanes(dimension);
      for (float& x : query_lanes) x = unit(lanes.rng());
      const auto query = *prepare_quantized_query(query_lanes);
      const LaneScreen screen(query.lanes, query.squared_norm);
      std::vector<std::vector<uint8_t>> records;
      for (size_t i = 0; i < count; ++i) {
        std::vector<float> stored = i % 3 == 0 ? lanes.finite(dimension) : query_lanes;
        if (i % 3 != 0) {
          for (float& x : stored) x += 0.5f * float(i % 7) * unit(lanes.rng());
        }
        records.push_back(*quantize_vector(kLocator, sidecar_bytes(stored), dimension));
      }
      std::vector<QuantizedEntry> heads;
      std::vector<int32_t> squares;
      std::vector<double> norms;
      for (const auto& record : records) {
        heads.push_back(view_quantized_record(record));
        squares.push_back(head_lane_squares(heads.back().lanes));
        norms.push_back(std::sqrt(int8_squared_norm(heads.back().lanes, heads.back().scale)));
      }
      for (VectorMetric metric : kMetrics) {
        const std::string at = fmt::format("dimension {} count {} metric {}", dimension, count, int(metric));
        std::vector<double> summed(count), known(count);
        screen.int8_lower_bounds(metric, heads, summed.data());
        screen.int8_lower_bounds(metric, heads, known.data(), squares);
        std::vector<std::optional<double>> plain(count), with_sums(count);
        int8_metric_distances(heads, query.lanes, query.squared_norm, metric, plain);
        std::vector<double> found;
        for (size_t i = 0; i < count; ++i) {
          EXPECT_EQ(std::bit_cast<uint64_t>(summed[i]), std::bit_cast<uint64_t>(known[i])) << at << " head " << i;
          if (plain[i]) found.push_back(*plain[i]);
        }
        std::sort(found.begin(), found.end());
        const double bound = found.empty() ? kNoBound : found[found.size() / 2];
        int8_metric_distances(heads, query.lanes, query.squared_norm, metric, plain, bound, &screen);
        int8_metric_distances(heads, query.lanes, query.squared_norm, metric, with_sums, bound, &screen,
                              KnownHeadSums{squares, norms});
        for (size_t i = 0; i < count; ++i) {
          ASSERT_EQ(plain[i].has_value(), with_sums[i].has_value()) << at << " head " << i;
          if (plain[i]) {
            EXPECT_EQ(std::bit_cast<uint64_t>(*plain[i]), std::bit_cast<uint64_t>(*with_sums[i])) << at << " head " << i;
          }
        }
      }
    }
  }
}

// A batch's roots and quotients are taken several heads at a time: each
// head's bound is still, to the bit, the one it gets alone, for batches
// that end anywhere in a group and with all-zero heads among the others.
TEST(LaneScreen, ABatchGivesEveryHeadItsBoundAlone) {
  RandomLanes lanes(31);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  for (size_t dimension : {3, 128}) {
    std::vector<float> query_lanes(dimension);
    for (float& x : query_lanes) x = unit(lanes.rng());
    const auto query = *prepare_quantized_query(query_lanes);
    const LaneScreen screen(query.lanes, query.squared_norm);
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < 141; ++i) {
      std::vector<float> stored(dimension, 0.0f);
      if (i % 17 != 5) {
        for (float& x : stored) x = unit(lanes.rng());
      }
      records.push_back(*quantize_vector(kLocator, sidecar_bytes(stored), dimension));
    }
    std::vector<QuantizedEntry> heads;
    for (const auto& record : records) heads.push_back(view_quantized_record(record));
    for (VectorMetric metric : kMetrics) {
      for (size_t count : {1, 7, 8, 9, 63, 64, 65, 141}) {
        std::vector<double> batch(count);
        screen.int8_lower_bounds(metric, std::span(heads).first(count), batch.data());
        for (size_t i = 0; i < count; ++i) {
          double alone = 0;
          screen.int8_lower_bounds(metric, std::span(&heads[i], 1), &alone);
          EXPECT_EQ(std::bit_cast<uint64_t>(batch[i]), std::bit_cast<uint64_t>(alone))
              << "dimension " << dimension << " metric " << int(metric) << " count " << count << " head " << i;
        }
      }
    }
  }
}

// A head of another length than the query has no bound, wherever it falls
// in a group, and the heads beside it keep the bounds they get alone.
TEST(LaneScreen, AHeadOfAnotherLengthHasNoBound) {
  RandomLanes lanes(37);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  constexpr size_t kDimension = 128;
  std::vector<float> query_lanes(kDimension);
  for (float& x : query_lanes) x = unit(lanes.rng());
  const auto query = *prepare_quantized_query(query_lanes);
  const LaneScreen screen(query.lanes, query.squared_norm);
  std::vector<std::vector<uint8_t>> records;
  for (size_t dimension : {kDimension, size_t{3}}) {
    std::vector<float> stored(dimension);
    for (float& x : stored) x = unit(lanes.rng());
    records.push_back(*quantize_vector(kLocator, sidecar_bytes(stored), dimension));
  }
  const QuantizedEntry fits = view_quantized_record(records[0]);
  const QuantizedEntry other = view_quantized_record(records[1]);
  for (VectorMetric metric : kMetrics) {
    double alone = 0;
    screen.int8_lower_bounds(metric, std::span(&fits, 1), &alone);
    for (size_t at : {0, 3, 63, 64, 69}) {
      std::vector<QuantizedEntry> heads(70, fits);
      heads[at] = other;
      std::vector<double> batch(heads.size());
      screen.int8_lower_bounds(metric, heads, batch.data());
      for (size_t i = 0; i < heads.size(); ++i) {
        if (i == at) {
          EXPECT_TRUE(std::isnan(batch[i])) << "metric " << int(metric) << " at " << at;
        } else {
          EXPECT_EQ(std::bit_cast<uint64_t>(batch[i]), std::bit_cast<uint64_t>(alone))
              << "metric " << int(metric) << " at " << at << " head " << i;
        }
      }
    }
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
