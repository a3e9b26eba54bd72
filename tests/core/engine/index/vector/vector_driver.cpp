// Driver of the independent arithmetic check (vector_vs_python.py).
//   vector_driver SEED COUNT
// One line per seeded random query and stored vector, tab-separated: the
// dimension; the query's and the stored sidecar's bytes in hex; the locator
// in hex; the exact Cosine, L2 and NegativeDot distances; the same three by
// the GQL distance; the quantized entry in hex; its approximate Cosine, L2
// and NegativeDot distances ("none" where it has none). Distances are the
// f64 bit patterns in 16 hex digits; a refusal prints "error: " and its text.
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/metric.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "support/vector_lanes.h"

namespace vector_driver {

namespace {

using namespace dravino::engine::index::vector;
using dravino::engine::Result;

constexpr VectorMetric kMetrics[] = {VectorMetric::Cosine, VectorMetric::L2, VectorMetric::NegativeDot};

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::string bits(double d) { return fmt::format("{:016x}", std::bit_cast<uint64_t>(d)); }

std::string outcome(const Result<double>& d) { return d ? bits(*d) : "error: " + d.error().message(); }

std::string outcome(const Result<std::optional<double>>& d) {
  if (!d) return "error: " + d.error().message();
  return *d ? bits(**d) : "none";
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vector_driver SEED COUNT\n");
    return 2;
  }
  dravino::testing::RandomLanes random(std::stoull(argv[1]));
  auto& rng = random.rng();
  for (unsigned long n = std::stoul(argv[2]); n > 0; --n) {
    const size_t dimension = rng() % 8 == 0 ? 200 + rng() % 400 : 1 + rng() % 24;
    const std::vector<float> query = random.finite(dimension);
    const std::vector<float> stored = rng() % 10 == 0 ? query : random.finite(dimension);
    const auto sidecar = dravino::testing::sidecar_bytes(stored);
    const std::vector<double> wide(query.begin(), query.end());
    const double qn = squared_norm(wide);
    const auto locator = *exact_vector_locator(1 + rng() % UINT32_MAX, rng() % 65536);

    std::string line = fmt::format("{}\t{}\t{}\t{}", dimension, hex(dravino::testing::sidecar_bytes(query)),
                                   hex(sidecar), hex(locator));
    for (VectorMetric m : kMetrics) line += (m == VectorMetric::Cosine ? "\t" : " ") + outcome(exact_vector_distance(sidecar, wide, m, qn));
    for (VectorMetric m : kMetrics) line += (m == VectorMetric::Cosine ? "\t" : " ") + bits(vector_distance(query, stored, m));
    auto entry = quantize_vector(locator, sidecar, dimension);
    if (!entry) {
      line += "\terror: " + entry.error().message();
    } else {
      line += "\t" + hex(*entry);
      const auto prepared = *prepare_quantized_query(query);
      for (VectorMetric m : kMetrics) {
        line += (m == VectorMetric::Cosine ? "\t" : " ") + outcome(quantized_entry_distance(*entry, dimension, prepared, m));
      }
    }
    fmt::print("{}\n", line);
  }
  return 0;
}

}  // namespace vector_driver
