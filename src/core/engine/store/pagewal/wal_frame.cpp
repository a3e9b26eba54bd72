#include "core/engine/store/pagewal/wal_frame.h"

#include <algorithm>

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;

WalFrame WalFrame::build(FrameKind kind, uint32_t page_no, uint64_t sequence, uint32_t extent,
                         kernel::PageBytes body, const DatabaseId& identity) {
  WalFrame f;
  uint8_t* b = f.bytes_.data();
  std::copy(WAL_MAGIC.begin(), WAL_MAGIC.end(), b);
  kernel::store_u32(b + KIND, static_cast<uint32_t>(kind));
  kernel::store_u32(b + PAGE_NO, page_no);
  kernel::store_u64(b + SEQUENCE, sequence);
  kernel::store_u32(b + EXTENT, extent);
  std::copy(body.begin(), body.end(), b + BODY);
  std::copy(identity.begin(), identity.end(), b + IDENTITY);
  kernel::store_u32(b + CRC, f.computed_crc());
  return f;
}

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

uint32_t WalFrame::computed_crc() const {
  static constexpr std::array<uint8_t, 4> zero{};
  std::span<const uint8_t> all = bytes_;
  uint32_t crc = kernel::crc32c::value(all.first(CRC));
  crc = kernel::crc32c::extend(crc, zero);
  return kernel::crc32c::extend(crc, all.subspan(CRC + 4));
}

WalIndexEntry check_wal_offset(uint64_t offset, const WalFrame& frame) {
  kernel::check(offset < WAL_CAP, "assertion failed: offset < WAL_CAP");
  return {static_cast<uint32_t>(offset), frame.stored_crc()};
}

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
    if (auto r = data.read_exact_at(out, uint64_t{page_no} * kernel::PAGE_SIZE); !r) return r;
  } else {
    auto meta = read_checkpoint_metadata(data);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return wal_refusal("both checkpoint metadata copies damaged");
    std::ranges::copy(write_checkpoint_metadata(**meta, 0), out.begin());
  }
  auto verified = kernel::Page::verify(out, page_no, true);
  if (!verified) return std::unexpected(verified.error());
  return {};
}

}  // namespace dravino::engine::store::pagewal
