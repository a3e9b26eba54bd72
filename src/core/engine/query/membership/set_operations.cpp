/*
 * Combines membership sets by merging sorted sequence lists or by bytewise logic on bitmaps, where
 * sequence s is bit (s - 1) % 8 of byte (s - 1) / 8. An operation sizes its working room from the
 * shapes of its operands, has Reservation add that to the account, gives up with Overflow if
 * either operand overflowed, builds the result and lets settle swap the reservation for the
 * result's real size. The operands' bytes must already be counted in account.live, because settle
 * subtracts them. The bitmap paths share into_bitmap, which yields the buffer they write their
 * result into.
 */
#include "core/engine/query/membership/set_operations.h"

#include <algorithm>
#include <limits>
#include <ranges>

namespace dravino::engine::query::membership {
namespace {

using run::QueryError;
using run::QueryResult;
using List = MembershipSet::List;
using Bitmap = MembershipSet::Bitmap;

constexpr uint64_t kLimit = run::kMembershipBytesLimit;

// Clamps at the u64 maximum, so a sum too large to represent still compares above kLimit instead
// of wrapping to a small number that would pass.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}
uint64_t list_bytes(uint64_t n) { return n > std::numeric_limits<uint64_t>::max() / 8 ? UINT64_MAX : 8 * n; }

std::unexpected<QueryError> over_limit(uint64_t attempted) {
  return std::unexpected(QueryError::budget_exceeded(store::BudgetResource::MembershipBytes, kLimit, attempted));
}

// The pointer is borrowed from the set, so callers must finish with it before they reset the set.
const std::vector<uint64_t>* listed(const MembershipSet& set) {
  const auto* list = std::get_if<List>(&set.value);
  return list ? list->sequences.get() : nullptr;
}
const std::vector<uint8_t>* bitmapped(const MembershipSet& set) {
  const auto* bitmap = std::get_if<Bitmap>(&set.value);
  return bitmap ? bitmap->bytes.get() : nullptr;
}
bool overflowed(const MembershipSet& set) { return std::holds_alternative<MembershipSet::Overflow>(set.value); }

// Whether s lies in 1..span, wrapping so that 0 does not.
bool within_span(uint64_t s, const MembershipSpan& span) { return s - 1 < span.span; }

// One operation's accounting: the working room reserved up front, the
// inputs' bytes given back with it once a result is in hand.
class Reservation {
 public:
  Reservation(MembershipByteAccount& account, uint64_t working, uint64_t inputs)
      : account_(account), working_(working), inputs_(inputs) {}

  // Fails with the attempted total and leaves the account untouched when the room does not fit.
  // The peak includes working room, even though settle gives it back later.
  QueryResult<void> reserve() {
    const uint64_t total = saturating_add(account_.live, working_);
    if (total > kLimit) return over_limit(total);
    account_.live = total;
    account_.peak = std::max(account_.peak, total);
    return {};
  }

  // Settles a List or Bitmap result; Overflow is handed back as it is.
  QueryResult<MembershipSet> settle(MembershipSet result) {
    if (!listed(result) && !bitmapped(result)) return result;
    // With 1000 bytes live, 24 of working room and 40 of inputs, 64 come off and a 32-byte result
    // leaves 968 live.
    const uint64_t released = saturating_add(working_, inputs_);
    // Stops at zero, since an unsigned difference below zero would wrap to a huge value and fail
    // the limit test.
    account_.live = account_.live > released ? account_.live - released : 0;
    const uint64_t total = saturating_add(account_.live, result.byte_size());
    if (total > kLimit) return over_limit(total);
    account_.live = total;
    account_.peak = std::max(account_.peak, total);
    return result;
  }

