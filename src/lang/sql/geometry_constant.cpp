/*
 * Turns a geometry argument into a Shape, using the caller's evaluator to fold each operand to a
 * JSON value first. Point and envelope operands go on through number_of, and the shape is built
 * here from the resulting doubles; GeoJSON, WKT and WKB sources are handed to the parsers of the
 * value namespace. A point's coordinates are also range-checked, and a failure there prints them
 * through plain_decimal. The first error ends the evaluation and is returned to the caller.
 */
#include "lang/sql/geometry_constant.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/engine/index/spatial/region.h"
#include "lang/overloaded.h"
#include "lang/try.h"
#include "lang/value/geometry_text.h"

namespace dravino::lang::sql {
namespace {

using engine::geometry::Position;
using engine::geometry::Shape;

// An error from the evaluator passes through unchanged; a value that folds but is no number
// becomes the parameter error of number_of.
LangResult<double> eval_number(const OperandEvaluator& eval, const Operand& operand) {
  JsonValue folded = LANG_TRY(eval(operand));
  return number_of(folded);
}

}  // namespace

std::string plain_decimal(double v) {
  // NaN and the infinities must leave here, because to_chars writes them without an exponent and
  // the search for `e` below would find nothing.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest digits come in scientific form; the point is then moved
  // by the exponent, padding with zeros.
  char buffer[32];
  // With no precision given, to_chars writes the fewest digits that read back as the same double,
  // at most 24 characters here, so the buffer is large enough. It adds no terminating zero, so the
  // end comes from the returned pointer.
  std::string_view text(buffer, std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific).ptr);
  size_t e = text.find('e');
  int exponent = std::stoi(std::string(text.substr(e + 1)));
  // The sign is kept apart because the loop below copies only digits, dropping both the minus and
  // the point.
  std::string out(text.front() == '-' ? "-" : "");
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int point = exponent + 1;  // digits before the point
  // Below one: 1.5e-07 has digits "15" and point -6, so six zeros go after "0." and the result is
  // 0.00000015.
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // Whole numbers: 1.5e+03 has digits "15" and point 4, so two zeros are added to make 1500.
    // Zero arrives as 0e+00 with point 1 and comes out as "0".
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // The point falls inside the digits: 1.2345e+03 has point 4 and splits into "1234" and "5",
    // giving 1234.5.
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

LangResult<double> number_of(const JsonValue& value) {
  if (auto number = json::json_as_f64(value)) return *number;
  return std::unexpected(LangError::parameter("expected a number, found " + json::render_json(value)));
}

LangResult<void> check_point(double lon, double lat) {
  using namespace engine::index::spatial;
  auto checked = check_longitude(lon);
  // Latitude is checked only when longitude has passed, so with both out of range the message
  // explains the longitude.
  if (checked) checked = check_latitude(lat);
  if (checked) return {};
  return std::unexpected(
      LangError::engine(fmt::format("ST_MakePoint({}, {}): {}", plain_decimal(lon), plain_decimal(lat), checked.error())));
}

LangResult<Shape> eval_geometry_constant(const GeoArg& arg, const OperandEvaluator& eval) {
  using G = GeoArg;
  return std::visit(
      Overloaded{
          [&](const G::Point& p) -> LangResult<Shape> {
            double lon = LANG_TRY(eval_number(eval, p.point.lon));
            double lat = LANG_TRY(eval_number(eval, p.point.lat));
            LANG_TRY_VOID(check_point(lon, lat));
            // Built in place: g++ 12 at -O1 takes the move of a temporary
            // Shape for a read of vector members a Point never has.
            return LangResult<Shape>(std::in_place, std::in_place_type<engine::geometry::Point>,
                                     engine::geometry::Point{{lon, lat}});
          },
          [&](const G::Envelope& e) -> LangResult<Shape> {
            double minlon = LANG_TRY(eval_number(eval, e.minlon));
            double minlat = LANG_TRY(eval_number(eval, e.minlat));
            double maxlon = LANG_TRY(eval_number(eval, e.maxlon));
            double maxlat = LANG_TRY(eval_number(eval, e.maxlat));
            // The ring starts at the minimum corner and repeats it at the end, since a polygon
            // ring has to be closed. For 0, 0, 2, 1 it runs (0,0), (2,0), (2,1), (0,1), (0,0).
            engine::geometry::PositionList ring{
                {minlon, minlat}, {maxlon, minlat}, {maxlon, maxlat}, {minlon, maxlat}, {minlon, minlat}};
            return Shape(engine::geometry::Polygon{{std::move(ring)}});
          },
          [&](const G::GeoJson& g) -> LangResult<Shape> {
            JsonValue folded = LANG_TRY(eval(g.source));
            // A source that folds to a string is parsed as geometry text; any other JSON value is
            // treated as a GeoJSON object already in parsed form.
            if (folded.is_string()) return value::parse_geometry_text(folded.get_ref<const std::string&>());
            return value::parse_geojson(folded);
          },
          [&](const G::Encoded& e) -> LangResult<Shape> {
            JsonValue folded = LANG_TRY(eval(e.source));
            if (!folded.is_string()) {
              return std::unexpected(LangError::parameter("expected text, found " + json::render_json(folded)));
            }
            const auto& text = folded.get_ref<const std::string&>();
            // Wkt is the only format tested by name; every other one is read as hexadecimal WKB,
            // so a new GeoFormat would need its own case here.
            return e.format == GeoFormat::Wkt ? value::parse_wkt(text) : value::parse_hex_wkb(text);
          },
      },
      arg.value);
}

}  // namespace dravino::lang::sql
