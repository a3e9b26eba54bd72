// External keys: every entity of a collection is addressed by a key of 1 to
// 1024 UTF-8 bytes, mapped to its sequence in the primary tree:
//
//   20 I(collection) key bytes  ->  I(sequence)   (nothing after it, never 0)
//
// The key bytes follow the prefix unescaped and unterminated, so the keys of
// one collection are contiguous and in bytewise order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/dense_row.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::database {

inline constexpr size_t MAX_EXTERNAL_KEY_BYTES = 1024;

std::vector<uint8_t> external_key_mapping_key(uint32_t collection, std::string_view key);

// The stored state of one external key.
struct ExistingEntity {
  std::string key;            // as the row stores it
  JsonValue document;         // the row with its key column `__zq_key`
  store::EntityId id;
  std::vector<store::VectorSidecar> sidecars;  // in column order, when asked for
};

}  // namespace dravino::engine::database
