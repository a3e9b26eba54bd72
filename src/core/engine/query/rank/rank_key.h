// RankKey: one ranked candidate, and the one total order that the winner
// heap, the page sort, the resume test and the early stops share. Smaller
// keys rank first; equal values rank by EntityId (collection, then
// sequence) ascending in both directions. A page's keys are all of one
// RankValue kind, except that Score and Unscored meet (Unscored last).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/engine/index/graph/bfs.h"
#include "core/engine/query/filters/candidate_row.h"
#include "core/engine/run/candidate_pages.h"
#include "core/engine/store/error.h"
#include "core/engine/store/layout.h"

namespace dravino::engine::query::rank {

using Bytes = std::vector<uint8_t>;

// The variant index is the kind byte a resume point records: Entity 0,
// Scalar 1, Score 2, Cell 3, GeomCell 4, Key 5, Edge 6, Unscored 7.
struct RankValue {
  struct Entity {};
  struct Scalar {
    Bytes key;  // a ScalarKey encoding
  };
  struct Score {
    double value = 0;
  };
  struct Cell {
    uint32_t cell = 0;
  };
  struct GeomCell {
    uint8_t level = 0;
    uint32_t cell = 0;
  };
  struct Key {
    Bytes key;  // external key bytes
  };
  struct Edge {
    std::optional<double> value;  // absent: the edge has no numeric property
  };
  struct Unscored {};

  std::variant<Entity, Scalar, Score, Cell, GeomCell, Key, Edge, Unscored> value;

  uint8_t kind() const { return static_cast<uint8_t>(value.index()); }
};

// A stored row with the Layout its header names.
using StoredRow = filters::CandidateRow;

struct RankKey {
  RankValue value;
  store::EntityId entity;
  index::graph::ReachingEdgeRef edge;  // Graph driver only
  std::optional<StoredRow> row;        // kept for page assembly when the page projects fields
  bool descending = false;             // the page's direction, the same on every key of a page
  // The stored row as the walk read it, for a writer that asked for it
  // (execution_flag::HAND_ROWS_TO_WRITER); none when the walk read none.
  std::optional<Bytes> handed_row = std::nullopt;
};

// The order of a and b under a's direction.
std::strong_ordering compare_rank_keys(const RankKey& a, const RankKey& b);
// compare_rank_keys under `descending` in place of a's: whether a is Less.
bool rank_key_less(const RankKey& a, const RankKey& b, bool descending);
// Whether value a sorts strictly after value b under `descending`,
// entities not compared.
bool rank_value_after(const RankValue& a, bool descending, const RankValue& b);

// The resume point a winner leaves: its kind byte, its payload and its
// entity. Payloads: Scalar and Key their bytes; Score the value's bits as a
// big-endian u64; Cell a big-endian u32; GeomCell the level, then the cell
// as a big-endian u32; Edge nothing when absent, else as Score; Entity and
// Unscored nothing.
run::ResumePoint resume_point_of(const RankKey& key);
// The key a resume point stands for, with the page's direction; none for
// kind 255. Corrupt "resume point payload" for a payload of the wrong
// length and "resume point kind" for an unknown kind.
Result<std::optional<RankKey>> rank_key_of(const run::ResumePoint& resume, bool descending);

}  // namespace dravino::engine::query::rank
