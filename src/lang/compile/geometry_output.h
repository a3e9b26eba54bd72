// The geometry output functions of row expressions: a row value read as a
// geometry, and ST_AsBinary, ST_AsEWKB, ST_AsText, ST_AsEWKT, ST_AsGeoJSON,
// ST_X, ST_Y and ST_SRID of it. Storage is WGS84 only, so the SRID is 4326.
#pragma once

#include "core/engine/geometry/shape.h"
#include "lang/lang_error.h"
#include "lang/sql/row_expr.h"
#include "lang/value/row_value.h"

namespace dravino::lang::compile {

// Text through parse_geometry_text, JSON through parse_geojson (their errors
// unchanged); any other value is Parameter "{func}() takes a geometry and the
// row holds {debug}". Null and Missing never reach it.
LangResult<engine::geometry::Shape> row_value_geometry(const value::RowValue& value, const sql::GeoOutput& func);

// Hexadecimal (E)WKB, (E)WKT or GeoJSON text, a coordinate of a Point, or
// the SRID. ST_X and ST_Y of another shape are Parameter "{func}() takes a
// Point, as it does in PostGIS".
LangResult<value::RowValue> apply_geo_func(const sql::GeoOutput& func, const engine::geometry::Shape& shape);

}  // namespace dravino::lang::compile
