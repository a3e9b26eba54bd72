// The per-row value of an UPDATE assignment: a row expression evaluated over
// the stored row it rewrites and converted to the column's kind, or a value
// that draws random bytes, folded again for each row so that no two rows
// share a secret.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"
#include "core/engine/store/kind.h"
#include "core/engine/writes/write_pass.h"
#include "core/json/json_value.h"
#include "lang/compile/compiled_statement.h"
#include "lang/compile/row_expr.h"
#include "lang/value/row_value.h"

namespace dravino::lang::lower {

using json::JsonValue;

// The value to store in `column` of the row `document`; every failure is
// InvalidInput ("UPDATE ... SET `{}`: the column is {} and the row
// expression produced a value that is not" for one that does not convert).
// A Geo or Point column takes only a geometry, an Int column only a float
// that is a whole number within i64.
engine::Result<JsonValue> eval_update_assignment(std::string_view column, const engine::store::Kind& kind,
                                                 const compile::CompiledRowExpr& expr,
                                                 std::span<const std::string> input_columns,
                                                 const JsonValue& document);

class RowExprEvaluator final : public engine::writes::SetEvaluator {
 public:
  RowExprEvaluator(std::string column, compile::SetEntry::Expr expr, std::vector<std::string> input_columns)
      : column_(std::move(column)), expr_(std::move(expr)), input_columns_(std::move(input_columns)) {}
  engine::Result<JsonValue> evaluate(const JsonValue& row) override {
    return eval_update_assignment(column_, expr_.kind, expr_.expr, input_columns_, row);
  }
  std::optional<std::span<const std::string>> reads() const override { return input_columns_; }
  std::optional<engine::Result<JsonValue>> evaluate_fields(std::span<const engine::store::ScalarField> fields,
                                                           std::span<const uint32_t> slots) override;

 private:
  std::string column_;
  compile::SetEntry::Expr expr_;
  std::vector<std::string> input_columns_;
  std::vector<value::RowValue> values_;  // evaluate_fields's inputs, kept from row to row
};

class DrawnValueEvaluator final : public engine::writes::SetEvaluator {
 public:
  DrawnValueEvaluator(engine::database::Database& db, uint32_t collection, std::string column,
                      compile::SetEntry::Drawn drawn)
      : db_(db), collection_(collection), column_(std::move(column)), drawn_(std::move(drawn)) {}
  engine::Result<JsonValue> evaluate(const JsonValue& row) override;
  std::optional<std::span<const std::string>> reads() const override { return std::span<const std::string>{}; }
  std::optional<engine::Result<JsonValue>> evaluate_fields(std::span<const engine::store::ScalarField>,
                                                           std::span<const uint32_t>) override {
    return evaluate(JsonValue());
  }

 private:
  engine::database::Database& db_;
  uint32_t collection_;
  std::string column_;
  compile::SetEntry::Drawn drawn_;
};

}  // namespace dravino::lang::lower
