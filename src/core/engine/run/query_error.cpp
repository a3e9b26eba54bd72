/*
 * Sorts engine errors into the query error's kinds, hands the engine error back, and prints it.
 */
#include "core/engine/run/query_error.h"

#include <fmt/format.h>

namespace dravino::engine::run {

QueryError QueryError::from_engine(store::Error e) {
  switch (e.kind()) {
    case store::Error::Kind::Cancelled: return cancelled();
    case store::Error::Kind::BudgetExceeded:
      return budget_exceeded(e.resource(), e.limit(), e.attempted());
    default: return database(std::move(e));
  }
}

// Works for each kind, since a cancellation also stores an engine error. It moves that error out,
// hence the rvalue qualifier.
store::Error QueryError::into_engine() && { return std::move(error_); }

std::string QueryError::display() const {
  switch (kind_) {
    case Kind::Database: return fmt::format("Database({})", error_.display());
    case Kind::Cancelled: return "Cancelled";
    case Kind::BudgetExceeded: return error_.display();
  }
  return {};
}

}  // namespace dravino::engine::run
