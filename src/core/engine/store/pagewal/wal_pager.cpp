#include "core/engine/store/pagewal/wal_pager.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/engine/store/pagewal/wal_refusal.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "core/kernel/page.h"

namespace dravino::engine::store::pagewal {

using kernel::KernelError;
using kernel::Page;

namespace {

constexpr std::array<uint8_t, 5> TAKEN = {'t', 'a', 'k', 'e', 'n'};

std::unexpected<KernelError> tracked_pages_full() {
  return std::unexpected(KernelError::resource_limit("page-WAL tracked_pages allowance"));
}

// The size first: under the allowance, as it nearly always is, no page is
// looked up.
bool index_full(const WalState& state, uint32_t page_no) {
  return state.index.size() >= state.tracked_pages_allowance && !state.index.contains(page_no);
}

// Raises the working extent to cover `page_no` within the data-bytes allowance.
KResult<void> cover_page(WalState& state, uint32_t page_no) {
  uint64_t extent = std::max<uint64_t>(state.working_extent, uint64_t{page_no} + 1);
  if (extent * kernel::PAGE_SIZE > state.data_bytes_allowance) {
    return std::unexpected(KernelError::resource_limit("page-WAL data_bytes allowance"));
  }
  state.working_extent = static_cast<uint32_t>(extent);
  return {};
}

KResult<void> admit(WalState& state, uint32_t page_no, kernel::PageBytes image, bool check_checksum) {
  if (auto v = Page::verify(image, page_no, check_checksum); !v) return std::unexpected(v.error());
  if (index_full(state, page_no)) return tracked_pages_full();
  return cover_page(state, page_no);
}

// The checksum `crc` continued over the zeros between a chain page's one
// slot and its record at the page's end: a shift over their length, made
// once for each of the two record lengths, where a pass would read them all.
uint32_t over_chain_zeros(uint32_t crc, size_t record_size) {
  struct Zeros {
    explicit Zeros(size_t record_size)
        : length(kernel::PAGE_SIZE - kernel::PAGE_HEADER_SIZE - kernel::PAGE_SLOT_SIZE - record_size),
          shift(length),
          crc(kernel::crc32c::value(std::vector<uint8_t>(length))) {}
    size_t length;
    kernel::crc32c::Shift shift;
    uint32_t crc;
  };
  kernel::check(record_size == 4 || record_size == TAKEN.size(), "a free-chain record is a page number or \"taken\"");
  static const Zeros next(4), taken(TAKEN.size());
  const Zeros& zeros = record_size == 4 ? next : taken;
  return zeros.shift.combine(crc, zeros.crc);
}

// Logs the sealed kernel page of kind 0 with one record (a free or a taken
// page) as page `page_no`'s image. The page is sealed where the frame holds
// its body, so that it is not built apart and then copied in: the frame is
// the one set_page_image makes of that page. Page::init zeroes all but the
// header's first bytes, which it writes.
KResult<void> log_chain_page(WalShared& shared, WalState& state, uint32_t page_no, std::span<const uint8_t> record) {
  WalFrame frame;
  const std::span<uint8_t, FRAME_SIZE> bytes = frame.mutable_bytes();
  const kernel::MutPageBytes image = bytes.subspan<WalFrame::BODY, kernel::PAGE_SIZE>();
  Page page = Page::init(image, kernel::PageKind::Unassigned, 0, page_no);
  kernel::check(page.insert_record(0, record).has_value(), "a free-chain record fits an empty page");
  // As seal_for_write(1) seals it (init wrote the disk format), with the
  // checksum taken around the zeros.
  page.set_stamp(1);
  constexpr size_t kAfterChecksum = kernel::page_offset::checksum + 4;
  constexpr size_t kSlotEnd = kernel::PAGE_HEADER_SIZE + kernel::PAGE_SLOT_SIZE;
  const std::span<const uint8_t> sealed(image);
  uint32_t crc = kernel::crc32c::value(sealed.first(kernel::page_offset::checksum));
  crc = kernel::crc32c::extend(crc, sealed.subspan(kAfterChecksum, kSlotEnd - kAfterChecksum));
  crc = over_chain_zeros(crc, record.size());
  crc = kernel::crc32c::extend(crc, sealed.last(record.size()));
  kernel::store_u32(image.data() + kernel::page_offset::checksum, crc);
  std::ranges::copy(state.identity, bytes.begin() + WalFrame::IDENTITY);
  WalFrame::lay_page_image_head(bytes.first<WalFrame::BODY>(), page_no, state.next_sequence, image, state.identity);
  return append_page_frame(shared, state, frame);
}

// read_page_via_wal within the running transaction: a page whose newest
// image is still staged is read once the staged frames are in the log.
KResult<void> read_current_page(WalShared& shared, WalState& state, uint32_t page_no, kernel::MutPageBytes out) {
  if (!state.staged.empty()) {
    const auto entry = state.index.find(page_no);
    if (entry != state.index.end() && entry->second.offset >= staged_start(state)) {
      if (auto r = write_staged_frames(shared, state); !r) return r;
    }
  }
  return read_page_via_wal(*shared.data, *shared.wal, state.index, page_no, out);
}

KResult<void> log_page(WalShared& shared, WalState& state, uint32_t page_no, kernel::PageBytes image) {
  WalFrame frame;
  write_page_image_frame(state, page_no, image, frame);
  return append_page_frame(shared, state, frame);
}

}  // namespace

KResult<void> admit_page_image(WalState& state, uint32_t page_no, kernel::PageBytes image) {
  return admit(state, page_no, image, true);
}

KResult<void> admit_sealed_page(WalState& state, uint32_t page_no, kernel::PageBytes image) {
  return admit(state, page_no, image, false);
}

void write_page_image_frame(const WalState& state, uint32_t page_no, kernel::PageBytes image, WalFrame& out) {
  out.set_page_image(page_no, state.next_sequence, image, state.identity);
}

KResult<std::optional<uint32_t>> WalPager::take_free_page() {
  auto state = shared_->lock();
  uint32_t head = state->free_head;
  if (head == 0) return std::nullopt;
  if (head == 1 || head >= state->working_extent) return wal_refusal("free head extent");
  if (index_full(*state, head)) return tracked_pages_full();
  PageImage page;
  if (auto r = read_current_page(*shared_, *state, head, page); !r) return std::unexpected(r.error());
  kernel::PageView view{page};
  if (view.raw_kind() != static_cast<uint16_t>(kernel::PageKind::Unassigned) || view.entry_count() != 1 ||
      view.slot(0).size() != 4) {
    return wal_refusal("free page state");
  }
  uint32_t next = kernel::load_u32(view.slot(0).data());
  if (next == head || (next != 0 && (next == 1 || next >= state->working_extent))) {
    return wal_refusal("free next extent/cycle");
  }
  if (auto r = log_chain_page(*shared_, *state, head, TAKEN); !r) {
    return std::unexpected(r.error());
  }
  state->free_head = next;
  return head;
}

KResult<void> WalPager::release_page(uint32_t page_no) {
  auto state = shared_->lock();
  if (page_no <= 1) return wal_refusal("free page extent");
  if (index_full(*state, page_no)) return tracked_pages_full();
  if (page_no == 0xFFFFFFFF) return std::unexpected(KernelError::too_large());
  if (auto r = cover_page(*state, page_no); !r) return r;
  std::array<uint8_t, 4> next;
  kernel::store_u32(next.data(), state->free_head);
  if (auto r = log_chain_page(*shared_, *state, page_no, next); !r) return r;
  state->free_head = page_no;
  return {};
}

KResult<void> WalPager::read_exact_at(std::span<uint8_t> buffer, uint64_t offset) {
  if (offset % kernel::PAGE_SIZE != 0 || buffer.size() % kernel::PAGE_SIZE != 0) {
    return wal_refusal("unaligned page read");
  }
  auto state = shared_->lock();
  for (size_t done = 0; done < buffer.size(); done += kernel::PAGE_SIZE) {
    uint64_t page_no = (offset + done) / kernel::PAGE_SIZE;
    if (page_no > UINT32_MAX) return std::unexpected(KernelError::too_large());
    kernel::MutPageBytes page(buffer.data() + done, kernel::PAGE_SIZE);
    if (auto r = read_current_page(*shared_, *state, static_cast<uint32_t>(page_no), page); !r) return r;
  }
  return {};
}

KResult<void> WalPager::write_all_at(std::span<const uint8_t> buffer, uint64_t offset) {
  if (offset % kernel::PAGE_SIZE != 0 || buffer.size() != kernel::PAGE_SIZE) {
    return wal_refusal("unaligned page write");
  }
  uint64_t page_no = offset / kernel::PAGE_SIZE;
  if (page_no >= 0xFFFFFFFF) return std::unexpected(KernelError::too_large());
  auto p = static_cast<uint32_t>(page_no);
  kernel::PageBytes image(buffer.data(), kernel::PAGE_SIZE);
  auto state = shared_->lock();
  if (auto r = admit_page_image(*state, p, image); !r) return r;
  return log_page(*shared_, *state, p, image);
}

KResult<void> WalPager::sync_data() { return wal_refusal("use explicit page-WAL publication"); }

KResult<void> WalPager::sync_all() { return wal_refusal("use explicit page-WAL publication"); }

KResult<uint64_t> WalPager::len() { return uint64_t{shared_->lock()->working_extent} * kernel::PAGE_SIZE; }

KResult<void> WalPager::set_len(uint64_t) {
  return wal_refusal("virtual pager cannot truncate through pool");
}

}  // namespace dravino::engine::store::pagewal
