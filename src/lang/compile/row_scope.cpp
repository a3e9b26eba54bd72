/*
 * Resolves a column name against the statement's collection and reduces its catalog facts to the
 * kind and temporal class that row expressions need.
 */
#include "lang/compile/row_scope.h"

#include "lang/compile/column_lookup.h"
#include "lang/try.h"

namespace dravino::lang::compile {

LangResult<RowColumn> StatementRowScope::column(std::string_view name) {
  // lookup_column refuses an undeclared name with find_column's text.
  ColumnFacts facts = LANG_TRY(lookup_column(ctx_.database, collection_.value, name));
  RowColumn out{facts.kind, RowColumn::Temporal::None};
  if (facts.temporal_type) {
    // Every declared temporal type except DATE counts as Timestamp.
    out.temporal = *facts.temporal_type == "DATE" ? RowColumn::Temporal::Date : RowColumn::Temporal::Timestamp;
  }
  return out;
}

}  // namespace dravino::lang::compile
