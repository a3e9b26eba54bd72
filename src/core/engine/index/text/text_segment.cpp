/*
 * Packs ascending postings of one term into a compact value and unpacks them with full checking.
 * The builder gathers only the delta and frequency pairs, because the header's count and last
 * sequence are known only once the segment is complete; finish then puts the header in front. A
 * caller asks fits before append and calls finish when the answer is no. Decoding rebuilds the
 * sequences by summing deltas and compares the result with the header and, for a stored record,
 * with the key.
 */
#include "core/engine/index/text/text_segment.h"

#include <bit>
#include <limits>

#include "core/engine/index/text/text_keys.h"
#include "core/engine/store/record.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::text {

namespace {

constexpr uint8_t kSegmentFormat = 0x01;

}  // namespace

Result<uint64_t> read_text_varint(std::span<const uint8_t> bytes, size_t& position) {
  auto value = store::read_leb128(bytes, position);
  if (value) return *value;
  switch (value.error()) {
    case store::VarintFault::Truncated: return store::corrupt_result("text segment varint is truncated");
    case store::VarintFault::NotMinimal: return store::corrupt_result("text segment varint is not minimal");
    // Leaves the switch so that the overflow message also serves as the return on the remaining
    // path.
    case store::VarintFault::Overflow: break;
  }
  return store::corrupt_result("text segment varint overflows 64 bits");
}

size_t text_varint_size(uint64_t value) {
  // Rounds the bit width up to groups of seven: 300 needs 9 bits, and (9 + 6) / 7 gives 2 bytes.
  // Zero has a bit width of 0 but still takes one byte, hence its own case.
  return value == 0 ? 1 : (std::bit_width(value) + 6) / 7;
}

bool TextSegmentBuilder::fits(uint64_t sequence, uint32_t frequency) const {
  if (empty()) return true;
  // The subtraction needs a sequence above the previous one, or it wraps. The allowance of 21
  // covers the format byte and two varints of at most 10 bytes each.
  return pairs_.size() + text_varint_size(sequence - previous_) + text_varint_size(frequency) +
             kSegmentHeaderAllowance <=
         kMaxSegmentBytes;
}

Result<size_t> TextSegmentBuilder::append(uint64_t sequence, uint32_t frequency) {
  kernel::check(sequence > 0 && frequency > 0, "a segment posting has a sequence and a frequency of at least 1");
  if (!empty() && previous_ >= sequence) return store::corrupt_result("text segment postings must ascend");
  const size_t before = pairs_.size();
  // The first delta counts from 0, so sequences 5, 7 and 300 are stored as 5, 2 and 293.
  store::write_varint(pairs_, sequence - previous_);
  store::write_varint(pairs_, frequency);
  previous_ = sequence;
  last_ = sequence;
  ++count_;
  return pairs_.size() - before;
}

Result<EncodedSegment> TextSegmentBuilder::finish() {
  if (empty()) return store::corrupt_result("empty text segment");
  EncodedSegment out{last_, {}};
  out.bytes.reserve(pairs_.size() + kSegmentHeaderAllowance);
  out.bytes.push_back(kSegmentFormat);
  store::write_varint(out.bytes, count_);
  store::write_varint(out.bytes, last_);
  out.bytes.insert(out.bytes.end(), pairs_.begin(), pairs_.end());
  pairs_.clear();
  // Going back to 0 makes the next segment's first delta absolute, so it decodes without its
  // predecessor.
  count_ = previous_ = last_ = 0;
  return out;
}

Result<uint64_t> decode_text_segment(std::span<const uint8_t> value, std::vector<Posting>& out) {
  // After a failure, out may still hold the pairs decoded before the damage, so it is usable only
  // on success.
  out.clear();
  if (value.empty()) return store::corrupt_result("empty text segment");
  if (value[0] != kSegmentFormat) return store::corrupt_result("unknown text segment format");
  size_t position = 1;
  auto count = read_text_varint(value, position);
  if (!count) return count;
  auto last = read_text_varint(value, position);
  if (!last) return last;
  if (*count == 0 || *last == 0) return store::corrupt_result("empty text segment header");
  // Every pair takes at least two bytes, so the count is bounded by the
  // value's size before anything is reserved for it.
  if (value.size() - position < *count) return store::corrupt_result("text segment count exceeds its bytes");
  out.reserve(*count);
  uint64_t sequence = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    auto delta = read_text_varint(value, position);
    if (!delta) return delta;
    if (*delta == 0) return store::corrupt_result("text segment sequences do not ascend");
    // Compared before adding, since a wrapped sum would break the ascending order without a sign.
    if (*delta > std::numeric_limits<uint64_t>::max() - sequence) return store::corrupt_result("text segment sequence overflow");
    sequence += *delta;
    auto frequency = read_text_varint(value, position);
    if (!frequency) return frequency;
    // The varint may hold 64 bits; the range is checked before the cast, which would otherwise cut
    // off the high bits.
    if (*frequency == 0 || *frequency > std::numeric_limits<uint32_t>::max()) {
      return store::corrupt_result("text segment term frequency bounds");
    }
    out.push_back({sequence, static_cast<uint32_t>(*frequency)});
  }
  if (position != value.size()) return store::corrupt_result("text segment has trailing bytes");
  if (sequence != *last) return store::corrupt_result("text segment last sequence disagrees with its postings");
  return *last;
}

Result<uint64_t> decode_segment_record(std::span<const uint8_t> key, size_t prefix_size,
                                       std::span<const uint8_t> value, std::vector<Posting>& out) {
  auto last = decode_segment_key_sequence(key, prefix_size);
  if (!last) return last;
  auto decoded = decode_text_segment(value, out);
  if (!decoded) return decoded;
  // Seeks find a segment by the last sequence in its key, so a key that differs from the content
  // could make a seek skip postings.
  if (*decoded != *last) return store::corrupt_result("text segment key disagrees with its postings");
  return last;
}

}  // namespace dravino::engine::index::text
