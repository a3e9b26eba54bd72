// BulkLoader: builds a complete B-tree bottom-up from records in ascending
// key order, in one pass. Leaves are packed left to right to 3650 of their
// 4056 usable bytes and chained through their right-neighbour fields; the
// first key of every finished page streams into a spill file, and each
// interior level is built from the level below by reading that file back,
// until a level holds one page: the root. Pages are dirty pool frames of the
// store's running transaction; the store's commit makes them durable and the
// caller installs the root. A tree can also grow at its right edge by the
// same packing (append), one step of a long sorted input after another.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/kernel/insert_accel.h"
#include "core/kernel/kernel_error.h"
#include "core/kernel/pool.h"
#include "core/kernel/spill.h"

namespace dravino::kernel {

// What a bulk load needs of the store it writes into.
class BulkStore {
 public:
  virtual ~BulkStore() = default;
  virtual bool poisoned() const = 0;
  virtual void poison() = 0;
  // False for a store without writer state (a snapshot reader's).
  virtual bool writable() const = 0;
  // The store's check before the first write of a transaction.
  virtual KResult<void> maybe_checkpoint() = 0;
  virtual void mark_dirty() = 0;
  virtual BufferPool& pool() = 0;
  virtual LeafRangeCache& leaf_range_cache() = 0;
};

// One input record; the views stay valid until the next pull. With
// `overflow_ref` the value is the 12 bytes of an OverflowRef already written.
struct BulkRecord {
  std::span<const uint8_t> key;
  std::span<const uint8_t> value;
  bool overflow_ref = false;
};

// Records pulled one at a time in strictly ascending key order; none at the
// end (a source that failed keeps its error for its owner to inspect).
class BulkSource {
 public:
  virtual ~BulkSource() = default;
  virtual std::optional<BulkRecord> next() = 0;
};

struct BulkResult {
  uint32_t root = 0;  // 0 for an empty input
  uint64_t records = 0;
};

class BulkLoader {
 public:
  static constexpr size_t kFillLimit = 3650;
  static constexpr size_t kPageCapacity = 4056;

  // Builds tree `tree_id` from `source`, keeping spill files in a private
  // directory made in `spill_base`. Two equal consecutive keys are
  // DuplicateKey. Any failure after the store's checkpoint check poisons the
  // store; the store is refused first when poisoned or read-only.
  static KResult<BulkResult> build(BulkStore& store, uint16_t tree_id, BulkSource& source,
                                   const SpillBase& spill_base);

  // Appends `source` at the right edge of tree `tree_id` (root `root`),
  // whose keys must all lie below the first record's: new leaves are packed
  // as build() packs them, after the records of the tree's rightmost leaf,
  // and their separators join the right edge's interior pages, which split
  // to the right (the last record of a full page moving up with them) and
  // grow a new root when the old one fills. `records` counts the records
  // appended; the root may change. Nothing when the right edge cannot be
  // rewritten in place (a frozen page on it, or an empty rightmost leaf
  // below the root): then nothing was pulled or written. A key not above
  // the one before it (the tree's last, for the first) is DuplicateKey when
  // equal, InvalidData when below; a failure once records are pulled
  // poisons the store, which is refused first as in build().
  static KResult<std::optional<BulkResult>> append(BulkStore& store, uint16_t tree_id, uint32_t root,
                                                   BulkSource& source);
};

}  // namespace dravino::kernel
