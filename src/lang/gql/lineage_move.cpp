/*
 * Serves a predicate's conjuncts from index probes on Seeds already in the plan. A conjunct is
 * rewritten in a Seed's own terms, that Seed is looked up in the running pipeline, and its single
 * collection is searched for an index that answers; a miss at one of these steps leaves the
 * conjunct for the trailing Filter. The Seed is changed after a probe has been found, so a
 * conjunct that stays behind leaves the earlier items as they were. The planner's schema, items
 * and node_sources are the shared state, and a new probe lands in the node source that the Seed's
 * index points at.
 */
#include "lang/gql/lineage_move.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/lineage.h"
#include "lang/gql/seed_probes.h"
#include "lang/gql/sql_text.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using engine::catalog::IndexFamily;

// The conjunct in the terms of the Seed it traces back to, and that Seed's
// id; none when it reads no slot, reads two seeds, or is of a form no index
// answers.
std::optional<std::pair<BoundExpr, uint64_t>> rewrite_onto_seed(const StageSchema& schema, const BoundExpr& conjunct) {
  // Both sides of a comparison share `origin`: the first lineage used sets it and the other side
  // must agree. A constant side leaves it alone, so `a.x = 5` gets its origin from the left.
  std::optional<uint64_t> origin;
  std::optional<BoundExpr> rewritten;
  if (const auto* c = conjunct.as<BoundExpr::Compare>()) {
    auto left = lineage_rewrite(schema.lineage, *c->left, origin);
    if (!left) return std::nullopt;
    auto right = lineage_rewrite(schema.lineage, *c->right, origin);
    if (!right) return std::nullopt;
    rewritten = BoundExpr{BoundExpr::Compare{c->op, Box<BoundExpr>::make(std::move(*left)),
                                             Box<BoundExpr>::make(std::move(*right))}};
  } else if (const auto* h = conjunct.as<BoundExpr::HostCall>()) {
    // Works on a copy, because the caller still needs the conjunct in its original form, for the
    // note on the Seed or for the Filter if it stays.
    BoundHostForm form = *h->form;
    if (auto* f = std::get_if<BoundHostForm::Fulltext>(&form.value)) {
      const Lineage* lineage = schema.lineage_of(f->slot);
      const auto* plain = lineage ? lineage->expr.as<BoundExpr::Slot>() : nullptr;
      if (f->bm25 || !plain) return std::nullopt;
      f->slot = plain->slot;
      origin = lineage->seed;
    } else if (auto* s = std::get_if<BoundHostForm::Spatial>(&form.value)) {
      auto operand = lineage_rewrite(schema.lineage, s->operand, origin);
      if (!operand) return std::nullopt;
      s->operand = std::move(*operand);
    } else {
      return std::nullopt;
    }
    rewritten = BoundExpr{BoundExpr::HostCall{Box<BoundHostForm>::make(std::move(form))}};
  }
  // A comparison of two constants, such as `1 = 1`, is rewritten without setting `origin`; it
  // stays because no Seed can receive it.
  if (!rewritten || !origin) return std::nullopt;
  return std::pair{std::move(*rewritten), *origin};
}

// Whether a conjunct may still move into a Seed that `item` follows: not
// past a step that reorders, groups, cuts or searches breadth first, nor
// past a body whose rows it cannot see.
bool lets_move_pass(const PlanItem& item) {
  if (const auto* search = item.as<PathSearchItem>()) return search->selector == runtime::PathSelector::All;
  // The list names what stops a move, so an item kind missing from it, such as Filter, Expand or
  // OptionalApply, is passed. A new kind that must stop a move has to be added here.
  return !(item.as<ReachItem>() || item.as<CallApplyItem>() || item.as<UnionItem>() || item.as<AggregateItem>() ||
           item.as<DistinctItem>() || item.as<SortItem>() || item.as<PageItem>());
}

// The top-level Seed of the running pipeline with that id, when nothing
// after it stops a move.
SeedItem* movable_seed(GqlPlanner& planner, uint64_t seed_id) {
  for (size_t i = planner.pipeline_start; i < planner.items.size(); ++i) {
    auto* seed = std::get_if<SeedItem>(&planner.items[i].item);
    if (!seed || static_cast<uint64_t>(seed->seed_id) != seed_id) continue;
    // The pointer refers into planner.items and holds until that vector grows; move_conjunct adds
    // to node_sources meanwhile, not to the items.
    return later_items_allow_move(std::span(planner.items).subspan(i + 1)) ? seed : nullptr;
  }
  return nullptr;
}

