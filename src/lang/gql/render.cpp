/*
 * Turns a parsed GQL tree back into text by recursive descent, with every writer appending to one
 * shared string. Control runs from a whole graph table down through body, stage, clause and path
 * pattern to expressions. It turns back upward in two places: an EXISTS expression writes clauses
 * and a CALL clause writes a full stage, so the recursion goes as deep as the tree is nested. No
 * writer clears or trims the string, so spacing rests on a convention: a separator or leading
 * space is written only once its neighbour is known to be present.
 */
#include "lang/gql/render.h"

#include <fmt/format.h>

#include "core/kernel/debug_text.h"
#include "lang/gql/op_names.h"
#include "lang/overloaded.h"
#include "lang/sql/operand_text.h"

namespace dravino::lang::gql {

namespace {

// Writes the separator before each item but the first, so three items get two separators and an
// empty list leaves `out` untouched. `write` must append to the same `out`, or items and
// separators would land in different strings.
template <typename T, typename Write>
void render_joined(const std::vector<T>& items, std::string_view separator, std::string& out, Write write) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    write(items[i]);
  }
}

void render_exprs(const std::vector<ParsedExpr>& items, std::string& out) {
  render_joined(items, ", ", out, [&](const ParsedExpr& e) { render_gql_expr(e, out); });
}

// A row count is either a fixed number, written in digits, or a parameter, written as a dollar
// sign and its number, such as $2.
void render_count(const RowCount& count, std::string& out) {
  std::visit(Overloaded{
                 [&](const RowCount::Literal& l) { out += std::to_string(l.value); },
                 [&](const RowCount::Param& p) { out += fmt::format("${}", p.number); },
             },
             count.value);
}

// A node's or an edge's inside: variable, labels, WHERE.
void render_element_body(const std::optional<std::string>& variable, const std::optional<LabelExpr>& label,
                         const std::optional<ParsedExpr>& where, std::string& out) {
  // `out` already holds the opening bracket and all the text before it, so testing it for
  // emptiness would say nothing. Comparing against the length at entry shows whether this body has
  // written a variable or label.
  const size_t start = out.size();
  if (variable) out += *variable;
  if (label) {
    out += ':';
    render_label_expression(*label, out);
  }
  if (where) {
    // The space is needed only after a variable or label: `(n:Person WHERE ...)` but `(WHERE
    // ...)`.
    if (out.size() > start) out += ' ';
    out += "WHERE ";
    render_gql_expr(*where, out);
  }
}

// Adjacent elements get no separator, because their own brackets and arrows delimit them. Groups
// recurse, so a group may contain further groups.
void render_path_element(const PathElement& element, std::string& out) {
  std::visit(Overloaded{
                 [&](const NodePattern& node) {
                   out += '(';
                   render_element_body(node.variable, node.label, node.where_condition, out);
                   out += ')';
                 },
                 [&](const EdgePattern& edge) {
                   // The two ends are chosen separately: Left gives `<-[ ]-`, Right gives `-[
                   // ]->`, and any other direction gets plain ends, `-[ ]-`. The square brackets
                   // are written even when the edge has nothing inside.
                   out += edge.direction == EdgeDirection::Left ? "<-[" : "-[";
                   // Measured after the opening bracket, so that COST gets a leading space only
                   // when a variable, label or WHERE precedes it.
                   const size_t start = out.size();
                   render_element_body(edge.variable, edge.label, edge.where_condition, out);
                   if (edge.cost) {
                     if (out.size() > start) out += ' ';
                     out += "COST ";
                     render_gql_expr(*edge.cost, out);
                   }
                   out += edge.direction == EdgeDirection::Right ? "]->" : "]-";
                   // An edge's quantifier is optional and follows the closing arrow, as in
                   // `-[e]->{1,3}`.
                   if (edge.quantifier) render_quantifier(*edge.quantifier, out);
                 },
                 [&](const PathElement::Group& group) {
                   out += '(';
                   for (const PathElement& inner : group.elements) render_path_element(inner, out);
                   out += ')';
                   // Unlike an edge, a group always carries a quantifier: `((a)-[e]->(b)){1,3}`.
                   render_quantifier(group.quantifier, out);
                 },
             },
             element.value);
}

}  // namespace

