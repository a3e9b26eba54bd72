/*
 * Turns a prepared driver into a DriverCursor that stands at the start of its walk or at a page's
 * resume point. open_candidate_driver clears a resume point of kind none, then visits the driver's
 * alternative and hands it to the matching open function, which works out a key prefix and a start
 * and packs them into the state the cursor steps through. Resumed walks mostly start on the resume
 * row itself, so whoever steps the cursor has to pass over it. For an ExactVector cursor,
 * add_missing_vector_walk may then attach a second walk over the stored rows.
 */
#include "core/engine/query/cursors/driver_opening.h"

#include <algorithm>
#include <bit>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/column_rules.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/query/cursors/state_steps.h"

namespace dravino::engine::query::cursors {

using run::QueryError;
using run::QueryResult;
using run::ResumePoint;

namespace {

// Resume kinds that carry a driver position.
constexpr uint8_t kResumeExact = 0;
// The payload is the encoded scalar key; with the resume row's sequence it forms a whole posting
// key.
constexpr uint8_t kResumeScalarKey = 1;
// The payload is the eight bytes of a double, high half first.
constexpr uint8_t kResumeDistance = 2;
// The payload is a four-byte big-endian Hilbert value.
constexpr uint8_t kResumeHilbert = 3;
// The payload is five bytes: the level, then the cell as a big-endian u32.
constexpr uint8_t kResumeCell = 4;
// The payload is appended unchanged to the external-key prefix.
constexpr uint8_t kResumeExternalKey = 5;

// The key under which a descending walk starts for both the Null and the Missing range.
constexpr uint8_t kNullish[] = {0x00};

Bytes joined(std::span<const uint8_t> prefix, std::span<const uint8_t> rest) {
  Bytes key(prefix.begin(), prefix.end());
  key.insert(key.end(), rest.begin(), rest.end());
  return key;
}

// A primary-tree cursor at the first key not below `key`, after refusing a
// Database marked failed and a poisoned store.
QueryResult<kernel::TreeCursor> primary_cursor(database::Database& db, std::span<const uint8_t> key) {
  // Passing nullopt instead of an index descriptor selects the primary tree.
  auto cursor = database::open_tree_cursor(db, std::nullopt, key);
  if (!cursor) return engine_failure(std::move(cursor.error()));
  // The outer layer is the result, the inner one an optional cursor. This relies on the primary
  // tree always having a cursor, whereas open_scalar, which names an index, tests for none.
  return std::move(**cursor);
}

// The scalar posting key of `key` above every sequence.
Bytes above_postings_of(uint64_t index, std::span<const uint8_t> key) {
  Bytes start = index::scalar::scalar_posting_key(index, key, UINT64_MAX);
  // One more zero byte gives the next key in byte order after the posting with the highest
  // possible sequence, so even that posting lies below the start.
  start.push_back(0x00);
  return start;
}

QueryResult<DriverCursor> open_entities(database::Database& db, const DriverOpening& o) {
  Bytes prefix = catalog::keyspace_prefix(catalog::tag::ROW, o.collection);
  // The key of the resume row, not the one after it: if the row still exists it is the first one
  // read, and if it was deleted the seek lands on its successor.
  const Bytes start =
      o.resume ? catalog::row_key(o.resume->last.collection.value, o.resume->last.sequence) : prefix;
  auto cursor = primary_cursor(db, start);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return DriverCursor(EntitiesState{std::move(*cursor), std::move(prefix), o.collection,
                                    (o.execution_flags & execution_flag::KEEP_ROWS) != 0,
                                    (o.execution_flags & execution_flag::HAND_ROWS_TO_WRITER) != 0});
}

QueryResult<DriverCursor> open_membership(const PreparedDriver::Membership& d, const DriverOpening& o) {
  // The filter number indexes the membership slots, so it is checked before the lookup.
  if (d.filter >= o.memberships.size()) return damaged("boolean driver names no filter position");
  const membership::MembershipSet& set = o.memberships[d.filter];
  // Without a resume point this is 0, which puts a list at its first entry.
  const uint64_t after = o.resume ? o.resume->last.sequence : 0;
  uint64_t position = 0;
  if (const auto* list = std::get_if<membership::MembershipSet::List>(&set.value)) {
    // For a list, position is an index into the sequences. With sequences 3, 7, 9 and a resume at
    // 7 it is 1, so the resume row is met again; with a resume at 8 it is 2.
    position = static_cast<uint64_t>(std::ranges::lower_bound(*list->sequences, after) - list->sequences->begin());
  } else if (std::holds_alternative<membership::MembershipSet::Bitmap>(set.value)) {
    // For a bitmap, position is a sequence number rather than an index, and it starts no lower
    // than 1.
    position = std::max<uint64_t>(after, 1);
  } else {
    return damaged("a boolean driver opened before its membership set was built");
  }
  return DriverCursor(MembershipState{set, d.filter, position, o.collection});
}

// Where a descending walk over `range` starts (the last entry not above it).
Bytes descending_start(uint64_t index, const Bytes& prefix, const ScalarKeyRange& range) {
  struct Start {
    uint64_t index;
    const Bytes& prefix;
    Bytes operator()(const ScalarKeyRange::Range& r) const {
      switch (r.upper.kind) {
        case KeyBound::Kind::Included: return above_postings_of(index, r.upper.key);
        // Postings of the excluded key extend these bytes and so sort above them, which leaves all
        // of them out of the descending walk.
        case KeyBound::Kind::Excluded: return joined(prefix, r.upper.key);
        case KeyBound::Kind::Unbounded: break;
      }
      // The prefix begins with 70, so it has a successor.
      return *catalog::prefix_successor(prefix);
    }
    // open_scalar returns before it asks for the start of an Empty range; this overload completes
    // the visitor.
    Bytes operator()(const ScalarKeyRange::Empty&) const { return prefix; }
    Bytes operator()(const ScalarKeyRange::Exact& e) const { return above_postings_of(index, e.key); }
    Bytes operator()(const ScalarKeyRange::Null&) const { return above_postings_of(index, kNullish); }
    // Null and Missing start at the same key, so the start alone does not tell the two apart.
    Bytes operator()(const ScalarKeyRange::Missing&) const { return above_postings_of(index, kNullish); }
  };
  return std::visit(Start{index, prefix}, range.span());
}

QueryResult<DriverCursor> open_scalar(database::Database& db, const PreparedDriver::Scalar& d,
                                      const DriverOpening& o) {
  const uint64_t id = d.index.id;
  // The walk begins as Empty and is replaced below only when a tree cursor is obtained.
  ScalarState state{std::nullopt, d.index, d.range, index::scalar::scalar_posting_prefix(id, {}),
                    ScalarState::Empty{}, (o.execution_flags & execution_flag::KEEP_SCALAR_KEYS) != 0};
  const auto& span = d.range.span();
  // Only a Range or an Exact span marks its filter as proved by the walk. For Null, Missing and
  // Empty the field stays unset.
  if (d.filter && (std::holds_alternative<ScalarKeyRange::Range>(span) ||
                   std::holds_alternative<ScalarKeyRange::Exact>(span))) {
    state.proved_filter = d.filter;
  }
  // An empty range needs no seek, so the store is not touched and its errors cannot surface here.
  if (std::holds_alternative<ScalarKeyRange::Empty>(span)) return DriverCursor(std::move(state));
  if (!o.descending) {
    std::optional<Bytes> start = o.resume ? scalar_resume_key(id, d.range, *o.resume) : std::nullopt;
    // Reached without a resume point and also with one of a kind that gives no scalar key; both
    // start at the range's lower end.
    if (!start) start = joined(state.prefix, d.range.ascending_start());
    auto cursor = database::open_tree_cursor(db, d.index, *start);
    if (!cursor) return engine_failure(std::move(cursor.error()));
    // When the index yields no cursor the walk stays Empty, which is not an error.
    if (*cursor) state.walk = ScalarState::Forward{std::move(**cursor)};
  } else {
    std::optional<Bytes> start = o.resume ? scalar_resume_key_descending(id, *o.resume) : std::nullopt;
    if (!start) start = descending_start(id, state.prefix, d.range);
    auto cursor = db.index_range(d.index, *start);
    if (!cursor) return engine_failure(std::move(cursor.error()));
    if (*cursor) state.walk = ScalarState::Reverse{std::move(**cursor)};
  }
  return DriverCursor(std::move(state));
}

QueryResult<DriverCursor> open_text(database::Database& db, const PreparedDriver::Text& d, const DriverOpening& o) {
  const index::text::PreparedTextQuery& query = d.query;
  // Each term's stream needs its document count; a group names terms by
  // position. Lists out of step would walk past the streams.
  if (query.terms.size() != query.document_frequencies.size()) {
    return damaged("prepared text query term lists differ in length");
  }
  TextState state;
  state.driver_filter = d.filter;
  for (const auto& group : query.match_groups) {
    auto& positions = state.groups.emplace_back();
    for (const auto& match : group) {
      // These positions later index the streams, so each is checked against the term count here.
      if (match.term_index >= query.terms.size()) return damaged("prepared text query group names no term");
      positions.push_back(match.term_index);
    }
  }
  using Stream = index::text::FrequencyReuseKey::Stream;
  switch (query.frequency_reuse_key.tag) {
    case Stream::FromFilter: state.source = {TextFrequencySource::Kind::Filter, query.frequency_reuse_key.word}; break;
    case Stream::FromOrder: state.source = {TextFrequencySource::Kind::Order, 0}; break;
    // Own takes its tag from the driver itself: the filter it serves if there is one, else the
    // order.
    case Stream::Own:
      state.source = d.filter ? TextFrequencySource{TextFrequencySource::Kind::Filter, *d.filter}
                              : TextFrequencySource{TextFrequencySource::Kind::Order, 0};
      break;
  }
  const uint64_t start = o.resume ? o.resume->last.sequence : 0;
  for (size_t i = 0; i < query.terms.size(); ++i) {
    const uint64_t expected = query.document_frequencies[i];
    // Sequences 0 and 1 both use the plain open; from 2 upward the stream is positioned at the
    // resume sequence.
    auto stream = start >= 2 ? index::text::TextTermStream::open_at(db, query.index.id, query.terms[i], expected, start)
                             : index::text::TextTermStream::open(db, query.index.id, query.terms[i], expected);
    if (!stream) return engine_failure(std::move(stream.error()));
    // Streams are pushed in term order, so a position stored in a match group is also the index of
    // its stream.
    state.streams.push_back({std::move(*stream), std::nullopt, false});
  }
  state.collection = query.index.collection;
  // Eight terms still fit; a ninth clears the flag.
  state.frequencies_fit = state.streams.size() <= 8;
  state.match_mode = static_cast<uint8_t>(query.mode);
  return DriverCursor(std::move(state));
}

QueryResult<DriverCursor> open_vector_entries(database::Database& db, const catalog::IndexDescriptor& index,
                                              Bytes prefix, std::optional<uint64_t> record_length) {
  // No resume point is taken, so the walk begins at the prefix each time it is opened.
  auto cursor = primary_cursor(db, prefix);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return DriverCursor(VectorEntriesState{index, std::move(*cursor), std::move(prefix), record_length});
}

QueryResult<DriverCursor> open_vamana(database::Database& db, const catalog::IndexDescriptor& index) {
  Bytes prefix = index::vector::vamana_node_prefix(index.id);
  // The seek comes before the descriptor check, so a store error is reported ahead of a damaged
  // descriptor.
  auto cursor = primary_cursor(db, prefix);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  const uint64_t dimension = index.kind.dimension();
  if (index.family != catalog::IndexFamily::VamanaGraph || !index.kind.is_vector() || dimension < 1 ||
      dimension > catalog::MAX_VECTOR_DIMENSION) {
    return damaged("vamana graph descriptor family/kind");
  }
  // The expected record length follows from the dimension: 128 gives 142.
  return DriverCursor(VectorEntriesState{index, std::move(*cursor), std::move(prefix), dimension + 14});
}

// A big-endian u32 of a resume point's payload at `at`.
uint32_t be32_at(const Bytes& payload, size_t at) {
  uint32_t v = 0;
  // The caller must have checked that four bytes exist from `at` on. Bytes 00 00 01 02 give 258.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | payload[at + i];
  return v;
}

QueryResult<DriverCursor> open_spatial(database::Database& db, const PreparedDriver::Spatial& d,
                                       const DriverOpening& o) {
  // No seek happens here; the state holds the database pointer and the prefix for the later steps.
  SpatialState state{{&db, d.index, index::spatial::index_posting_prefix(d.index.id)}, d.area, d.ranges, d.filter};
  if (o.resume && o.resume->kind == kResumeHilbert && !d.ranges.empty()) {
    if (o.resume->payload.size() != 4) return damaged("resume point payload");
    const uint32_t h = be32_at(o.resume->payload, 0);
    // The search relies on ranges in ascending order. With 10..20 and 30..40, a resume at 35 picks
    // index 1 and a resume key inside it; 25 also picks index 1 but walks that range from its
    // start; 50 gives index 2, past the last range, so nothing is left.
    const auto at = std::ranges::find_if(d.ranges, [&](const index::spatial::HilbertRange& r) { return r.hi >= h; });
    state.walk.range_index = static_cast<uint64_t>(at - d.ranges.begin());
    if (at != d.ranges.end() && at->lo <= h) {
      state.walk.resume_key = index::spatial::point_posting_key(d.index.id, h, o.resume->last.sequence);
    }
  }
  return DriverCursor(std::move(state));
}

// The walk is borrowed as it stands; a page that resumes after a distance
// passes the items the previous page handed out.
QueryResult<DriverCursor> open_nearest(database::Database& db, const PreparedDriver::Nearest& d,
                                       const DriverOpening& o) {
  if (!o.nearest_walk) return damaged("nearest walk missing from prepared query");
  if (o.resume && o.resume->kind == kResumeDistance) {
    // The length is checked before be32_at reads at offsets 0 and 4.
    if (o.resume->payload.size() != 8) return damaged("resume point payload");
    const uint64_t bits = uint64_t{be32_at(o.resume->payload, 0)} << 32 | be32_at(o.resume->payload, 4);
    // The entity goes along with the distance so that items at an equal distance can be told
    // apart.
    o.nearest_walk->resume_after(std::bit_cast<double>(bits), o.resume->last.collection.value,
                                 o.resume->last.sequence);
  }
  return DriverCursor(NearestState{d.filter, &db, o.nearest_walk, d.index.id});
}

QueryResult<DriverCursor> open_geometry(database::Database& db, const PreparedDriver::Geometry& d, DriverOpening& o) {
  // The set of seen entities is moved out of the opening, which is why this function takes it by
  // non-const reference.
  GeometryState state{{&db, d.index, index::spatial::geometry_posting_prefix(d.index.id)}, d.cover.ranges,
                      d.cover.box, std::move(o.seen)};
  const auto& cells = d.cover.ranges;
  if (o.resume && o.resume->kind == kResumeCell && !cells.empty()) {
    if (o.resume->payload.size() != 5) return damaged("resume point payload");
    const uint8_t level = o.resume->payload[0];
    const uint32_t cell = be32_at(o.resume->payload, 1);
    // With level 3 cells 5..9 and 20..25 and level 4 cells 40..50, a resume at level 3 cell 22
    // stops at index 1 and continues inside it. Cell 12 also stops at index 1, but before its
    // first cell, so no resume key is set. Cell 30 moves on to index 2.
    size_t i = 0;
    // Coarser levels come first and are passed over; a finer one stops the scan.
    while (i < cells.size() && (cells[i].level < level || (cells[i].level == level && cells[i].last < cell))) ++i;
    state.walk.range_index = i;
    if (i < cells.size() && cells[i].level == level && cells[i].first <= cell) {
      state.walk.resume_key = index::spatial::geometry_posting_key(d.index.id, level, cell, o.resume->last.sequence);
    }
  }
  return DriverCursor(std::move(state));
}

QueryResult<DriverCursor> open_keys(database::Database& db, const PreparedDriver::Keys& d, const DriverOpening& o) {
  Bytes prefix = catalog::keyspace_prefix(catalog::tag::EXTERNAL_KEY, o.collection);
  // Unlike open_scalar, an empty range still opens its cursor; the flag passed to the state
  // records that the range is empty.
  const bool empty = std::holds_alternative<ScalarKeyRange::Empty>(d.range.span());
  // The resume key itself is the start, so its entry is met again if it still exists.
  Bytes start = o.resume && o.resume->kind == kResumeExternalKey ? joined(prefix, o.resume->payload)
                                                                  : joined(prefix, d.range.ascending_start());
  auto cursor = primary_cursor(db, start);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::optional<uint64_t> proved;
  // Only a Range counts as proved here; an Exact span leaves the filter unset, unlike in
  // open_scalar.
  if (d.filter && std::holds_alternative<ScalarKeyRange::Range>(d.range.span())) proved = d.filter;
  return DriverCursor(KeysState{proved, d.range, std::move(*cursor), std::move(prefix), o.collection,
                                (o.execution_flags & execution_flag::KEEP_EXTERNAL_KEYS) != 0, empty});
}

QueryResult<DriverCursor> open_graph(const PreparedDriver::Graph& d, const DriverOpening& o) {
  // Both a filter number beyond the slots and a slot without a result are refused, since the
  // result is dereferenced next.
  if (d.filter >= o.graph_results.size() || !o.graph_results[d.filter]) {
    return damaged("missing prepared graph result");
  }
  const GraphResult& result = *o.graph_results[d.filter];
  // Edges are kept only if the flag asks for them and the search recorded them.
  const bool keep_edges = (o.execution_flags & execution_flag::KEEP_GRAPH_EDGES) != 0 && result.edges;
  GraphState state;
  for (size_t i = 0; i < result.entities.size(); ++i) {
    const store::EntityId& e = result.entities[i];
    if (e.collection.value != o.collection) continue;
    // Entities up to and including the resume row are dropped here, so this cursor does not yield
    // that row again. Each entity is compared on its own, so the test does not depend on the order
    // of the list.
    if (o.resume && std::pair(e.collection.value, e.sequence) <=
                        std::pair(o.resume->last.collection.value, o.resume->last.sequence)) {
      continue;
    }
    index::graph::ReachingEdgeRef edge;
    // Edges run parallel to the entities, so the index is the one in the unfiltered list. An
    // entity beyond the end of the edge list keeps an empty reference.
    if (keep_edges && i < result.edges->size()) edge = (*result.edges)[i];
    state.results.push_back({e, std::move(edge)});
  }
  return DriverCursor(std::move(state));
}

}  // namespace

QueryResult<DriverCursor> open_candidate_driver(database::Database& db, const PreparedDriver& driver,
                                                DriverOpening o) {
  // From here on a non-null resume pointer means there is a position to continue from, and the
  // open functions test only the pointer.
  if (o.resume && o.resume->kind == ResumePoint::kNone) o.resume = nullptr;
  return std::visit(
      [&](const auto& d) -> QueryResult<DriverCursor> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PreparedDriver::Entities>) return open_entities(db, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Membership>) return open_membership(d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Scalar>) return open_scalar(db, d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Text>) return open_text(db, d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::ExactVector>) {
          Bytes prefix = index::vector::exact_vector_prefix(d.index.id);
          auto cursor = primary_cursor(db, prefix);
          if (!cursor) return std::unexpected(std::move(cursor.error()));
          // The missing-row walk starts out unset; add_missing_vector_walk fills it in when it is
          // needed.
          return DriverCursor(ExactVectorState{d.index, std::nullopt, std::move(*cursor), std::move(prefix)});
        }
        if constexpr (std::is_same_v<D, PreparedDriver::QuantizedVector>) {
          return open_vector_entries(db, d.index, index::vector::quantized_vector_prefix(d.index.id), std::nullopt);
        }
        if constexpr (std::is_same_v<D, PreparedDriver::VamanaVector>) return open_vamana(db, d.index);
        if constexpr (std::is_same_v<D, PreparedDriver::Keys>) return open_keys(db, d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Graph>) return open_graph(d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Spatial>) return open_spatial(db, d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Geometry>) return open_geometry(db, d, o);
        if constexpr (std::is_same_v<D, PreparedDriver::Nearest>) return open_nearest(db, d, o);
      },
      driver.value);
}

