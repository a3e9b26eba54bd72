/*
 * Turns the graph header, graph name descriptors and the edge-id allocator into metadata slots and
 * back. Encoders lay out big-endian fields and pass them to slot_of; decoders go through
 * open_slot, then check length and field values before they return anything. The check_known
 * functions judge ids against a GraphHeader and answer InvalidInput, while check_edge_identity
 * judges an edge key the same way and answers Corrupt. In all three the header's next ids are
 * exclusive upper bounds.
 */
#include "core/engine/catalog/graph_records.h"

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/engine/store/record.h"
#include "core/kernel/be_bytes.h"
#include "core/kernel/fault.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::catalog {

using catalog::Magic;
using catalog::MetadataSlot;

namespace {

// The sum of the fields encode_graph_header writes: 2 + 2 + 8 + 8 + 4 + 4.
constexpr size_t GRAPH_HEADER_PAYLOAD = 28;
// The bytes before the name: kind 1, id 8, length 2.
constexpr size_t NAME_FIXED = 11;

// A refused encode is a fault, not an error to return, because payloads here are bounded: the
// longest is a name descriptor of 11 + 128 = 139 bytes.
std::vector<uint8_t> slot_of(const Magic& magic, std::span<const uint8_t> payload) {
  auto slot = MetadataSlot::encode(magic, payload);
  kernel::check(slot.has_value(), "a graph record fits its slot");
  return std::move(*slot);
}

// The payload under `magic`, or Unsupported `other` for a valid slot of
// another encoding of the same record.
Result<std::span<const uint8_t>> open_slot(std::span<const uint8_t> slot, const Magic& magic, const char* other) {
  // The slot is checked under its own magic first, so a damaged slot reports that failure and only
  // an intact one is called Unsupported.
  if (MetadataSlot::other_encoding(slot, magic, 5)) {
    auto checked = MetadataSlot::check(slot, MetadataSlot::magic_of(slot));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return std::unexpected(Error::unsupported(other));
  }
  return MetadataSlot::check(slot, magic);
}

}  // namespace

Result<void> check_known_edge_type(const GraphHeader& header, EdgeTypeId edge_type) {
  // With next_edge_type 3, types 1 and 2 pass while 0 and 3 are refused.
  if (edge_type.value == 0 || edge_type.value >= header.next_edge_type) {
    return std::unexpected(Error::invalid_input("unknown edge type identity"));
  }
  return {};
}

Result<void> check_known_context(const GraphHeader& header, GraphContextId context) {
  // Context 0 is let through before the bound is looked at, so it passes whatever the header
  // holds.
  if (context.value != 0 && context.value >= header.next_context) {
    return std::unexpected(Error::invalid_input("unknown graph context identity"));
  }
  return {};
}

std::vector<uint8_t> encode_graph_header(const GraphHeader& header) {
  std::vector<uint8_t> payload;
  kernel::put_be(payload, uint16_t{1});
  kernel::put_be(payload, uint16_t{1});
  kernel::put_be(payload, header.next_edge_type);
  kernel::put_be(payload, header.next_context);
  kernel::put_be(payload, header.edge_type_count);
  kernel::put_be(payload, header.context_count);
  return slot_of(magic::GRAPH_HEADER, payload);
}

Result<GraphHeader> decode_graph_header(std::span<const uint8_t> slot) {
  auto payload = open_slot(slot, magic::GRAPH_HEADER, "graph header encoding");
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The loads below use fixed offsets up to byte 27, so the length must be settled first. Another
  // length counts as another layout, hence Unsupported.
  if (payload->size() != GRAPH_HEADER_PAYLOAD) {
    return std::unexpected(Error::unsupported(fmt::format("graph header payload of {} bytes", payload->size())));
  }
  const uint8_t* p = payload->data();
  const uint16_t encoding = kernel::load_be<uint16_t>(p), flags = kernel::load_be<uint16_t>(p + 2);
  if (encoding != 1 || flags != 1) {
    return std::unexpected(Error::unsupported(fmt::format("graph encoding {} flags {:#x}", encoding, flags)));
  }
  GraphHeader header{kernel::load_be<uint64_t>(p + 4), kernel::load_be<uint64_t>(p + 12), kernel::load_be<uint32_t>(p + 20),
                     kernel::load_be<uint32_t>(p + 24)};
  // The counts and next ids are redundant on purpose of this test: 3 edge types require
  // next_edge_type 4, and an empty graph requires 1 for both next ids.
  if (header.edge_type_count > MAX_GRAPH_NAMES || header.context_count > MAX_GRAPH_NAMES ||
      header.next_edge_type != uint64_t{header.edge_type_count} + 1 ||
      header.next_context != uint64_t{header.context_count} + 1) {
    return std::unexpected(Error::corrupt("graph name allocator/count"));
  }
  return header;
}

