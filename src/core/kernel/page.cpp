#include "core/kernel/page.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"

namespace dravino::kernel {

namespace {

size_t slot_at(size_t i) { return PAGE_HEADER_SIZE + PAGE_SLOT_SIZE * i; }

// The rules shared by verify() and verify_header(), from the disk format on.
KResult<void> check_identity(PageView page, uint32_t expected_page_no) {
  if (page.disk_format() != DISK_FORMAT) {
    return std::unexpected(KernelError::unsupported_format(page.disk_format()));
  }
  if (page.page_no() != expected_page_no) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "page_no mismatch"));
  }
  if (page.raw_kind() > PAGE_KIND_MAX) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "unknown page kind"));
  }
  return {};
}

KResult<void> check_preamble(PageView page, uint32_t expected_page_no) {
  if (page.magic() != PAGE_MAGIC) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "bad magic"));
  }
  if (page.page_format() != PAGE_FORMAT) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "unknown format version"));
  }
  return {};
}

}  // namespace

uint32_t page_checksum(PageBytes page) {
  uint32_t crc = crc32c::value(page.first<page_offset::checksum>());
  return crc32c::extend(crc, page.subspan<page_offset::checksum + 4>());
}

// The stored checksum is Z(head) ^ crc(rest) and the whole page's is
// Z(crc(head, field)) ^ crc(rest), Z the shift over the rest. The shift is
// linear, so one shift of the two heads' difference turns one into the other.
uint32_t whole_page_crc(PageBytes page) {
  static const crc32c::Shift over_rest(PAGE_SIZE - page_offset::checksum - 4);
  const uint32_t head = crc32c::value(page.first<page_offset::checksum>());
  const uint32_t head_and_field = crc32c::extend(head, page.subspan<page_offset::checksum, 4>());
  return over_rest.combine(head ^ head_and_field, load_u32(page.data() + page_offset::checksum));
}

PageKind PageView::kind() const {
  uint16_t k = raw_kind();
  if (k > PAGE_KIND_MAX) fault(fmt::format("page {} has unknown kind {} after validation", page_no(), k));
  return static_cast<PageKind>(k);
}

size_t PageView::free_space() const {
  size_t slots_end = slot_at(entry_count());
  size_t f = free_pointer();
  return f > slots_end ? f - slots_end : 0;
}

SlotExtent PageView::slot_extent(size_t i) const {
  if (slot_at(i) + PAGE_SLOT_SIZE > PAGE_SIZE) fault(fmt::format("slot {} lies outside the page", i));
  SlotExtent e{load_u16(bytes_ + slot_at(i)), load_u16(bytes_ + slot_at(i) + 2)};
  if (size_t{e.offset} + e.length > PAGE_SIZE) {
    fault(fmt::format("record of slot {} reaches past the page", i));
  }
  return e;
}

std::span<const uint8_t> PageView::slot(size_t i) const {
  SlotExtent e = slot_extent(i);
  return {bytes_ + e.offset, e.length};
}

std::vector<std::vector<uint8_t>> PageView::copy_records(size_t from, size_t to) const {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(to > from ? to - from : 0);
  for (size_t i = from; i < to; ++i) {
    auto r = slot(i);
    out.emplace_back(r.begin(), r.end());
  }
  return out;
}

Page Page::init(MutPageBytes buffer, PageKind kind, uint16_t tree_id, uint32_t page_no, size_t written_from) {
  if (written_from < PAGE_HEADER_SIZE || written_from > PAGE_SIZE) {
    fault(fmt::format("page {} init keeps bytes from {}", page_no, written_from));
  }
  std::memset(buffer.data() + page_offset::entry_count, 0, written_from - page_offset::entry_count);
  Page page(buffer);
  store_u32(buffer.data() + page_offset::magic, PAGE_MAGIC);
  store_u16(buffer.data() + page_offset::page_format, PAGE_FORMAT);
  page.set_kind(kind);
  page.set_tree_id(tree_id);
  page.set_page_no(page_no);
  page.set_free_pointer(static_cast<uint16_t>(PAGE_SIZE));
  store_u16(buffer.data() + page_offset::disk_format, DISK_FORMAT);
  return page;
}

