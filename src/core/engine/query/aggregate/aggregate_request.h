// AggregateRequest: an aggregate over one collection as the SQL side hands
// it to admission: at most one group key, the accumulators in output order
// (a position in that list is an accumulator's identity everywhere), HAVING
// as a conjunction, the order and limit of the finished groups, and the
// WHERE filters and driver choice that the planner takes. Nothing here is
// checked yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/query/typed_query.h"

namespace dravino::engine::query::aggregate {

enum class AggregateFunction : uint8_t { CountStar = 0, Count = 1, Sum = 2, Min = 3, Max = 4, Avg = 5 };

// "count(*)", "count", "sum", "min", "max", "avg": what EXPLAIN prints.
std::string_view aggregate_function_label(AggregateFunction function);

// A value an aggregate reads: a field of each row, or the value a scalar
// index holds for it.
struct AggregateInput {
  struct Field {
    std::string name;
  };
  struct Index {
    uint64_t id = 0;
  };
  std::variant<Field, Index> value;
};

struct AccumulatorSpec {
  std::optional<AggregateInput> input;  // none for CountStar
  AggregateFunction function = AggregateFunction::CountStar;
};

enum class HavingComparison : uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5 };

struct HavingPredicate {
  uint64_t accumulator = 0;  // a position in the accumulator list
  double value = 0;
  HavingComparison comparison = HavingComparison::Eq;
};

// By Key the groups keep the order the strategy produces them in (neither
// `descending` nor `accumulator` is read); by Accumulator they are sorted.
struct GroupOrder {
  enum class Kind : uint8_t { Key = 0, Accumulator = 1 };
  Kind kind = Kind::Key;
  bool descending = false;
  uint64_t accumulator = 0;
};

struct GroupKeySpec {
  struct None {};
  struct Index {
    uint64_t id = 0;
  };
  struct Field {
    std::string name;
  };
  // The index's integer value divided by `divisor`, truncated toward zero.
  struct Divided {
    uint64_t index = 0;
    int64_t divisor = 1;
  };
  std::variant<None, Index, Field, Divided> value;
};

inline constexpr size_t kMaxAccumulators = 16;
inline constexpr size_t kMaxHavingPredicates = 16;

struct AggregateRequest {
  uint32_t collection = 0;
  GroupKeySpec group_key;
  std::vector<AccumulatorSpec> accumulators;
  std::vector<HavingPredicate> having;
  GroupOrder group_order;
  std::optional<uint64_t> group_limit;  // copied into the plan unchanged
  std::vector<QueryFilter> filters;     // the WHERE clause
  DriverChoice driver_choice;
};

}  // namespace dravino::engine::query::aggregate
