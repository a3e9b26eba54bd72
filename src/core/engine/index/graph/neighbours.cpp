// Neighbour lists and edge counts: reads only. A neighbour list is complete
// or refused; it is sorted and deduplicated whenever it outgrows the limit,
// so parallel edges and edges met from both sides never count twice, and a
// walk stops one distinct neighbour past the limit.
#include <algorithm>
#include <tuple>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/graph/adjacency_cursor.h"
#include "core/engine/index/graph/neighbour_request.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::database {

namespace {

using index::graph::AdjacencyCursor;
using store::EntityId;

// Sorting brings equal entities together, which unique needs: (2,5), (1,9), (2,5) becomes (1,9),
// (2,5).
void sort_distinct(std::vector<store::EntityId>& list) {
  const auto order = [](const store::EntityId& e) { return std::tuple(e.collection.value, e.sequence); };
  std::ranges::sort(list, {}, order);
  const auto repeats = std::ranges::unique(list);
  list.erase(repeats.begin(), repeats.end());
}

}  // namespace

// Returns the stored property bytes undecoded. The caller must already know that the edge exists,
// because an absent entry is reported as corruption and not as an empty result.
Result<std::vector<uint8_t>> Database::read_primary_edge(const catalog::EdgeKey& key, uint64_t edge_id) {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  auto value = store::lift(store_->get(catalog::edge_key(catalog::tag::PRIMARY_EDGE, key, edge_id)));
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::unexpected(Error::corrupt("an edge's primary posting is missing"));
  return std::move(**value);
}

Result<std::vector<store::EntityId>> Database::neighbours(const index::graph::NeighbourRequest& request) {
  if (request.limit > index::graph::MAX_NEIGHBOURS)
    return std::unexpected(Error::invalid_input("neighbor limit exceeds 256"));
  auto header = graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  if (auto r = catalog::check_known_context(*header, request.context); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (request.edge_type) {
    if (auto r = catalog::check_known_edge_type(*header, *request.edge_type); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  std::vector<store::EntityId> list;
  // Counts the edge entries met, over both directions, and so tells a start without matching edges
  // from one with some.
  uint64_t work = 0;
  // Direction 0 passes only this test, 1 only the next one, and a value such as 2 passes both.
  // Both passes share the list, so the limit holds for their union.
  if (request.direction != catalog::DIRECTION_DESTINATION) {
    if (auto r = collect_neighbours(*header, request, catalog::DIRECTION_SOURCE, list, work); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (request.direction != catalog::DIRECTION_SOURCE) {
    if (auto r = collect_neighbours(*header, request, catalog::DIRECTION_DESTINATION, list, work); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // A list that stayed within the limit was never compacted after its last entries, so repeats are
  // removed and the order is set here.
  if (list.size() > 1) sort_distinct(list);
  if (work == 0) {
    // No edge at all: the start must still be a document.
    auto row = has_row(request.start);
    if (!row) return std::unexpected(std::move(row.error()));
    // A type filter can also leave work at 0. An existing row then gets an empty list, and only a
    // missing one is an error.
    if (!*row) return std::unexpected(Error::not_found("graph endpoint"));
  }
  if (list.size() > request.limit) {
    return std::unexpected(Error::invalid_input("neighbor result exceeds requested complete-result limit"));
  }
  return list;
}

// Appends the other end of each edge until the edges run out or the list holds more than limit
// distinct entities. The second case is also a plain success; the caller sees the size and
// refuses.
Result<void> Database::collect_neighbours(const catalog::GraphHeader& header,
                                          const index::graph::NeighbourRequest& request, uint8_t direction,
                                          std::vector<store::EntityId>& list, uint64_t& work) {
  auto cursor =
      AdjacencyCursor::with_header(*this, header, request.start, direction, request.context, request.edge_type);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  while (true) {
    auto entry = cursor->next();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return {};
    if (work == UINT64_MAX) return std::unexpected(Error::invalid_input("neighbor edge work overflow"));
    ++work;
    auto decoded = cursor->decode_entry(**entry);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    list.push_back(decoded->other_end);
    // With limit 3 and ends A, A, B, B, C, D, the fourth push compacts the list to A, B; C makes
    // three, D makes four distinct, and the walk stops. Once the list is full of distinct
    // entities, each further repeat costs a sort, but of at most 257 elements.
    if (list.size() > request.limit) {
      if (list.size() > 1) sort_distinct(list);
      if (list.size() > request.limit) return {};
    }
  }
}

// Each edge has one primary entry, so this tag alone counts it once, self-loops included. The walk
// visits every edge, so its cost grows with the graph; has_edges answers the yes-or-no question.
Result<uint64_t> Database::count_edges() {
  if (auto r = check_not_poisoned(); !r) return std::unexpected(std::move(r.error()));
  const uint8_t prefix[] = {catalog::tag::PRIMARY_EDGE};
  uint64_t count = 0;
  auto walked = store::pagewal::walk_prefix(*store_, prefix, [&](const kernel::EntryView&) -> Result<void> {
    ++count;
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return count;
}

Result<bool> Database::has_edges() {
  const uint8_t prefix[] = {catalog::tag::PRIMARY_EDGE};
  return prefix_has_keys(prefix);
}

}  // namespace dravino::engine::database
