// What the three vector families (exact, quantized, graph) share when they
// meet a row: the check of their descriptor, the vector a row change's new
// image carries (its sidecar is not stored yet when upkeep runs), the vector
// of a stored row during an index build, the check of a locator against its
// layout, and the primary-tree reads and writes of their entries, each
// refused on a poisoned Database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::vector {

using database::Database;
using catalog::IndexDescriptor;
using catalog::IndexFamily;

// The Corrupt texts of a descriptor that is not of the family it is used as.
inline constexpr std::string_view kExactDescriptorRefusal = "exact vector descriptor family/kind";
inline constexpr std::string_view kQuantizedDescriptorRefusal = "quantized vector descriptor family/kind";
inline constexpr std::string_view kVamanaDescriptorRefusal = "vamana graph descriptor family/kind";

// The largest search list a quantized or graph search takes.
inline constexpr uint64_t kMaxSearchList = 65536;

// How many units of work a scan or search does between two charges.
inline constexpr uint64_t kChargeBatch = 256;

// The index's dimension when it is of `family` over a Vector field of 1 to
// 16384 lanes; Corrupt `refusal` otherwise.
Result<size_t> vector_index_dimension(const IndexDescriptor& descriptor, IndexFamily family,
                                      std::string_view refusal);

// A vector of a row as an index sees it: where it lives and its lanes.
struct RowVector {
  uint32_t layout = 0;
  uint16_t ordinal = 0;
  LocatorBytes locator{};
  std::vector<uint8_t> lanes;
};

// The new image's value of the indexed field, none when it holds none:
// Corrupt "current indexed vector field is absent" when the new layout has
// no field of that name, "current indexed vector field changed kind" when it
// is no longer a Vector of the index's dimension; a layout id beyond 32 bits
// fails with the narrowing text. The lanes are the encoder's, unchecked.
Result<std::optional<RowVector>> new_image_vector(const IndexDescriptor& descriptor,
                                                  const database::RowChange& change);

// The value of the indexed field in a stored row, which an older layout may
// have written, with its stored sidecar (unchecked); none when that layout
// has no such field or the row holds null or nothing there. A row decoding
// failure that names a historical vector field is the caller's InvalidInput,
// any other is Corrupt; a missing sidecar is Corrupt "indexed vector sidecar
// is missing".
Result<std::optional<RowVector>> stored_row_vector(Database& db, const IndexDescriptor& descriptor, uint64_t sequence,
                                                   uint32_t collection, std::span<const uint8_t> row);

// The ordinal a record's locator names once its layout is read: Corrupt
// "exact vector locator layout" for layout id 0, the layout's own errors,
// then Corrupt `mismatch` unless that layout holds the index's Vector field
// (name and dimension) at the ordinal.
Result<uint16_t> check_vector_locator(Database& db, const IndexDescriptor& descriptor, uint32_t layout,
                                      uint16_t ordinal, std::string_view mismatch);

// One primary-tree read: Failed on a poisoned Database, kernel errors lifted.
Result<std::optional<std::vector<uint8_t>>> read_store_key(Database& db, std::span<const uint8_t> key);
// One put or delete through the write gate.
Result<void> put_store_key(Database& db, std::span<const uint8_t> key, std::span<const uint8_t> value);
Result<void> delete_store_key(Database& db, std::span<const uint8_t> key);

// The upkeep rule of an entry that copies a row's vector: a fresh row only
// puts what is desired; otherwise the stored entry is read, and equal bytes
// (or nothing on both sides) write nothing, a desired entry that differs is
// put, and an entry no longer desired is deleted.
Result<void> write_entry_difference(Database& db, std::span<const uint8_t> key,
                                    const std::optional<std::vector<uint8_t>>& desired, bool fresh);

}  // namespace dravino::engine::index::vector
