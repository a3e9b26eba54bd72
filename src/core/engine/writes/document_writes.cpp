// The four ways to change one document addressed by its external key: put
// (insert or replace), insert, merge_patch and remove, and the entity record
// write beneath them, which turns one JSON document into the stored form of
// an entity. Refusals found before the first store write, and the record
// write's steps up to the record limit and the indexes' check of the new
// image, leave the Database usable; from the entity's identity on, and in the
// delete's own writes, a failure poisons, since the transaction may be half
// written.
#include <algorithm>

#include <fmt/format.h>

#include "core/engine/catalog/collection_layout.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/row_key_buffer.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/column_rules.h"
#include "core/engine/database/database.h"
#include "core/engine/database/mapping_key.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/writes/entity_removal.h"
#include "core/engine/writes/index_checks.h"
#include "core/engine/writes/record_limit.h"

namespace dravino::engine::database {

namespace {

Result<void> check_document_args(bool managed_times, std::string_view key, const JsonValue& document) {
  if (key.empty() || key.size() > MAX_EXTERNAL_KEY_BYTES) {
    return std::unexpected(Error::invalid_input("external key must contain 1..1024 UTF-8 bytes"));
  }
  // A key that JSON or SQL can spell but a C string cannot: stored, no
  // call that takes a key could read, delete or link its row again.
  if (key.find('\0') != std::string_view::npos) {
    return std::unexpected(Error::invalid_input(
        "external key must not hold a NUL byte: the calls that take a key read it as a C string, which ends there"));
  }
  if (!document.is_object()) return std::unexpected(Error::invalid_input("document/patch must be an object"));
  // The members' map itself: the JSON value's items() builds a name string
  // per member for the array case it also serves.
  for (const auto& [name, value] : document.get_ref<const JsonValue::object_t&>()) {
    if (catalog::is_reserved_field(name, managed_times)) {
      return std::unexpected(Error::invalid_input("caller supplied managed/reserved field"));
    }
  }
  return {};
}

// A managed time of the stored document: a JSON integer in the signed range.
Result<int64_t> stored_time(const JsonValue& document, std::string_view field, std::string_view damage) {
  const auto member = document.find(field);
  std::optional<int64_t> value;
  if (member != document.end()) value = json::json_as_i64(*member);
  if (!value) return std::unexpected(Error::corrupt(damage));
  return *value;
}

Result<void> stamp_managed_times(const Clock& clock, JsonValue& document, const ExistingEntity* existing) {
  const int64_t now = clock.now_unix_seconds();
  if (now < 0) return std::unexpected(Error::invalid_input("clock predates Unix epoch"));
  int64_t created = now;
  int64_t previous = now;
  if (existing) {
    auto c = stored_time(existing->document, catalog::CREATED_FIELD, "managed creation time");
    if (!c) return std::unexpected(std::move(c.error()));
    auto u = stored_time(existing->document, catalog::UPDATED_FIELD, "managed update time");
    if (!u) return std::unexpected(std::move(u.error()));
    created = *c;
    previous = *u;
  }
  // The update time never moves back, even when the clock does.
  document[catalog::CREATED_FIELD] = created;
  document[catalog::UPDATED_FIELD] = std::max({now, created, previous});
  return {};
}

bool holds_sidecar(const ExistingEntity* existing, const store::VectorSidecar& sidecar) {
  return existing && std::ranges::find(existing->sidecars, sidecar) != existing->sidecars.end();
}

bool holds_ordinal(std::span<const store::VectorSidecar> sidecars, uint64_t ordinal) {
  return std::ranges::find(sidecars, ordinal, &store::VectorSidecar::ordinal) != sidecars.end();
}

// The row of `document`: a patch of declared columns spliced into the
// stored row where its form allows, else the whole document encoded. Both
// write the same bytes; the splice spares encoding the untouched columns
// again from JSON. `layout` comes from Database::layout, which only holds
// layouts decoded from their descriptors, and the decoder validates them.
store::RecordResult<store::EncodedRow> encode_row(const store::Layout& layout, const JsonValue& document,
                                                  std::span<const writes::PatchEntry> patch,
                                                  std::span<const uint8_t> stored) {
  if (!stored.empty() && !patch.empty()) {
    std::vector<store::ColumnPatch> columns;
    columns.reserve(patch.size());
    for (const writes::PatchEntry& entry : patch) {
      const auto column = layout.column_index(entry.column);
      const auto value = document.find(entry.column);
      if (!column || value == document.end()) return store::encode_dense_row_of_valid_layout(layout, document);
      columns.push_back({*column, &*value});
    }
    std::ranges::sort(columns, {}, &store::ColumnPatch::column);
    store::EncodedRow row;
    auto spliced = store::patch_dense_row(layout, stored, columns, row);
    if (!spliced) return std::unexpected(std::move(spliced.error()));
    if (*spliced) return row;
  }
  return store::encode_dense_row_of_valid_layout(layout, document);
}

// Frees a written document's values in place, innermost first, down to a
// few levels of nesting: the JSON destructor first moves a container's
// values to a heap stack, a guard against deep recursion that a shallow
// document does not need. Whatever lies deeper is left to that destructor.
// A scalar is tested before the call, as most members are scalars.
bool release_shallow(JsonValue& value, int levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  if (value.is_object()) {
    auto& members = value.get_ref<JsonValue::object_t&>();
    for (auto& member : members) {
      if (member.second.is_structured() && !release_shallow(member.second, levels - 1)) return false;
    }
    members.clear();
  } else {
    auto& elements = value.get_ref<JsonValue::array_t&>();
    for (auto& element : elements) {
      if (element.is_structured() && !release_shallow(element, levels - 1)) return false;
    }
    elements.clear();
  }
  return true;
}

constexpr int kReleasedLevels = 8;
}  // namespace

Result<std::shared_ptr<const catalog::CollectionDescriptor>> Database::admit_document_write(
    uint32_t collection, std::string_view key, const JsonValue& document) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  auto descriptor = shared_live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if ((*descriptor)->edge_table) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("`{0}` is an edge table: it holds edges, written with `INSERT INTO {0}`, never a row",
                    (*descriptor)->name)));
  }
  if (auto r = check_document_args((*descriptor)->managed_times, key, document); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return descriptor;
}

