// Driver of the independent check of the exact scan (exact_scan_vs_python.py).
//   exact_scan_driver SEED
// Builds collections of seeded random vectors (signed zeros, subnormals and
// the binary32 extremes among them, repeated vectors for ties, rows without
// a vector) under an exact index, runs exact scans over them and prints:
//   rows DIMENSION         then one "row SEQUENCE SIDECAR_HEX" per vector
//   scan METRIC K QUERY_HEX  then one "hit SEQUENCE DISTANCE_BITS" per hit
// METRIC is 0 Cosine, 1 L2, 2 NegativeDot; bits are 16 hex digits.
#include <cstdio>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/engine/index/vector/exact_scan.h"
#include "support/vector_collection.h"
#include "support/vector_lanes.h"

namespace exact_scan_driver {

namespace {

using namespace dravino::engine::index::vector;
using dravino::engine::catalog::IndexFamily;

std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: exact_scan_driver SEED\n");
    return 2;
  }
  dravino::testing::RandomLanes random(std::stoull(argv[1]));
  auto& rng = random.rng();
  for (size_t dimension : {1, 3, 17, 130}) {
    dravino::testing::VectorCollection c(dimension, {IndexFamily::ExactVector});
    fmt::print("rows {}\n", dimension);
    std::vector<std::vector<float>> stored;
    for (uint64_t s = 1; s <= 160; ++s) {
      if (rng() % 9 == 0) {
        if (!c.put(s, std::nullopt)) return 1;
        continue;
      }
      const bool repeat = !stored.empty() && rng() % 6 == 0;
      std::vector<float> v = repeat ? stored[rng() % stored.size()] : random.finite(dimension);
      if (!c.put(s, v)) return 1;
      stored.push_back(v);
      fmt::print("row {} {}\n", s, hex(dravino::testing::sidecar_bytes(v)));
    }
    const auto descriptor = c.descriptor(IndexFamily::ExactVector);
    for (int q = 0; q < 12; ++q) {
      const std::vector<float> query = q % 4 == 0 ? stored[rng() % stored.size()] : random.finite(dimension);
      const auto metric = static_cast<VectorMetric>(q % 3);
      const uint64_t k = q % 5 == 4 ? 1000 : 1 + rng() % 40;  // now and then every row
      auto hits = exact_vector_scan(c.db(), descriptor, query, metric, squared_norm(std::span<const float>(query)), k,
                                    std::nullopt, UINT64_MAX, UINT64_MAX, accept_all_work());
      if (!hits) {
        std::fprintf(stderr, "%s\n", hits.error().display().c_str());
        return 1;
      }
      fmt::print("scan {} {} {}\n", static_cast<int>(metric), k, hex(dravino::testing::sidecar_bytes(query)));
      for (const auto& h : *hits) {
        fmt::print("hit {} {:016x}\n", h.entity.sequence, std::bit_cast<uint64_t>(h.distance));
      }
    }
  }
  return 0;
}

}  // namespace exact_scan_driver
