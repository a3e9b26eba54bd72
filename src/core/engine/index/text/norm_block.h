// NormBlock: the lengths of the documents of 256 consecutive sequences
// (block b holds b x 256 to b x 256 + 255), written by the packed build under
// text_norm_block_key. The encoding:
//   01                  format
//   32 bytes            presence bitmap: position p = sequence & 0xFF is
//                       present when bit (p & 7) of byte (p >> 3) is set;
//                       at least one bit is set
//   per set bit         in ascending position, the length, LEB128, 0 to
//                       4294967295 (read with read_text_varint)
// and nothing after. Sequences 256 (length 3) and 300 (length 140) make
// block 1: 01, then 01 00 00 00 00 10 and 26 bytes 00, then 03 8C 01.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

inline constexpr uint64_t kNormBlockSpan = 256;

inline uint64_t norm_block_of(uint64_t sequence) { return sequence >> 8; }
inline uint64_t norm_block_position(uint64_t sequence) { return sequence & 0xFF; }

struct NormEntry {
  uint64_t position = 0;  // 0 to 255 within the block
  uint32_t length = 0;
  bool operator==(const NormEntry&) const = default;
};

struct EncodedBlock {
  uint64_t block = 0;
  std::vector<uint8_t> bytes;
};

// Collects document lengths in ascending sequence order and cuts them into
// blocks.
class NormBlockBuilder {
 public:
  bool empty() const { return documents_ == 0; }

  // Adds one document; when its sequence opens a new block, gives the
  // finished previous one. Corrupt "text norm block sequence bounds" for
  // sequence 0, "text norm block sequences must ascend" for a sequence not
  // above the last one pushed into the open block.
  Result<std::optional<EncodedBlock>> push(uint64_t sequence, uint32_t length);
  // The open block; the builder is empty again. Corrupt "empty text norm
  // block" when it holds no document.
  Result<EncodedBlock> finish();

 private:
  uint64_t block_ = 0;
  std::array<uint8_t, 32> bitmap_{};
  std::vector<uint8_t> lengths_;
  uint64_t last_ = 0;
  uint64_t documents_ = 0;
};

// Empties `out` and fills it with the block's entries in ascending position.
// Every failure is Corrupt, with the varint messages of read_text_varint and
// "empty text norm block", "unknown text norm block format", "text norm
// block bitmap is truncated", "text norm block presents no document", "text
// norm block presence exceeds its bytes", "text norm block length bounds",
// "text norm block has trailing bytes".
Result<void> decode_norm_block(std::span<const uint8_t> value, std::vector<NormEntry>& out);

}  // namespace dravino::engine::index::text
