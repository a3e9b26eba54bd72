// The structure of a GQL body: parts chained by NEXT, each a stage or stages
// joined by one kind of UNION; a stage is its clauses in text order and its
// RETURN. The planner counts stages and binds names; nothing here does.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "lang/box.h"
#include "lang/gql/expr.h"
#include "lang/gql/pattern.h"
#include "lang/gql/return.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::gql {

struct GqlStage;

struct GqlLetBinding {
  std::string name;
  ParsedExpr expr;
  bool operator==(const GqlLetBinding&) const = default;
};

struct GqlClause {
  // MATCH, or OPTIONAL MATCH when `optional`: all its patterns are optional
  // together.
  struct Match {
    std::vector<PathPattern> patterns;  // at least one
    std::optional<ParsedExpr> where_condition;
    bool optional = false;
    bool operator==(const Match&) const = default;
  };
  struct Let {
    std::vector<GqlLetBinding> bindings;  // at least one
    bool operator==(const Let&) const = default;
  };
  struct Filter {
    ParsedExpr condition;
    bool operator==(const Filter&) const = default;
  };
  struct For {
    std::string name;
    ParsedExpr list;
    bool operator==(const For&) const = default;
  };
  // CALL (imports) { stage }: the body sees only the imported variables.
  struct Call {
    std::vector<std::string> imports;
    Box<GqlStage> body;
    bool operator==(const Call&) const = default;
  };

  std::variant<Match, Let, Filter, For, Call> value;
  bool operator==(const GqlClause&) const = default;
};

struct GqlStage {
  std::vector<GqlClause> clauses;  // may be empty
  ReturnClause ret;
  bool operator==(const GqlStage&) const = default;
};

struct GqlPart {
  // Two or more stages; `all` for UNION ALL, false for UNION [DISTINCT].
  struct Union {
    std::vector<GqlStage> stages;
    bool all = false;
    bool operator==(const Union&) const = default;
  };

  std::variant<GqlStage, Union> value;
  bool operator==(const GqlPart&) const = default;
};

// Each part after the first reads the rows of the part before it (NEXT).
struct GqlBody {
  std::vector<GqlPart> parts;  // at least one
  bool operator==(const GqlBody&) const = default;
};

// --- Grammar (body_parse.cpp): bodies, stages and clauses.
LangResult<GqlBody> gql_body(front::Parser& p);
LangResult<GqlPart> gql_union(front::Parser& p);
LangResult<GqlStage> gql_stage(front::Parser& p);
LangResult<std::vector<GqlClause>> gql_clauses(front::Parser& p);
LangResult<GqlClause> match_clause(front::Parser& p, bool optional);
LangResult<ParsedExpr> exists_body(front::Parser& p);  // cursor after EXISTS

}  // namespace dravino::lang::gql
