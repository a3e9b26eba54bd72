// One-line debug texts of the values that language messages quote: floats
// in their shortest round-trip digits (`1.0`, `0.25`, `1e16`, `1.5e-5`) and
// JSON values in their structural form (`Array [Number(1), String("x")]`).
#pragma once

#include <string>

#include "core/engine/store/json_value.h"

namespace dravino::lang {

// Exponent form at magnitude 1e16 and above or below 1e-4 (zero excepted),
// else plain decimal with at least one digit after the point; `NaN`, `inf`,
// `-inf`; every negative number, negative zero included, has a leading '-'.
std::string float_debug_text(double value);

std::string json_debug_text(const JsonValue& value);

}  // namespace dravino::lang
