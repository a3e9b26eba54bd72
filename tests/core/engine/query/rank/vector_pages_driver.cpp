// Driver of the independent check of vector-ordered pages
// (vector_pages_vs_python.py). Loads seeded random vectors (repeats for
// ties, all-zero vectors, orthogonal pairs, rows without a vector) under an
// exact and a quantized index and prints:
//   rows DIMENSION                 then "row SEQUENCE SIDECAR_HEX|-" per row
//   pages ORDER METRIC SIZE QUERY_HEX   ORDER "exact" or "approx EF"
//   page                           then "hit SEQUENCE DISTANCE_BITS|-" per row
// METRIC is 0 Cosine, 1 L2, 2 NegativeDot; bits are 16 hex digits.
#include <cstdio>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/engine/index/vector/metric.h"
#include "core/engine/query/rank/ranked_executor.h"
#include "support/rank_pages.h"
#include "support/vector_collection.h"
#include "support/vector_lanes.h"

namespace vector_pages_driver {

namespace {

using namespace dravino::engine;
using catalog::IndexFamily;
using index::vector::VectorMetric;
using query::cursors::PreparedDriver;
using query::rank::RankKey;

// Keeps the leading zero of each byte, so 0x0a becomes "0a" and the output is exactly twice as
// long as the input in characters.
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Prints from inside the assembly callback, as each page is put together, so pages finished before
// a failure are already on stdout. The error text itself goes to stderr, apart from the lines the
// check parses, and false tells the caller to stop.
bool print_pages(dravino::testing::VectorCollection& c, const query::rank::RankOrder& order,
                 const PreparedDriver& driver, uint64_t size) {
  query::rank::PageCursor cursor;
  query::rank::RankedQuery q{c.db(), c.collection(), driver, {}, {}, order, false, false, cursor};
  run::BudgetMeter meter(run::QueryBudget{});
  // Winners are printed before the listing assembly gets the same span, which is mutable, so the
  // output shows the keys as the ranking handed them over.
  const query::rank::PageAssembly assemble = [](std::span<RankKey> winners, run::BudgetMeter& m) {
    fmt::print("page\n");
    for (const RankKey& k : winners) {
      const auto* s = std::get_if<query::rank::RankValue::Score>(&k.value.value);
      // Raw bits make the comparison exact, with no rounding through decimal text: a score of 1.0
      // prints as 3ff0000000000000. A key whose value is not a Score prints "-".
      fmt::print("hit {} {}\n", k.entity.sequence, s ? fmt::format("{:016x}", std::bit_cast<uint64_t>(s->value)) : "-");
    }
    return dravino::testing::listing_assembly()(winners, m);
  };
  // Passes every sequence, so the pages depend on the ranking alone.
  dravino::testing::RankStubFilters filters(c.db(), [](uint64_t) { return true; });
  auto pages = dravino::testing::drive_rank_pages(q, meter, size, {}, filters, assemble);
  if (!pages) std::fprintf(stderr, "%s\n", pages.error().c_str());
  return pages.has_value();
}

}  // namespace

// Exits with 2 on a wrong argument count and 1 when a put or a paged query fails. A seed that is
// not a number makes std::stoull throw.
int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vector_pages_driver SEED\n");
    return 2;
  }
  dravino::testing::RandomLanes random(std::stoull(argv[1]));
  auto& rng = random.rng();
  // The generator is not restarted between dimensions, so the rows of dimension 33 depend on each
  // draw made for 2 and 5. One more draw anywhere changes all that follows it for the same seed.
  for (size_t dimension : {2, 5, 33}) {
    dravino::testing::VectorCollection c(dimension, {IndexFamily::ExactVector, IndexFamily::QuantizedVector});
    fmt::print("rows {}\n", dimension);
    std::vector<std::vector<float>> stored;
    // Of ten picks, 0 gives a zero vector, 1 a repeat, 2 a single lane of one, 3 no vector and the
    // rest random lanes. A pick of 1 while nothing is stored yet falls through to random lanes.
    for (uint64_t s = 1; s <= 40; ++s) {
      const uint64_t pick = rng() % 10;
      std::optional<std::vector<float>> v;
      if (pick == 0) {
        v = std::vector<float>(dimension, 0.0f);
      } else if (pick == 1 && !stored.empty()) {
        v = stored[rng() % stored.size()];
      } else if (pick == 2) {
        v = std::vector<float>(dimension, 0.0f);
        (*v)[rng() % dimension] = 1.0f;  // orthogonal to the unit queries on other lanes
      } else if (pick != 3) {
        v = random.finite(dimension);
        // Lanes are whole multiples of 1/128 from -7.8125 to 7.8125, which a float holds exactly.
        // A draw of 1128 gives 128, hence 1.0.
        for (float& lane : *v) lane = std::ldexp(static_cast<float>(static_cast<int>(rng() % 2001) - 1000), -7);
      }
      if (!c.put(s, v)) return 1;
      // Zero vectors and earlier repeats go in as well, so one vector can end up in more than two
      // rows.
      if (v) stored.push_back(*v);
      fmt::print("row {} {}\n", s, v ? hex(dravino::testing::sidecar_bytes(*v)) : "-");
    }
    for (int q = 0; q < 6; ++q) {
      std::vector<float> lanes(dimension, 0.0f);
      if (q % 2 == 0) {
        lanes[q % dimension] = 1.0f;
      } else {
        for (float& lane : lanes) lane = std::ldexp(static_cast<float>(static_cast<int>(rng() % 2001) - 1000), -7);
        lanes[0] = 1.0f;  // never all zero
      }
      // Sum of squares with no root taken, added up in double: lanes {1, 2} give 5.
      double norm = 0;
      for (float lane : lanes) norm += static_cast<double>(lane) * lane;
      // Even queries are unit vectors and odd ones random, so over six queries each of the three
      // metrics meets both kinds.
      const auto metric = static_cast<VectorMetric>(q % 3);
      for (uint64_t size = 1; size <= 5; ++size) {
        const query::PreparedVectorQuery exact_query{c.descriptor(IndexFamily::ExactVector), lanes, norm};
        fmt::print("pages exact {} {} {}\n", static_cast<int>(metric), size, hex(dravino::testing::sidecar_bytes(lanes)));
        if (!print_pages(c, {query::rank::RankOrder::ExactVector{exact_query, metric}},
                         {PreparedDriver::ExactVector{exact_query.index}}, size)) {
          return 1;
        }
        // Runs from 41 to 45, above the 40 rows of the collection at each page size.
        const uint64_t ef = 40 + size;
        const query::PreparedVectorQuery approx_query{c.descriptor(IndexFamily::QuantizedVector), lanes, norm};
        fmt::print("pages approx {} {} {} {}\n", ef, static_cast<int>(metric), size,
                   hex(dravino::testing::sidecar_bytes(lanes)));
        if (!print_pages(c, {query::rank::RankOrder::ApproximateVector{approx_query, metric, ef}},
                         {PreparedDriver::QuantizedVector{approx_query.index}}, size)) {
          return 1;
        }
      }
    }
  }
  return 0;
}

}  // namespace vector_pages_driver
