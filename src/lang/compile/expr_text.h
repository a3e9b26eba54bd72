// The SQL text of compiled operands, statement clocks and row expressions,
// as range notes, fold notes and EXPLAIN lines print them. Display forms:
// every operator application in its own parentheses, lists joined by ", ",
// texts as SQL literals (inner quotes doubled, so a stored or bound text
// cannot end its literal early). They never fail.
#pragma once

#include <string>

#include "lang/sql/operand.h"
#include "lang/sql/predicate.h"
#include "lang/sql/row_expr.h"

namespace dravino::lang::compile {

// NULL, TRUE, FALSE; an integer literal by its exact digits, another number
// in its shortest plain digits; 'text'; $n; (SELECT ...); <geometry>;
// name(args).
std::string render_operand(const sql::Operand& operand);

// A literal bound by render_operand; the clock as now() or current_date,
// then " + interval {n}us" or " - interval {n}us" for an offset.
std::string render_clock(const sql::DateOperand& clock);

// (a + b), EXTRACT(year FROM t), date_trunc('day', t), lower(s), t::date,
// st_astext(g), ...
std::string render_row_expr(const sql::ParsedRowExpr& expr);

}  // namespace dravino::lang::compile
