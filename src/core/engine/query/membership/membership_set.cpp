/*
 * Sizes, fills and tests the two stored forms of a set. MembershipSpan::of works out how long a
 * list may grow and whether a bitmap fits the limit; insert sets bits in a plain buffer, which
 * bitmap then moves into a shared block. contains reads the same bit positions that insert writes,
 * so the two must change together.
 */
#include "core/engine/query/membership/membership_set.h"

#include <fmt/format.h>

#include <algorithm>

namespace dravino::engine::query::membership {

MembershipSpan MembershipSpan::of(uint64_t span) {
  // Rounds up without adding 7 to span, which could wrap for a huge one. A span of 100 gives 12 +
  // 1 = 13 bytes and a list bound of 13 / 8 = 1; a span of 8 gives one byte and a bound of 0, so
  // the first member already goes to a bitmap.
  const uint64_t bitmap_bytes = span / 8 + (span % 8 != 0);
  return MembershipSpan{span, bitmap_bytes, std::min(bitmap_bytes, kMaxBitmapBytes + 1) / 8,
                        bitmap_bytes <= kMaxBitmapBytes};
}

MembershipSet MembershipSet::list(std::vector<uint64_t> sequences) {
  return {List{std::make_shared<std::vector<uint64_t>>(std::move(sequences))}};
}

MembershipSet MembershipSet::bitmap(std::vector<uint8_t> bytes) {
  return {Bitmap{std::make_shared<std::vector<uint8_t>>(std::move(bytes))}};
}

Result<void> MembershipSet::insert(std::span<uint8_t> bitmap, uint64_t sequence) {
  // Checked before the subtraction, which would wrap for 0.
  if (sequence == 0) return std::unexpected(Error::corrupt("membership posting sequence is zero"));
  const uint64_t byte = (sequence - 1) / 8;
  if (byte >= bitmap.size()) {
    return std::unexpected(Error::corrupt("membership posting sequence past the collection span"));
  }
  // Sequence 10 is bit 1 of byte 1; setting a bit twice changes nothing.
  bitmap[byte] |= static_cast<uint8_t>(1u << ((sequence - 1) % 8));
  return {};
}

Result<bool> MembershipSet::contains(uint64_t sequence) const {
  if (const auto* list = std::get_if<List>(&value)) {
    // The list has to be ascending for this; an unsorted one gives wrong answers, not an error.
    return std::ranges::binary_search(*list->sequences, sequence);
  }
  if (const auto* bitmap = std::get_if<Bitmap>(&value)) {
    // Wraps for sequence 0, which lands past any buffer.
    const uint64_t byte = (sequence - 1) / 8;
    if (byte >= bitmap->bytes->size()) return false;
    return ((*bitmap->bytes)[byte] >> ((sequence - 1) % 8) & 1) != 0;
  }
  return std::unexpected(Error::corrupt("a boolean filter was tested before its membership set was built"));
}

uint64_t MembershipSet::byte_size() const {
  if (const auto* list = std::get_if<List>(&value)) return 8 * list->sequences->size();
  if (const auto* bitmap = std::get_if<Bitmap>(&value)) return bitmap->bytes->size();
  return 0;
}

std::string describe_membership_set(const MembershipSet& set) {
  struct Words {
    std::string operator()(const MembershipSet::Ineligible&) const { return "ineligible"; }
    std::string operator()(const MembershipSet::Unbuilt&) const { return "unbuilt"; }
    std::string operator()(const MembershipSet::Overflow&) const { return "overflow"; }
    std::string operator()(const MembershipSet::List& list) const {
      return fmt::format("{} ids", list.sequences->size());
    }
    std::string operator()(const MembershipSet::Bitmap& bitmap) const {
      return fmt::format("bitmap, {} bytes", bitmap.bytes->size());
    }
  };
  return std::visit(Words{}, set.value);
}

}  // namespace dravino::engine::query::membership
