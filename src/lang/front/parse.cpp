// parse_one and the statement dispatch on the first word.
#include <array>

#include <fmt/format.h>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/try.h"

namespace dravino::lang {
namespace {

// Compares exact capitals, so the word must have been through upper_ascii first.
bool is_transaction_word(std::string_view word) {
  return word == "BEGIN" || word == "START" || word == "COMMIT" || word == "END" || word == "ROLLBACK" ||
         word == "ABORT";
}

}  // namespace

std::string_view statement_kind_name(StatementKind kind) {
  // Indexed by the enumerator's value, so the names must keep the order of StatementKind. Nothing
  // checks this: a new kind needs its name at the same position and the array size raised, or the
  // lookup gives a wrong name or reads past the end.
  static constexpr std::array<std::string_view, 31> kNames = {
      "Select",       "ExplainSelect",    "GraphTable", "ExplainGraphTable", "Insert",       "PropertyGraph",
      "DropPropertyGraph", "AddUnique",   "UpdateKey",  "Update",            "DeleteKey",    "Delete",
      "ExplainWrite", "BeginBulk",        "EndBulk",    "CreateTable",       "CreateIndex",  "DropTable",
      "ExplainDropTable", "DropIndex",    "CreateSchema", "DropSchema",      "AlterTable",   "ExplainAlterTable",
      "Begin",        "Commit",           "Rollback",   "SetKnob",           "SetText",      "FromlessSelect",
      "Show",
  };
  return kNames[static_cast<size_t>(kind)];
}

LangResult<Statement> Parser::statement() {
  // Only an unquoted word can begin a statement; `"SELECT"` in double quotes is a QuotedIdent and
  // is refused here, as is an empty text, whose first token is End.
  if (!at(TokenKind::Ident)) {
    return std::unexpected(syntax_here(fmt::format("expected a statement, found `{}`", describe_token(current()))));
  }
  // Folding to capitals makes the dispatch indifferent to case. The cursor stays on the word.
  std::string word = upper_ascii(current().text);
  if (word == "EXPLAIN") return explain();
  if (word == "SELECT") {
    // The special forms of SELECT are tried before the ordinary one, which takes whatever they
    // decline and needs the cursor where it was.
    if (auto fromless = select_without_from()) return std::move(*fromless);
    if (auto ahead = graph_table_ahead(); ahead.graph_table) {
      return Statement{
          Statement::GraphTable{Box<GraphTableSelect>::make(LANG_TRY(graph_table_select(ahead.distance)))}};
    }
    return Statement{Statement::Select{Box<SelectStatement>::make(LANG_TRY(select()))}};
  }
  if (is_transaction_word(word)) return transaction();
  if (word == "SET" || word == "RESET") return set();
  if (word == "SHOW") return show();
  if (word == "INSERT") return insert();
  if (word == "UPDATE") return update();
  if (word == "DELETE") return delete_statement();
  if (word == "CREATE") return create();
  if (word == "ALTER") return alter();
  if (word == "DROP") return drop();
  // Words with a refusal of their own get that message; the general syntax error is left for the
  // rest.
  if (auto refusal = refuse_construct_word(word)) return std::unexpected(std::move(*refusal));
  return std::unexpected(syntax_here(fmt::format("`{}` does not begin a statement", word)));
}

LangResult<Statement> Parser::explain() {
  // Steps over EXPLAIN, so that the tests below and the recursive statement() calls see the
  // explained statement's first word.
  advance();
  if (at_keyword("ANALYZE") || at(TokenKind::LParen)) {
    return std::unexpected(LangError::unsupported(
        "EXPLAIN takes no options here: it always runs the statement and always prints the plan, the filters, the "
        "order and the QueryWork counters"));
  }
  if (at_keyword("DROP")) {
    // Parses the DROP through the ordinary dispatch and then looks at what came out. A syntax
    // error inside it therefore wins over the refusal below.
    Statement drop = LANG_TRY(statement());
    if (auto* table = std::get_if<Statement::DropTable>(&drop.node)) {
      return Statement{Statement::ExplainDropTable{std::move(*table)}};
    }
    return std::unexpected(LangError::unsupported(
        "EXPLAIN DROP is written for DROP TABLE; DROP INDEX has one bounded phase and nothing to print"));
  }
  if (at_keyword("ALTER")) {
    Statement alter = LANG_TRY(statement());
    if (auto* table = std::get_if<Statement::AlterTable>(&alter.node)) {
      // Takes just the inner `alter` out of the parsed node, where DROP TABLE above moves the
      // whole node.
      return Statement{Statement::ExplainAlterTable{std::move(table->alter)}};
    }
    return std::unexpected(LangError::unsupported(
        "EXPLAIN ALTER is written for ALTER TABLE actions; ADD UNIQUE and ALTER PROPERTY GRAPH have no plan to print"));
  }
  if (at_keyword("UPDATE") || at_keyword("DELETE")) {
    Statement write = LANG_TRY(statement());
    // The choice can only be made after parsing, as the key forms UpdateKey and DeleteKey begin
    // with the same words and are refused.
    if (write.kind() == StatementKind::Update || write.kind() == StatementKind::Delete) {
      return Statement{Statement::ExplainWrite{Box<Statement>::make(std::move(write))}};
    }
    return std::unexpected(LangError::unsupported(
        "EXPLAIN is written for the PREDICATED write: `UPDATE t SET ... WHERE <predicate>` and `DELETE FROM t "
        "WHERE <predicate>` prepare a candidate query and have a plan; a write at one key is one point-get and one "
        "put"));
  }
  if (auto ahead = graph_table_ahead(); ahead.graph_table) {
    return Statement{
        Statement::ExplainGraphTable{Box<GraphTableSelect>::make(LANG_TRY(graph_table_select(ahead.distance)))}};
  }
  // Everything not taken above goes to the row SELECT parser. Unlike statement(), no separate try
  // is made for a SELECT without FROM.
  return Statement{Statement::ExplainSelect{Box<SelectStatement>::make(LANG_TRY(select()))}};
}

LangResult<Statement> parse_one(std::string_view text) {
  Parser parser(LANG_TRY(tokenize(text)));
  Statement statement = LANG_TRY(parser.statement());
  // Accepts one optional semicolon; a second one is text after the statement and fails below.
  parser.eat(TokenKind::Semicolon);
  if (parser.at(TokenKind::End)) return statement;
  // An operator the parser knows how to refuse gets its specific message before the general
  // complaint about continuing text.
  if (auto refusal = parser.refuse_operator_at_cursor()) return std::unexpected(std::move(*refusal));
  return std::unexpected(parser.syntax_here("one statement per call; the text continues after the first"));
}

}  // namespace dravino::lang
