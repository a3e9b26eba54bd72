// Readers of stored values that result rows and the store's row decoders
// share: a binary JSON value checked in place, without building it, and a
// vector sidecar turned into its JSON array. Both fail with one message text
// that the caller reports as it chooses (Corrupt for stored bytes).
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/store/record.h"
#include "core/json/json_value.h"

namespace dravino::engine::store {

// Moves the reader past one binary JSON value at nesting depth `depth`,
// checking it as RecordReader::read_json would, but in words of its own for
// two faults: "unknown JSON tag" and "unordered object" (beside "nesting
// limit", the UTF-8 validator's message and the reader's own refusals).
RecordResult<void> validate_binary_json(RecordReader& reader, uint32_t depth);

// The lanes of a vector sidecar (binary32, little-endian) widened to JSON
// doubles: "vector byte length" unless there are exactly 4 x `dimension`
// bytes, "nonfinite vector" for a NaN or infinite lane.
RecordResult<JsonValue> decode_stored_vector(std::span<const uint8_t> bytes, uint64_t dimension);

}  // namespace dravino::engine::store
