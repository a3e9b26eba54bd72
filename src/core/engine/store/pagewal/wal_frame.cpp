/*
 * Builds the log's frames, checks them when they are read back, and resolves a page number to its
 * current bytes. A frame's CRC is put together from the CRCs of its head, body and identity, so
 * writing a page image or a commit need not pass over the whole 4144 bytes. The stored CRC then
 * serves three uses: it proves the frame intact, it goes into the index entry that later reads are
 * compared with, and it extends the transaction checksum. Reads go through the index to a checked
 * frame, or fall back to the data file. The precomputed CRC shifts are function-local statics
 * shared by all calls.
 */
#include "core/engine/store/pagewal/wal_frame.h"

#include <algorithm>

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

namespace {

using Head = std::span<uint8_t, WalFrame::BODY>;
using Identity = std::span<const uint8_t, FRAME_SIZE - WalFrame::IDENTITY>;

// The fields before the body, the CRC field zero.
void write_head(Head b, FrameKind kind, uint32_t page_no, uint64_t sequence, uint32_t extent) {
  std::copy(WAL_MAGIC.begin(), WAL_MAGIC.end(), b.data());
  kernel::store_u32(b.data() + WalFrame::KIND, static_cast<uint32_t>(kind));
  kernel::store_u32(b.data() + WalFrame::PAGE_NO, page_no);
  kernel::store_u64(b.data() + WalFrame::SEQUENCE, sequence);
  kernel::store_u32(b.data() + WalFrame::EXTENT, extent);
  // The frame's CRC is defined over a zero in this field, and lay_page_image_head checksums the
  // head just as it is left here. The real CRC can therefore be stored only after it has been
  // computed.
  kernel::store_u32(b.data() + WalFrame::CRC, 0);
}

// Leaves the body untouched, which CommitFrame relies on to keep its zeros from one commit to the
// next.
void write_header(uint8_t* b, FrameKind kind, uint32_t page_no, uint64_t sequence, uint32_t extent,
                  const DatabaseId& identity) {
  write_head(Head(b, WalFrame::BODY), kind, page_no, sequence, extent);
  std::copy(identity.begin(), identity.end(), b + WalFrame::IDENTITY);
}

void write_fields(uint8_t* b, FrameKind kind, uint32_t page_no, uint64_t sequence, uint32_t extent,
                  kernel::PageBytes body, const DatabaseId& identity) {
  write_header(b, kind, page_no, sequence, extent, identity);
  std::copy(body.begin(), body.end(), b + WalFrame::BODY);
}

// The CRC of the frame made of `head`, whose CRC field is zero, a body whose
// CRC is `body_crc` and an identity whose CRC is `identity_crc`.
uint32_t zeroed_head_frame_crc(std::span<const uint8_t, WalFrame::BODY> head, uint32_t body_crc,
                               uint32_t identity_crc) {
  // Each shift is tied to the length of the part appended: 4096 bytes of body, then 16 of
  // identity. The parts must be combined in that order, since a CRC depends on the order of its
  // bytes.
  static const kernel::crc32c::Shift over_body(kernel::PAGE_SIZE), over_identity(FRAME_SIZE - WalFrame::IDENTITY);
  const uint32_t crc = over_body.combine(kernel::crc32c::value(head), body_crc);
  return over_identity.combine(crc, identity_crc);
}

// The CRC of the frame made of `head`, a body whose CRC is `body_crc` and
// `identity`, the CRC field taken as zero.
uint32_t frame_crc(std::span<const uint8_t, WalFrame::BODY> head, uint32_t body_crc, Identity identity) {
  // Works on a copy of the 32 bytes, so a const frame that already holds its CRC can be checked
  // without being changed.
  std::array<uint8_t, WalFrame::BODY> zeroed;
  std::ranges::copy(head, zeroed.begin());
  kernel::store_u32(zeroed.data() + WalFrame::CRC, 0);
  return zeroed_head_frame_crc(zeroed, body_crc, kernel::crc32c::value(identity));
}

uint32_t frame_crc(std::span<const uint8_t, FRAME_SIZE> frame, uint32_t body_crc) {
  return frame_crc(frame.first<WalFrame::BODY>(), body_crc, frame.subspan<WalFrame::IDENTITY>());
}

// The CRC-32C of a frame's bytes with the CRC field taken as zero.
uint32_t frame_bytes_crc(std::span<const uint8_t, FRAME_SIZE> bytes) {
  static constexpr std::array<uint8_t, 4> zero{};
  // Covers 28 bytes, then four zeros in place of the CRC field, then the remaining 4112. This
  // reads the whole frame and relies on no checksum inside the body.
  uint32_t crc = kernel::crc32c::value(bytes.first<WalFrame::CRC>());
  crc = kernel::crc32c::extend(crc, zero);
  return kernel::crc32c::extend(crc, bytes.subspan<WalFrame::CRC + 4>());
}

}  // namespace

