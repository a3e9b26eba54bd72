/*
 * Turns a prepared query into a QueryExplanation and then into the text lines of EXPLAIN.
 * explain_prepared_query gathers the walk, one entry per filter, the order, the projection and the
 * driver summary; explanation_lines later prints from that result alone, without the query.
 * Filters and membership slots are matched by position, so both lists must keep the same order.
 * Most texts come from visiting a variant, where the last branch takes whatever the earlier ones
 * did not name. What is said about rows and scalar keys partly rests on execution_flags, so a
 * change there also changes the explanation.
 */
#include "core/engine/query/plan/explain_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/engine/query/membership/describe_filter.h"
#include "core/engine/query/membership/membership_set.h"
#include "core/engine/query/cursors/driver_opening.h"

namespace dravino::engine::query::plan {

using cursors::NodePredicate;
using cursors::PreparedDriver;
using cursors::PreparedFilter;
using index::spatial::PointFilter;
using membership::MembershipSet;

namespace {

std::string index_ref(const catalog::IndexDescriptor& index) { return fmt::format("{} ({})", index.name, index.field); }

std::string describe_area(const PointFilter& filter) {
  if (const auto* r = std::get_if<PointFilter::Radius>(&filter.area)) {
    // Longitude is printed before latitude. A radius of 250 metres around longitude 4.9 and
    // latitude 52.37 reads "radius 250.0 m of 4.900000,52.370000".
    return fmt::format("radius {:.1f} m of {:.6f},{:.6f}", r->metres, r->lon, r->lat);
  }
  // std::get throws if the area is neither a radius nor a box, so a new shape needs its own branch
  // before this line.
  const auto& b = std::get<PointFilter::Bbox>(filter.area).box;
  return fmt::format("bbox {:.6f},{:.6f} .. {:.6f},{:.6f}", b.west, b.south, b.east, b.north);
}

std::string describe_text_query(const index::text::PreparedTextQuery& q) {
  using index::text::TextMatch;
  // Search leaves the switch because its text needs two counts. Two match groups that grew to five
  // terms read "search, 2 token(s) expanded to 5 dictionary term(s)", followed by the truncation
  // note if the expansion was cut short.
  switch (q.mode) {
    case TextMatch::Any: return fmt::format("any of {} term(s)", q.terms.size());
    case TextMatch::All: return fmt::format("all of {} term(s)", q.terms.size());
    case TextMatch::Phrase: return fmt::format("phrase of {} term(s)", q.terms.size());
    case TextMatch::Search: break;
  }
  return fmt::format("search, {} token(s) expanded to {} dictionary term(s){}", q.match_groups.size(), q.terms.size(),
                     q.truncated ? ", TRUNCATED at the walk's bound" : "");
}

// L2 prints as SquaredL2, so the name in the output differs from the name in the enum. The
// returned pointers refer to string literals and need no owner.
const char* metric_name(index::vector::VectorMetric metric) {
  switch (metric) {
    case index::vector::VectorMetric::Cosine: return "Cosine";
    case index::vector::VectorMetric::L2: return "SquaredL2";
    case index::vector::VectorMetric::NegativeDot: return "NegativeDot";
  }
  return "Cosine";
}

const char* direction_word(bool descending) { return descending ? "Descending" : "Ascending"; }

// The text comes from the driver alternative alone, except in the membership branch, which also
// looks up the state of its set. A driver kind not named here lands in that last branch and must
// have a filter member to compile.
std::string describe_walk(const PreparedQuery& q) {
  return std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PreparedDriver::Entities>) {
          return "primary tree, every row of the collection";
        } else if constexpr (std::is_same_v<D, PreparedDriver::Scalar>) {
          return fmt::format("scalar index {}, {}", index_ref(d.index), describe_key_range(d.range));
        } else if constexpr (std::is_same_v<D, PreparedDriver::Graph>) {
          return fmt::format("bounded traversal of filter {}", d.filter);
        } else if constexpr (std::is_same_v<D, PreparedDriver::Spatial>) {
          // The fallback note is added only when the flag is set, so its absence means that the
          // ranges come from the described area.
          return fmt::format("point index {}, {}, {} Hilbert range(s){}", index_ref(d.index), describe_area(d.area),
                             d.ranges.size(), d.fallback_world ? ", world fallback" : "");
        } else if constexpr (std::is_same_v<D, PreparedDriver::Nearest>) {
          return fmt::format("point index {}, outward ring walk from {:.6f},{:.6f}", index_ref(d.index), d.lon, d.lat);
        } else if constexpr (std::is_same_v<D, PreparedDriver::Geometry>) {
          return fmt::format("geometry index {}, {} cell range(s){}, box admits then the row refines",
                             index_ref(d.index), d.cover.ranges.size(), d.fallback_world ? ", world fallback" : "");
        } else if constexpr (std::is_same_v<D, PreparedDriver::Text>) {
          return fmt::format("text index {}, merge of {} term stream(s), {}", index_ref(d.query.index),
                             d.query.terms.size(), describe_text_query(d.query));
        } else if constexpr (std::is_same_v<D, PreparedDriver::ExactVector>) {
          return fmt::format("exact vector index {}, page-order sidecar scan", index_ref(d.index));
        } else if constexpr (std::is_same_v<D, PreparedDriver::QuantizedVector>) {
          return fmt::format("quantized vector index {}, compact scan then f32 rerank", index_ref(d.index));
        } else if constexpr (std::is_same_v<D, PreparedDriver::VamanaVector>) {
          return fmt::format("vamana graph index {}, node keyspace in key order", index_ref(d.index));
        } else if constexpr (std::is_same_v<D, PreparedDriver::Keys>) {
          return fmt::format("external-key mapping keyspace, {}", describe_key_range(d.range));
        } else {
          // The position is checked before the unchecked subscript, so a filter without a slot
          // prints "none" and does not read past the end of the list.
          const std::string set =
              d.filter < q.memberships.size() ? membership::describe_membership_set(q.memberships[d.filter]) : "none";
          return fmt::format("membership set of filter {} ({}), ascending entity id", d.filter, set);
        }
      },
      q.driver.value);
}

