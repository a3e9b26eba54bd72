// Driver of the independent check of the geometry filter box
// (geometry_filter_vs_geographiclib.py). Reads one request a line, fields
// separated by tabs: a predicate ("intersects" or "dwithin"), a WKT shape
// and the DWithin metres; answers the f64 box of geometry_filter_box, then
// the f32 box of prepare_geometry_filter, eight numbers in the order west,
// east, south, north twice, each with 17 significant digits (an f32 is
// written as the double it converts to exactly), or "error" and its text.
#include <fmt/format.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/geometry/wkt.h"
#include "core/engine/query/geometry_filter.h"

namespace geometry_filter_driver {

namespace {

using namespace dravino::engine;
using index::spatial::GeometryPredicate;

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  return fields;
}

std::string answer(const std::vector<std::string>& f) {
  auto read = geometry::read_wkt(f.at(1));
  if (!read) throw std::runtime_error(f.at(1) + ": " + read.error());
  GeometryPredicate predicate{GeometryPredicate::Intersects{read->shape}};
  if (f.at(0) == "dwithin") predicate = {GeometryPredicate::DWithin{read->shape, std::stod(f.at(2))}};
  auto box = query::geometry_filter_box(predicate);
  auto cover = query::prepare_geometry_filter(predicate);
  if (!box || !cover) return "error " + (box ? cover.error() : box.error()).display();
  const auto& b = cover->box;
  return fmt::format("{:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g} {:.17g}", box->west, box->east,
                     box->south, box->north, double{b.west}, double{b.east}, double{b.south}, double{b.north});
}

}  // namespace

int driver_main(int, char**) {
  for (std::string line; std::getline(std::cin, line);) std::cout << answer(split(line, '\t')) << '\n';
  return 0;
}

}  // namespace geometry_filter_driver
