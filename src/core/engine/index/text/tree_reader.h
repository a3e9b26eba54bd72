// The primary tree as the text readers see it: point lookups and one forward
// walk. The store layer implements it over the database's store, refusing a
// poisoned database with Failed before every lookup and seek and turning
// kernel failures into engine errors, so the readers of this folder never
// name the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::index::text {

class TreeReader {
 public:
  virtual ~TreeReader() = default;

  // The value under `key`, or none.
  virtual Result<std::optional<std::vector<uint8_t>>> get(std::span<const uint8_t> key) = 0;
  // Places the walk before the first entry whose key is at or after `key`.
  virtual Result<void> seek(std::span<const uint8_t> key) = 0;
  // The walk's next entry in ascending key order, or none at the end of the
  // tree. Only after a seek.
  virtual Result<std::optional<kernel::TreeEntry>> next() = 0;

  // The first entry at or after `key`.
  Result<std::optional<kernel::TreeEntry>> first_at(std::span<const uint8_t> key) {
    if (auto r = seek(key); !r) return std::unexpected(std::move(r.error()));
    return next();
  }
};

}  // namespace dravino::engine::index::text
