/*
 * Picks how the rows of a pattern node are first found, and plans that choice. evaluate_node_seed
 * offers the node's own predicates and the WHERE conjuncts to the key and index matchers and
 * answers a candidate, leaving both lists as they were; build_seed_item then removes the
 * predicates the candidate answers and appends the seed to the plan. A candidate refers to
 * predicates by position, so neither list may change between the two calls. refuse_label_scan
 * words the error for a scan that would have to test a predicate row by row.
 */
#include "lang/gql/start_seed.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/gql/expr_walks.h"
#include "lang/gql/seed_probes.h"
#include "lang/gql/sql_text.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using engine::catalog::IndexDescriptor;
using engine::catalog::IndexFamily;

// What evaluating one node has read of its collection, once.
struct NodeCatalog {
  // Unset means not read yet; an empty vector means the collection was read and has no indexes, so
  // it is not read again.
  std::optional<std::vector<IndexDescriptor>> indexes;
  std::optional<std::vector<engine::store::Column>> fields;
};

LangResult<void> read_indexes(GqlPlanner& planner, CollectionId collection, NodeCatalog& catalog) {
  if (catalog.indexes) return {};
  LANG_TRY_VOID(from_engine(planner.db.live_collection(collection.value)));
  catalog.indexes = LANG_TRY(from_engine(planner.db.index_registry(collection.value)));
  return {};
}

// A null literal and any non-literal value answer false, so `_key = NULL` goes on to become a key
// seed while `_key = 5` is refused.
bool is_literal_of_other_kind(const BoundExpr& value) {
  const auto* literal = value.as<BoundExpr::Literal>();
  return literal && !literal->value.is_null() && literal->value.kind() != GqlValue::Kind::Text;
}

// The first property of `slot` read in a depth-first walk.
const std::string* first_property_of_slot(uint16_t slot, const BoundExpr& expr) {
  if (const auto* p = expr.as<BoundExpr::NodeProperty>(); p && p->slot == slot) return &p->property;
  for (const BoundExpr* child : expr.children()) {
    if (const std::string* found = first_property_of_slot(slot, *child)) return found;
  }
  return nullptr;
}

bool holds_host_form(const BoundExpr& expr, bool (*test)(const BoundHostForm&)) {
  const BoundExpr* e = &expr;
  return contains_host_call(std::span(&e, 1), test);
}

bool is_distance(const BoundHostForm& f) {
  return std::holds_alternative<BoundHostForm::GeoDistance>(f.value) ||
         std::holds_alternative<BoundHostForm::VectorDistance>(f.value);
}

bool is_spatial(const BoundHostForm& f) { return std::holds_alternative<BoundHostForm::Spatial>(f.value); }

// Takes one probe found for the predicate into the Index answer.
void add_probe(SeedCandidate::Index& index, FoundProbe found, PredicateRef ref, std::string description) {
  // One equality probe marks the whole candidate, whatever its other probes are, and lowers its
  // cost from 2 to 1.
  if (const auto* s = std::get_if<SeedProbe::Scalar>(&found.probe.probe); s && s->op == sql::CompareOp::Eq) {
    index.equality = true;
  }
  index.source.probes.push_back(std::move(found.probe));
  index.consumed.push_back(ref);
  index.notes.emplace_back(std::move(found.index_name), std::move(description));
  index.access_names.push_back(std::move(found.access_names));
}

}  // namespace

// Ranks key 0, index with an equality 1, other index 2, bound 3, and no seed 4. A bound node never
// competes with its own key or index, since evaluate_node_seed answers Bound before it reads a
// predicate.
int SeedCandidate::cost() const {
  if (std::holds_alternative<Key>(value)) return 0;
  if (const auto* index = std::get_if<Index>(&value)) return index->equality ? 1 : 2;
  return std::holds_alternative<Bound>(value) ? 3 : 4;
}