void render_gql_literal(const GqlLiteral& literal, std::string& out) {
  std::visit(Overloaded{
                 [&](const GqlLiteral::Null&) { out += "NULL"; },
                 [&](const GqlLiteral::Bool& b) { out += b.value ? "TRUE" : "FALSE"; },
                 [&](const GqlLiteral::Num& n) {
                   // Integers are written from the exact sign and magnitude instead of the double,
                   // which cannot hold every integer above 2^53.
                   if (!n.integer) {
                     kernel::debug_f64(n.value, out);
                   } else if (n.exact.beyond) {  // past u64: the digits of the nearest double
                     // The sign comes from `exact` and the digits from the absolute value, so a
                     // minus is written once. Fixed notation with no decimals avoids an exponent:
                     // 18446744073709551617 comes out as 18446744073709551616, the nearest double.
                     out += fmt::format("{}{:.0f}", n.exact.negative ? "-" : "", std::abs(n.value));
                   } else {
                     // Sign and magnitude are stored apart, so a negative zero can occur; it is
                     // written as 0, while negative with magnitude 5 gives -5.
                     const bool minus = n.exact.negative && n.exact.magnitude != 0;
                     out += fmt::format("{}{}", minus ? "-" : "", n.exact.magnitude);
                   }
                 },
                 [&](const GqlLiteral::Text& t) { out += sql::sql_string_literal(t.text); },
             },
             literal.value);
}

