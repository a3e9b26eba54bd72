// Seeded random shapes for the geometry codec tests, the GEOS comparison and
// the spatial measures, predicates and index.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>

#include "core/engine/geometry/shape.h"

namespace dravino::testing {

// About ten metres of latitude, in degrees.
inline constexpr double kTenMetres = 10 / 110574.2727;

// The shape a WKT text reads as; a text that does not read fails the test
// and gives an empty shape.
engine::geometry::Shape shape_of_wkt(std::string_view text);

class RandomShapes {
 public:
  explicit RandomShapes(uint64_t seed) : rng_(seed) {}

  // A shape every reader accepts: finite coordinates of at most six
  // decimals inside the WGS84 ranges (so text round trips are exact), lines
  // of two positions or more, closed rings of four or more, no empty list.
  engine::geometry::Shape readable();

  // Any value the type can hold: empty lists, open rings, negative zero,
  // infinities and NaNs with payloads.
  engine::geometry::Shape arbitrary();

  // A shape on the Earth for the measures, predicates and index: coordinates
  // of full precision inside the WGS84 ranges; lines that are short, wide,
  // long at high latitudes or across the antimeridian; polygons that are
  // star-shaped spherical rings (either orientation, sometimes with a hole),
  // some around a pole, none holding more than a third of the sphere.
  engine::geometry::Shape geographic();

  // A uniform number in [lo, hi).
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  std::mt19937_64& rng() { return rng_; }

 private:
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  double decimal(double limit);
  double any_double();
  engine::geometry::PositionList geographic_line();
  engine::geometry::PositionLists geographic_polygon();

  std::mt19937_64 rng_;
};

}  // namespace dravino::testing