LangResult<SeedCandidate> evaluate_node_seed(GqlPlanner& planner, const PatternNode& node,
                                             const WhereConjuncts& where) {
  if (holds_slot(planner.bound_slots, node.slot)) {
    return SeedCandidate{SeedCandidate::Bound{}};
  }
  // A probe reads the indexes of a single collection, so a label covering several, or no label,
  // rules out probes. A `_key` equality is still taken.
  const bool probes_allowed = node.label_text && node.labels.size() == 1;
  std::optional<SeedCandidate::Key> key;
  SeedCandidate::Index index;
  if (probes_allowed) index.source.collection = node.labels.front();
  NodeCatalog catalog;

  // Returning success without recording anything means the predicate cannot seed; it then stays in
  // its list. Errors come only from a `_key` compared with a non-text literal or from a failed
  // catalog read.
  auto offer = [&](const BoundExpr& predicate, PredicateRef ref) -> LangResult<void> {
    if (auto comparison = match_seed_comparison(planner.bound_slots, node.slot, predicate)) {
      if (comparison->property == "_key") {
        if (comparison->op != sql::CompareOp::Eq) return {};
        if (is_literal_of_other_kind(*comparison->value)) {
          return std::unexpected(LangError::unsupported(
              fmt::format("`_key` is text and is compared with {}: a key seed looks up a text key",
                          comparison->value->as<BoundExpr::Literal>()->value.debug_text())));
        }
        // The first key equality wins. In `_key = 'a' AND _key = 'b'` the seed takes 'a', and the
        // second predicate is not consumed.
        if (!key) key = SeedCandidate::Key{*comparison->value, ref};
        return {};
      }
      if (!probes_allowed) return {};
      LANG_TRY_VOID(read_indexes(planner, index.source.collection, catalog));
      const IndexDescriptor* found = lookup_index(*catalog.indexes, comparison->property, IndexFamily::Scalar);
      if (!found) return {};
      std::string description =
          fmt::format("{} {} {}", comparison->property, sql::compare_op_symbol(comparison->op),
                      expr_sql_text(*comparison->value, planner.schema.slot_names()));
      add_probe(index,
                FoundProbe{SeedProbe{SeedProbe::Scalar{found->id, found->kind, comparison->property, comparison->op,
                                                       *comparison->value}},
                           found->name, "scalar_postings"},
                ref, std::move(description));
      return {};
    }
    const auto* host = predicate.as<BoundExpr::HostCall>();
    if (!probes_allowed || !host) return {};
    LANG_TRY_VOID(read_indexes(planner, index.source.collection, catalog));
    // Columns are fetched only once a spatial form needs them, and at most once per node.
    if (is_spatial(*host->form) && !catalog.fields) {
      catalog.fields = LANG_TRY(from_engine(planner.db.collection_info(index.source.collection.value))).columns;
    }
    auto found = host_call_seed(node.slot, index.source.collection, *catalog.indexes,
                                catalog.fields ? &*catalog.fields : nullptr, predicate);
    if (found) add_probe(index, std::move(*found), ref, expr_sql_text(predicate, planner.schema.slot_names()));
    return {};
  };

  // Own predicates are offered before WHERE, so a key among them takes precedence over one in
  // WHERE.
  for (size_t i = 0; i < node.predicates.size(); ++i) {
    LANG_TRY_VOID(offer(node.predicates[i].expr, PredicateRef{true, i}));
  }
  for (size_t i = 0; i < where.size(); ++i) {
    // An empty entry is a conjunct already consumed; it keeps its place so that the positions of
    // the others hold.
    if (where[i]) LANG_TRY_VOID(offer(where[i]->expr, PredicateRef{false, i}));
  }
  // A key discards the probes gathered so far. Nothing has been consumed yet, so with `_key = 'a'
  // AND rating > 4` the rating predicate remains in its list.
  if (key) return SeedCandidate{std::move(*key)};
  if (!index.source.probes.empty()) return SeedCandidate{std::move(index)};
  return SeedCandidate{SeedCandidate::None{}};
}

LangResult<std::vector<CollectionId>> node_collections(GqlPlanner& planner, const PatternNode& node) {
  if (node.label_text) return node.labels;
  if (!planner.every_collection) {
    std::vector<CollectionId> ids;
    for (const auto& entry : LANG_TRY(from_engine(planner.db.collection_names()))) {
      auto id = LANG_TRY(from_engine(planner.db.resolve_collection(entry.schema, entry.name)));
      if (id) ids.push_back(CollectionId{*id});
    }
    // Stored only after the whole loop succeeds, so a failed lookup never leaves a partial list
    // for later unlabelled nodes.
    planner.every_collection = std::move(ids);
  }
  return *planner.every_collection;
}

