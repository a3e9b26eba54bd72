// A geometry index must find every row a full scan finds: the rows whose
// entries lie in a query's cells and whose stored box overlaps the query's
// box hold every row the exact predicate accepts. The query side is what
// the planner derives for a geometry filter (geometry_filter_cover). Here
// the entries are computed in memory; spatial_store_test reads them from a
// database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/engine/geometry/wkt.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "support/random_shape.h"
#include "support/spatial_index.h"

namespace dravino::engine::index::spatial {
namespace {

constexpr uint64_t kIndex = 6;

bool is_candidate(const GeometryCover& entries, const testing::GeometryFilterCover& filter) {
  return std::ranges::any_of(entries, [&](const IndexEntry& e) {
    return testing::filter_admits(filter, *decode_geometry_posting(geometry_posting_prefix(kIndex), e.key, e.value));
  });
}

struct Row {
  geometry::Shape shape;
  GeometryCover entries;
};

TEST(GeometryIndex, FindsEveryRowAScanFinds) {
  testing::RandomShapes shapes(20240930);
  std::vector<Row> rows;
  for (uint64_t sequence = 1; rows.size() < 120; ++sequence) {
    geometry::Shape s = shapes.geographic();
    if (s.kind() == geometry::ShapeKind::Point) continue;
    GeometryCover entries = *cover_geometry(kIndex, sequence, s);
    rows.push_back({std::move(s), std::move(entries)});
  }

  size_t matches = 0;
  for (int q = 0; q < 160; ++q) {
    geometry::Shape query;
    switch (q % 4) {
      case 0: {  // a point on an arc of some row, where vertex boxes fall short
        std::vector<Segment> segments = shape_segments(rows[q % rows.size()].shape);
        const Segment& s = segments[static_cast<size_t>(shapes.uniform(0, double(segments.size())))];
        query = geometry::Point{arc_point(s.p, s.q, shapes.uniform(0, 1))};
        break;
      }
      case 1:  // near a pole, inside the rings around it
        query = geometry::Point{{shapes.uniform(-180, 180), (q % 8 == 1 ? 1 : -1) * shapes.uniform(80, 90)}};
        break;
      default: query = shapes.geographic(); break;
    }
    double metres = q % 3 == 0 ? 0 : std::pow(10, shapes.uniform(0, 5.5));
    GeometryPredicate predicates[] = {{GeometryPredicate::Intersects{query}},
                                      {GeometryPredicate::DWithin{query, metres}}};
    for (const GeometryPredicate& predicate : predicates) {
      double widening = std::holds_alternative<GeometryPredicate::DWithin>(predicate.value) ? metres : 0;
      testing::GeometryFilterCover filter = testing::geometry_filter_cover(query, widening);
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

// Rings that cross themselves: every point the predicate puts inside lies
// in the ring's cells, and a point far from every edge is never inside.
TEST(GeometryIndex, ARingThatCrossesItselfHoldsOnlyWhatItsCellsCover) {
  const char* const rings[] = {
      "POLYGON((0 0,20 20,20 0,0 20,0 0))",
      "POLYGON((-173.8764835590694 -45.86274316281718,178.64678710700252 -43.9335947955751,174.03289312675338 "
      "-40.68570741610145,174.22965150220602 -41.97192684706954,172.99344130162388 -45.08598378652055,"
      "166.88580277234644 -52.84033351506164,170.6006794702369 -57.73844578047023,166.24512822445206 "
      "-56.39683237657121,177.6594704307356 -55.498946485302525,-173.8764835590694 -45.86274316281718))",
      // Around the North Pole twice over, in a five-pointed star.
      "POLYGON((0 70,144 70,-72 70,72 70,-144 70,0 70))",
  };
  for (const char* text : rings) {
    SCOPED_TRACE(text);
    const geometry::Shape ring = geometry::read_wkt(text)->shape;
    const geometry::Shape edges = geometry::LineString{std::get<geometry::Polygon>(ring).rings.at(0)};
    const GeometryCover entries = *cover_geometry(kIndex, 1, ring);
    size_t inside = 0;
    for (double lat = -89.25; lat < 90; lat += 2.5) {
      for (double lon = -179.25; lon < 180; lon += 2.5) {
        const geometry::Shape point = geometry::Point{{lon, lat}};
        if (!GeometryPredicate{GeometryPredicate::Intersects{point}}.test(ring)) continue;
        ++inside;
        EXPECT_TRUE(is_candidate(entries, testing::geometry_filter_cover(point, 0))) << lon << " " << lat;
        EXPECT_LT(shape_distance(edges, point), 1e6) << lon << " " << lat;
      }
    }
    EXPECT_GT(inside, 10u);
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial
