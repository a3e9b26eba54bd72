// The records of INSERT, UPDATE and DELETE. A write at one key (WHERE is
// exactly `_key = value`) has records of its own, apart from the predicated
// write, because the two compile to different plans: one point read and one
// write, against a candidate query.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/front/statement.h"
#include "lang/lang_error.h"
#include "lang/sql/operand.h"
#include "lang/sql/row_expr.h"
#include "lang/sql/where_expr.h"

namespace dravino::lang::front {
class Parser;
}  // namespace dravino::lang::front

namespace dravino::lang::sql {

struct ConflictAction {
  struct DoNothing {
    bool operator==(const DoNothing&) const = default;
  };
  // DO UPDATE SET c = EXCLUDED.c, ...: the columns that take the proposed
  // row's value.
  struct DoUpdate {
    std::vector<std::string> columns;
    bool operator==(const DoUpdate&) const = default;
  };

  std::variant<DoNothing, DoUpdate> value;
  bool operator==(const ConflictAction&) const = default;
};

struct OnConflict {
  std::vector<std::string> target;  // empty when no column list was written
  ConflictAction action;
  bool operator==(const OnConflict&) const = default;
};

struct InsertStatement {
  std::string table;  // stored form
  std::vector<std::string> columns;  // empty when none were written
  std::vector<std::vector<Operand>> rows;
  std::optional<OnConflict> on_conflict;
  bool operator==(const InsertStatement&) const = default;
};

// The value of one SET assignment: a constant of the statement, or an
// expression over the row it updates.
struct AssignedValue {
  std::variant<Operand, ParsedRowExpr> value;
  bool operator==(const AssignedValue&) const = default;
};

struct Assignment {
  std::string column;
  AssignedValue value;
  bool operator==(const Assignment&) const = default;
};

struct UpdateStatement {
  std::string table;  // stored form
  std::vector<Assignment> assignments;
  std::vector<WhereExpr> conjuncts;
  bool operator==(const UpdateStatement&) const = default;
};

struct UpdateKeyStatement {
  std::string table;  // stored form
  std::vector<std::pair<std::string, Operand>> values;  // written order
  Operand key;
  bool operator==(const UpdateKeyStatement&) const = default;
};

struct DeleteKeyStatement {
  std::string table;  // stored form
  Operand key;
  bool operator==(const DeleteKeyStatement&) const = default;
};

struct DeleteStatement {
  std::vector<WhereExpr> conjuncts;  // empty without WHERE
  std::optional<std::string> table;  // stored form; absent for DELETE FROM ALL
  bool cascade = false;
  bool operator==(const DeleteStatement&) const = default;
};

// --- Grammar (write_parse.cpp, crypto_call_parse.cpp).
LangResult<front::Statement> insert(front::Parser& p);
LangResult<front::Statement> update(front::Parser& p);
LangResult<front::Statement> delete_statement(front::Parser& p);
// One value of VALUES: a pgcrypto call, a shape that carries SRID 4326, or
// an operand.
LangResult<Operand> write_value(front::Parser& p);
// The pgcrypto call at the cursor (a nested call counts one nesting level
// while its arguments are read); nothing, cursor unmoved, when none stands.
LangResult<std::optional<Operand>> crypto_call(front::Parser& p);
bool is_spatial_constructor(const front::Parser& p);
// After WHERE: `_key = operand` ending the statement gives the operand;
// anything else gives nothing with the parser as it was.
std::optional<Operand> key_predicate(front::Parser& p);
LangResult<void> refuse_returning(front::Parser& p, std::string_view statement_word);
bool cascade_clause(front::Parser& p);  // CASCADE; an optional RESTRICT gives false

}  // namespace dravino::lang::sql
