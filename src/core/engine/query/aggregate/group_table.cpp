/*
 * Holds the groups of a hashed fold in an open-addressing table with linear probing. The groups
 * sit in groups_ in order of insertion, and slots_ maps a key's hash to an index there. Keys are
 * compared by their GroupKeyClass, so an Int and a Real of the same whole value land in one group.
 * A caller looks a key up with find and calls insert only when that returns null;
 * take_in_key_order then empties the table.
 */
#include "core/engine/query/aggregate/group_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <numeric>

namespace dravino::engine::query::aggregate {
namespace {

using Tag = GroupKeyClass::Tag;

// 2^63: every double below it and not below its negative, when whole,
// is an int64.
constexpr double kWholeBound = 0x1p63;

// A Real holding a whole number in the Int range is one key with that Int
// (both zeros with 0); any other Real is itself.
GroupKeyClass real_class(double f) {
  // The range is tested before the cast, which is undefined for a double outside int64. The upper
  // bound is strict because 2^63 itself does not fit, while -2^63 does. So 3.0 becomes the key of
  // Int 3, and 2.5 or a NaN keeps its bit pattern.
  if (f >= -kWholeBound && f < kWholeBound && std::trunc(f) == f) {
    return {Tag::Whole, static_cast<uint64_t>(static_cast<int64_t>(f)), {}};
  }
  return {Tag::Real, std::bit_cast<uint64_t>(f), {}};
}

// Probing starts from the low bits of the hash, and Reals such as 1.5 and 2.5 have only zeros
// there, so unmixed bits would pile up in one slot.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t hash_of(const GroupKeyClass& key) {
  if (key.tag == Tag::Text) return std::hash<std::string_view>{}(key.text);
  // The tag takes part so that keys with equal bits, such as true and Int 1, do not share a hash.
  return mix(key.bits + static_cast<uint64_t>(key.tag) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace

GroupKeyClass GroupKeyClass::of(const ScalarValue& value) { return of(scalar_field_of(value)); }

GroupKeyClass GroupKeyClass::of(const store::ScalarField& field) {
  return std::visit(
      [](const auto& v) -> GroupKeyClass {
        using V = std::decay_t<decltype(v)>;
        // A missing field and a stored null get the same class and so fall into one group.
        if constexpr (std::is_same_v<V, store::MissingField> || std::is_same_v<V, store::NullField>) {
          return {};
        } else if constexpr (std::is_same_v<V, bool>) {
          return {Tag::Bool, v ? 1U : 0U, {}};
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return {Tag::Whole, static_cast<uint64_t>(v), {}};
        } else if constexpr (std::is_same_v<V, double>) {
          return real_class(v);
        } else {
          return {Tag::Text, 0, v};
        }
      },
      field);
}

// The pointer leads into groups_ and holds only until the next insert, which may move the groups.
std::vector<AccumulatorState>* GroupTable::find(const GroupKeyClass& key) {
  if (slots_.empty()) return nullptr;
  const uint64_t hash = hash_of(key);
  const size_t mask = slots_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.group == kEmpty) return nullptr;
    // The stored hash is compared first, so the key's class is rebuilt only for a likely match.
    if (slot.hash == hash && GroupKeyClass::of(*groups_[slot.group].key) == key) return &groups_[slot.group].states;
  }
}

// Does not look for an equal key: inserting one twice would leave the second group unreachable by
// find.
std::vector<AccumulatorState>& GroupTable::insert(ScalarValue key, std::vector<AccumulatorState> states) {
  // At most half the slots are taken, so a probe always meets a free one.
  if (2 * (groups_.size() + 1) > slots_.size()) grow();
  // Hashed before the key is moved into its group below.
  const uint64_t hash = hash_of(GroupKeyClass::of(key));
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  while (slots_[at].group != kEmpty) at = (at + 1) & mask;
  slots_[at] = Slot{hash, static_cast<uint32_t>(groups_.size())};
  groups_.push_back(OpenGroup{std::move(states), std::move(key)});
  return groups_.back().states;
}

// The slot count starts at 64 and doubles, staying a power of two as the masks require. The 33rd
// key needs 2 * 33 = 66 slots and so brings it to 128. Slots are placed again by their stored
// hash; the groups themselves do not move.
void GroupTable::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, 2 * slots_.size())));
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.group == kEmpty) continue;
    size_t at = slot.hash & mask;
    while (slots_[at].group != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::vector<OpenGroup> GroupTable::take_in_key_order() {
  std::vector<uint32_t> order(groups_.size());
  std::iota(order.begin(), order.end(), 0U);
  // No two keys of the table are equal, so this order is total over them.
  std::ranges::sort(order, [&](uint32_t a, uint32_t b) {
    return compare_scalar_values(*groups_[a].key, *groups_[b].key) < 0;
  });
  std::vector<OpenGroup> sorted;
  sorted.reserve(order.size());
  // Sorting indices first means each group is moved just once.
  for (uint32_t g : order) sorted.push_back(std::move(groups_[g]));
  groups_.clear();
  slots_.clear();
  return sorted;
}

run::QueryResult<std::vector<AccumulatorState>*> HashedGroups::keyless_group(
    GroupCharges& charges, std::span<const CompiledAccumulator> accumulators) {
  // The charge precedes the creation, so a refused one leaves no group behind. Later calls return
  // the same states without charging or counting again.
  if (!keyless) {
    if (auto ok = charges.charge(1); !ok) return std::unexpected(std::move(ok.error()));
    keyless = new_accumulator_set(accumulators);
    ++opened;
  }
  return &*keyless;
}

}  // namespace dravino::engine::query::aggregate
