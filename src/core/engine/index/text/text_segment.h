// TextSegment: many postings of one term in one value, written by the packed
// build under text_segment_key (the key ends with the segment's last
// sequence). The encoding:
//   01                       format
//   n                        posting count, LEB128, at least 1
//   last                     last sequence, LEB128, at least 1
//   n x (delta, frequency)   ascending: delta from the previous sequence
//                            (from 0 for the first), at least 1; frequency
//                            1 to 4294967295; both LEB128
// and nothing after. (5, 1), (7, 2), (300, 1) is 01 03 AC 02 05 01 02 02 A5
// 02 01. The segments of one term are disjoint and ascend in key order.
//
// LEB128 here: seven value bits per byte, least significant group first,
// 0x80 on every byte but the last, always the shortest form. NormBlock
// (norm_block.h) reads its lengths with the same reader and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

// The largest encoded segment the packed build makes, of which the format
// byte and the two header numbers are allowed kSegmentHeaderAllowance.
inline constexpr size_t kMaxSegmentBytes = 3600;
inline constexpr size_t kSegmentHeaderAllowance = 21;

struct Posting {
  uint64_t sequence = 0;
  uint32_t frequency = 0;
  bool operator==(const Posting&) const = default;
};

// Reads one varint at `position` and moves past it. Corrupt "text segment
// varint is truncated", "text segment varint is not minimal" or "text
// segment varint overflows 64 bits".
Result<uint64_t> read_text_varint(std::span<const uint8_t> bytes, size_t& position);

// The bytes of LEB128 `value` takes.
size_t text_varint_size(uint64_t value);

struct EncodedSegment {
  uint64_t last_sequence = 0;
  std::vector<uint8_t> bytes;
};

// Collects the postings of one segment as they arrive in ascending order.
class TextSegmentBuilder {
 public:
  bool empty() const { return count_ == 0; }
  uint64_t count() const { return count_; }
  uint64_t last_sequence() const { return last_; }
  size_t pair_bytes() const { return pairs_.size(); }

  // Whether the posting may join this segment: always when it is empty,
  // else when the encoded segment, header allowance included, stays within
  // kMaxSegmentBytes.
  bool fits(uint64_t sequence, uint32_t frequency) const;
  // Appends one posting (sequence and frequency at least 1) and gives the
  // pair bytes it took. Corrupt "text segment postings must ascend" when the
  // sequence is not above the segment's previous one.
  Result<size_t> append(uint64_t sequence, uint32_t frequency);
  // The encoded segment; the builder is empty again. Corrupt "empty text
  // segment" when it holds no posting.
  Result<EncodedSegment> finish();

 private:
  std::vector<uint8_t> pairs_;
  uint64_t count_ = 0;
  uint64_t previous_ = 0;  // the next delta starts here
  uint64_t last_ = 0;
};

// Empties `out`, fills it with the segment's postings in ascending sequence
// and gives the last sequence. Every failure is Corrupt, with the varint
// messages and "empty text segment", "unknown text segment format", "empty
// text segment header", "text segment count exceeds its bytes", "text
// segment sequences do not ascend", "text segment sequence overflow", "text
// segment term frequency bounds", "text segment has trailing bytes", "text
// segment last sequence disagrees with its postings".
Result<uint64_t> decode_text_segment(std::span<const uint8_t> value, std::vector<Posting>& out);

// A stored segment record: its key after the `prefix_size` bytes of its
// term's segment prefix (text_keys.h) and its value, decoded as above into
// `out`; gives the last sequence. Corrupt with the key's and the segment's
// messages, or "text segment key disagrees with its postings".
Result<uint64_t> decode_segment_record(std::span<const uint8_t> key, size_t prefix_size,
                                       std::span<const uint8_t> value, std::vector<Posting>& out);

}  // namespace dravino::engine::index::text
