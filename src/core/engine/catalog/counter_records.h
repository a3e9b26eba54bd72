// The counters the engine writes once per transaction, at commit.
//
// SequenceRecord: a metadata slot "ZQSEQ01" in three copies under
// 02 copy I(collection); payload the u64 big-endian sequence the
// collection's next new row receives, never 0 (a new collection starts at 1).
//
// LiveRowCountRecord: under 08 I(collection), kept only once the header
// admits live row counts; 16 bytes, u64 big-endian live rows at the last
// commit that wrote it, then u64 big-endian revision, one more at each
// rewrite and saturating at 2^64 - 1.
//
// The edge-id allocator ("ZQGEI01", graph_records.h) is the
// third counter.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/catalog/three_copies.h"
#include "core/engine/store/error.h"

namespace dravino::engine::catalog {

// The keys of the three copies laid out in place: a commit writes all three,
// and three heap keys a commit would cost an allocation each.
class SequenceCopyKeys {
 public:
  explicit SequenceCopyKeys(uint32_t collection);
  std::span<const uint8_t> key(uint8_t copy) const { return std::span(bytes_[copy]).first(size_); }

 private:
  // The tag, the copy number and room for the widest integer key.
  std::array<std::array<uint8_t, 11>, COPIES> bytes_;
  uint8_t size_;
};

CopyKeys sequence_copy_keys(uint32_t collection);
// A slot by value rather than on the heap: a 2 KB allocation at every
// commit makes the allocator fold the transaction's freed memory each time.
std::array<uint8_t, MetadataSlot::SIZE> encode_sequence_record(uint64_t next);
// Corrupt "sequence length" or "zero sequence" (the copy counts as damaged).
Result<uint64_t> decode_sequence_record(std::span<const uint8_t> slot);

struct LiveRowCountRecord {
  uint64_t count = 0;
  uint64_t revision = 0;
  bool operator==(const LiveRowCountRecord&) const = default;
};

// The count and the revision, big-endian.
inline constexpr size_t LIVE_ROW_COUNT_BYTES = 16;

// The key laid out in place, as it is written at every commit that adds or
// removes rows; it reads as the bytes of the key.
class LiveRowCountKey {
 public:
  explicit LiveRowCountKey(uint32_t collection);
  operator std::span<const uint8_t>() const { return std::span(bytes_).first(size_); }

 private:
  // The tag and room for the widest integer key.
  std::array<uint8_t, 10> bytes_;
  uint8_t size_;
};

inline LiveRowCountKey live_row_count_key(uint32_t collection) { return LiveRowCountKey(collection); }
// By value: the record is written at every commit that adds or removes rows.
std::array<uint8_t, LIVE_ROW_COUNT_BYTES> encode_live_row_count(const LiveRowCountRecord& record);
// Corrupt "live row count record length" for a value of another length.
Result<LiveRowCountRecord> decode_live_row_count(std::span<const uint8_t> value);

}  // namespace dravino::engine::catalog