const char* comparison_text(index::graph::EdgePropertyFilter::Op op) {
  using Op = index::graph::EdgePropertyFilter::Op;
  switch (op) {
    case Op::Equal: return "=";
    case Op::NotEqual: return "<>";
    case Op::Less: return "<";
    case Op::LessOrEqual: return "<=";
    case Op::Greater: return ">";
    case Op::GreaterOrEqual: return ">=";
  }
  return "=";
}

// Quotes around strings keep the text '5' apart from the number 5. The content is copied without
// escaping, so the result is meant for reading and not for parsing back.
std::string literal_text(const ScalarValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::string>) {
          return fmt::format("'{}'", v);
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

// A list is measured in ids but a bitmap in bytes, so the two figures cannot be compared. States
// other than these two share the last text. The pointers to the stored data are followed without a
// check and must be set.
std::string node_set_state(const MembershipSet& set) {
  if (const auto* l = std::get_if<MembershipSet::List>(&set.value)) {
    return fmt::format("membership set, {} ids", l->sequences->size());
  }
  if (const auto* b = std::get_if<MembershipSet::Bitmap>(&set.value)) {
    return fmt::format("membership bitmap, {} bytes", b->bytes->size());
  }
  return "membership set, unbuilt";
}

std::string describe_node_predicate(const NodePredicate& predicate) {
  if (const auto* e = std::get_if<NodePredicate::Equal>(&predicate.value)) {
    // The compared value is not shown; the output holds the literal placeholder <value>.
    return fmt::format("{}.{} = <value> via index posting", e->index.name, e->index.field);
  }
  if (const auto* s = std::get_if<NodePredicate::Scalar>(&predicate.value)) {
    return fmt::format("{}.{} range via {}", s->index.name, s->index.field, node_set_state(s->set));
  }
  // Point is the only alternative expected here, and std::get throws for anything else. A new kind
  // of node predicate needs a branch above.
  const auto& p = std::get<NodePredicate::Point>(predicate.value);
  const char* walk = std::holds_alternative<PointFilter::Radius>(p.filter.area) ? "radius" : "bbox";
  return fmt::format("{}.{} {} via {}", p.index.name, p.index.field, walk, node_set_state(p.set));
}

// Edge predicates come first, then node predicates, each led by "; " so that the text reads as one
// line. Depths 1 to 3 from sequence 42 with one edge test give "traversal depth 1..3 from sequence
// 42; edge weight >= 0.5".
std::string describe_traversal(const PreparedFilter::Graph& g) {
  std::string text =
      fmt::format("traversal depth {}..{} from sequence {}", g.min_depth, g.max_depth, g.start.sequence);
  for (const EdgePredicate& e : g.edge_predicates) {
    text += fmt::format("; edge {} {} {}", e.property, comparison_text(e.op), literal_text(e.value));
  }
  for (const NodePredicate& n : g.node_predicates) text += "; node " + describe_node_predicate(n);
  return text;
}

std::string describe_geometry(const index::spatial::GeometryPredicate& predicate) {
  using G = index::spatial::GeometryPredicate;
  // The words in brackets say which geometry the test is computed on, since spheroidal and planar
  // tests can disagree on the same shapes. The last branch stands for the bounding box operator.
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, G::Intersects>) {
          return "ST_Intersects (spheroidal)";
        } else if constexpr (std::is_same_v<P, G::Within>) {
          return "ST_Within (planar)";
        } else if constexpr (std::is_same_v<P, G::Contains>) {
          return "ST_Contains (planar)";
        } else if constexpr (std::is_same_v<P, G::DWithin>) {
          return fmt::format("ST_DWithin {:.1f} m (spheroidal)", p.metres);
        } else {
          return "&& (planar bounding boxes, float4)";
        }
      },
      predicate.value);
}