namespace {

void consume(PatternNode& node, WhereConjuncts& where, std::vector<PredicateRef> refs) {
  // Own predicates leave from the highest position down, so that the
  // positions still to remove hold.
  std::stable_sort(refs.begin(), refs.end(), [](const PredicateRef& a, const PredicateRef& b) {
    // With own positions 0 and 2, erasing 2 first leaves 0 valid, whereas erasing 0 first would
    // shift 2 to 1. WHERE entries are reset in place, so their order does not matter.
    if (a.own != b.own) return a.own;
    return a.own && a.index > b.index;
  });
  for (const PredicateRef& ref : refs) {
    if (ref.own) {
      node.predicates.erase(node.predicates.begin() + static_cast<std::ptrdiff_t>(ref.index));
    } else {
      where[ref.index].reset();
    }
  }
}

std::string joined_access_names(std::vector<std::string> names) {
  // Collapses neighbouring repeats, so two scalar probes in a row give one `scalar_postings`.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

LangResult<void> build_seed_item(GqlPlanner& planner, PatternNode& node, SeedCandidate candidate,
                                 WhereConjuncts& where) {
  SeedItem seed;
  seed.slot = node.slot;
  seed.label_text = node.label_text;
  if (auto* index = std::get_if<SeedCandidate::Index>(&candidate.value)) {
    consume(node, where, std::move(index->consumed));
    seed.kind = runtime::SeedKind::NodeSource;
    seed.access_names = joined_access_names(std::move(index->access_names));
    seed.notes = std::move(index->notes);
    planner.node_sources.push_back(std::move(index->source));
    // `index` is read according to `kind`: here a position in `node_sources`, for a key seed the
    // number add_expression returns.
    seed.index = static_cast<uint32_t>(planner.node_sources.size() - 1);
  } else if (auto* key = std::get_if<SeedCandidate::Key>(&candidate.value)) {
    consume(node, where, {key->predicate});
    seed.kind = runtime::SeedKind::Key;
    seed.index = GqlPlan::add_expression(planner, std::move(key->value));
    seed.collections = LANG_TRY(node_collections(planner, node));
  } else if (std::holds_alternative<SeedCandidate::Bound>(candidate.value)) {
    seed.kind = runtime::SeedKind::Bound;
    seed.operand = node.slot;
    if (node.label_text) seed.collections = node.labels;
  } else {
    seed.kind = runtime::SeedKind::Scan;
    seed.collections = LANG_TRY(node_collections(planner, node));
  }
  seed.seed_id = planner.next_seed_id++;
  // Only an index source or a scan of exactly one collection gives the slot a lineage. Key seeds,
  // bound seeds and wider scans leave the schema's lineage untouched.
  const bool traced = seed.kind == runtime::SeedKind::NodeSource ||
                      (seed.kind == runtime::SeedKind::Scan && seed.collections->size() == 1);
  if (traced) forget_slot(planner.schema, node.slot, Lineage{bound_slot(node.slot), static_cast<uint64_t>(seed.seed_id)});
  // From here on evaluate_node_seed answers Bound for this slot, so a later pattern that reuses
  // the variable does not seed it afresh.
  add_slot_once(planner.bound_slots, node.slot);
  planner.items.push_back(PlanItem{std::move(seed)});
  return {};
}

LangError refuse_label_scan(const PatternNode& node, const BoundExpr& predicate) {
  const std::string label = node.label_text ? fmt::format("`{}`", *node.label_text) : "every collection";
  const std::string* property = first_property_of_slot(node.slot, predicate);
  std::string hint;
  // Distance is tested first, because the CREATE INDEX hint below would promise an index that
  // cannot answer a distance filter.
  if (holds_host_form(predicate, is_distance)) {
    hint = "no index answers a distance as a filter; ORDER BY the distance with a LIMIT ranks through one";
  } else if (node.label_text && property && node.labels.size() == 1) {
    // For label `site` and a plain comparison on `rating` this reads `CREATE INDEX ON site USING
    // btree (rating) answers it`.
    hint = fmt::format("CREATE INDEX ON {} USING {} ({}) answers it", *node.label_text,
                       holds_host_form(predicate, is_spatial) ? "gist" : "btree", *property);
  } else {
    hint = "a scalar index on one label's field answers it";
  }
  return LangError::unsupported(fmt::format(
      "a label scan of {} with a predicate on {}: no index answers it, and a scan that reads every row to test it "
      "is refused (GQL profile Q5, QL_CONTRACT §6). {}; or start the pattern from a key (`_key = ...`) or from a "
      "bound variable; or, to scan on purpose, test it after the pattern with FILTER (`MATCH (n IS site) FILTER "
      "n.rating > 4` reads every row of the label and is budgeted, design §2.6)",
      label, property ? fmt::format("`{}`", *property) : std::string("the node"), hint));
}

}  // namespace dravino::lang::gql
