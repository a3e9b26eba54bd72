// The copies of the vector scans' entries kept on the Database beside its
// decoded graph nodes: one quantized index's entries and one exact index's
// scored sidecars, each valid while the primary tree takes no write (any
// put, delete or rollback drops it). A copy is made by the second whole
// walk of an index between two writes, so that a search between two writes
// pays for no copy it will not use, and only when it fits the limit; scans
// above the limit walk the store as before. Beside them, the sidecars that
// one quantized index's reranks found matching their entries, for as long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/database/database.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/scan_copy.h"
#include "core/engine/index/vector/sequence_table.h"
#include "core/engine/index/vector/sidecar_rerank.h"

namespace dravino::engine::index::vector {

// Each copy takes at most the larger of this many bytes and the store's
// page cache budget unless limited otherwise.
inline constexpr size_t kKeptScanCopyBytes = size_t{64} << 20;

// A quantized index's entries in key order, their heads decoded, with what
// of each head its scoring needs whatever the query (as KnownHeadSums).
struct QuantizedScanCopy {
  ScanCopy entries;
  std::vector<QuantizedEntry> heads;
  std::vector<int32_t> squares;
  std::vector<double> norms;
};

// The bytes a QuantizedScanCopy keeps beside each entry's record.
inline constexpr size_t kQuantizedCopyCompanionBytes = sizeof(QuantizedEntry) + sizeof(int32_t) + sizeof(double);

// An exact index's walk: the locators it holds (their count) and the
// collection's sidecars in key order, of which the ones the locators name
// are copied, each with the number of sidecars walked before it.
struct ExactScanCopy {
  uint64_t locators = 0;
  uint64_t sidecars = 0;
  ScanCopy scored;
  std::vector<uint64_t> walked_before;
};

// The sidecars a quantized index's reranks found matching its entries: an
// entry and its sidecar read the same while the primary tree takes no
// write, so one found matching needs neither its read nor its check again.
// Sidecars past the byte limit are not kept.
class QuantizedCheckedSidecars final : public CheckedSidecars {
 public:
  const std::vector<uint8_t>* find(uint64_t sequence) const override { return sidecars_.find(sequence); }
  void keep(uint64_t sequence, std::span<const uint8_t> sidecar) override;
  void prefetch(uint64_t sequence) const override { sidecars_.prefetch(sequence); }

 private:
  friend class KeptScanCopies;

  void clear();

  uint64_t index_ = 0;
  uint64_t writes_ = 0;
  size_t bytes_ = 0;
  size_t limit_ = 0;
  SequenceTable<std::vector<uint8_t>> sidecars_;
};

// Which family a copy serves.
enum class ScanCopyFamily : uint8_t { Quantized, Exact };

class KeptScanCopies final : public database::FloorReadCache {
 public:
  static KeptScanCopies& of(database::Database& db);

  // The kept copy of `index` made since the last write, or null.
  std::shared_ptr<const QuantizedScanCopy> quantized(database::Database& db, uint64_t index) const;
  std::shared_ptr<const ExactScanCopy> exact(database::Database& db, uint64_t index) const;

  // Notes a whole walk of `index` about to start; the byte limit of the copy
  // it is to make, or none when it makes none.
  std::optional<size_t> walk_starts(database::Database& db, ScanCopyFamily family, uint64_t index);

  // Keeps the copy a walk made since the last write; a null one (the copy
  // was not whole) stops further copies until the next write.
  void keep(database::Database& db, uint64_t index, std::shared_ptr<const QuantizedScanCopy> copy);
  void keep(database::Database& db, uint64_t index, std::shared_ptr<const ExactScanCopy> copy);

  // The checked sidecars of `index`, emptied first unless they were found
  // for it since the last write.
  QuantizedCheckedSidecars& quantized_sidecars(database::Database& db, uint64_t index);

  // Drops every copy and checked sidecar; from now on each copy, and the
  // checked sidecars, take at most `bytes`.
  void limit(size_t bytes);

 private:
  // Where a family's copy stands: the index and the count of primary tree
  // writes at its last walk, and the copy when one was kept.
  template <class Copy>
  struct Slot {
    uint64_t index = 0;
    uint64_t writes = 0;
    bool walked = false;
    bool gave_up = false;
    std::shared_ptr<const Copy> copy;

    // Whether this slot's last walk was of `index` with the tree as it
    // stands after `writes` writes.
    bool holds(uint64_t at_index, uint64_t at_writes) const {
      return walked && index == at_index && writes == at_writes;
    }
  };

  std::optional<size_t> walk_starts(uint64_t writes, uint64_t index, auto& slot);

  size_t limit_ = kKeptScanCopyBytes;
  Slot<QuantizedScanCopy> quantized_;
  Slot<ExactScanCopy> exact_;
  QuantizedCheckedSidecars sidecars_;
};

// The most bytes each kept copy takes, dropping those kept.
void limit_kept_scan_copies(database::Database& db, size_t bytes);

}  // namespace dravino::engine::index::vector