void render_gql_expr(const ParsedExpr& expr, std::string& out) {
  using E = ParsedExpr;
  // The parentheses are unconditional, so the text shows the tree's grouping without any
  // precedence rules: `a OR b AND c` becomes `(a OR (b AND c))`.
  auto binary = [&](const ParsedExpr& left, std::string_view op, const ParsedExpr& right) {
    out += '(';
    render_gql_expr(left, out);
    out += fmt::format(" {} ", op);
    render_gql_expr(right, out);
    out += ')';
  };
  // An empty argument list still gets its parentheses, giving `NAME()`.
  auto call = [&](std::string_view name, const std::vector<ParsedExpr>& args) {
    out += name;
    out += '(';
    render_exprs(args, out);
    out += ')';
  };
  // There is no catch-all among these handlers, so a new expression alternative fails to compile
  // until it has a writer here.
  std::visit(
      Overloaded{
          [&](const E::Literal& l) { render_gql_literal(l.value, out); },
          [&](const E::Param& p) { out += fmt::format("${}", p.number); },
          [&](const E::Name& n) { out += n.name; },
          [&](const E::Property& p) { out += fmt::format("{}.{}", p.variable, p.property); },
          [&](const E::Compare& c) { binary(*c.left, sql::compare_op_symbol(c.op), *c.right); },
          [&](const E::Not& n) {
            out += "(NOT ";
            render_gql_expr(*n.expr, out);
            out += ')';
          },
          [&](const E::And& a) { binary(*a.left, "AND", *a.right); },
          [&](const E::Or& o) { binary(*o.left, "OR", *o.right); },
          [&](const E::Neg& n) {
            out += "(-";
            render_gql_expr(*n.expr, out);
            out += ')';
          },
          [&](const E::Arith& a) { binary(*a.left, arith_op_symbol(a.op), *a.right); },
          [&](const E::Concat& c) { binary(*c.left, "||", *c.right); },
          [&](const E::IsNull& i) {
            out += '(';
            render_gql_expr(*i.expr, out);
            // The closing parenthesis is part of both suffixes, matching the one opened before the
            // operand.
            out += i.negated ? " IS NOT NULL)" : " IS NULL)";
          },
          [&](const E::InList& i) {
            out += '(';
            render_gql_expr(*i.expr, out);
            out += i.negated ? " NOT IN (" : " IN (";
            render_exprs(i.items, out);
            // One parenthesis closes the list and the other the whole expression: `(x IN (1, 2))`.
            // When the list is a single value, as in `(x IN $1)`, the InValue handler below writes
            // it as a plain binary operator.
            out += "))";
          },
          [&](const E::InValue& i) { binary(*i.expr, i.negated ? "NOT IN" : "IN", *i.list); },
          [&](const E::Case& c) {
            // CASE and END already delimit the expression, so it takes no parentheses. With an
            // operand it reads `CASE x WHEN 1 THEN 'a' ELSE 'b' END`; without one, WHEN follows
            // CASE directly. A missing ELSE is left out, not written as ELSE NULL.
            out += "CASE";
            if (c.operand) {
              out += ' ';
              render_gql_expr(**c.operand, out);
            }
            for (const GqlCaseArm& arm : c.arms) {
              out += " WHEN ";
              render_gql_expr(arm.when, out);
              out += " THEN ";
              render_gql_expr(arm.then, out);
            }
            if (c.otherwise) {
              out += " ELSE ";
              render_gql_expr(**c.otherwise, out);
            }
            out += " END";
          },
          [&](const E::Cast& c) {
            out += "CAST(";
            render_gql_expr(*c.expr, out);
            out += fmt::format(" AS {})", cast_type_name(c.target));
          },
          [&](const E::Coalesce& c) { call("COALESCE", c.args); },
          [&](const E::NullIf& n) {
            out += "NULLIF(";
            render_gql_expr(*n.a, out);
            out += ", ";
            render_gql_expr(*n.b, out);
            out += ')';
          },
          [&](const E::Scalar& s) { call(s.function.name(), s.args); },
          [&](const E::Aggregate& a) {
            out += aggregate_name(a.function);
            out += '(';
            if (a.distinct) out += "DISTINCT ";
            if (a.arg) {
              render_gql_expr(**a.arg, out);
            } else {
              // An aggregate without an argument counts rows, as in `COUNT(*)`, so the star stands
              // where the argument would be.
              out += '*';
            }
            out += ')';
          },
          [&](const E::Element& e) {
            out += e.function.name();
            out += '(';
            render_gql_expr(*e.arg, out);
            out += ')';
          },
          [&](const E::List& l) {
            out += '[';
            render_exprs(l.items, out);
            out += ']';
          },
          [&](const E::Host& h) { render_host_form(*h.form, out); },
          [&](const E::Exists& e) {
            out += "EXISTS {";
            for (const GqlClause& clause : *e.clauses) {
              // Each clause brings its own leading space and the closing brace brings another,
              // giving `EXISTS { MATCH (a) }`.
              out += ' ';
              render_gql_clause(clause, out);
            }
            out += " }";
          },
      },
      expr.node);
}

void render_host_form(const HostForm& form, std::string& out) {
  std::visit(Overloaded{
                 [&](const HostForm::Text& t) {
                   // `scored` picks between a function call, `bm25(field, query)`, and a match,
                   // `to_tsvector('simple', field) @@ to_tsquery('simple', query)`. Both choices
                   // on it must agree, since each opening belongs to one middle part; the final
                   // parenthesis closes either form.
                   out += t.scored ? "bm25(" : "to_tsvector('simple', ";
                   render_gql_expr(t.field, out);
                   out += t.scored ? ", " : ") @@ to_tsquery('simple', ";
                   out += sql::value_sql_text(t.query.source);
                   out += ')';
                 },
                 [&](const HostForm::Spatial& s) {
                   out += spatial_fn_name(s.predicate);
                   out += '(';
                   render_gql_expr(s.field, out);
                   out += ", ";
                   out += sql::geometry_sql_text(s.shape);
                   // The radius is a third argument, written only when the predicate has one.
                   if (s.radius) out += ", " + sql::value_sql_text(*s.radius);
                   out += ')';
                 },
                 [&](const HostForm::Distance& d) {
                   out += "ST_DISTANCE(";
                   render_gql_expr(d.field, out);
                   out += ", " + sql::geometry_sql_text(d.point) + ")";
                 },
                 [&](const HostForm::VectorDistance& v) {
                   // Written as an infix operator in parentheses, the same shape the binary
                   // expressions have.
                   out += '(';
                   render_gql_expr(v.left, out);
                   out += fmt::format(" {} ", vector_op_symbol(v.op));
                   render_gql_expr(v.right, out);
                   out += ')';
                 },
             },
             form.value);
}

