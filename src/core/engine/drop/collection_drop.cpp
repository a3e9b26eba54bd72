// The start of a collection drop and the loop that finishes it. A drop is
// split in two so that a collection of any size can go: begin_drop_collection
// checks that the drop is allowed and commits the collection DROPPING, which
// hides it from every reader and writer; the steps (collection_drop_steps.cpp)
// then remove its data a bounded batch at a time, each recording its progress
// in the descriptor. One collection is dropped at a time: the header's
// drop-in-flight bit and the Database's drop in flight name it until its
// last step.
#include <set>

#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

namespace {

using catalog::GraphContextId;
using store::pagewal::Walk;

}  // namespace

Result<void> Database::begin_drop_collection(uint32_t collection, catalog::DropMode mode) {
  if (mode_ != AccessMode::Writer) return std::unexpected(Error::read_only());
  if (poisoned_) return std::unexpected(Error::failed());
  if (pending_writes_) {
    return std::unexpected(Error::invalid_input("commit pending writes before dropping a collection"));
  }
  auto descriptor = live_collection(collection);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  // Before the edge-table check, which resolves every name: the collection
  // in flight would answer it with its own DROPPING refusal.
  if (drop_in_flight_) {
    return std::unexpected(Error::invalid_input_owned(fmt::format(
        "collection {} is already DROPPING; finish it with drop_collection_step before starting another",
        *drop_in_flight_)));
  }
  if (has_feature(catalog::FEATURE_EDGE_TABLES)) {
    auto names = collection_names();
    if (!names) return std::unexpected(std::move(names.error()));
    for (const auto& name : *names) {
      auto other_id = resolve_collection(name.schema, name.name);
      if (!other_id) return std::unexpected(std::move(other_id.error()));
      if (!*other_id || **other_id == collection) continue;
      auto other = live_collection(**other_id);
      if (!other) return std::unexpected(std::move(other.error()));
      if (!other->edge_table) continue;
      for (const auto& reference : other->edge_table->references) {
        if (reference.collection != collection) continue;
        return std::unexpected(Error::invalid_input_owned(fmt::format(
            "`{}` cannot be dropped while edge table `{}` references it", descriptor->name, other->name)));
      }
    }
  }
  if (descriptor->edge_table && descriptor->edge_table->binding) {
    return std::unexpected(Error::invalid_input_owned(
        fmt::format("`{}` is an edge table a property graph declared: dropping one is not supported yet; its "
                    "edges stay under its label",
                    descriptor->name)));
  }
  if (mode == catalog::DropMode::Restrict) {
    auto probe = probe_edge_contexts(collection);
    if (!probe) return std::unexpected(std::move(probe.error()));
    if (!probe->contexts.empty()) {
      auto contexts = describe_edge_contexts(*probe);
      if (!contexts) return std::unexpected(std::move(contexts.error()));
      return std::unexpected(Error::invalid_input_owned(
          fmt::format("RESTRICT: `{}` cannot be dropped while graph edges reference its rows; {}. Drop the edges, "
                      "or ask for CASCADE.",
                      descriptor->name, *contexts)));
    }
  }
  // The mark must be a commit of its own.
  if (store_->dirty() || pending_sequence_) {
    if (auto r = commit(); !r) return r;
  }
  descriptor->drop_state = catalog::DropState{catalog::DropPhase::Indexes, mode, 0};
  return publish_dropping(std::move(*descriptor));
}

Result<void> Database::publish_dropping(catalog::CollectionDescriptor descriptor) {
  auto published = [&]() -> Result<void> {
    if (auto r = admit_feature(catalog::FEATURE_DROP_IN_FLIGHT); !r) return r;
    if (auto r = write_collection_descriptor(descriptor); !r) return r;
    drop_in_flight_ = descriptor.id;
    return commit();
  }();
  if (!published) poison();
  return published;
}

Result<uint64_t> Database::drop_collection(uint32_t collection) {
  while (true) {
    auto progress = drop_collection_step(collection);
    if (!progress) return std::unexpected(std::move(progress.error()));
    if (auto r = commit(); !r) return std::unexpected(std::move(r.error()));
    if (progress->done) return progress->total;
  }
}

Result<ContextProbe> Database::probe_edge_contexts(uint32_t collection) {
  if (!has_feature(catalog::FEATURE_GRAPH)) return ContextProbe{};
  return probe_contexts({catalog::keyspace_prefix(catalog::tag::PRIMARY_EDGE, collection),
                         catalog::keyspace_prefix(catalog::tag::REVERSE_EDGE, collection)},
                        ContextProbe::SEEKS_PER_DIRECTION);
}

Result<ContextProbe> Database::probe_contexts(const std::array<std::vector<uint8_t>, 2>& prefixes, size_t seeks) {
  ContextProbe probe;
  probe.seeks_per_direction = seeks;
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  std::set<uint64_t> contexts;
  for (const auto& prefix : prefixes) {
    const uint8_t edge_tag = prefix.front();
    // Where the next run begins; none once the walk has met every run.
    std::optional<std::vector<uint8_t>> at = prefix;
    // One seek per (entity, context) run, not one per edge.
    for (size_t seek = 0; seek < seeks && at; ++seek) {
      if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
      std::optional<std::vector<uint8_t>> next;
      auto probed =
          store::pagewal::walk_prefix(*store_, prefix, *at, [&](const kernel::EntryView& entry) -> Result<Walk> {
            auto decoded = catalog::decode_edge_key(entry.key, edge_tag);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            const auto& key = decoded->key;
            if (auto r = catalog::check_edge_identity(key, *header); !r) return std::unexpected(std::move(r.error()));
            contexts.insert(key.context.value);
            const store::EntityId& filed = edge_tag == catalog::tag::PRIMARY_EDGE ? key.source : key.destination;
            next = catalog::adjacency_prefix(edge_tag, filed, GraphContextId{key.context.value + 1}, std::nullopt);
            return Walk::Stop;
          });
      if (!probed) return std::unexpected(std::move(probed.error()));
      at = std::move(next);
    }
    if (at) probe.stopped_early = true;
  }
  probe.contexts.assign(contexts.begin(), contexts.end());
  return probe;
}

Result<std::string> Database::describe_edge_contexts(const ContextProbe& probe) {
  std::vector<std::string> names;
  for (const uint64_t context : probe.contexts) {
    auto name = graph_context_name(context);
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(fmt::format("`{}`", *name));
  }
  const std::string more = probe.stopped_early ? fmt::format(" (the probe stopped after {} seeks per direction; "
                                                              "there may be more)",
                                                              probe.seeks_per_direction)
                                                : std::string();
  return fmt::format("{} context(s) hold such edges: {}{}", names.size(), fmt::join(names, ", "), more);
}

Result<std::string> Database::graph_context_name(uint64_t context) {
  if (context == 0) return std::string("(base graph)");
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  return graph_name_descriptor(catalog::GraphNameKind::Context, context);
}

}  // namespace dravino::engine::database
