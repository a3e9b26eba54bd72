#include "support/random_shape.h"

#include <bit>
#include <cmath>
#include <limits>

namespace dravino::testing {

using namespace engine::index::spatial;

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

}  // namespace dravino::testing