Result<Database::DocumentWrite> Database::begin_document_write(uint32_t collection, std::string_view key,
                                                               const JsonValue& document, bool vectors_as_values) {
  auto descriptor = admit_document_write(collection, key, document);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto existing = external_key_lookup(collection, key, true, vectors_as_values, true);
  if (!existing) return std::unexpected(std::move(existing.error()));
  return DocumentWrite{std::move(*descriptor), std::move(*existing)};
}

Result<store::EntityId> Database::put(uint32_t collection, std::string_view key, JsonValue document) {
  auto write = begin_document_write(collection, key, document, false);
  if (!write) return std::unexpected(std::move(write.error()));
  return write_entity(*write->descriptor, key, std::move(document), write->existing ? &*write->existing : nullptr);
}

Result<store::EntityId> Database::insert(uint32_t collection, std::string_view key, JsonValue document) {
  auto write = begin_document_write(collection, key, document, false);
  if (!write) return std::unexpected(std::move(write.error()));
  if (write->existing) {
    return std::unexpected(Error::constraint(
        "23505", fmt::format("duplicate key value violates the primary key of `{}`: Key (_key)=({}) already exists",
                             write->descriptor->name, key)));
  }
  return write_entity(*write->descriptor, key, std::move(document), nullptr);
}

Result<store::EntityId> Database::merge_patch(uint32_t collection, std::string_view key,
                                              const JsonValue& patch) {
  // The stored document carries its vectors so that it encodes again whole.
  auto write = begin_document_write(collection, key, patch, true);
  if (!write) return std::unexpected(std::move(write.error()));
  if (!write->existing) return std::unexpected(Error::not_found("entity"));
  return write_merged(*write->descriptor, key, patch, *write->existing);
}

Result<bool> Database::merge_patch_if_stored(uint32_t collection, std::string_view key, const JsonValue& patch) {
  // Looked up before the write's checks, as a key outside 1..1024 bytes is
  // simply not stored.
  auto existing = external_key_lookup(collection, key, true, true, true);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) return false;
  auto descriptor = admit_document_write(collection, key, patch);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (auto r = write_merged(**descriptor, key, patch, **existing); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Result<store::EntityId> Database::write_merged(const catalog::CollectionDescriptor& descriptor, std::string_view key,
                                               const JsonValue& patch, const ExistingEntity& existing) {
  JsonValue merged = existing.document;
  for (const auto& [name, value] : patch.items()) merged[name] = value;
  return write_entity(descriptor, key, std::move(merged), &existing);
}

Result<bool> Database::remove(uint32_t collection, std::string_view key) {
  if (auto r = start_write(); !r) return std::unexpected(std::move(r.error()));
  // Any key is looked up: one outside 1..1024 bytes is simply not stored.
  auto existing = external_key_lookup(collection, key, true, false);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) return false;
  if (auto r = remove_stored_entity(**existing); !r) return std::unexpected(std::move(r.error()));
  return true;
}

