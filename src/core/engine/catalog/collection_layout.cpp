/*
 * Builds a collection's stored layout from its declared fields, adding the key column in front
 * and, with managed times, the two time columns behind. Names the engine uses itself are refused
 * first, so a declared field cannot collide with an added column.
 */
#include "core/engine/catalog/collection_layout.h"

#include <algorithm>

#include "core/engine/catalog/stored_layout.h"

namespace dravino::engine::catalog {

bool is_reserved_field(std::string_view name, bool managed_times) {
  static constexpr std::string_view ALWAYS[] = {"_id", "_key", KEY_COLUMN, "_collection"};
  if (std::ranges::find(ALWAYS, name) != std::end(ALWAYS)) return true;
  // Without managed times these two names are free for declared fields.
  return managed_times && (name == CREATED_FIELD || name == UPDATED_FIELD);
}

Result<store::Layout> build_collection_layout(uint32_t layout_id, std::span<const store::Column> fields,
                                              bool managed_times) {
  if (std::ranges::any_of(fields, [&](const store::Column& c) { return is_reserved_field(c.name, managed_times); })) {
    return std::unexpected(Error::invalid_input("managed/reserved field declaration"));
  }
  store::Layout layout;
  layout.id = layout_id;
  // Room for the key and both time columns: two fields with managed times give five columns.
  layout.columns.reserve(fields.size() + 3);
  layout.columns.push_back({std::string(KEY_COLUMN), store::Kind::Text});
  layout.columns.insert(layout.columns.end(), fields.begin(), fields.end());
  if (managed_times) {
    layout.columns.push_back({std::string(CREATED_FIELD), store::Kind::Int});
    layout.columns.push_back({std::string(UPDATED_FIELD), store::Kind::Int});
  }
  // Encoded only for its checks; the bytes are dropped, and a failure is reported as the caller's
  // invalid input.
  if (auto encoded = layout.encode_descriptor(); !encoded) return std::unexpected(encoded.error().invalid_input());
  return layout;
}

}  // namespace dravino::engine::catalog
