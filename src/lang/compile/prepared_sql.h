// PreparedSql: a compiled statement as a caller keeps it to run again: the
// compiled form, the notices its compilation gave, the reasons new
// parameters cannot be written into the plan, and the parsed statement that
// a re-bind compiles again when there are such reasons.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/compile/compiled_statement.h"
#include "lang/front/statement.h"

namespace dravino::lang::compile {

struct PreparedSql {
  CompiledStatement compiled;
  std::vector<std::string> notices;
  // Empty when the statement can be re-bound in place.
  std::vector<std::string> rebind_blockers;
  // Absent only where a caller chose not to keep it; such a statement
  // cannot be re-bound by compiling it again.
  std::optional<front::Statement> statement;
};

// Whether CompiledStatement::rebind writes new parameters into this same
// plan: nothing was folded from a parameter, and the statement is neither
// catalog rows (built at prepare) nor a write other than a row write of a
// table of rows, which keeps a slot for each parameter value it writes.
// Otherwise each re-bind compiles the kept statement again.
bool rebinds_in_place(const PreparedSql& prepared);

}  // namespace dravino::lang::compile
