// IndexDescriptor: the catalog record of one secondary index, a metadata
// slot "ZQIDX01" in three copies under 03 copy I(index id). Payload,
// big-endian:
//
//   0       8  index id            8   4  collection id
//   12      1  family byte         13  2  version (1..4)
//   15      n  family options (fixed values but for the scalar type, the
//              unique byte and the vector dimension; see the .cpp)
//   15+n    1  lifecycle state     16+n 8 lifecycle cursor (0 unless building)
//   versions 2..4:  u16 tree id (2..65535), u32 root page (0: empty)
//   u16 length + index name (1..128), u16 length + field name (1..128)
//   versions 3 and 4: expression code 1 lower(field), 2 field->>'member',
//   the latter followed by u16 length + member name (1..128)
//
// Version 1 owns no tree; 2 owns one; 3 and 4 own one and carry lower(field)
// and field->>'member'. Options of another build are Unsupported: a
// descriptor is refused rather than read with the wrong parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_expression.h"
#include "core/engine/catalog/three_copies.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/engine/store/pagewal/page_wal_store.h"

namespace dravino::engine::catalog {

// The stored family bytes.
enum class IndexFamily : uint8_t {
  Scalar = 1,
  ExactVector = 2,
  SpatialPoint = 3,
  Text = 4,
  QuantizedVector = 5,
  SpatialGeometry = 6,
  VamanaGraph = 7,
};

enum class IndexState : uint8_t { Building = 0, Ready = 1, Dropping = 2 };

struct IndexLifecycle {
  IndexState state = IndexState::Building;
  uint64_t cursor = 0;  // the build's resume position, meaningful while building
};

struct PerIndexTree {
  uint16_t tree_id = 0;  // the index id + 1; 0 and 1 never occur
  uint32_t root = 0;     // 0: the tree is empty
  bool operator==(const PerIndexTree&) const = default;
};

inline constexpr size_t MAX_INDEX_NAME_BYTES = 128;
inline constexpr uint64_t MAX_VECTOR_DIMENSION = 16384;

struct IndexDescriptor {
  uint64_t id = 0;
  uint32_t collection = 0;
  IndexFamily family = IndexFamily::Scalar;
  uint16_t version = 1;
  std::string name;
  std::string field;
  store::Kind kind = store::Kind::Text;  // of the indexed values; a vector kind carries the dimension
  bool unique = false;                   // scalar only
  std::optional<PerIndexTree> tree;
  std::optional<IndexExpression> expression;
  IndexLifecycle lifecycle;

  // Corrupt for damage, Unsupported for another build's family, version,
  // option, lifecycle or expression.
  static Result<IndexDescriptor> decode(std::span<const uint8_t> slot);
  // The slot after the writer's checks, every refusal InvalidInput; the
  // cursor is stored only while building. The name and field hold 1 to 128
  // bytes (checked by the index's admission).
  Result<std::vector<uint8_t>> encode() const;
  // Every field, the cursor only while building.
  bool operator==(const IndexDescriptor& other) const;
};

CopyKeys index_copy_keys(uint64_t index);

// One copy filed under `index`'s key: Corrupt "index descriptor identity"
// when it names another index.
Result<IndexDescriptor> decode_index_copy(uint64_t index, std::span<const uint8_t> slot);
// The descriptor of `index` from its three copies, on the store alone; a copy
// naming another index counts as damaged.
Result<IndexDescriptor> load_index_descriptor(store::pagewal::PageWalStore& store, uint64_t index);

// The per-index tree part of an encoding: nothing for version 1 without a
// tree, tree id and root for versions 2 to 4 with one; InvalidInput "per-index
// tree id 0/1 is reserved" or "index descriptor version does not match its
// tree".
Result<void> encode_index_tree_tail(const IndexDescriptor& descriptor, std::vector<uint8_t>& out);

// 1 to 128 bytes of UTF-8: an index name, an indexed field or a JSON member.
bool is_index_name(std::string_view text);

// One u16-length-prefixed UTF-8 string of 1..128 bytes; Corrupt "index string
// size", "index name/field length", "index string bytes" or the UTF-8 text.
Result<std::string> read_index_string(std::span<const uint8_t> payload, size_t& position);

// "scalar", "exact vector", "spatial point", "text", "quantized vector",
// "spatial geometry" or "vamana graph".
std::string_view index_family_label(IndexFamily family);

// "lower({field})" or "({field}->>'{member}')".
std::string index_expression_text(std::string_view field, const IndexExpression& expression);

}  // namespace dravino::engine::catalog
