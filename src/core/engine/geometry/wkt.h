// Well-known text (OGC) of the six two-dimensional shapes, and its extended
// form with an "SRID=n;" prefix. Type words are read in any case; white space
// inside the text is ASCII (space, tab, LF, FF, CR). Errors with a position
// read "WKT at byte {}: {}", the offset counted from the geometry text after
// trimming and after any SRID prefix.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/engine/geometry/shape.h"
#include "core/engine/geometry/srid.h"

namespace dravino::engine::geometry {

// POINT(1 2), LINESTRING(..), ..., MULTIPOLYGON(((..))); coordinates with at
// most 15 decimals, rings closed, no spaces beside commas or parentheses.
std::string write_wkt(const Shape& shape);

// Reads WKT or EWKT. Lines have two positions or more, rings four or more
// and closed, coordinates finite; EMPTY, Z/M and collections are refused.
// The SRID of a prefix is handed back unchecked. The error is the bare
// message.
std::expected<SridShape, std::string> read_wkt(std::string_view text);

}  // namespace dravino::engine::geometry