// The filter the driver walks, as the evidence counts it.
std::optional<uint64_t> walked_filter(const PreparedDriver& driver) {
  // Drivers without a filter of their own give no position. Geometry is among them because its
  // walk admits by box only and the row still has to refine the match, so the walk alone does not
  // prove the filter.
  return std::visit(
      [](const auto& d) -> std::optional<uint64_t> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PreparedDriver::Graph> || std::is_same_v<D, PreparedDriver::Membership> ||
                      std::is_same_v<D, PreparedDriver::Scalar> || std::is_same_v<D, PreparedDriver::Keys> ||
                      std::is_same_v<D, PreparedDriver::Spatial> || std::is_same_v<D, PreparedDriver::Nearest> ||
                      std::is_same_v<D, PreparedDriver::Text>) {
          return d.filter;
        } else {
          return std::nullopt;
        }
      },
      driver.value);
}

// Rule 4 of the evidence: a filter without a membership set, by kind.
FilterEvidence evidence_by_kind(const PreparedQuery& q, const PreparedFilter& filter) {
  // Called by explain_filter only after folding, the driver walk and the membership states have
  // been ruled out. A Folded filter would fall into the last branch, but it does not get this far.
  return std::visit(
      [&](const auto& f) -> FilterEvidence {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, PreparedFilter::Boolean>) {
          return FilterEvidence::MembershipUnbuilt;
        } else if constexpr (std::is_same_v<F, PreparedFilter::Scalar>) {
          // A probe is considered only when the filter allows it and the range is one exact value.
          // Wider ranges, IS NULL and IS MISSING are reported as read from the row.
          if (!f.exact_probe || !std::holds_alternative<ScalarKeyRange::Exact>(f.range.span())) return FilterEvidence::Row;
          return (q.execution_flags() & cursors::execution_flag::KEEP_ROWS) != 0 ? FilterEvidence::Row
                                                                                  : FilterEvidence::IndexProbe;
        } else if constexpr (std::is_same_v<F, PreparedFilter::Graph>) {
          return FilterEvidence::TraversalFrontier;
        } else if constexpr (std::is_same_v<F, PreparedFilter::Point>) {
          const auto* s = std::get_if<PreparedDriver::Spatial>(&q.driver.value);
          const auto* n = std::get_if<PreparedDriver::Nearest>(&q.driver.value);
          // This concerns a point filter other than the one being walked. If the driver walks
          // index 4, a second point filter on index 4 can be tested on the key the candidate
          // already carries, while one on index 6 needs the row.
          const bool same = (s && s->index.id == f.index.id) || (n && n->index.id == f.index.id);
          return same ? FilterEvidence::CarriedKey : FilterEvidence::Row;
        } else if constexpr (std::is_same_v<F, PreparedFilter::Text>) {
          return f.query.mode == index::text::TextMatch::Search ? FilterEvidence::Row : FilterEvidence::IndexProbe;
        } else if constexpr (std::is_same_v<F, PreparedFilter::Key>) {
          return FilterEvidence::DriverWalk;
        } else {
          return FilterEvidence::Row;  // JSON equality, geometry
        }
      },
      filter.value);
}

