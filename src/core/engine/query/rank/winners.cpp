/*
 * Keeps the best keys of a page within a bound. Keys are appended until make_room first finds the
 * collection full; worst then builds the heap once, and later pushes and pops preserve it. take
 * returns the keys unsorted, so ordered output still needs sort_rank_keys.
 */
#include "core/engine/query/rank/winners.h"

#include <algorithm>

namespace dravino::engine::query::rank {

namespace {

// The heap's order: a max-heap under compare_rank_keys.
bool heap_less(const RankKey& a, const RankKey& b) { return compare_rank_keys(a, b) < 0; }

}  // namespace

void Winners::push(uint64_t reserve, RankKey key) {
  // Zero capacity means no storage yet, or storage just handed over by take, so only the first
  // push reserves.
  if (!heap_ && keys_.capacity() == 0 && reserve > 0) keys_.reserve(reserve);
  keys_.push_back(std::move(key));
  if (heap_) std::push_heap(keys_.begin(), keys_.end(), heap_less);
}

const RankKey* Winners::worst() {
  if (!heap_) {
    std::make_heap(keys_.begin(), keys_.end(), heap_less);
    heap_ = true;
  }
  return keys_.empty() ? nullptr : &keys_.front();
}

void Winners::pop_worst() {
  if (!heap_ || keys_.empty()) return;
  std::pop_heap(keys_.begin(), keys_.end(), heap_less);
  keys_.pop_back();
}

bool Winners::make_room(const RankKey& key, uint64_t bound) {
  if (keys_.size() < bound) return true;
  const RankKey* w = worst();
  // An empty collection gets here only with bound 0, and then nothing enters. With bound 3 and
  // keys 5, 2, 9, an arriving 4 replaces 9, while a second 9 ties with the worst and is refused.
  if (w == nullptr || compare_rank_keys(key, *w) >= 0) return false;
  pop_worst();
  return true;
}

void Winners::admit(RankKey key, uint64_t bound, uint64_t reserve) {
  if (make_room(key, bound)) push(reserve, std::move(key));
}

std::vector<RankKey> Winners::take() {
  heap_ = false;
  return std::exchange(keys_, {});
}

void push_entity_rank_keys(Winners& winners, uint64_t reserve, std::vector<store::EntityId> ids) {
  for (const store::EntityId& id : ids) winners.push(reserve, RankKey{{RankValue::Unscored{}}, id, nullptr, {}, false});
}

Winners collect_entity_rank_keys(std::vector<store::EntityId> ids) {
  Winners winners;
  const uint64_t reserve = std::max<uint64_t>(ids.size(), 1);
  push_entity_rank_keys(winners, reserve, std::move(ids));
  return winners;
}

void sort_rank_keys(std::span<RankKey> keys, bool descending) {
  std::sort(keys.begin(), keys.end(),
            [descending](const RankKey& a, const RankKey& b) { return rank_key_less(a, b, descending); });
}

}  // namespace dravino::engine::query::rank