// The CRC comes from a full pass over the finished frame, so the body may be anything, a commit's
// as well as a page's.
WalFrame WalFrame::build(FrameKind kind, uint32_t page_no, uint64_t sequence, uint32_t extent,
                         kernel::PageBytes body, const DatabaseId& identity) {
  WalFrame f;
  write_fields(f.bytes_.data(), kind, page_no, sequence, extent, body, identity);
  kernel::store_u32(f.bytes_.data() + CRC, f.computed_crc());
  return f;
}

uint32_t WalFrame::identity_crc(const DatabaseId& identity) { return kernel::crc32c::value(identity); }

uint32_t WalFrame::lay_page_image_head(std::span<uint8_t, BODY> head, uint32_t page_no, uint64_t sequence,
                                       kernel::PageBytes page, uint32_t identity_crc) {
  write_head(head, FrameKind::PageImage, page_no, sequence, 0);
  // The page's contents are not checked here. If its stored checksum were stale, the derived CRC
  // would not match the frame's bytes and load_wal_frame would refuse the frame.
  const uint32_t crc = zeroed_head_frame_crc(head, kernel::whole_page_crc(page), identity_crc);
  kernel::store_u32(head.data() + CRC, crc);
  return crc;
}

uint32_t WalFrame::lay_page_image_head(std::span<uint8_t, BODY> head, uint32_t page_no, uint64_t sequence,
                                       kernel::PageBytes page, const DatabaseId& identity) {
  return lay_page_image_head(head, page_no, sequence, page, identity_crc(identity));
}

// Head, body and identity together cover all 4144 bytes, so a frame that was used before keeps
// nothing of its old contents.
void WalFrame::set_page_image(uint32_t page_no, uint64_t sequence, kernel::PageBytes page,
                              const DatabaseId& identity) {
  std::ranges::copy(page, bytes_.begin() + BODY);
  std::ranges::copy(identity, bytes_.begin() + IDENTITY);
  lay_page_image_head(std::span(bytes_).first<BODY>(), page_no, sequence, page, identity);
}

void CommitFrame::set(uint64_t sequence, uint32_t extent, uint32_t checksum, const DatabaseId& identity) {
  // The zeros of the body cost nothing to checksum, and the shift over them
  // is made once.
  static const uint32_t zeros_crc = [] {
    std::array<uint8_t, kernel::PAGE_SIZE - 4> zeros{};
    return kernel::crc32c::value(zeros);
  }();
  static const kernel::crc32c::Shift over_zeros(kernel::PAGE_SIZE - 4);
  uint8_t* b = bytes_.data();
  write_header(b, FrameKind::Commit, COMMIT_PAGE_NO, sequence, extent, identity);
  kernel::store_u32(b + WalFrame::BODY, checksum);
  // The body is the 4 checksum bytes followed by 4092 zeros, so only those 4 bytes are read and
  // the CRC of the zeros is joined on.
  uint32_t body_crc = over_zeros.combine(kernel::crc32c::value(std::span(b + WalFrame::BODY, 4)), zeros_crc);
  // frame_crc takes the head and the identity from bytes_, so the header must be written before
  // this.
  kernel::store_u32(b + WalFrame::CRC, frame_crc(bytes_, body_crc));
}

uint32_t CommitFrame::stored_crc() const { return kernel::load_u32(bytes_.data() + WalFrame::CRC); }

// Returned as the raw number, not as a FrameKind, since a frame read from disk may hold any value
// here.
uint32_t WalFrame::kind() const { return kernel::load_u32(bytes_.data() + KIND); }
uint32_t WalFrame::page_no() const { return kernel::load_u32(bytes_.data() + PAGE_NO); }
uint64_t WalFrame::sequence() const { return kernel::load_u64(bytes_.data() + SEQUENCE); }
uint32_t WalFrame::extent() const { return kernel::load_u32(bytes_.data() + EXTENT); }
uint32_t WalFrame::stored_crc() const { return kernel::load_u32(bytes_.data() + CRC); }

DatabaseId WalFrame::identity() const {
  DatabaseId id;
  std::copy_n(bytes_.begin() + IDENTITY, id.size(), id.begin());
  return id;
}

bool WalFrame::has_magic() const { return std::equal(WAL_MAGIC.begin(), WAL_MAGIC.end(), bytes_.begin()); }

uint32_t WalFrame::computed_crc() const { return frame_bytes_crc(bytes_); }

// The stored CRC field changes the frame's CRC by a term of its own four
// bytes, shifted over the bytes after them.
uint32_t WalFrame::written_crc_of(uint32_t stored_crc) {
  static constexpr std::array<uint8_t, 4> zero{};
  static const uint32_t zero_crc = kernel::crc32c::value(zero);
  static const kernel::crc32c::Shift over_rest(FRAME_SIZE - CRC - 4);
  std::array<uint8_t, 4> stored;
  kernel::store_u32(stored.data(), stored_crc);
  // The XOR cancels the CRC's initial and final constants and leaves only what the four stored
  // bytes contribute. A stored CRC of 0 gives a term of 0.
  uint32_t field = kernel::crc32c::value(stored) ^ zero_crc;
  // Combining with 0 only shifts the term over the 4112 bytes after the field. The result holds
  // only if the stored CRC is the frame's right one, because it stands in for the CRC of the
  // zeroed frame.
  return stored_crc ^ over_rest.combine(field, 0);
}

