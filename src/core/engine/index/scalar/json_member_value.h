// The value an expression index files for a row, derived from the row's
// value of the indexed field. It never fails.
#pragma once

#include <optional>

#include "core/engine/catalog/index_expression.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::scalar {

// `value` is the field's value, nullptr when the row has none.
//  - lower: a string becomes its full Unicode lower-case form (a final
//    capital sigma the final small sigma); another value is kept as it is;
//    no value gives none.
//  - member m: when the value is an object holding m, a string member gives
//    its text, a number its JSON text as render_json writes it, a boolean
//    "true" or "false"; a null, array or object member, a missing member, a
//    value that is no object and no value all give JSON null.
std::optional<JsonValue> json_member_value(const catalog::IndexExpression& expression, const JsonValue* value);

}  // namespace dravino::engine::index::scalar
