// QueryError: the error of a query run. A cancellation and a budget overrun
// keep variants of their own; every other engine error travels as Database.
#pragma once

#include <expected>
#include <string>

#include "core/engine/store/error.h"

namespace dravino::engine::run {

class QueryError {
 public:
  enum class Kind : uint8_t { Database, Cancelled, BudgetExceeded };

  static QueryError database(store::Error e) { return QueryError(Kind::Database, std::move(e)); }
  static QueryError cancelled() { return QueryError(Kind::Cancelled, store::Error::cancelled()); }
  static QueryError budget_exceeded(store::BudgetResource resource, uint64_t limit, uint64_t attempted) {
    return QueryError(Kind::BudgetExceeded, store::Error::budget_exceeded(resource, limit, attempted));
  }
  // Error::Cancelled becomes Cancelled, Error::BudgetExceeded keeps its
  // fields, anything else is Database.
  static QueryError from_engine(store::Error e);

  Kind kind() const { return kind_; }
  // The engine error of Database; for BudgetExceeded it holds the fields.
  const store::Error& error() const { return error_; }
  store::Error into_engine() &&;

  // The debug form: `Database(Kernel(StorePoisoned))`, `Cancelled`,
  // `BudgetExceeded { resource: TextTokens, limit: 1, attempted: 2 }`.
  std::string display() const;

 private:
  QueryError(Kind kind, store::Error e) : kind_(kind), error_(std::move(e)) {}
  Kind kind_;
  store::Error error_;
};

template <typename T>
using QueryResult = std::expected<T, QueryError>;

// An engine failure met by a query, as its failed result.
inline std::unexpected<QueryError> query_failure(store::Error e) {
  return std::unexpected(QueryError::from_engine(std::move(e)));
}

}  // namespace dravino::engine::run
