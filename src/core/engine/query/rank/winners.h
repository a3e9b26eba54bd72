// Winners: the winners of one page, a list that turns, once and for good,
// into a bounded binary max-heap (its top the worst winner kept) the first
// time the worst is asked for. A full collection of B keys admits a key
// only when it ranks before the worst, which it then replaces, so it always
// holds the B least keys seen. The page sort orders either arrangement.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/query/rank/rank_key.h"

namespace dravino::engine::query::rank {

class Winners {
 public:
  // List: appended, reserving exactly `reserve` keys on the first push;
  // Heap: pushed into the heap.
  void push(uint64_t reserve, RankKey key);
  // The greatest key, none when empty; turns a List into the heap first.
  const RankKey* worst();
  // Heap: drops the top; a List or an empty collection is left alone.
  void pop_worst();

  // The admission decision under bound B: true when `key` is to enter, room
  // made by dropping the worst when the collection is full; false when it
  // is turned away (it ranks after or equal to the worst).
  bool make_room(const RankKey& key, uint64_t bound);
  // make_room, then push.
  void admit(RankKey key, uint64_t bound, uint64_t reserve);

  size_t size() const { return keys_.size(); }
  bool is_heap() const { return heap_; }
  std::vector<RankKey>& keys() { return keys_; }
  // The keys, the collection left empty (a List again).
  std::vector<RankKey> take();

 private:
  std::vector<RankKey> keys_;
  bool heap_ = false;
};

// One Unscored key per entity, in list order, ascending, pushed with the
// reservation `reserve`.
void push_entity_rank_keys(Winners& winners, uint64_t reserve, std::vector<store::EntityId> ids);
// A new List of the ids' Unscored keys, reserving their count (at least 1).
Winners collect_entity_rank_keys(std::vector<store::EntityId> ids);

// Ascending under rank_key_less in the page's direction: best first.
void sort_rank_keys(std::span<RankKey> keys, bool descending);

}  // namespace dravino::engine::query::rank