void render_quantifier(const Quantifier& quantifier, std::string& out) {
  if (quantifier.upper) {
    // Doubled braces are fmt's escape for literal ones, so bounds 1 and 3 give `{1,3}`.
    out += fmt::format("{{{},{}}}", quantifier.lower, *quantifier.upper);
  } else {
    // The comma stays when there is no upper bound: `{2,}` means two or more, whereas `{2}` would
    // mean exactly two.
    out += fmt::format("{{{},}}", quantifier.lower);
  }
}

void render_label_expression(const LabelExpr& label, std::string& out) {
  std::visit(Overloaded{
                 [&](const LabelExpr::Name& n) { out += n.name; },
                 [&](const LabelExpr::Alternation& a) {
                   render_joined(a.names, "|", out, [&](const std::string& name) { out += name; });
                 },
             },
             label.value);
}

void render_path_pattern(const PathPattern& pattern, std::string& out) {
  // The order is fixed: path variable, then prefix, then the elements run together, as in `p =
  // (a)-[e]->(b)` when there is no prefix.
  if (pattern.variable) out += *pattern.variable + " = ";
  if (pattern.prefix) {
    out += path_prefix_text(*pattern.prefix);
    out += ' ';
  }
  for (const PathElement& element : pattern.elements) render_path_element(element, out);
}

void render_gql_clause(const GqlClause& clause, std::string& out) {
  std::visit(Overloaded{
                 [&](const GqlClause::Match& m) {
                   // This WHERE belongs to the whole MATCH and follows its last pattern;
                   // conditions on a single node or edge are written inside that element's
                   // brackets.
                   if (m.optional) out += "OPTIONAL ";
                   out += "MATCH ";
                   render_joined(m.patterns, ", ", out, [&](const PathPattern& p) { render_path_pattern(p, out); });
                   if (m.where_condition) {
                     out += " WHERE ";
                     render_gql_expr(*m.where_condition, out);
                   }
                 },
                 [&](const GqlClause::Let& l) {
                   out += "LET ";
                   render_joined(l.bindings, ", ", out, [&](const GqlLetBinding& b) {
                     out += b.name + " = ";
                     render_gql_expr(b.expr, out);
                   });
                 },
                 [&](const GqlClause::Filter& f) {
                   out += "FILTER ";
                   render_gql_expr(f.condition, out);
                 },
                 [&](const GqlClause::For& f) {
                   out += fmt::format("FOR {} IN ", f.name);
                   render_gql_expr(f.list, out);
                 },
                 [&](const GqlClause::Call& c) {
                   // The import parentheses are written even when nothing is imported. The body is
                   // a complete stage, so the text within the braces ends with its own RETURN and
                   // tail clauses.
                   out += "CALL (";
                   render_joined(c.imports, ", ", out, [&](const std::string& name) { out += name; });
                   out += ") { ";
                   render_stage(*c.body, out);
                   out += " }";
                 },
             },
             clause.value);
}

void render_select_list(const ReturnClause& clause, std::string& out) {
  if (clause.distinct) out += "DISTINCT ";
  // A star stands for the whole list, so `items` is not looked at; DISTINCT still precedes it.
  if (clause.star) {
    out += '*';
    return;
  }
  render_joined(clause.items, ", ", out, [&](const OutputItem& item) {
    render_gql_expr(item.expr, out);
    if (item.name) out += " AS " + *item.name;
  });
}