// A Scan qualifies when it lists exactly one collection: {7} gives 7, while {7, 9} or an absent
// list gives none.
std::optional<CollectionId> single_collection(const GqlPlanner& planner, const SeedItem& seed) {
  if (seed.kind == runtime::SeedKind::NodeSource) return planner.node_sources[seed.index].collection;
  if (seed.kind == runtime::SeedKind::Scan && seed.collections && seed.collections->size() == 1) {
    return seed.collections->front();
  }
  return std::nullopt;
}

// The probe an index of the Seed's collection gives the rewritten conjunct.
LangResult<std::optional<FoundProbe>> find_probe(GqlPlanner& planner, const SeedItem& seed, CollectionId collection,
                                                 const BoundExpr& rewritten) {
  // A failed catalog read is returned as an error and ends planning; it is not treated as a
  // missing index.
  LANG_TRY_VOID(from_engine(planner.db.live_collection(collection.value)));
  const auto indexes = LANG_TRY(from_engine(planner.db.index_registry(collection.value)));
  const auto info = LANG_TRY(from_engine(planner.db.collection_info(collection.value)));
  // A matched comparison is settled in this block: on `_key` or on a property without a scalar
  // index it gives no probe and does not go on to the host call lookup.
  if (auto comparison = match_seed_comparison(planner.bound_slots, seed.slot, rewritten)) {
    if (comparison->property == "_key") return std::nullopt;
    const auto* index = lookup_index(indexes, comparison->property, IndexFamily::Scalar);
    if (!index) return std::nullopt;
    return FoundProbe{SeedProbe{SeedProbe::Scalar{index->id, index->kind, comparison->property, comparison->op,
                                                  *comparison->value}},
                      index->name, "scalar_postings"};
  }
  return host_call_seed(seed.slot, collection, indexes, &info.columns, rewritten);
}

// Joins names with a comma and skips one already present, so two scalar probes on a Seed show
// "scalar_postings" once.
void add_access_names(SeedItem& seed, const std::string& names) {
  if (names.empty() || seed.access_names.find(names) != std::string::npos) return;
  seed.access_names = seed.access_names.empty() ? names : fmt::format("{}, {}", seed.access_names, names);
}

// Moves the conjunct into its Seed; false when it stays.
LangResult<bool> move_conjunct(GqlPlanner& planner, const BoundExpr& conjunct, std::string_view origin_text) {
  auto rewritten = rewrite_onto_seed(planner.schema, conjunct);
  if (!rewritten) return false;
  SeedItem* seed = movable_seed(planner, rewritten->second);
  if (!seed) return false;
  const std::optional<CollectionId> collection = single_collection(planner, *seed);
  if (!collection) return false;
  auto probe = LANG_TRY(find_probe(planner, *seed, *collection, rewritten->first));
  if (!probe) return false;
  // Prints the original conjunct, since its slots are the ones the current schema can name.
  std::string description = fmt::format("{} -- moved from {} by lineage",
                                        expr_sql_text(conjunct, planner.schema.slot_names()), origin_text);
  // Probes live in a node source, so a Scan is first turned into one: with two sources present,
  // the new one gets index 2. A later conjunct for the same Seed then finds a NodeSource and adds
  // its probe there.
  if (seed->kind == runtime::SeedKind::Scan) {
    planner.node_sources.push_back(NodeSource{std::nullopt, {}, *collection});
    seed->kind = runtime::SeedKind::NodeSource;
    seed->index = static_cast<uint32_t>(planner.node_sources.size() - 1);
    seed->notes.clear();
    seed->access_names.clear();
  }
  seed->notes.emplace_back(std::move(probe->index_name), std::move(description));
  add_access_names(*seed, probe->access_names);
  planner.node_sources[seed->index].probes.push_back(std::move(probe->probe));
  return true;
}

}  // namespace

// An empty span gives true, so a Seed that is the last item can take a conjunct.
bool later_items_allow_move(std::span<const PlanItem> later) {
  return std::all_of(later.begin(), later.end(), lets_move_pass);
}

LangResult<void> choose_node_seed(GqlPlanner& planner, BoundExpr predicate, FilterOrigin origin,
                                  std::string_view origin_text) {
  std::vector<BoundExpr> conjuncts;
  split_conjuncts(std::move(predicate), conjuncts);
  std::vector<BoundExpr> staying;
  for (BoundExpr& conjunct : conjuncts) {
    // The conjunct is passed by const reference, so it is still whole when the move is declined
    // and can go to the Filter.
    if (!LANG_TRY(move_conjunct(planner, conjunct, origin_text))) staying.push_back(std::move(conjunct));
  }
  push_leftover_filter(planner, std::move(staying), origin);
  return {};
}

}  // namespace dravino::lang::gql
