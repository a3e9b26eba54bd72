#include "core/engine/catalog/metadata_slot.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/crc32c.h"
#include "core/kernel/fault.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::catalog {

namespace {

// Compared with zeros by the C library, which reads the widest words the
// processor has: the padding is most of a slot, and the sequence record's
// slot is checked on every write.
bool all_zero(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, MetadataSlot::PAYLOAD_CAPACITY> kZeros{};
  kernel::check(bytes.size() <= kZeros.size(), "a slot's padding is no longer than its payload room");
  return std::memcmp(bytes.data(), kZeros.data(), bytes.size()) == 0;
}

// The checksum of `head` followed by `zeros` zero bytes. Zeros only shift
// the register, so the padding (most of a slot, and the sequence record's
// slot is written at every commit) costs a shift instead of a pass.
uint32_t checksum_over_padding(std::span<const uint8_t> head, size_t zeros) {
  return ~kernel::crc32c::combine(~kernel::crc32c::value(head), 0, zeros);
}

}  // namespace

Result<std::vector<uint8_t>> MetadataSlot::encode(const Magic& magic, std::span<const uint8_t> payload) {
  std::vector<uint8_t> slot(SIZE);
  if (auto r = encode_into(std::span<uint8_t, SIZE>(slot), magic, payload); !r) return std::unexpected(std::move(r.error()));
  return slot;
}

Result<void> MetadataSlot::encode_into(std::span<uint8_t, SIZE> slot, const Magic& magic,
                                       std::span<const uint8_t> payload) {
  if (payload.size() > PAYLOAD_CAPACITY) return std::unexpected(Error::invalid_input("metadata too large"));
  std::copy(magic.begin(), magic.end(), slot.begin());
  kernel::store_be(slot.data() + 8, static_cast<uint16_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), slot.begin() + PAYLOAD_AT);
  const size_t head = PAYLOAD_AT + payload.size();
  std::fill(slot.begin() + head, slot.begin() + CRC_AT, uint8_t{0});
  kernel::store_u32(slot.data() + CRC_AT, checksum_over_padding(slot.first(head), CRC_AT - head));
  return {};
}

// Padding found zero is joined over like encode's; any other slot is read
// through, so the refusals and their order stay those of the plain reading.
Result<std::span<const uint8_t>> MetadataSlot::check(std::span<const uint8_t> slot, const Magic& magic) {
  if (slot.size() != SIZE || !std::equal(magic.begin(), magic.end(), slot.begin())) {
    return std::unexpected(Error::corrupt("metadata checksum/magic/size"));
  }
  const size_t length = kernel::load_be<uint16_t>(slot.data() + 8);
  const size_t padding = length <= PAYLOAD_CAPACITY ? CRC_AT - PAYLOAD_AT - length : 0;
  const bool padded = length <= PAYLOAD_CAPACITY && all_zero(slot.subspan(PAYLOAD_AT + length, padding));
  const uint32_t crc = padded ? checksum_over_padding(slot.first(PAYLOAD_AT + length), padding)
                              : kernel::crc32c::value(slot.first(CRC_AT));
  if (kernel::load_u32(slot.data() + CRC_AT) != crc) {
    return std::unexpected(Error::corrupt("metadata checksum/magic/size"));
  }
  if (!padded) return std::unexpected(Error::corrupt("metadata length/padding"));
  return slot.subspan(PAYLOAD_AT, length);
}

bool MetadataSlot::other_encoding(std::span<const uint8_t> slot, const Magic& magic, size_t prefix) {
  return slot.size() == SIZE && std::equal(magic.begin(), magic.begin() + prefix, slot.begin()) &&
         !std::equal(magic.begin(), magic.end(), slot.begin());
}

Magic MetadataSlot::magic_of(std::span<const uint8_t> slot) {
  Magic m{};
  std::copy_n(slot.begin(), m.size(), m.begin());
  return m;
}

}  // namespace dravino::engine::catalog