// Serves both a stage's RETURN and the outer SELECT. HAVING is passed separately because it is not
// part of ReturnClause; stages leave it null. Since each clause brings its own leading space,
// absent ones leave no gaps.
void render_tail_clauses(const ReturnClause& clause, std::string& out, const ParsedExpr* having) {
  if (clause.group_by) {
    out += " GROUP BY ";
    render_exprs(*clause.group_by, out);
  }
  if (having) {
    out += " HAVING ";
    render_gql_expr(*having, out);
  }
  if (!clause.order_by.empty()) {
    out += " ORDER BY ";
    render_joined(clause.order_by, ", ", out, [&](const GqlOrderKey& key) {
      render_gql_expr(key.expr, out);
      // Ascending order is left unmarked.
      if (key.descending) out += " DESC";
    });
  }
  if (clause.offset) {
    out += " OFFSET ";
    render_count(*clause.offset, out);
  }
  if (clause.limit) {
    out += " LIMIT ";
    render_count(*clause.limit, out);
  }
}

// Each clause is followed by a space, so a stage without clauses starts directly at RETURN. A
// typical result is `MATCH (n) RETURN n.name LIMIT 5`.
void render_stage(const GqlStage& stage, std::string& out) {
  for (const GqlClause& clause : stage.clauses) {
    render_gql_clause(clause, out);
    out += ' ';
  }
  out += "RETURN ";
  render_select_list(stage.ret, out);
  render_tail_clauses(stage.ret, out);
}

void render_gql_body(const GqlBody& body, std::string& out) {
  render_joined(body.parts, " NEXT ", out, [&](const GqlPart& part) {
    std::visit(Overloaded{
                   [&](const GqlStage& stage) { render_stage(stage, out); },
                   [&](const GqlPart::Union& u) {
                     // A union has a single `all` flag, so the same operator stands between all
                     // its stages.
                     render_joined(u.stages, u.all ? " UNION ALL " : " UNION ", out,
                                   [&](const GqlStage& stage) { render_stage(stage, out); });
                   },
               },
               part.value);
  });
}

// Without an outer SELECT the text is just `GRAPH_TABLE (g ...)` with its alias. With one, the
// SELECT is written in two halves around it, which is why `outer` is tested twice: projection and
// FROM before, WHERE and the tail clauses after the alias.
void render_graph_table(const GraphTableSelect& select, std::string& out) {
  if (select.outer) {
    out += "SELECT ";
    render_select_list(select.outer->projection, out);
    out += " FROM ";
  }
  out += fmt::format("GRAPH_TABLE ({} ", select.graph);
  render_gql_body(select.body, out);
  out += ')';
  if (select.alias) out += " AS " + *select.alias;
  if (select.outer) {
    if (select.outer->where_condition) {
      out += " WHERE ";
      render_gql_expr(*select.outer->where_condition, out);
    }
    // The pointer refers into `select` and is used only during the call; null means there is no
    // HAVING.
    render_tail_clauses(select.outer->projection, out, select.outer->having ? &*select.outer->having : nullptr);
  }
}

void render_binding_site(const BindingSite& site, std::string& out) {
  using Kind = BindingSite::Kind;
  switch (site.kind) {
    // Pattern numbers are stored from zero and shown from one: number 1, position 3 reads "pattern
    // 2 position 3". Positions and stage numbers are printed as stored.
    case Kind::Pattern: out += fmt::format("pattern {} position {}", site.number + 1, site.position); return;
    case Kind::Return: out += fmt::format("the RETURN of stage {}", site.number); return;
    case Kind::Let: out += fmt::format("a LET of stage {}", site.number); return;
    case Kind::For: out += fmt::format("a FOR of stage {}", site.number); return;
    case Kind::Grouping: out += fmt::format("the grouping of stage {}", site.number); return;
    case Kind::Exists: out += fmt::format("an EXISTS of stage {}", site.number); return;
    case Kind::Call: out += fmt::format("a CALL of stage {}", site.number); return;
  }
}

std::string gql_expr_text(const ParsedExpr& expr) {
  std::string out;
  render_gql_expr(expr, out);
  return out;
}

std::string binding_site_text(const BindingSite& site) {
  std::string out;
  render_binding_site(site, out);
  return out;
}

}  // namespace dravino::lang::gql
