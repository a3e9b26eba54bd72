// Index upkeep on one row change: every index of the collection that is not
// being dropped, building ones included, in index-id order. Each family's
// step lives in its family's folder. Each step
// writes only the difference between what the two images contribute.
//
// A row image an index cannot file is refused before the row's first write,
// by the same reader of the indexed value that the family's upkeep uses, so
// the rule is stated once and the refusal costs no rollback: a statement
// that meets it has written nothing of that row, and the transaction goes
// on. A unique clash is looked for there too, against the postings of the
// rows written before this one. What the check read is handed to the
// upkeep, so a text is analysed once per write.
#include "core/engine/writes/index_checks.h"

#include <algorithm>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/index/scalar/scalar_upkeep.h"
#include "core/engine/index/spatial/geometry_upkeep.h"
#include "core/engine/index/spatial/indexed_geometry.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/spatial/point_upkeep.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/vector/exact_upkeep.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "core/engine/writes/column_rewrite.h"

namespace dravino::engine::writes {

namespace {

using database::Database;
using database::RowChange;

Result<void> maintain_index(Database& db, catalog::IndexDescriptor& descriptor, const RowChange& change,
                            const CheckedEntry* checked) {
  using CheckedText = std::optional<index::text::AnalyzedText>;
  switch (descriptor.family) {
    case catalog::IndexFamily::Scalar:
      return index::scalar::maintain_scalar_index(
          db, descriptor, change, checked ? std::get_if<std::vector<uint8_t>>(&checked->value) : nullptr);
    case catalog::IndexFamily::Text:
      return index::text::maintain_text_index(db, descriptor, change,
                                              checked ? std::get_if<CheckedText>(&checked->value) : nullptr);
    case catalog::IndexFamily::ExactVector: return index::vector::maintain_exact_vector_index(db, descriptor, change);
    case catalog::IndexFamily::QuantizedVector:
      return index::vector::maintain_quantized_vector_index(db, descriptor, change);
    case catalog::IndexFamily::VamanaGraph: return index::vector::maintain_vamana_index(db, descriptor, change);
    case catalog::IndexFamily::SpatialPoint: return index::spatial::maintain_point_index(db, descriptor, change);
    case catalog::IndexFamily::SpatialGeometry: return index::spatial::maintain_geometry_index(db, descriptor, change);
  }
  return std::unexpected(Error::corrupt("index family"));
}

// The read's value kept for the upkeep, or its refusal.
template <typename T>
Result<CheckedEntry> kept(uint64_t index, Result<T>&& read) {
  if (!read) return std::unexpected(std::move(read.error()));
  // Made in place: moving a built entry into the result trips GCC's
  // maybe-uninitialized analysis of the variant it holds.
  return Result<CheckedEntry>(std::in_place, index, std::move(*read));
}

// Only the read's refusal: the upkeep reads this family's value itself.
template <typename T>
Result<CheckedEntry> refusal_of(uint64_t index, const Result<T>& read) {
  if (!read) return std::unexpected(read.error());
  return CheckedEntry{index, std::monostate{}};
}

// The family's own reading of the value the row files in the index. The
// vector families read only what the row encoder has already checked (the
// lanes' count and finiteness), so a caller's value meets no refusal there.
Result<CheckedEntry> check_index_entry(const catalog::IndexDescriptor& descriptor, const JsonValue& document) {
  const uint64_t id = descriptor.id;
  switch (descriptor.family) {
    case catalog::IndexFamily::Scalar: return kept(id, index::scalar::scalar_index_value(descriptor, document));
    case catalog::IndexFamily::Text: return kept(id, index::text::indexed_text_of(document, descriptor.field));
    case catalog::IndexFamily::SpatialPoint:
      return refusal_of(id, index::spatial::indexed_point_from_geojson(document, descriptor.field));
    case catalog::IndexFamily::SpatialGeometry:
      return refusal_of(id, index::spatial::indexed_geometry_of_row(document, descriptor.field));
    case catalog::IndexFamily::ExactVector:
    case catalog::IndexFamily::QuantizedVector:
    case catalog::IndexFamily::VamanaGraph: return CheckedEntry{id, std::monostate{}};
  }
  return std::unexpected(Error::corrupt("index family"));
}

// Calls `on_index` on each index of the collection that is not being
// dropped, in index-id order, until one fails. The list of the collection
// written last is reused while the catalog generation stands; a descriptor
// rewrite (a moved root) moves it on.
template <typename OnIndex>
Result<void> for_each_live_index(Database& db, uint32_t collection, OnIndex on_index) {
  auto cached = db.take_index_registry_cache();
  if (!cached || cached->collection != collection || cached->generation != db.catalog_generation()) {
    auto indexes = db.live_collection_indexes(collection);
    if (!indexes) return std::unexpected(std::move(indexes.error()));
    cached = database::IndexRegistryCache{collection, db.catalog_generation(), std::move(*indexes)};
  }
  for (auto& descriptor : cached->indexes) {
    if (descriptor.lifecycle.state == catalog::IndexState::Dropping) continue;
    if (auto r = on_index(descriptor); !r) return r;
  }
  if (cached->generation == db.catalog_generation()) db.put_index_registry_cache(std::move(*cached));
  return {};
}

// Where `plan` reads the field of a scalar index: its column, and the slot
// of the field read from it as a scalar.
struct ScalarSlot {
  size_t column = 0;
  uint32_t slot = 0;
};

// None for another family, or a field the plan does not read as a scalar.
std::optional<ScalarSlot> scalar_slot(const ColumnRewrite& plan, const catalog::IndexDescriptor& descriptor) {
  if (descriptor.family != catalog::IndexFamily::Scalar || !plan.slots.scalars) return std::nullopt;
  const auto column = plan.layout->column_index(descriptor.field);
  if (!column) return std::nullopt;
  const auto slot = (*plan.slots.scalars)[*column];
  if (!slot) return std::nullopt;
  return ScalarSlot{*column, *slot};
}

// scalar_slot as a removal's plan found it for the index of this id, which
// no other index ever takes; an index the plan did not find (none, when
// some index is keyed otherwise) is looked for by its field.
std::optional<ScalarSlot> removal_slot(const ColumnRewrite& plan, const catalog::IndexDescriptor& descriptor) {
  if (plan.keyed) {
    const auto found = std::ranges::find(*plan.keyed, descriptor.id,
                                         [](const FieldKeyedIndex& keyed) { return keyed.descriptor.id; });
    if (found != plan.keyed->end()) return ScalarSlot{found->column, found->slot};
  }
  return scalar_slot(plan, descriptor);
}

}  // namespace

bool WriteScope::leaves_alone(const catalog::IndexDescriptor& index) const {
  if (patch.empty() || index.lifecycle.state != catalog::IndexState::Ready) return false;
  switch (index.family) {
    case catalog::IndexFamily::Scalar:
    case catalog::IndexFamily::Text:
    case catalog::IndexFamily::SpatialPoint:
    case catalog::IndexFamily::SpatialGeometry: break;
    case catalog::IndexFamily::ExactVector:
    case catalog::IndexFamily::QuantizedVector:
    case catalog::IndexFamily::VamanaGraph: return false;
  }
  const std::string_view field = index.field;
  if (std::ranges::find(patch, field, &PatchEntry::column) != patch.end()) return false;
  if (collection->managed_times && (field == catalog::CREATED_FIELD || field == catalog::UPDATED_FIELD)) return false;
  return std::ranges::find(collection->column_rules, field, &catalog::ColumnRule::field) == collection->column_rules.end();
}

Result<bool> moves_any_index(Database& db, const WriteScope& scope) {
  bool moves = false;
  auto all = for_each_live_index(db, scope.collection->id, [&](const catalog::IndexDescriptor& descriptor) {
    moves = moves || !scope.leaves_alone(descriptor);
    return Result<void>{};
  });
  if (!all) return std::unexpected(std::move(all.error()));
  return moves;
}

Result<std::optional<std::vector<std::string>>> moved_index_fields(Database& db, const WriteScope& scope) {
  std::vector<std::string> fields;
  bool field_reads = true;
  auto all = for_each_live_index(db, scope.collection->id, [&](const catalog::IndexDescriptor& descriptor) {
    if (scope.leaves_alone(descriptor)) return Result<void>{};
    switch (descriptor.family) {
      case catalog::IndexFamily::Scalar:
      case catalog::IndexFamily::Text:
      case catalog::IndexFamily::SpatialPoint:
      case catalog::IndexFamily::SpatialGeometry: fields.push_back(descriptor.field); break;
      case catalog::IndexFamily::ExactVector:
      case catalog::IndexFamily::QuantizedVector:
      case catalog::IndexFamily::VamanaGraph: field_reads = false; break;
    }
    return Result<void>{};
  });
  if (!all) return std::unexpected(std::move(all.error()));
  if (!field_reads) return std::nullopt;
  return fields;
}

Result<bool> has_live_index(Database& db, uint32_t collection) {
  bool any = false;
  auto all = for_each_live_index(db, collection, [&](const catalog::IndexDescriptor&) {
    any = true;
    return Result<void>{};
  });
  if (!all) return std::unexpected(std::move(all.error()));
  return any;
}

Result<CheckedEntries> check_index_entries(Database& db, const WriteScope& scope, uint64_t sequence,
                                           const JsonValue& document) {
  CheckedEntries checked;
  auto all = for_each_live_index(db, scope.collection->id, [&](const catalog::IndexDescriptor& descriptor) -> Result<void> {
    if (scope.leaves_alone(descriptor)) return {};
    auto entry = check_index_entry(descriptor, document);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (const auto* key = std::get_if<std::vector<uint8_t>>(&entry->value)) {
      if (auto r = db.check_unique_entry(descriptor, *key, sequence); !r) return r;
    }
    checked.push_back(std::move(*entry));
    return {};
  });
  if (!all) return std::unexpected(std::move(all.error()));
  return checked;
}

// Found by the index's id, not by position, so a list that moved on between
// the check and the upkeep cannot hand one index another's value.
Result<void> maintain_checked_indexes(Database& db, const WriteScope& scope, const RowChange& change,
                                      const CheckedEntries& checked) {
  return for_each_live_index(db, change.entity.collection.value, [&](catalog::IndexDescriptor& descriptor) {
    if (scope.leaves_alone(descriptor)) return Result<void>{};
    const auto entry = std::ranges::find(checked, descriptor.id, &CheckedEntry::index);
    return maintain_index(db, descriptor, change, entry == checked.end() ? nullptr : &*entry);
  });
}

Result<std::optional<std::vector<FieldKeyedIndex>>> field_keyed_indexes(Database& db, const WriteScope& scope,
                                                                        const ColumnRewrite& plan) {
  std::vector<FieldKeyedIndex> keyed;
  bool by_fields = true;
  auto all = for_each_live_index(db, scope.collection->id, [&](const catalog::IndexDescriptor& descriptor) {
    if (!by_fields || scope.leaves_alone(descriptor)) return Result<void>{};
    const auto at = scalar_slot(plan, descriptor);
    by_fields = at.has_value();
    if (!by_fields) return Result<void>{};
    std::optional<size_t> patch;
    if (const auto set = std::ranges::find(plan.patched, at->column); set != plan.patched.end()) {
      patch = static_cast<size_t>(set - plan.patched.begin());
    }
    keyed.push_back(FieldKeyedIndex{descriptor, at->column, at->slot, patch});
    return Result<void>{};
  });
  if (!all) return std::unexpected(std::move(all.error()));
  if (!by_fields) return std::nullopt;
  return keyed;
}

Result<void> check_rewrite_keys(Database& db, store::EntityId id, const RewriteRead& read) {
  const std::vector<FieldKeyedIndex>& keyed = *read.plan->keyed;
  std::vector<std::vector<uint8_t>>& keys = read.buffers->new_keys;
  keys.resize(keyed.size());
  for (size_t k = 0; k < keyed.size(); ++k) {
    const FieldKeyedIndex& index = keyed[k];
    const store::Kind& kind = read.plan->layout->columns[index.column].kind;
    const JsonValue* value = index.patch ? &read.values[*index.patch] : nullptr;
    // A whole number set in an Int column is the field the row will read
    // back: it is keyed as that field, without the JSON reading.
    std::optional<int64_t> whole;
    if (value && kind == store::Kind::Int && value->is_number_integer()) whole = json::json_as_i64(*value);
    auto encoded = !value ? index::scalar::scalar_field_key(index.descriptor, kind, read.fields[index.slot], keys[k])
                   : whole ? index::scalar::scalar_field_key(index.descriptor, kind, *whole, keys[k])
                           : index::scalar::scalar_member_key(index.descriptor, value, keys[k]);
    if (!encoded) return encoded;
    if (auto r = db.check_unique_entry(index.descriptor, keys[k], id.sequence); !r) return r;
  }
  return {};
}

// The plan's keyed descriptors are the live ones while the catalog stands at
// the plan's generation, which the caller checks for each row: the live list
// need not be walked again. A move that records a new root records it in
// the plan's copy, and that write moves the generation on, taking every
// later row off this path.
Result<void> move_rewrite_entries(Database& db, store::EntityId id, const RewriteRead& read) {
  RowBuffers& buffers = *read.buffers;
  const std::vector<FieldKeyedIndex>& keyed = *read.plan->keyed;
  for (size_t k = 0; k < keyed.size(); ++k) {
    const FieldKeyedIndex& index = keyed[k];
    const store::Kind& kind = read.plan->layout->columns[index.column].kind;
    if (auto r = index::scalar::scalar_field_key(index.descriptor, kind, read.fields[index.slot], buffers.scalar_key);
        !r) {
      return r;
    }
    if (auto r = index::scalar::move_scalar_posting(db, index.descriptor, id.sequence, buffers.scalar_key,
                                                    buffers.new_keys[k], buffers.posting, buffers.moved_posting);
        !r) {
      return r;
    }
  }
  return {};
}

Result<bool> reads_every_index(Database& db, const ColumnRewrite& plan, uint32_t collection) {
  bool reads = true;
  auto all = for_each_live_index(db, collection, [&](const catalog::IndexDescriptor& descriptor) {
    switch (descriptor.family) {
      case catalog::IndexFamily::ExactVector:
      case catalog::IndexFamily::QuantizedVector:
      case catalog::IndexFamily::VamanaGraph: reads = false; break;
      case catalog::IndexFamily::Scalar:
      case catalog::IndexFamily::Text:
      case catalog::IndexFamily::SpatialPoint:
      case catalog::IndexFamily::SpatialGeometry: {
        const auto column = plan.layout->column_index(descriptor.field);
        reads = reads && column && plan.slots.columns[*column];
        break;
      }
    }
    return Result<void>{};
  });
  if (!all) return std::unexpected(std::move(all.error()));
  return reads;
}

Result<void> remove_read_entries(Database& db, store::EntityId id, const RemovalRead& read) {
  const ColumnRewrite& plan = *read.plan;
  const store::Layout& layout = *plan.layout;
  std::vector<uint8_t>& key = read.buffers->scalar_key;
  std::vector<uint8_t>& posting = read.buffers->posting;
  std::optional<JsonValue> document;
  return for_each_live_index(db, id.collection.value, [&](catalog::IndexDescriptor& descriptor) -> Result<void> {
    const auto at = removal_slot(plan, descriptor);
    if (!at) {
      if (!document) {
        database::ColumnReadScratch scratch;
        auto read_whole = read_dense_row_columns(layout, plan.slots, read.row, scratch, document.emplace());
        if (!read_whole) return std::unexpected(std::move(read_whole.error()));
      }
      return maintain_index(db, descriptor, RowChange{id, &*document, nullptr, nullptr, {}}, nullptr);
    }
    // What maintain_scalar_index does with an old image and no new one.
    const store::Kind& kind = layout.columns[at->column].kind;
    auto encoded = index::scalar::scalar_field_key(descriptor, kind, read.fields[at->slot], key);
    if (!encoded) return encoded;
    index::scalar::write_scalar_posting_key(posting, descriptor.id, key, id.sequence);
    auto removed = db.delete_index_entry(descriptor, posting);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  });
}

}  // namespace dravino::engine::writes

namespace dravino::engine::database {

Result<void> Database::maintain_indexes(const RowChange& change) {
  return writes::for_each_live_index(*this, change.entity.collection.value, [&](catalog::IndexDescriptor& descriptor) {
    return writes::maintain_index(*this, descriptor, change, nullptr);
  });
}

}  // namespace dravino::engine::database
