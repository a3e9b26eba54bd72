// EdgeProperties: the value of a primary edge entry, the byte 01 (the only
// encoding) followed by the edge's properties as one binary JSON object of
// at most 65535 bytes. The empty object is 01 08 00.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::graph {

inline constexpr size_t MAX_EDGE_PROPERTY_BYTES = 65535;

// InvalidInput "edge properties must be an object", "nesting limit" or
// "encoded edge properties exceed 64 KiB".
Result<std::vector<uint8_t>> encode_edge_properties(const JsonValue& properties);
// Corrupt "edge property encoding/size", the binary JSON reader's refusal,
// "trailing bytes" or "edge properties are not an object".
Result<JsonValue> decode_edge_properties(std::span<const uint8_t> value);

}  // namespace dravino::engine::index::graph
