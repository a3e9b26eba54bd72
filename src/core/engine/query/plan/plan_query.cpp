/*
 * Compiles a typed query into a PreparedQuery, refusing at the first rule it breaks. plan_query
 * drives the steps in a fixed order: each filter is compiled at its own position, scalar filters
 * on one index are folded, then the order, the projection and the reaching-edge rule are handled,
 * and the driver is chosen last from the finished parts. Filter positions never shift on the way,
 * because the caller's driver choice and the graph filters refer to them. The compile helpers
 * return either a compiled part or an error, which plan_query passes on unchanged.
 */
#include "core/engine/query/plan/plan_query.h"

#include <array>
#include <string_view>

#include "core/engine/database/database.h"
#include "core/engine/database/requested_collection.h"
#include "core/engine/index/spatial/region.h"
#include "core/engine/index/spatial/spatial_descriptors.h"
#include "core/engine/query/geometry_filter.h"
#include "core/engine/query/plan/driver_choice.h"
#include "core/engine/query/point_filter_leaf.h"
#include "core/engine/query/scalar_filter.h"
#include "core/engine/store/binary_json.h"

namespace dravino::engine::query::plan {

using cursors::NodePredicate;
using cursors::PreparedFilter;
using run::QueryResult;

namespace {

// Counted in bytes and inclusive: a name of 128 bytes passes and one of 129 is refused. For a
// projected edge property the prefix counts too.
constexpr size_t kMaxNameBytes = 128;
constexpr size_t kMaxProjection = 64;
constexpr size_t kMaxJsonEqualityBytes = 1'048'576;
constexpr uint64_t kMaxBooleanLeaves = 64;
constexpr std::array<std::string_view, 4> kReservedNames = {"_id", "_key", "__zq_key", "_collection"};
constexpr std::string_view kEdgePrefix = "@edge.";

// Returns a bare `std::unexpected`, which converts to a QueryResult of any value type, so every
// helper below can return it directly.
std::unexpected<run::QueryError> plan_refusal(std::string_view text) {
  return run::query_failure(Error::invalid_input(text));
}

// The match is exact and case-sensitive.
bool reserved(std::string_view name) { return std::ranges::find(kReservedNames, name) != kReservedNames.end(); }

// Only fetches the descriptor and does not look at its state. Callers test the family first and
// call check_ready afterwards, so an index of the wrong family is reported as such even while it
// is not ready.
QueryResult<catalog::IndexDescriptor> ready_descriptor(database::Database& db, uint64_t index) {
  auto d = db.cached_index_descriptor(index);
  if (!d) return run::query_failure(std::move(d.error()));
  return std::move(*d);
}

QueryResult<void> check_ready(const catalog::IndexDescriptor& d) {
  if (d.lifecycle.state != catalog::IndexState::Ready) return plan_refusal("query index is not ready");
  return {};
}

// Looks at radius areas only; another kind of area passes untouched. The finite test also catches
// NaN, which would slip through the comparison with 0. A radius of 0 is accepted, -1 is refused.
QueryResult<void> check_radius(const index::spatial::PointFilter& filter) {
  const auto* r = std::get_if<index::spatial::PointFilter::Radius>(&filter.area);
  if (r && (!std::isfinite(r->metres) || r->metres < 0)) {
    return plan_refusal("point radius must be finite and non-negative");
  }
  return {};
}

// Accepts only predicates that index entries alone can decide: an equality becomes a key, and
// other scalar filters and point areas become ranges or areas with an unbuilt set, which
// prepare_membership_sets fills before the first candidate. Every other kind is refused with its
// own reason.
QueryResult<NodePredicate> compile_node_predicate(database::Database& db, const QueryFilter& filter) {
  if (const auto* s = std::get_if<QueryFilter::Scalar>(&filter.value)) {
    auto d = ready_descriptor(db, s->index);
    if (!d) return std::unexpected(std::move(d.error()));
    if (d->family != catalog::IndexFamily::Scalar) return plan_refusal("a traversal node predicate requires a scalar index");
    if (auto r = check_ready(*d); !r) return std::unexpected(std::move(r.error()));
    // This has to be refused before compiling, since a range over the shared nullish key would
    // match NULL and MISSING alike.
    if (std::holds_alternative<ScalarFilter::IsNull>(s->filter.value) ||
        std::holds_alternative<ScalarFilter::IsMissing>(s->filter.value)) {
      return plan_refusal(
          "a traversal node predicate cannot be IS NULL or IS MISSING: NULL and MISSING share one nullish index key "
          "and only the row tells them apart, and GRAPH_CONTRACT 4.3 forbids a row read for a per-hop predicate");
    }
    // Equality is split off because one key is enough to test it. It carries no membership set, so
    // it costs no postings scan during preparation and cannot overflow there.
    if (const auto* eq = std::get_if<ScalarFilter::Eq>(&s->filter.value)) {
      auto key = compile_scalar_predicate(d->kind, eq->value);
      if (!key) return std::unexpected(std::move(key.error()));
      return NodePredicate{NodePredicate::Equal{std::move(*d), std::move(*key)}};
    }
    auto range = compile_scalar_filter(d->kind, s->filter);
    if (!range) return std::unexpected(std::move(range.error()));
    // The set starts as Unbuilt, which is the mark build_node_predicate_sets looks for; planning
    // itself collects no postings here.
    return NodePredicate{NodePredicate::Scalar{std::move(*d), {membership::MembershipSet::Unbuilt{}}, std::move(*range)}};
  }
  if (const auto* p = std::get_if<QueryFilter::Point>(&filter.value)) {
    auto d = ready_descriptor(db, p->index);
    if (!d) return std::unexpected(std::move(d.error()));
    if (d->family != catalog::IndexFamily::SpatialPoint) {
      return plan_refusal("a traversal node predicate requires a spatial-point index");
    }
    if (auto r = check_ready(*d); !r) return std::unexpected(std::move(r.error()));
    if (auto r = index::spatial::check_point_descriptor(*d); !r) return run::query_failure(std::move(r.error()));
    if (auto r = check_radius(p->filter); !r) return std::unexpected(std::move(r.error()));
    return NodePredicate{NodePredicate::Point{std::move(*d), {membership::MembershipSet::Unbuilt{}}, p->filter}};
  }
  // Scalar and Point have returned above, so this visit only picks the refusal text. The final
  // branch catches the remaining kinds, which are the boolean sets; a new filter kind would land
  // there too and be described as one.
  return std::visit(
      [](const auto& f) -> QueryResult<NodePredicate> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, QueryFilter::JsonEquality>) {
          return plan_refusal(
              "a traversal node predicate cannot be a JSON equality: it has no index and is answered from the row");
        } else if constexpr (std::is_same_v<F, QueryFilter::Graph>) {
          return plan_refusal(
              "a traversal node predicate cannot be another traversal: a nested traversal is not an atomic this "
              "engine has");
        } else if constexpr (std::is_same_v<F, QueryFilter::Geometry>) {
          return plan_refusal(
              "a traversal node predicate cannot be a geometry predicate: a geometry posting's box is a candidate "
              "test and the refine reads the row, which GRAPH_CONTRACT 4.3 forbids per hop");
        } else if constexpr (std::is_same_v<F, QueryFilter::Text>) {
          return plan_refusal(
              "a traversal node predicate cannot be a text search: a term merge is a document stream, not a "
              "membership set");
        } else if constexpr (std::is_same_v<F, QueryFilter::Key>) {
          return plan_refusal(
              "a traversal node predicate cannot be a key range: the external-key mapping is a driver's keyspace, "
              "not a predicate on a node");
        } else {
          return plan_refusal(
              "a traversal node predicate cannot be a boolean set: a union, a complement or a semi-join set is built "
              "over the whole collection, which is work a bounded traversal must not do per hop");
        }
      },
      filter.value);
}

