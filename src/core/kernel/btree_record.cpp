/*
 * Turns keys, values and child numbers into the byte records of tree pages and back, working on
 * the caller's buffers and keeping no state. On the way in, the key and the `compact` flag choose
 * a leaf form; on the way out, the first two bytes tell which form it was. Decoding returns views
 * into the record and checks no bounds, so verify_tree_records has to pass a page before its
 * records are decoded.
 */
#include "core/kernel/btree_record.h"

#include <cstring>

#include "core/kernel/fault.h"
#include "core/kernel/tree_page.h"
#include "core/kernel/le_bytes.h"
#include "core/kernel/record_forms.h"

namespace dravino::kernel {

namespace {

using record_forms::compact_form;
using record_forms::compact_integer_form;
using record_forms::is_integer_tag;
using record_forms::kCompactFlag;
using record_forms::kCompactIntegerMark;

// A key that is exactly one canonical integer key: tag 0x80 + n, then n bytes.
bool canonical_integer_key(std::span<const uint8_t> key) {
  // The tag's low four bits count the bytes after it, so a key starting with 0x82 must be exactly
  // 3 bytes long.
  return !key.empty() && is_integer_tag(key[0]) && key.size() == size_t(key[0] & 0x0F) + 1;
}

}  // namespace

void OverflowRef::encode(uint8_t* out) const {
  store_u32(out, length);
  store_u32(out + 4, first_page);
  store_u32(out + 8, crc);
}

OverflowRef OverflowRef::decode(std::span<const uint8_t> bytes) {
  return OverflowRef{load_u32(bytes.data()), load_u32(bytes.data() + 4), load_u32(bytes.data() + 8)};
}

// The branches must match those of `encode`. With a 10-byte value, a 3-byte integer key gives 14
// bytes in compact form, another 3-byte key gives 15, and the full form takes 17.
size_t LeafRecord::encoded_size(std::span<const uint8_t> key, std::span<const uint8_t> value,
                                bool compact) {
  if (!compact) return key.size() + value.size() + 4;
  if (canonical_integer_key(key)) return 1 + key.size() + value.size();
  if (key.size() <= 0x0FFF) return 2 + key.size() + value.size();
  return key.size() + value.size() + 4;
}

size_t LeafRecord::encode(uint8_t* out, std::span<const uint8_t> key,
                          std::span<const uint8_t> value, bool compact) {
  size_t at = 0;
  if (compact && canonical_integer_key(key)) {
    out[at++] = kCompactIntegerMark;
  } else if (compact && key.size() <= 0x0FFF) {
    // The length has the low 12 bits and the flag sits above them: a 5-byte key stores 0x4005. A
    // key over 4095 bytes would run into the flag and takes the full form.
    store_u16(out, static_cast<uint16_t>(key.size() | kCompactFlag));
    at = 2;
  } else {
    // Both lengths are cut to 16 bits, and a value length of 0xFFFF would read back as the
    // overflow marker.
    store_u16(out, static_cast<uint16_t>(key.size()));
    at = 2;
    if (!key.empty()) std::memcpy(out + at, key.data(), key.size());
    at += key.size();
    store_u16(out + at, static_cast<uint16_t>(value.size()));
    at += 2;
    if (!value.empty()) std::memcpy(out + at, value.data(), value.size());
    return at + value.size();
  }
  // Both compact forms end here without a value length, so the slot must be exactly as long as the
  // returned size.
  if (!key.empty()) std::memcpy(out + at, key.data(), key.size());
  at += key.size();
  if (!value.empty()) std::memcpy(out + at, value.data(), value.size());
  return at + value.size();
}

// The full form is used whatever the tree's setting, because only its value length field can hold
// the marker.
size_t LeafRecord::encode_overflow(uint8_t* out, std::span<const uint8_t> key,
                                   const OverflowRef& ref) {
  store_u16(out, static_cast<uint16_t>(key.size()));
  if (!key.empty()) std::memcpy(out + 2, key.data(), key.size());
  store_u16(out + 2 + key.size(), kOverflowMarker);
  ref.encode(out + 4 + key.size());
  return key.size() + 16;
}

LeafEntry LeafRecord::decode(std::span<const uint8_t> r) {
  // This test comes first: the bytes FF 82 read as a full key length would give 0x82FF. Here they
  // mean a key at bytes 1 to 3 and a value from byte 4.
  if (compact_integer_form(r)) {
    size_t n = r[1] & 0x0F;
    return LeafEntry{r.subspan(1, n + 1), r.subspan(n + 2), false};
  }
  size_t k = load_u16(r.data());
  if (compact_form(r)) {
    k &= 0x0FFF;
    return LeafEntry{r.subspan(2, k), r.subspan(2 + k), false};
  }
  uint16_t v = load_u16(r.data() + 2 + k);
  if (v == kOverflowMarker) return LeafEntry{r.subspan(2, k), r.subspan(4 + k, kOverflowRefSize), true};
  return LeafEntry{r.subspan(2, k), r.subspan(4 + k, v), false};
}

std::span<const uint8_t> LeafRecord::key_of(std::span<const uint8_t> r) { return record_forms::leaf_key(r); }

bool LeafRecord::has_overflow(std::span<const uint8_t> r) {
  // A compact record has no value length, so the load below would take bytes of its key or value
  // for the marker.
  if (compact_integer_form(r) || compact_form(r)) return false;
  return load_u16(r.data() + 2 + load_u16(r.data())) == kOverflowMarker;
}

size_t InteriorRecord::encode(uint8_t* out, std::span<const uint8_t> key, uint32_t child) {
  store_u16(out, static_cast<uint16_t>(key.size()));
  if (!key.empty()) std::memcpy(out + 2, key.data(), key.size());
  store_u32(out + 2 + key.size(), child);
  return key.size() + 6;
}

std::span<const uint8_t> InteriorRecord::key_of(std::span<const uint8_t> r) { return record_forms::interior_key(r); }

// Counts back from the end, so the span must be exactly the record, with nothing after it.
uint32_t InteriorRecord::child_of(std::span<const uint8_t> r) {
  return load_u32(r.data() + r.size() - 4);
}

void InteriorRecord::set_child(std::span<uint8_t> record, uint32_t child) {
  store_u32(record.data() + record.size() - 4, child);
}

void InteriorRecord::set_key(std::span<uint8_t> record, std::span<const uint8_t> key) {
  // Equal length keeps the stored key length, the child's position and the slot valid, so only key
  // bytes are written.
  check(load_u16(record.data()) == key.size() && record.size() >= key.size() + 6,
        "a separator is replaced by one of its own length");
  if (!key.empty()) std::memcpy(record.data() + 2, key.data(), key.size());
}

namespace {

// Returns null for a sound record. Each length is shown to lie inside the slot before it is
// loaded, so the order of the tests matters.
const char* leaf_record_fault(std::span<const uint8_t> r) {
  if (r.size() < 2) return "record has no key length";
  if (compact_integer_form(r)) {
    return r.size() < size_t(r[1] & 0x0F) + 2 ? "compact integer key crosses its slot" : nullptr;
  }
  size_t k = load_u16(r.data());
  if (compact_form(r)) {
    return r.size() < (k & 0x0FFF) + 2 ? "compact key crosses its slot" : nullptr;
  }
  if (r.size() < k + 2) return "record key crosses its slot";
  if (r.size() < k + 4) return "leaf record has no value length";
  size_t v = load_u16(r.data() + 2 + k);
  if (v == kOverflowMarker) {
    // Two length fields and the reference make 2 + K + 2 + 12 = K + 16 bytes, and the record must
    // match that exactly.
    if (r.size() < k + 16) return "overflow marker crosses its slot";
    if (r.size() > k + 16) return "overflow marker has trailing bytes";
    return nullptr;
  }
  return r.size() != k + v + 4 ? "leaf value length does not match its slot" : nullptr;
}

const char* interior_record_fault(std::span<const uint8_t> r) {
  if (r.size() < 2) return "record has no key length";
  size_t k = load_u16(r.data());
  if (r.size() < k + 2) return "record key crosses its slot";
  if (r.size() != k + 6) return "interior record length does not match its slot";
  return nullptr;
}

}  // namespace

KResult<void> verify_tree_records(const uint8_t* page) {
  const uint16_t kind = tree_page::raw_kind(page);
  if (!tree_page::is_leaf(page) && !tree_page::is_interior(page)) return {};
  const uint16_t n = tree_page::count(page);
  for (uint16_t i = 0; i < n; ++i) {
    auto r = tree_page::record(page, i);
    const char* why = kind == uint16_t(PageKind::Leaf) ? leaf_record_fault(r) : interior_record_fault(r);
    if (why != nullptr) return std::unexpected(KernelError::corrupt(tree_page::page_no(page), why));
  }
  return {};
}

}  // namespace dravino::kernel
