// CREATE PROPERTY GRAPH and ALTER PROPERTY GRAPH ... ADD: vertex tables
// labelled by their own names, edge tables by their names or one LABEL, and
// edge ends that name rows by `_key`. What the catalog fixes (element keys,
// aliases, property lists, several labels) is refused.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/try.h"

namespace dravino::lang::sql::ddl {

using front::Parser;
using front::Statement;
using front::TokenKind;
using front::describe_token;

namespace {

LangError element_option_refusal(std::string_view word) {
  return LangError::unsupported(
      fmt::format("`{}` on a property graph element: the label of an edge table is its own name or one LABEL, the "
                  "label of a vertex table is its name, and the properties are the table's columns "
                  "(docs/core/EDGE_TABLES.md §6)",
                  word));
}

// Only looks at the next word and never moves the cursor, so it can be called wherever a key or an
// alias might stand.
LangResult<void> refuse_element_key_or_alias(const Parser& p) {
  if (p.at_keyword("KEY")) {
    return std::unexpected(LangError::unsupported(
        "KEY (...) on an element table: the table's PRIMARY KEY is the element key (docs/core/EDGE_TABLES.md §3)"));
  }
  if (p.at_keyword("AS")) {
    return std::unexpected(
        LangError::unsupported("an element table's alias: a table is its own element here, named by its own name"));
  }
  return {};
}

// What may follow an element table; an edge's one LABEL is the answer.
LangResult<std::optional<std::string>> element_options(Parser& p, bool edge) {
  // Reads the options after one element table and returns the label, or nothing when none was
  // written. Vertex tables pass `edge` as false, which makes every LABEL a refusal.
  LANG_TRY_VOID(refuse_element_key_or_alias(p));
  std::optional<std::string> label;
  while (true) {
    const std::string word = p.peek_keyword().value_or("");
    // The first LABEL of an edge is stored. A second one fails the `!label` test and falls to the
    // refusal below, which also catches a LABEL on a vertex table.
    if (edge && word == "LABEL" && !label) {
      p.advance();
      label = LANG_TRY(p.name());
      continue;
    }
    if (word == "LABEL" || word == "NO" || word == "DEFAULT" || word == "PROPERTIES") {
      return std::unexpected(element_option_refusal(word));
    }
    // Any other token ends the options without being consumed; the caller then looks for a comma
    // or the closing parenthesis.
    return label;
  }
}

// SOURCE or DESTINATION KEY (column) REFERENCES table [(_key)].
LangResult<EdgeEnd> edge_end(Parser& p, std::string_view word) {
  // `word` serves both as the keyword to expect and as the name of the end in the messages, so
  // SOURCE and DESTINATION share this code.
  LANG_TRY_VOID(p.expect_keyword(word));
  LANG_TRY_VOID(p.expect_keyword("KEY"));
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  EdgeEnd end;
  end.key_column = LANG_TRY(p.name());
  // Caught ahead of the `)` so that a key of two columns gets its own explanation and not a plain
  // syntax error.
  if (p.eat(TokenKind::Comma)) {
    return std::unexpected(
        LangError::unsupported(fmt::format("{} KEY with two columns: an end names one row, by its key", word)));
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  LANG_TRY_VOID(p.expect_keyword("REFERENCES"));
  end.table = LANG_TRY(p.qualified_name());
  // The column list is optional and is only checked, not stored: `REFERENCES t` and `REFERENCES t
  // (_key)` give equal EdgeEnd values.
  if (p.eat(TokenKind::LParen)) {
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    if (column != "_key") {
      return std::unexpected(LangError::unsupported(fmt::format(
          "{} KEY ... REFERENCES {} ({}): an end names a row by its key, `_key`", word, end.table, column)));
    }
  }
  return end;
}

LangResult<EdgeTableDef> edge_table(Parser& p) {
  EdgeTableDef def;
  def.table = LANG_TRY(p.qualified_name());
  // element_options makes this check too, but only after both ends. A KEY or AS straight after the
  // table name would otherwise fail as a missing SOURCE.
  LANG_TRY_VOID(refuse_element_key_or_alias(p));
  // The order is fixed: SOURCE, then DESTINATION, then the optional LABEL.
  def.source = LANG_TRY(edge_end(p, "SOURCE"));
  def.destination = LANG_TRY(edge_end(p, "DESTINATION"));
  def.label = LANG_TRY(element_options(p, true));
  return def;
}

}  // namespace

LangResult<Statement> property_graph(Parser& p, bool alter) {
  LANG_TRY_VOID(p.expect_keyword("PROPERTY"));
  LANG_TRY_VOID(p.expect_keyword("GRAPH"));
  PropertyGraph graph;
  graph.name = LANG_TRY(p.name());
  graph.alter = alter;
  // Reads groups of tables until a word fits no group. For CREATE they follow each other directly,
  // as in `VERTEX TABLES (a) EDGE TABLES (...)`; for ALTER each group needs an ADD of its own.
  // Groups of the same kind may repeat and append to the same list.
  while (true) {
    if (alter) {
      const std::string word = p.peek_keyword().value_or("");
      if (word == "DROP" || word == "ALTER") {
        return std::unexpected(LangError::unsupported(
            fmt::format("ALTER PROPERTY GRAPH ... {}: an edge table stays bound to its label once declared "
                        "(docs/core/EDGE_TABLES.md §2.3); ADD is the form",
                        word)));
      }
      if (!p.eat_keyword("ADD")) break;
    }
    const std::string group = p.peek_keyword().value_or("");
    // NODE and VERTEX mean the same here, as do EDGE and RELATIONSHIP; the record does not keep
    // which word was used.
    const bool vertex = group == "NODE" || group == "VERTEX";
    if (!vertex && group != "EDGE" && group != "RELATIONSHIP") break;
    p.advance();
    LANG_TRY_VOID(p.expect_keyword("TABLES"));
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    do {
      if (vertex) {
        graph.vertex_tables.push_back(LANG_TRY(p.qualified_name()));
        // Called for its refusals alone. With `edge` false it can never return a label, so there
        // is no result to keep.
        LANG_TRY_VOID(element_options(p, false));
      } else {
        graph.edge_tables.push_back(LANG_TRY(edge_table(p)));
      }
    } while (p.eat(TokenKind::Comma));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  }
  // Each group adds at least one element, so two empty lists mean that no group was read at all.
  if (graph.vertex_tables.empty() && graph.edge_tables.empty()) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected VERTEX TABLES or EDGE TABLES, found `{}`", describe_token(p.current()))));
  }
  return Statement{Statement::PropertyGraph{Box<PropertyGraph>::make(std::move(graph))}};
}

}  // namespace dravino::lang::sql::ddl
