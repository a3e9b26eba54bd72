/*
 * Answers one spatial test for a candidate shape by dispatching on the variant held in value. The
 * predicate keeps its own shape, and shape() exposes it without the caller knowing the variant.
 */
#include "core/engine/index/spatial/geometry_predicate.h"

#include "core/engine/index/spatial/predicates.h"

namespace dravino::engine::index::spatial {

bool GeometryPredicate::test(const geometry::Shape& candidate) const {
  return std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Intersects>) {
          return shapes_intersect(candidate, p.shape);
        } else if constexpr (std::is_same_v<T, Within>) {
          return shape_within_planar(candidate, p.shape);
        } else if constexpr (std::is_same_v<T, Contains>) {
          return shape_within_planar(p.shape, candidate);
        } else if constexpr (std::is_same_v<T, DWithin>) {
          return shape_dwithin(candidate, p.shape, p.metres);
        } else {
          // The last branch takes whatever the tests above did not name, here BboxOverlap; a new
          // alternative needs its own branch before it.
          return bbox_overlap_float4(candidate, p.shape);
        }
      },
      value);
}

const geometry::Shape& GeometryPredicate::shape() const {
  // The explicit reference return type matters: without it the lambda would return a copy. The
  // result lives only as long as the predicate's current value.
  return std::visit([](const auto& p) -> const geometry::Shape& { return p.shape; }, value);
}

}  // namespace dravino::engine::index::spatial
