// Overflow chains: writing a large value, reading it back and collecting a
// chain's pages when its record goes away. The formats are in btree_record.h.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/kernel/btree.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/tree_page.h"

namespace dravino::kernel {

namespace {

// Rounds up, so 4050 bytes take one page and 4051 take two. The floor of 1 gives an empty value a
// page, where the division alone would give 0.
size_t piece_count(uint64_t length) {
  return std::max<uint64_t>((length + kOverflowPiece - 1) / kOverflowPiece, 1);
}

bool beyond_allowance(const BufferPool& pool, uint64_t length) {
  return pool.limits() && length > pool.limits()->wal_reserve;
}

uint32_t next_of(const uint8_t* page) { return load_u32(page + kOverflowNextAt); }
uint16_t piece_length_of(const uint8_t* page) { return load_u16(page + kOverflowLengthAt); }

// The direct path: a chain allocated as one run of pages that the pool does
// not hold is read with one positioned read, bypassing the pool. Any failure
// means "use the pool path", never an error.
std::optional<std::vector<uint8_t>> read_run(BufferPool& pool, const OverflowRef& ref) {
  const uint64_t pages = piece_count(ref.length);
  const uint64_t pieces = (uint64_t{ref.length} + kOverflowPiece - 1) / kOverflowPiece;
  // The sum is taken in 64 bits, so a large stored page number cannot wrap around and pass the
  // bound.
  if (ref.first_page == 0 || ref.first_page + pages > pool.page_count()) return std::nullopt;
  for (uint64_t j = 0; j < pages; ++j) {
    if (pool.is_cached(static_cast<uint32_t>(ref.first_page + j))) return std::nullopt;
  }
  std::vector<uint8_t> run(pages * PAGE_SIZE);
  if (!pool.pager().read_exact_at(run, uint64_t{ref.first_page} * PAGE_SIZE)) return std::nullopt;
  std::vector<uint8_t> value;
  value.reserve(ref.length);
  for (uint64_t j = 0; j < pages; ++j) {
    auto bytes = std::span<const uint8_t>(run).subspan(j * PAGE_SIZE, PAGE_SIZE);
    const auto page_no = static_cast<uint32_t>(ref.first_page + j);
    if (!Page::verify(bytes, page_no, true)) return std::nullopt;
    const uint8_t* p = bytes.data();
    // Only consecutive links are accepted: for 9000 bytes from page 20, the three pages must name
    // 21, 22 and 0 as their successors.
    uint32_t want_next = j + 1 < pieces ? page_no + 1 : 0;
    uint16_t len = piece_length_of(p);
    if (tree_page::raw_kind(p) != uint16_t(PageKind::Overflow) || next_of(p) != want_next ||
        len > kOverflowPiece || value.size() + len > ref.length) {
      return std::nullopt;
    }
    value.insert(value.end(), p + kOverflowPieceAt, p + kOverflowPieceAt + len);
  }
  // Short pieces pass the bounds inside the loop, so the total is compared here before the
  // checksum of the joined bytes.
  if (value.size() != ref.length || crc32c::value(value) != ref.crc) return std::nullopt;
  return value;
}

// The header and slot checks of a chain page, without the record checks.
KResult<const uint8_t*> pin_chain_page(BufferPool& pool, uint32_t page_no, ReadPin& pin) {
  auto pinned = pool.read_pin(page_no);
  if (!pinned) return std::unexpected(pinned.error());
  pin = std::move(*pinned);
  auto page = Page::verify(pin.page().bytes(), page_no, false);
  if (!page) return std::unexpected(page.error());
  return page->bytes().data();
}

}  // namespace

// Fills the chain front to back and encodes the record last, so a failed allocation leaves
// `record` unwritten. `record` needs room for the key and 16 bytes more.
KResult<size_t> BTree::write_overflow(std::span<const uint8_t> value, std::span<const uint8_t> key,
                                      uint8_t* record) {
  if (beyond_allowance(*pool_, value.size())) {
    return std::unexpected(KernelError::resource_limit("overflow value exceeds record allowance"));
  }
  // The reference stores the length as a u32: a longer value would be
  // written whole and then never read back.
  if (value.size() > std::numeric_limits<uint32_t>::max()) return std::unexpected(KernelError::too_large());
  const OverflowRef ref{static_cast<uint32_t>(value.size()), 0, crc32c::value(value)};
  const size_t pieces = piece_count(value.size());
  auto first = pool_->allocate_page();
  if (!first) return std::unexpected(first.error());
  const uint32_t first_page = first->page_no();
  WritePin current = std::move(*first);
  // Each page learns its successor's number before it is filled, so at most
  // two pages are pinned at once.
  for (size_t j = 0; j < pieces; ++j) {
    WritePin next;
    if (j + 1 < pieces) {
      auto allocated = pool_->allocate_page();
      if (!allocated) return std::unexpected(allocated.error());
      next = std::move(*allocated);
    }
    // Chain pages carry tree id 0, not the tree's own id; retire_overflow refuses a page with any
    // other.
    Page page = Page::init(current.page().bytes(), PageKind::Overflow, 0, current.page_no());
    uint8_t* p = page.bytes().data();
    // For 9000 bytes the third piece starts at 8100 and holds min(4050, 900) = 900 bytes. An empty
    // value gets one round with an empty piece.
    auto piece = value.subspan(j * kOverflowPiece, std::min(kOverflowPiece, value.size() - j * kOverflowPiece));
    store_u32(p + kOverflowNextAt, j + 1 < pieces ? next.page_no() : 0);
    store_u16(p + kOverflowLengthAt, static_cast<uint16_t>(piece.size()));
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!piece.empty()) std::memcpy(p + kOverflowPieceAt, piece.data(), piece.size());
    current = std::move(next);
  }
  OverflowRef placed = ref;
  placed.first_page = first_page;
  return LeafRecord::encode_overflow(record, key, placed);
}

