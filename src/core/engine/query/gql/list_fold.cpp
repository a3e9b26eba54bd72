/*
 * Folds the elements of a list into one value: add takes them one at a time, and finish consumes
 * the fold and builds the result. One object has room for the state of every fold, and the kind
 * given at construction selects which part of it add updates and finish reads. Both must therefore
 * switch on the same kind. Errors about an element's kind come from add, and the range error of a
 * sum from finish.
 */
#include "core/engine/query/gql/list_fold.h"

#include <array>

#include <fmt/format.h>

namespace dravino::engine::query::gql {

namespace {

// Indexed by the enum's numeric value, so the names must stay in the order in which FoldKind
// declares its kinds.
constexpr std::array<std::string_view, 6> kFoldNames = {"COUNT", "SUM", "AVG", "MIN", "MAX", "ARRAY_AGG"};

std::unexpected<run::QueryError> fold_sql_error(std::string_view sqlstate, std::string message) {
  return std::unexpected(run::QueryError::database(Error::constraint(sqlstate, std::move(message))));
}

}  // namespace

std::string_view fold_kind_name(FoldKind kind) { return kFoldNames[static_cast<size_t>(kind)]; }

run::QueryResult<void> ListFold::check_operand(FoldKind kind, const GqlValue& operand) {
  if (operand.kind() == GqlValue::Kind::List) return {};
  return fold_sql_error("42804", fmt::format("{} folds a list, not {}", fold_kind_name(kind),
                                             GqlValue::kind_name(operand.kind())));
}

run::QueryResult<void> ListFold::add(GqlValue value) {
  // Handled before the null test below, so ARRAY_AGG keeps NULL elements: for [1, NULL, 3] it
  // collects three items, while COUNT gives 2.
  if (kind_ == FoldKind::ArrayAgg) {
    collected_.push_back(std::move(value));
    return {};
  }
  if (value.is_null()) return {};
  switch (kind_) {
    case FoldKind::Count:
      ++count_;
      // With distinct, finish takes the size of this set and ignores count_: for 2, 2, 5 the
      // counter reaches 3 but the set holds 2.
      if (distinct_) seen_.insert(std::move(value));
      break;
    case FoldKind::Sum:
    case FoldKind::Avg:
      if (!sum_.add(value)) {
        return fold_sql_error("42804", fmt::format("{} takes numbers, not {}", fold_kind_name(kind_),
                                                   GqlValue::kind_name(value.kind())));
      }
      break;
    case FoldKind::Min:
      // Strictly less keeps the first of equal values: over Int 1 then Float 1.0, MIN returns the
      // Int and MAX the Float.
      if (!best_ || GqlValue::total_cmp(value, *best_) < 0) best_ = std::move(value);
      break;
    case FoldKind::Max:
      // Not less: of equal values the last one stays.
      if (!best_ || GqlValue::total_cmp(value, *best_) >= 0) best_ = std::move(value);
      break;
    case FoldKind::ArrayAgg: break;
  }
  return {};
}

run::QueryResult<GqlValue> ListFold::finish() && {
  switch (kind_) {
    case FoldKind::Count: return count_value(distinct_ ? seen_.size() : count_);
    case FoldKind::Sum: {
      auto sum = sum_.sum();
      if (!sum) return fold_sql_error("22003", "bigint out of range");
      return std::move(*sum);
    }
    case FoldKind::Avg: return sum_.average();
    case FoldKind::Min:
    // No best value exists when the list was empty or held only NULLs, and the result is then
    // NULL.
    case FoldKind::Max: return best_ ? std::move(*best_) : GqlValue();
    case FoldKind::ArrayAgg: {
      // The element type has to be worked out before the next line moves collected_ away; when
      // none is found, the default type stands in.
      auto element = list_element_type(collected_, GqlType());
      return GqlValue::list(std::move(collected_), element ? std::move(*element) : GqlType());
    }
  }
  return GqlValue();
}

}  // namespace dravino::engine::query::gql
