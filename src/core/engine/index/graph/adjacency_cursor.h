// AdjacencyCursor: the edge entries of one entity in one direction, within
// one graph context and optionally one edge type, read straight from the
// primary tree in key order (edge type, other end, edge id, the id-less entry
// first). It is the engine's one reader of adjacency.
//
// An open cursor pins the leaf of the entry it stands on: it lives within one
// operation and goes before the next write. A walk that must last longer is
// parked as an AdjacencyWalk (no pin, only the key it stood on) and taken up
// again strictly after that key, whatever was written meanwhile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/catalog/graph_keys.h"
#include "core/engine/catalog/graph_records.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::index::graph {

// One adjacency entry decoded; `value` borrows the entry's bytes.
struct AdjacencyEntry {
  catalog::EdgeKey edge;  // source to destination, whatever the direction walked
  store::EntityId other_end;
  std::optional<std::span<const uint8_t>> value;  // EdgeProperties; none for an incoming entry
  uint64_t edge_id = 0;                           // 0: the key has none
};

// What a cursor walks, kept whole when it is parked.
struct AdjacencyScope {
  static constexpr size_t PREFIX_CAPACITY = 37;

  store::EntityId entity;
  uint8_t direction = catalog::DIRECTION_SOURCE;
  catalog::GraphContextId context;
  std::optional<catalog::EdgeTypeId> edge_type;
  uint64_t next_edge_type = 1;  // the header's bounds when the cursor opened
  uint64_t next_context = 1;
  std::array<uint8_t, PREFIX_CAPACITY> prefix{};
  size_t prefix_length = 0;

  std::span<const uint8_t> prefix_bytes() const { return {prefix.data(), prefix_length}; }
};

class AdjacencyWalk;

class AdjacencyCursor {
 public:
  // Reads the graph header and checks the context (InvalidInput "unknown
  // graph context identity") and the edge type ("unknown edge type
  // identity") against it.
  static Result<AdjacencyCursor> open(database::Database& db, store::EntityId entity, uint8_t direction,
                                      catalog::GraphContextId context, std::optional<catalog::EdgeTypeId> edge_type);
  // The same with the header in hand and the identities already checked.
  // InvalidInput "an adjacency cursor walks one direction" for a direction
  // other than 0 and 1.
  static Result<AdjacencyCursor> with_header(database::Database& db, const catalog::GraphHeader& header,
                                             store::EntityId entity, uint8_t direction, catalog::GraphContextId context,
                                             std::optional<catalog::EdgeTypeId> edge_type);

  // The next entry, valid until the next call; none once finished. The
  // cursor is not usable after a failure.
  Result<std::optional<kernel::EntryView>> next();
  // Corrupt "nonempty reverse edge marker", "graph edge key fields" or
  // "stored edge has unknown type/context identity"; the key decoders' own.
  Result<AdjacencyEntry> decode_entry(const kernel::EntryView& entry) const;

  bool finished() const { return finished_; }
  // Finished at a key outside the prefix rather than at the end of the tree.
  bool stopped_on_foreign_key() const { return foreign_; }
  const AdjacencyScope& scope() const { return scope_; }

 private:
  friend class AdjacencyWalk;
  AdjacencyCursor(AdjacencyScope scope, kernel::TreeCursor tree) : scope_(scope), tree_(std::move(tree)) {}
  // Positions a fresh cursor at the first key at or after `start`.
  static Result<AdjacencyCursor> seek(database::Database& db, const AdjacencyScope& scope,
                                      std::span<const uint8_t> start);

  AdjacencyScope scope_;
  std::optional<kernel::TreeCursor> tree_;  // released once finished
  bool handed_out_ = false;
  bool finished_ = false;
  bool foreign_ = false;
};

// A parked cursor: its scope and an owned copy of the key it stood on.
class AdjacencyWalk {
 public:
  // Takes the cursor over and releases it in every case. InvalidInput "a
  // finished adjacency walk cannot be paused"; Corrupt "adjacency walk lost
  // the posting it stood on".
  static Result<AdjacencyWalk> pause(AdjacencyCursor cursor);
  // An open cursor that continues strictly after the kept key, present or
  // not, or at the start when nothing was handed out before the pause.
  Result<AdjacencyCursor> resume(database::Database& db) const;

  const AdjacencyScope& scope() const { return scope_; }

 private:
  AdjacencyWalk(AdjacencyScope scope, std::optional<std::vector<uint8_t>> kept)
      : scope_(scope), kept_(std::move(kept)) {}

  AdjacencyScope scope_;
  std::optional<std::vector<uint8_t>> kept_;
};

}  // namespace dravino::engine::index::graph