FilterExplanation explain_filter(const PreparedQuery& q, uint64_t position) {
  // The subscript is unchecked, so position must be below the number of filters; the loop in
  // explain_prepared_query ensures this.
  const PreparedFilter& filter = q.filters[position];
  FilterExplanation out;
  out.position = position;
  // Copies the names into the optional members. Kinds that do not call it leave the index name
  // empty, and explanation_lines then prints no index for them.
  const auto keep_index = [&](const catalog::IndexDescriptor& index) {
    out.index_name = index.name;
    out.field_name = index.field;
  };
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, PreparedFilter::Boolean>) {
          out.kind_name = "boolean";
          // Here and further down, at() throws if the query has fewer membership slots than
          // filters, so a boolean filter needs its slot in place even when nothing has been built
          // yet.
          out.description = fmt::format("{}: {} -> {}", f.label, membership::describe_boolean_filter(f.tree),
                                        membership::describe_membership_set(q.memberships.at(position)));
        } else if constexpr (std::is_same_v<F, PreparedFilter::Scalar>) {
          out.kind_name = "scalar";
          out.description = describe_key_range(f.range);
          keep_index(f.index);
        } else if constexpr (std::is_same_v<F, PreparedFilter::Folded>) {
          // A folded filter keeps the kind name "scalar", so only its description and evidence
          // show that another position answers for it.
          out.kind_name = "scalar";
          out.description = fmt::format("folded into position {}", f.into);
        } else if constexpr (std::is_same_v<F, PreparedFilter::JsonEquality>) {
          out.kind_name = "json";
          out.description = "structural JSON equality";
          out.field_name = f.field;
        } else if constexpr (std::is_same_v<F, PreparedFilter::Graph>) {
          out.kind_name = "graph";
          out.description = describe_traversal(f);
        } else if constexpr (std::is_same_v<F, PreparedFilter::Point>) {
          out.kind_name = "point";
          out.description = describe_area(f.filter);
          keep_index(f.index);
        } else if constexpr (std::is_same_v<F, PreparedFilter::Geometry>) {
          out.kind_name = "geometry";
          out.description = describe_geometry(f.predicate);
          keep_index(f.index);
        } else if constexpr (std::is_same_v<F, PreparedFilter::Text>) {
          out.kind_name = "text";
          out.description = describe_text_query(f.query);
          keep_index(f.query.index);
        } else {
          out.kind_name = "key";
          out.description = describe_key_range(f.range);
        }
      },
      filter.value);

  const MembershipSet& slot = q.memberships.at(position);
  // The order of these tests matters. Folding comes first because such a filter is answered
  // elsewhere, and the driver walk comes before the slot states because the walk certifies its
  // filter even while its set is unbuilt. Only an ineligible slot leaves the decision to the kind
  // of filter.
  if (const auto* folded = std::get_if<PreparedFilter::Folded>(&filter.value)) {
    out.evidence = FilterEvidence::Folded;
    out.evidence_position = folded->into;
  } else if (walked_filter(q.driver) == position) {
    out.evidence = FilterEvidence::DriverWalk;
  } else if (std::holds_alternative<MembershipSet::Unbuilt>(slot.value)) {
    out.evidence = FilterEvidence::MembershipUnbuilt;
  } else if (std::holds_alternative<MembershipSet::Overflow>(slot.value)) {
    out.evidence = FilterEvidence::MembershipOverflow;
  } else if (!std::holds_alternative<MembershipSet::Ineligible>(slot.value)) {
    out.evidence = FilterEvidence::MembershipBuilt;
  } else {
    out.evidence = evidence_by_kind(q, filter);
  }
  return out;
}