std::vector<uint8_t> encode_graph_name_descriptor(const GraphNameDescriptor& descriptor) {
  kernel::check(!descriptor.name.empty() && descriptor.name.size() <= MAX_GRAPH_NAME_BYTES,
                "a graph name holds 1 to 128 bytes");
  std::vector<uint8_t> payload{static_cast<uint8_t>(descriptor.kind)};
  kernel::put_be(payload, descriptor.id);
  put_text16(payload, descriptor.name);
  return slot_of(magic::GRAPH_NAME, payload);
}

Result<GraphNameDescriptor> decode_graph_name_descriptor(std::span<const uint8_t> slot) {
  auto payload = open_slot(slot, magic::GRAPH_NAME, "graph name descriptor encoding");
  if (!payload) return std::unexpected(std::move(payload.error()));
  // Exactly 11 bytes is refused too, since that leaves no room for a name and an empty one is not
  // allowed.
  if (payload->size() <= NAME_FIXED) return std::unexpected(Error::corrupt("short graph name descriptor"));
  const uint8_t* p = payload->data();
  const uint8_t kind = p[0];
  const uint64_t id = kernel::load_be<uint64_t>(p + 1);
  const size_t length = kernel::load_be<uint16_t>(p + 9);
  // The name must end the payload: a 5-byte name needs exactly 16 bytes, so neither a cut name nor
  // trailing bytes get through.
  if (kind > 1 || id == 0 || length == 0 || length > MAX_GRAPH_NAME_BYTES || payload->size() != NAME_FIXED + length) {
    return std::unexpected(Error::corrupt("graph name descriptor fields"));
  }
  std::string_view name(reinterpret_cast<const char*>(p + NAME_FIXED), length);
  if (auto ok = store::check_utf8(name); !ok) return std::unexpected(std::move(ok.error()));
  return GraphNameDescriptor{static_cast<GraphNameKind>(kind), id, std::string(name)};
}

// The caller must pass a nonzero id, because decode_edge_id_allocator refuses a stored 0.
std::vector<uint8_t> encode_edge_id_allocator(uint64_t next_edge_id) {
  std::vector<uint8_t> payload;
  kernel::put_be(payload, next_edge_id);
  return slot_of(magic::EDGE_ID_ALLOCATOR, payload);
}

Result<uint64_t> decode_edge_id_allocator(std::span<const uint8_t> slot) {
  auto payload = open_slot(slot, magic::EDGE_ID_ALLOCATOR, "graph edge-id allocator encoding");
  if (!payload) return std::unexpected(std::move(payload.error()));
  if (payload->size() != 8) return std::unexpected(Error::corrupt("graph edge-id allocator length"));
  const uint64_t next = kernel::load_be<uint64_t>(payload->data());
  // Zero in an edge key means the edge has no id, so it can't be the next one to hand out.
  if (next == 0) return std::unexpected(Error::corrupt("graph edge-id allocator is zero"));
  return next;
}

Result<void> check_edge_identity(const EdgeKey& key, const GraphHeader& header) {
  // Context 0 needs no case of its own: a decoded header has next_context of at least 1.
  if (key.edge_type.value == 0 || key.edge_type.value >= header.next_edge_type ||
      key.context.value >= header.next_context) {
    return std::unexpected(Error::corrupt("stored edge has unknown type/context identity"));
  }
  return {};
}

}  // namespace dravino::engine::catalog
