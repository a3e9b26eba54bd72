// The quick reader of a JSON text. It accepts only texts the full reader
// (parse_json) accepts and reads from them the value the full reader would,
// integers in their normal form; it declines every fault and a few rare
// valid forms (an integer beyond 64 bits, a number a double holds only as
// infinity or after underflow, nesting past the limit or past the default
// limit, which bounds its recursion), which the full reader then reads or
// refuses with its own words.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace dravino::json {

std::optional<JsonValue> read_plain_json(std::string_view text, size_t max_depth);

// One member of the array's object at `index`, in text order; false
// declines the whole read.
using PlainMember = std::function<bool(size_t index, std::string&& name, JsonValue&& value)>;
// The same reading of a text that is an array of objects, handing over each
// object's members one by one in place of building the objects; the count
// of objects. It declines as read_plain_json does, and also for any other
// text, and when `member` declines.
std::optional<size_t> read_plain_json_object_array(std::string_view text, size_t max_depth,
                                                   const PlainMember& member);

}  // namespace dravino::json
