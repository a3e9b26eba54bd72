// PreparedDriver: the one candidate driver the planner chose, with all that
// opening it needs. Its kinds are CandidateDriver's, in the same order;
// summary() is the id-only CandidateDriver that EXPLAIN prints.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/index/text/prepared_text_query.h"
#include "core/engine/query/geometry_filter.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/run/candidate_driver.h"

namespace dravino::engine::query::cursors {

struct PreparedDriver {
  struct Entities {};
  // `filter` is absent when the driver comes from a Scalar order, whose
  // range is unbounded both ways.
  struct Scalar {
    std::optional<uint64_t> filter;
    catalog::IndexDescriptor index;
    ScalarKeyRange range;
  };
  struct Graph {
    uint64_t filter = 0;
  };
  struct Spatial {
    index::spatial::PointFilter area;
    catalog::IndexDescriptor index;
    std::vector<index::spatial::HilbertRange> ranges;  // covering the area
    uint64_t filter = 0;
    bool fallback_world = false;  // the cover gave up: one range over the whole curve
  };
  struct Nearest {
    std::optional<double> radius;  // metres
    std::optional<uint64_t> filter;  // the Point filter the radius came from
    catalog::IndexDescriptor index;
    double lon = 0;
    double lat = 0;
  };
  struct Geometry {
    catalog::IndexDescriptor index;
    GeometryFilterCover cover;
    uint64_t filter = 0;
    bool fallback_world = false;
  };
  // `filter` is absent when the driver comes from the Bm25 order.
  struct Text {
    std::optional<uint64_t> filter;
    index::text::PreparedTextQuery query;
  };
  struct ExactVector {
    catalog::IndexDescriptor index;
  };
  struct QuantizedVector {
    catalog::IndexDescriptor index;
  };
  struct VamanaVector {
    catalog::IndexDescriptor index;
  };
  // The first Key filter's range, or one unbounded both ways without one.
  struct Keys {
    std::optional<uint64_t> filter;
    ScalarKeyRange range = ScalarKeyRange::Range{};
  };
  // Walks the membership set of the boolean filter at `filter`.
  struct Membership {
    uint64_t filter = 0;
  };

  std::variant<Entities, Scalar, Graph, Spatial, Nearest, Geometry, Text, ExactVector, QuantizedVector, VamanaVector,
               Keys, Membership>
      value;

  run::CandidateDriver summary() const;
  // The filter whose matches this walk yields, when it came from one: its
  // set need not be tested again.
  std::optional<uint64_t> proved_filter() const;
};

}  // namespace dravino::engine::query::cursors
