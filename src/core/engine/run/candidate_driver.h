// How a query produces its candidates. DriverChoice is what a caller asks
// the planner for; CandidateDriver is the id-only summary of the driver the
// planner chose, whose debug text EXPLAIN prints after "driver: ".
#pragma once

#include <cstdint>
#include <string>

namespace dravino::engine::run {

struct DriverChoice {
  enum class Kind : uint8_t { Auto, Entities, Filter, Order, Keys };
  Kind kind = Kind::Auto;
  uint64_t position = 0;  // Filter: the filter that drives
};

struct CandidateDriver {
  enum class Kind : uint8_t {
    Entities,
    Scalar,
    Graph,
    Spatial,
    Nearest,
    Geometry,
    Text,
    ExactVector,
    QuantizedVector,
    VamanaVector,
    Keys,
    Membership,
  };
  Kind kind = Kind::Entities;
  uint64_t index = 0;   // the index walked, for the kinds that walk one
  uint64_t filter = 0;  // Graph and Membership: the filter's position
  bool fallback_world = false;  // Spatial and Geometry

  // Whether the driver walks in the order of one index's postings, which a
  // write of the indexed field could move under it.
  bool walks_index_postings() const {
    return kind == Kind::Scalar || kind == Kind::Spatial || kind == Kind::Nearest || kind == Kind::Geometry;
  }

  // `Entities`, `Scalar(IndexId(7))`, `Graph { filter: 2 }`,
  // `Spatial { index: IndexId(3), fallback_world: true }`.
  std::string display() const;
};

// An index id as the debug texts print it: `IndexId(7)`.
std::string index_id_display(uint64_t index);

}  // namespace dravino::engine::run
