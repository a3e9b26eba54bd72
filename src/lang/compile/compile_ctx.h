// CompileCtx: the state of one statement compilation, handed by reference to
// every compiler routine. It holds what the statement binds against (the
// database, the parameters, the statement clock read once), where the
// compilers report (the caller's notices, the plan notes, the fold notes
// that make a prepared statement compile again rather than refill), and the
// registries of indexes read so far, so all predicates of one statement see
// one catalog. Single-threaded; lives for one compilation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/catalog/index_expression.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/run/budget_meter.h"
#include "lang/compile/bind_context.h"
#include "lang/compile/search_expand.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/value/param_value.h"

namespace dravino::lang::compile {

// The family a predicate needs an index of.
enum class IndexNeed : uint8_t { Scalar, ExactVector, Point, Text, Geometry };

struct CompileCtx {
  // Reads the database's clock once: the statement clock, in microseconds
  // since 1970 (0 before it). `notices` and `interruption` are borrowed for
  // the compilation; `interruption` may be null (nothing interrupts).
  CompileCtx(engine::database::Database& database, std::span<const value::ParamValue> params,
             std::vector<std::string>& notices, engine::run::QueryBudget budget,
             const engine::run::InterruptCheck* interruption);

  CompileCtx(const CompileCtx&) = delete;
  CompileCtx& operator=(const CompileCtx&) = delete;

  // One line per predicate that a rewrite answered index-side.
  std::vector<std::string> plan_notes;
  // Work done while compiling runs under a copy of it.
  engine::run::QueryBudget budget;
  engine::database::Database& database;
  std::span<const value::ParamValue> params;
  // The caller's list: notices that reach the client.
  std::vector<std::string>& notices;
  const engine::run::InterruptCheck* interruption;
  // The registries read so far, by collection; never refreshed within one
  // compilation.
  std::vector<std::pair<uint32_t, std::vector<engine::catalog::IndexDescriptor>>> index_cache;
  // The statement clock: every now() and current_date folds to it.
  int64_t clock;
  // Texts naming values folded for good at prepare, first insertion order,
  // no two alike. A statement that has any is compiled again at a re-bind.
  std::vector<std::string> fold_notes;
  // The texts of fold_notes, so that a statement with a note per parameter
  // does not compare each new note with every earlier one.
  std::unordered_set<std::string> fold_notes_seen;
  // The statement's search(), which search_score() scores.
  SearchRecord search_record;

  BindContext bind_context() const { return {database, params, &budget, interruption}; }
  SearchContext search_context() { return {database, notices, search_record}; }

  // Appends to plan_notes.
  void notice(std::string text) { plan_notes.push_back(std::move(text)); }
  // Appends unless a note with the same bytes is there.
  void add_fold_note(std::string text);
  // When `operand` needs binding: the note "{operand} is folded at prepare by
  // {what}", the operand named "$n", "a scalar subquery's key", "a call of
  // {name}()", or for a shape the first of its operands that needs binding.
  void note_prepare_fold(const sql::Operand& operand, std::string_view what);

  // The collection's index registry as this compilation first read it; the
  // catalog's errors (a dropping collection among them) through
  // LangError::from_engine, cached only on success.
  LangResult<const std::vector<engine::catalog::IndexDescriptor>*> indexes(uint32_t collection);

  // The ready index over `column` of the needed family and expression
  // (none matches only none, a member only the same member), first in
  // registry order; a dropping index is invisible. Engine "{what} on `{}` is
  // still building; run it to READY before a query can use it" when only a
  // building one matches, Unsupported "{what} on `{}` does not exist. ..."
  // when none does; the catalog's errors through LangError::from_engine
  // (a dropping collection among them), cached only on success.
  LangResult<uint64_t> require_index(uint32_t collection, std::string_view column, IndexNeed family,
                                     const std::optional<engine::catalog::IndexExpression>& expression,
                                     std::string_view what);
};

}  // namespace dravino::lang::compile
