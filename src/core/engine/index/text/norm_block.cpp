/*
 * Packs document lengths into one record per run of 256 sequences and unpacks such a record again.
 * The builder holds one open block as a bitmap and a run of varints; push() closes it through
 * finish() when a sequence falls in another block, and the caller calls finish() once more for the
 * last one. The decoder refuses a record whose bitmap, lengths and size do not agree exactly.
 */
#include "core/engine/index/text/norm_block.h"

#include <bit>
#include <limits>

#include "core/engine/index/text/text_segment.h"
#include "core/engine/store/record.h"

namespace dravino::engine::index::text {

namespace {

constexpr uint8_t kBlockFormat = 0x01;
constexpr size_t kBitmapBytes = 32;

}  // namespace

Result<std::optional<EncodedBlock>> NormBlockBuilder::push(uint64_t sequence, uint32_t length) {
  if (sequence == 0) return store::corrupt_result("text norm block sequence bounds");
  if (!empty() && sequence <= last_) return store::corrupt_result("text norm block sequences must ascend");
  std::optional<EncodedBlock> finished;
  // The old block must be closed before the new document touches the bitmap: with 300 pushed last,
  // 520 hands back block 1 and opens block 2.
  if (!empty() && norm_block_of(sequence) != block_) {
    auto block = finish();
    if (!block) return std::unexpected(std::move(block.error()));
    finished = std::move(*block);
  }
  block_ = norm_block_of(sequence);
  const uint64_t p = norm_block_position(sequence);
  bitmap_[p >> 3] |= static_cast<uint8_t>(1u << (p & 7));
  // No position is stored beside the length. Ascending sequences make the nth varint belong to the
  // nth set bit.
  store::write_varint(lengths_, length);
  last_ = sequence;
  ++documents_;
  return finished;
}

Result<EncodedBlock> NormBlockBuilder::finish() {
  if (empty()) return store::corrupt_result("empty text norm block");
  EncodedBlock out{block_, {}};
  out.bytes.reserve(1 + kBitmapBytes + lengths_.size());
  out.bytes.push_back(kBlockFormat);
  out.bytes.insert(out.bytes.end(), bitmap_.begin(), bitmap_.end());
  out.bytes.insert(out.bytes.end(), lengths_.begin(), lengths_.end());
  // block_ and last_ keep their old values, which push() ignores while the builder is empty.
  bitmap_.fill(0);
  lengths_.clear();
  documents_ = 0;
  return out;
}

Result<void> decode_norm_block(std::span<const uint8_t> value, std::vector<NormEntry>& out) {
  out.clear();
  if (value.empty()) return store::corrupt_result("empty text norm block");
  if (value[0] != kBlockFormat) return store::corrupt_result("unknown text norm block format");
  if (value.size() < 1 + kBitmapBytes) return store::corrupt_result("text norm block bitmap is truncated");
  const auto bitmap = value.subspan(1, kBitmapBytes);
  size_t present = 0;
  for (const uint8_t b : bitmap) present += static_cast<size_t>(std::popcount(b));
  if (present == 0) return store::corrupt_result("text norm block presents no document");
  size_t position = 1 + kBitmapBytes;
  // Every length takes at least one byte.
  if (value.size() - position < present) return store::corrupt_result("text norm block presence exceeds its bytes");
  out.reserve(present);
  for (uint64_t p = 0; p < kNormBlockSpan; ++p) {
    if ((bitmap[p >> 3] >> (p & 7) & 1) == 0) continue;
    auto length = read_text_varint(value, position);
    if (!length) return std::unexpected(std::move(length.error()));
    // The varint reader yields 64 bits, so the range is checked before the narrowing below.
    if (*length > std::numeric_limits<uint32_t>::max()) return store::corrupt_result("text norm block length bounds");
    out.push_back({p, static_cast<uint32_t>(*length)});
  }
  if (position != value.size()) return store::corrupt_result("text norm block has trailing bytes");
  return {};
}

}  // namespace dravino::engine::index::text
