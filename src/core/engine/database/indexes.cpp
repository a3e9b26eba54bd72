// Indexes in the catalog: descriptors (read directly and through the write
// gate's cache), each collection's registry, and CREATE INDEX's admission
// and registration of a new index in state building.
#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::database {

namespace {

// Tree ids are stored in 16 bits and are the index id plus one, so 65534 is the last index id that
// can have its own tree.
constexpr uint32_t MAX_TREE_ID = UINT16_MAX;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The owner entry decides whether the index exists. Reading it first turns an unknown id into a
// not-found error before any descriptor copy is looked at.
Result<catalog::IndexDescriptor> Database::index_descriptor(uint64_t index) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto owner = store::lift(store_->get(catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, index)));
  if (!owner) return std::unexpected(std::move(owner.error()));
  if (!*owner) return std::unexpected(Error::not_found("index"));
  return catalog::load_index_descriptor(*store_, index);
}

// Returns a copy, so the caller's descriptor survives a later clearing of the cache, but it also
// does not follow later changes. Failed lookups are not remembered and are read again the next
// time.
Result<catalog::IndexDescriptor> Database::cached_index_descriptor(uint64_t index) {
  for (const auto& [id, descriptor] : index_descriptor_cache_) {
    if (id == index) return descriptor;
  }
  auto descriptor = index_descriptor(index);
  if (!descriptor) return descriptor;
  // A query touches a handful of indexes; starting over is cheaper than
  // tracking which entry went unused longest.
  if (index_descriptor_cache_.size() >= MAX_CACHED_INDEX_DESCRIPTORS) index_descriptor_cache_.clear();
  index_descriptor_cache_.emplace_back(index, *descriptor);
  return descriptor;
}

Result<void> Database::write_index_descriptor(const catalog::IndexDescriptor& descriptor) {
  auto slot = descriptor.encode();
  if (!slot) return std::unexpected(std::move(slot.error()));
  // The encoded slot goes through the copy decoder before any copy of it is stored.
  catalog::check_readable(catalog::decode_index_copy(descriptor.id, *slot), "index descriptor");
  // Done ahead of the write, so the invalidation has happened even when put_copies fails.
  invalidate_index_cache();
  return put_copies(catalog::index_copy_keys(descriptor.id), *slot);
}

