// The result clause shared by a GQL RETURN and the outer SELECT around
// GRAPH_TABLE: DISTINCT, the items or `*`, GROUP BY, ORDER BY, OFFSET and
// LIMIT. A literal count is below 2^53, the range read exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/gql/expr.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

struct OutputItem {
  ParsedExpr expr;
  std::optional<std::string> name;  // folded to lower case unless quoted
  bool operator==(const OutputItem&) const = default;
};

struct GqlOrderKey {
  ParsedExpr expr;
  bool descending = false;
  bool operator==(const GqlOrderKey&) const = default;
};

inline constexpr uint64_t kExactCountLimit = uint64_t{1} << 53;

struct RowCount {
  struct Literal {
    uint64_t value = 0;  // below kExactCountLimit
    bool operator==(const Literal&) const = default;
  };
  struct Param {
    uint64_t number = 1;
    bool operator==(const Param&) const = default;
  };

  std::variant<Literal, Param> value;
  bool operator==(const RowCount&) const = default;
};

struct ReturnClause {
  bool distinct = false;
  bool star = false;  // `*`; items is then empty
  std::vector<OutputItem> items;
  std::optional<std::vector<ParsedExpr>> group_by;  // one key or more
  std::vector<GqlOrderKey> order_by;
  std::optional<RowCount> offset;
  std::optional<RowCount> limit;
  bool operator==(const ReturnClause&) const = default;
};

// --- Grammar (return_parse.cpp). `bare_names` (the outer SELECT) allows a
// name without AS before the token at `from_position`.
LangResult<ReturnClause> return_clause(front::Parser& p);  // after RETURN
struct OutputItems {
  bool star = false;
  std::vector<OutputItem> items;
};
LangResult<OutputItems> output_items(front::Parser& p, bool bare_names, size_t from_position);
LangResult<std::optional<std::vector<ParsedExpr>>> gql_group_by(front::Parser& p);
LangResult<std::vector<GqlOrderKey>> gql_order_by(front::Parser& p);
LangResult<RowCount> row_count(front::Parser& p, std::string_view keyword);

}  // namespace dravino::lang::gql
