// Checkpoint metadata: the root record of a database. Two copies live in
// pages 0 and 1 of "data" (so a checkpoint can overwrite one while the other
// stays valid) and every transaction logs one as its page-0 image.
//
// The 56-byte record, little-endian:
//   0  8  magic "ZQPWAL02"
//   8  4  root page of the primary tree
//   12 4  free head: first page of the free chain, 0 for none
//   16 8  managed-byte allowance: bound on extent * 4096 + log bytes; all ones = unbounded
//   24 16 database identity, never all zero
//   40 8  covered sequence: the transaction this record describes (0 = none yet)
//   48 8  required features: 0 or 1; bit 0 admits compact leaf records
//
// The page carrying it is a kernel page of kind Meta, tree id 0, numbered for
// the place it is written to, with the record as its only slot and stamp 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/kernel/kernel_error.h"
#include "core/kernel/page.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

using kernel::KResult;

using DatabaseId = std::array<uint8_t, 16>;
using PageImage = std::array<uint8_t, kernel::PAGE_SIZE>;

inline constexpr std::array<uint8_t, 8> WAL_MAGIC = {'Z', 'Q', 'P', 'W', 'A', 'L', '0', '2'};
inline constexpr size_t META_RECORD_SIZE = 56;
inline constexpr uint64_t UNBOUNDED = UINT64_MAX;
// Required-features bit 0: the page file may hold compact leaf records.
inline constexpr uint64_t FEATURE_COMPACT_RECORDS = 1;

struct CheckpointMeta {
  DatabaseId identity{};
  uint64_t managed_bytes = UNBOUNDED;
  uint64_t covered_sequence = 0;
  uint64_t features = FEATURE_COMPACT_RECORDS;
  uint32_t root = 0;
  uint32_t free_head = 0;

  std::array<uint8_t, META_RECORD_SIZE> encode() const;
  bool operator==(const CheckpointMeta&) const = default;
};

// Decodes a metadata record: length 56 with the magic ("unsupported page-WAL
// header format"), features 0 or 1, a non-zero identity. CorruptWal at 0.
KResult<CheckpointMeta> decode_checkpoint_record(std::span<const uint8_t> record);

// The metadata page for `page_no` laid out in `out`, not yet sealed (stamp
// and checksum 0).
void lay_out_checkpoint_metadata(kernel::MutPageBytes out, const CheckpointMeta& meta, uint32_t page_no);

// The sealed metadata page for `page_no` (stamp 1, valid checksum).
PageImage write_checkpoint_metadata(const CheckpointMeta& meta, uint32_t page_no);

// Full page checks (checksum included), then the page's shape and record.
KResult<CheckpointMeta> parse_checkpoint_metadata(kernel::PageBytes page, uint32_t expected_page_no);

// The newer valid copy of pages 0 and 1, or none when both checksums fail.
// A copy with a good checksum but a bad record is an error, not a fallback.
KResult<std::optional<CheckpointMeta>> read_checkpoint_metadata(kernel::Pager& data);

// The order in which a checkpoint overwrites the copies: a damaged or older
// copy first; page 0 first on a tie or when both are damaged.
KResult<std::pair<uint32_t, uint32_t>> choose_metadata_copy(kernel::Pager& data);

}  // namespace dravino::engine::store::pagewal
