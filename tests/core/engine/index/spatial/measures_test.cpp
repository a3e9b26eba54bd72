/*
 * Checks distances in metres between points, segments and whole shapes, and the cheaper estimates
 * that can spare a full measurement. Those estimates, the lower bounds and the box rejection, may
 * err in one direction only: a bound must not exceed the real distance, and a pair within the
 * radius must not be rejected. The random tests hold them to this by comparing them with the
 * measured distance, with a small slack for rounding. The tables and single cases pin down known
 * lengths, empty shapes and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/lower_bounds.h"
#include "core/engine/index/spatial/shape_distance.h"
#include "core/engine/index/spatial/shape_parts.h"
#include "support/random_shape.h"

namespace dravino::engine::index::spatial {
namespace {

using testing::kTenMetres;
using testing::shape_of_wkt;

TEST(Geodesic, DistanceAndRadius) {
  EXPECT_NEAR(geodesic_distance({0, 0}, {0, 1}), 110574.3886, 1e-3);
  EXPECT_EQ(geodesic_distance({10, 20}, {10, 20}), 0);
  EXPECT_TRUE(std::isnan(geodesic_distance({NAN, 0}, {0, 0})));

  // The answer is yes, no or an error, so it is compared with true or false; testing it bare could
  // confuse "no error" with "yes". A radius of -0.0 is not below zero and passes, and a NaN
  // coordinate gives false, whereas a NaN radius is an error.
  EXPECT_EQ(within_radius({1, 1}, {1, 1}, 0), true);
  EXPECT_EQ(within_radius({1, 1}, {1, 1}, -0.0), true);
  EXPECT_EQ(within_radius({0, 0}, {0, 1}, 110000), false);
  EXPECT_EQ(within_radius({0, 0}, {NAN, 1}, 1e9), false);
  EXPECT_EQ(within_radius({0, 0}, {0, 0}, NAN).error(), "radius must be finite");
  EXPECT_EQ(within_radius({0, 0}, {0, 0}, INFINITY).error(), "radius must be finite");
  EXPECT_EQ(within_radius({0, 0}, {0, 0}, -1).error(), "radius must be non-negative");
}

TEST(LowerBounds, NeverExceedTheDistance) {
  testing::RandomShapes shapes(21);
  for (int i = 0; i < 3000; ++i) {
    geometry::Position a{shapes.uniform(-180, 180), shapes.uniform(-90, 90)};
    geometry::Position p{shapes.uniform(-180, 180), shapes.uniform(-90, 90)};
    // Near pairs too, where the bounds decide what gets measured.
    geometry::Position q = i % 2 ? geometry::Position{shapes.uniform(-180, 180), shapes.uniform(-90, 90)}
                                 : geometry::Position{std::remainder(p.lon + shapes.uniform(-2, 2), 360),
                                                      std::clamp(p.lat + shapes.uniform(-2, 2), -90.0, 90.0)};
    EXPECT_LE(point_pair_bound(p, q), geodesic_distance(p, q) * (1 + 1e-12))
        << p.lon << " " << p.lat << " " << q.lon << " " << q.lat;
    // Multiples of ten are even, so p and q are a near pair here and the segment between them is
    // short.
    if (i % 10 == 0) {
      EXPECT_LE(point_segment_bound(a, p, q).lower(), point_segment_distance(a, p, q) * (1 + 1e-9) + 1e-6);
    }
  }
}

TEST(PointSegmentDistance, AlongTheArc) {
  // A segment whose ends coincide is its end.
  EXPECT_NEAR(point_segment_distance({1, 1}, {2, 2}, {2, 2}), geodesic_distance({1, 1}, {2, 2}), 1e-6);
  // The foot of the perpendicular, not an end.
  EXPECT_NEAR(point_segment_distance({5, kTenMetres}, {0, 0}, {10, 0}), 10, 1e-3);
  // Beyond the end, the end.
  EXPECT_NEAR(point_segment_distance({12, 0}, {0, 0}, {10, 0}), geodesic_distance({12, 0}, {10, 0}), 1e-6);

  // The ends lie symmetrically about longitude 45, and the tangent of the middle's latitude is tan
  // 60 * sqrt 2, about 2.449, which gives 67.79 degrees.
  geometry::Position middle = arc_point({0, 60}, {90, 60}, 0.5);
  EXPECT_NEAR(middle.lon, 45, 1e-12);
  EXPECT_NEAR(middle.lat, 67.79234, 1e-5);
  // An arc of no length has no direction to follow, yet a fraction of it must still give the point
  // itself and not NaN.
  geometry::Position same = arc_point({3, 4}, {3, 4}, 0.7);
  EXPECT_NEAR(same.lon, 3, 1e-12);
  EXPECT_NEAR(same.lat, 4, 1e-12);
}

TEST(ShapeDistance, BoundedAndUnbounded) {
  geometry::Shape point = geometry::Point{{5, kTenMetres}};
  geometry::Shape line = geometry::LineString{{{0, 0}, {10, 0}}};
  // The distance is reported even though it is over the limit of 5.
  BoundedDistance five = shape_distance_within(point, line, 5);
  EXPECT_FALSE(five.within);
  EXPECT_NEAR(five.distance, 10, 1e-3);
  EXPECT_TRUE(shape_distance_within(point, line, 20).within);

  EXPECT_EQ(shape_distance(geometry::Point{{1, 2}}, geometry::Point{{1, 2}}), 0);
  EXPECT_NEAR(shape_distance(geometry::Point{{0, 0}}, geometry::Point{{0, 1}}), 110574.3886, 1e-3);
  // An empty shape is infinitely far away, so it is within no finite radius.
  EXPECT_EQ(shape_distance(geometry::LineString{}, geometry::Point{{0, 0}}), INFINITY);
  EXPECT_NEAR(shape_distance(point, line), 10, 1e-3);
  // Crossing lines are at distance 0 although no vertex touches the other.
  EXPECT_EQ(shape_distance(geometry::LineString{{{-1, -1}, {1, 1}}}, geometry::LineString{{{-1, 1}, {1, -1}}}), 0);
}

TEST(ShapeSegments, CloseOpenRingsOnce) {
  // The open ring gets a closing segment and the closed one already has it, so both count three.
  // With NaN the equal-looking ends compare unequal, and a closing segment is added to the two
  // that are there.
  EXPECT_EQ(ring_segments({{0, 0}, {1, 0}, {1, 1}}).size(), 3u);
  EXPECT_EQ(ring_segments({{0, 0}, {1, 0}, {1, 1}, {0, 0}}).size(), 3u);
  EXPECT_EQ(ring_segments({{NAN, 0}, {1, 0}, {NAN, 0}}).size(), 3u);  // NaN never equals
  EXPECT_EQ(ring_segments({{0, 0}}).size(), 0u);
  EXPECT_EQ(shape_segments(geometry::LineString{{{0, 0}, {1, 0}, {1, 1}}}).size(), 2u);
  EXPECT_EQ(shape_segments(geometry::MultiPoint{{{0, 0}, {1, 0}}}).size(), 0u);
  // Three segments for the first ring and two for the second, which runs to its other position and
  // back.
  EXPECT_EQ(shape_segments(geometry::Polygon{{{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}}}}).size(), 5u);
  EXPECT_EQ(shape_vertices(geometry::MultiPolygon{{{{{0, 0}, {1, 0}}}, {}, {{{2, 2}}}}}).size(), 3u);
}

TEST(DWithinBoxRejects, MeasuresTheLongitudeGapAroundTheCircle) {
  // At the equator a degree of longitude is about 111,319 metres. A gap of 1 degree therefore
  // rejects at 100,000 but not at 112,000, 5 degrees is about 556,600 and stays within 560,000,
  // and 15 degrees is about 1,669,800 and lies beyond 1,500,000.
  struct Case {
    geometry::Shape a, b;
    double metres;
    bool rejects;
  } cases[] = {
      // Across the antimeridian the gap is 1 degree, not 358.
      {geometry::LineString{{{179, 0}, {179.5, 0}}}, geometry::LineString{{{-179.5, 0}, {-179, 0}}}, 100'000, true},
      {geometry::LineString{{{179, 0}, {179.5, 0}}}, geometry::LineString{{{-179.5, 0}, {-179, 0}}}, 112'000, false},
      // Boxes that overlap through (0, 0) while one gap below -180 wraps large.
      {geometry::MultiPoint{{{0, 0}, {100, 0}}}, geometry::MultiPoint{{{-90, 0}, {0, 0}}}, 1e-6, false},
      // 5 degrees apart going west of the first box, not 170 going east.
      {geometry::LineString{{{0, 0}, {20, 0}}}, geometry::LineString{{{-170, 0}, {-5, 0}}}, 560'000, false},
      {geometry::LineString{{{10, 0}, {20, 0}}}, geometry::LineString{{{-10, 0}, {-5, 0}}}, 1'500'000, true},
      // Never rejected: no box, or wider than 180 degrees.
      {geometry::LineString{}, geometry::Point{{0, 0}}, 0, false},
      {geometry::LineString{{{-100, 0}, {100, 0}}}, geometry::Point{{150, 60}}, 0, false},
      {geometry::Point{{NAN, NAN}}, geometry::Point{{0, 0}}, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dwithin_box_rejects(c.a, c.b, c.metres), c.rejects) << c.metres;
    // Swapping the shapes must not change the answer, although the gap is then measured from the
    // other box.
    EXPECT_EQ(dwithin_box_rejects(c.b, c.a, c.metres), c.rejects) << c.metres;
  }
}

TEST(DWithinBoxRejects, NeverRejectsAPairWithinTheRadius) {
  testing::RandomShapes shapes(33);
  for (int i = 0; i < 400; ++i) {
    geometry::Shape a = shapes.geographic(), b = shapes.geographic();
    double d = shape_distance(a, b);
    // A distance that is not finite gives no radius to try.
    if (!std::isfinite(d)) continue;
    // The radius is barely larger than the measured distance, the tightest case in which a
    // rejection would lose a match.
    EXPECT_FALSE(dwithin_box_rejects(a, b, d * (1 + 1e-9) + 1e-6)) << i;
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial
