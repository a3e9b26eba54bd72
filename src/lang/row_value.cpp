/*
 * Renders a row value as the name of its kind with the payload in parentheses, quoting text and
 * leaving floats and JSON to their own helpers.
 */
#include "lang/row_value.h"

#include <fmt/format.h>

#include "core/kernel/debug_text.h"
#include "lang/value_debug.h"

namespace dravino::lang {

std::string RowValue::debug() const {
  switch (kind()) {
    case Kind::Missing: return "Missing";
    case Kind::Null: return "Null";
    case Kind::Bool: return as_bool() ? "Bool(true)" : "Bool(false)";
    case Kind::Int: return fmt::format("Int({})", as_int());
    case Kind::Float: return "Float(" + float_debug_text(as_float()) + ")";
    case Kind::Text: return "Text(" + kernel::quote_debug(as_text()) + ")";
    case Kind::Json: return "Json(" + json_debug_text(as_json()) + ")";
    case Kind::Id: return "Id(" + as_id().display() + ")";
  }
  // Reached when kind() matches none of the cases, since the switch has no default.
  return {};
}

}  // namespace dravino::lang
