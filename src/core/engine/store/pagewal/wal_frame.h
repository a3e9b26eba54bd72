// WAL frames and the WAL index. The log "wal" is a plain sequence of
// 4144-byte frames from offset 0, never longer than 16 MiB. A checkpoint
// leaves the file at its length and the next transactions are written from
// offset 0 again, so past the last commit lie frames of transactions the
// checkpoint covered, whose lower sequences end the log. A frame,
// little-endian:
//   0    8    magic "ZQPWAL02"
//   8    4    kind: 1 page image, 2 commit
//   12   4    page number of the image; 0xFFFFFFFF in a commit frame
//   16   8    transaction sequence
//   24   4    commit: the committed data extent in pages; image: 0
//   28   4    CRC-32C of the whole frame computed with these four bytes zero
//   32   4096 image: the sealed kernel page; commit: the transaction checksum
//             (u32) and zeros
//   4128 16   database identity
// A transaction is its page images followed by a commit frame of the same
// sequence; sequences rise by one. Its checksum is the CRC-32C of its image
// frames, as written, concatenated in log order. Every transaction logs
// page 0 (its checkpoint metadata); page 1 never enters the log.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "core/engine/store/pagewal/checkpoint_meta.h"
#include "core/kernel/pager.h"

namespace dravino::engine::store::pagewal {

inline constexpr size_t FRAME_SIZE = 4144;
inline constexpr uint64_t WAL_CAP = 16 * 1024 * 1024;
inline constexpr uint32_t COMMIT_PAGE_NO = 0xFFFFFFFF;

enum class FrameKind : uint32_t { PageImage = 1, Commit = 2 };

class WalFrame {
 public:
  static constexpr size_t KIND = 8, PAGE_NO = 12, SEQUENCE = 16, EXTENT = 24, CRC = 28, BODY = 32,
                          IDENTITY = 4128;

  // A zero-filled frame with the given fields and its CRC stored.
  static WalFrame build(FrameKind kind, uint32_t page_no, uint64_t sequence, uint32_t extent,
                        kernel::PageBytes body, const DatabaseId& identity);
  // Makes this frame the page image of `page`, whose stored checksum is
  // right: the frame's CRC follows from it without reading the page again.
  void set_page_image(uint32_t page_no, uint64_t sequence, kernel::PageBytes page,
                      const DatabaseId& identity);
  // Lays out the 32 bytes that precede the body of the page image of `page`
  // (whose stored checksum is right), CRC included, and returns that CRC:
  // followed by the page itself and by `identity`, they are the frame
  // set_page_image would build, for a write that takes the page from where
  // it lies instead of copying it into a frame.
  static uint32_t lay_page_image_head(std::span<uint8_t, BODY> head, uint32_t page_no, uint64_t sequence,
                                      kernel::PageBytes page, const DatabaseId& identity);
  // The same with identity_crc(identity) given, which a commit takes once
  // for all its frames.
  static uint32_t lay_page_image_head(std::span<uint8_t, BODY> head, uint32_t page_no, uint64_t sequence,
                                      kernel::PageBytes page, uint32_t identity_crc);
  // The CRC-32C of `identity`, the bytes every frame of a store ends with.
  static uint32_t identity_crc(const DatabaseId& identity);
  std::span<const uint8_t, FRAME_SIZE> bytes() const { return bytes_; }
  std::span<uint8_t, FRAME_SIZE> mutable_bytes() { return bytes_; }

  uint32_t kind() const;
  uint32_t page_no() const;
  uint64_t sequence() const;
  uint32_t extent() const;
  uint32_t stored_crc() const;
  kernel::PageBytes body() const { return kernel::PageBytes(bytes_.data() + BODY, kernel::PAGE_SIZE); }
  DatabaseId identity() const;
  bool has_magic() const;
  // The CRC-32C of the frame with the CRC field taken as zero.
  uint32_t computed_crc() const;
  // The CRC-32C of the frame as written, its stored CRC included (what a
  // transaction checksum extends with), from the stored CRC alone.
  uint32_t written_crc() const { return written_crc_of(stored_crc()); }
  static uint32_t written_crc_of(uint32_t stored_crc);

 private:
  std::array<uint8_t, FRAME_SIZE> bytes_{};
};

// The commit frame a store lays down again at every commit. Its body past
// the checksum is zero from construction and nothing else writes it, so each
// commit writes only the fields that can differ; the bytes are those of
// WalFrame::build for a commit frame with that checksum.
class CommitFrame {
 public:
  void set(uint64_t sequence, uint32_t extent, uint32_t checksum, const DatabaseId& identity);
  std::span<const uint8_t, FRAME_SIZE> bytes() const { return bytes_; }
  uint32_t stored_crc() const;

 private:
  std::array<uint8_t, FRAME_SIZE> bytes_{};
};

struct WalIndexEntry {
  uint32_t offset = 0;  // byte offset of the page's newest frame
  uint32_t crc = 0;     // that frame's stored CRC
  bool operator==(const WalIndexEntry&) const = default;
};

// Page number -> newest frame, ascending (the checkpoint walks it in order).
using WalIndex = std::map<uint32_t, WalIndexEntry>;

// The transaction checksum `checksum` extended with `frame` as written, or
// with the frame whose stored CRC is `stored_crc`.
uint32_t extend_transaction_checksum(uint32_t checksum, const WalFrame& frame);
uint32_t extend_transaction_checksum(uint32_t checksum, uint32_t stored_crc);

// The index entry of a frame written at `offset`; offsets stay below WAL_CAP.
WalIndexEntry check_wal_offset(uint64_t offset, const WalFrame& frame);

// Whether `bytes` hold the frame of page `page_no` that read_wal_frame would
// take for an index entry with CRC `expected_crc` (magic, CRC, the entry's
// CRC and the page number) and its image verifies as that page, checksum
// included (kernel::Page::verify).
bool holds_logged_page(std::span<const uint8_t, FRAME_SIZE> bytes, uint32_t page_no, uint32_t expected_crc);

// Reads the frame at `offset` and checks its magic and CRC.
KResult<WalFrame> load_wal_frame(kernel::Pager& wal, uint64_t offset);

// load_wal_frame, then the CRC must be the one the index recorded.
KResult<WalFrame> read_wal_frame(kernel::Pager& wal, uint64_t offset, uint32_t expected_crc);

// Page `page_no` as the log and the data file together define it: its newest
// logged image, else the data file's page; page 0 without an image is the
// newer valid metadata copy rebuilt as page 0. The result is verified.
KResult<void> read_page_via_wal(kernel::Pager& data, kernel::Pager& wal, const WalIndex& index,
                                uint32_t page_no, kernel::MutPageBytes out);

}  // namespace dravino::engine::store::pagewal