// Works in two steps: the walk only gathers and checks ids, and the descriptors are loaded once it
// has ended. One bad entry fails the whole call; a partial list is never returned.
Result<std::vector<catalog::IndexDescriptor>> Database::index_registry(uint32_t collection) {
  if (!index_fields_) return std::vector<catalog::IndexDescriptor>{};
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const auto prefix = catalog::keyspace_prefix(catalog::tag::INDEX_REGISTRY, collection);
  std::vector<uint64_t> ids;
  auto walked = store::pagewal::walk_prefix(*store_, prefix, [&](const kernel::EntryView& entry) -> Result<void> {
    size_t position = prefix.size();
    auto id = store::decode_integer_key(entry.key, position);
    if (!id) return std::unexpected(std::move(id.error()));
    // The size is tested before the id is added, so the 64th entry is accepted and a 65th is
    // corrupt.
    if (position != entry.key.size() || !entry.value.empty() || ids.size() >= MAX_INDEXES_PER_COLLECTION) {
      return std::unexpected(Error::corrupt("collection index registry"));
    }
    ids.push_back(*id);
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  std::vector<catalog::IndexDescriptor> indexes;
  for (uint64_t id : ids) {
    auto descriptor = index_descriptor(id);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    if (descriptor->collection != collection) return std::unexpected(Error::corrupt("index collection mismatch"));
    indexes.push_back(std::move(*descriptor));
  }
  return indexes;
}

// Makes one index known through five writes: header, descriptor, owner, registry and name. It
// undoes nothing when one of them fails, so the caller must treat an error as a half-registered
// index, as add_index does by poisoning the handle.
Result<uint64_t> Database::register_index(const catalog::IndexFields& fields, const catalog::HeaderCounters& counters,
                                          const catalog::IndexDescriptor& descriptor) {
  // Set before the header is written, since write_collection_header is given only the counters and
  // not the new fields.
  index_fields_ = fields;
  if (auto r = write_collection_header(counters.next_collection, counters.next_layout); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = write_index_descriptor(descriptor); !r) return std::unexpected(std::move(r.error()));
  std::vector<uint8_t> owner;
  kernel::put_be(owner, descriptor.collection);
  if (auto r = gated_put(catalog::keyspace_prefix(catalog::tag::INDEX_OWNER, descriptor.id), owner); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The key alone carries the collection and the id; the open-time check and index_registry both
  // refuse an entry with a value.
  if (auto r = gated_put(catalog::index_registry_key(descriptor.collection, descriptor.id), {}); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = gated_put(catalog::index_name_key(descriptor.collection, bytes_of(descriptor.name)),
                         store::encode_integer_key(descriptor.id));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return descriptor.id;
}

// Checks the request, then builds the new header fields and the descriptor as local values, and
// only then registers them. A refusal before register_index therefore leaves index_fields_ as it
// was.
Result<uint64_t> Database::add_index(const IndexRequest& request) {
  if (!catalog::is_index_name(request.name) || !catalog::is_index_name(request.field)) {
    return std::unexpected(Error::invalid_input("index name and field require 1..128 UTF-8 bytes"));
  }
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // Before the live gate: an existing name is reported even on a DROPPING
  // collection.
  auto taken = store::lift(store_->get(catalog::index_name_key(request.collection, bytes_of(request.name))));
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (*taken) return std::unexpected(Error::already_exists());
  auto registry = live_collection_indexes(request.collection);
  if (!registry) return std::unexpected(std::move(registry.error()));
  if (registry->size() >= MAX_INDEXES_PER_COLLECTION) {
    return std::unexpected(Error::invalid_input("at most 64 indexes per collection"));
  }

  // A working copy; the first index of a database starts from the default fields.
  catalog::IndexFields fields = index_fields_.value_or(catalog::IndexFields{});
  fields.features |= request.features;
  const uint64_t id = fields.allocator;
  std::optional<catalog::PerIndexTree> tree;
  if (request.per_index_tree) {
    // Index 1 gets tree 2, and index 65534 gets tree 65535. From index id 65535 on the sum would
    // no longer fit in 16 bits, so the request is refused before the cast. The root starts at 0,
    // and put_index_entry creates the first page.
    if (id >= MAX_TREE_ID) return std::unexpected(Error::invalid_input("per-index tree identities exhausted"));
    tree = catalog::PerIndexTree{static_cast<uint16_t>(id + 1), 0};
    fields.features |= catalog::FEATURE_PER_INDEX_TREE;
  }
  // Without this test the allocator would wrap to 0, and the open-time check requires ids to lie
  // below the allocator.
  if (id == UINT64_MAX) return std::unexpected(Error::invalid_input("index identities exhausted"));
  fields.allocator = id + 1;
  if (fields.count == UINT32_MAX) return std::unexpected(Error::invalid_input("index count exhausted"));
  ++fields.count;
  if (request.expression && !tree) {
    return std::unexpected(
        Error::invalid_input("an expression index requires a per-index tree (descriptor version 3 or 4)"));
  }
  // The version follows from the form: 1 without a tree, 2 with a tree only, 3 for Lower and 4 for
  // the other expression. The test above has already ruled out an expression without a tree.
  uint16_t version = 1;
  if (tree) {
    version = !request.expression ? 2 : request.expression->kind == catalog::IndexExpression::Kind::Lower ? 3 : 4;
  }

  catalog::IndexDescriptor descriptor;
  descriptor.id = id;
  descriptor.collection = request.collection;
  descriptor.family = request.family;
  descriptor.version = version;
  descriptor.name = request.name;
  descriptor.field = request.field;
  descriptor.kind = request.kind;
  descriptor.unique = request.unique;
  descriptor.tree = tree;
  descriptor.expression = request.expression;

  // A new index changes neither counter; they are read so that the header can be written back with
  // the same values.
  auto counters = read_collection_header();
  if (!counters) return std::unexpected(std::move(counters.error()));
  auto registered = register_index(fields, *counters, descriptor);
  // By now index_fields_ may already count an index whose entries are only partly written, so the
  // handle must not go on working with it.
  if (!registered) poison();
  return registered;
}

}  // namespace dravino::engine::database
