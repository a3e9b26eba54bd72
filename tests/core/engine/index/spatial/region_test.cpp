/*
 * Checks how a search area becomes ranges of Hilbert index. A circle is first turned into a
 * longitude and latitude box, which is then covered by ranges; PointFilter joins these steps and
 * also accepts a box directly. A box whose west exceeds its east crosses the antimeridian, and
 * both the code and the checks rely on that reading. A cover may hold too much but must not miss a
 * point of the area, so the random tests look for points left out. Other tests fix the order of
 * refusals and feed in extreme numbers.
 */
#include "core/engine/index/spatial/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/point_filter.h"

namespace dravino::engine::index::spatial {
namespace {

// The cover that stands for giving up on precision: one range over the whole grid.
const std::vector<HilbertRange> kWhole{WHOLE_POINT_GRID};

// Both ends count as inside. The scan is linear and does not depend on the ranges being sorted.
bool covers(const std::vector<HilbertRange>& ranges, uint64_t h) {
  for (const HilbertRange& r : ranges) {
    if (r.lo <= h && h <= r.hi) return true;
  }
  return false;
}

TEST(RadiusBounds, BoxesOfCircles) {
  // Even a zero radius is padded by 1e-10 degrees on each side, so the box has some width around
  // its centre. Longitudes get a tolerance for rounding, while latitudes must match exactly.
  auto zero = radius_bounds(10, 20, 0);
  ASSERT_TRUE(zero);
  EXPECT_NEAR(zero->west, 10 - 1e-10, 1e-13);
  EXPECT_NEAR(zero->east, 10 + 1e-10, 1e-13);
  EXPECT_EQ(zero->south, 20 - 1e-10);
  EXPECT_EQ(zero->north, 20 + 1e-10);
  EXPECT_LT(zero->west, 10);
  EXPECT_GT(zero->east, 10);

  // Half the circumference of the least-curvature sphere is the whole Earth.
  auto whole = radius_bounds(10, 20, 3.141592653589793 * 6335439.3272928195);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (LonLatBox{-180, 180, -90, 90}));
  // Seen from the equator this radius is about 90.5 degrees of arc on the sphere used above, just
  // past both poles.
  auto poles = radius_bounds(0, 0, 10'010'000);
  ASSERT_TRUE(poles);
  EXPECT_EQ(*poles, (LonLatBox{-180, 180, -90, 90}));

  // Across the antimeridian: west just below 180, east just above -180.
  auto across = radius_bounds(179.999, 0, 1000);
  ASSERT_TRUE(across);
  // 1000 m is about 0.009 degrees here, so the box runs from about 179.990 to 180.008, and the
  // latter folds to -179.992.
  EXPECT_GT(across->west, 179.98);
  EXPECT_LT(across->east, -179.98);

  // Reaching a pole takes every longitude.
  auto polar = radius_bounds(30, 89, 200'000);
  // 200 km is about 1.8 degrees, which from latitude 89 goes over the pole; the north side stops
  // at 90.
  ASSERT_TRUE(polar);
  EXPECT_EQ(polar->west, -180);
  EXPECT_EQ(polar->east, 180);
  EXPECT_EQ(polar->north, 90);
}

TEST(RadiusBounds, HoldEveryPointWithinTheRadius) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-89, 89), unit(0, 1);
  for (int i = 0; i < 300; ++i) {
    geometry::Position centre{lon(rng), lat(rng)};
    // Radii run from 10 m to 1000 km, spread evenly by order of magnitude so that small ones are
    // tried as often as large ones.
    double metres = std::pow(10, 1 + 5 * unit(rng));
    auto box = radius_bounds(centre.lon, centre.lat, metres);
    ASSERT_TRUE(box);
    for (int j = 0; j < 20; ++j) {
      // A point a random way out on a circle of the radius.
      double bearing = unit(rng) * 2 * 3.141592653589793, r = metres / 6371000 * unit(rng);
      // The usual destination formula on a sphere: start at the centre, go r radians along the
      // bearing. It gives the latitude, and the next statement the longitude.
      double la = std::asin(std::sin(centre.lat * 0.017453292519943295) * std::cos(r) +
                            std::cos(centre.lat * 0.017453292519943295) * std::sin(r) * std::cos(bearing));
      double lo = centre.lon * 0.017453292519943295 +
                  std::atan2(std::sin(bearing) * std::sin(r) * std::cos(centre.lat * 0.017453292519943295),
                             std::cos(r) - std::sin(centre.lat * 0.017453292519943295) * std::sin(la));
      // Folds the longitude into [-180, 180], since a path over the antimeridian can leave that
      // range.
      geometry::Position p{std::remainder(lo * 57.29577951308232, 360), la * 57.29577951308232};
      // The point was placed on a sphere but the radius is judged by geodesic distance, so a point
      // near the rim may really lie outside. Such a point says nothing about the box.
      if (geodesic_distance(centre, p) > metres) continue;
      EXPECT_GE(p.lat, box->south);
      EXPECT_LE(p.lat, box->north);
      // When west exceeds east the box is the two strips next to the antimeridian, so passing
      // either bound is enough.
      bool in_lon =
          box->west <= box->east ? box->west <= p.lon && p.lon <= box->east : p.lon >= box->west || p.lon <= box->east;
      EXPECT_TRUE(in_lon) << centre.lon << " " << centre.lat << " " << metres << " " << p.lon;
    }
  }
}

