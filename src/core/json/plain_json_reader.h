// The quick reader of a JSON text. It accepts only texts the full reader
// (parse_json) accepts and reads from them the value the full reader would,
// integers in their normal form; it declines every fault and a few rare
// valid forms (an integer beyond 64 bits, a number a double holds only as
// infinity or after underflow, nesting past the limit or past the default
// limit, which bounds its recursion), which the full reader then reads or
// refuses with its own words.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json/json_value.h"

namespace dravino::json {

std::optional<JsonValue> read_plain_json(std::string_view text, size_t max_depth);

}  // namespace dravino::json
