/*
 * Turns a stored row value into a geometry shape and renders a shape as one output value. The two
 * functions chain: the shape row_value_geometry parses from text or JSON is what apply_geo_func
 * takes, switching on the function's kind to write text or a number. Both receive the same
 * GeoOutput, so an error can name the function the query called. No state is kept between calls.
 */
#include "lang/compile/geometry_output.h"

#include <fmt/format.h>

#include "core/engine/geometry/geojson.h"
#include "core/engine/geometry/srid.h"
#include "core/engine/geometry/wkb.h"
#include "core/engine/geometry/wkt.h"
#include "lang/compile/row_expr.h"
#include "lang/value/geometry_text.h"
#include "lang/value/hex.h"

namespace dravino::lang::compile {
namespace {

namespace geo = engine::geometry;
using value::RowValue;

std::string wkb_hex(const geo::Shape& shape, sql::ByteOrder order, bool ewkb) {
  std::vector<uint8_t> bytes;
  // EWKB carries a 4-byte SRID that plain WKB lacks, hence the extra 4 in the reservation.
  bytes.reserve(geo::wkb_size(shape) + (ewkb ? 4 : 0));
  geo::write_wkb(bytes, order == sql::ByteOrder::Little ? geo::ByteOrder::Little : geo::ByteOrder::Big, shape, ewkb);
  return value::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

LangResult<geo::Shape> row_value_geometry(const RowValue& value, const sql::GeoOutput& func) {
  if (value.kind() == RowValue::Kind::Text) return value::parse_geometry_text(value.as_text());
  if (value.kind() == RowValue::Kind::Json) return value::parse_geojson(value.as_json());
  return std::unexpected(LangError::parameter(
      fmt::format("{}() takes a geometry and the row holds {}", geo_func_name(func), value.debug())));
}

LangResult<RowValue> apply_geo_func(const sql::GeoOutput& func, const geo::Shape& shape) {
  using K = sql::GeoOutput::Kind;
  switch (func.kind) {
    case K::AsBinary: return RowValue::text(wkb_hex(shape, func.order, false));
    case K::AsEwkb: return RowValue::text(wkb_hex(shape, func.order, true));
    case K::AsText: return RowValue::text(geo::write_wkt(shape));
    case K::AsEwkt: return RowValue::text(fmt::format("SRID={};{}", geo::kWgs84Srid, geo::write_wkt(shape)));
    case K::AsGeoJson: {
      std::string out;
      geo::write_geojson_geometry(out, static_cast<int>(func.digits), shape);
      return RowValue::text(std::move(out));
    }
    case K::X:
    case K::Y: {
      const auto* point = std::get_if<geo::Point>(&shape);
      if (!point) {
        return std::unexpected(
            LangError::parameter(fmt::format("{}() takes a Point, as it does in PostGIS", geo_func_name(func))));
      }
      // The position is kept as lon and lat, so X is the longitude and Y the latitude.
      return RowValue::floating(func.kind == K::X ? point->position.lon : point->position.lat);
    }
    case K::Srid: return RowValue::integer(geo::kWgs84Srid);
  }
  // Each case above returns, so control arrives here only for a kind value outside those cases.
  return RowValue::null();
}

}  // namespace dravino::lang::compile
