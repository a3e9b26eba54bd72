// ALTER TABLE (one action per statement, each its own catalog commit, or ADD
// UNIQUE as a statement of its own) and the DROP statements. Forms that
// would need a conditional catalog probe, inheritance, a row rewrite through
// an expression or dependents dropped in passing are refused, naming the
// form to write instead.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/names.h"
#include "lang/sql/ddl/column.h"
#include "lang/sql/ddl/ddl.h"
#include "lang/try.h"

namespace dravino::lang::sql::ddl {

using front::Parser;
using front::Statement;
using front::TokenKind;
using front::describe_token;

namespace {

// Tail shared by two refusals, an unknown action and ADD with a constraint word, so that both
// offer the same list of forms.
constexpr std::string_view kActionForms =
    "the forms are ADD COLUMN, DROP COLUMN, RENAME COLUMN, RENAME TO and ALTER COLUMN ... TYPE (QL_CONTRACT §2)";

// Expects ADD as the current token and skips it. The constraint words are tested before COLUMN is
// eaten, so they count as constraints directly after ADD, while a word after COLUMN goes to
// column_def as the column's name. alter() has already taken the UNIQUE forms that at_add_unique
// recognises; ADD CONSTRAINT c CHECK, for one, still arrives here and is refused.
LangResult<AlterAction> add_column(Parser& p) {
  p.advance();
  for (std::string_view word : {"CHECK", "UNIQUE", "PRIMARY", "FOREIGN", "EXCLUDE", "CONSTRAINT"}) {
    if (p.at_keyword(word)) {
      return std::unexpected(LangError::unsupported(
          fmt::format("ALTER TABLE ... ADD {}: the descriptor's per-field slot holds a DEFAULT generator and a NOT "
                      "NULL flag; {}",
                      word, kActionForms)));
    }
  }
  p.eat_keyword("COLUMN");
  // The whole phrase is read before it is refused, so a broken one fails at its missing word and
  // not with the message about the conditional form.
  if (p.eat_keyword("IF")) {
    LANG_TRY_VOID(p.expect_keyword("NOT"));
    LANG_TRY_VOID(p.expect_keyword("EXISTS"));
    return std::unexpected(LangError::unsupported(
        "ADD COLUMN IF NOT EXISTS: the rewrite is refused for a duplicate name and there is no probe that makes it "
        "conditional"));
  }
  return AlterAction{AlterAction::AddColumn{Box<ColumnDef>::make(LANG_TRY(column_def(p)))}};
}

// Reads DROP [COLUMN] [IF EXISTS] name [RESTRICT]. IF EXISTS is kept in the action, whereas
// CASCADE is refused and RESTRICT, the behaviour without either word, is read and leaves no trace.
LangResult<AlterAction> drop_column(Parser& p) {
  p.advance();
  p.eat_keyword("COLUMN");
  AlterAction::DropColumn drop;
  drop.if_exists = LANG_TRY(if_exists(p));
  drop.column = LANG_TRY(p.name());
  if (p.eat_keyword("CASCADE")) {
    return std::unexpected(LangError::unsupported(
        "DROP COLUMN ... CASCADE: a dependent object here is an INDEX over the column, and dropping it silently is "
        "what CASCADE would do; DROP INDEX first"));
  }
  p.eat_keyword("RESTRICT");
  return AlterAction{std::move(drop)};
}

// `SET DATA TYPE` and plain `TYPE` meet at the same expect_keyword below. SET followed by another
// word, as in SET NOT NULL, is refused before a type is looked for.
LangResult<AlterAction> alter_column(Parser& p) {
  p.advance();
  p.eat_keyword("COLUMN");
  std::string column = LANG_TRY(p.name());
  if (p.eat_keyword("SET")) {
    if (!p.eat_keyword("DATA")) {
      return std::unexpected(LangError::unsupported(
          fmt::format("ALTER COLUMN {} SET ...: the descriptor slot is written whole by ADD COLUMN and ALTER COLUMN "
                      "... TYPE; there is no per-clause SET",
                      column)));
    }
  }
  LANG_TRY_VOID(p.expect_keyword("TYPE"));
  ColumnType type = LANG_TRY(column_type(p));
  // Tested after the type has been read, so an unknown type is reported ahead of the USING clause.
  if (p.eat_keyword("USING")) {
    return std::unexpected(LangError::unsupported(
        fmt::format("ALTER COLUMN {} TYPE ... USING <expr>: a USING clause rewrites every row through an "
                    "expression, and no bounded resumable rewrite exists (QL_CONTRACT §2)",
                    column)));
  }
  return AlterAction{AlterAction::AlterColumnType{std::move(column), std::move(type)}};
}

// TO directly after RENAME means the table itself; otherwise COLUMN is optional and `RENAME a TO
// b` renames a column. A schema written before the new table name is not kept in the action, so
// alter() recovers it from the tokens.
LangResult<AlterAction> rename(Parser& p) {
  p.advance();
  if (p.eat_keyword("TO")) return AlterAction{AlterAction::RenameTo{LANG_TRY(p.name())}};
  p.eat_keyword("COLUMN");
  std::string from = LANG_TRY(p.name());
  LANG_TRY_VOID(p.expect_keyword("TO"));
  return AlterAction{AlterAction::RenameColumn{std::move(from), LANG_TRY(p.name())}};
}

// ADD [CONSTRAINT c] UNIQUE stands before the general action reader.
bool at_add_unique(const Parser& p) {
  // Looks ahead without consuming anything. In ADD CONSTRAINT c UNIQUE the tokens count from 0, so
  // the constraint's name is token 2 and UNIQUE token 3. ADD CONSTRAINT c CHECK answers false and
  // goes on to add_column.
  return p.at_keyword("ADD") &&
         (p.at_keyword_at(1, "UNIQUE") || (p.at_keyword_at(1, "CONSTRAINT") && p.at_keyword_at(3, "UNIQUE")));
}

}  // namespace

// Answers false with nothing consumed when IF is absent; IF without EXISTS is an error.
LangResult<bool> if_exists(Parser& p) {
  if (!p.eat_keyword("IF")) return false;
  LANG_TRY_VOID(p.expect_keyword("EXISTS"));
  return true;
}

// Reads ALTER TABLE up to the end of its one action and hands ALTER PROPERTY to the property graph
// reader. The prefixes IF EXISTS and ONLY are refused before the table name is read, and ADD
// UNIQUE is split off before alter_action, because it becomes a statement of its own kind and not
// an AlterAction.
LangResult<Statement> alter(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("ALTER"));
  // Other tokens than words stop here; the message for an unknown object further down dereferences
  // peek_keyword() and relies on a word being present.
  if (!p.at(TokenKind::Ident)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected TABLE after ALTER, found `{}`", describe_token(p.current()))));
  }
  if (p.at_keyword("PROPERTY")) return property_graph(p, true);
  if (!p.eat_keyword("TABLE")) {
    return std::unexpected(LangError::unsupported(fmt::format(
        "ALTER {}: ALTER TABLE is the catalog's own; there is no other alterable object", *p.peek_keyword())));
  }
  if (p.eat_keyword("IF")) {
    LANG_TRY_VOID(p.expect_keyword("EXISTS"));
    return std::unexpected(LangError::unsupported(
        "ALTER TABLE IF EXISTS: `Database::alter_collection` takes a CollectionId and there is no catalog probe that "
        "makes the rewrite conditional"));
  }
  if (p.eat_keyword("ONLY")) {
    return std::unexpected(LangError::unsupported(
        "ALTER TABLE ONLY: there is no inheritance here, so ONLY names a distinction the catalog has not got"));
  }
  std::string table = LANG_TRY(p.qualified_name());
  if (at_add_unique(p)) {
    // at_add_unique has only looked, so ADD is still to be skipped. The constraint's name stays
    // empty when CONSTRAINT is not written.
    p.advance();
    Statement::AddUnique add{std::move(table), {}, std::nullopt};
    if (p.eat_keyword("CONSTRAINT")) add.constraint = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_keyword("UNIQUE"));
    add.columns = LANG_TRY(paren_name_list(p));
    return Statement{std::move(add)};
  }
  // Kept so that the length of the action in tokens can be measured once it has been read.
  const size_t action_start = p.position();
  AlterAction action = LANG_TRY(alter_action(p));
  if (p.eat(TokenKind::Comma)) {
    return std::unexpected(LangError::unsupported(
        "two actions in one ALTER TABLE: each action is its own `alter_collection` commit, so a comma would hide a "
        "partial rewrite; write them as separate statements"));
  }
  // RENAME TO s.u names the target's schema; a rename keeps the table's own,
  // so another schema is refused rather than silently dropped.
  const auto* rename = std::get_if<AlterAction::RenameTo>(&action.value);
  // RENAME TO s.u is five tokens (RENAME, TO, s, the dot, u) and RENAME TO u is three. At five,
  // the schema is the token at offset 2.
  if (rename && p.position() - action_start == 5) {
    const std::string written_schema = p.token_at(action_start + 2).text();
    const std::string_view table_schema = split_qualified_name(table).first;
    // Both schemas are qualified with the same placeholder table "t" and compared in that form, so
    // the test follows qualify_name's view of which schemas are the same, not their raw spelling.
    if (qualify_name(written_schema, "t") != qualify_name(table_schema, "t")) {
      return std::unexpected(LangError::unsupported(fmt::format(
          "RENAME TO {}.{}: a rename keeps the table's schema; write the bare name", written_schema, rename->name)));
    }
  }
  // `rename` points into `action` and the schema check reads `table`, so both are moved out only
  // after that check.
  return Statement{Statement::AlterTable{Box<AlterTable>::make(AlterTable{std::move(table), std::move(action)})}};
}

