#include "core/engine/index/spatial/arc_box.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/engine/geometry/wkt.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "support/random_shape.h"

namespace dravino::engine::index::spatial {
namespace {

geometry::BoundingBox arc_box_of(std::string_view text) {
  auto read = geometry::read_wkt(text);
  EXPECT_TRUE(read) << text;
  std::optional<geometry::BoundingBox> box = arc_bounding_box(read->shape);
  EXPECT_TRUE(box) << text;
  return box.value_or(geometry::BoundingBox{});
}

TEST(ArcBox, ReachesWhereTheArcsGo) {
  struct Case {
    const char* shape;
    geometry::BoundingBox at_least;  // the box must hold this one
    geometry::BoundingBox at_most;   // and lie within this one
  } cases[] = {
      {"LINESTRING(0 60,90 60)", {0, 90, 60, 67.7923}, {0, 90, 60, 67.79235}},
      {"LINESTRING(0 -60,90 -60)", {0, 90, -67.7923, -60}, {0, 90, -67.79235, -60}},
      {"LINESTRING(0 60,5 60)", {0, 5, 60, 60.0236}, {0, 5, 60, 60.0237}},
      {"LINESTRING(0 0,90 0)", {0, 90, 0, 0}, {0, 90, 0, 0}},
      {"LINESTRING(10 -30,10 40)", {10, 10, -30, 40}, {10, 10, -30, 40}},  // a meridian
      {"LINESTRING(0 0,10 10)", {0, 10, 0, 10}, {0, 10, 0, 10}},           // rises all the way
      // Over the pole: the shorter way from (0 10) to (180 20) runs north.
      {"LINESTRING(0 10,180 20)", {0, 180, 10, 90}, {0, 180, 10, 90}},
      // Antipodal ends lie on every meridian's great circle.
      {"LINESTRING(0 0,180 0)", {0, 180, -90, 90}, {0, 180, -90, 90}},
      // Across the antimeridian the short arc bulges; longitudes stay plain.
      {"LINESTRING(170 60,-170 60)", {-170, 170, 60, 60.3783}, {-170, 170, 60, 60.3784}},
      // A ring around a pole reaches it; one beside a pole does not.
      {"POLYGON((0 80,120 80,-120 80,0 80))", {-120, 120, 80, 90}, {-120, 120, 80, 90}},
      {"POLYGON((0 -80,-120 -80,120 -80,0 -80))", {-120, 120, -90, -80}, {-120, 120, -90, -80}},
      {"POLYGON((0 70,10 70,10 80,0 80,0 70))", {0, 10, 70, 80.03728}, {0, 10, 70, 80.03729}},
      {"POINT(3 4)", {3, 3, 4, 4}, {3, 3, 4, 4}},
      {"MULTIPOINT(0 60,90 60)", {0, 90, 60, 60}, {0, 90, 60, 60}},
  };
  for (const Case& c : cases) {
    geometry::BoundingBox b = arc_box_of(c.shape);
    EXPECT_LE(b.minlon, c.at_least.minlon) << c.shape;
    EXPECT_GE(b.maxlon, c.at_least.maxlon) << c.shape;
    EXPECT_LE(b.minlat, c.at_least.minlat) << c.shape;
    EXPECT_GE(b.maxlat, c.at_least.maxlat) << c.shape;
    EXPECT_GE(b.minlon, c.at_most.minlon) << c.shape;
    EXPECT_LE(b.maxlon, c.at_most.maxlon) << c.shape;
    EXPECT_GE(b.minlat, c.at_most.minlat) << c.shape;
    EXPECT_LE(b.maxlat, c.at_most.maxlat) << c.shape;
  }
  EXPECT_FALSE(arc_bounding_box(geometry::Polygon{{{}}}));
  EXPECT_FALSE(arc_bounding_box(geometry::MultiLineString{}));
}

TEST(ArcBox, HoldsEveryPointOfTheArcs) {
  testing::RandomShapes shapes(61);
  for (int i = 0; i < 500; ++i) {
    geometry::Shape shape = shapes.geographic();
    std::optional<geometry::BoundingBox> box = arc_bounding_box(shape);
    ASSERT_TRUE(box);
    bool every_longitude = box->maxlon - box->minlon > 180;
    for (const Segment& s : shape_segments(shape)) {
      for (int k = 0; k <= 64; ++k) {
        geometry::Position p = arc_point(s.p, s.q, k / 64.0);
        // The ends come back from unit vectors a few units in the last
        // place away from the vertices.
        EXPECT_GE(p.lat, box->minlat - 1e-11) << i;
        EXPECT_LE(p.lat, box->maxlat + 1e-11) << i;
        if (every_longitude) continue;
        // -180 and 180 are one meridian.
        auto in = [&](double lon) { return lon >= box->minlon - 1e-11 && lon <= box->maxlon + 1e-11; };
        bool in_lon = in(p.lon) || (std::fabs(p.lon) > 179.9 && in(p.lon > 0 ? p.lon - 360 : p.lon + 360));
        EXPECT_TRUE(in_lon) << i << " " << p.lon;
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial
