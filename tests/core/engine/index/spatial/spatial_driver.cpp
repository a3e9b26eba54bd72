// Driver of the independent check of the measures, predicates and arc box
// (spatial_vs_geographiclib.py). Reads one request a line, fields separated
// by tabs, numbers separated by spaces, and answers one line each:
//   distance  LON1 LAT1 LON2 LAT2         geodesic_distance
//   segment   ALON ALAT PLON PLAT QLON QLAT  point_segment_distance
//   ring      X Y  WKT                     point_in_ring_closed and _open on
//                                          the polygon's first ring, 0 or 1
//   sphering  LON LAT  WKT                 point_in_ring_spheroidal on the
//                                          polygon's first ring, the boundary
//                                          not counted, 0 or 1
//   within    WKT  WKT                     shape_within_planar
//   bbox      WKT  WKT                     bbox_overlap_float4
//   arcbox    WKT                          arc_bounding_box: minlon maxlon
//                                          minlat maxlat
// Numbers are written with 17 significant digits.
#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/geometry/wkt.h"
#include "core/engine/index/spatial/arc_box.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/predicates.h"
#include "core/engine/index/spatial/ring_tests.h"
#include "core/engine/index/spatial/shape_distance.h"

namespace spatial_driver {

namespace {

using namespace dravino::engine::geometry;
using namespace dravino::engine::geometry;
using namespace dravino::engine::index::spatial;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

std::vector<double> numbers(const std::string& field) {
  std::vector<double> out;
  for (const std::string& n : split(field, ' ')) out.push_back(std::stod(n));
  return out;
}

Shape shape(const std::string& text) {
  auto read = read_wkt(text);
  if (!read) throw std::runtime_error(text + ": " + read.error());
  return read->shape;
}

std::string answer(const std::vector<std::string>& f) {
  const std::string& op = f.at(0);
  if (op == "distance") {
    std::vector<double> v = numbers(f.at(1));
    return fmt::format("{:.17g}", geodesic_distance({v.at(0), v.at(1)}, {v.at(2), v.at(3)}));
  }
  if (op == "segment") {
    std::vector<double> v = numbers(f.at(1));
    return fmt::format("{:.17g}", point_segment_distance({v.at(0), v.at(1)}, {v.at(2), v.at(3)}, {v.at(4), v.at(5)}));
  }
  if (op == "ring") {
    std::vector<double> v = numbers(f.at(1));
    Shape polygon = shape(f.at(2));
    const PositionList& ring = std::get<Polygon>(polygon).rings.at(0);
    Position p{v.at(0), v.at(1)};
    return fmt::format("{} {}", int(point_in_ring_closed(p, ring)), int(point_in_ring_open(p, ring)));
  }
  if (op == "sphering") {
    std::vector<double> v = numbers(f.at(1));
    Shape polygon = shape(f.at(2));
    return fmt::format("{}", int(point_in_ring_spheroidal({v.at(0), v.at(1)}, std::get<Polygon>(polygon).rings.at(0),
                                                          false)));
  }
  if (op == "within") return fmt::format("{}", int(shape_within_planar(shape(f.at(1)), shape(f.at(2)))));
  if (op == "bbox") return fmt::format("{}", int(bbox_overlap_float4(shape(f.at(1)), shape(f.at(2)))));
  if (op == "arcbox") {
    BoundingBox b = *arc_bounding_box(shape(f.at(1)));
    return fmt::format("{:.17g} {:.17g} {:.17g} {:.17g}", b.minlon, b.maxlon, b.minlat, b.maxlat);
  }
  throw std::runtime_error("unknown request " + op);
}

}  // namespace

int driver_main(int, char**) {
  try {
    for (std::string line; std::getline(std::cin, line);) fmt::print("{}\n", answer(split(line, '\t')));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "spatial_driver: %s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace spatial_driver
