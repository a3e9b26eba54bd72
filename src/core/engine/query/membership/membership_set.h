// MembershipSet: the entity sequences of one collection that a boolean
// filter, or one of its leaves, admits. A sparse set is an ascending list,
// a dense one a bitmap over the collection's span; both live in shared,
// read-only blocks so that the compiled semi-join lists and the built sets
// serve every page and every test without a copy.
//
// Bitmap layout: sequence s (sequences start at 1) is bit (s - 1) mod 8,
// from the least significant, of byte (s - 1) div 8. A sequence whose byte
// lies past the buffer is not a member.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::membership {

// The sizing figures of one collection's sets, from its span: the next
// sequence the collection will hand out, so every member lies below it.
struct MembershipSpan {
  // The most one set may hold, the MembershipBytes limit: 8,388,608.
  static constexpr uint64_t kMaxBitmapBytes = run::kMembershipBytesLimit;

  uint64_t span = 0;
  uint64_t bitmap_bytes = 0;  // span / 8, rounded up
  // min(bitmap_bytes, kMaxBitmapBytes + 1) / 8: a list never takes more
  // room than the bitmap it would turn into.
  uint64_t list_bound = 0;
  bool bitmap_allowed = true;  // bitmap_bytes <= kMaxBitmapBytes

  static MembershipSpan of(uint64_t span);
  bool operator==(const MembershipSpan&) const = default;
};

struct MembershipSet {
  // Tested without a set.
  struct Ineligible {};
  // To be built before the first page.
  struct Unbuilt {};
  // Did not fit its representation, or its producer ran out of postings.
  struct Overflow {};
  struct List {
    std::shared_ptr<const std::vector<uint64_t>> sequences;  // ascending, each once
  };
  struct Bitmap {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };

  std::variant<Ineligible, Unbuilt, Overflow, List, Bitmap> value;

  // A new set in a block of its own. Every bitmap block is made here, never
  // as a const object, so that the set operations may take over a block
  // whose only holder they are instead of copying it.
  static MembershipSet list(std::vector<uint64_t> sequences);
  static MembershipSet bitmap(std::vector<uint8_t> bytes);

  // Sets the bit of `sequence` in a bitmap under construction. Corrupt
  // "membership posting sequence is zero", "membership posting sequence past
  // the collection span"; the buffer is unchanged on failure.
  static Result<void> insert(std::span<uint8_t> bitmap, uint64_t sequence);

  // Membership of a List or Bitmap (sequence 0 is never a member); Corrupt
  // "a boolean filter was tested before its membership set was built" for
  // any other state.
  Result<bool> contains(uint64_t sequence) const;

  // What the MembershipBytes budget counts: 8 per listed sequence, the
  // bitmap's length, 0 otherwise.
  uint64_t byte_size() const;
};

// The EXPLAIN words of a set: "ineligible", "unbuilt", "overflow",
// "3 ids", "bitmap, 13 bytes".
std::string describe_membership_set(const MembershipSet& set);

}  // namespace dravino::engine::query::membership
