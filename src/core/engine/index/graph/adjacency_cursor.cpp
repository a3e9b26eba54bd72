/*
 * Turns an entity, a direction, a context and an optional edge type into a key prefix, then walks
 * the tree from that prefix until a key no longer starts with it. The scope holding the prefix
 * travels with the cursor: next() tests keys against it and decode_entry() starts reading where it
 * ends. An entry is stepped past only on the following next(), so pause() can still read its key.
 * resume() builds a fresh cursor from the kept scope and that key.
 */
#include "core/engine/index/graph/adjacency_cursor.h"

#include <algorithm>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::index::graph {

namespace {

// The tag takes one of the 37 prefix bytes, leaving 36 for at most four integers, nine bytes each;
// there is no bounds check here.
void push_inline(AdjacencyScope& scope, uint64_t value) {
  scope.prefix_length += store::write_integer_key(scope.prefix.data() + scope.prefix_length, value);
}

}  // namespace

Result<AdjacencyCursor> AdjacencyCursor::open(database::Database& db, store::EntityId entity, uint8_t direction,
                                              catalog::GraphContextId context,
                                              std::optional<catalog::EdgeTypeId> edge_type) {
  auto header = db.graph_header();
  if (!header) return std::unexpected(std::move(header.error()));
  if (auto r = catalog::check_known_context(*header, context); !r) return std::unexpected(std::move(r.error()));
  // Without an edge type the walk covers every type in the context, so there is no identity to
  // check.
  if (edge_type) {
    if (auto r = catalog::check_known_edge_type(*header, *edge_type); !r) return std::unexpected(std::move(r.error()));
  }
  return with_header(db, *header, entity, direction, context, edge_type);
}

Result<AdjacencyCursor> AdjacencyCursor::with_header(database::Database& db, const catalog::GraphHeader& header,
                                                     store::EntityId entity, uint8_t direction,
                                                     catalog::GraphContextId context,
                                                     std::optional<catalog::EdgeTypeId> edge_type) {
  if (direction != catalog::DIRECTION_SOURCE && direction != catalog::DIRECTION_DESTINATION) {
    return std::unexpected(Error::invalid_input("an adjacency cursor walks one direction"));
  }
  AdjacencyScope scope{entity, direction, context, edge_type, header.next_edge_type, header.next_context};
  // An edge is found under the primary tag by its source and under the reverse tag by its
  // destination, so either direction is one contiguous key range.
  scope.prefix[0] = direction == catalog::DIRECTION_SOURCE ? catalog::tag::PRIMARY_EDGE : catalog::tag::REVERSE_EDGE;
  scope.prefix_length = 1;
  push_inline(scope, entity.collection.value);
  push_inline(scope, entity.sequence);
  push_inline(scope, context.value);
  // The type comes last in the prefix, so leaving it out widens the range to all types without
  // changing the fields before it.
  if (edge_type) push_inline(scope, edge_type->value);
  return seek(db, scope, scope.prefix_bytes());
}

Result<AdjacencyCursor> AdjacencyCursor::seek(database::Database& db, const AdjacencyScope& scope,
                                              std::span<const uint8_t> start) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  auto tree = store::lift(db.store().seek(start));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return AdjacencyCursor(scope, std::move(*tree));
}

Result<std::optional<kernel::EntryView>> AdjacencyCursor::next() {
  if (finished_) return std::nullopt;
  // The step is put off until this call because the view returned last time had to stay valid, and
  // pause() needs the tree still on that entry.
  if (handed_out_) {
    tree_->advance();
    handed_out_ = false;
  }
  auto entry = store::lift(tree_->peek());
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Keys come in order, so the first one outside the prefix ends the walk; no later key can match.
  if (!*entry || !kernel::has_prefix((*entry)->key, scope_.prefix_bytes())) {
    finished_ = true;
    foreign_ = entry->has_value();
    tree_.reset();
    return std::nullopt;
  }
  handed_out_ = true;
  return *entry;
}

Result<AdjacencyEntry> AdjacencyCursor::decode_entry(const kernel::EntryView& entry) const {
  const bool outgoing = scope_.direction == catalog::DIRECTION_SOURCE;
  if (!outgoing && !entry.value.empty()) return std::unexpected(Error::corrupt("nonempty reverse edge marker"));
  // next() has already matched the prefix, so only the rest is decoded; with a fixed edge type the
  // position is already past the type.
  size_t position = scope_.prefix_length;
  catalog::EdgeTypeId edge_type;
  if (scope_.edge_type) {
    edge_type = *scope_.edge_type;
  } else {
    auto type = store::decode_integer_key(entry.key, position);
    if (!type) return std::unexpected(std::move(type.error()));
    edge_type = catalog::EdgeTypeId{*type};
  }
  auto other = catalog::decode_graph_entity(entry.key, position);
  if (!other) return std::unexpected(std::move(other.error()));
  auto edge_id = catalog::decode_edge_id_segment(entry.key, position);
  if (!edge_id) return std::unexpected(Error::corrupt("graph edge key fields"));
  // The bounds are exclusive: with next_edge_type 4, types 1 to 3 pass while 0 and 4 are corrupt.
  if (edge_type.value == 0 || edge_type.value >= scope_.next_edge_type || scope_.context.value >= scope_.next_context) {
    return std::unexpected(Error::corrupt("stored edge has unknown type/context identity"));
  }
  AdjacencyEntry out{catalog::EdgeKey{scope_.entity, edge_type, *other, scope_.context}, *other, std::nullopt,
                     *edge_id};
  if (outgoing) {
    out.value = entry.value;
  } else {
    // The key was built with the walked entity as source. Walking into B from A gives B to A at
    // first, and the swap restores A to B.
    std::swap(out.edge.source, out.edge.destination);
  }
  return out;
}

Result<AdjacencyWalk> AdjacencyWalk::pause(AdjacencyCursor cursor) {
  if (cursor.finished_) return std::unexpected(Error::invalid_input("a finished adjacency walk cannot be paused"));
  // Stays empty when nothing has been handed out, which tells resume() to begin at the prefix.
  std::optional<std::vector<uint8_t>> kept;
  if (cursor.handed_out_) {
    auto entry = store::lift(cursor.tree_->peek());
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return std::unexpected(Error::corrupt("adjacency walk lost the posting it stood on"));
    // The key is copied because the cursor, and the leaf it pins, go when this function returns.
    kept.emplace((*entry)->key.begin(), (*entry)->key.end());
  }
  return AdjacencyWalk(cursor.scope_, std::move(kept));
}

Result<AdjacencyCursor> AdjacencyWalk::resume(database::Database& db) const {
  if (!kept_) return AdjacencyCursor::seek(db, scope_, scope_.prefix_bytes());
  // The least key after the kept one.
  std::vector<uint8_t> after = *kept_;
  // In byte order nothing lies between a key and the same key with a zero byte added: after 05 10
  // comes 05 10 00. A seek there skips the kept key but misses no later one.
  after.push_back(0x00);
  return AdjacencyCursor::seek(db, scope_, after);
}

}  // namespace dravino::engine::index::graph