// Compiles a traversal; `position` is the filter's index in the query and is stored with it.
// Folding replaces entries in place instead of erasing them, which keeps that index valid.
QueryResult<PreparedFilter> compile_graph_filter(database::Database& db, const GraphFilter& g, uint64_t position) {
  if (g.node_predicates.size() > kMaxQueryFilters) {
    return plan_refusal("a traversal's node predicates exceed the filter limit");
  }
  // The values are matched to members by order alone, so a change to the member order of
  // PreparedFilter::Graph must be repeated here. The empty braces hold the place of the node
  // predicates, appended below in the caller's order.
  PreparedFilter::Graph out{g.start,       g.direction,   g.context,     g.edge_type,   g.min_depth,
                            g.max_depth,   g.max_visited, g.max_edge_work, g.max_results, g.include_start,
                            g.edge_predicates, {},        position};
  for (const QueryFilter& predicate : g.node_predicates) {
    auto compiled = compile_node_predicate(db, predicate);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    out.node_predicates.push_back(std::move(*compiled));
  }
  return PreparedFilter{std::move(out)};
}

QueryResult<PreparedFilter> compile_json_equality(const QueryFilter::JsonEquality& j,
                                                  const catalog::CollectionInfo& info) {
  // Reserved names are refused here, before the column lookup, which would otherwise take one for
  // an undeclared extra.
  if (j.field.empty() || j.field.size() > kMaxNameBytes || reserved(j.field)) {
    return plan_refusal("invalid JSON equality field");
  }
  // The encoding serves only as a test: it shows that the value can be encoded and how large it
  // gets. The buffer is then dropped and the filter keeps the value itself.
  std::vector<uint8_t> encoded;
  if (auto r = store::encode_binary_json(encoded, j.value, 0); !r) {
    return run::query_failure(r.error().invalid_input());
  }
  if (encoded.size() > kMaxJsonEqualityBytes) return plan_refusal("JSON equality value exceeds 1 MiB");
  auto column = std::ranges::find(info.columns, j.field, &store::Column::name);
  // A field with no declared column is allowed as an extra, so only a column that exists with
  // another kind is refused. For example, a field `tags` passes when it is undeclared or declared
  // as Json, but not when it is declared with another kind.
  if (column != info.columns.end() && column->kind != store::Kind::Json) {
    return plan_refusal("JSON equality requires a Json field or an undeclared extra");
  }
  return PreparedFilter{PreparedFilter::JsonEquality{j.field, j.value}};
}

