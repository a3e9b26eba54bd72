// DriverCursor: the walk of one opened candidate driver, pulled a candidate
// at a time by the rank stage, the membership producers and the aggregate
// executors. Every state charges the run's meter before each read (so the
// read that finds the end is charged too), stops at the first damaged
// entry with its Corrupt text, and once ended gives the end at every later
// step with no check and no charge. A cursor lives for one page: it is
// opened at the page's resume point (driver_opening.h) and dropped with it.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/graph/bfs.h"
#include "core/engine/index/spatial/float_box.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/index/spatial/point_filter.h"
#include "core/engine/index/text/text_segment.h"
#include "core/engine/index/text/text_term_stream.h"
#include "core/engine/query/cursors/nearest_walk.h"
#include "core/engine/query/driver_candidate.h"
#include "core/engine/query/geometry_filter.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/scalar_key_range.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/candidate_driver.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::query::cursors {

using Bytes = std::vector<uint8_t>;

// The collection's rows in the primary tree, by sequence.
struct EntitiesState {
  kernel::TreeCursor cursor;
  Bytes prefix;  // 40 I(collection)
  uint32_t collection = 0;
  bool keep_posting = false;  // hand each row's stored bytes on
  bool hand_to_writer = false;  // without keep_posting: the bytes for the page's writer only
  bool done = false;
};

// A built membership set: a sorted List or a Bitmap.
struct MembershipState {
  membership::MembershipSet set;  // shares the slot's block
  uint64_t proved_filter = 0;     // the driving filter: every candidate passes it
  uint64_t position = 0;          // List: the next element; Bitmap: the next sequence to test
  uint32_t collection = 0;
  bool done = false;
};

// One scalar index's postings inside a range, either way.
struct ScalarState {
  struct Forward {
    kernel::TreeCursor cursor;
  };
  struct Empty {};
  struct Reverse {
    kernel::ReverseTreeCursor cursor;
  };

  std::optional<uint64_t> proved_filter;  // not for the null key
  catalog::IndexDescriptor index;
  ScalarKeyRange range;
  Bytes prefix;  // 70 I(index)
  std::variant<Forward, Empty, Reverse> walk;
  bool keep_posting = false;  // hand each posting's scalar key on
  bool done = false;
};

// A walk over a list of key ranges of one spatial index, one range at a
// time: the range's cursor is opened when the range is reached (at the
// resume key, the first time) and released when it ends.
struct RangeWalk {
  database::Database* db = nullptr;
  catalog::IndexDescriptor index;
  Bytes prefix;
  std::optional<Bytes> resume_key = std::nullopt;  // used once
  std::optional<kernel::TreeCursor> cursor = std::nullopt;
  uint64_t range_index = 0;
  bool done = false;
};

// Point postings inside the Hilbert ranges covering a point filter, each
// point tested against the filter: the walk proves it.
struct SpatialState {
  RangeWalk walk;  // 74 I(index)
  index::spatial::PointFilter area;
  std::vector<index::spatial::HilbertRange> ranges;
  uint64_t proved_filter = 0;
};

// Geometry cell postings inside a filter's cell cover whose stored box meets
// the cover's box; each entity once per walk, the exact test left to the
// filters.
struct GeometryState {
  RangeWalk walk;  // 7C I(index)
  std::vector<GeometryCellRange> cells;
  index::spatial::FloatBox filter_box;
  std::unordered_set<uint64_t> seen;  // yielded by this walk, and by earlier pages
};

// The items of the query's nearest walk, nearest first. The walk is
// borrowed from the page's working copy; its end is the state's end.
struct NearestState {
  std::optional<uint64_t> proved_filter;  // the Radius filter the walk's bound came from
  database::Database* db = nullptr;
  NearestWalk* walk = nullptr;
  uint64_t index_id = 0;
};

// The merge of a text query's term streams in ascending sequence.
struct TextState {
  struct Slot {
    index::text::TextTermStream stream;
    std::optional<index::text::Posting> head;  // none before the first read and after the end
    bool exhausted = false;
  };

