/*
 * Hands a RETURN's distance ordering to the first Seed of the pipeline, and turns OFFSET and LIMIT
 * counts into page operands. plan_vector_order is a chain of checks that leave the planner alone,
 * followed by edits that cannot fail, so a refusal halfway never leaves a Seed partly changed. The
 * edits belong together: the Seed's note and access names, its node source's vector order and the
 * returned condition describe one and the same read.
 */
#include "lang/gql/vector_order.h"

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/gql/lineage.h"
#include "lang/gql/lineage_move.h"
#include "lang/gql/parameters.h"
#include "lang/gql/seed_probes.h"
#include "lang/gql/sql_text.h"
#include "lang/local_ef_search.h"
#include "lang/try.h"

namespace dravino::lang::gql {

namespace {

using engine::catalog::IndexDescriptor;
using engine::catalog::IndexFamily;

// Constant means the same for every row, so the test is on slots read and not on the expression
// being a literal.
bool reads_no_slot(const BoundExpr& expr) {
  std::vector<uint16_t> slots;
  expr.referenced_slots(slots);
  return slots.empty();
}

// The Seed's one collection, when the vector order may go into it.
std::optional<CollectionId> orderable_collection(const GqlPlanner& planner, const SeedItem& seed) {
  if (seed.kind == runtime::SeedKind::NodeSource) {
    const NodeSource& source = planner.node_sources[seed.index];
    // A node source holds a single vector order, so one already placed must not be overwritten.
    if (source.vector_order) return std::nullopt;
    return source.collection;
  }
  // A scan over several collections is left out: each has indexes of its own, and no one index
  // could order the rows of all.
  if (seed.kind == runtime::SeedKind::Scan && seed.collections && seed.collections->size() == 1) {
    return seed.collections->front();
  }
  return std::nullopt;
}

// How the seed reads, for its note; none when nothing applies.
std::optional<std::string> mode_text(const IndexDescriptor* exact, const IndexDescriptor* approximate,
                                     std::optional<uint64_t> ef) {
  // The cases go by precedence. With ef_search set, an approximate index is named even when an
  // exact one exists; next comes the exact index; an approximate index alone still gets a note,
  // because the order is planned anyway and the returned condition decides whether the Sort may
  // rely on it.
  if (approximate && ef) {
    return fmt::format(
        "APPROXIMATE (ef={}) through `{}` under SET LOCAL ef_search: the shortlist bounds the whole answer", *ef,
        approximate->name);
  }
  if (exact) {
    if (ef && !approximate) return std::string("exact: SET LOCAL ef_search is unused, the column has no approximate index");
    return std::string("exact");
  }
  if (approximate) {
    return fmt::format(
        "exact: the column has no exact index, so the rows are read unordered and sorted whole; SET LOCAL ef_search "
        "reads `{}` in order, APPROXIMATELY, and CREATE INDEX ... USING exact reads it in order exactly",
        approximate->name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> find_vector_field(std::span<const engine::store::Column> fields, std::string_view name) {
  for (const engine::store::Column& field : fields) {
    if (field.name == name && field.kind.is_vector()) return field.kind.dimension();
  }
  return std::nullopt;
}

const IndexDescriptor* lookup_quantized_index(const IndexDescriptor* found, std::span<const IndexDescriptor> indexes,
                                              std::string_view field) {
  return found ? found : lookup_index(indexes, field, IndexFamily::QuantizedVector);
}

LangResult<std::optional<BoundExpr>> plan_vector_order(GqlPlanner& planner, const BoundExpr& key, bool descending) {
  const auto* call = key.as<BoundExpr::HostCall>();
  const auto* distance = call ? std::get_if<BoundHostForm::VectorDistance>(&call->form->value) : nullptr;
  // The Seed edited below is the first item of all, so only a pipeline that starts at item 0
  // qualifies.
  if (!distance || descending || planner.pipeline_start != 0) return std::nullopt;
  // Either side may hold the query vector: in `n.v <=> $1` it is the right operand, in `$1 <=>
  // n.v` the left. When both read slots there is no fixed point to order from.
  const bool right_constant = reads_no_slot(distance->right);
  if (!right_constant && !reads_no_slot(distance->left)) return std::nullopt;
  const BoundExpr& query = right_constant ? distance->right : distance->left;
  const BoundExpr& column = right_constant ? distance->left : distance->right;

  const std::optional<Lineage> lineage = column_lineage(planner.schema.lineage, column);
  const auto* property = lineage ? lineage->expr.as<BoundExpr::NodeProperty>() : nullptr;
  if (!property || planner.items.empty()) return std::nullopt;
  auto* seed = std::get_if<SeedItem>(&planner.items.front().item);
  // The property must come from this very Seed; a node produced by a later one cannot be ordered
  // by how the first reads.
  if (!seed || static_cast<uint64_t>(seed->seed_id) != lineage->seed) return std::nullopt;
  if (!later_items_allow_move(std::span(planner.items).subspan(1))) return std::nullopt;
  const std::optional<CollectionId> collection = orderable_collection(planner, *seed);
  if (!collection) return std::nullopt;

  const auto info = LANG_TRY(from_engine(planner.db.collection_info(collection->value)));
  const std::optional<uint64_t> dimension = find_vector_field(info.columns, property->property);
  if (!dimension) return std::nullopt;
  const auto indexes = LANG_TRY(from_engine(planner.db.index_registry(collection->value)));
  // These point into `indexes`, so it has to outlive them; the plan keeps only copied ids.
  const IndexDescriptor* exact = lookup_index(indexes, property->property, IndexFamily::ExactVector);
  // A Vamana index is preferred, with a quantized one as the fallback.
  const IndexDescriptor* approximate = lookup_quantized_index(
      lookup_index(indexes, property->property, IndexFamily::VamanaGraph), indexes, property->property);
  // The setting read here only shapes the note. Both index ids are stored whatever it says, and
  // the condition returned at the end tests it separately.
  const std::optional<uint64_t> ef = local_ef_search();
  std::optional<std::string> mode = mode_text(exact, approximate, ef);
  if (!mode) return std::nullopt;

  std::string note = fmt::format("ordered by {}, {}", expr_sql_text(key, planner.schema.slot_names()), *mode);
  // A scan has no node source to carry the order, so one is added over the same collection and the
  // Seed is pointed at it: with two sources present, the new index is 2. The old notes and access
  // names go, as they described the scan.
  if (seed->kind == runtime::SeedKind::Scan) {
    planner.node_sources.push_back(NodeSource{std::nullopt, {}, *collection});
    seed->kind = runtime::SeedKind::NodeSource;
    seed->index = static_cast<uint32_t>(planner.node_sources.size() - 1);
    seed->notes.clear();
    seed->access_names.clear();
  }
  // A mode exists only if at least one index was found, so the fallback pointer is not null here.
  seed->notes.emplace_back((exact ? exact : approximate)->name, std::move(note));
  seed->access_names = seed->access_names.empty() ? "vector_sidecars, vector_lanes"
                                                  : fmt::format("{}, vector_sidecars, vector_lanes", seed->access_names);
  planner.node_sources[seed->index].vector_order =
      VectorOrder{exact ? std::optional(exact->id) : std::nullopt,
                  approximate ? std::optional(approximate->id) : std::nullopt, query, *dimension, distance->op};
  if (exact) return bound_literal(GqlValue::boolean(true));
  return BoundExpr{BoundExpr::HostCall{Box<BoundHostForm>::make(BoundHostForm{BoundHostForm::EfSearchSet{}})}};
}

LangResult<runtime::PageOperand> register_count_parameter(GqlPlanner& planner, const std::optional<RowCount>& count,
                                                          std::string_view word) {
  using Kind = runtime::PageOperand::Kind;
  if (!count) return runtime::PageOperand{Kind::Absent, 0};
  if (const auto* literal = std::get_if<RowCount::Literal>(&count->value)) {
    return runtime::PageOperand{Kind::Literal, literal->value};
  }
  const uint64_t number = std::get<RowCount::Param>(count->value).number;
  // Checked before any subtraction: 0 minus 1 would wrap round to the largest unsigned index.
  if (number == 0) return std::unexpected(LangError::parameter("parameters are numbered from $1"));
  LANG_TRY_VOID(planner.read_parameter(number));
  LANG_TRY_VOID(record_parameter_type(
      planner, number - 1,
      ParameterUse{ParameterUse::Typed{fmt::format("{} ${}", word, number), GqlType::of(GqlType::Tag::Int)}}));
  // Kept free of duplicates: `OFFSET $1 LIMIT $1` lists index 0 once.
  if (std::find(planner.count_parameters.begin(), planner.count_parameters.end(), number - 1) ==
      planner.count_parameters.end()) {
    planner.count_parameters.push_back(number - 1);
  }
  return runtime::PageOperand{Kind::Parameter, number - 1};
}

}  // namespace dravino::lang::gql