QueryResult<PreparedFilter> compile_geometry_filter(database::Database& db, uint32_t collection,
                                                    const QueryFilter::Geometry& g) {
  auto d = ready_descriptor(db, g.index);
  if (!d) return std::unexpected(std::move(d.error()));
  if (d->collection != collection) return plan_refusal("query index belongs to another collection");
  // A point index would fail the next test anyway; it is singled out for a message that names the
  // likely mix-up.
  if (d->family == catalog::IndexFamily::SpatialPoint) {
    return plan_refusal("a Geometry filter requires a spatial geometry index, not a point index");
  }
  if (d->family != catalog::IndexFamily::SpatialGeometry) {
    return plan_refusal("a Geometry filter requires a spatial geometry index");
  }
  if (auto r = check_ready(*d); !r) return std::unexpected(std::move(r.error()));
  if (auto r = index::spatial::check_geometry_descriptor(*d); !r) return run::query_failure(std::move(r.error()));
  // The box is computed only to surface an error in the predicate at planning time. Its value is
  // discarded and the filter carries the predicate.
  if (auto box = geometry_filter_box(g.predicate); !box) return std::unexpected(std::move(box.error()));
  return PreparedFilter{PreparedFilter::Geometry{std::move(*d), g.predicate}};
}

// Names the outermost boolean kind only; whatever is nested inside does not affect the label.
// Kinds without a name of their own here get "set".
std::string boolean_label(const QueryFilter& f) {
  if (std::holds_alternative<QueryFilter::Union>(f.value)) return "union";
  if (std::holds_alternative<QueryFilter::Intersection>(f.value)) return "intersection";
  if (std::holds_alternative<QueryFilter::Complement>(f.value)) return "complement";
  return "set";
}

