// compile_select: a row query over one collection, SELECT ... FROM t
// [WHERE ...] [ORDER BY key] [LIMIT n], compiled against the catalog into
// everything that can be decided without data: the filters, the index that
// serves the order, both vector index choices (which one runs is decided at
// each run), the stored columns a row must read, and how each output column
// gets its value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/compile/bind.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/compiled_filter.h"
#include "lang/compile/rank_compile.h"
#include "lang/compile/row_expr.h"
#include "lang/compile/write_driver.h"
#include "lang/lang_error.h"
#include "lang/sql/select_statement.h"

namespace dravino::lang::compile {

// How one output column gets its value; `index` is a slot of
// `input_columns` (Column) or a position in `functions` (Function).
struct OutputValue {
  enum class Kind : uint32_t { Id = 0, Column = 1, Key = 2, RankValue = 3, Function = 4 };
  Kind kind = Kind::Id;
  uint64_t index = 0;
  bool operator==(const OutputValue&) const = default;
};

struct SelectOrder {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct EntityId {
    bool operator==(const EntityId&) const = default;
  };
  struct Scalar {
    uint64_t index = 0;
    bool descending = false;
    bool operator==(const Scalar&) const = default;
  };
  struct Distance {
    uint64_t index = 0;
    LonLat centre;
    KeptPoint rebind;
    bool operator==(const Distance&) const = default;
  };
  struct TextRank {
    RankQuery query;
    bool operator==(const TextRank&) const = default;
  };
  // Both choices are recorded; the run picks one (see lowering).
  struct Vector {
    VectorMetric metric = VectorMetric::Cosine;
    std::vector<float> vector;
    std::optional<sql::Operand> rebind;
    std::optional<uint64_t> exact;
    std::optional<uint64_t> approximate;  // the vamana graph, else a quantized index
    bool operator==(const Vector&) const = default;
  };
  struct Rank {
    CompiledRank expr;
    bool descending = false;
    bool operator==(const Rank&) const = default;
  };
  std::variant<None, EntityId, Scalar, Distance, TextRank, Vector, Rank> value;

  template <typename V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  bool operator==(const SelectOrder&) const = default;
};

struct CompiledSelect {
  std::optional<uint64_t> limit;  // Some(0) when a constant FALSE conjunct was folded away
  WriteDriver driver;
  std::vector<std::string> columns;  // one name per output
  std::vector<OutputValue> outputs;
  // The distinct stored columns a row must read, in first-reference order.
  std::vector<std::string> input_columns;
  std::vector<CompiledFilter> filters;  // one per top-level WHERE tree
  std::vector<CompiledRowExpr> functions;
  std::vector<std::string> range_rewrites;
  std::vector<std::string> row_function_notes;
  SelectOrder order;
  uint32_t collection = 0;
};

// Consumes nothing of `select` but reads it whole. Notices go to the
// context's list (kept even when a later step fails); the context's plan
// notes move into `range_rewrites`.
LangResult<CompiledSelect> compile_select(CompileCtx& ctx, const sql::SelectStatement& select);

// 4 when a top-level filter is a key range, else 0.
WriteDriver driver_for(const std::vector<CompiledFilter>& filters);

}  // namespace dravino::lang::compile
