/*
 * Turns operands and geometry constructors back into SQL text for display. geometry_sql_text picks
 * the constructor's name and passes each argument to value_sql_text, which falls back to the debug
 * form for operands it has no SQL spelling for.
 */
#include "lang/sql/operand_text.h"

#include <fmt/format.h>

#include "lang/debug_render.h"
#include "lang/overloaded.h"
#include "lang/value/row_value_convert.h"

namespace dravino::lang::sql {

std::string value_sql_text(const Operand& operand) {
  // The lambdas for NULL and booleans spell out std::string because std::visit needs one return
  // type from all of them. The generic lambda takes subqueries, shapes and calls, and would also
  // take a new alternative without a compile error.
  return std::visit(Overloaded{
                        [](const Operand::Null&) -> std::string { return "NULL"; },
                        [](const Operand::Bool& b) -> std::string { return b.value ? "TRUE" : "FALSE"; },
                        [](const Operand::Num& n) { return value::float_text(n.value); },
                        [](const Operand::Str& s) { return sql_string_literal(s.text); },
                        [](const Operand::Param& p) { return fmt::format("${}", p.number); },
                        [&](const auto&) { return debug_text(operand); },
                    },
                    operand.value);
}

std::string geometry_sql_text(const GeoArg& arg) {
  return std::visit(
      Overloaded{
          [](const GeoArg::Point& p) {
            return fmt::format("ST_MAKEPOINT({}, {})", value_sql_text(p.point.lon), value_sql_text(p.point.lat));
          },
          [](const GeoArg::Envelope& e) {
            // Envelope stores four operands, so the fifth argument is fixed text: parameters 1 to
            // 4 give `ST_MAKEENVELOPE($1, $2, $3, $4, 4326)`.
            return fmt::format("ST_MAKEENVELOPE({}, {}, {}, {}, 4326)", value_sql_text(e.minlon),
                               value_sql_text(e.minlat), value_sql_text(e.maxlon), value_sql_text(e.maxlat));
          },
          [](const GeoArg::GeoJson& g) { return fmt::format("ST_GEOMFROMGEOJSON({})", value_sql_text(g.source)); },
          [](const GeoArg::Encoded& e) {
            const char* name = e.format == GeoFormat::Wkt ? "ST_GEOMFROMTEXT" : "ST_GEOMFROMWKB";
            return fmt::format("{}({})", name, value_sql_text(e.source));
          },
      },
      arg.value);
}

}  // namespace dravino::lang::sql