  std::optional<uint64_t> driver_filter;  // the text filter the driver was chosen from
  TextFrequencySource source;
  std::optional<uint64_t> last_emitted;
  std::vector<Slot> streams;  // one per term, in term order
  std::vector<std::vector<uint64_t>> groups;  // Search: term positions, each below the term count
  std::vector<uint8_t> present;  // scratch of the grouped mode
  uint32_t collection = 0;
  bool frequencies_fit = false;  // at most 8 terms
  bool primed = false;
  bool done = false;
  uint8_t match_mode = 0;  // 0 any, 1 all, 2 phrase (as all, proving nothing), 3 search
};

// The rows of a collection that have no exact vector locator: a merge of
// the row keys with a second walk over the locators.
struct MissingRowWalk {
  std::optional<uint64_t> skip_head;  // the next locator the rows have not passed
  kernel::TreeCursor row_cursor;
  Bytes row_prefix;  // 40 I(collection)
  kernel::TreeCursor skip_cursor;
  Bytes skip_prefix;  // the locator prefix
  bool primed = false;
  bool done = false;  // the rows have ended
};

// An exact vector index's locators in key order, then (with the walk added)
// the rows without one.
struct ExactVectorState {
  catalog::IndexDescriptor index;
  std::optional<MissingRowWalk> missing_rows;
  kernel::TreeCursor locator_cursor;
  Bytes locator_prefix;  // 73 I(index)
  bool locators_done = false;
};

// A quantized index's entries, or a Vamana index's node records (the header
// at sequence 0 passed over, each record cut to `record_length`).
struct VectorEntriesState {
  catalog::IndexDescriptor index;
  kernel::TreeCursor cursor;
  Bytes prefix;  // 79 I(index), or 7D I(index)
  std::optional<uint64_t> record_length;  // Vamana: dimension + 14
  bool done = false;
};

// The external-key mapping of a collection inside a range of key bytes.
struct KeysState {
  std::optional<uint64_t> proved_filter;
  ScalarKeyRange range;
  kernel::TreeCursor cursor;
  Bytes prefix;  // 20 I(collection)
  uint32_t collection = 0;
  bool keep_posting = false;  // hand each external key on
  bool done = false;
};

// The entities of a prepared traversal result, front to back.
struct GraphState {
  struct Entry {
    store::EntityId entity;
    index::graph::ReachingEdgeRef payload;
  };
  std::vector<Entry> results;
  size_t next = 0;
};

class DriverCursor {
 public:
  using State = std::variant<EntitiesState, MembershipState, ScalarState, SpatialState, NearestState, GeometryState,
                             TextState, ExactVectorState, VectorEntriesState, KeysState, GraphState>;

  explicit DriverCursor(State state) : state_(std::move(state)) {}

  // The next candidate, none at the end, or the walk's error; after an
  // error the caller drops the cursor.
  run::QueryResult<std::optional<DriverCandidate>> step(run::BudgetMeter& meter);

  State& state() { return state_; }
  const State& state() const { return state_; }

 private:
  State state_;
};

// A stretch of a scalar walk: the postings in range that the walk proves,
// passed over and only counted, then at most one posting handed out as
// step() hands it (one the walk does not prove, the null key).
struct ScalarRun {
  uint64_t proved = 0;
  std::optional<DriverCandidate> stepped;
};

// For a caller that needs no more of a proved posting than that it is one:
// the rest of the current leaf of a forward walk, each entry charged and
// checked as step() charges and checks it, stopping after a posting it
// hands out; the walk's end sets `done` on the state. Any other walk takes
// one step(). `entries` is the caller's scratch.
run::QueryResult<ScalarRun> pass_scalar_run(ScalarState& state, run::BudgetMeter& meter,
                                            std::vector<kernel::EntryView>& entries);

}  // namespace dravino::engine::query::cursors