// Dispatches on the filter kind at compile time. `position` matters only to graph filters and
// `info` only to JSON equality. Everything not named in a branch is taken for a boolean filter.
QueryResult<PreparedFilter> compile_filter(database::Database& db, uint32_t collection, const QueryFilter& filter,
                                           uint64_t position, const catalog::CollectionInfo& info) {
  return std::visit(
      [&](const auto& f) -> QueryResult<PreparedFilter> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, QueryFilter::Scalar>) {
          auto d = resolve_scalar_index(db, collection, f.index);
          if (!d) return std::unexpected(std::move(d.error()));
          auto range = compile_scalar_filter(d->kind, f.filter);
          if (!range) return std::unexpected(std::move(range.error()));
          return PreparedFilter{PreparedFilter::Scalar{std::move(*d), std::move(*range), false}};
        } else if constexpr (std::is_same_v<F, QueryFilter::JsonEquality>) {
          return compile_json_equality(f, info);
        } else if constexpr (std::is_same_v<F, QueryFilter::Graph>) {
          return compile_graph_filter(db, f, position);
        } else if constexpr (std::is_same_v<F, QueryFilter::Point>) {
          auto p = prepare_point_filter(db, collection, f.index, f.filter);
          if (!p) return std::unexpected(std::move(p.error()));
          return PreparedFilter{PreparedFilter::Point{std::move(p->filter), std::move(p->index)}};
        } else if constexpr (std::is_same_v<F, QueryFilter::Geometry>) {
          return compile_geometry_filter(db, collection, f);
        } else if constexpr (std::is_same_v<F, QueryFilter::Text>) {
          auto t = index::text::prepare_text_query(db, collection, f.index, f.query, f.mode);
          if (!t) return std::unexpected(std::move(t.error()));
          return PreparedFilter{PreparedFilter::Text{std::move(*t)}};
        } else if constexpr (std::is_same_v<F, QueryFilter::Key>) {
          return PreparedFilter{PreparedFilter::Key{ScalarKeyRange::from_bounds(f.lower, f.upper)}};
        } else {
          // The whole `filter` is passed instead of `f`, because the boolean compiler takes the
          // variant and inspects its kind itself.
          auto tree = compile_boolean_filter(db, collection, filter, false, 1);
          if (!tree) return std::unexpected(std::move(tree.error()));
          // Leaves are counted over the compiled tree, so nesting does not get round the limit: a
          // union of two intersections with 32 leaves each passes at 64, and one more leaf is
          // refused.
          if (count_boolean_leaves(*tree) > kMaxBooleanLeaves) {
            return plan_refusal("a boolean filter has more than 64 leaves");
          }
          return PreparedFilter{PreparedFilter::Boolean{std::move(*tree), boolean_label(filter)}};
        }
      },
      filter.value);
}

