/*
 * Takes one node's adjacency entries through a chain of tests into the frontier of the current
 * level. Each entry is charged and counted, dropped if its far end is already reached, then put to
 * the edge filters and the node test before it is pushed. Incoming edges that need properties wait
 * in a list until the cursor is gone. The reached set must stay sorted, since it is searched by
 * bisection, and the edge work counter belongs to the caller and runs on across calls.
 */
#include "core/engine/index/graph/bfs.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "core/engine/database/database.h"
#include "core/engine/index/graph/adjacency_cursor.h"
#include "core/engine/index/graph/edge_properties.h"

namespace dravino::engine::index::graph {

namespace {

using store::BudgetResource;
using run::QueryError;
using run::QueryResult;

// Call only on a failed result: the error is moved out of it.
template <typename T>
std::unexpected<QueryError> engine_failure(Result<T>& r) {
  return std::unexpected(QueryError::from_engine(std::move(r.error())));
}

// The sign of (member - filter value); none for a pairing that does not
// compare, NaN included.
std::optional<std::partial_ordering> compare_member(const JsonValue& member, const EdgePropertyFilter::Value& value) {
  constexpr uint64_t kSignedEnd = uint64_t{1} << 63;
  const auto as_double = [](const JsonValue& j) { return j.get<double>(); };
  return std::visit(
      [&](const auto& v) -> std::optional<std::partial_ordering> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          if (!member.is_string()) return std::nullopt;
          const auto& text = member.get_ref<const std::string&>();
          // Compared as unsigned bytes, so that 0xC3 sorts after 'z' (0x7A) whether or not plain
          // char is signed.
          const auto* a = reinterpret_cast<const unsigned char*>(text.data());
          const auto* b = reinterpret_cast<const unsigned char*>(v.data());
          return std::lexicographical_compare_three_way(a, a + text.size(), b, b + v.size());
        } else if constexpr (std::is_same_v<V, bool>) {
          if (!member.is_boolean()) return std::nullopt;
          return member.get<bool>() <=> v;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          // Unsigned numbers count as integers too, so they are kept out here and get their own
          // range check below.
          if (member.is_number_integer() && !member.is_number_unsigned()) return member.get<int64_t>() <=> v;
          // Only values below 2^63 fit the signed type; 2^63 itself would turn negative in the
          // cast, so it goes on to the comparison as doubles.
          if (member.is_number_unsigned() && member.get<uint64_t>() < kSignedEnd) {
            return static_cast<int64_t>(member.get<uint64_t>()) <=> v;
          }
          if (!member.is_number()) return std::nullopt;
          // Reached by fractions and by integers too large for the signed type: 2.5 against 2
          // gives greater.
          return as_double(member) <=> static_cast<double>(v);
        } else {
          if (!member.is_number()) return std::nullopt;
          return as_double(member) <=> v;
        }
      },
      value);
}

bool filter_holds(const JsonValue& properties, const EdgePropertyFilter& filter) {
  const auto member = properties.find(std::string(filter.property));
  // A missing property fails every operator, NotEqual included.
  if (member == properties.end()) return false;
  const auto order = compare_member(*member, filter.value);
  // Must come before the switch: an unordered result is also != 0, so NaN would otherwise satisfy
  // NotEqual. Text against an Int filter fails here in the same way.
  if (!order || *order == std::partial_ordering::unordered) return false;
  using Op = EdgePropertyFilter::Op;
  switch (filter.op) {
    case Op::Equal: return *order == 0;
    case Op::NotEqual: return *order != 0;
    case Op::Less: return *order < 0;
    case Op::LessOrEqual: return *order <= 0;
    case Op::Greater: return *order > 0;
    case Op::GreaterOrEqual: return *order >= 0;
  }
  return false;
}

bool is_reached(std::span<const store::EntityId> reached, const store::EntityId& entity) {
  return std::binary_search(reached.begin(), reached.end(), entity, entity_before);
}

