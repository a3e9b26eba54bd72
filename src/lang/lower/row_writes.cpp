// The row writes of a table of rows. The keyed forms go to the row by its
// external key; the predicated forms and the keyed DELETE hand their rows to
// the engine's write pass, so a DELETE treats a row with edges the same way
// whichever form names it (RESTRICT unless CASCADE was written).
#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "lang/lower/boolean_lowering.h"
#include "lang/lower/select_lowering.h"
#include "lang/lower/set_evaluator.h"
#include "lang/lower/write_executor.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::lower {

namespace {

using engine::database::Database;
using engine::writes::PatchEntry;
using engine::writes::PatchValue;
using engine::writes::WritePass;

// The walk of a keyed DELETE: the one row that holds the key, once.
class KeyedRowPlanner final : public engine::writes::CandidatePlanner {
 public:
  explicit KeyedRowPlanner(engine::store::EntityId entity) : entity_(entity) {}

  engine::Result<std::unique_ptr<engine::run::CandidateWalk>> plan(
      Database&, uint32_t, engine::run::DriverChoice, const std::optional<engine::run::ResumePoint>& resume,
      bool) const override {
    // A real resume point means an earlier walk has already handed out the row, so a walk planned
    // from it starts out empty. Without this a pass that plans again for its next page would get
    // the same row twice.
    const bool taken = resume && resume->kind != engine::run::ResumePoint::kNone;
    return std::make_unique<Walk>(entity_, taken);
  }

 private:
  class Walk final : public engine::run::CandidateWalk {
   public:
    Walk(engine::store::EntityId entity, bool taken) : entity_(entity), taken_(taken) {}
    engine::run::CandidateDriver driver() const override {
      return engine::run::CandidateDriver{engine::run::CandidateDriver::Kind::Keys};
    }
    // The first page holds the entity, a resume point naming it, and `exhausted`; for entity 7, a
    // walk planned from that point gives an empty page, exhausted as well. `taken_` does not
    // change here, so the flag is what ends a single walk.
    engine::run::QueryResult<engine::run::CandidatePage> drive(uint64_t, engine::run::BudgetMeter&) override {
      engine::run::CandidatePage page;
      page.exhausted = true;
      if (!taken_) {
        page.entities.push_back(entity_);
        page.resume = engine::run::ResumePoint{0, {}, entity_};
      }
      return page;
    }

   private:
    engine::store::EntityId entity_;
    bool taken_;
  };

  engine::store::EntityId entity_;
};

// Runs the pass; reaching `rows_written` refuses the statement, naming how
// far it got, rather than reporting a truncated count.
LangResult<uint64_t> run_predicated_write(Database& db, const WritePass& pass, std::string_view word) {
  // There are three outcomes: an engine error, a budget stop turned into an error that states the
  // rows already written, and completion with the count. Those written rows are not undone here,
  // which is why the message speaks of ROLLBACK.
  auto outcome = db.update(pass);
  if (!outcome) return std::unexpected(engine_error(std::move(outcome.error())));
  if (outcome->state == engine::writes::WritePassOutcome::State::BudgetReached) {
    return std::unexpected(LangError::engine(fmt::format(
        "{}: the `rows_written` budget of {} was reached after {} row(s); the statement is refused rather than "
        "truncated. The rows written so far are uncommitted -- ROLLBACK discards them, or raise the budget and run it "
        "again.",
        word, pass.budget.rows_written, outcome->rows_written)));
  }
  return outcome->rows_written;
}

// The filters lowered and planned: the pass takes its candidates page by
// page from the driver the planner chooses.
LangResult<uint64_t> run_filtered_pass(Database& db, WritePass pass, std::span<const compile::CompiledFilter> filters,
                                       std::string_view word) {
  // The pass runs inside the callback because the planner is built over the lowered filters
  // offered there, and `pass.query` points at that local planner. Neither may be used once the
  // callback has returned.
  return lower_boolean_filters(filters, [&](std::span<const QueryFilter> lowered) {
    const engine::query::plan::QueryCandidatePlanner planner(lowered);
    pass.query = &planner;
    return run_predicated_write(db, pass, word);
  });
}

}  // namespace

engine::run::DriverChoice pass_driver_choice(const compile::WriteDriver& driver, bool update) {
  engine::run::DriverChoice choice = driver_choice(driver);
  // Only an UPDATE that left the choice open is pinned to the entity walk. A driver chosen
  // explicitly is kept, and a DELETE keeps Auto.
  if (update && choice.kind == engine::run::DriverChoice::Kind::Auto) {
    choice.kind = engine::run::DriverChoice::Kind::Entities;
  }
  return choice;
}

