// The row-expression scope of one statement: the SELECT list and UPDATE
// assignments compile against the statement's own CompileCtx and target
// collection, so their columns come from the catalog the WHERE clause read,
// and their clock and fold notes are the statement's.
#pragma once

#include "core/engine/store/error.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/row_expr.h"

namespace dravino::lang::compile {

class StatementRowScope final : public RowExprScope {
 public:
  // Both are borrowed for the scope's life.
  StatementRowScope(CompileCtx& ctx, engine::store::CollectionId collection)
      : ctx_(ctx), collection_(collection), bind_(ctx.bind_context()) {}

  LangResult<RowColumn> column(std::string_view name) override;
  const BindContext& bind() override { return bind_; }
  int64_t clock() override { return ctx_.clock; }
  void note_prepare_fold(const sql::Operand& operand, std::string_view what) override {
    ctx_.note_prepare_fold(operand, what);
  }
  void add_fold_note(std::string note) override { ctx_.add_fold_note(std::move(note)); }

 private:
  CompileCtx& ctx_;
  engine::store::CollectionId collection_;
  BindContext bind_;
};

}  // namespace dravino::lang::compile