// Frames must be added in log order. Starting from 0, the first frame's written CRC becomes the
// checksum unchanged, and each later frame shifts the sum so far by 4144 bytes.
uint32_t extend_transaction_checksum(uint32_t checksum, uint32_t stored_crc) {
  static const kernel::crc32c::Shift over_frame(FRAME_SIZE);
  return over_frame.combine(checksum, WalFrame::written_crc_of(stored_crc));
}

uint32_t extend_transaction_checksum(uint32_t checksum, const WalFrame& frame) {
  return extend_transaction_checksum(checksum, frame.stored_crc());
}

WalIndexEntry check_wal_offset(uint64_t offset, const WalFrame& frame) {
  // WAL_CAP is 16 MiB, so an offset below it fits the entry's 32-bit field and the cast loses
  // nothing.
  kernel::check(offset < WAL_CAP, "assertion failed: offset < WAL_CAP");
  return {static_cast<uint32_t>(offset), frame.stored_crc()};
}

// The order of the tests matters: the cheap field comparisons come first, and whole_page_crc can
// be relied on only after Page::verify has confirmed the page's checksum.
bool holds_logged_page(std::span<const uint8_t, FRAME_SIZE> bytes, uint32_t page_no, uint32_t expected_crc) {
  const kernel::PageBytes body(bytes.data() + WalFrame::BODY, kernel::PAGE_SIZE);
  const uint32_t stored = kernel::load_u32(bytes.data() + WalFrame::CRC);
  // Once the page's own checksum holds, the body's CRC follows from it, and
  // the frame's from that: the page is read once, not once for each check.
  return std::equal(WAL_MAGIC.begin(), WAL_MAGIC.end(), bytes.begin()) && stored == expected_crc &&
         kernel::load_u32(bytes.data() + WalFrame::PAGE_NO) == page_no &&
         kernel::Page::verify(body, page_no, true).has_value() &&
         frame_crc(bytes, kernel::whole_page_crc(body)) == stored;
}

// Any intact frame passes, whatever its kind, page number, sequence or identity; those are left to
// the caller. A failed read returns the pager's error, a damaged frame a refusal.
KResult<WalFrame> load_wal_frame(kernel::Pager& wal, uint64_t offset) {
  WalFrame frame;
  if (auto r = wal.read_exact_at(frame.mutable_bytes(), offset); !r) return std::unexpected(r.error());
  if (!frame.has_magic() || frame.computed_crc() != frame.stored_crc()) {
    return wal_refusal("page WAL frame checksum/magic");
  }
  return frame;
}

KResult<WalFrame> read_wal_frame(kernel::Pager& wal, uint64_t offset, uint32_t expected_crc) {
  auto frame = load_wal_frame(wal, offset);
  // An intact frame can still be the wrong one, because after a checkpoint the log is written from
  // offset 0 again and an old offset may hold a newer frame. A load error passes through
  // unchanged.
  if (frame && frame->stored_crc() != expected_crc) {
    return wal_refusal("WAL frame differs from published version");
  }
  return frame;
}

KResult<void> read_page_via_wal(kernel::Pager& data, kernel::Pager& wal, const WalIndex& index,
                                uint32_t page_no, kernel::MutPageBytes out) {
  if (auto entry = index.find(page_no); entry != index.end()) {
    auto frame = read_wal_frame(wal, entry->second.offset, entry->second.crc);
    if (!frame) return std::unexpected(frame.error());
    if (frame->page_no() != page_no) {
      return wal_refusal("WAL page identity");
    }
    std::ranges::copy(frame->body(), out.begin());
  } else if (page_no != 0) {
    // Widened before multiplying, since from page 1,048,576 on the byte offset no longer fits 32
    // bits.
    if (auto r = data.read_exact_at(out, uint64_t{page_no} * kernel::PAGE_SIZE); !r) return r;
  } else {
    auto meta = read_checkpoint_metadata(data);
    if (!meta) return std::unexpected(meta.error());
    // Two failures are kept apart: an error from reading the metadata is passed on, while a read
    // that finds no valid copy is refused here.
    if (!*meta) return wal_refusal("both checkpoint metadata copies damaged");
    std::ranges::copy(write_checkpoint_metadata(**meta, 0), out.begin());
  }
  // Whichever source filled it, the page is verified as page_no. When this fails, out has already
  // been overwritten, so its contents must not be used after an error.
  auto verified = kernel::Page::verify(out, page_no, true);
  if (!verified) return std::unexpected(verified.error());
  return {};
}

}  // namespace dravino::engine::store::pagewal