// Chooses the reader by the current word without consuming it, as each reader skips its own
// keyword. A token that yields no keyword becomes "" and falls through to the refusal.
LangResult<AlterAction> alter_action(Parser& p) {
  const std::string word = p.peek_keyword().value_or("");
  if (word == "ADD") return add_column(p);
  if (word == "DROP") return drop_column(p);
  if (word == "ALTER") return alter_column(p);
  if (word == "RENAME") return rename(p);
  return std::unexpected(LangError::unsupported(
      fmt::format("ALTER TABLE ... {}: {}", describe_token(p.current()), kActionForms)));
}

// Tries the object kinds in turn; each branch reads IF EXISTS, the name and then its own tail.
// They differ over CASCADE: a table records it, a schema and a property graph refuse it, and the
// index branch reads neither CASCADE nor RESTRICT.
LangResult<Statement> drop(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("DROP"));
  if (p.eat_keyword("TABLE")) {
    Statement::DropTable drop;
    drop.if_exists = LANG_TRY(if_exists(p));
    drop.table = LANG_TRY(p.qualified_name());
    drop.cascade = p.eat_keyword("CASCADE");
    // RESTRICT is tried only without CASCADE, so in `CASCADE RESTRICT` the second word is left
    // unread.
    if (!drop.cascade) p.eat_keyword("RESTRICT");
    return Statement{std::move(drop)};
  }
  if (p.eat_keyword("INDEX")) {
    Statement::DropIndex drop;
    drop.if_exists = LANG_TRY(if_exists(p));
    // The schema stays with the name, so that the compiler looks for the
    // index in that schema alone.
    const size_t start = p.position();
    drop.index = LANG_TRY(p.qualified_name());
    // Three tokens mean s.i was written: token 0 is the schema and token 2 the index, and the bare
    // index name replaces the qualified one. For a bare name the result of qualified_name() stands
    // and the schema is left as it was.
    if (p.position() - start == 3) {
      drop.schema = p.token_at(start).text();
      drop.index = p.token_at(start + 2).text();
    }
    return Statement{std::move(drop)};
  }
  if (p.eat_keyword("SCHEMA")) {
    Statement::DropSchema drop;
    drop.if_exists = LANG_TRY(if_exists(p));
    drop.schema = LANG_TRY(p.name());
    if (p.eat_keyword("CASCADE")) {
      return std::unexpected(LangError::unsupported(
          "DROP SCHEMA ... CASCADE: each table is its own bounded, resumable drop, so drop them with DROP TABLE and "
          "then the schema; one statement would hide a partial removal"));
    }
    p.eat_keyword("RESTRICT");
    return Statement{std::move(drop)};
  }
  if (p.eat_keyword("PROPERTY")) {
    LANG_TRY_VOID(p.expect_keyword("GRAPH"));
    Statement::DropPropertyGraph drop;
    drop.if_exists = LANG_TRY(if_exists(p));
    drop.graph = LANG_TRY(p.name());
    if (p.at_keyword("CASCADE")) {
      return std::unexpected(LangError::unsupported(
          "DROP PROPERTY GRAPH ... CASCADE: a property graph is a definition and nothing depends on it; its edge "
          "tables and edges stay (docs/core/EDGE_TABLES.md §2.3)"));
    }
    p.eat_keyword("RESTRICT");
    return Statement{std::move(drop)};
  }
  // An object of another kind ends here; when the token is no keyword, the message has an empty
  // name in its place.
  return std::unexpected(LangError::unsupported(fmt::format(
      "DROP {}: DROP TABLE and DROP INDEX are the catalog's own", p.peek_keyword().value_or(""))));
}

}  // namespace dravino::lang::sql::ddl
