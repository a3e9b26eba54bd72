// The steps of a collection drop. Each works on the phase its descriptor
// records, touches at most 256 keys of one keyspace and rewrites the
// descriptor with its progress; the caller commits, so a crash between
// steps resumes at the last committed phase and count (keys already deleted
// are simply not found again). The phases: 0 the indexes, one index step at
// a time; 1 the vector sidecars; 2 the rows, under CASCADE with their
// incident edges; 3 the external-key mappings; 4 the layouts ALTER left
// behind, then the proof that every keyspace of the collection is empty,
// then its catalog records.
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/counter_records.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/stored_layout.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

namespace {

using Key = std::vector<uint8_t>;
using store::pagewal::Walk;

catalog::DropPhase next_phase(catalog::DropPhase phase) {
  return phase == catalog::DropPhase::Descriptor ? phase
                                                 : static_cast<catalog::DropPhase>(static_cast<uint8_t>(phase) + 1);
}

// The keyspaces the last step finds empty before it removes the catalog
// records, with the names its refusal gives them.
struct EmptyKeyspace {
  uint8_t tag;
  std::string_view label;
};
constexpr EmptyKeyspace EMPTY_KEYSPACES[] = {
    {catalog::tag::INDEX_REGISTRY, "index registry"},      {catalog::tag::INDEX_NAME, "index names"},
    {catalog::tag::VECTOR_SIDECAR, "vector sidecars"},     {catalog::tag::ROW, "rows"},
    {catalog::tag::EXTERNAL_KEY, "external-key mappings"}, {catalog::tag::PRIMARY_EDGE, "outgoing graph edges"},
    {catalog::tag::REVERSE_EDGE, "incoming graph edges"},     {catalog::tag::EARLIER_LAYOUT, "earlier layouts"},
};

// An earlier layout is four keys: its record and its three copies.
constexpr size_t KEYS_PER_EARLIER_LAYOUT = 1 + catalog::COPIES;

// The number of catalog records the last step removes: the name key and
// three copies each of the descriptor, the sequence record and the layout.
constexpr uint64_t CATALOG_RECORDS = 10;

}  // namespace

