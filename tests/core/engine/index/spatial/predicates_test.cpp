#include "core/engine/index/spatial/predicates.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/geometry/wkt.h"
#include "core/engine/index/spatial/geometry_predicate.h"
#include "core/engine/index/spatial/ring_tests.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "support/random_shape.h"

namespace dravino::engine::index::spatial {
namespace {

using testing::kTenMetres;
using testing::shape_of_wkt;

const char* const kSquareWithHole = "POLYGON((0 0,4 0,4 4,0 4,0 0),(1 1,3 1,3 3,1 3,1 1))";
// Rings wider than 5 degrees whose edges cross: a bow tie, and a ring
// across the antimeridian whose far side a total turning took for its inside.
const char* const kBowTie = "POLYGON((0 0,20 20,20 0,0 20,0 0))";
const char* const kCrossedOverTheAntimeridian =
    "POLYGON((-173.8764835590694 -45.86274316281718,178.64678710700252 -43.9335947955751,174.03289312675338 "
    "-40.68570741610145,174.22965150220602 -41.97192684706954,172.99344130162388 -45.08598378652055,166.88580277234644 "
    "-52.84033351506164,170.6006794702369 -57.73844578047023,166.24512822445206 -56.39683237657121,177.6594704307356 "
    "-55.498946485302525,-173.8764835590694 -45.86274316281718))";

TEST(ShapesIntersect, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool intersects;
  } cases[] = {
      {"POINT(2 0)", kSquareWithHole, true},      // on the outer edge
      {"POINT(1 2)", kSquareWithHole, true},      // on the hole's edge
      {"POINT(2 2)", kSquareWithHole, false},     // strictly inside the hole
      {"POINT(0.5 0.5)", kSquareWithHole, true},  // in the polygon
      {"POINT(5 5)", kSquareWithHole, false},
      {"LINESTRING(-1 -1,1 1)", "LINESTRING(-1 1,1 -1)", true},  // crossing inside both
      {"LINESTRING(0 0,1 1)", "LINESTRING(1 1,2 0)", true},      // a shared end vertex
      {"LINESTRING(0 0,2 0)", "LINESTRING(1 0,3 0)", true},      // collinear overlap
      {"LINESTRING(0 0,1 0)", "LINESTRING(0 1,1 1)", false},
      {"POLYGON((1.5 1.5,2.5 1.5,2.5 2.5,1.5 2.5,1.5 1.5))", "POLYGON((0 0,4 0,4 4,0 4,0 0))", true},  // wholly inside
      {"POLYGON((1.5 1.5,2.5 1.5,2.5 2.5,1.5 2.5,1.5 1.5))", kSquareWithHole, false},  // wholly in the hole
      // Across the antimeridian.
      {"LINESTRING(179 -1,-179 1)", "LINESTRING(179 1,-179 -1)", true},
      {"POINT(180 0)", "POINT(-180 0)", true},
      // The great circle from (0 60) to (90 60) passes (45 67.79), outside
      // the line's vertex box.
      {"LINESTRING(45 67,45 68)", "LINESTRING(0 60,90 60)", true},
      {"POINT(45 67.7923)", "LINESTRING(0 60,90 60)", false},
      // A ring wider than 5 degrees is judged by winding.
      {"POINT(5 5)", "POLYGON((0 0,10 0,10 10,0 10,0 0))", true},
      {"POINT(10 10)", "POLYGON((0 0,10 0,10 10,0 10,0 0))", true},  // its vertex: by the boundary rule
      {"POINT(15 5)", "POLYGON((0 0,10 0,10 10,0 10,0 0))", false},
      // A ring around the North Pole holds it.
      {"POINT(0 90)", "POLYGON((0 80,120 80,-120 80,0 80))", true},
      {"POINT(33 85)", "POLYGON((0 80,120 80,-120 80,0 80))", true},
      {"POINT(33 70)", "POLYGON((0 80,120 80,-120 80,0 80))", false},
      // Winding reads the same from a point's antipode; the antipode of a
      // point inside is not inside.
      {"POINT(0 -90)", "POLYGON((0 80,120 80,-120 80,0 80))", false},
      {"POINT(0 90)", "POLYGON((0 80,-120 80,120 80,0 80))", true},
      {"POINT(0 -90)", "POLYGON((0 80,-120 80,120 80,0 80))", false},
      {"POINT(0 0)", "POLYGON((170 -10,-170 -10,-170 10,170 10,170 -10))", false},
      {"POINT(180 0)", "POLYGON((170 -10,-170 -10,-170 10,170 10,170 -10))", true},
      {"POINT(180 0)", "POLYGON((170 -10,170 10,-170 10,-170 -10,170 -10))", true},  // either orientation
      {"MULTIPOINT(0 0,100 0)", "MULTIPOINT(-90 0,0 0)", true},
      // A ring that crosses itself holds, by the even-odd rule, its two
      // lobes, and neither the region between them nor any antipode.
      {"POINT(3 10)", kBowTie, true},
      {"POINT(17 10)", kBowTie, true},
      {"POINT(10 3)", kBowTie, false},
      {"POINT(-177 -10)", kBowTie, false},
      {"POINT(-163 -10)", kBowTie, false},
      {"POINT(2.96890797233082 45.833732362316574)", kCrossedOverTheAntimeridian, false},
      {"POINT(-5 48)", kCrossedOverTheAntimeridian, false},
      {"POINT(175 -50)", kCrossedOverTheAntimeridian, true},
  };
  for (const Case& c : cases) {
    geometry::Shape a = shape_of_wkt(c.a), b = shape_of_wkt(c.b);
    EXPECT_EQ(shapes_intersect(a, b), c.intersects) << c.a << " / " << c.b;
    EXPECT_EQ(shapes_intersect(b, a), c.intersects) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(shapes_intersect(geometry::Point{arc_point({0, 60}, {90, 60}, 0.5)}, shape_of_wkt("LINESTRING(0 60,90 60)")));
  EXPECT_FALSE(shapes_intersect(geometry::LineString{}, geometry::Point{{0, 0}}));
  EXPECT_FALSE(shapes_intersect(geometry::Point{{NAN, 0}}, geometry::Point{{NAN, 0}}));
}

TEST(ShapesIntersect, AgreeWithTheDistance) {
  // Intersecting shapes are at distance 0, others at least 1e-6 m apart;
  // DWithin holds exactly when the distance is within the radius, away from
  // radii at the distance itself.
  testing::RandomShapes shapes(41);
  for (int i = 0; i < 300; ++i) {
    geometry::Shape a = shapes.geographic(), b = shapes.geographic();
    if (i % 3 == 0)
      b = geometry::Point{
          {std::remainder(shapes.uniform(-1, 1) + shape_vertices(a)[0].lon, 360), shape_vertices(a)[0].lat}};
    bool intersects = shapes_intersect(a, b);
    double d = shape_distance(a, b);
    EXPECT_EQ(intersects, d == 0) << i;
    if (!intersects) {
      EXPECT_GE(d, 1e-6) << i;
    }
    for (double radius : {d * 0.5, d * 0.999, d * 1.001 + 1e-3, d * 2 + 1, shapes.uniform(0, 2e7)}) {
      if (std::fabs(radius - d) <= 1e-7 * d + 1e-4) continue;
      EXPECT_EQ(shape_dwithin(a, b, radius), d <= radius) << i << " " << d << " " << radius;
    }
  }
}

TEST(ShapeWithinPlanar, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool within;
  } cases[] = {
      {"POINT(2 0)", "POLYGON((0 0,4 0,4 4,0 4,0 0))", false},  // on the edge: no interior vertex
      {"LINESTRING(2 0,2 2)", "POLYGON((0 0,4 0,4 4,0 4,0 0))", true},
      {"POINT(2 2)", kSquareWithHole, false},
      {"POINT(0.5 0.5)", kSquareWithHole, true},
      {"LINESTRING(0.5 0.5,1 2)", kSquareWithHole, true},  // a vertex on the hole's edge is in
      {"POINT(1 1)", "POINT(1.0000000001 1)", true},
      {"POINT(1 1)", "POINT(1.001 1)", false},
      {"POINT(1 1)", "MULTIPOINT(5 5,1 1)", true},
      {"POINT(1 1)", "LINESTRING(0 0,2 2)", true},
      {"POINT(1 1.00001)", "LINESTRING(0 0,2 2)", false},
      {"MULTIPOINT(1 1,3 3)", "MULTILINESTRING((0 0,2 2),(2 2,4 4))", true},
      {"POINT(5 5)", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((4 4,6 4,6 6,4 6,4 4)))", true},
      // Only vertices are tested: an edge leaving the polygon does not count.
      {"LINESTRING(1 1,3 1)", "POLYGON((0 0,4 0,4 4,2 0.5,0 4,0 0))", true},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_within_planar(shape_of_wkt(c.a), shape_of_wkt(c.b)), c.within) << c.a << " / " << c.b;
  EXPECT_FALSE(shape_within_planar(geometry::MultiPoint{}, shape_of_wkt("POINT(0 0)")));
  EXPECT_FALSE(shape_within_planar(shape_of_wkt("POINT(0 0)"), geometry::Polygon{}));
}

TEST(PlanarRings, BoundaryAndInterior) {
  const geometry::PositionList square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};  // open: the closing edge is implied
  struct Case {
    geometry::Position p;
    bool closed, open;
  } cases[] = {
      {{2, 2}, true, true},       {{0, 2}, true, false},  // on the implied closing edge
      {{4, 4}, true, false},      {{2, 4.0000000001}, true, false},
      {{2, 4.001}, false, false}, {{5, 2}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(point_in_ring_closed(c.p, square), c.closed) << c.p.lon << " " << c.p.lat;
    EXPECT_EQ(point_in_ring_open(c.p, square), c.open) << c.p.lon << " " << c.p.lat;
  }
  EXPECT_FALSE(point_in_ring_closed({0, 0}, {}));
  EXPECT_TRUE(point_in_ring_closed({1, 1}, {{1, 1}}));
  EXPECT_FALSE(point_in_ring_open({1, 1}, {{1, 1}}));
}

TEST(BboxOverlapFloat4, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  } cases[] = {
      {"LINESTRING(0 0,1 1)", "LINESTRING(1 0,2 1)", true},  // touching at an edge
      {"LINESTRING(0 0,1 1)", "LINESTRING(1.5 0,2 1)", false},
      {"LINESTRING(170 0,179.9 1)", "LINESTRING(-179.9 0,-170 1)", false},  // no wrap
      // Binary32 rounding outward lets boxes a hair apart overlap.
      {"POINT(0.1 0)", "POINT(0.10000000001 0)", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bbox_overlap_float4(shape_of_wkt(c.a), shape_of_wkt(c.b)), c.overlap) << c.a << " / " << c.b;
    EXPECT_EQ(bbox_overlap_float4(shape_of_wkt(c.b), shape_of_wkt(c.a)), c.overlap) << c.b << " / " << c.a;
  }
  EXPECT_FALSE(bbox_overlap_float4(geometry::LineString{}, shape_of_wkt("POINT(0 0)")));
}