// The tighter of two lower (or two upper) bounds: an unbounded side yields,
// on equal keys the excluded bound wins.
KeyBound tighter(const KeyBound& a, const KeyBound& b, bool lower) {
  if (a.kind == KeyBound::Kind::Unbounded) return b;
  if (b.kind == KeyBound::Kind::Unbounded) return a;
  // Keys compare element by element, and a key that is a prefix of another sorts first.
  const auto order = std::lexicographical_compare_three_way(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
  if (order == 0) return a.kind == KeyBound::Kind::Excluded ? a : b;
  // For a lower bound the larger key is tighter, for an upper bound the smaller. With keys 5 and
  // 3, `order > 0` is true: as lower bounds it equals `lower` and 5 is returned, as upper bounds
  // it does not and 3 is returned.
  return (order > 0) == lower ? a : b;
}

// Returns the range that satisfies both inputs. The cases run from the most special to the most
// general, and each one relies on those above it having returned: by the last line both sides are
// known to be plain ranges.
ScalarKeyRange intersect_ranges(const ScalarKeyRange& a, const ScalarKeyRange& b) {
  using R = ScalarKeyRange;
  const auto& x = a.span();
  const auto& y = b.span();
  if (std::holds_alternative<R::Empty>(x) || std::holds_alternative<R::Empty>(y)) return R::Empty{};
  const bool x_nullish = std::holds_alternative<R::Null>(x) || std::holds_alternative<R::Missing>(x);
  const bool y_nullish = std::holds_alternative<R::Null>(y) || std::holds_alternative<R::Missing>(y);
  // Null and Missing are separate alternatives, so comparing the variant index suffices: Null with
  // Null stays Null, while Null with Missing, or with an exact key or a range, is Empty.
  if (x_nullish || y_nullish) return x.index() == y.index() ? a : R{R::Empty{}};
  const auto* ex = std::get_if<R::Exact>(&x);
  const auto* ey = std::get_if<R::Exact>(&y);
  if (ex && ey) return ex->key == ey->key ? a : R{R::Empty{}};
  // An exact key survives only if it lies inside the other side, which `position` reports as
  // equivalent. The exact side is returned because it is the narrower one: key 5 within 3 to 9
  // stays 5, and key 2 gives Empty.
  if (ex) return b.position(ex->key) == std::strong_ordering::equivalent ? a : R{R::Empty{}};
  if (ey) return a.position(ey->key) == std::strong_ordering::equivalent ? b : R{R::Empty{}};
  const auto& rx = std::get<R::Range>(x);
  const auto& ry = std::get<R::Range>(y);
  return R::from_bounds(tighter(rx.lower, ry.lower, true), tighter(rx.upper, ry.upper, false));
}

// Scalar filters on one index fold into one: the Filter choice's member,
// else the first, takes the intersection; the others point at it.
void fold_scalar_filters(std::vector<PreparedFilter>& filters, const run::DriverChoice& choice) {
  std::vector<uint64_t> seen;
  for (size_t first = 0; first < filters.size(); ++first) {
    const auto* s = std::get_if<PreparedFilter::Scalar>(&filters[first].value);
    // `seen` holds the ids of indexes already handled, so each index is gathered once, at its
    // first remaining scalar filter.
    if (!s || std::ranges::find(seen, s->index.id) != seen.end()) continue;
    const uint64_t id = s->index.id;
    seen.push_back(id);
    std::vector<size_t> members;
    for (size_t p = first; p < filters.size(); ++p) {
      const auto* m = std::get_if<PreparedFilter::Scalar>(&filters[p].value);
      if (m && m->index.id == id) members.push_back(p);
    }
    // A lone filter needs no folding and keeps its place and range, whether or not the driver
    // choice names it.
    if (members.size() < 2) continue;
    size_t target = members.front();
    // The caller's chosen filter has to stay a real Scalar filter, or the choice would point at a
    // Folded entry. With members at 0, 2 and 5 and a choice of position 2, the target is 2, and 0
    // and 5 become Folded{2}; without such a choice the target is 0.
    if (choice.kind == run::DriverChoice::Kind::Filter && std::ranges::find(members, choice.position) != members.end()) {
      target = choice.position;
    }
    // This reference stays valid through the loop, because the vector is not resized and the
    // target's own entry is skipped.
    auto& kept = std::get<PreparedFilter::Scalar>(filters[target].value);
    ScalarKeyRange range = kept.range;
    for (size_t p : members) {
      if (p == target) continue;
      // The range must be read before the next line replaces the variant that holds it.
      // Contradictory filters are not an error: exact keys 3 and 5 on one index leave an Empty
      // range.
      range = intersect_ranges(range, std::get<PreparedFilter::Scalar>(filters[p].value).range);
      filters[p].value = PreparedFilter::Folded{target};
    }
    kept.range = std::move(range);
  }
}

// Resolves the index an order needs and checks its arguments. It reads the typed query, not the
// compiled filters, so folding has no influence on it.
QueryResult<PreparedOrder> compile_order(database::Database& db, const TypedQuery& q) {
  const uint32_t collection = q.collection;
  return std::visit(
      [&](const auto& o) -> QueryResult<PreparedOrder> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, QueryOrder::EntityId>) {
          return PreparedOrder{PreparedOrder::EntityId{}};
        } else if constexpr (std::is_same_v<O, QueryOrder::Driver>) {
          // The key kind is left for later, since no driver has been chosen at this point.
          return PreparedOrder{PreparedOrder::Driver{}};
        } else if constexpr (std::is_same_v<O, QueryOrder::Scalar>) {
          auto d = resolve_scalar_index(db, collection, o.index);
          if (!d) return std::unexpected(std::move(d.error()));
          return PreparedOrder{PreparedOrder::Scalar{std::move(*d), o.descending}};
        } else if constexpr (std::is_same_v<O, QueryOrder::ExactVector>) {
          auto v = prepare_exact_vector_query(db, collection, o.index, o.vector, o.metric);
          if (!v) return std::unexpected(std::move(v.error()));
          return PreparedOrder{PreparedOrder::ExactVector{o.metric, std::move(*v)}};
        } else if constexpr (std::is_same_v<O, QueryOrder::ApproximateVector>) {
          auto v = prepare_approximate_vector_order(db, collection, o.index, o.ef, o.vector, o.metric);
          if (!v) return std::unexpected(std::move(v.error()));
          // The vamana walk's shortlist cannot skip rows a filter refuses.
          if (v->index.family == catalog::IndexFamily::VamanaGraph && !q.filters.empty()) {
            return plan_refusal(
                "an approximate order over a vamana graph index takes no filter: filter through a quantized vector "
                "index");
          }
          return PreparedOrder{PreparedOrder::ApproximateVector{o.metric, o.ef, std::move(*v)}};
        } else if constexpr (std::is_same_v<O, QueryOrder::Bm25>) {
          auto t = index::text::prepare_text_query(db, collection, o.index, o.query, o.mode);
          if (!t) return std::unexpected(std::move(t.error()));
          return PreparedOrder{PreparedOrder::Bm25{std::move(*t)}};
        } else if constexpr (std::is_same_v<O, QueryOrder::Distance>) {
          if (o.descending) return plan_refusal("distance order is ascending only");
          // A zero-radius area at the centre is used to run the point-index checks; only the
          // resolved index is kept and the area is dropped.
          auto p = prepare_point_filter(db, collection, o.index,
                                        index::spatial::PointFilter{index::spatial::PointFilter::Radius{0, o.lon, o.lat}});
          if (!p) return std::unexpected(std::move(p.error()));
          // A centre the ring walk could not place is refused here, not met
          // by the walk.
          if (auto r = index::spatial::check_longitude(o.lon); !r) return plan_refusal(r.error());
          if (auto r = index::spatial::check_latitude(o.lat); !r) return plan_refusal(r.error());
          return PreparedOrder{PreparedOrder::Distance{o.lon, o.lat, std::move(p->index)}};
        } else if constexpr (std::is_same_v<O, QueryOrder::Edge>) {
          // Only the name is checked here. Whether there is an edge to rank by depends on the
          // filters, and plan_query tests that once the projection is known.
          if (o.property.empty() || o.property.size() > kMaxNameBytes) {
            return plan_refusal("an edge ranking needs a property name");
          }
          return PreparedOrder{PreparedOrder::Edge{o.property, o.descending}};
        } else {
          // The count starts at zero for the whole expression and is passed down with the depth;
          // its final value is not used here.
          uint64_t leaves = 0;
          auto expr = compile_score_expr(db, collection, o.expr, 1, leaves);
          if (!expr) return std::unexpected(std::move(expr.error()));
          return PreparedOrder{PreparedOrder::Score{std::move(*expr), o.descending}};
        }
      },
      q.order.value);
}

