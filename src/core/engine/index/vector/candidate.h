// The in-memory results of every vector search and the one order they are
// ranked by: distance in the IEEE-754 totalOrder of its bits (-0 before +0, a
// positive NaN after +inf), then collection, then sequence; ascending is best
// first. VectorTopK and QuantizedShortlist keep the k least candidates of a
// search in a bounded max-heap whose root is the worst one kept. None of
// these records is ever stored.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

using store::CollectionId;
using store::EntityId;

// A signed key whose integer order is the totalOrder of the distances: a
// negative value has its 63 low bits flipped, a positive one is unchanged.
// Two distances have equal keys only when their bits are equal.
inline int64_t distance_key(double distance) {
  const int64_t bits = std::bit_cast<int64_t>(distance);
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

// One exactly scored result.
struct VectorCandidate {
  double distance = 0;
  EntityId entity;
};

std::strong_ordering compare_candidates(const VectorCandidate& a, const VectorCandidate& b);
inline bool candidate_less(const VectorCandidate& a, const VectorCandidate& b) {
  return compare_candidates(a, b) < 0;
}

// One node met by the graph code; every node of a graph belongs to the
// index's collection, so no collection is carried.
struct GraphHit {
  std::vector<uint8_t> record;
  uint64_t sequence = 0;
  double distance = 0;
};

// Distance key, then sequence.
bool graph_hit_less(const GraphHit& a, const GraphHit& b);

// One entry of the quantized shortlist: a copy of the stored entry and its
// approximate distance.
struct QuantizedCandidate {
  std::vector<uint8_t> entry;
  uint64_t sequence = 0;
  uint32_t collection = 0;
  double distance = 0;
  uint32_t layout = 0;
  uint16_t ordinal = 0;
};


// The kind of search behind a page of approximate hits, as plans report it.
enum class VectorScanKind : uint8_t { SymmetricInt8ScanV1, VamanaGraphV1 };

// The last winner of the previous page of a vector search.
struct ResumePosition {
  double distance = 0;
  uint32_t collection = 0;
  uint64_t sequence = 0;
};

// Whether a candidate lies strictly after the resume position. Every NaN
// comes after every number whatever its sign; equal distances (or two NaNs)
// go by collection, then sequence; the position itself is not after. For the
// distances the searches produce this is the candidate order.
bool is_after_resume_position(const VectorCandidate& candidate, const ResumePosition& position);

// The k least candidates offered, k at least 1.
class VectorTopK {
 public:
  explicit VectorTopK(size_t capacity);

  // Room for min(k, 1024) candidates; the heap grows past that as needed.
  void reserve_for_search();
  // Reject or replace: a full heap drops a candidate that is not strictly
  // less than its root, else the root makes way for it.
  void offer(const VectorCandidate& candidate);
  // Push then evict: push, then drop the root when more than k are held.
  void push_evict(const VectorCandidate& candidate);

  size_t size() const { return heap_.size(); }
  // Offers of a distance above this are refused: the root's distance once
  // the heap is full, else +inf.
  double admission_bound() const;
  // The worst candidate kept, if any.
  const VectorCandidate* root() const { return heap_.empty() ? nullptr : &heap_.front(); }
  // The candidates kept, best first.
  std::vector<VectorCandidate> into_sorted() &&;

 private:
  size_t capacity_;
  std::vector<VectorCandidate> heap_;
};

// A shortlist entry as handed to its rerank: its bytes stay in the
// shortlist, valid until the shortlist next changes.
struct ShortlistedEntry {
  std::span<const uint8_t> entry;
  uint64_t sequence = 0;
  uint32_t collection = 0;
  double distance = 0;
  uint32_t layout = 0;
  uint16_t ordinal = 0;
};

// The ef best entries of a quantized scan, by the candidate order of their
// (distance, collection, sequence).
class QuantizedShortlist {
 public:
  explicit QuantizedShortlist(size_t capacity);

  void reserve_for_search();
  // Adds an entry and sifts it up.
  void push(const QuantizedCandidate& candidate);
  // Removes and returns the root (the worst entry kept).
  std::optional<QuantizedCandidate> pop();
  // Reject or replace over a borrowed entry. The entries' bytes share one
  // block, where an admitted entry of the evicted root's length takes the
  // root's bytes: a scan allocates once for all its entries.
  void offer(std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection, double distance,
             uint32_t layout, uint16_t ordinal);
  // Push then evict, as a listed candidate is scored.
  void push_evict(const QuantizedCandidate& candidate);

  size_t size() const { return heap_.size(); }
  // As VectorTopK::admission_bound.
  double admission_bound() const;
  // The entries kept in the order their sidecars are read (sequence, layout
  // id, field ordinal, collection; the distance takes no part); the
  // shortlist is empty after, and the bytes stay valid until it next takes
  // an entry.
  std::vector<ShortlistedEntry> take_in_rerank_order();

 private:
  // A kept entry's order key and the slot that holds it: the heap moves and
  // compares these small records, never the entries.
  struct Ranked {
    int64_t distance = 0;
    uint32_t collection = 0;
    uint64_t sequence = 0;
    uint32_t slot = 0;
    bool operator<(const Ranked& other) const {
      return std::tie(distance, collection, sequence) < std::tie(other.distance, other.collection, other.sequence);
    }
  };
  // Where a slot's bytes lie in the block, and the rest of its entry.
  struct Slot {
    size_t at = 0;
    size_t length = 0;
    uint64_t sequence = 0;
    uint32_t collection = 0;
    double distance = 0;
    uint32_t layout = 0;
    uint16_t ordinal = 0;
  };

  // Adds an entry without its bytes' copy in a candidate.
  void add(std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection, double distance,
           uint32_t layout, uint16_t ordinal);
  // Puts `entry` and its order and rerank fields into `slot`, over the
  // slot's bytes when the lengths agree.
  void fill(Slot& slot, std::span<const uint8_t> entry, uint64_t sequence, uint32_t collection, double distance,
            uint32_t layout, uint16_t ordinal);
  // Removes the root; the slot it held is free.
  void drop_root();
  std::span<const uint8_t> bytes_of(const Slot& slot) const { return {bytes_.data() + slot.at, slot.length}; }

  size_t capacity_;
  std::vector<Ranked> heap_;
  // The kept entries by slot, the slots whose entries were popped, and the
  // block of the entries' bytes.
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  std::vector<uint8_t> bytes_;
};

}  // namespace dravino::engine::index::vector
