/*
 * Gathers sequences in the order they come and settles their form by their number: add fills a
 * list, turns it into a bitmap once it is full or gives up if none is allowed, and finish wraps
 * the outcome in a MembershipSet.
 */
#include "core/engine/query/membership/member_accumulator.h"

#include <algorithm>
#include <memory>

namespace dravino::engine::query::membership {

Result<bool> MemberAccumulator::add(uint64_t sequence) {
  if (bitmap_form_) {
    if (auto ok = MembershipSet::insert(bitmap_, sequence); !ok) return std::unexpected(std::move(ok.error()));
    return true;
  }
  if (list_.size() < span_.list_bound) {
    list_.push_back(sequence);
    return true;
  }
  if (!span_.bitmap_allowed) {
    list_ = {};
    overflowed_ = true;
    return false;
  }
  std::vector<uint8_t> bitmap(span_.bitmap_bytes, 0);
  for (uint64_t listed : list_) {
    if (auto ok = MembershipSet::insert(bitmap, listed); !ok) return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = MembershipSet::insert(bitmap, sequence); !ok) return std::unexpected(std::move(ok.error()));
  // Assigned only after every insert succeeded, so a Corrupt sequence leaves the list form as it
  // was.
  bitmap_ = std::move(bitmap);
  list_ = {};
  bitmap_form_ = true;
  return true;
}

MembershipSet MemberAccumulator::finish() && {
  // Tested first, since overflow empties the list, which could otherwise pass for a set without
  // members.
  if (overflowed_) return {MembershipSet::Overflow{}};
  if (bitmap_form_) return MembershipSet::bitmap(std::move(bitmap_));
  std::ranges::sort(list_);
  return {MembershipSet::List{std::make_shared<const std::vector<uint64_t>>(std::move(list_))}};
}

}  // namespace dravino::engine::query::membership