Result<DropProgress> Database::drop_collection_step(uint32_t collection) {
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  if (poisoned_) return std::unexpected(Error::failed());
  auto descriptor = read_collection_descriptor(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (!descriptor->drop_state) return std::unexpected(Error::invalid_input("call begin_drop_collection first"));
  pending_writes_ = true;
  auto progress = [&]() -> Result<DropProgress> {
    switch (descriptor->drop_state->phase) {
      case catalog::DropPhase::Indexes: return drop_indexes_step(*descriptor);
      case catalog::DropPhase::VectorSidecars: return drop_keyspace_batch(*descriptor, catalog::tag::VECTOR_SIDECAR);
      case catalog::DropPhase::Rows: return drop_rows_batch(*descriptor);
      case catalog::DropPhase::ExternalKeys: return drop_keyspace_batch(*descriptor, catalog::tag::EXTERNAL_KEY);
      case catalog::DropPhase::Descriptor: return finish_collection_drop(*descriptor);
    }
    return std::unexpected(Error::corrupt("catalog drop phase"));
  }();
  if (!progress) return poison_with<DropProgress>(std::move(progress.error()));
  return progress;
}

Result<DropProgress> Database::record_drop_progress(catalog::CollectionDescriptor descriptor, catalog::DropPhase phase,
                                                    uint64_t removed) {
  catalog::DropState& state = *descriptor.drop_state;
  state.phase = phase;
  state.entries_removed += removed;
  const DropProgress progress{removed, state.entries_removed, phase, false};
  if (auto r = write_collection_descriptor(descriptor); !r) return std::unexpected(std::move(r.error()));
  return progress;
}

Result<DropProgress> Database::drop_indexes_step(const catalog::CollectionDescriptor& descriptor) {
  auto indexes = index_registry(descriptor.id);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  if (indexes->empty()) return record_drop_progress(descriptor, catalog::DropPhase::VectorSidecars, 0);
  const catalog::IndexDescriptor& index = indexes->front();
  if (index.lifecycle.state != catalog::IndexState::Dropping) {
    if (auto r = begin_drop_index(index.id); !r) return std::unexpected(std::move(r.error()));
  }
  const uint32_t count_before = index_fields_ ? index_fields_->count : 0;
  auto gone = drop_index_step(index.id);
  if (!gone) return std::unexpected(std::move(gone.error()));
  // An index is counted once, by the step that lowered the header's count.
  const bool counted = *gone && index_fields_ && index_fields_->count < count_before;
  return record_drop_progress(descriptor, catalog::DropPhase::Indexes, counted ? 1 : 0);
}

Result<DropProgress> Database::drop_keyspace_batch(const catalog::CollectionDescriptor& descriptor, uint8_t keyspace) {
  std::vector<Key> keys;
  if (auto r = collect_prefix_keys(*this, std::nullopt, catalog::keyspace_prefix(keyspace, descriptor.id),
                                   DROP_STEP_KEYS, keys);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  for (const auto& key : keys) {
    if (auto r = gated_remove(key); !r) return std::unexpected(std::move(r.error()));
  }
  const catalog::DropPhase phase = descriptor.drop_state->phase;
  return record_drop_progress(descriptor, keys.size() == DROP_STEP_KEYS ? phase : next_phase(phase), keys.size());
}

Result<DropProgress> Database::drop_rows_batch(const catalog::CollectionDescriptor& descriptor) {
  const uint32_t collection = descriptor.id;
  std::vector<Key> keys;
  if (auto r = collect_prefix_keys(*this, std::nullopt, catalog::keyspace_prefix(catalog::tag::ROW, collection),
                                   DROP_STEP_KEYS, keys);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  const bool cascade = descriptor.drop_state->mode == catalog::DropMode::Cascade;
  // The rows' edges go with them, at most 256 a step: a row with more edges
  // than that, or than the step has left, keeps the rest for the next step
  // and goes itself once none is left.
  size_t edges_left = MAX_INCIDENT_EDGES;
  uint64_t deleted = 0;
  for (const auto& key : keys) {
    auto entity = catalog::decode_row_key(key);
    if (!entity) return std::unexpected(std::move(entity.error()));
    if (cascade) {
      auto edges = cascade_incident_edge_batch(*entity, edges_left);
      if (!edges) return std::unexpected(std::move(edges.error()));
      edges_left -= edges->removed;
      if (!edges->cleared) return record_drop_progress(descriptor, catalog::DropPhase::Rows, deleted);
    }
    if (auto r = gated_remove(key); !r) return std::unexpected(std::move(r.error()));
    fresh_entities_.note_deleted_row(entity->sequence, collection);
    ++deleted;
  }
  return record_drop_progress(
      descriptor, deleted == DROP_STEP_KEYS ? catalog::DropPhase::Rows : catalog::DropPhase::ExternalKeys, deleted);
}

Result<bool> Database::prove_endpoint_sets_empty(const catalog::CollectionDescriptor& descriptor) {
  if (!has_feature(catalog::FEATURE_ENDPOINT_SETS)) return true;
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  // The keyspace is ordered by (context, edge type, direction) runs, each
  // holding per-collection runs: two seeks a run prove that none holds one
  // of this collection. A proof longer than a step goes on in the next.
  Key at{catalog::tag::ENDPOINT_SET};
  if (endpoint_proof_ && endpoint_proof_->collection == descriptor.id) at = endpoint_proof_->key;
  const uint8_t keyspace[] = {catalog::tag::ENDPOINT_SET};
  for (size_t run = 0; run < EndpointProofResume::RUNS_PER_STEP; ++run) {
    // The first key of the next run; none after the last.
    std::optional<Key> next;
    auto proved =
        store::pagewal::walk_prefix(*store_, keyspace, at, [&](const kernel::EntryView& entry) -> Result<Walk> {
          auto member = catalog::decode_endpoint_key(entry.key);
          if (!member) return std::unexpected(std::move(member.error()));
          const auto own = catalog::endpoint_key(member->context, member->edge_type, member->direction, descriptor.id);
          auto present = prefix_has_keys(own);
          if (!present) return std::unexpected(std::move(present.error()));
          if (*present) {
            return std::unexpected(Error::corrupt_owned(fmt::format(
                "drop of `{}` reached its last step with its graph endpoint-set keyspace not empty", descriptor.name)));
          }
          next = catalog::prefix_successor(
              catalog::endpoint_key_prefix(member->context, member->edge_type, member->direction));
          return Walk::Stop;
        });
    if (!proved) return std::unexpected(std::move(proved.error()));
    if (!next) {
      endpoint_proof_.reset();
      return true;
    }
    at = std::move(*next);
  }
  endpoint_proof_ = EndpointProofResume{descriptor.id, std::move(at)};
  return false;
}

Result<DropProgress> Database::drop_earlier_layouts(const catalog::CollectionDescriptor& descriptor,
                                                    std::span<const Key> records) {
  for (const auto& record : records) {
    auto layout = catalog::decode_earlier_layout_key(record);
    if (!layout) return std::unexpected(std::move(layout.error()));
    for (uint8_t copy = 0; copy < catalog::COPIES; ++copy) {
      if (auto r = gated_remove(catalog::layout_replica_key(*layout, copy)); !r) {
        return std::unexpected(std::move(r.error()));
      }
    }
    if (auto r = gated_remove(record); !r) return std::unexpected(std::move(r.error()));
  }
  layout_cache_.reset();
  return record_drop_progress(descriptor, catalog::DropPhase::Descriptor, records.size() * KEYS_PER_EARLIER_LAYOUT);
}

Result<DropProgress> Database::finish_collection_drop(const catalog::CollectionDescriptor& descriptor) {
  const uint32_t collection = descriptor.id;
  // Rows stored before an ALTER name its earlier layouts, so they go only
  // now, in steps of their own before the proof.
  std::vector<Key> earlier;
  const auto earlier_prefix = catalog::keyspace_prefix(catalog::tag::EARLIER_LAYOUT, collection);
  if (auto r = collect_prefix_keys(*this, std::nullopt, earlier_prefix, DROP_STEP_KEYS / KEYS_PER_EARLIER_LAYOUT, earlier);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (!earlier.empty()) return drop_earlier_layouts(descriptor, earlier);
  for (const auto& keyspace : EMPTY_KEYSPACES) {
    auto present = prefix_has_keys(catalog::keyspace_prefix(keyspace.tag, collection));
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) {
      return std::unexpected(Error::corrupt_owned(fmt::format(
          "drop of `{}` reached its last step with its {} keyspace not empty", descriptor.name, keyspace.label)));
    }
  }
  auto proven = prove_endpoint_sets_empty(descriptor);
  if (!proven) return std::unexpected(std::move(proven.error()));
  const uint64_t removed_before = descriptor.drop_state->entries_removed;
  if (!*proven) return DropProgress{0, removed_before, catalog::DropPhase::Descriptor, false};

  if (pending_sequence_ && pending_sequence_->collection == collection) pending_sequence_.reset();
  std::optional<std::string_view> schema;
  if (descriptor.schema) schema = *descriptor.schema;
  if (auto r = gated_remove(catalog::encode_collection_name_key(schema, descriptor.name)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = delete_live_row_count(collection); !r) return std::unexpected(std::move(r.error()));
  for (uint8_t copy = 0; copy < catalog::COPIES; ++copy) {
    for (const auto& key : {catalog::replica_key(catalog::tag::COLLECTION, copy, collection),
                            catalog::replica_key(catalog::tag::SEQUENCE, copy, collection),
                            catalog::layout_replica_key(descriptor.layout_id, copy)}) {
      if (auto r = gated_remove(key); !r) return std::unexpected(std::move(r.error()));
    }
  }
  if (has_feature(catalog::FEATURE_DROP_IN_FLIGHT)) {
    auto counters = read_collection_header();
    if (!counters) return std::unexpected(std::move(counters.error()));
    index_fields_->features &= ~catalog::FEATURE_DROP_IN_FLIGHT;
    if (auto r = write_collection_header(counters->next_collection, counters->next_layout); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  descriptor_cache_.reset();
  invalidate_index_cache();
  layout_cache_.reset();
  drop_in_flight_.reset();
  return DropProgress{CATALOG_RECORDS, removed_before + CATALOG_RECORDS, catalog::DropPhase::Descriptor, true};
}

Result<void> Database::delete_live_row_count(uint32_t collection) {
  live_row_counts_.erase(collection);
  fresh_entities_.forget_collection(collection);
  if (!has_feature(catalog::FEATURE_LIVE_ROW_COUNTS)) return {};
  if (auto r = gated_remove(catalog::live_row_count_key(collection)); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace dravino::engine::database