// The name can be a bare pointer because explain_order fills it from string literals, while the
// description is built at run time and owns its text.
struct OrderText {
  const char* name;
  std::string description;
  bool reads_row;
};

// The key kind holds only the id of an index and not its descriptor, so the id is printed where
// other texts give name and field.
std::string walk_key_text(const rank::RankKeyKind& kind) {
  using K = rank::RankKeyKind;
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::Entity>) {
          return "Entity";
        } else if constexpr (std::is_same_v<T, K::Key>) {
          return "Key";
        } else if constexpr (std::is_same_v<T, K::Scalar>) {
          return fmt::format("Scalar({})", run::index_id_display(k.index));
        } else if constexpr (std::is_same_v<T, K::Cell>) {
          return fmt::format("Cell({})", run::index_id_display(k.index));
        } else {
          return fmt::format("GeomCell({})", run::index_id_display(k.index));
        }
      },
      kind.value);
}

// The third member of each result tells whether the ranking itself needs the row. Rows read for a
// filter or the projection are not counted here.
OrderText explain_order(const PreparedQuery& q) {
  return std::visit(
      [&](const auto& o) -> OrderText {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, PreparedOrder::EntityId>) {
          return {"entity_id", "ascending entity id", false};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Scalar>) {
          // The flag is set for a Scalar order only when a Scalar driver walks the same index. The
          // sort key is then already at hand; with a driver on any other index the ranking has to
          // read the row.
          const bool on_driver = (q.execution_flags() & cursors::execution_flag::KEEP_SCALAR_KEYS) != 0;
          return {"scalar", fmt::format("{} {}", index_ref(o.index), direction_word(o.descending)), !on_driver};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ExactVector>) {
          return {"exact_vector", fmt::format("{} {}", index_ref(o.query.index), metric_name(o.metric)), false};
        } else if constexpr (std::is_same_v<O, PreparedOrder::ApproximateVector>) {
          return {"approximate_vector",
                  fmt::format("{} {}, ef={}", index_ref(o.query.index), metric_name(o.metric), o.ef), false};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Bm25>) {
          return {"bm25", fmt::format("{}, {}", index_ref(o.query.index), describe_text_query(o.query)), false};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Driver>) {
          return {"driver", "driver walk key " + walk_key_text(o.key_kind), false};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Distance>) {
          const auto* s = std::get_if<PreparedDriver::Spatial>(&q.driver.value);
          const auto* n = std::get_if<PreparedDriver::Nearest>(&q.driver.value);
          // The same ownership test as in execution_flags: the distance can come from the walked
          // key only if the driver uses this very point index.
          const bool own = (s && s->index.id == o.index.id) || (n && n->index.id == o.index.id);
          return {"distance", fmt::format("{} ascending from {:.6f},{:.6f}", index_ref(o.index), o.lon, o.lat), !own};
        } else if constexpr (std::is_same_v<O, PreparedOrder::Score>) {
          // Only the ranking expression is tested here, while execution_flags also asks for rows
          // when fields are projected. A score can thus be shown as not reading the row although
          // the query keeps rows.
          return {"score", fmt::format("arithmetic expression {}", direction_word(o.descending)),
                  o.expr.reads_beyond_driver(q.driver.summary())};
        } else {
          return {"edge", fmt::format("reaching edge property `{}` {}", o.property, direction_word(o.descending)),
                  false};
        }
      },
      q.order.value);
}

}  // namespace

