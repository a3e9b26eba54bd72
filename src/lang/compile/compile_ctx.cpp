/*
 * Keeps the notes and the index registries that one compilation gathers, and answers from them.
 * Predicates ask require_index for an index id; it goes through indexes(), which reads a
 * collection's registry at the first request and serves later ones from the cache. Value binding
 * reports through note_prepare_fold, which names the operand and passes the text to add_fold_note
 * to be kept once.
 */
#include "lang/compile/compile_ctx.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/overloaded.h"
#include "lang/try.h"

namespace dravino::lang::compile {

namespace {

using engine::catalog::IndexFamily;
using engine::catalog::IndexState;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new IndexNeed; the return after it covers a value outside the enumeration.
IndexFamily family_of(IndexNeed need) {
  switch (need) {
    case IndexNeed::Scalar: return IndexFamily::Scalar;
    case IndexNeed::ExactVector: return IndexFamily::ExactVector;
    case IndexNeed::Point: return IndexFamily::SpatialPoint;
    case IndexNeed::Text: return IndexFamily::Text;
    case IndexNeed::Geometry: return IndexFamily::SpatialGeometry;
  }
  return IndexFamily::Scalar;
}

// How a fold note names the operand whose value was folded.
std::string folded_operand_name(const sql::Operand& operand) {
  return std::visit(
      Overloaded{
          [](const sql::Operand::Param& p) { return fmt::format("${}", p.number); },
          [](const sql::Operand::Call& c) { return fmt::format("a call of {}()", c.call->name); },
          [&](const sql::Operand::Geo& g) {
            // A shape has no name of its own, so the search goes down through its operands, nested
            // shapes included, to the first that needs binding. For a shape built from 1.5 and $2
            // the note names $2.
            for (const sql::Operand* inner : g.arg->operands()) {
              if (inner->needs_binding()) return folded_operand_name(*inner);
            }
            return std::string("a scalar subquery's key");
          },
          [](const auto&) { return std::string("a scalar subquery's key"); },
      },
      operand.value);
}

}  // namespace

// `params` is a view, so the values behind it must outlive the context, as must the database and
// the notices. The clock is read here once, which gives the whole statement a single instant.
CompileCtx::CompileCtx(engine::database::Database& database, std::span<const value::ParamValue> params,
                       std::vector<std::string>& notices, engine::run::QueryBudget budget,
                       const engine::run::InterruptCheck* interruption)
    : budget(std::move(budget)),
      database(database),
      params(params),
      notices(notices),
      interruption(interruption),
      clock(database.clock().now_unix_micros()) {}

void CompileCtx::add_fold_note(std::string text) {
  // The set takes a copy and tells whether the text was new; only then is the original moved into
  // the list. Noting $1 twice for the same reason leaves one line, in its first position.
  if (fold_notes_seen.insert(text).second) fold_notes.push_back(std::move(text));
}

void CompileCtx::note_prepare_fold(const sql::Operand& operand, std::string_view what) {
  // A plain literal is the same at each re-bind, so it must not add a note that would force the
  // statement to be compiled again.
  if (!operand.needs_binding()) return;
  add_fold_note(fmt::format("{} is folded at prepare by {}", folded_operand_name(operand), what));
}

LangResult<const std::vector<engine::catalog::IndexDescriptor>*> CompileCtx::indexes(uint32_t collection) {
  auto cached = std::ranges::find(index_cache, collection, &decltype(index_cache)::value_type::first);
  // Both database calls must succeed before anything is stored, so a failure leaves the cache as
  // it was and the next request asks again.
  if (cached == index_cache.end()) {
    // The live check refuses a collection that is being dropped.
    if (auto live = database.live_collection(collection); !live) {
      return std::unexpected(LangError::from_engine(std::move(live.error())));
    }
    auto registry = database.index_registry(collection);
    if (!registry) return std::unexpected(LangError::from_engine(std::move(registry.error())));
    index_cache.emplace_back(collection, std::move(*registry));
    cached = std::prev(index_cache.end());
  }
  // Points into index_cache, whose elements can move when another collection is added. Finish with
  // the pointer before calling indexes() for a collection not read yet.
  return &cached->second;
}

LangResult<uint64_t> CompileCtx::require_index(uint32_t collection, std::string_view column, IndexNeed family,
                                               const std::optional<engine::catalog::IndexExpression>& expression,
                                               std::string_view what) {
  const auto* registry = LANG_TRY(indexes(collection));
  const IndexFamily wanted = family_of(family);
  bool building = false;
  for (const auto& index : *registry) {
    // Field, family and expression must all agree; an index over an expression does not serve a
    // predicate on the bare column.
    if (index.field != column || index.family != wanted || index.expression != expression) continue;
    switch (index.lifecycle.state) {
      case IndexState::Dropping: break;
      // The search goes on, because a ready index may follow: with index 4 building and index 7
      // ready, the result is 7.
      case IndexState::Building: building = true; break;
      case IndexState::Ready: return index.id;
    }
  }
  // Reached when no ready index matched. A building one gets its own error, since waiting helps
  // there, whereas a missing index has to be created.
  if (building) {
    return std::unexpected(LangError::engine(
        fmt::format("{} on `{}` is still building; run it to READY before a query can use it", what, column)));
  }
  return std::unexpected(LangError::unsupported(fmt::format(
      "{} on `{}` does not exist. QL_CONTRACT §6: every Tier-1 predicate on an indexed field is answered "
      "index-side, so the predicate compiles to a filter that NAMES an index; without one there is nothing to "
      "name",
      what, column)));
}

}  // namespace dravino::lang::compile