TEST(ShapeDWithin, Cases) {
  geometry::Shape a = geometry::Point{{0, 0}}, b = geometry::Point{{0, kTenMetres}};
  EXPECT_FALSE(shape_dwithin(a, b, 9.99));
  EXPECT_TRUE(shape_dwithin(a, b, 10.01));
  EXPECT_TRUE(shape_dwithin(a, a, 0));
  EXPECT_TRUE(shape_dwithin(shape_of_wkt("LINESTRING(0 0,20 0)"), shape_of_wkt("LINESTRING(-170 0,-5 0)"), 560'000));
  EXPECT_FALSE(shape_dwithin(shape_of_wkt("LINESTRING(0 0,20 0)"), shape_of_wkt("LINESTRING(-170 0,-5 0)"), 550'000));
  EXPECT_TRUE(shape_dwithin(shape_of_wkt("POINT(2 2)"), shape_of_wkt("POLYGON((0 0,4 0,4 4,0 4,0 0))"), 0));
  // A distance equal to the radius is within.
  double d = shape_distance(shape_of_wkt("POINT(3 3)"), shape_of_wkt("LINESTRING(0 0,2 0)"));
  EXPECT_TRUE(shape_dwithin(shape_of_wkt("POINT(3 3)"), shape_of_wkt("LINESTRING(0 0,2 0)"), d));
}

TEST(GeometryPredicate, DispatchesWithTheCandidateFirst) {
  geometry::Shape polygon = shape_of_wkt("POLYGON((0 0,4 0,4 4,0 4,0 0))");
  geometry::Shape inside = shape_of_wkt("POINT(1 1)");
  geometry::Shape far = shape_of_wkt("POINT(40 40)");
  struct Case {
    GeometryPredicate predicate;
    const geometry::Shape& candidate;
    bool passes;
  } cases[] = {
      {{GeometryPredicate::Intersects{polygon}}, inside, true},
      {{GeometryPredicate::Intersects{polygon}}, far, false},
      {{GeometryPredicate::Within{polygon}}, inside, true},
      {{GeometryPredicate::Within{inside}}, polygon, false},
      {{GeometryPredicate::Contains{inside}}, polygon, true},
      {{GeometryPredicate::Contains{polygon}}, inside, false},
      {{GeometryPredicate::DWithin{polygon, 1}}, far, false},
      {{GeometryPredicate::DWithin{polygon, 6'000'000}}, far, true},
      {{GeometryPredicate::BboxOverlap{far}}, polygon, false},
      {{GeometryPredicate::BboxOverlap{inside}}, polygon, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.predicate.test(c.candidate), c.passes) << c.predicate.value.index();
}

TEST(Predicates, BadCoordinatesNeverFault) {
  testing::RandomShapes shapes(51);
  for (int i = 0; i < 300; ++i) {
    geometry::Shape a = shapes.arbitrary(), b = i % 2 ? shapes.arbitrary() : shapes.geographic();
    (void)shapes_intersect(a, b);
    (void)shape_within_planar(a, b);
    (void)bbox_overlap_float4(a, b);
    (void)shape_dwithin(a, b, 1000);
    (void)shape_distance(a, b);
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial
