/*
 * Draws test shapes from one seeded generator, so a seed replays its shapes as long as the draws
 * keep their number and order. The three public draws pick a kind of shape and fill it: one from
 * short decimals, one from raw bit patterns with lists that may be empty, one from points laid out
 * on a sphere. The spherical shapes step from point to point with `destination`, which keeps
 * longitudes wrapped into one turn.
 */
#include "support/random_shape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/engine/geometry/wkt.h"

namespace dravino::testing {

using namespace engine::geometry;

// Draws a whole number and divides it by a power of ten, so the value is the double nearest to a
// short decimal. With limit 90 and scale 100 the draw lies in -9000..9000, and -1234 gives -12.34;
// both limits can come up.
double RandomShapes::decimal(double limit) {
  static constexpr double kScales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  double scale = kScales[below(7)];
  auto range = static_cast<int64_t>(limit * scale);
  double v = static_cast<double>(std::uniform_int_distribution<int64_t>(-range, range)(rng_)) / scale;
  return v == 0 ? 0.0 : v;  // never a negative zero: text forms drop its sign
}

double RandomShapes::any_double() {
  switch (below(6)) {
    case 0: return -0.0;
    case 1: return below(2) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    // The constant sets all exponent bits and the mask fills the 52 mantissa bits at random. The
    // final 1 keeps the mantissa from being zero, which would make the value infinity instead of a
    // NaN.
    case 2: return std::bit_cast<double>(uint64_t{0x7FF0000000000000} | (rng_() & 0x000FFFFFFFFFFFFF) | 1);
    case 3: return std::bit_cast<double>(rng_());
    default: return decimal(180);
  }
}

Shape RandomShapes::readable() {
  auto position = [&] { return Position{decimal(180), decimal(90)}; };
  auto line = [&] {
    PositionList l(2 + below(4));
    for (Position& p : l) p = position();
    return l;
  };
  // Draws 3 to 6 positions and repeats the first, so a ring holds 4 to 7. The positions are
  // independent of each other, so a ring may cross itself: these shapes are for reading and
  // writing, not for measuring.
  auto ring = [&] {
    PositionList r(3 + below(4));
    for (Position& p : r) p = position();
    r.push_back(r.front());
    return r;
  };
  auto rings = [&] {
    PositionLists rs(1 + below(3));
    for (PositionList& r : rs) r = ring();
    return rs;
  };
  switch (below(6)) {
    case 0: return Point{position()};
    case 1: return LineString{line()};
    case 2: return Polygon{rings()};
    case 3: {
      PositionList points(1 + below(4));
      for (Position& p : points) p = position();
      return MultiPoint{points};
    }
    case 4: {
      PositionLists lines(1 + below(3));
      for (PositionList& l : lines) l = line();
      return MultiLineString{lines};
    }
    default: {
      std::vector<PositionLists> polygons(1 + below(3));
      for (PositionLists& p : polygons) p = rings();
      return MultiPolygon{polygons};
    }
  }
}

Shape RandomShapes::arbitrary() {
  auto position = [&] { return Position{any_double(), any_double()}; };
  // Sizes start at zero here, so lists, rings and whole polygons may be empty, and no ring is
  // closed on purpose.
  auto list = [&] {
    PositionList l(below(4));
    for (Position& p : l) p = position();
    return l;
  };
  auto lists = [&] {
    PositionLists ls(below(3));
    for (PositionList& l : ls) l = list();
    return ls;
  };
  switch (below(6)) {
    case 0: return Point{position()};
    case 1: return LineString{list()};
    case 2: return Polygon{lists()};
    case 3: return MultiPoint{list()};
    case 4: return MultiLineString{lists()};
    default: {
      std::vector<PositionLists> polygons(below(3));
      for (PositionLists& p : polygons) p = lists();
      return MultiPolygon{polygons};
    }
  }
}

namespace {

constexpr double kDegree = 0.017453292519943295;

// Brings a longitude into [-180, 180). `fmod` keeps the sign of its first argument, hence the
// correction: -190 becomes -10, then 350, then 170. Exactly 180 comes out as -180.
double wrapped(double lon) {
  lon = std::fmod(lon + 180, 360);
  if (lon < 0) lon += 360;
  return lon - 180;
}

// The point `distance` degrees from `centre` along the great circle leaving
// it at `bearing` degrees east of north.
Position destination(const Position& centre, double bearing, double distance) {
  double lat0 = centre.lat * kDegree, b = bearing * kDegree, r = distance * kDegree;
  // At a pole every direction runs along a meridian, so the bearing only shifts the longitude and
  // the distance comes straight off the latitude: 30 degrees from the north pole is 60, from the
  // south pole -60. The general formula would lean on a cosine that is zero but for rounding.
  if (std::fabs(centre.lat) == 90)
    return {wrapped(centre.lon + bearing), centre.lat > 0 ? 90 - distance : distance - 90};
  // Rounding can push the sine slightly beyond 1 near a pole, and `asin` would then return NaN;
  // the clamp prevents that.
  double lat =
      std::asin(std::clamp(std::sin(lat0) * std::cos(r) + std::cos(lat0) * std::sin(r) * std::cos(b), -1.0, 1.0));
  double lon = centre.lon * kDegree +
               std::atan2(std::sin(b) * std::sin(r) * std::cos(lat0), std::cos(r) - std::sin(lat0) * std::sin(lat));
  return {wrapped(lon / kDegree), lat / kDegree};
}

}  // namespace

PositionList RandomShapes::geographic_line() {
  PositionList line(2 + below(4));
  switch (below(4)) {
    case 0: {  // short steps anywhere
      line[0] = {uniform(-180, 180), uniform(-89, 89)};
      for (size_t i = 1; i < line.size(); ++i) line[i] = destination(line[i - 1], uniform(0, 360), uniform(0, 1));
      break;
    }
    case 1: {  // wide steps
      line[0] = {uniform(-180, 180), uniform(-80, 80)};
      for (size_t i = 1; i < line.size(); ++i) line[i] = destination(line[i - 1], uniform(0, 360), uniform(1, 120));
      break;
    }
    case 2: {  // long segments at high latitudes, where arcs bulge most
      double hemisphere = below(2) ? 1 : -1;
      for (Position& p : line) p = {uniform(-180, 180), hemisphere * uniform(50, 89.9)};
      break;
    }
    default: {  // across the antimeridian
      for (size_t i = 0; i < line.size(); ++i) {
        // Even positions fall in -180..-170 and odd ones in 170..180, so each segment's short way
        // round crosses the antimeridian and spans at most 20 degrees of longitude.
        double side = i % 2 ? 1 : -1;
        line[i] = {side * uniform(170, 180), uniform(-70, 70)};
      }
      break;
    }
  }
  return line;
}

PositionLists RandomShapes::geographic_polygon() {
  Position centre{uniform(-180, 180), uniform(-85, 85)};
  double radius = below(3) ? uniform(0.01, 3) : uniform(3, 40);
  // Replaces both the centre and the radius drawn above. Those draws are still spent, so the
  // generator moves on by them either way.
  if (below(5) == 0) {  // around a pole
    centre = {uniform(-180, 180), below(2) ? 90.0 : -90.0};
    radius = uniform(1, 50);
  }
  auto ring = [&](double scale) {
    size_t n = 3 + below(6);
    double start = uniform(0, 360);
    double direction = below(2) ? 1 : -1;
    PositionList r;
    for (size_t i = 0; i < n; ++i) {
      // Vertex i gets its own slice of 360/n degrees and lands in the first five sixths of it, so
      // bearings keep turning one way and neighbours stay at least 60/n degrees apart. With n = 4,
      // vertex 1 lies 90 to 165 degrees from the start and vertex 2 begins at 180.
      double bearing = start + direction * (360.0 * static_cast<double>(i) + uniform(0, 300)) / static_cast<double>(n);
      r.push_back(destination(centre, bearing, scale * radius * uniform(0.5, 1)));
    }
    r.push_back(r.front());
    return r;
  };
  PositionLists rings{ring(1)};
  // The hole shares the centre; its vertices lie within a quarter of the radius, while the outer
  // ring's lie at half of it or beyond.
  if (below(4) == 0) rings.push_back(ring(0.25));
  return rings;
}

Shape RandomShapes::geographic() {
  switch (below(7)) {
    case 0: return Point{{uniform(-180, 180), uniform(-90, 90)}};
    case 1:
    case 2: return LineString{geographic_line()};
    case 3:
    case 4: return Polygon{geographic_polygon()};
    case 5: return MultiLineString{{geographic_line(), geographic_line()}};
    default: return MultiPolygon{{geographic_polygon(), geographic_polygon()}};
  }
}

Shape shape_of_wkt(std::string_view text) {
  auto read = read_wkt(text);
  // `ADD_FAILURE` marks the test failed without leaving the function, so a value must still be
  // returned and the caller runs on with the empty shape.
  if (!read) ADD_FAILURE() << text << ": " << read.error();
  return read ? read->shape : Shape{};
}

}  // namespace dravino::testing
