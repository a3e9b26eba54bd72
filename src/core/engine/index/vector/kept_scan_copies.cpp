/*
 * Keeps scan copies and checked sidecars in the Database's vector_scan_cache, tagged with an index
 * and the store's primary write count. A changed tag makes them stale, so no write has to clear
 * them. A scan asks for the current copy, calls walk_starts to learn whether to build one and
 * within how many bytes, and hands the result to keep.
 */
#include "core/engine/index/vector/kept_scan_copies.h"

#include "core/engine/index/vector/graph_node_cache.h"

namespace dravino::engine::index::vector {

namespace {

// A kept sidecar's bytes beyond its own: its slot, at most half full, and
// its allocation's.
constexpr size_t kCheckedSidecarOverhead = 96;

// The shared pointer lets a running scan go on with its copy after the slot is replaced.
template <class Slot>
auto current(const Slot& slot, database::Database& db, uint64_t index) {
  return slot.holds(index, db.store().primary_writes()) ? slot.copy : nullptr;
}

// The write count is read again here, so a copy begun at count 7 is dropped if the count is now 8.
// A null copy records that building was given up, which stops further tries under the same tag.
template <class Slot, class Copy>
void keep_in(Slot& slot, database::Database& db, uint64_t index, std::shared_ptr<const Copy> copy) {
  if (!slot.holds(index, db.store().primary_writes())) return;
  slot.gave_up = copy == nullptr;
  slot.copy = std::move(copy);
}

}  // namespace

KeptScanCopies& KeptScanCopies::of(database::Database& db) {
  auto& slot = db.vector_scan_cache();
  auto* kept = dynamic_cast<KeptScanCopies*>(slot.get());
  // The cast gives null both for an empty slot and for an object of another type; either is
  // replaced.
  if (kept == nullptr) {
    slot = std::make_unique<KeptScanCopies>();
    kept = static_cast<KeptScanCopies*>(slot.get());
    kept->limit_ = kept_bytes_limit(db, kKeptScanCopyBytes);
    kept->sidecars_.limit_ = kept->limit_;
  }
  return *kept;
}

std::shared_ptr<const QuantizedScanCopy> KeptScanCopies::quantized(database::Database& db,
                                                                   uint64_t index) const {
  return current(quantized_, db, index);
}

std::shared_ptr<const ExactScanCopy> KeptScanCopies::exact(database::Database& db, uint64_t index) const {
  return current(exact_, db, index);
}

// The first walk under a tag just marks the slot, and a later one gets the byte limit: index 5 at
// count 10 yields none, then the limit, then none again at count 11. With one slot per family, two
// indexes walked in turn keep resetting each other.
std::optional<size_t> KeptScanCopies::walk_starts(uint64_t writes, uint64_t index, auto& slot) {
  if (slot.holds(index, writes)) {
    if (slot.gave_up) return std::nullopt;
    return limit_;
  }
  slot = {index, writes, true, false, nullptr};
  return std::nullopt;
}

std::optional<size_t> KeptScanCopies::walk_starts(database::Database& db, ScanCopyFamily family,
                                                  uint64_t index) {
  if (family == ScanCopyFamily::Quantized) return walk_starts(db.store().primary_writes(), index, quantized_);
  return walk_starts(db.store().primary_writes(), index, exact_);
}

void KeptScanCopies::keep(database::Database& db, uint64_t index, std::shared_ptr<const QuantizedScanCopy> copy) {
  keep_in(quantized_, db, index, std::move(copy));
}

void KeptScanCopies::keep(database::Database& db, uint64_t index, std::shared_ptr<const ExactScanCopy> copy) {
  keep_in(exact_, db, index, std::move(copy));
}

// The returned set is shared: a call with another index or write count empties it under earlier
// holders of the reference.
QuantizedCheckedSidecars& KeptScanCopies::quantized_sidecars(database::Database& db, uint64_t index) {
  const uint64_t writes = db.store().primary_writes();
  if (sidecars_.index_ != index || sidecars_.writes_ != writes) {
    sidecars_.clear();
    sidecars_.index_ = index;
    sidecars_.writes_ = writes;
  }
  return sidecars_;
}

void QuantizedCheckedSidecars::clear() {
  sidecars_.clear();
  bytes_ = 0;
}

void QuantizedCheckedSidecars::keep(uint64_t sequence, std::span<const uint8_t> sidecar) {
  const size_t bytes = sidecar.size() + kCheckedSidecarOverhead;
  if (bytes_ + bytes > limit_) return;
  // Bytes are charged only when insert reports an addition, so a repeated sequence is not counted
  // twice.
  if (sidecars_.insert(sequence, {sidecar.begin(), sidecar.end()})) bytes_ += bytes;
}

// Resetting the slots also forgets gave_up, so a build that failed under the old limit can be
// tried again.
void KeptScanCopies::limit(size_t bytes) {
  limit_ = bytes;
  quantized_ = {};
  exact_ = {};
  sidecars_.clear();
  sidecars_.limit_ = bytes;
}

void limit_kept_scan_copies(database::Database& db, size_t bytes) { KeptScanCopies::of(db).limit(bytes); }

}  // namespace dravino::engine::index::vector
