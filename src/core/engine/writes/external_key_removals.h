// The external keys a DELETE pass's removed rows gave up, held until the
// pass takes them out together in the primary tree's key order: keys the
// rows carry in no order then meet their neighbours in the leaf the last
// one was taken from, instead of each descending from the root. A pass
// defers them only while nothing it does reads a held key's mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"

namespace dravino::engine::writes {

class ExternalKeyRemovals {
 public:
  explicit ExternalKeyRemovals(uint32_t collection);

  uint32_t collection() const { return collection_; }
  // Whether the held keys reach the bound a pass holds at most between
  // flushes (after a page, which adds at most 256 keys of up to 1 KiB).
  bool full() const { return held_.size() >= kMaxHeldKeys || bytes_.size() >= kMaxHeldBytes; }

  // Holds the mapping of `key` of the collection, copied.
  void add(std::string_view key);

  // Takes every held mapping out of the primary tree, in key order and
  // through one pass of the write gate, and holds none after. Poisons `db`
  // on failure, as a failed removal of a row does.
  Result<void> flush(database::Database& db);

 private:
  static constexpr size_t kMaxHeldKeys = 16384;
  static constexpr size_t kMaxHeldBytes = size_t{1} << 20;

  // One held mapping: where its bytes lie in `bytes_`, and the first eight
  // bytes of its external key as a big-endian word, which orders most
  // pairs of keys without looking at their bytes.
  struct Held {
    uint64_t head;
    uint32_t offset;
    uint32_t size;
  };

  uint32_t collection_;
  std::vector<uint8_t> prefix_;  // the mapping of the empty key
  std::vector<uint8_t> bytes_;   // the held mappings, back to back
  std::vector<Held> held_;
  std::vector<std::span<const uint8_t>> sorted_;
};

}  // namespace dravino::engine::writes