// Pins which message wins when several would apply. The radius is checked first, for being finite
// and then for its sign, and the longitudes come before the latitudes.
TEST(RadiusBounds, RefusalsComeInTheirOrder) {
  struct Case {
    double lon, lat, metres;
    std::string_view text;
  } cases[] = {
      {0, 0, NAN, "radius must be finite"},
      {0, 0, INFINITY, "radius must be finite"},
      {0, 0, -1, "radius must be non-negative"},
      {0, 95, 10, "latitude is outside [-90, 90]"},
      {NAN, 0, 10, "longitude must be finite"},
      {0, NAN, 10, "longitude must be finite"},  // a NaN latitude spoils the longitudes first
  };
  for (const Case& c : cases) {
    auto box = radius_bounds(c.lon, c.lat, c.metres);
    ASSERT_FALSE(box) << c.text;
    EXPECT_EQ(box.error(), c.text);
  }
  // Negative zero compares equal to zero, so it passes the sign check.
  EXPECT_TRUE(radius_bounds(0, 0, -0.0));
  // The centre's longitude is folded back, not refused.
  auto folded = radius_bounds(370, 0, 10);
  ASSERT_TRUE(folded);
  EXPECT_NEAR(folded->west, 10, 1e-3);
}

// West above east is accepted as a crossing of the antimeridian, but south above north is an
// error. Longitudes are checked before latitudes, so the box with NaN in both reports the
// longitude.
TEST(ValidatePointBox, ChecksInOrder) {
  struct Case {
    double w, e, s, n;
    std::string_view text;  // empty: accepted
  } cases[] = {
      {170, -170, 0, 10, ""},
      {0, 10, 20, 10, "south latitude exceeds north latitude"},
      {0, 181, 0, 10, "longitude is outside [-180, 180]"},
      {NAN, 0, NAN, 100, "longitude must be finite"},
      {0, INFINITY, 0, 0, "longitude must be finite"},
      {0, 0, -INFINITY, 0, "latitude must be finite"},
      {0, 0, 0, 90.5, "latitude is outside [-90, 90]"},
  };
  for (const Case& c : cases) {
    auto box = validate_point_box(c.w, c.e, c.s, c.n);
    if (c.text.empty()) {
      ASSERT_TRUE(box);
      // An accepted box comes back with its numbers unchanged; the crossing from 170 to -170 is
      // not rewritten.
      EXPECT_EQ(*box, (LonLatBox{c.w, c.e, c.s, c.n}));
    } else {
      ASSERT_FALSE(box);
      EXPECT_EQ(box.error(), c.text);
    }
  }
}

TEST(HilbertRangesForBox, SplitsAtTheAntimeridian) {
  // A box of full width gives the whole grid, although its latitudes span just one degree.
  EXPECT_EQ(hilbert_ranges_for_box({-180, 180, 10, 11}, 64), kWhole);

  LonLatBox across{179.5, -179.5, 10, 11};
  // The expected cover is built from the two halves, 179.5 to 180 and -180 to -179.5, with the
  // full budget of 64 for each. The halves must then be sorted and merged, because their ranges
  // can interleave along the curve.
  std::vector<HilbertRange> expected = cover_box_with_ranges(16, 64, 179.5, 180, 10, 11);
  std::vector<HilbertRange> east = cover_box_with_ranges(16, 64, -180, -179.5, 10, 11);
  expected.insert(expected.end(), east.begin(), east.end());
  sort_and_merge_ranges(expected);
  EXPECT_EQ(hilbert_ranges_for_box(across, 64), expected);

  // Touching -180 also covers the column of 180, and the other way round.
  std::vector<HilbertRange> west_edge = hilbert_ranges_for_box({-180, 10, 0, 1}, 8);
  // 180 and -180 are one meridian but fall in the last and the first column of the grid, so an
  // area touching one has to include the other.
  EXPECT_TRUE(covers(west_edge, point_hilbert_index(180, 0.5)));
  std::vector<HilbertRange> east_edge = hilbert_ranges_for_box({10, 180, 0, 1}, 8);
  EXPECT_TRUE(covers(east_edge, point_hilbert_index(-180, 0.5)));
}

