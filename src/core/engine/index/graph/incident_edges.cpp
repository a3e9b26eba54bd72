// The incident-edge cascade: before a row goes, every edge that has it as an
// end goes too, both entries of each, and the endpoint sets follow. All
// edges are found and checked before the first is removed; more than 256
// is a refusal, so that deleting a document stays a small transaction. A
// collection drop instead takes such a row's edges 256 at a time, over as
// many steps as it needs.
#include <fmt/format.h>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/edge_properties.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

namespace {

using catalog::DecodedEdgeKey;
using catalog::EdgeKey;
using store::pagewal::Walk;

// The order of the primary entries: source, context, type, destination, id.
struct PrimaryOrder {
  static auto fields(const DecodedEdgeKey& e) {
    const EdgeKey& k = e.key;
    return std::tuple(k.source.collection.value, k.source.sequence, k.context.value, k.edge_type.value,
                      k.destination.collection.value, k.destination.sequence, e.edge_id);
  }
  bool operator()(const DecodedEdgeKey& a, const DecodedEdgeKey& b) const { return fields(a) < fields(b); }
};

using IncidentEdges = std::set<DecodedEdgeKey, PrimaryOrder>;

}  // namespace

Result<void> Database::cascade_incident_edges(store::EntityId entity) {
  // Without the graph feature no edge can name the entity: a row's delete
  // asks here first and builds no batch.
  if (!has_feature(catalog::FEATURE_GRAPH)) return {};
  auto removed = remove_incident_edges(entity, MAX_INCIDENT_EDGES, true);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

Result<IncidentEdgeBatch> Database::cascade_incident_edge_batch(store::EntityId entity, size_t limit) {
  return remove_incident_edges(entity, limit, false);
}

Result<IncidentEdgeBatch> Database::remove_incident_edges(store::EntityId entity, size_t limit, bool refuse_more) {
  if (!has_feature(catalog::FEATURE_GRAPH)) return IncidentEdgeBatch{};
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));

  // Collect and check: reads only.
  IncidentEdges edges;
  bool more = false;
  for (const uint8_t edge_tag : {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
    if (more) break;
    const auto prefix = catalog::adjacency_prefix(edge_tag, entity, std::nullopt, std::nullopt);
    if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
    auto walked = store::pagewal::walk_prefix(*store_, prefix, [&](const kernel::EntryView& entry) -> Result<Walk> {
      auto decoded = catalog::decode_edge_key(entry.key, edge_tag);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      const EdgeKey& key = decoded->key;
      if (auto r = catalog::check_edge_identity(key, *header); !r) return std::unexpected(std::move(r.error()));
      const bool primary = edge_tag == catalog::tag::PRIMARY_EDGE;
      if (!primary && !entry.value.empty()) return std::unexpected(Error::corrupt("nonempty reverse edge marker"));
      if (primary) {
        auto properties = index::graph::decode_edge_properties(entry.value);
        if (!properties) return std::unexpected(std::move(properties.error()));
      }
      if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
      const uint8_t other_tag = primary ? catalog::tag::REVERSE_EDGE : catalog::tag::PRIMARY_EDGE;
      auto other = store::lift(store_->get(catalog::edge_key(other_tag, key, decoded->edge_id)));
      if (!other) return std::unexpected(std::move(other.error()));
      if (primary && (!*other || !(*other)->empty())) {
        return std::unexpected(Error::corrupt("missing/nonempty reverse edge marker"));
      }
      if (!primary) {
        if (!*other) return std::unexpected(Error::corrupt("reverse edge without authoritative primary"));
        auto properties = index::graph::decode_edge_properties(**other);
        if (!properties) return std::unexpected(std::move(properties.error()));
      }
      // A self-loop is met from both sides and counted once.
      if (edges.contains(*decoded)) return Walk::Continue;
      if (edges.size() == limit) {
        if (refuse_more) {
          return std::unexpected(Error::invalid_input_owned(
              fmt::format("entity has more than {} incident graph edges", limit)));
        }
        more = true;
        return Walk::Stop;
      }
      edges.insert(*decoded);
      return Walk::Continue;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  }

  // Remove the entries, then the endpoint-set members left without an edge.
  auto removed = [&]() -> Result<void> {
    std::vector<EdgeKey> keys;
    keys.reserve(edges.size());
    for (const auto& edge : edges) {
      for (const uint8_t edge_tag : {catalog::tag::PRIMARY_EDGE, catalog::tag::REVERSE_EDGE}) {
        auto gone = gated_remove(catalog::edge_key(edge_tag, edge.key, edge.edge_id));
        if (!gone) return std::unexpected(std::move(gone.error()));
        if (!*gone) return std::unexpected(Error::corrupt("incident edge disappeared during cascade"));
      }
      keys.push_back(edge.key);
    }
    return retire_endpoints(keys);
  }();
  if (!removed) return poison_with<IncidentEdgeBatch>(std::move(removed.error()));
  return IncidentEdgeBatch{edges.size(), !more};
}

}  // namespace dravino::engine::database
