// The canonical text of parsed GQL, which messages quote and EXPLAIN prints:
// keywords upper case, every compound expression in its own parentheses,
// quantifiers in braces, names as parsed and never quoted. Each writer
// appends to `out`; rendering reads the tree only and cannot fail.
#pragma once

#include <optional>
#include <string>

#include "lang/gql/body.h"
#include "lang/gql/expr.h"
#include "lang/gql/graph_table.h"
#include "lang/gql/host.h"
#include "lang/gql/pattern.h"
#include "lang/gql/return.h"
#include "lang/gql/stage_schema.h"

namespace dravino::lang::gql {

void render_gql_expr(const ParsedExpr& expr, std::string& out);
// NULL, TRUE, FALSE; an integer as written, without exponent however large;
// another number in its shortest form with a fraction (2.0), in exponent
// form from 1e16 up and below 1e-4 (1e-5); text quoted, quotes doubled.
void render_gql_literal(const GqlLiteral& literal, std::string& out);
void render_host_form(const HostForm& form, std::string& out);
void render_gql_clause(const GqlClause& clause, std::string& out);
void render_path_pattern(const PathPattern& pattern, std::string& out);
void render_quantifier(const Quantifier& quantifier, std::string& out);  // {1,3}, {0,}
void render_label_expression(const LabelExpr& label, std::string& out);  // A|B
void render_select_list(const ReturnClause& clause, std::string& out);
// GROUP BY, HAVING (the outer SELECT's), ORDER BY, OFFSET and LIMIT, each
// led by a space, where present.
void render_tail_clauses(const ReturnClause& clause, std::string& out, const ParsedExpr* having = nullptr);
void render_stage(const GqlStage& stage, std::string& out);
void render_gql_body(const GqlBody& body, std::string& out);
// The statement as the compiled plan keeps it, outer SELECT included.
void render_graph_table(const GraphTableSelect& select, std::string& out);
// "pattern 2 position 3", "the RETURN of stage 1", "a LET of stage 2", ...
void render_binding_site(const BindingSite& site, std::string& out);

// The same writers into a new text.
std::string gql_expr_text(const ParsedExpr& expr);
std::string binding_site_text(const BindingSite& site);

}  // namespace dravino::lang::gql
