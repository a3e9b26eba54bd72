/*
 * Turns an aggregate request into a plan, or refuses it. Limits and positions in the request are
 * checked first, then names and index ids are resolved against the collection, then the planner
 * picks a driver that is asked to follow the group key's index when there is one. What that driver
 * walks decides which inputs are carried by its own postings, and this in turn decides the shape:
 * skip scan, posting join, streaming or hashed. Each step reads what the earlier ones stored in
 * the plan, so their order matters.
 */
#include "core/engine/query/aggregate/admission.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/engine/database/database.h"
#include "core/engine/database/requested_collection.h"
#include "core/engine/query/cursors/driver_opening.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/scalar_filter.h"

namespace dravino::engine::query::aggregate {
namespace {

using run::QueryError;
using run::QueryResult;
using store::Kind;

std::unexpected<QueryError> admission_refusal(std::string_view text) {
  return std::unexpected(QueryError::database(Error::invalid_input(text)));
}

bool is_numeric(const Kind& kind) { return kind == Kind::Int || kind == Kind::Real; }

CompiledInput index_input(catalog::IndexDescriptor index) {
  // The field and kind are copied out before the descriptor is moved into the input.
  CompiledInput input{std::nullopt, index.field, index.kind};
  input.index = std::move(index);
  return input;
}

QueryResult<CompiledInput> resolve_input(database::Database& db, const catalog::CollectionInfo& info,
                                         const AggregateInput& input) {
  // Only an input given by index id gets a descriptor. One given by field name has none, even if
  // an index covers that column, so it can be neither carried by the driver nor served by a
  // posting join.
  if (const auto* index = std::get_if<AggregateInput::Index>(&input.value)) {
    auto descriptor = resolve_scalar_index(db, info.id, index->id);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    return index_input(std::move(*descriptor));
  }
  const std::string& name = std::get<AggregateInput::Field>(input.value).name;
  auto kind = resolve_aggregate_field(info.columns, name);
  if (!kind) return run::query_failure(std::move(kind.error()));
  return CompiledInput{std::nullopt, name, *kind};
}

QueryResult<GroupKey> resolve_group_key(database::Database& db, const catalog::CollectionInfo& info,
                                        const GroupKeySpec& spec) {
  GroupKey key;
  // The key stays as constructed, without an input, and later steps treat the whole collection as
  // one group.
  if (std::holds_alternative<GroupKeySpec::None>(spec.value)) return key;
  key.mode = GroupKey::Mode::Plain;
  if (const auto* field = std::get_if<GroupKeySpec::Field>(&spec.value)) {
    auto input = resolve_input(db, info, AggregateInput{AggregateInput::Field{field->name}});
    if (!input) return std::unexpected(std::move(input.error()));
    key.input = std::move(*input);
    return key;
  }
  const auto* divided = std::get_if<GroupKeySpec::Divided>(&spec.value);
  // Only the divided and plain index forms are left at this point, and both resolve their index in
  // the same way before the divided one is checked further.
  const uint64_t index = divided ? divided->index : std::get<GroupKeySpec::Index>(spec.value).id;
  auto descriptor = resolve_scalar_index(db, info.id, index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (divided) {
    if (descriptor->kind != Kind::Int) return admission_refusal("a divided group key requires an Int scalar index");
    if (divided->divisor < 1) {
      return admission_refusal(
          "a divided group key requires a positive divisor: only then is the expression monotone in the index's "
          "own order, which is what lets it stream");
    }
    key.mode = GroupKey::Mode::Divided;
    key.divisor = divided->divisor;
  }
  key.input = index_input(std::move(*descriptor));
  return key;
}

QueryResult<CompiledAccumulator> resolve_accumulator(database::Database& db, const catalog::CollectionInfo& info,
                                                     const AccumulatorSpec& spec) {
  CompiledAccumulator compiled{spec.function, std::nullopt, false};
  if (spec.function == AggregateFunction::CountStar) {
    if (spec.input) return admission_refusal("count(*) takes no input");
    return compiled;
  }
  if (!spec.input) return admission_refusal("this aggregate function requires an input");
  auto input = resolve_input(db, info, *spec.input);
  if (!input) return std::unexpected(std::move(input.error()));
  const bool sums = spec.function == AggregateFunction::Sum || spec.function == AggregateFunction::Avg;
  // Applies to index inputs only. A non-numeric column named by field gets through admission, and
  // accumulate refuses it when it meets a value that is neither null nor a number.
  if (sums && input->index && !is_numeric(input->kind)) {
    return admission_refusal("sum and avg require a numeric input column");
  }
  compiled.input = std::move(*input);
  return compiled;
}

// The scalar driver over `index` with an unbounded range, if that is the
// driver.
const cursors::PreparedDriver::Scalar* unbounded_scalar_driver(const cursors::PreparedDriver& driver) {
  const auto* scalar = std::get_if<cursors::PreparedDriver::Scalar>(&driver.value);
  if (scalar == nullptr) return nullptr;
  const auto* range = std::get_if<ScalarKeyRange::Range>(&scalar->range.span());
  // A bound on either side gives null, because both callers replace the driver's walk with one
  // over the whole index and would otherwise take in keys outside the range.
  if (range == nullptr || range->lower.kind != KeyBound::Kind::Unbounded ||
      range->upper.kind != KeyBound::Kind::Unbounded) {
    return nullptr;
  }
  return scalar;
}

}  // namespace

Result<Kind> resolve_aggregate_field(std::span<const store::Column> columns, std::string_view name) {
  static constexpr std::array<std::string_view, 5> kReserved = {"", "_id", "_key", "__zq_key", "_collection"};
  // Reserved names are refused before the columns are searched, so a declared column with such a
  // name cannot be aggregated by field.
  for (std::string_view reserved : kReserved) {
    if (name == reserved) return std::unexpected(Error::invalid_input("an aggregate names an invalid field"));
  }
  for (const store::Column& column : columns) {
    if (column.name == name) return column.kind;
  }
  return std::unexpected(Error::invalid_input("an aggregate names a field this collection does not declare"));
}

// Gives a plan only when every accumulator can be answered from index postings alone; a single one
// that cannot makes the result none, and the caller falls back to another shape. Reads key_carried
// and each carried flag, which must be set before the call.
std::optional<PostingJoinPlan> build_posting_join_plan(const cursors::PreparedDriver& driver, const GroupKey& key,
                                                       std::span<const CompiledAccumulator> accumulators,
                                                       size_t filter_count, bool skip_scan) {
  if (filter_count != 0 || accumulators.empty() || skip_scan) return std::nullopt;
  if (key.mode != GroupKey::Mode::Plain || !key.input || !key.input->index || !key.key_carried) return std::nullopt;
  const auto* scalar = unbounded_scalar_driver(driver);
  // The driver must walk the group key's own index, and all of it, for its postings to supply the
  // groups.
  if (scalar == nullptr || scalar->index.id != key.input->index->id) return std::nullopt;

  PostingJoinPlan plan{*key.input->index, {}, {}};
  for (uint64_t position = 0; position < accumulators.size(); ++position) {
    const CompiledAccumulator& acc = accumulators[position];
    if (acc.function == AggregateFunction::CountStar) {
      // The flag tells the two carried cases apart: false for count(*), which needs no value, true
      // for an input whose value is the driver's own key.
      plan.carried.push_back({position, false});
      continue;
    }
    if (acc.carried) {
      plan.carried.push_back({position, true});
      continue;
    }
    if (!acc.input || !acc.input->index) return std::nullopt;
    const catalog::IndexDescriptor& index = *acc.input->index;
    const bool sums = acc.function == AggregateFunction::Sum || acc.function == AggregateFunction::Avg;
    // Sum and Avg join over Int indexes only, while Count, Min and Max also accept Real. A carried
    // accumulator has already been taken above and skips this test.
    if (sums ? index.kind != Kind::Int : !is_numeric(index.kind)) return std::nullopt;
    // Accumulators over one index share a pass. With min and max over index 7 and a sum over index
    // 9, the passes are 7 with positions 0 and 1, and 9 with position 2.
    auto pass = std::find_if(plan.passes.begin(), plan.passes.end(),
                             [&](const PostingJoinPlan::IndexPass& p) { return p.index.id == index.id; });
    if (pass == plan.passes.end()) pass = plan.passes.insert(plan.passes.end(), {index, {}});
    pass->accumulators.push_back(position);
  }
  // With everything carried, such as a lone count(*), there is no second index to join.
  if (plan.passes.empty()) return std::nullopt;
  return plan;
}

QueryResult<AggregatePlan> admit_aggregate(database::Database& db, const AggregateRequest& request) {
  const size_t n = request.accumulators.size();
  if (n > kMaxAccumulators) return admission_refusal("an aggregate has more than 16 accumulators");
  if (request.having.size() > kMaxHavingPredicates) {
    return admission_refusal("an aggregate has more than 16 HAVING predicates");
  }
  for (const HavingPredicate& having : request.having) {
    // This bound is what lets the later HAVING loop index the resolved accumulators directly.
    if (having.accumulator >= n) return admission_refusal("a HAVING predicate names no accumulator");
    if (!std::isfinite(having.value)) return admission_refusal("a HAVING value must be finite");
  }
  if (request.group_order.kind == GroupOrder::Kind::Accumulator && request.group_order.accumulator >= n) {
    return admission_refusal("the group order names no accumulator");
  }
  auto info = database::requested_collection_info(db, request.collection);
  if (!info) return run::query_failure(std::move(info.error()));

  AggregatePlan plan;
  plan.collection = request.collection;
  plan.group_limit = request.group_limit;
  plan.having = request.having;
  plan.group_order = request.group_order;
  plan.groups_cap = groups_cap(n);
  auto key = resolve_group_key(db, *info, request.group_key);
  if (!key) return std::unexpected(std::move(key.error()));
  plan.group_key = std::move(*key);
  // Resolved in request order, so that the positions held by HAVING predicates and the group order
  // stay valid in the plan.
  for (const AccumulatorSpec& spec : request.accumulators) {
    auto acc = resolve_accumulator(db, *info, spec);
    if (!acc) return std::unexpected(std::move(acc.error()));
    plan.accumulators.push_back(std::move(*acc));
  }
  for (const HavingPredicate& having : request.having) {
    const CompiledAccumulator& acc = plan.accumulators[having.accumulator];
    const bool min_max = acc.function == AggregateFunction::Min || acc.function == AggregateFunction::Max;
    // The input is present here, since resolve_accumulator refuses every function but count(*)
    // without one.
    if (min_max && !is_numeric(acc.input->kind)) {
      return admission_refusal("HAVING compares numbers; min/max over a non-numeric column yields text or bool");
    }
  }

  const bool keyed = plan.group_key.mode != GroupKey::Mode::None;
  // The test for n above 0 is needed because all_of holds for an empty list, which would make a
  // request without accumulators count-only.
  plan.count_only = !keyed && request.filters.empty() && n > 0 &&
                    std::all_of(plan.accumulators.begin(), plan.accumulators.end(),
                                [](const auto& a) { return a.function == AggregateFunction::CountStar; });
  if (plan.count_only) {
    auto live = db.live_row_count(request.collection);
    if (!live) return run::query_failure(std::move(live.error()));
    plan.live_count = *live;
  }

  TypedQuery query;
  query.collection = request.collection;
  query.filters = request.filters;
  query.driver = request.driver_choice;
  // Replaces only an automatic choice; a driver the request names is kept even for a count-only
  // plan.
  if (plan.count_only && query.driver.kind == DriverChoice::Kind::Auto) query.driver = {DriverChoice::Kind::Keys, 0};
  const std::optional<CompiledInput>& key_input = plan.group_key.input;
  if (key_input && key_input->index) {
    // Asking for the key index's order brings rows with equal keys together, which streaming
    // depends on. A divided key asks for the same order.
    query.order.value = QueryOrder::Scalar{key_input->index->id, false};
  } else {
    query.order.value = QueryOrder::Driver{};
  }
  auto planned = plan::plan_query(db, query);
  if (!planned) return std::unexpected(std::move(planned.error()));
  plan.query = std::move(*planned);
  const cursors::PreparedDriver& driver = plan.query.driver;
  if (std::holds_alternative<cursors::PreparedDriver::Nearest>(driver.value)) {
    return admission_refusal("an aggregate cannot be driven by the ordered nearest walk");
  }

  // This pointer and the driver reference look into plan.query, which must not be reassigned while
  // they are in use.
  const auto* scalar = std::get_if<cursors::PreparedDriver::Scalar>(&driver.value);
  const bool on_own_postings =
      scalar != nullptr && (plan.query.execution_flags() & cursors::execution_flag::KEEP_SCALAR_KEYS) != 0;
  // An input is carried when its index is the one being walked and the plan keeps the scalar keys.
  // The scalar pointer is read only after on_own_postings has shown it is not null.
  const auto walks = [&](const std::optional<CompiledInput>& input) {
    return on_own_postings && input && input->index && input->index->id == scalar->index.id;
  };
  plan.group_key.key_carried = keyed && walks(plan.group_key.input);
  for (CompiledAccumulator& acc : plan.accumulators) acc.carried = walks(acc.input);

  const bool by_accumulator = request.group_order.kind == GroupOrder::Kind::Accumulator;
  // Ordering by an accumulator needs every group finished before the first can be given out, so it
  // rules out streaming even when the keys arrive in order.
  const bool streams = !by_accumulator && (!keyed || plan.group_key.key_carried);
  // With no accumulators and no filters only the distinct keys are wanted, so the rows within a
  // group need not be visited.
  const bool skip_scan = plan.group_key.mode == GroupKey::Mode::Plain && n == 0 && request.filters.empty() &&
                         plan.group_key.key_carried && unbounded_scalar_driver(driver) != nullptr;
  plan.posting_join = build_posting_join_plan(driver, plan.group_key, plan.accumulators, request.filters.size(),
                                              skip_scan);
  // Set whatever shape is chosen. A group by index 7 with a sum over Int index 9 and no filters
  // can be a posting join that falls back to streaming, or to hashed when ordered by the sum; one
  // filter rules out the join and leaves the fallback as the shape.
  plan.fallback_shape = streams ? AggregateShape::Streaming : AggregateShape::Hashed;
  if (skip_scan) {
    plan.shape = AggregateShape::SkipScan;
  } else if (plan.posting_join) {
    plan.shape = AggregateShape::PostingJoin;
  } else {
    plan.shape = plan.fallback_shape;
  }
  return plan;
}

}  // namespace dravino::engine::query::aggregate
