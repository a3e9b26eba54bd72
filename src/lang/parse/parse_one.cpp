// parse_one and the statement dispatch on the first word.
#include "lang/parse/parse_one.h"

#include <fmt/format.h>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/front/statement.h"
#include "lang/gql/graph_table.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/session.h"
#include "lang/sql/write_statements.h"
#include "lang/try.h"

namespace dravino::lang::parse {

using front::Parser;
using front::Statement;
using front::StatementKind;
using front::TokenKind;
using gql::GraphTableSelect;
using sql::SelectStatement;

namespace {

// The word must already be in upper case, as statement makes it. All these words share one parser,
// sql::transaction.
bool is_transaction_word(std::string_view word) {
  return word == "BEGIN" || word == "START" || word == "COMMIT" || word == "END" || word == "ROLLBACK" ||
         word == "ABORT" || word == "SAVEPOINT" || word == "RELEASE";
}

// Declared ahead of its body because statement and explain call each other.
LangResult<lang::front::Statement> explain(lang::front::Parser& p);

}  // namespace

// No branch here consumes the first word: the parser that takes over starts with the cursor still
// on it. That is also what lets explain step past its own keyword and pass an inner DROP, ALTER,
// UPDATE or DELETE back in.
LangResult<lang::front::Statement> statement(lang::front::Parser& p) {
  if (!p.at(lang::front::TokenKind::Ident)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected a statement, found `{}`", lang::front::describe_token(p.current()))));
  }
  // Upper-cased once, so that `select` and `SELECT` take the same branch and the comparisons below
  // can be exact.
  std::string word = lang::front::upper_ascii(p.current().text());
  if (word == "EXPLAIN") return explain(p);
  if (word == "SELECT") {
    // SELECT has three readings, tried in this order: without FROM, over a graph table, and the
    // plain select that takes whatever the first two leave.
    if (auto fromless = sql::select_without_from(p)) return std::move(*fromless);
    // The look-ahead answers both whether a graph table follows and a distance, which the GQL
    // parser needs handed on.
    if (auto ahead = p.graph_table_ahead(); ahead.graph_table) {
      return lang::front::Statement{lang::front::Statement::GraphTable{
          Box<GraphTableSelect>::make(LANG_TRY(gql::graph_table_select(p, ahead.distance)))}};
    }
    return lang::front::Statement{lang::front::Statement::Select{Box<SelectStatement>::make(LANG_TRY(sql::select(p)))}};
  }
  if (is_transaction_word(word)) return sql::transaction(p);
  if (word == "SET" || word == "RESET") return sql::set(p);
  if (word == "SHOW") return sql::show(p);
  if (word == "INSERT") return sql::insert(p);
  if (word == "UPDATE") return sql::update(p);
  if (word == "DELETE") return sql::delete_statement(p);
  if (word == "CREATE") return sql::ddl::create(p);
  if (word == "ALTER") return sql::ddl::alter(p);
  if (word == "DROP") return sql::ddl::drop(p);
  // Asked only after the known words have failed, so a word with a refusal of its own gets that
  // message and the general one comes last.
  if (auto refusal = p.refuse_construct_word(word)) return std::unexpected(std::move(*refusal));
  return std::unexpected(p.syntax_here(fmt::format("`{}` does not begin a statement", word)));
}

namespace {

// Wraps what follows EXPLAIN in an Explain node. DROP, ALTER, UPDATE and DELETE are first parsed
// whole by statement and then sorted by the node they gave, so their syntax errors come before a
// refusal about EXPLAIN. Other words go to the select grammars, so a second EXPLAIN does not
// recurse.
LangResult<lang::front::Statement> explain(lang::front::Parser& p) {
  p.advance();
  // The parenthesis catches the option list form, `EXPLAIN (...)`.
  if (p.at_keyword("ANALYZE") || p.at(lang::front::TokenKind::LParen)) {
    return std::unexpected(LangError::unsupported(
        "EXPLAIN takes no options here: it always runs the statement and always prints the plan, the filters, the "
        "order and the QueryWork counters"));
  }
  if (p.at_keyword("DROP")) {
    lang::front::Statement drop = LANG_TRY(statement(p));
    // The node is moved out of the parsed statement, which is dropped afterwards; another DROP
    // leaves the pointer null and is refused.
    if (auto* table = std::get_if<lang::front::Statement::DropTable>(&drop.node)) {
      return lang::front::Statement{lang::front::Statement::ExplainDropTable{std::move(*table)}};
    }
    return std::unexpected(LangError::unsupported(
        "EXPLAIN DROP is written for DROP TABLE; DROP INDEX has one bounded phase and nothing to print"));
  }
  if (p.at_keyword("ALTER")) {
    lang::front::Statement alter = LANG_TRY(statement(p));
    if (auto* table = std::get_if<lang::front::Statement::AlterTable>(&alter.node)) {
      return lang::front::Statement{lang::front::Statement::ExplainAlterTable{std::move(table->alter)}};
    }
    return std::unexpected(LangError::unsupported(
        "EXPLAIN ALTER is written for ALTER TABLE actions; ADD UNIQUE and ALTER PROPERTY GRAPH have no plan to print"));
  }
  if (p.at_keyword("UPDATE") || p.at_keyword("DELETE")) {
    lang::front::Statement write = LANG_TRY(statement(p));
    // An UPDATE or DELETE can parse to a different kind, the write at one key that the message
    // below describes, and that one is refused. The accepted statement is kept whole, boxed inside
    // the Explain node.
    if (write.kind() == lang::front::StatementKind::Update || write.kind() == lang::front::StatementKind::Delete) {
      return lang::front::Statement{
          lang::front::Statement::ExplainWrite{Box<lang::front::Statement>::make(std::move(write))}};
    }
    return std::unexpected(LangError::unsupported(
        "EXPLAIN is written for the PREDICATED write: `UPDATE t SET ... WHERE <predicate>` and `DELETE FROM t "
        "WHERE <predicate>` prepare a candidate query and have a plan; a write at one key is one point-get and one "
        "put"));
  }
  if (auto ahead = p.graph_table_ahead(); ahead.graph_table) {
    return lang::front::Statement{lang::front::Statement::ExplainGraphTable{
        Box<GraphTableSelect>::make(LANG_TRY(gql::graph_table_select(p, ahead.distance)))}};
  }
  // The fallback for every other word, so `EXPLAIN INSERT` is judged by the select grammar.
  return lang::front::Statement{
      lang::front::Statement::ExplainSelect{Box<SelectStatement>::make(LANG_TRY(sql::select(p)))}};
}

}  // namespace

// Runs the tokenizer over the whole text before any parsing, so a token error late in the text
// wins over a syntax error near its start.
LangResult<lang::front::Statement> parse_one(std::string_view text) {
  lang::front::Parser parser(LANG_TRY(front::tokenize(text)));
  lang::front::Statement parsed = LANG_TRY(statement(parser));
  // The result is ignored because the semicolon is optional. Only one is eaten: a second is left
  // over and fails the End test below.
  parser.eat(lang::front::TokenKind::Semicolon);
  if (parser.at(lang::front::TokenKind::End)) return parsed;
  // The grammar may have stopped at an operator it does not take; a refusal naming that operator
  // is preferred to the general message.
  if (auto refusal = parser.refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return std::unexpected(parser.syntax_here("one statement per call; the text continues after the first"));
}

}  // namespace dravino::lang::parse
