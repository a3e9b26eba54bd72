/*
 * Renders a row value as text in two forms, one that names its kind and one in SQL display style.
 * Both switch over the kind and read the value through the accessor for that kind, so a case must
 * not call another kind's accessor.
 */
#include "lang/value/row_value.h"

#include <fmt/format.h>

#include "core/kernel/debug_text.h"
#include "lang/debug_render.h"
#include "core/json/json_debug.h"
#include "lang/value/row_value_convert.h"
#include "lang/value/sql_literal.h"

namespace dravino::lang::value {

std::string RowValue::debug() const {
  switch (kind()) {
    case Kind::Missing: return "Missing";
    case Kind::Null: return "Null";
    case Kind::Bool: return as_bool() ? "Bool(true)" : "Bool(false)";
    case Kind::Int: return fmt::format("Int({})", as_int());
    case Kind::Float: {
      std::string out = "Float(";
      debug_f64(as_float(), out);
      return out + ")";
    }
    case Kind::Text: return "Text(" + kernel::quote_debug(as_text()) + ")";
    case Kind::Json: return "Json(" + json::json_debug_text(as_json()) + ")";
    case Kind::Id: return "Id(" + as_id().display() + ")";
  }
  return {};
}

// The Json text doubles as the sort key of compare_rows_by_column, so changing how it is rendered
// also changes the order of sorted rows.
std::string RowValue::sql_text() const {
  switch (kind()) {
    case Kind::Missing: return "MISSING";
    case Kind::Null: return "NULL";
    case Kind::Bool: return as_bool() ? "TRUE" : "FALSE";
    case Kind::Int: return fmt::format("{}", as_int());
    case Kind::Float: return float_text(as_float());
    // The text it's comes out as 'it''s'.
    case Kind::Text: return sql_string_literal(as_text());
    case Kind::Json: return json::render_json(as_json());
    case Kind::Id: return fmt::format("{}:{}", as_id().collection.value, as_id().sequence);
  }
  return {};
}

}  // namespace dravino::lang::value