QueryResult<DriverCursor> add_missing_vector_walk(DriverCursor cursor, database::Database& db) {
  // The pointer refers into `cursor`, so the cursor must not be moved before the last use of it.
  auto* exact = std::get_if<ExactVectorState>(&cursor.state());
  if (!exact) return cursor;
  auto may_be_missing = database::index_field_may_be_missing(db, exact->index);
  if (!may_be_missing) return std::unexpected(std::move(may_be_missing.error()));
  // If every row must have the field, no row can lack a vector and the second walk would find
  // nothing.
  if (!*may_be_missing) return cursor;
  Bytes row_prefix = catalog::keyspace_prefix(catalog::tag::ROW, exact->index.collection);
  auto rows = primary_cursor(db, row_prefix);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // A second cursor over the locators, separate from the main one, lets the row walk recognise
  // rows that have a locator without moving the main walk.
  auto skips = primary_cursor(db, exact->locator_prefix);
  if (!skips) return std::unexpected(std::move(skips.error()));
  exact->missing_rows.reset();
  exact->missing_rows.emplace(MissingRowWalk{std::nullopt, std::move(*rows), std::move(row_prefix),
                                             std::move(*skips), exact->locator_prefix});
  return cursor;
}

std::optional<Bytes> scalar_resume_key(uint64_t index, const ScalarKeyRange& range, const ResumePoint& resume) {
  if (resume.kind == kResumeScalarKey) {
    return index::scalar::scalar_posting_key(index, resume.payload, resume.last.sequence);
  }
  if (resume.kind == kResumeExact) {
    // Kind 0 carries no key, so the key comes from the range, which is possible only when the
    // range holds a single one.
    if (const auto* exact = std::get_if<ScalarKeyRange::Exact>(&range.span())) {
      return index::scalar::scalar_posting_key(index, exact->key, resume.last.sequence);
    }
  }
  return std::nullopt;
}

std::optional<Bytes> scalar_resume_key_descending(uint64_t index, const ResumePoint& resume) {
  // A kind 0 point over an Exact range loses nothing here: open_scalar falls back to
  // descending_start, which is the same place, above all postings of that key.
  if (resume.kind != kResumeScalarKey) return std::nullopt;
  return above_postings_of(index, resume.payload);
}

}  // namespace dravino::engine::query::cursors