 private:
  MembershipByteAccount& account_;
  uint64_t working_;
  uint64_t inputs_;
};

// Relies on union_lists having filtered the sequences to the span, which is why the status of
// insert can be dropped.
MembershipSet bitmap_of_list(const std::vector<uint64_t>& sequences, const MembershipSpan& span) {
  std::vector<uint8_t> bytes(span.bitmap_bytes, 0);
  // The list holds only sequences of 1..span, whose bits all lie inside.
  for (uint64_t s : sequences) (void)MembershipSet::insert(bytes, s);
  return MembershipSet::bitmap(std::move(bytes));
}

// Both lists ascend without repeats, so one merge gives the ascending union.
MembershipSet union_lists(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                          const MembershipSpan& span) {
  // Filtering ahead of the merge keeps out-of-span sequences from counting against list_bound and
  // from reaching bitmap_of_list.
  const auto inside = [&](uint64_t s) { return within_span(s, span); };
  std::vector<uint64_t> merged;
  // The union is longest when the lists share nothing, so the merge never reallocates and stays
  // within the 8 bytes per entry that membership_union reserved.
  merged.reserve(a.size() + b.size());
  std::ranges::set_union(a | std::views::filter(inside), b | std::views::filter(inside), std::back_inserter(merged));
  // The size is tested after duplicates have collapsed: {1, 3} and {3, 5} merge to three entries,
  // so a list_bound of 3 still gives a List.
  if (merged.size() <= span.list_bound) return MembershipSet::list(std::move(merged));
  return bitmap_of_list(merged, span);
}

QueryResult<MembershipSet> union_into_bitmap(MembershipSet a, MembershipSet b, const MembershipSpan& span) {
  // A bitmap operand becomes x, so that its block may be reused, and y is folded into it. OR is
  // symmetric, so the swap does not change the result. Both references are bound before x is moved
  // from.
  MembershipSet& x = bitmapped(a) ? a : b;
  MembershipSet& y = bitmapped(a) ? b : a;
  auto buffer = into_bitmap(std::move(x), span);
  if (!buffer) return std::unexpected(QueryError::database(std::move(buffer.error())));
  if (!*buffer) return MembershipSet{MembershipSet::Overflow{}};
  std::vector<uint8_t>& bytes = **buffer;
  if (const auto* list = listed(y)) {
    for (uint64_t s : *list) {
      // Sequence 10 sets bit 1 of byte 1, since 9 / 8 is 1 and 9 % 8 is 1. The size test is needed
      // beside the span test because a buffer taken over from x keeps its own length.
      if (within_span(s, span) && (s - 1) / 8 < bytes.size()) bytes[(s - 1) / 8] |= uint8_t(1u << ((s - 1) % 8));
    }
  } else if (const auto* other = bitmapped(y)) {
    const size_t n = std::min(bytes.size(), other->size());
    for (size_t i = 0; i < n; ++i) bytes[i] |= (*other)[i];
  } else {
    return MembershipSet{MembershipSet::Overflow{}};
  }
  return MembershipSet::bitmap(std::move(bytes));
}

// Keeps at most as many entries as the list has, which is the bound membership_intersect reserves
// for. The first membership test that fails ends the whole intersection.
QueryResult<MembershipSet> intersect_list_with(const std::vector<uint64_t>& list, const MembershipSet& other) {
  std::vector<uint64_t> kept;
  for (uint64_t s : list) {
    auto member = other.contains(s);
    if (!member) return std::unexpected(QueryError::database(std::move(member.error())));
    if (*member) kept.push_back(s);
  }
  return MembershipSet::list(std::move(kept));
}

}  // namespace

QueryResult<MembershipSet> charge_membership_bytes(QueryResult<MembershipSet> produced,
                                                   MembershipByteAccount& account) {
  if (!produced || (!listed(*produced) && !bitmapped(*produced))) return produced;
  // With 8,000,000 bytes live, a 500,000-byte set is refused and the error reports 8,500,000 as
  // attempted.
  const uint64_t total = saturating_add(account.live, produced->byte_size());
  if (total > kLimit) return over_limit(total);
  account.live = total;
  account.peak = std::max(account.peak, total);
  return produced;
}

// The set comes by value: a caller that moves in the last reference to a bitmap block gets that
// block back without a copy, while a block with other holders is copied so that their sets stay
// unchanged.
Result<std::optional<std::vector<uint8_t>>> into_bitmap(MembershipSet set, const MembershipSpan& span) {
  if (!span.bitmap_allowed) return std::nullopt;
  if (auto* bitmap = std::get_if<Bitmap>(&set.value)) {
    // Every bitmap block is made writable (MembershipSet::bitmap), so the
    // only holder may move it out.
    if (bitmap->bytes.use_count() == 1) return std::move(const_cast<std::vector<uint8_t>&>(*bitmap->bytes));
    return *bitmap->bytes;
  }
  const auto* list = listed(set);
  if (!list) return std::nullopt;
  std::vector<uint8_t> bytes(span.bitmap_bytes, 0);
  for (uint64_t s : *list) {
    if (!within_span(s, span)) continue;
    if (auto ok = MembershipSet::insert(bytes, s); !ok) return std::unexpected(std::move(ok.error()));
  }
  return bytes;
}

QueryResult<MembershipSet> membership_union(MembershipSet a, MembershipSet b, const MembershipSpan& span,
                                            MembershipByteAccount& account) {
  const auto* la = listed(a);
  const auto* lb = listed(b);
  uint64_t working = span.bitmap_bytes;
  if (la && lb) {
    const uint64_t n = saturating_add(la->size(), lb->size());
    working = list_bytes(n);
    // Lists too long in total for list_bound may end as a bitmap, built while the merged list is
    // still alive, so both are reserved. With list_bound 100 and sizes 60 and 50, the room is 880
    // bytes plus bitmap_bytes.
    if (n > span.list_bound) working = saturating_add(working, span.bitmap_bytes);
  }
  // The operands' sizes must be taken here, before either set is moved or reset.
  Reservation room(account, working, saturating_add(a.byte_size(), b.byte_size()));
  if (auto ok = room.reserve(); !ok) return std::unexpected(std::move(ok.error()));
  // Tested after the reservation, so a budget error wins when both apply.
  if (overflowed(a) || overflowed(b)) return MembershipSet{MembershipSet::Overflow{}};
  if (la && lb) {
    MembershipSet merged = union_lists(*la, *lb, span);
    // The operands are released before settle takes their bytes off the account. From here la and
    // lb must not be used.
    a = {}, b = {};
    return room.settle(std::move(merged));
  }
  auto result = union_into_bitmap(std::move(a), std::move(b), span);
  if (!result) return result;
  return room.settle(std::move(*result));
}

QueryResult<MembershipSet> membership_intersect(MembershipSet a, MembershipSet b, const MembershipSpan& span,
                                                MembershipByteAccount& account) {
  const auto* la = listed(a);
  const auto* lb = listed(b);
  uint64_t working = span.bitmap_bytes;
  if (la && lb) {
    // An intersection is no longer than its shorter input: lists of 5 and 1000 entries reserve 40
    // bytes.
    working = list_bytes(std::min(la->size(), lb->size()));
  } else if (la || lb) {
    working = list_bytes((la ? la : lb)->size());
  }
  Reservation room(account, working, saturating_add(a.byte_size(), b.byte_size()));
  if (auto ok = room.reserve(); !ok) return std::unexpected(std::move(ok.error()));
  if (overflowed(a) || overflowed(b)) return MembershipSet{MembershipSet::Overflow{}};
  if (la && lb) {
    std::vector<uint64_t> common;
    // Needs both lists ascending, and yields an ascending list again.
    std::ranges::set_intersection(*la, *lb, std::back_inserter(common));
    a = {}, b = {};
    return room.settle(MembershipSet::list(std::move(common)));
  }
  if (la || lb) {
    // Whichever side is the list gets walked, and the other only answers membership tests.
    auto kept = la ? intersect_list_with(*la, b) : intersect_list_with(*lb, a);
    if (!kept) return kept;
    a = {}, b = {};
    return room.settle(std::move(*kept));
  }
  auto buffer = into_bitmap(std::move(a), span);
  if (!buffer) return std::unexpected(QueryError::database(std::move(buffer.error())));
  const auto* other = bitmapped(b);
  if (!*buffer || !other) return MembershipSet{MembershipSet::Overflow{}};
  std::vector<uint8_t>& bytes = **buffer;
  const size_t n = std::min(bytes.size(), other->size());
  for (size_t i = 0; i < n; ++i) bytes[i] &= (*other)[i];
  b = {};
  return room.settle(MembershipSet::bitmap(std::move(bytes)));
}

QueryResult<MembershipSet> membership_complement(MembershipSet universe, MembershipSet operand,
                                                 const MembershipSpan& span, MembershipByteAccount& account) {
  // The result is a bitmap whatever the operands are, so one bitmap is reserved even where the
  // universe's own block ends up reused.
  Reservation room(account, span.bitmap_bytes, saturating_add(universe.byte_size(), operand.byte_size()));
  if (auto ok = room.reserve(); !ok) return std::unexpected(std::move(ok.error()));
  if (overflowed(universe) || overflowed(operand)) return MembershipSet{MembershipSet::Overflow{}};
  auto buffer = into_bitmap(std::move(universe), span);
  if (!buffer) return std::unexpected(QueryError::database(std::move(buffer.error())));
  if (!*buffer) return MembershipSet{MembershipSet::Overflow{}};
  std::vector<uint8_t>& bytes = **buffer;
  if (const auto* list = listed(operand)) {
    for (uint64_t s : *list) {
      // No separate test for 0 is needed: s - 1 wraps to the u64 maximum, whose eighth lies far
      // past the buffer. Clearing a bit cannot add a member, so the span is not tested either.
      if ((s - 1) / 8 < bytes.size()) bytes[(s - 1) / 8] &= uint8_t(~(1u << ((s - 1) % 8)));
    }
  } else if (const auto* other = bitmapped(operand)) {
    const size_t n = std::min(bytes.size(), other->size());
    // Removing 0b0110 from 0b1110 leaves 0b1000. Universe bytes past the operand's end stay as
    // they are, since the operand has no members there.
    for (size_t i = 0; i < n; ++i) bytes[i] &= uint8_t(~(*other)[i]);
  } else {
    return MembershipSet{MembershipSet::Overflow{}};
  }
  operand = {};
  return room.settle(MembershipSet::bitmap(std::move(bytes)));
}

}  // namespace dravino::engine::query::membership
