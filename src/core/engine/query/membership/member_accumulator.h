// The members a leaf producer collects: an ascending list while it holds at
// most the span's list bound, then a bitmap of the span's bytes when one is
// allowed, else overflow. It only moves forward, list to bitmap or to
// overflow, and owns its buffer until finish() hands it out.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/query/membership/membership_set.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::membership {

class MemberAccumulator {
 public:
  explicit MemberAccumulator(const MembershipSpan& span) : span_(span) {}

  // Adds one member; false when the set overflowed (the list was full and
  // no bitmap is allowed), after which nothing more may be added. In bitmap
  // form, and for the listed members when the list turns into one, the
  // insert's Corrupt texts.
  Result<bool> add(uint64_t sequence);

  bool overflowed() const { return overflowed_; }

  // The list sorted ascending, the bitmap, or Overflow.
  MembershipSet finish() &&;

 private:
  MembershipSpan span_;
  std::vector<uint64_t> list_;
  std::vector<uint8_t> bitmap_;
  bool bitmap_form_ = false;
  bool overflowed_ = false;
};

}  // namespace dravino::engine::query::membership
