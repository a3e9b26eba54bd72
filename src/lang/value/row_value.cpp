#include "lang/value/row_value.h"

#include <fmt/format.h>

#include "core/kernel/debug_text.h"
#include "lang/debug_render.h"
#include "core/json/json_debug.h"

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

}  // namespace dravino::lang::value
