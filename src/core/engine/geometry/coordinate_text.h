// The text of one coordinate in WKT and GeoJSON output: the shortest decimal
// text that reads back to the same f64, in plain notation, rounded half up to
// at most `decimals` digits after the point, and never a negative zero.
// Non-finite values, which no reader admits, are written inf, -inf and nan.
#pragma once

#include <string>

namespace dravino::engine::geometry {

std::string coordinate_text(double x, int decimals);

}  // namespace dravino::engine::geometry
