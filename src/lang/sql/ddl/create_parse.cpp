// CREATE: the dispatch on the word after it, CREATE TABLE with its table
// constraints and WITH (index: ...) clause, and CREATE SCHEMA. CREATE INDEX
// and CREATE PROPERTY GRAPH have grammars of their own.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lang/front/parser.h"
#include "lang/front/refusals.h"
#include "lang/names.h"
#include "lang/sql/ddl/column.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/try.h"

namespace dravino::lang::sql::ddl {

using front::Parser;
using front::Statement;
using front::TokenKind;
using front::describe_token;
using front::refuse_sql;
using front::upper_ascii;

namespace {

// Built from kWithIndexKeys itself, so both refusals in with_index_clause list the keys the loop
// there accepts, in the array's order.
std::string joined_keys() { return fmt::format("{}", fmt::join(kWithIndexKeys, ", ")); }

// An optional IF NOT EXISTS.
LangResult<bool> if_not_exists(Parser& p) {
  // Once IF is taken, NOT and EXISTS are required: false means that no IF was there at all, and a
  // lone IF is an error.
  if (!p.eat_keyword("IF")) return false;
  LANG_TRY_VOID(p.expect_keyword("NOT"));
  LANG_TRY_VOID(p.expect_keyword("EXISTS"));
  return true;
}

LangResult<Statement> create_schema(Parser& p) {
  // Steps over SCHEMA, which create() has only peeked at.
  p.advance();
  Statement::CreateSchema schema;
  schema.if_not_exists = LANG_TRY(if_not_exists(p));
  schema.schema = LANG_TRY(p.name());
  if (p.at_keyword("AUTHORIZATION")) {
    return std::unexpected(LangError::unsupported(
        "CREATE SCHEMA ... AUTHORIZATION: there are no roles; the process that opened the file is the only user"));
  }
  return Statement{std::move(schema)};
}

// One element of the table body: a table constraint or a column definition.
LangResult<void> table_element(Parser& p, CreateTable& table) {
  // The constraint's name is read and dropped, because CreateTable has no field for it. The
  // element is then judged by the word after the name.
  if (p.eat_keyword("CONSTRAINT")) LANG_TRY(p.name());
  // A token that is no keyword gives the empty string, which matches none of the tests below and
  // so reaches column_def.
  const std::string word = p.peek_keyword().value_or("");
  if (word == "CHECK" || word == "FOREIGN" || word == "EXCLUDE") {
    return std::unexpected(LangError::unsupported(
        fmt::format("table constraint `{}`: a table constraint here is `PRIMARY KEY (...)`, an edge table's key "
                    "(docs/core/EDGE_TABLES.md §3), or `UNIQUE (column)`",
                    word)));
  }
  // Each constraint adds one inner list, so `UNIQUE (a), UNIQUE (b)` is recorded as {{a}, {b}} and
  // stays distinct from {{a, b}}.
  if (word == "UNIQUE") {
    p.advance();
    table.unique.push_back(LANG_TRY(paren_name_list(p)));
    return {};
  }
  // PRIMARY counts as a constraint only with KEY right behind it. In any other case nothing has
  // been consumed yet, and column_def gets the cursor still on that word.
  if (word == "PRIMARY" && p.at_keyword_at(1, "KEY")) {
    p.advance();
    p.advance();
    // An empty list stands for "no key so far". The test has to come before the assignment below,
    // which would replace the first key without a word.
    if (!table.primary_key.empty()) {
      return std::unexpected(LangError::unsupported("two PRIMARY KEY clauses: a table has one key"));
    }
    table.primary_key = LANG_TRY(paren_name_list(p));
    return {};
  }
  table.columns.push_back(LANG_TRY(column_def(p)));
  return {};
}

LangResult<Statement> create_table(Parser& p) {
  p.advance();
  CreateTable table;
  table.if_not_exists = LANG_TRY(if_not_exists(p));
  table.name = LANG_TRY(p.qualified_name());
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  // The body holds at least one element, and a comma commits to another one. Columns and
  // constraints may come in any order, since each element is sorted into its own list of `table`.
  do {
    LANG_TRY_VOID(table_element(p, table));
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  // Without a WITH clause auto_index keeps its default, the first alternative of the variant. That
  // is All, the same value with_index_clause starts from, so leaving out the clause and leaving
  // out only its `index:` entry mean the same.
  if (p.eat_keyword("WITH")) {
    LangResult<WithIndexClause> with = with_index_clause(p);
    if (!with) return std::unexpected(std::move(with.error()));
    table.with_indexes = std::move(with->entries);
    table.auto_index = std::move(with->auto_index);
  }
  return Statement{Statement::CreateTable{Box<CreateTable>::make(std::move(table))}};
}

// Names separated by commas up to `close`; at least one.
// The value of `index:`: all, none, or a bracketed column list.
LangResult<AutoIndexSpec> auto_index_value(Parser& p, uint64_t key_offset) {
  // Reads the value after `index:` and its separator. `key_offset` is where the key began, so the
  // syntax error below points at the key and not at the value that was found.
  if (p.at_keyword("ALL") || p.at_keyword("NONE")) {
    // Only ALL or NONE can get here, so one comparison settles it. The text is folded to upper
    // case first because the token holds the word as written.
    if (upper_ascii(p.advance().text()) == "ALL") return AutoIndexSpec{AutoIndexSpec::All{}};
    return AutoIndexSpec{AutoIndexSpec::None{}};
  }
  if (!p.eat(TokenKind::LBracket)) {
    return std::unexpected(LangError::syntax(
        fmt::format("WITH (index: ...) takes `none`, `all`, or a bracketed column list -- `index: none` or `index: "
                    "[one, two]` -- found `{}`",
                    describe_token(p.current())),
        key_offset));
  }
  // `[]` is taken here, ahead of names_until, and gives a Columns value with no names. That does
  // not compare equal to None, so code reading the record has to handle both.
  if (p.eat(TokenKind::RBracket)) return AutoIndexSpec{AutoIndexSpec::Columns{}};
  return AutoIndexSpec{AutoIndexSpec::Columns{LANG_TRY(names_until(p, TokenKind::RBracket))}};
}

}  // namespace

// Consumes CREATE alone and only peeks at the next word. Each function it calls starts on that
// word and steps over it, so a new branch must leave the cursor there too.
LangResult<Statement> create(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("CREATE"));
  const std::string word = p.peek_keyword().value_or("");
  if (word == "VIEW" || word == "MATERIALIZED") return std::unexpected(refuse_sql("CREATE VIEW"));
  if (word == "TRIGGER") return std::unexpected(refuse_sql("CREATE TRIGGER"));
  if (word == "TABLE") return create_table(p);
  // UNIQUE goes the same way as INDEX because create_index reads the word itself to set its flag.
  if (word == "INDEX" || word == "UNIQUE") return create_index(p);
  if (word == "SCHEMA") return create_schema(p);
  if (word == "PROPERTY") return property_graph(p, false);
  return std::unexpected(
      p.syntax_here(fmt::format("expected TABLE or INDEX after CREATE, found `{}`", describe_token(p.current()))));
}

LangResult<WithIndexClause> with_index_clause(Parser& p) {
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  // Starts from All, so a clause such as `WITH (hash: [a])` adds a hash entry and leaves the
  // automatic indexes as they would be without it.
  WithIndexClause clause{{}, AutoIndexSpec{AutoIndexSpec::All{}}};
  bool index_seen = false;
  do {
    // An empty `WITH ()` is refused here as well, since the loop body runs before any closing
    // parenthesis is looked for.
    if (!p.at(TokenKind::Ident)) {
      return std::unexpected(LangError::unsupported(
          fmt::format("CREATE TABLE ... WITH ({}): the clause takes an index key, and the keys are {} (QL_CONTRACT "
                      "§2)",
                      describe_token(p.current()), joined_keys())));
    }
    // Taken before the key is consumed, because the syntax errors further down report the position
    // of the key.
    const uint64_t key_offset = p.byte_offset();
    // Folded to lower case to match kWithIndexKeys, and this folded form is what the entries
    // store: `HASH: [a]` is recorded under "hash".
    const std::string key = ascii_lower(p.advance().text());
    bool known = false;
    for (std::string_view k : kWithIndexKeys) known = known || key == k;
    if (!known) {
      return std::unexpected(LangError::unsupported(
          fmt::format("CREATE TABLE ... WITH ({0}: ...): `{0}` is not an index key. The keys are {1} (QL_CONTRACT "
                      "§2); PostgreSQL's storage parameters are not among them, because nothing here is settable "
                      "per table",
                      key, joined_keys())));
    }
    // Either `:` or `=` may separate key and value, though the message names only the colon.
    if (!p.eat(TokenKind::Colon) && !p.eat(TokenKind::Eq)) {
      return std::unexpected(LangError::syntax(
          fmt::format("expected `:` after the WITH key `{}`, found `{}`", key, describe_token(p.current())),
          key_offset));
    }
    if (key == "index") {
      // Only `index` is limited to one entry, as its value is a single field that a second one
      // would overwrite. The other keys may be repeated and simply append.
      if (index_seen) {
        return std::unexpected(LangError::unsupported(
            "CREATE TABLE ... WITH (index: ...) written twice: the key says which columns get their AUTOMATIC "
            "index and there is one answer per statement; write one `index:` entry naming every column "
            "(docs/lang/INDEX_CONTRACT.md)"));
      }
      index_seen = true;
      clause.auto_index = LANG_TRY(auto_index_value(p, key_offset));
    } else {
      if (!p.eat(TokenKind::LBracket)) {
        return std::unexpected(LangError::syntax(
            fmt::format("WITH ({0}: ...) takes a bracketed column list -- `{0}: [column]` or `{0}: [one, two]` -- "
                        "found `{1}`",
                        key, describe_token(p.current())),
            key_offset));
      }
      // One entry per column, in written order: `hash: [a, b], range: [a]` becomes (hash, a),
      // (hash, b), (range, a). The key is copied for each entry, while the column name is moved
      // out of the list.
      for (std::string& column : LANG_TRY(names_until(p, TokenKind::RBracket))) {
        clause.entries.push_back({key, std::move(column)});
      }
    }
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return clause;
}

}  // namespace dravino::lang::sql::ddl