// One unit of edge work: the counter may not wrap, and the unit that would
// pass the limit ends the search.
QueryResult<void> count_edge_work(uint64_t& edge_work, uint64_t limit) {
  // With the limit at the largest 64-bit value the test below could never fire before the counter
  // wrapped, so this one stops it.
  if (edge_work == std::numeric_limits<uint64_t>::max()) {
    return std::unexpected(QueryError::database(Error::invalid_input("BFS edge work overflow")));
  }
  // Compares the count before this unit: with a limit of 3, units one to three see 0, 1 and 2 and
  // pass, and the fourth sees 3 and fails.
  if (edge_work++ >= limit) {
    return std::unexpected(QueryError::database(Error::invalid_input("BFS edge work limit exceeded")));
  }
  return {};
}

QueryResult<void> charge_edge_read(const BfsEdgeSpec& spec, run::BudgetMeter& meter) {
  if (auto r = meter.check(spec.step); !r) return r;
  return meter.add(BudgetResource::GraphEdges, 1);
}

// An incoming entry under filters or kept edges: its properties live in the
// primary entry, read after the walk.
struct DeferredEdge {
  catalog::EdgeKey key;
  uint64_t edge_id = 0;
  store::EntityId other_end;
};

}  // namespace

bool edge_properties_match(const JsonValue& properties, std::span<const EdgePropertyFilter> filters) {
  if (filters.empty()) return true;
  // At least one filter exists by now, and without members none could hold.
  if (!properties.is_object() || properties.empty()) return false;
  return std::ranges::all_of(filters, [&](const EdgePropertyFilter& f) { return filter_holds(properties, f); });
}

Result<void> BfsFrontier::push(store::EntityId entity, ReachingEdgeRef edge) {
  const uint32_t ordinal = next_ordinal_;
  // Stops at the maximum instead of wrapping, since a wrapped ordinal would sort a late push ahead
  // of the first one.
  if (next_ordinal_ != std::numeric_limits<uint32_t>::max()) ++next_ordinal_;
  const auto visited_limit = [] { return std::unexpected(Error::invalid_input("BFS visited limit exceeded")); };
  // A full, sorted list can answer by bisection alone: a held entity changes nothing, a new one is
  // over the bound. With a bound of 0 the very first push fails here.
  if (compacted_ && entries_.size() >= bound_) {
    const bool held = std::ranges::binary_search(entries_, entity, entity_before, &Entry::entity);
    if (!held) return visited_limit();
    return {};
  }
  entries_.push_back(Entry{entity, std::move(edge), ordinal});
  compacted_ = false;
  // With a bound of 3, pushing A, B, A, C makes four entries; compacting leaves three and the push
  // succeeds. A, B, C, D stays at four and fails.
  if (entries_.size() > bound_) {
    compact();
    if (entries_.size() > bound_) return visited_limit();
  }
  return {};
}

void BfsFrontier::compact() {
  if (!compacted_) {
    std::ranges::sort(entries_, [](const Entry& a, const Entry& b) {
      if (a.entity != b.entity) return entity_before(a.entity, b.entity);
      // The sort is not stable, so the ordinal is what puts an entity's first push at the front of
      // its run, where unique keeps it.
      return a.ordinal < b.ordinal;
    });
    const auto repeats = std::ranges::unique(entries_, {}, &Entry::entity);
    entries_.erase(repeats.begin(), repeats.end());
  }
  compacted_ = true;
}

void merge_reached(std::vector<store::EntityId>& reached, std::span<const store::EntityId> added,
                   std::vector<store::EntityId>& scratch) {
  if (added.empty()) return;
  scratch.clear();
  scratch.reserve(reached.size() + added.size());
  // On a tie the new entity goes first: the two lists never share one.
  std::ranges::merge(added, reached, std::back_inserter(scratch), entity_before);
  // A span taken over the old reached set now looks into scratch, which the next merge clears, so
  // take a new one after each merge.
  std::swap(reached, scratch);
}