KResult<PageView> Page::verify(std::span<const uint8_t> buffer, uint32_t expected_page_no,
                               bool check_checksum) {
  if (buffer.size() != PAGE_SIZE) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "wrong buffer length"));
  }
  PageView page(PageBytes(buffer.data(), PAGE_SIZE));
  if (auto ok = check_preamble(page, expected_page_no); !ok) return std::unexpected(ok.error());
  if (check_checksum && page.stored_checksum() != page_checksum(page.bytes())) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "checksum mismatch"));
  }
  if (auto ok = check_identity(page, expected_page_no); !ok) return std::unexpected(ok.error());
  size_t n = page.entry_count();
  if (n > PAGE_MAX_ENTRIES) {
    return std::unexpected(KernelError::corrupt(expected_page_no, "nentries exceeds page"));
  }
  size_t f = page.free_pointer();
  if (f < slot_at(n) || f > PAGE_SIZE) {
    return std::unexpected(
        KernelError::corrupt(expected_page_no, "free pointer is outside the page payload area"));
  }
  // Every slot is tested, with no exit on the way: the test is a few
  // operations, and a loop without a branch takes several slots at a time.
  // Offset and length fit 17 bits, so the sums stay in range.
  int32_t outside = 0;
  const uint8_t* slots = buffer.data() + slot_at(0);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t slot = load_u32(slots + PAGE_SLOT_SIZE * i);
    const auto offset = static_cast<int32_t>(slot & 0xFFFF), length = static_cast<int32_t>(slot >> 16);
    outside |= static_cast<int32_t>(offset < static_cast<int32_t>(f)) |
               static_cast<int32_t>(offset + length > static_cast<int32_t>(PAGE_SIZE));
  }
  if (outside != 0) return std::unexpected(KernelError::corrupt(expected_page_no, "slot out of bounds"));
  return page;
}

KResult<void> Page::verify_header(PageView page, uint32_t expected_page_no) {
  // Only a failing header is taken apart for its message.
  if (header_sound(page, expected_page_no)) return {};
  if (auto ok = check_preamble(page, expected_page_no); !ok) return ok;
  return check_identity(page, expected_page_no);
}

void Page::set_slot(size_t i, uint16_t offset, uint16_t length) {
  store_u16(data() + slot_at(i), offset);
  store_u16(data() + slot_at(i) + 2, length);
}

KResult<void> Page::insert_record(size_t i, std::span<const uint8_t> record) {
  size_t n = entry_count();
  size_t f = free_pointer();
  if (f > PAGE_SIZE) fault(fmt::format("page {} has free pointer {} outside the page", page_no(), f));
  if (i > n || free_space() < record.size() + PAGE_SLOT_SIZE) {
    return std::unexpected(KernelError::too_large());
  }
  size_t at = f - record.size();
  // memmove: the record may come from this very page.
  if (!record.empty()) std::memmove(data() + at, record.data(), record.size());
  std::memmove(data() + slot_at(i + 1), data() + slot_at(i), PAGE_SLOT_SIZE * (n - i));
  set_slot(i, static_cast<uint16_t>(at), static_cast<uint16_t>(record.size()));
  set_free_pointer(static_cast<uint16_t>(at));
  set_entry_count(static_cast<uint16_t>(n + 1));
  return {};
}

KResult<void> Page::append_records(std::span<const std::span<const uint8_t>> records) {
  size_t n = entry_count();
  size_t f = free_pointer();
  if (f > PAGE_SIZE) fault(fmt::format("page {} has free pointer {} outside the page", page_no(), f));
  size_t need = 0;
  for (auto record : records) need += record.size() + PAGE_SLOT_SIZE;
  if (free_space() < need) return std::unexpected(KernelError::too_large());
  // The records come from other pages (a build starts from a zeroed image),
  // and those of one page in slot order mostly lie each just below the one
  // before, as they are placed here: such a run is moved in one copy, to
  // the bytes the records would take one by one. Each record's slot is
  // written as the run is found, so the records are gone through once.
  uint8_t* const page = data();
  for (size_t i = 0; i < records.size();) {
    const uint8_t* low = records[i].data();
    const size_t top = f;
    f -= records[i].size();
    store_u32(page + slot_at(n++), static_cast<uint32_t>(f) | static_cast<uint32_t>(records[i].size()) << 16);
    for (++i; i < records.size() && records[i].data() + records[i].size() == low; ++i) {
      low = records[i].data();
      f -= records[i].size();
      store_u32(page + slot_at(n++), static_cast<uint32_t>(f) | static_cast<uint32_t>(records[i].size()) << 16);
    }
    if (top != f) std::memmove(page + f, low, top - f);
  }
  set_free_pointer(static_cast<uint16_t>(f));
  set_entry_count(static_cast<uint16_t>(n));
  return {};
}

