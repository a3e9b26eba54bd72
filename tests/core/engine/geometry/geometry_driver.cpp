// Driver of the GEOS comparison (geometry_vs_geos.py).
//   geometry_driver write SEED COUNT
//     one line per seeded random shape: WKT, then WKB hex little-endian,
//     big-endian and EWKB little-endian, tab-separated
//   geometry_driver read
//     for each input line "WKT<tab>WKB hex", the little-endian WKB hex of
//     what each was read as, tab-separated, or "error: " and the message
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "core/engine/geometry/wkb.h"
#include "core/engine/geometry/wkt.h"
#include "lang/value/geometry_text.h"
#include "support/random_shape.h"

namespace geometry_driver {

namespace {

using namespace dravino::engine::geometry;
using namespace dravino::engine::geometry;
using dravino::lang::LangResult;

std::string wkb_hex(const Shape& shape, ByteOrder order, bool ewkb) {
  std::vector<uint8_t> bytes;
  write_wkb(bytes, order, shape, ewkb);
  std::string hex;
  for (uint8_t b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string outcome(const LangResult<Shape>& r) {
  return r ? wkb_hex(*r, ByteOrder::Little, false) : "error: " + r.error().display();
}

}  // namespace

int driver_main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) {
    dravino::testing::RandomShapes shapes(std::stoull(argv[2]));
    for (unsigned long n = std::stoul(argv[3]); n > 0; --n) {
      Shape s = shapes.readable();
      fmt::print("{}\t{}\t{}\t{}\n", write_wkt(s), wkb_hex(s, ByteOrder::Little, false),
                 wkb_hex(s, ByteOrder::Big, false), wkb_hex(s, ByteOrder::Little, true));
    }
    return 0;
  }
  if (mode == "read" && argc == 2) {
    std::string line;
    while (std::getline(std::cin, line)) {
      size_t tab = line.find('\t');
      std::string text = line.substr(0, tab);
      std::string hex = tab == std::string::npos ? "" : line.substr(tab + 1);
      fmt::print("{}\t{}\n", outcome(dravino::lang::value::parse_wkt(text)), outcome(dravino::lang::value::parse_hex_wkb(hex)));
    }
    return 0;
  }
  std::fprintf(stderr, "usage: geometry_driver write SEED COUNT | geometry_driver read\n");
  return 2;
}

}  // namespace geometry_driver
