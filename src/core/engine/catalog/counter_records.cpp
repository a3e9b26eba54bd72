#include "core/engine/catalog/counter_records.h"

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"

namespace dravino::engine::catalog {

CopyKeys sequence_copy_keys(uint32_t collection) {
  return copy_keys([&](uint8_t copy) { return replica_key(tag::SEQUENCE, copy, collection); });
}

std::array<uint8_t, MetadataSlot::SIZE> encode_sequence_record(uint64_t next) {
  std::array<uint8_t, 8> payload;
  kernel::store_be(payload.data(), next);
  std::array<uint8_t, MetadataSlot::SIZE> slot;
  const auto laid = MetadataSlot::encode_into(slot, magic::SEQUENCE, payload);
  kernel::check(laid.has_value(), "a sequence record fits its slot");
  return slot;
}

Result<uint64_t> decode_sequence_record(std::span<const uint8_t> slot) {
  auto payload = MetadataSlot::check(slot, magic::SEQUENCE);
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->size() != 8) return std::unexpected(Error::corrupt("sequence length"));
  const uint64_t next = kernel::load_be<uint64_t>(payload->data());
  if (next == 0) return std::unexpected(Error::corrupt("zero sequence"));
  return next;
}

std::vector<uint8_t> live_row_count_key(uint32_t collection) {
  return keyspace_prefix(tag::LIVE_ROW_COUNT, collection);
}

std::vector<uint8_t> encode_live_row_count(const LiveRowCountRecord& record) {
  std::vector<uint8_t> value;
  value.reserve(16);
  kernel::put_be(value, record.count);
  kernel::put_be(value, record.revision);
  return value;
}

Result<LiveRowCountRecord> decode_live_row_count(std::span<const uint8_t> value) {
  if (value.size() != 16) return std::unexpected(Error::corrupt("live row count record length"));
  return LiveRowCountRecord{kernel::load_be<uint64_t>(value.data()), kernel::load_be<uint64_t>(value.data() + 8)};
}

}  // namespace dravino::engine::catalog