bool Page::insert_into_hole(size_t i, std::span<const uint8_t> record) {
  const size_t n = entry_count();
  const uint32_t f = free_pointer();
  if (f > PAGE_SIZE) fault(fmt::format("page {} has free pointer {} outside the page", page_no(), f));
  if (i > n || free_space() < PAGE_SLOT_SIZE) return false;
  if (record.empty()) return insert_record(i, record).has_value();
  // Records that fill [f, 4096) but for one hole [a, b) give
  //   b - a = (4096 - f) - sum(length)
  //   b * b - a * a = (4096 * 4096 - f * f) - sum(end * end - start * start)
  // and so the hole's place from one pass over the slots, where compact()
  // would copy every record. An entry moved within its leaf (a removal, then
  // an insert of its length) meets exactly that. Other pages give some other
  // place, so the place is checked against every record before it is used;
  // that check also makes sums wrapping at 32 bits harmless, which lets the
  // loops run several slots at a time.
  uint32_t lengths = 0, squares = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t slot = load_u32(data() + slot_at(k));
    const uint32_t start = slot & 0xFFFF, length = slot >> 16;
    lengths += length;
    squares += length * (2 * start + length);
  }
  const uint32_t size = static_cast<uint32_t>(record.size());
  const uint32_t span = PAGE_SIZE * PAGE_SIZE - f * f;
  if (record.size() > PAGE_SIZE - f || lengths > PAGE_SIZE - f - size) return false;
  const uint32_t hole = PAGE_SIZE - f - lengths;
  const uint32_t ends = (span - squares) / hole;  // a + b
  if (ends * hole != span - squares || ends < hole || (ends - hole) % 2 != 0) return false;
  const uint32_t at = (ends - hole) / 2;
  if (at < f || at > PAGE_SIZE - size) return false;
  uint32_t covered = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t slot = load_u32(data() + slot_at(k));
    const uint32_t start = slot & 0xFFFF, end = start + (slot >> 16);
    covered |= static_cast<uint32_t>(start < at + size) & static_cast<uint32_t>(end > at);
  }
  if (covered != 0) return false;
  insert_record_at(i, at, record);
  return true;
}

void Page::insert_record_at(size_t i, size_t at, std::span<const uint8_t> record) {
  const size_t n = entry_count();
  check(i <= n && n < PAGE_MAX_ENTRIES, "assertion failed: at <= n");
  check(slot_at(n + 1) <= at && at + record.size() <= PAGE_SIZE, "a record placed outside the record area");
  if (!record.empty()) std::memmove(data() + at, record.data(), record.size());
  std::memmove(data() + slot_at(i + 1), data() + slot_at(i), PAGE_SLOT_SIZE * (n - i));
  set_slot(i, static_cast<uint16_t>(at), static_cast<uint16_t>(record.size()));
  set_entry_count(static_cast<uint16_t>(n + 1));
}

void Page::remove_slot(size_t i) {
  size_t n = entry_count();
  check(i < n, "assertion failed: at < n");
  check(n <= PAGE_MAX_ENTRIES, "slot array reaches past the page");
  std::memmove(data() + slot_at(i), data() + slot_at(i + 1), PAGE_SLOT_SIZE * (n - 1 - i));
  set_entry_count(static_cast<uint16_t>(n - 1));
}

void Page::overwrite_record(size_t i, std::span<const uint8_t> record) {
  check(i < entry_count(), "assertion failed: at < n");
  const SlotExtent e = slot_extent(i);
  check(record.size() <= e.length, "an overwriting record is longer than the one it replaces");
  if (!record.empty()) std::memmove(data() + e.offset, record.data(), record.size());
  set_slot(i, e.offset, static_cast<uint16_t>(record.size()));
}

void Page::compact() {
  size_t n = entry_count();
  check(n <= PAGE_MAX_ENTRIES, "slot array reaches past the page");
  std::array<uint8_t, PAGE_SIZE> copy;
  std::memcpy(copy.data(), data(), PAGE_SIZE);
  size_t top = PAGE_SIZE;
  for (size_t i = 0; i < n; ++i) {
    SlotExtent e = slot_extent(i);
    // Slots that share bytes would need more room once written apart.
    check(top >= slot_at(n) + e.length, "compacted records overflow the page");
    top -= e.length;
    std::memcpy(data() + top, copy.data() + e.offset, e.length);
    set_slot(i, static_cast<uint16_t>(top), e.length);
  }
  set_free_pointer(static_cast<uint16_t>(top));
}

void Page::seal_for_write(uint64_t stamp) {
  store_u16(data() + page_offset::disk_format, DISK_FORMAT);
  set_stamp(stamp);
  store_u32(data() + page_offset::checksum, page_checksum(PageView::bytes()));
}

}  // namespace dravino::kernel
