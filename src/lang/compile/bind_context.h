// What folding a constant reads: the database (scalar subqueries read one
// row) and the statement's parameters, $n being params[n - 1]. Borrowed for
// one evaluation; the re-bind of a prepared statement builds one over its new
// parameters.
#pragma once

#include <span>

#include "core/engine/database/database_fwd.h"
#include "lang/value/param_value.h"

namespace dravino::lang::compile {

struct BindContext {
  engine::database::Database& database;
  std::span<const value::ParamValue> params;
};

}  // namespace dravino::lang::compile