Result<void> Database::remove_stored_entity(const ExistingEntity& entity) {
  return writes::remove_entity(*this, writes::RemovedEntity::of(entity), nullptr);
}

Result<void> Database::write_spliced_row(store::EntityId id, const store::EncodedRow& row) {
  if (limits_ && writes::exceeds_record_limit(*limits_, row)) return std::unexpected(writes::record_limit_refusal());
  catalog::RowKeyBuffer key;
  auto written = gated_put(catalog::write_row_key(key, id.collection.value, id.sequence), row.bytes);
  if (!written) poison();
  return written;
}

Result<store::EntityId> Database::write_entity(const catalog::CollectionDescriptor& descriptor, std::string_view key,
                                               JsonValue document, const ExistingEntity* existing,
                                               std::span<const writes::PatchEntry> patch,
                                               std::span<const uint8_t> stored_row, store::EncodedRow* spliced) {
  if (!document.is_object()) return std::unexpected(Error::invalid_input("document/patch must be an object"));
  auto layout = this->layout(descriptor.layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (descriptor.managed_times) {
    if (auto r = stamp_managed_times(*clock_, document, existing); !r) return std::unexpected(std::move(r.error()));
  }
  if (!descriptor.column_rules.empty()) {
    if (auto r = apply_column_rules(*clock_, descriptor.column_rules, document); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  document[catalog::KEY_COLUMN] = std::string(key);
  // Stamps and column rules may set columns beyond the patch's.
  const bool spliceable = existing && !descriptor.managed_times && descriptor.column_rules.empty();
  auto encoded = spliced ? store::RecordResult<store::EncodedRow>(std::move(*spliced))
                         : encode_row(**layout, document, patch, spliceable ? stored_row : std::span<const uint8_t>{});
  if (!encoded) return std::unexpected(encoded.error().invalid_input());
  if (limits_ && writes::exceeds_record_limit(*limits_, *encoded)) return std::unexpected(writes::record_limit_refusal());
  const writes::WriteScope scope{&descriptor, existing ? patch : std::span<const writes::PatchEntry>{}};
  auto checked = writes::check_index_entries(*this, scope, existing ? existing->id.sequence : 0, document);
  if (!checked) return std::unexpected(std::move(checked.error()));

  const uint32_t collection = descriptor.id;
  store::EntityId id;
  if (existing) {
    id = existing->id;
  } else {
    // The allocation poisons on its own failure.
    auto sequence = allocate_entity_sequence(collection);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    id = store::EntityId{*sequence, {collection}};
    fresh_entities_.record_created(collection, *sequence);
  }
  auto written = [&]() -> Result<void> {
    const RowChange change{id, existing ? &existing->document : nullptr, &document, layout->get(), encoded->sidecars};
    // The check met every index the upkeep would (nothing since has touched
    // the catalog), so a check that kept no entry leaves no index to file.
    if (!checked->empty()) {
      if (auto r = writes::maintain_checked_indexes(*this, scope, change, *checked); !r) return r;
    }
    if (existing) {
      for (const auto& old : existing->sidecars) {
        if (holds_ordinal(encoded->sidecars, old.ordinal)) continue;
        if (auto r = gated_remove(catalog::vector_sidecar_key(collection, id.sequence, old.ordinal)); !r) {
          return std::unexpected(std::move(r.error()));
        }
      }
    }
    for (const auto& sidecar : encoded->sidecars) {
      if (holds_sidecar(existing, sidecar)) continue;
      if (auto r = gated_put(catalog::vector_sidecar_key(collection, id.sequence, sidecar.ordinal), sidecar.lanes); !r)
        return r;
    }
    catalog::RowKeyBuffer row_key;
    if (auto r = gated_put(catalog::write_row_key(row_key, collection, id.sequence), encoded->bytes); !r) return r;
    if (existing) return {};
    uint8_t sequence[9];
    const size_t sequence_bytes = store::write_integer_key(sequence, id.sequence);
    if (auto r = gated_put(MappingKey(collection, key).bytes(), {sequence, sequence_bytes}); !r) return r;
    return add_live_row_delta(collection, +1);
  }();
  if (!written) {
    poison();
    return std::unexpected(std::move(written.error()));
  }
  release_shallow(document, kReleasedLevels);
  return id;
}

}  // namespace dravino::engine::database