KResult<std::vector<uint8_t>> BTree::read_value(BufferPool& pool, std::span<const uint8_t> ref_bytes) {
  if (ref_bytes.size() != kOverflowRefSize) return corrupt_page(0, "overflow marker wrong size");
  const OverflowRef ref = OverflowRef::decode(ref_bytes);
  if (beyond_allowance(pool, ref.length)) {
    return std::unexpected(
        KernelError::resource_limit("stored overflow value exceeds record allowance"));
  }
  // A refusal from read_run carries no reason, so the walk below starts again at the first page
  // and reports what is wrong, if anything is.
  if (auto direct = read_run(pool, ref)) return std::move(*direct);

  std::vector<uint8_t> value;
  value.reserve(ref.length);
  const uint32_t limit = pool.page_count();
  uint64_t visits = 0;
  for (uint32_t p = ref.first_page; p != 0;) {
    // Pieces of length zero add nothing to the value, so the length check alone would let a looped
    // chain run forever. A chain without repeats cannot visit more pages than the pool has.
    if (++visits > limit) return corrupt_page(p, "overflow chain cycles");
    ReadPin pin;
    auto page = pin_chain_page(pool, p, pin);
    if (!page) return std::unexpected(page.error());
    if (tree_page::raw_kind(*page) != uint16_t(PageKind::Overflow)) {
      return corrupt_page(p, "chain points at a non-overflow page");
    }
    uint16_t len = piece_length_of(*page);
    if (len > kOverflowPiece || value.size() + len > ref.length) {
      return corrupt_page(p, "overflow length out of bounds");
    }
    value.insert(value.end(), *page + kOverflowPieceAt, *page + kOverflowPieceAt + len);
    p = next_of(*page);
  }
  // A chain that ends early meets no check in the loop and is caught here by its total. The error
  // names page 0 because it concerns the value as a whole.
  if (value.size() != ref.length || crc32c::value(value) != ref.crc) {
    return corrupt_page(0, "overflow value fails its checksum");
  }
  return value;
}

// Walks the chain without changing it and lists its pages in chain order. A failed check drops the
// whole list, so the caller gets the complete chain or an error; a record with an inline value
// gives an empty list.
KResult<std::vector<RetiredPage>> BTree::retire_overflow(BufferPool& pool,
                                                         std::span<const uint8_t> record) {
  std::vector<RetiredPage> out;
  if (!LeafRecord::has_overflow(record)) return out;
  const OverflowRef ref = OverflowRef::decode(LeafRecord::decode(record).value);
  if (beyond_allowance(pool, ref.length)) {
    return std::unexpected(
        KernelError::resource_limit("stored overflow value exceeds record allowance"));
  }
  const size_t expected = piece_count(ref.length);
  uint32_t crc = 0;
  uint64_t length = 0;
  size_t pages = 0;
  for (uint32_t p = ref.first_page; p != 0;) {
    // The page count also ends a looped chain: once `expected` pages are listed, a further
    // non-zero link is an error.
    if (p == 1 || p >= pool.page_count() || pages == expected) {
      return corrupt_page(p, "retired overflow chain bounds");
    }
    ReadPin pin;
    auto page = pin_chain_page(pool, p, pin);
    if (!page) return std::unexpected(page.error());
    if (tree_page::raw_kind(*page) != uint16_t(PageKind::Overflow) || tree_page::tree_id(*page) != 0) {
      return corrupt_page(p, "retired overflow page kind");
    }
    uint16_t len = piece_length_of(*page);
    // Stricter than read_value: a piece before the last must be full, so 9000 bytes need lengths
    // of exactly 4050, 4050 and 900. As `len` never exceeds what is left, the subtraction cannot
    // go below zero.
    if (len != std::min<uint64_t>(ref.length - length, kOverflowPiece)) {
      return corrupt_page(p, "retired overflow length");
    }
    // Extending the checksum piece by piece covers the whole value without joining it in memory.
    crc = crc32c::extend(crc, {*page + kOverflowPieceAt, len});
    out.push_back(RetiredPage{p, pool.is_frozen(p) ? tree_page::stamp(*page) : pool.current_stamp()});
    p = next_of(*page);
    length += len;
    ++pages;
  }
  // Catches a chain that stops short. A reference with first page 0 skips the loop and fails too,
  // since `expected` is at least 1.
  if (crc != ref.crc || pages != expected || length != ref.length) {
    return corrupt_page(0, "retired overflow whole-value checksum or length");
  }
  return out;
}

}  // namespace dravino::kernel