std::string describe_key_range(const ScalarKeyRange& range) {
  // Only the length of a bound's key is printed, not its bytes. An included lower key of 9 bytes
  // and an excluded upper key of 5 give "range lower [9 bytes, upper (5 bytes"; an unbounded side
  // has no length and no bracket.
  const auto bound = [](const KeyBound& b) -> std::string {
    switch (b.kind) {
      case KeyBound::Kind::Included: return fmt::format("[{}", b.key.size());
      case KeyBound::Kind::Excluded: return fmt::format("({}", b.key.size());
      case KeyBound::Kind::Unbounded: break;
    }
    return "unbounded";
  };
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        // The four special spans get fixed texts, and an exact range does not reveal its value.
        // What remains must have a lower and an upper bound.
        if constexpr (std::is_same_v<S, ScalarKeyRange::Empty>) {
          return "empty range";
        } else if constexpr (std::is_same_v<S, ScalarKeyRange::Exact>) {
          return "= one encoded value";
        } else if constexpr (std::is_same_v<S, ScalarKeyRange::Null>) {
          return "IS NULL";
        } else if constexpr (std::is_same_v<S, ScalarKeyRange::Missing>) {
          return "IS MISSING";
        } else {
          return fmt::format("range lower {} bytes, upper {} bytes", bound(s.lower), bound(s.upper));
        }
      },
      range.span());
}

// Operators add no line of their own: a negation passes on to its operand, and the last branch
// visits left and then right. The sum of a negated scalar and the literal 2 gives the scalar line,
// then "literal 2". Lines are appended to what out already holds, and child pointers must not be
// null.
void describe_score_leaves(const ScoreExpr& expr, std::vector<std::string>& out) {
  std::visit(
      [&](const auto& node) {
        using N = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<N, ScoreExpr::Literal>) {
          out.push_back(fmt::format("literal {}", node.value));
        } else if constexpr (std::is_same_v<N, ScoreExpr::Scalar>) {
          out.push_back("scalar " + index_ref(node.index));
        } else if constexpr (std::is_same_v<N, ScoreExpr::Bm25>) {
          out.push_back(fmt::format("bm25 {} ({})", node.query.index.name, describe_text_query(node.query)));
        } else if constexpr (std::is_same_v<N, ScoreExpr::SearchScore>) {
          out.push_back(fmt::format("search_score {} ({})", node.query.index.name, describe_text_query(node.query)));
        } else if constexpr (std::is_same_v<N, ScoreExpr::VectorSimilarity>) {
          out.push_back(fmt::format("vector_similarity {} ({})", node.query.index.name, metric_name(node.metric)));
        } else if constexpr (std::is_same_v<N, ScoreExpr::Distance>) {
          out.push_back(fmt::format("distance {} from {:.6f},{:.6f}", node.index.name, node.lon, node.lat));
        } else if constexpr (std::is_same_v<N, ScoreExpr::Neg>) {
          describe_score_leaves(*node.operand, out);
        } else {
          describe_score_leaves(*node.left, out);
          describe_score_leaves(*node.right, out);
        }
      },
      expr.value);
}

// The position is used for Folded alone; for the other codes it has no effect, so callers may pass
// the default of 0.
std::string describe_filter_evidence(FilterEvidence evidence, uint64_t position) {
  switch (evidence) {
    case FilterEvidence::DriverWalk: return "index posting: the driving walk certifies it";
    case FilterEvidence::MembershipBuilt: return "membership set built from postings";
    case FilterEvidence::MembershipUnbuilt: return "membership set, not walked yet (no page has run)";
    case FilterEvidence::MembershipOverflow:
      return "row: the membership walk exceeded its budget and every candidate reads the row";
    case FilterEvidence::IndexProbe: return "index posting, probed per candidate";
    case FilterEvidence::CarriedKey: return "index posting: the candidate carries the key";
    case FilterEvidence::Row: return "row";
    case FilterEvidence::Folded: return fmt::format("nothing: folded into position {}, which answers both", position);
    case FilterEvidence::TraversalFrontier: return "traversal frontier, materialised once";
  }
  // Reached only by a value outside the enum, which is worded like evidence from the row.
  return "row";
}