// Splits the projected names into `columns`, which keeps the caller's order, and `fields`, which
// holds the plain names only. It needs the compiled filters in place, since edge properties depend
// on a graph filter. An empty list adds no columns.
QueryResult<void> apply_projection(PreparedQuery& prepared, const std::vector<std::string>& names) {
  if (names.size() > kMaxProjection) return plan_refusal("query projects more than 64 fields");
  const bool has_graph = std::ranges::any_of(prepared.filters, [](const PreparedFilter& f) {
    return std::holds_alternative<PreparedFilter::Graph>(f.value);
  });
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // The name is searched for among those before it, so the second of two equal names is the one
    // refused. Whole names are compared: `weight` and `@edge.weight` can be projected together.
    if (name.empty() || name.size() > kMaxNameBytes || std::find(names.begin(), names.begin() + i, name) != names.begin() + i) {
      return plan_refusal("invalid or duplicate projection field");
    }
    if (name.starts_with(kEdgePrefix)) {
      if (name.size() == kEdgePrefix.size()) return plan_refusal("a projected edge property needs a name after `@edge.`");
      if (!has_graph) return plan_refusal("`@edge.` projects the edge a traversal crossed, and this query has no graph filter");
      // Made in place in its variant: built apart and moved in, GCC 12's
      // optimiser takes the variant for one read before it is set.
      using Value = decltype(OutputColumn::value);
      const auto edge = std::in_place_type<OutputColumn::EdgeProperty>;
      prepared.columns.push_back({Value(edge, name.substr(kEdgePrefix.size()), name)});
      continue;
    }
    // Tested after the edge branch, so the reserved names bind plain fields only and not the
    // properties of an edge.
    if (reserved(name)) return plan_refusal("invalid or duplicate projection field");
    // The index is taken before the name is appended, so it is the place the name is about to get.
    // Projecting `a`, `@edge.w`, `b` gives the columns Field 0, EdgeProperty, Field 1 and the
    // fields `a`, `b`.
    prepared.columns.push_back({OutputColumn::Field{prepared.fields.size()}});
    prepared.fields.push_back(name);
  }
  return {};
}

}  // namespace