QueryResult<void> bfs_admit_edge(const BfsEdgeSpec& spec, JsonValue properties, const catalog::EdgeKey& key,
                                 uint64_t edge_id, store::EntityId other_end, BfsFrontier& frontier,
                                 TraversalNodeTest& node_test) {
  // A rejected edge is a success with nothing pushed; the node test is not run for it.
  if (!edge_properties_match(properties, spec.filters)) return {};
  auto admitted = node_test.test(other_end.sequence, other_end.collection.value);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  if (!*admitted) return {};
  ReachingEdgeRef edge;
  // The properties are moved away only here, after the filters have read them; without keep_edges
  // the entry carries a null edge.
  if (spec.keep_edges) edge = std::make_shared<const ReachingEdge>(ReachingEdge{key, edge_id, std::move(properties)});
  if (auto r = frontier.push(other_end, std::move(edge)); !r) return engine_failure(r);
  return {};
}

QueryResult<void> bfs_expand(const BfsEdgeSpec& spec, database::Database& db, store::EntityId node, uint8_t direction,
                             std::span<const store::EntityId> reached, BfsFrontier& frontier, uint64_t& edge_work,
                             TraversalNodeTest& node_test) {
  run::BudgetMeter& meter = node_test.meter();
  const bool needs_properties = spec.needs_properties();
  std::vector<DeferredEdge> deferred;
  {
    auto cursor = AdjacencyCursor::with_header(db, spec.header, node, direction, spec.context, spec.edge_type);
    if (!cursor) return engine_failure(cursor);
    while (true) {
      auto entry = cursor->next();
      // Charged before the result is looked at, so a budget stop wins over a read error. A node
      // with three edges costs four charges but three units of edge work.
      if (auto r = charge_edge_read(spec, meter); !r) return r;
      if (!entry) return engine_failure(entry);
      if (!*entry) break;
      if (auto r = count_edge_work(edge_work, spec.edge_work_limit); !r) return r;
      auto decoded = cursor->decode_entry(**entry);
      if (!decoded) return engine_failure(decoded);
      // Reached ends are dropped before any decoding of properties or node test, though their work
      // is already counted. Repeats within the level are left to the frontier.
      if (is_reached(reached, decoded->other_end)) continue;
      if (!needs_properties) {
        auto admitted = node_test.test(decoded->other_end.sequence, decoded->other_end.collection.value);
        if (!admitted) return std::unexpected(std::move(admitted.error()));
        if (!*admitted) continue;
        if (auto r = frontier.push(decoded->other_end, nullptr); !r) return engine_failure(r);
      } else if (decoded->value) {
        auto properties = decode_edge_properties(*decoded->value);
        if (!properties) return engine_failure(properties);
        if (auto r = bfs_admit_edge(spec, std::move(*properties), decoded->edge, decoded->edge_id,
                                    decoded->other_end, frontier, node_test);
            !r) {
          return r;
        }
      } else {
        deferred.push_back(DeferredEdge{decoded->edge, decoded->edge_id, decoded->other_end});
      }
    }
  }
  for (const DeferredEdge& edge : deferred) {
    // The budget is checked before the work is counted, so an interrupt is reported ahead of the
    // edge work limit.
    if (auto r = meter.check(spec.step); !r) return r;
    if (auto r = count_edge_work(edge_work, spec.edge_work_limit); !r) return r;
    if (auto r = charge_edge_read(spec, meter); !r) return r;
    // The key already runs from source to destination, as the primary entry needs, and the edge id
    // tells parallel edges apart.
    auto value = db.read_primary_edge(edge.key, edge.edge_id);
    if (!value) return engine_failure(value);
    auto properties = decode_edge_properties(*value);
    if (!properties) return engine_failure(properties);
    if (auto r = bfs_admit_edge(spec, std::move(*properties), edge.key, edge.edge_id, edge.other_end, frontier,
                                node_test);
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace dravino::engine::index::graph
