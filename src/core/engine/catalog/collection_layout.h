// The layout a collection's rows are written with: the key column
// `__zq_key` (Text), the declared fields in order, then, for a collection
// with managed times, `_created_unix` and `_updated_unix` (Int, whole
// seconds since the Unix epoch). At most 256 columns in all.
//
// Reserved member names, which no declared field and no caller's document
// may use: `_id`, `_key`, `__zq_key`, `_collection`, and the two managed
// names in a collection with managed times.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::catalog {

inline constexpr std::string_view CREATED_FIELD = "_created_unix";
inline constexpr std::string_view UPDATED_FIELD = "_updated_unix";

bool is_reserved_field(std::string_view name, bool managed_times);

// InvalidInput "managed/reserved field declaration", or the layout's own
// refusal (column count, duplicate names, vector dimension, size).
Result<store::Layout> build_collection_layout(uint32_t layout_id, std::span<const store::Column> fields,
                                              bool managed_times);

}  // namespace dravino::engine::catalog