QueryResult<PreparedQuery> plan_query(database::Database& db, const TypedQuery& query) {
  // Must come first: an unknown collection ends planning here, and JSON equality needs the
  // declared columns.
  auto info = database::requested_collection_info(db, query.collection);
  if (!info) return run::query_failure(std::move(info.error()));
  if (query.filters.size() > kMaxQueryFilters) return plan_refusal("query has more than 64 filters");

  PreparedQuery prepared;
  // The prepared query keeps a plain pointer to the database and does not own it.
  prepared.db = &db;
  prepared.collection = query.collection;
  prepared.cursor.limit = query.limit;
  for (size_t position = 0; position < query.filters.size(); ++position) {
    auto f = compile_filter(db, query.collection, query.filters[position], position, *info);
    if (!f) return std::unexpected(std::move(f.error()));
    prepared.filters.push_back(std::move(*f));
  }
  const auto keys = std::ranges::count_if(
      prepared.filters, [](const PreparedFilter& f) { return std::holds_alternative<PreparedFilter::Key>(f.value); });
  // Folding merges scalar filters only, so a second key range has nothing to absorb it and is
  // refused.
  if (keys > 1) return plan_refusal("query has more than one key filter");
  // Runs before the driver is chosen, so that choose_driver sees the narrowed ranges and the
  // chosen position still holds a real filter.
  fold_scalar_filters(prepared.filters, query.driver);

  auto order = compile_order(db, query);
  if (!order) return std::unexpected(std::move(order.error()));
  prepared.order = std::move(*order);

  // An absent projection leaves `columns` and `fields` empty.
  if (query.projection) {
    if (auto r = apply_projection(prepared, *query.projection); !r) return std::unexpected(std::move(r.error()));
  }
  prepared.with_key = query.with_key;
  const bool edge_column = std::ranges::any_of(prepared.columns, [](const OutputColumn& c) {
    return std::holds_alternative<OutputColumn::EdgeProperty>(c.value);
  });
  if (edge_column || std::holds_alternative<PreparedOrder::Edge>(prepared.order.value)) {
    const auto graphs = std::ranges::count_if(prepared.filters, [](const PreparedFilter& f) {
      return std::holds_alternative<PreparedFilter::Graph>(f.value);
    });
    // apply_projection has already refused an edge column without a graph filter, so zero is
    // reached here only through an edge order. Two or more graph filters are refused for both
    // uses.
    if (graphs != 1) {
      return plan_refusal(
          "reading the reaching edge requires exactly one graph filter: a row reached by two traversals has two "
          "reaching edges and neither is `the` one");
    }
  }
  // Comes last because it works on the compiled filters and order and completes `prepared` in
  // place; only its failure is looked at here.
  if (auto chosen = choose_driver(db, prepared, query.driver); !chosen) return std::unexpected(std::move(chosen.error()));
  return prepared;
}

}  // namespace dravino::engine::query::plan
