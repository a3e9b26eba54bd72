// compile_aggregate: a SELECT that folds rows (an aggregate in its select
// list, GROUP BY, DISTINCT or HAVING) over one collection, compiled into one
// group key, the accumulators, the HAVING tests, the output columns and the
// order of the groups. The dialect's folded answers are narrow on purpose:
// one key (a column, a column over a whole divisor with an Int index, or the
// DISTINCT column), accumulators over `*` or one column, groups in the key's
// ascending order or ordered by one accumulator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_filter.h"
#include "lang/compile/write_driver.h"
#include "lang/lang_error.h"
#include "lang/sql/select_statement.h"

namespace dravino::lang::compile {

struct GroupKey {
  struct None {
    bool operator==(const None&) const = default;
  };
  // Walked on the column's ready scalar index.
  struct Index {
    std::string column;
    uint64_t index = 0;
    bool operator==(const Index&) const = default;
  };
  // The column's stored value, when no ready scalar index exists.
  struct Column {
    std::string column;
    bool operator==(const Column&) const = default;
  };
  struct Divided {
    std::string column;
    int64_t divisor = 1;
    uint64_t index = 0;
    bool operator==(const Divided&) const = default;
  };
  std::variant<None, Index, Column, Divided> value;
  bool operator==(const GroupKey&) const = default;
};

struct Accumulator {
  struct CountStar {
    bool operator==(const CountStar&) const = default;
  };
  struct Index {
    uint64_t index = 0;
    bool operator==(const Index&) const = default;
  };
  struct Column {
    std::string column;
    bool operator==(const Column&) const = default;
  };
  sql::AggregateFunction function = sql::AggregateFunction::Count;
  std::optional<std::string> argument;  // the column written, none for `*`
  std::variant<CountStar, Index, Column> source;
  bool operator==(const Accumulator&) const = default;
};

// The group key (kind 0) or the accumulator at `index` (kind 1).
struct AggregateOutput {
  enum class Kind : uint32_t { GroupKey = 0, Accumulator = 1 };
  Kind kind = Kind::GroupKey;
  uint64_t index = 0;
  bool operator==(const AggregateOutput&) const = default;
};

struct HavingTest {
  uint64_t accumulator = 0;
  sql::CompareOp op = sql::CompareOp::Eq;
  double value = 0;
  bool operator==(const HavingTest&) const = default;
};

// How an integer group key is shown: a timestamp (0), a date (1) or a number (2).
enum class KeyRendering : uint8_t { Timestamp = 0, Date = 1, Integer = 2 };

struct CompiledAggregate {
  std::optional<uint64_t> limit;
  WriteDriver driver;
  std::vector<std::string> columns;
  std::vector<AggregateOutput> outputs;
  std::vector<CompiledFilter> filters;
  std::vector<Accumulator> accumulators;  // select list first, then HAVING
  std::vector<HavingTest> having;
  GroupKey group_key;
  bool order_by_accumulator = false;
  bool descending = false;
  uint64_t order_accumulator = 0;
  uint32_t collection = 0;
  KeyRendering key_rendering = KeyRendering::Integer;
};

// The statement folds nothing: compile it as a row SELECT.
struct NotAggregate {};

using AggregateCompilation = std::variant<CompiledAggregate, NotAggregate>;

LangResult<AggregateCompilation> compile_aggregate(CompileCtx& ctx, const sql::SelectStatement& select);

// count(*), or a function over one column; `argument` none stands for `*`.
LangResult<Accumulator> compile_accumulator(CompileCtx& ctx, uint32_t collection, sql::AggregateFunction function,
                                            const std::optional<std::string>& argument);

// A ready scalar index with a plain key over `column`, first in registry
// order; none when there is none.
LangResult<std::optional<uint64_t>> ready_scalar_index(CompileCtx& ctx, uint32_t collection, std::string_view column);

}  // namespace dravino::lang::compile
