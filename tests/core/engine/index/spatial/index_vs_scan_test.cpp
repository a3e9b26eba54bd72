// A geometry index must find every row a full scan finds: the rows whose
// entries lie in a query's cells and whose stored box overlaps the query's
// box hold every row the exact predicate accepts. The query side here is
// what the planner derives for a geometry filter: the arc box of the query
// shape, widened by the DWithin radius (Intersects by none, with the same
// 1e-10 degree margin), rounded outward to binary32 and covered with 64
// ranges at each of the levels 0, 8 and 12.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/engine/index/spatial/arc_box.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "support/random_shape.h"

namespace dravino::engine::index::spatial {
namespace {

constexpr uint64_t kIndex = 6;

struct FilterCover {
  FloatBox box;
  std::vector<std::pair<uint8_t, std::vector<HilbertRange>>> levels;
};

FilterCover filter_cover(const Shape& query, double metres) {
  BoundingBox b = *arc_bounding_box(query);
  double west = b.minlon, east = b.maxlon, south = b.minlat, north = b.maxlat;
  if (east - west > 180) west = -180, east = 180;
  double g = metres / 6335439.3272928195;
  if (g >= 3.141592653589793) {
    west = -180, east = 180, south = -90, north = 90;
  } else {
    double d = g * 57.29577951308232 + 1e-10;
    south = std::max(south - d, -90.0);
    north = std::min(north + d, 90.0);
    double m = std::max(std::fabs(south), std::fabs(north)) * 0.017453292519943295;
    if (g + m >= 1.5707963267948966) {
      west = -180, east = 180;
    } else {
      double dlon = std::asin(std::clamp(std::sin(g) / std::cos(m), -1.0, 1.0)) * 57.29577951308232 + 1e-10;
      west -= dlon, east += dlon;
      if (west > east || west < -180 || east > 180) west = -180, east = 180;
    }
  }
  FilterCover cover{round_outward(west, east, south, north), {}};
  cover.levels.push_back({0, {{0, 0}}});
  for (uint8_t level : {8, 12}) {
    std::vector<HilbertRange> ranges = cover_box_with_ranges(level, 64, west, east, south, north);
    uint64_t last = (uint64_t{1} << (2 * level)) - 1;
    if (ranges.empty() || ranges.size() > 64 || ranges.back().hi > last) ranges = {{0, last}};
    cover.levels.push_back({level, ranges});
  }
  return cover;
}

bool is_candidate(const GeometryCover& entries, const FilterCover& filter) {
  for (const IndexEntry& e : entries) {
    GeometryPosting p = *decode_geometry_posting(geometry_posting_prefix(kIndex), e.key, e.value);
    bool in_cells = false;
    for (const auto& [level, ranges] : filter.levels) {
      if (level != p.level) continue;
      for (const HilbertRange& r : ranges) in_cells |= r.lo <= p.cell && p.cell <= r.hi;
    }
    bool overlaps = p.box.west <= filter.box.east && p.box.east >= filter.box.west && p.box.south <= filter.box.north &&
                    p.box.north >= filter.box.south;
    if (in_cells && overlaps) return true;
  }
  return false;
}

struct Row {
  Shape shape;
  GeometryCover entries;
};

TEST(GeometryIndex, FindsEveryRowAScanFinds) {
  testing::RandomShapes shapes(20240930);
  std::vector<Row> rows;
  for (uint64_t sequence = 1; rows.size() < 120; ++sequence) {
    Shape s = shapes.geographic();
    if (s.kind() == ShapeKind::Point) continue;
    GeometryCover entries = *cover_geometry(kIndex, sequence, s);
    rows.push_back({std::move(s), std::move(entries)});
  }

  size_t matches = 0;
  for (int q = 0; q < 160; ++q) {
    Shape query;
    switch (q % 4) {
      case 0: {  // a point on an arc of some row, where vertex boxes fall short
        std::vector<Segment> segments = shape_segments(rows[q % rows.size()].shape);
        const Segment& s = segments[static_cast<size_t>(shapes.uniform(0, double(segments.size())))];
        query = Point{arc_point(s.p, s.q, shapes.uniform(0, 1))};
        break;
      }
      case 1:  // near a pole, inside the rings around it
        query = Point{{shapes.uniform(-180, 180), (q % 8 == 1 ? 1 : -1) * shapes.uniform(80, 90)}};
        break;
      default: query = shapes.geographic(); break;
    }
    double metres = q % 3 == 0 ? 0 : std::pow(10, shapes.uniform(0, 5.5));
    GeometryPredicate predicates[] = {{GeometryPredicate::Intersects{query}},
                                      {GeometryPredicate::DWithin{query, metres}}};
    for (const GeometryPredicate& predicate : predicates) {
      double widening = std::holds_alternative<GeometryPredicate::DWithin>(predicate.value) ? metres : 0;
      FilterCover filter = filter_cover(query, widening);
      for (size_t r = 0; r < rows.size(); ++r) {
        if (!predicate.test(rows[r].shape)) continue;
        ++matches;
        EXPECT_TRUE(is_candidate(rows[r].entries, filter))
            << "query " << q << " predicate " << predicate.value.index() << " row " << r;
      }
    }
  }
  // Enough matches for the property to mean something.
  EXPECT_GT(matches, 200u);
}

}  // namespace
}  // namespace dravino::engine::index::spatial
