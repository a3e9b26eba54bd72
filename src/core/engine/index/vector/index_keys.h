// The key of one row's record in a vector index: the keyspace tag, the index
// id and the row's entity sequence, both canonical integer keys, so one
// index's records lie under tag + I(index) in ascending sequence order.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/store/integer_key.h"

namespace dravino::engine::index::vector {

inline std::vector<uint8_t> index_sequence_key(uint8_t tag, uint64_t index, uint64_t sequence) {
  auto key = catalog::keyspace_prefix(tag, index);
  store::push_integer_key(key, sequence);
  return key;
}

}  // namespace dravino::engine::index::vector