// Writes the rows in order and counts those inserted or updated; a row skipped by DO NOTHING is
// not counted. The first failure returns at once, with the earlier rows already written.
LangResult<uint64_t> execute_insert(WriteStatement::Insert insert, Database& db) {
  uint64_t count = 0;
  const bool absent = std::holds_alternative<compile::InsertConflict::Absent>(insert.on_conflict.value);
  for (auto& row : insert.rows) {
    // Without an ON CONFLICT clause no lookup is made, and a key that is already taken is left to
    // db.insert.
    if (!absent) {
      auto stored = db.external_key_lookup(insert.collection, row.key, false, true);
      if (!stored) return std::unexpected(engine_error(std::move(stored.error())));
      if (*stored) {
        const auto* update = std::get_if<compile::InsertConflict::DoUpdate>(&insert.on_conflict.value);
        if (!update) continue;  // DO NOTHING
        JsonValue patch = JsonValue::object();
        for (const auto& column : update->columns) {
          auto member = row.document.find(column);
          // A listed column the row leaves out is sent as an explicit null, because an absent
          // member of a merge patch means "leave alone" while null removes it. Columns a and b
          // with the row {"a": 1} give {"a": 1, "b": null}.
          patch[column] = member == row.document.end() ? JsonValue(nullptr) : *member;
        }
        if (auto r = db.merge_patch(insert.collection, row.key, patch); !r) {
          return std::unexpected(engine_error(std::move(r.error())));
        }
        ++count;
        continue;
      }
    }
    // The document can be moved here because the conflict branch, which reads it, has already gone
    // on to the next row.
    if (auto r = db.insert(insert.collection, row.key, std::move(row.document)); !r) {
      return std::unexpected(engine_error(std::move(r.error())));
    }
    ++count;
  }
  return count;
}

LangResult<uint64_t> execute_update_key(WriteStatement::UpdateKey update, Database& db) {
  // One call both tests for the row and patches it, so an unknown key changes nothing and answers
  // 0 rows without being an error.
  auto written = db.merge_patch_if_stored(update.collection, update.key, update.patch);
  if (!written) return std::unexpected(engine_error(std::move(written.error())));
  return *written ? 1 : 0;
}

LangResult<uint64_t> execute_delete_key(WriteStatement::DeleteKey del, Database& db) {
  auto stored = db.external_key_row(del.collection, del.key);
  if (!stored) return std::unexpected(engine_error(std::move(stored.error())));
  // An unknown key answers 0 before any pass is built. For a known one the planner below yields
  // exactly this entity, and it must stay alive until the pass has run because `pass.query` points
  // at it.
  if (!*stored) return 0;
  const KeyedRowPlanner planner((*stored)->id);
  WritePass pass;
  pass.query = &planner;
  pass.collection = del.collection;
  pass.kind = engine::writes::WriteKind::Delete;
  // The keyed form does not cascade. Budget and interrupt keep the pass's defaults, as this
  // function receives neither.
  pass.cascade = false;
  return run_predicated_write(db, pass, "DELETE");
}

LangResult<uint64_t> execute_update(WriteStatement::Update update, Database& db, const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interrupt) {
  std::vector<PatchEntry> patch;
  for (auto& entry : update.sets) {
    // Constants are moved in as they are; expressions and drawn values become evaluators that the
    // pass consults while it runs. Only the value inside the entry is moved, so `entry.column` can
    // still be read afterwards.
    PatchValue value = std::visit(
        Overloaded{
            [](compile::SetEntry::Constant& c) { return PatchValue::constant(std::move(c.value)); },
            [&](compile::SetEntry::Expr& e) {
              return PatchValue::computed(
                  std::make_shared<RowExprEvaluator>(entry.column, std::move(e), update.input_columns));
            },
            [&](compile::SetEntry::Drawn& d) {
              return PatchValue::computed(
                  std::make_shared<DrawnValueEvaluator>(db, update.collection, entry.column, std::move(d)));
            },
        },
        entry.value);
    // Nothing else here adds to `patch`: check_patch receives the entries accepted so far together
    // with the new one. The whole SET list goes through it before the pass starts, so a refused
    // entry is reported before any row is written.
    if (auto r = engine::writes::check_patch(patch, entry.column, std::move(value)); !r) {
      return std::unexpected(engine_error(std::move(r.error())));
    }
  }
  WritePass pass;
  pass.driver = pass_driver_choice(update.driver, true);
  pass.collection = update.collection;
  pass.kind = engine::writes::WriteKind::Update;
  pass.patch = patch;
  pass.budget = budget;
  pass.interrupt = interrupt;
  return run_filtered_pass(db, std::move(pass), update.filters, "UPDATE");
}

LangResult<uint64_t> execute_delete(WriteStatement::Delete del, Database& db, const engine::run::QueryBudget& budget,
                                    const engine::run::InterruptCheck* interrupt) {
  WritePass pass;
  pass.driver = pass_driver_choice(del.driver, false);
  pass.collection = del.collection;
  pass.kind = engine::writes::WriteKind::Delete;
  // Taken from the statement, unlike the keyed DELETE: true only where the statement asked for the
  // row's edges to go with it.
  pass.cascade = del.cascade;
  pass.budget = budget;
  pass.interrupt = interrupt;
  return run_filtered_pass(db, std::move(pass), del.filters, "DELETE");
}

}  // namespace dravino::lang::lower
