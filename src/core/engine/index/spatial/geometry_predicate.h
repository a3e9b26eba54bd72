// GeometryPredicate: one spatial predicate of a compiled filter, asked of a
// candidate row's shape. The candidate comes first in every test except
// Contains, which asks whether the candidate holds the predicate's shape.
#pragma once

#include <variant>

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

struct GeometryPredicate {
  struct Intersects {
    geometry::Shape shape;
  };
  struct Within {
    geometry::Shape shape;
  };
  struct Contains {
    geometry::Shape shape;
  };
  struct DWithin {
    geometry::Shape shape;
    double metres = 0;
  };
  struct BboxOverlap {
    geometry::Shape shape;
  };

  std::variant<Intersects, Within, Contains, DWithin, BboxOverlap> value;

  // Intersects: shapes_intersect(c, s); Within: shape_within_planar(c, s);
  // Contains: shape_within_planar(s, c); DWithin: shape_dwithin(c, s,
  // metres); BboxOverlap: bbox_overlap_float4(c, s).
  bool test(const geometry::Shape& candidate) const;

  // The predicate's own shape, whatever the variant.
  const geometry::Shape& shape() const;
};

}  // namespace dravino::engine::index::spatial
