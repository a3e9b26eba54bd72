/*
 * Turns one conjunct of a node's condition into a probe that an index can answer, or gives none.
 * Comparisons go through match_seed_comparison, which puts the property on the left and does no
 * index lookup itself; host calls go through host_call_seed, which also finds the index. Nothing
 * is kept between calls: the descriptors, columns and expressions are borrowed from the caller.
 * push_leftover_filter, which joins conjuncts into a filter, is the one function here that changes
 * the planner.
 */
#include "lang/gql/seed_probes.h"

#include <algorithm>

#include "lang/gql/expr_walks.h"

namespace dravino::lang::gql {

namespace {

using engine::catalog::IndexDescriptor;
using engine::catalog::IndexFamily;

// Swapping the sides turns the operator round: `5 < n.age` becomes `n.age > 5`. Equality and
// inequality read the same from both sides and pass through.
sql::CompareOp mirrored(sql::CompareOp op) {
  switch (op) {
    case sql::CompareOp::Lt: return sql::CompareOp::Gt;
    case sql::CompareOp::Gt: return sql::CompareOp::Lt;
    case sql::CompareOp::Le: return sql::CompareOp::Ge;
    case sql::CompareOp::Ge: return sql::CompareOp::Le;
    default: return op;
  }
}

// The result points into `side`, so it lasts only as long as that expression does.
const std::string* property_of(const BoundExpr& side, uint16_t node_slot) {
  const auto* p = side.as<BoundExpr::NodeProperty>();
  return p && p->slot == node_slot ? &p->property : nullptr;
}

std::optional<FoundProbe> text_probe(uint16_t node_slot, CollectionId collection,
                                     std::span<const IndexDescriptor> indexes, const BoundHostForm::Fulltext& f) {
  if (f.bm25 || f.slot != node_slot) return std::nullopt;
  for (const auto& [c, index] : f.text_indexes) {
    if (c != collection) continue;
    const auto found = std::find_if(indexes.begin(), indexes.end(),
                                    [index](const IndexDescriptor& d) { return d.id == index; });
    // The first entry for the collection decides. If its descriptor is not in the list there is no
    // probe, and later entries are not tried.
    if (found == indexes.end()) return std::nullopt;
    return FoundProbe{SeedProbe{SeedProbe::Text{index, f.query}}, found->name, "text_postings, text_tokens"};
  }
  return std::nullopt;
}

std::optional<FoundProbe> spatial_probe(uint16_t node_slot, std::span<const IndexDescriptor> indexes,
                                        const std::vector<engine::store::Column>* fields,
                                        const BoundHostForm::Spatial& s) {
  const std::string* property = property_of(s.operand, node_slot);
  if (!property || !fields) return std::nullopt;
  const auto field = std::find_if(fields->begin(), fields->end(),
                                  [&](const engine::store::Column& c) { return c.name == *property; });
  if (field == fields->end()) return std::nullopt;
  const IndexDescriptor* index = nullptr;
  bool point_index = false;
  if (field->kind.tag() == engine::store::Kind::Tag::Geo) {
    index = lookup_index(indexes, *property, IndexFamily::SpatialGeometry);
  } else if (field->kind.tag() == engine::store::Kind::Tag::Point) {
    // A point index takes just two shapes, a distance from a point and containment in an envelope.
    // With another function or geometry `index` stays null, so the call gives no probe even where
    // the field has a point index.
    const bool answers =
        (s.function == sql::SpatialOp::DWithin && std::holds_alternative<sql::GeoArg::Point>(s.geometry.value)) ||
        (s.function == sql::SpatialOp::Within && std::holds_alternative<sql::GeoArg::Envelope>(s.geometry.value));
    if (answers) index = lookup_index(indexes, *property, IndexFamily::SpatialPoint);
    point_index = true;
  }
  if (!index) return std::nullopt;
  return FoundProbe{SeedProbe{SeedProbe::Spatial{index->id, point_index, s.function, s.geometry, s.distance}},
                    index->name, "spatial_postings"};
}

}  // namespace

std::optional<SeedComparison> match_seed_comparison(std::span<const uint16_t> bound, uint16_t node_slot,
                                                    const BoundExpr& conjunct) {
  const auto* c = conjunct.as<BoundExpr::Compare>();
  if (!c) return std::nullopt;
  SeedComparison out;
  // The left side is tried first. In `n.a = n.b` both sides are properties of the node, so `n.b`
  // becomes the value, and the test on bound slots then turns the conjunct down unless the node
  // itself is already bound.
  if (const std::string* p = property_of(*c->left, node_slot)) {
    out = SeedComparison{*p, c->op, &*c->right};
  } else if (const std::string* q = property_of(*c->right, node_slot)) {
    out = SeedComparison{*q, mirrored(c->op), &*c->left};
  } else {
    return std::nullopt;
  }
  if (out.op == sql::CompareOp::Ne) return std::nullopt;
  std::vector<uint16_t> reads;
  out.value->referenced_slots(reads);
  // A value that reads no slot, such as a literal, passes at once, because all_of over an empty
  // list is true.
  const bool ready = std::all_of(reads.begin(), reads.end(), [&](uint16_t slot) { return holds_slot(bound, slot); });
  if (!ready) return std::nullopt;
  return out;
}

const IndexDescriptor* lookup_index(std::span<const IndexDescriptor> indexes, std::string_view field,
                                    IndexFamily family) {
  for (const IndexDescriptor& d : indexes) {
    // An index over an expression is skipped even when its field name matches, since it does not
    // hold the plain field's values.
    if (d.field == field && d.family == family && !d.expression &&
        d.lifecycle.state == engine::catalog::IndexState::Ready) {
      return &d;
    }
  }
  return nullptr;
}

std::optional<FoundProbe> host_call_seed(uint16_t node_slot, CollectionId collection,
                                         std::span<const IndexDescriptor> indexes,
                                         const std::vector<engine::store::Column>* fields, const BoundExpr& conjunct) {
  const auto* h = conjunct.as<BoundExpr::HostCall>();
  if (!h) return std::nullopt;
  if (const auto* f = std::get_if<BoundHostForm::Fulltext>(&h->form->value)) {
    return text_probe(node_slot, collection, indexes, *f);
  }
  if (const auto* s = std::get_if<BoundHostForm::Spatial>(&h->form->value)) {
    return spatial_probe(node_slot, indexes, fields, *s);
  }
  return std::nullopt;
}

void push_leftover_filter(GqlPlanner& planner, std::vector<BoundExpr> conjuncts, FilterOrigin origin) {
  std::optional<BoundExpr> joined = conjoin_conditions(std::nullopt, std::move(conjuncts));
  if (!joined) return;
  const uint32_t condition = GqlPlan::add_expression(planner, std::move(*joined));
  planner.items.push_back(PlanItem{FilterItem{condition, origin}});
}

}  // namespace dravino::lang::gql
