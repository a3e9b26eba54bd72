// A row layout as a collection keeps one: the key column first, then
// `columns`, under layout id `id`.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/engine/store/layout.h"

namespace dravino::testing {

inline engine::store::Layout layout_of(uint64_t id, std::vector<engine::store::Column> columns) {
  columns.insert(columns.begin(), engine::store::Column{"__zq_key", engine::store::Kind::Text});
  return engine::store::Layout{std::move(columns), id};
}

}  // namespace dravino::testing
