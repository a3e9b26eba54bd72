/*
 * Turns the per-collection counters into store keys and values and back. The key classes build
 * their bytes in fixed arrays and hand out only the part in use. A sequence record is wrapped in a
 * checked metadata slot and exists in three copies, whereas a live row count is a bare 16-byte
 * value whose length is the one thing its decoder can verify.
 */
#include "core/engine/catalog/counter_records.h"

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"

namespace dravino::engine::catalog {

SequenceCopyKeys::SequenceCopyKeys(uint32_t collection) {
  bytes_[0][0] = tag::SEQUENCE;
  bytes_[0][1] = 0;
  // The widest integer key takes 9 bytes, so the size is at most 2 + 9 = 11, the length of the
  // array.
  size_ = static_cast<uint8_t>(2 + store::write_integer_key(bytes_[0].data() + 2, collection));
  for (uint8_t copy = 1; copy < COPIES; ++copy) {
    // The copies differ in their second byte alone, which is why one size serves all three keys.
    bytes_[copy] = bytes_[0];
    bytes_[copy][1] = copy;
  }
}

CopyKeys sequence_copy_keys(uint32_t collection) {
  const SequenceCopyKeys keys(collection);
  return copy_keys([&](uint8_t copy) {
    const auto key = keys.key(copy);
    // The bytes are copied out because the span points into `keys`, which ends with this function.
    return std::vector<uint8_t>(key.begin(), key.end());
  });
}

std::array<uint8_t, MetadataSlot::SIZE> encode_sequence_record(uint64_t next) {
  std::array<uint8_t, 8> payload;
  kernel::store_be(payload.data(), next);
  std::array<uint8_t, MetadataSlot::SIZE> slot;
  // The caller must pass a sequence other than 0: it would be laid out here, but the decoder
  // refuses it.
  const auto laid = MetadataSlot::encode_into(slot, magic::SEQUENCE, payload);
  kernel::check(laid.has_value(), "a sequence record fits its slot");
  return slot;
}

Result<uint64_t> decode_sequence_record(std::span<const uint8_t> slot) {
  auto payload = MetadataSlot::check(slot, magic::SEQUENCE);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The length is checked before the load, which reads 8 bytes without looking at the span.
  if (payload->size() != 8) return std::unexpected(Error::corrupt("sequence length"));
  const uint64_t next = kernel::load_be<uint64_t>(payload->data());
  if (next == 0) return std::unexpected(Error::corrupt("zero sequence"));
  return next;
}

LiveRowCountKey::LiveRowCountKey(uint32_t collection) {
  bytes_[0] = tag::LIVE_ROW_COUNT;
  size_ = static_cast<uint8_t>(1 + store::write_integer_key(bytes_.data() + 1, collection));
}

std::array<uint8_t, LIVE_ROW_COUNT_BYTES> encode_live_row_count(const LiveRowCountRecord& record) {
  std::array<uint8_t, LIVE_ROW_COUNT_BYTES> value;
  kernel::store_be(value.data(), record.count);
  kernel::store_be(value.data() + 8, record.revision);
  return value;
}

Result<LiveRowCountRecord> decode_live_row_count(std::span<const uint8_t> value) {
  // Covers both loads below, at offsets 0 and 8.
  if (value.size() != LIVE_ROW_COUNT_BYTES) return std::unexpected(Error::corrupt("live row count record length"));
  return LiveRowCountRecord{kernel::load_be<uint64_t>(value.data()), kernel::load_be<uint64_t>(value.data() + 8)};
}

}  // namespace dravino::engine::catalog