QueryExplanation explain_prepared_query(const PreparedQuery& q) {
  QueryExplanation out;
  out.limit = q.cursor.limit;
  out.walk = describe_walk(q);
  // Filters are explained in query order, so the entry at index p also has position p.
  for (uint64_t p = 0; p < q.filters.size(); ++p) out.filters.push_back(explain_filter(q, p));
  OrderText order = explain_order(q);
  out.order_name = order.name;
  // The description is moved out, so order.description must not be read after this line; the name
  // and the row flag stay usable.
  out.order_description = std::move(order.description);
  out.ranking_reads_row = order.reads_row;
  if (const auto* score = std::get_if<PreparedOrder::Score>(&q.order.value)) {
    describe_score_leaves(score->expr, out.score_leaves);
  }
  // A field column holds a place in q.fields, not a name, so the output follows the order of the
  // columns and repeats a field that is selected twice. A place beyond the list makes at() throw.
  for (const OutputColumn& column : q.columns) {
    if (const auto* f = std::get_if<OutputColumn::Field>(&column.value)) {
      out.projection.push_back(q.fields.at(f->index));
    } else {
      out.projection.push_back(std::get<OutputColumn::EdgeProperty>(column.value).column);
    }
  }
  out.driver = q.driver.summary();
  using K = run::CandidateDriver::Kind;
  // These four kinds walk without being narrowed by a predicate. The flag makes driver_lines add
  // the SCAN note, so a new driver that visits the whole collection must be added here.
  out.scan = out.driver.kind == K::Entities || out.driver.kind == K::ExactVector ||
             out.driver.kind == K::QuantizedVector || out.driver.kind == K::VamanaVector;
  return out;
}

std::vector<std::string> driver_lines(const QueryExplanation& e) {
  std::vector<std::string> lines;
  lines.push_back("driver: " + e.driver.display());
  lines.push_back("  walks: " + e.walk);
  // The note comes last, so the driver and its walk are the first two lines with or without it.
  if (e.scan) {
    lines.push_back(
        "  note:  this driver is a SCAN by definition (QL_CONTRACT §6): its work is proportional to the collection, "
        "not to the candidates a predicate admits");
  }
  return lines;
}

std::vector<std::string> explanation_lines(const QueryExplanation& e) {
  std::vector<std::string> lines = driver_lines(e);
  lines.push_back(e.filters.empty() ? "filters: none" : "filters:");
  for (const FilterExplanation& f : e.filters) {
    std::string index;
    // The leading space belongs to the index text, so a filter without an index leaves no double
    // space. A scalar filter may read "  [0] scalar by_year (year) = one encoded value -> row". A
    // field name without an index name is not printed.
    if (f.index_name && f.field_name) {
      index = fmt::format(" {} ({})", *f.index_name, *f.field_name);
    } else if (f.index_name) {
      index = " " + *f.index_name;
    }
    lines.push_back(fmt::format("  [{}] {}{} {} -> {}", f.position, f.kind_name, index, f.description,
                                describe_filter_evidence(f.evidence, f.evidence_position)));
  }
  lines.push_back(fmt::format("order: {} -- {}{}", e.order_name, e.order_description,
                              e.ranking_reads_row ? " (the ranking reads the row)" : ""));
  // The list is filled only for a Score order, so for other orders the heading is left out as
  // well.
  if (!e.score_leaves.empty()) {
    lines.push_back("score leaves:");
    for (const std::string& leaf : e.score_leaves) lines.push_back("  " + leaf);
  }
  // The test is whether a limit is present, not whether it is positive, so a limit of zero prints
  // "limit: 0" and not "limit: none".
  lines.push_back(e.limit ? fmt::format("limit: {}", *e.limit) : "limit: none");
  // An empty projection means that no columns were asked for, so the answer consists of ids;
  // filters or the ranking may still read rows.
  lines.push_back(e.projection.empty() ? "projection: ids only (no row is read for the answer itself)"
                                       : fmt::format("projection: {}", fmt::join(e.projection, ", ")));
  return lines;
}

}  // namespace dravino::engine::query::plan
