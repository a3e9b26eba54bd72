// The one-line debug text of a JSON value that messages quote, in
// its structural form: `Array [Number(1), String("x")]`, `Object {"k": Null}`.
#pragma once

#include <string>

#include "core/json/json_value.h"

namespace dravino::json {

std::string json_debug_text(const JsonValue& value);

}  // namespace dravino::json
