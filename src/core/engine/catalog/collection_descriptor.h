// CollectionDescriptor: the catalog record of one collection, a metadata
// slot "ZQCAT01" in three copies under 01 copy I(collection id). Payload,
// big-endian:
//
//   0  4  collection id        4  4  layout id
//   8  1  flags: bit 0 managed times, bit 1 drop state, bit 2 declared
//         column types, bit 3 column rules, bit 4 schema, bit 5 edge table
//   9  10 only with bit 1: phase (0..4), mode (0 RESTRICT, 1 CASCADE),
//         u64 entries removed
//   then the name: all remaining bytes when none of bits 2 to 5 is set,
//   else a u16 length and the name, followed in this order by
//     bit 2: u16 count, per entry a short column name and a short type text
//     bit 3: u16 count, per entry a column rule (column_rule.h)
//     bit 4: a short schema name (never `public`, which is no schema)
//     bit 5: the edge-table tail (edge_table_tail.h)
//
// A short text is a length byte and UTF-8 bytes. A plain collection costs
// nine bytes plus its name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/column_rule.h"
#include "core/engine/catalog/edge_table_tail.h"
#include "core/engine/catalog/three_copies.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::catalog {

struct DeclaredColumnType {
  std::string column;
  std::string type;
  bool operator==(const DeclaredColumnType&) const = default;
};

enum class DropPhase : uint8_t { Indexes = 0, VectorSidecars = 1, Rows = 2, ExternalKeys = 3, Descriptor = 4 };
enum class DropMode : uint8_t { Restrict = 0, Cascade = 1 };

// "indexes", "vector sidecars", "rows", "external-key mappings", "descriptor".
std::string_view drop_phase_name(DropPhase phase);

struct DropState {
  DropPhase phase = DropPhase::Indexes;
  DropMode mode = DropMode::Restrict;
  uint64_t entries_removed = 0;
  bool operator==(const DropState&) const = default;
};

struct CollectionDescriptor {
  uint32_t id = 0;
  uint32_t layout_id = 0;
  bool managed_times = false;
  std::string name;
  std::vector<DeclaredColumnType> declared_types;
  std::vector<ColumnRule> column_rules;
  std::optional<std::string> schema;  // none: `public`
  std::optional<EdgeTableBinding> edge_table;
  std::optional<DropState> drop_state;

  // Every failure is Corrupt ("catalog fields", "catalog drop tail", "catalog
  // tail", "catalog domain", ...) except the edge-table version, Unsupported.
  static Result<CollectionDescriptor> decode(std::span<const uint8_t> slot);
  // The slot; every refusal is InvalidInput. The name is written unchanged:
  // its 1 to 255 bytes are the creator's to check.
  Result<std::vector<uint8_t>> encode() const;
  bool operator==(const CollectionDescriptor&) const = default;
};

CopyKeys collection_copy_keys(uint32_t collection);

// One copy as filed under `collection`'s key: decoded, and Corrupt "catalog
// identity" when it names another collection, so a copy filed under the
// wrong key counts as damaged.
Result<CollectionDescriptor> decode_collection_copy(uint32_t collection, std::span<const uint8_t> slot);
// The descriptor of `collection` read from its three copies by that rule.
Result<CollectionDescriptor> load_collection_descriptor(store::pagewal::PageWalStore& store, uint32_t collection);

// Corrupt "catalog drop mode" for a byte other than 0 and 1.
Result<DropMode> decode_drop_mode(uint8_t byte);

// InvalidInput "a schema name must contain 1..63 UTF-8 bytes" or
// "unacceptable schema name `{}`: `public`, `information_schema` and the
// `pg_` prefix are reserved".
Result<void> validate_schema_name(std::string_view schema);

// What callers outside the catalog read of a live collection.
struct CollectionInfo {
  uint32_t id = 0;
  std::string name;
  std::string schema;  // `public` when the descriptor has none
  uint32_t layout_id = 0;
  std::vector<store::Column> columns;  // the layout's, without the key column
  std::vector<DeclaredColumnType> declared_types;
  std::vector<ColumnRule> column_rules;
  bool managed_times = false;
};

}  // namespace dravino::engine::catalog