TEST(HilbertRangesForBox, CoverEveryPointOfTheBox) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90), unit(0, 1);
  for (int i = 0; i < 200; ++i) {
    // The two longitudes are drawn independently, so many of these boxes cross the antimeridian;
    // latitudes have no such reading and are swapped into order below.
    LonLatBox box{lon(rng), lon(rng), lat(rng), lat(rng)};
    if (box.south > box.north) std::swap(box.south, box.north);
    if (i % 2) box.east = std::min(180.0, box.west + unit(rng) * 3);  // small ones too
    std::vector<HilbertRange> ranges = hilbert_ranges_for_box(box, 8);
    // The budget passed is 8, yet the check allows up to 64 ranges, so a caller should not take
    // the budget for a strict limit.
    ASSERT_TRUE(ranges.size() <= 64 || ranges == kWhole);
    for (int j = 0; j < 50; ++j) {
      double la = box.south + (box.north - box.south) * unit(rng);
      // For a crossing box the width goes the other way round: from 170 to -170 it is 360 - 340 =
      // 20 degrees. A point 15 degrees in is then 185, which folds to -175.
      double span = box.west <= box.east ? box.east - box.west : 360 - (box.west - box.east);
      double lo = std::remainder(box.west + span * unit(rng), 360);
      EXPECT_TRUE(covers(ranges, point_hilbert_index(lo, la)));
    }
  }
}

TEST(HilbertRangesForBox, BadNumbersGiveACoverOrATextNeverAFault) {
  const double odd[] = {NAN, INFINITY, -INFINITY, 1e308, -1e308, 181, -91, -0.0, 0, 180, -180, 90, -90, 5e-324};
  for (double a : odd) {
    for (double b : odd) {
      for (const LonLatBox& box : {LonLatBox{a, b, -10, 10}, LonLatBox{-10, 10, a, b}, LonLatBox{a, 0, b, 5}}) {
        std::vector<HilbertRange> ranges = hilbert_ranges_for_box(box, 64);
        EXPECT_LE(ranges.size(), 64u);
        // Ranges must come sorted with at least one uncovered index between neighbours; touching
        // ones should have been merged. Starting at 1 also makes an empty cover pass.
        for (size_t i = 1; i < ranges.size(); ++i) EXPECT_LT(ranges[i - 1].hi + 1, ranges[i].lo);
      }
      auto bounds = radius_bounds(a, b, 1000);
      // Some of these inputs are refused, which is fine; the bounds are checked only when there
      // are any.
      if (bounds) {
        EXPECT_LE(bounds->south, bounds->north);
        EXPECT_LE(std::fabs(bounds->west), 180);
      }
      (void)validate_point_box(a, b, a, b);
      (void)radius_bounds(0, 0, a);
    }
  }
}

TEST(PointFilter, Covers) {
  // Radius takes the metres first and then longitude and latitude, unlike radius_bounds. A factor
  // of 3.2 is just above pi, so the circle takes in the whole Earth.
  auto world = PointFilter{PointFilter::Radius{3.2 * 6335439.3272928195, 0, 0}}.cover();
  ASSERT_TRUE(world);
  EXPECT_EQ(world->ranges, kWhole);
  // The flag tells a caller that the ranges no longer narrow anything down.
  EXPECT_TRUE(world->fallback_world);

  auto small = PointFilter{PointFilter::Radius{500, 13.4, 52.5}}.cover();
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->fallback_world);
  EXPECT_TRUE(covers(small->ranges, point_hilbert_index(13.4, 52.5)));

  auto box = PointFilter{PointFilter::Bbox{{170, -170, 0, 10}}}.cover();
  ASSERT_TRUE(box);
  // Crossing the antimeridian alone does not cause the fallback: the cover still consists of the
  // two sides, tested below with a point on each.
  EXPECT_FALSE(box->fallback_world);
  EXPECT_TRUE(covers(box->ranges, point_hilbert_index(175, 5)));
  EXPECT_TRUE(covers(box->ranges, point_hilbert_index(-175, 5)));

  auto refused = PointFilter{PointFilter::Radius{-1, 0, 0}}.cover();
  ASSERT_FALSE(refused);
  // radius_bounds gives a bare text; here the same text arrives inside an Error marked as invalid
  // input.
  EXPECT_EQ(refused.error().kind(), Error::Kind::InvalidInput);
  EXPECT_EQ(refused.error().message(), "radius must be non-negative");
  // A box is covered unchecked: nothing, when its south lies above its north.
  auto inverted = PointFilter{PointFilter::Bbox{{0, 1, 10, 5}}}.cover();
  ASSERT_TRUE(inverted);
  // An empty cover is a success that matches nothing, so a caller must not mistake it for an error
  // or for the whole world.
  EXPECT_TRUE(inverted->ranges.empty());
}

}  // namespace
}  // namespace dravino::engine::index::spatial
