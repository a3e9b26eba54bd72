/*
 * Translates a compiled aggregate into the request form of the engine. The group key, accumulators
 * and HAVING tests are converted one by one, while the collection, limit and filters pass through.
 * Accumulators keep their order, and the references to them in HAVING and in the group order are
 * handed on unchanged, so neither may be rearranged alone.
 */
#include "lang/lower/aggregate_admission.h"

#include "lang/lower/select_lowering.h"
#include "lang/overloaded.h"

namespace dravino::lang::lower {

namespace {

namespace agg = engine::query::aggregate;

// CountStar is recognised by the source and not by the function, so that test comes first; the
// switch has no case that yields it.
agg::AggregateFunction function_of(const compile::Accumulator& accumulator) {
  if (std::holds_alternative<compile::Accumulator::CountStar>(accumulator.source)) return agg::AggregateFunction::CountStar;
  switch (accumulator.function) {
    case sql::AggregateFunction::Count: return agg::AggregateFunction::Count;
    case sql::AggregateFunction::Sum: return agg::AggregateFunction::Sum;
    case sql::AggregateFunction::Min: return agg::AggregateFunction::Min;
    case sql::AggregateFunction::Max: return agg::AggregateFunction::Max;
    case sql::AggregateFunction::Avg: return agg::AggregateFunction::Avg;
  }
  return agg::AggregateFunction::Count;
}

// Maps by name instead of casting, so the two enums need not agree on their numeric values.
agg::HavingComparison comparison_of(sql::CompareOp op) {
  switch (op) {
    case sql::CompareOp::Eq: return agg::HavingComparison::Eq;
    case sql::CompareOp::Ne: return agg::HavingComparison::Ne;
    case sql::CompareOp::Lt: return agg::HavingComparison::Lt;
    case sql::CompareOp::Le: return agg::HavingComparison::Le;
    case sql::CompareOp::Gt: return agg::HavingComparison::Gt;
    case sql::CompareOp::Ge: return agg::HavingComparison::Ge;
  }
  return agg::HavingComparison::Eq;
}

}  // namespace

agg::AggregateRequest aggregate_request(const compile::CompiledAggregate& aggregate,
                                        std::vector<engine::query::QueryFilter> filters) {
  agg::AggregateRequest request;
  request.collection = aggregate.collection;
  // std::visit must have a handler for every alternative, so a new kind of group key fails to
  // compile until it is mapped here.
  request.group_key = std::visit(
      Overloaded{
          [](const compile::GroupKey::None&) { return agg::GroupKeySpec{agg::GroupKeySpec::None{}}; },
          [](const compile::GroupKey::Index& k) { return agg::GroupKeySpec{agg::GroupKeySpec::Index{k.index}}; },
          [](const compile::GroupKey::Column& k) { return agg::GroupKeySpec{agg::GroupKeySpec::Field{k.column}}; },
          [](const compile::GroupKey::Divided& k) {
            return agg::GroupKeySpec{agg::GroupKeySpec::Divided{k.index, k.divisor}};
          },
      },
      aggregate.group_key.value);
  for (const compile::Accumulator& accumulator : aggregate.accumulators) {
    agg::AccumulatorSpec spec;
    spec.function = function_of(accumulator);
    // A source that is neither an index nor a column, such as CountStar, leaves spec.input at its
    // default.
    if (const auto* index = std::get_if<compile::Accumulator::Index>(&accumulator.source)) {
      spec.input = agg::AggregateInput{agg::AggregateInput::Index{index->index}};
    } else if (const auto* column = std::get_if<compile::Accumulator::Column>(&accumulator.source)) {
      spec.input = agg::AggregateInput{agg::AggregateInput::Field{column->column}};
    }
    request.accumulators.push_back(std::move(spec));
  }
  for (const compile::HavingTest& test : aggregate.having) {
    request.having.push_back({test.accumulator, test.value, comparison_of(test.op)});
  }
  // Without an order by accumulator, group_order keeps the default of a new request.
  if (aggregate.order_by_accumulator) {
    request.group_order = {agg::GroupOrder::Kind::Accumulator, aggregate.descending, aggregate.order_accumulator};
  }
  request.group_limit = aggregate.limit;
  request.filters = std::move(filters);
  request.driver_choice = driver_choice(aggregate.driver);
  return request;
}

}  // namespace dravino::lang::lower
