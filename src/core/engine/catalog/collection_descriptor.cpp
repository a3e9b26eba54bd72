/*
 * Converts collection descriptors to and from their stored slot, and holds the checks both
 * directions share. Encode validates the optional parts first, derives the flags from which parts
 * are present, then lays the payload out; decode reads the flags and walks the same order with one
 * CatalogTail. The order of the parts is therefore a contract between the two functions: a change
 * to one needs the same change in the other.
 */
#include "core/engine/catalog/collection_descriptor.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/metadata_slot.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::catalog {

namespace {

constexpr uint8_t MANAGED_TIMES = 0x01;
constexpr uint8_t HAS_DROP_STATE = 0x02;
constexpr uint8_t HAS_DECLARED_TYPES = 0x04;
constexpr uint8_t HAS_COLUMN_RULES = 0x08;
constexpr uint8_t HAS_SCHEMA = 0x10;
constexpr uint8_t HAS_EDGE_TABLE = 0x20;
// The six flags above together, 0x01 through 0x20. A new flag must be added here too, or decode
// refuses each slot that carries it.
constexpr uint8_t KNOWN_FLAGS = 0x3F;
// Flags whose data follows the name. With any of them set the name can no longer run to the end of
// the payload, so it needs a length. The drop state is left out because its bytes come before the
// name and have a fixed size.
constexpr uint8_t NAME_LENGTH_PREFIXED = HAS_DECLARED_TYPES | HAS_COLUMN_RULES | HAS_SCHEMA | HAS_EDGE_TABLE;
// Two u32 ids and the flags byte: 4 + 4 + 1.
constexpr size_t FIXED = 9;
// Phase, mode and the u64 count: 1 + 1 + 8.
constexpr size_t DROP_TAIL = 10;
constexpr size_t MAX_ENTRIES = UINT16_MAX;
constexpr size_t MAX_SHORT_TEXT = UINT8_MAX;

bool short_text_fits(const std::string& s) { return !s.empty() && s.size() <= MAX_SHORT_TEXT; }

Result<std::vector<DeclaredColumnType>> decode_declared_types(CatalogTail& tail) {
  auto count = tail.read<uint16_t>();
  if (!count) return std::unexpected(std::move(count.error()));
  std::vector<DeclaredColumnType> types;
  for (uint16_t i = 0; i < *count; ++i) {
    auto column = tail.short_text();
    if (!column) return std::unexpected(std::move(column.error()));
    auto type = tail.short_text();
    if (!type) return std::unexpected(std::move(type.error()));
    // Encode refuses empty entries as well, so an empty one here can only be damage.
    if (column->empty() || type->empty()) return std::unexpected(Error::corrupt("catalog declared type entry"));
    types.push_back({std::move(*column), std::move(*type)});
  }
  return types;
}

Result<std::vector<ColumnRule>> decode_column_rules(CatalogTail& tail) {
  auto count = tail.read<uint16_t>();
  if (!count) return std::unexpected(std::move(count.error()));
  std::vector<ColumnRule> rules;
  for (uint16_t i = 0; i < *count; ++i) {
    auto rule = decode_column_rule(tail);
    if (!rule) return std::unexpected(std::move(rule.error()));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace

std::string_view drop_phase_name(DropPhase phase) {
  switch (phase) {
    case DropPhase::Indexes: return "indexes";
    case DropPhase::VectorSidecars: return "vector sidecars";
    case DropPhase::Rows: return "rows";
    case DropPhase::ExternalKeys: return "external-key mappings";
    case DropPhase::Descriptor: return "descriptor";
  }
  // Reached only by a value outside the enum, which yields an empty name.
  return {};
}

Result<DropMode> decode_drop_mode(uint8_t byte) {
  // Checked before the cast, so no DropMode outside the two named values comes from stored bytes.
  if (byte > 1) return std::unexpected(Error::corrupt("catalog drop mode"));
  return static_cast<DropMode>(byte);
}

Result<void> validate_schema_name(std::string_view schema) {
  // The limit counts bytes, not characters: 32 two-byte letters are 64 bytes and are refused.
  if (schema.empty() || schema.size() > 63) {
    return std::unexpected(Error::invalid_input("a schema name must contain 1..63 UTF-8 bytes"));
  }
  std::string lower(schema);
  // Only ASCII letters are folded, and only in a copy, so `PG_Temp` is refused as `pg_temp` while
  // the message quotes the caller's spelling. Bytes of multi-byte characters pass unchanged.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (lower == "public" || lower == "information_schema" || lower.starts_with("pg_")) {
    return std::unexpected(Error::invalid_input_owned(fmt::format(
        "unacceptable schema name `{}`: `public`, `information_schema` and the `pg_` prefix are reserved", schema)));
  }
  return {};
}

CopyKeys collection_copy_keys(uint32_t collection) {
  return copy_keys([&](uint8_t copy) { return replica_key(tag::COLLECTION, copy, collection); });
}

Result<CollectionDescriptor> decode_collection_copy(uint32_t collection, std::span<const uint8_t> slot) {
  auto decoded = CollectionDescriptor::decode(slot);
  if (decoded && decoded->id != collection) return std::unexpected(Error::corrupt("catalog identity"));
  return decoded;
}

Result<CollectionDescriptor> load_collection_descriptor(store::pagewal::PageWalStore& store, uint32_t collection) {
  return read_three_copies<CollectionDescriptor>(
      store, collection_copy_keys(collection),
      [&](std::span<const uint8_t> slot) { return decode_collection_copy(collection, slot); });
}

Result<CollectionDescriptor> CollectionDescriptor::decode(std::span<const uint8_t> slot) {
  auto payload = MetadataSlot::check(slot, magic::COLLECTION);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The extra byte is the shortest possible name. This test also makes reading the flags at offset
  // 8 safe, as the size is compared first.
  if (payload->size() < FIXED + 1 || (*payload)[8] > KNOWN_FLAGS) {
    return std::unexpected(Error::corrupt("catalog fields"));
  }
  const uint8_t* p = payload->data();
  const uint8_t flags = p[8];
  CollectionDescriptor d;
  d.id = kernel::load_be<uint32_t>(p);
  d.layout_id = kernel::load_be<uint32_t>(p + 4);
  d.managed_times = (flags & MANAGED_TIMES) != 0;
  CatalogTail tail(*payload, FIXED);
  if (flags & HAS_DROP_STATE) {
    // At least 9 + 10 + 1 = 20 bytes, so the direct reads at offsets 9, 10 and 11 to 18 stay
    // inside the payload, and the take that later skips these ten bytes cannot fail.
    if (payload->size() < FIXED + DROP_TAIL + 1) return std::unexpected(Error::corrupt("catalog drop tail"));
    if (p[9] > static_cast<uint8_t>(DropPhase::Descriptor)) {
      return std::unexpected(Error::corrupt("catalog drop phase"));
    }
    auto mode = decode_drop_mode(p[10]);
    if (!mode) return std::unexpected(std::move(mode.error()));
    d.drop_state = DropState{static_cast<DropPhase>(p[9]), *mode, kernel::load_be<uint64_t>(p + 11)};
    (void)tail.take(DROP_TAIL);
  }
  // Without a length prefix the name is all that is left: an 11-byte payload with no flags has a
  // 2-byte name.
  size_t name_length = tail.remaining();
  if (flags & NAME_LENGTH_PREFIXED) {
    auto length = tail.read<uint16_t>();
    if (!length) return std::unexpected(std::move(length.error()));
    name_length = *length;
  }
  auto name = tail.text(name_length);
  if (!name) return std::unexpected(std::move(name.error()));
  d.name = std::move(*name);
  if (flags & HAS_DECLARED_TYPES) {
    auto types = decode_declared_types(tail);
    if (!types) return std::unexpected(std::move(types.error()));
    d.declared_types = std::move(*types);
  }
  if (flags & HAS_COLUMN_RULES) {
    auto rules = decode_column_rules(tail);
    if (!rules) return std::unexpected(std::move(rules.error()));
    d.column_rules = std::move(*rules);
  }
  if (flags & HAS_SCHEMA) {
    auto schema = tail.short_text();
    if (!schema) return std::unexpected(std::move(schema.error()));
    // The validator reports InvalidInput, meant for a caller's name; from a stored slot the same
    // failure means damage, so it is replaced by Corrupt.
    if (!validate_schema_name(*schema)) return std::unexpected(Error::corrupt("catalog schema tail"));
    d.schema = std::move(*schema);
  }
  if (flags & HAS_EDGE_TABLE) {
    auto table = decode_edge_table_tail(tail);
    if (!table) return std::unexpected(std::move(table.error()));
    d.edge_table = std::move(*table);
  }
  // Leftover bytes mean that the flags and the contents disagree. An unprefixed name has already
  // consumed everything, so this can fail only when the name carried a length.
  if (!tail.at_end()) return std::unexpected(Error::corrupt("catalog declared type tail"));
  // A length-prefixed name can claim 0 or more than 255 bytes, which the size test at the top does
  // not catch.
  if (d.id == 0 || d.layout_id == 0 || d.name.empty() || d.name.size() > MAX_SHORT_TEXT) {
    return std::unexpected(Error::corrupt("catalog domain"));
  }
  return d;
}

Result<std::vector<uint8_t>> CollectionDescriptor::encode() const {
  if (name.size() > MetadataSlot::PAYLOAD_CAPACITY) return std::unexpected(Error::invalid_input("metadata too large"));
  // The count is stored as a u16, so a larger list would be truncated by the cast further down.
  if (declared_types.size() > MAX_ENTRIES) {
    return std::unexpected(Error::invalid_input("at most 65535 declared column types"));
  }
  for (const auto& t : declared_types) {
    // Checked here because put_short_text treats an oversized text as a broken precondition, not
    // as an error to return.
    if (!short_text_fits(t.column) || !short_text_fits(t.type)) {
      return std::unexpected(Error::invalid_input("declared column type entries are 1..255 bytes"));
    }
  }
  if (column_rules.size() > MAX_ENTRIES) return std::unexpected(Error::invalid_input("at most 65535 column rules"));
  // Rules and the edge table are encoded into side buffers first, so a refusal comes before any
  // payload is assembled.
  std::vector<uint8_t> rules;
  for (const auto& rule : column_rules) {
    if (auto r = encode_column_rule(rule, rules); !r) return std::unexpected(std::move(r.error()));
  }
  if (schema) {
    if (auto r = validate_schema_name(*schema); !r) return std::unexpected(std::move(r.error()));
  }
  std::vector<uint8_t> table;
  if (edge_table) {
    if (auto r = encode_edge_table_tail(*edge_table, table); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }

  // An empty list sets no flag and writes no count, so a stored count of zero decodes to the same
  // descriptor but encodes back without that part.
  uint8_t flags = (managed_times ? MANAGED_TIMES : 0) | (drop_state ? HAS_DROP_STATE : 0) |
                  (declared_types.empty() ? 0 : HAS_DECLARED_TYPES) | (column_rules.empty() ? 0 : HAS_COLUMN_RULES) |
                  (schema ? HAS_SCHEMA : 0) | (edge_table ? HAS_EDGE_TABLE : 0);
  std::vector<uint8_t> payload;
  kernel::put_be(payload, id);
  kernel::put_be(payload, layout_id);
  payload.push_back(flags);
  if (drop_state) {
    payload.push_back(static_cast<uint8_t>(drop_state->phase));
    payload.push_back(static_cast<uint8_t>(drop_state->mode));
    kernel::put_be(payload, drop_state->entries_removed);
  }
  // For the name `ab` and schema `crm` the flags are 0x10 and the payload is 9 fixed bytes, 2 of
  // length, 2 of name, then 1 + 3 for the schema: 17 bytes. Without the schema it is 11.
  if (flags & NAME_LENGTH_PREFIXED) {
    put_text16(payload, name);
  } else {
    payload.insert(payload.end(), name.begin(), name.end());
  }
  if (!declared_types.empty()) {
    kernel::put_be(payload, static_cast<uint16_t>(declared_types.size()));
    for (const auto& t : declared_types) {
      put_short_text(payload, t.column);
      put_short_text(payload, t.type);
    }
  }
  if (!column_rules.empty()) {
    kernel::put_be(payload, static_cast<uint16_t>(column_rules.size()));
    payload.insert(payload.end(), rules.begin(), rules.end());
  }
  if (schema) put_short_text(payload, *schema);
  // Empty unless there is an edge table, in which case it comes last, where decode expects it.
  payload.insert(payload.end(), table.begin(), table.end());
  return MetadataSlot::encode(magic::COLLECTION, payload);
}

}  // namespace dravino::engine::catalog
