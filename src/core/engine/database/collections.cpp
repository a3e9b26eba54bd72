// Collections in the catalog: their descriptors (one cached), the gate every
// reader and writer of a collection passes, and the resolution of a name in a
// schema to the live collection it names.
#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::database {

// Gives DROPPING collections too, and copies the descriptor out of the shared cache, so the caller
// may change or move from it freely.
Result<catalog::CollectionDescriptor> Database::read_collection_descriptor(uint32_t collection) {
  auto descriptor = cached_collection_descriptor(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return **descriptor;
}

// The cache has one slot, which a call for another id refills. Handing out a shared_ptr keeps a
// descriptor alive for its holder even after the slot has been replaced. Both feature checks come
// before the slot is filled, so a refused descriptor is not cached.
Result<std::shared_ptr<const catalog::CollectionDescriptor>> Database::cached_collection_descriptor(
    uint32_t collection) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // A hit is decided by the id alone, without asking the store, so code that changes a stored
  // descriptor has to replace the slot as write_collection_descriptor does.
  if (descriptor_cache_ && descriptor_cache_->id == collection) return descriptor_cache_;
  auto descriptor = catalog::load_collection_descriptor(*store_, collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // All copies agree here, so a format the header never admitted is not a
  // damaged copy but a catalog that cannot be trusted.
  if (descriptor->drop_state && !has_feature(catalog::FEATURE_DROP_IN_FLIGHT)) {
    return std::unexpected(Error::corrupt("DROPPING catalog record without feature admission"));
  }
  if (descriptor->schema && !has_feature(catalog::FEATURE_SCHEMAS)) {
    return std::unexpected(Error::corrupt("schema-qualified catalog record without feature admission"));
  }
  descriptor_cache_ = std::make_shared<const catalog::CollectionDescriptor>(std::move(*descriptor));
  return descriptor_cache_;
}

Result<void> Database::write_collection_descriptor(const catalog::CollectionDescriptor& descriptor) {
  auto slot = descriptor.encode();
  if (!slot) return std::unexpected(std::move(slot.error()));
  // The encoded slot is decoded once more before a copy is put, which tests it against the decoder
  // before it reaches the store.
  catalog::check_readable(catalog::decode_collection_copy(descriptor.id, *slot), "collection descriptor");
  if (auto r = put_copies(catalog::collection_copy_keys(descriptor.id), *slot); !r) return r;
  // Reached only after put_copies has succeeded, so the cache does not run ahead of a failed
  // write.
  descriptor_cache_ = std::make_shared<const catalog::CollectionDescriptor>(descriptor);
  return {};
}

// An empty optional is a live collection without a binding; a DROPPING one is an error. The move
// takes from the copy live_collection returned and leaves the cached descriptor whole.
Result<std::optional<catalog::EdgeTableBinding>> Database::live_edge_table_part(uint32_t collection) {
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return std::move(descriptor->edge_table);
}

Result<catalog::CollectionDescriptor> Database::live_collection(uint32_t collection) {
  auto descriptor = shared_live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  return **descriptor;
}

// The gate itself: live_collection, live_collection_indexes, resolve_collection and the collection
// scan all pass through here. It shares the cached object instead of copying it, which suits
// callers that only need the check.
Result<std::shared_ptr<const catalog::CollectionDescriptor>> Database::shared_live_collection(uint32_t collection) {
  auto descriptor = cached_collection_descriptor(collection);
  // One return serves two cases: a load error and a live descriptor both go to the caller
  // unchanged.
  if (!descriptor || !(*descriptor)->drop_state) return descriptor;
  const auto& drop = *(*descriptor)->drop_state;
  return std::unexpected(Error::invalid_input_owned(
      fmt::format("collection `{}` is DROPPING (phase {}, {} entries removed): it holds no readable state and "
                  "accepts no writes; finish it with drop_collection_step",
                  (*descriptor)->name, catalog::drop_phase_name(drop.phase), drop.entries_removed)));
}

Result<std::vector<catalog::IndexDescriptor>> Database::live_collection_indexes(uint32_t collection) {
  if (auto descriptor = shared_live_collection(collection); !descriptor) {
    return std::unexpected(std::move(descriptor.error()));
  }
  return index_registry(collection);
}

Result<catalog::CollectionInfo> Database::collection_info(uint32_t collection) {
  // Takes its own copy, not the shared descriptor, because the name, types and rules are moved out
  // of it below.
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  auto layout = this->layout(descriptor->layout_id);
  if (!layout) return std::unexpected(std::move(layout.error()));
  catalog::CollectionInfo info;
  info.id = collection;
  info.name = std::move(descriptor->name);
  // The descriptor of a collection in the public schema carries no schema, so the name is filled
  // in for the caller.
  info.schema = descriptor->schema.value_or(std::string(catalog::PUBLIC_SCHEMA));
  info.layout_id = descriptor->layout_id;
  // The layout's first column is left out: columns a, b, c give b, c. The begin() + 1 needs a
  // layout with at least one column.
  info.columns.assign((*layout)->columns.begin() + 1, (*layout)->columns.end());
  info.declared_types = std::move(descriptor->declared_types);
  info.column_rules = std::move(descriptor->column_rules);
  info.managed_times = descriptor->managed_times;
  return info;
}

// Built from the name keys alone, with no descriptor loaded, so the entries are not checked
// against the collections they map to. The one-byte prefix spans all schemas.
Result<std::vector<catalog::CollectionNameEntry>> Database::collection_names() {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const uint8_t prefix[] = {catalog::tag::COLLECTION_NAME};
  std::vector<catalog::CollectionNameEntry> entries;
  auto walked = store::pagewal::walk_prefix(*store_, prefix, [&](const kernel::EntryView& entry) -> Result<void> {
    auto key = catalog::decode_collection_name_key(entry.key);
    if (!key) return std::unexpected(std::move(key.error()));
    // Schema markers lie under the same tag as collection names but name no collection.
    if (key->schema_marker) return {};
    entries.push_back(
        catalog::CollectionNameEntry{key->schema.value_or(std::string(catalog::PUBLIC_SCHEMA)), std::move(key->name)});
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return entries;
}

// Looks the name up through a one-entry memo, then confirms it against the descriptor. An empty
// optional means there is no such name; a name that maps to a DROPPING collection is an error,
// since the last step goes through the gate.
Result<std::optional<uint32_t>> Database::resolve_collection(std::string_view schema, std::string_view name) {
  std::optional<std::string_view> qualified;
  if (schema != catalog::PUBLIC_SCHEMA) qualified = schema;
  if ((qualified && catalog::holds_name_separator(*qualified)) || catalog::holds_name_separator(name))
    return std::nullopt;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // The memo holds only while this count of writes to the name keys stands still. It is read
  // before the lookup and stored with the result, so a later write to those keys makes the memo
  // stale.
  const uint64_t writes = store_->watched_writes(NAME_KEYS);
  uint32_t id;
  if (resolved_name_ && resolved_name_->writes == writes && resolved_name_->schema == schema &&
      resolved_name_->name == name) {
    id = resolved_name_->collection;
  } else {
    auto value = store::lift(store_->get(catalog::encode_collection_name_key(qualified, name)));
    if (!value) return std::unexpected(std::move(value.error()));
    if (!*value) return std::nullopt;
    if ((*value)->size() != 4) return std::unexpected(Error::corrupt("collection-name mapping"));
    // The mapping is a big-endian id: the bytes 00 00 01 02 give 258.
    id = kernel::load_be<uint32_t>((*value)->data());
    resolved_name_ = ResolvedName{std::string(schema), std::string(name), id, writes};
  }
  // Runs on a memo hit as well, so a collection that has started to drop since the last call is
  // still refused.
  auto descriptor = shared_live_collection(id);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  const catalog::CollectionDescriptor& live = **descriptor;
  // The descriptor must name the same schema as the key did. For the public schema that means
  // holding none at all, not holding its name.
  const bool same_schema = qualified ? live.schema == *qualified : !live.schema.has_value();
  if (live.name != name || !same_schema) return std::unexpected(Error::corrupt("collection-name identity"));
  return id;
}

Result<std::optional<uint32_t>> Database::dropping_collection(std::string_view schema, std::string_view name) {
  if (!drop_in_flight_) return std::nullopt;
  // Reads past the live gate on purpose, as the gate would refuse the very collection looked for
  // here. At most one drop is in flight, so one descriptor settles the answer.
  auto descriptor = cached_collection_descriptor(*drop_in_flight_);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  const catalog::CollectionDescriptor& dropping = **descriptor;
  const bool same_schema =
      schema == catalog::PUBLIC_SCHEMA ? !dropping.schema.has_value() : dropping.schema == schema;
  if (dropping.name != name || !same_schema) return std::nullopt;
  return dropping.id;
}

}  // namespace dravino::engine::database
