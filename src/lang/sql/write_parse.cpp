// INSERT, UPDATE and DELETE. The grammar tells a write at one key (WHERE is
// exactly `_key = value`) from a predicated write, decides what a value of
// VALUES or SET may be, reads ON CONFLICT, and refuses the graph-write forms
// and RETURNING.
#include <array>

#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/sql/operand.h"
#include "lang/sql/row_expr.h"
#include "lang/sql/select_statement.h"
#include "lang/sql/spatial.h"
#include "lang/sql/write_statements.h"
#include "lang/try.h"

namespace dravino::lang::sql {

using front::Parser;
using front::Statement;
using front::Token;
using front::TokenKind;
using front::upper_ascii;

namespace {

// Looked up by a linear scan with an upper-cased word, so entries must be in upper case but need
// no order.
constexpr std::array<std::string_view, 12> kSpatialConstructors = {
    "ST_POINT",        "ST_MAKEPOINT",    "ST_SETSRID",      "ST_WKBTOSQL",        "ST_WKTTOSQL",     "ST_GEOMFROMWKB",
    "ST_MAKEENVELOPE", "ST_GEOMFROMEWKB", "ST_GEOMFROMEWKT", "ST_GEOMFROMTEXT", "ST_GEOMFROMGEOJSON", "ST_GEOMETRYFROMTEXT",
};

// Starts after ON CONFLICT has been consumed. The target stays empty when no column list is
// written, and DO UPDATE collects at least one column because its loop reads an assignment before
// looking for a comma.
LangResult<OnConflict> on_conflict(Parser& p) {
  OnConflict conflict;
  if (p.at(TokenKind::LParen)) {
    conflict.target = LANG_TRY(front::paren_name_list(p));
  } else if (p.at_keyword("ON")) {
    return std::unexpected(
        LangError::unsupported("ON CONFLICT ON CONSTRAINT: the one constraint is the primary key; name its columns"));
  }
  LANG_TRY_VOID(p.expect_keyword("DO"));
  if (p.eat_keyword("NOTHING")) {
    conflict.action = ConflictAction{ConflictAction::DoNothing{}};
    return conflict;
  }
  LANG_TRY_VOID(p.expect_keyword("UPDATE"));
  LANG_TRY_VOID(p.expect_keyword("SET"));
  ConflictAction::DoUpdate update;
  do {
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::Eq));
    // Taken before EXCLUDED is consumed, so the mismatch error below points at the start of the
    // value.
    const uint64_t value_offset = p.byte_offset();
    // Both tokens are checked before either is consumed; the two advances below then skip
    // `EXCLUDED` and the dot.
    if (!p.at_keyword("EXCLUDED") || p.peek_at(1).kind != TokenKind::Dot) {
      return std::unexpected(LangError::unsupported(
          fmt::format("ON CONFLICT DO UPDATE SET {0} = ...: the value is `EXCLUDED.{0}`, the proposed row's own; "
                      "another expression has no atomic",
                      column)));
    }
    p.advance();
    p.advance();
    std::string proposed = LANG_TRY(p.name());
    if (proposed != column) {
      return std::unexpected(LangError::syntax(
          fmt::format("SET {} = EXCLUDED.{}: a column takes the proposed row's value of itself", column, proposed),
          value_offset));
    }
    update.columns.push_back(std::move(column));
  } while (p.eat(TokenKind::Comma));
  if (p.at_keyword("WHERE")) {
    return std::unexpected(LangError::unsupported(
        "ON CONFLICT DO UPDATE ... WHERE: a conditional update of the conflicting edge has no atomic"));
  }
  conflict.action = ConflictAction{std::move(update)};
  return conflict;
}

// A literal standing alone as the whole value of an assignment.
bool single_literal_ahead(const Parser& p) {
  const size_t k = p.at(TokenKind::Minus) ? 1 : 0;
  const Token& value = p.peek_at(k);
  const bool literal = value.kind == TokenKind::Str || value.kind == TokenKind::Number ||
                       value.kind == TokenKind::Param || p.at_keyword_at(k, "TRUE") || p.at_keyword_at(k, "FALSE") ||
                       p.at_keyword_at(k, "NULL");
  if (!literal) return false;
  const TokenKind next = p.peek_at(k + 1).kind;
  return next == TokenKind::Comma || next == TokenKind::Semicolon || next == TokenKind::End ||
         p.at_keyword_at(k + 1, "WHERE");
}

// The forms are tried from the most specific to the most general. Only the last branch yields a
// ParsedRowExpr; the others yield an Operand, and update() relies on that difference to decide
// whether a write at one key is possible.
LangResult<AssignedValue> assigned_value(Parser& p) {
  if (std::optional<Operand> call = LANG_TRY(crypto_call(p))) return AssignedValue{std::move(*call)};
  if (is_spatial_constructor(p)) return AssignedValue{LANG_TRY(write_value(p))};
  if ((p.at(TokenKind::LParen) && p.at_keyword_at(1, "SELECT")) || single_literal_ahead(p)) {
    return AssignedValue{LANG_TRY(operand(p))};
  }
  return AssignedValue{LANG_TRY(row_expr(p))};
}

LangResult<std::vector<WhereExpr>> optional_where(Parser& p) {
  if (!p.eat_keyword("WHERE")) return std::vector<WhereExpr>{};
  return where_clause(p);
}

}  // namespace

// The opening parenthesis is part of the test, so a column that merely shares a constructor's name
// is not taken for a call. The cursor does not move.
bool is_spatial_constructor(const Parser& p) {
  if (!p.at(TokenKind::Ident) || p.peek_at(1).kind != TokenKind::LParen) return false;
  const std::string word = upper_ascii(p.current().text());
  for (std::string_view name : kSpatialConstructors) {
    if (word == name) return true;
  }
  return false;
}

LangResult<Operand> write_value(Parser& p) {
  if (is_spatial_constructor(p)) {
    GeoArg shape = LANG_TRY(spatial_constructor(p));
    // The flag is parser state, so it is read straight after the constructor, before another value
    // is parsed.
    if (!p.srid_given) {
      return std::unexpected(LangError::unsupported(
          "this shape has no SRID. A geometry column here is SRID 4326, and PostGIS refuses to store a shape of "
          "another SRID in it. Give it the SRID: `ST_SetSRID(ST_MakePoint(lon, lat), 4326)` or "
          "`ST_GeomFromWKB(bytes, 4326)`."));
    }
    return Operand{Operand::Geo{Box<GeoArg>::make(std::move(shape))}};
  }
  return operand(p);
}

std::optional<Operand> key_predicate(Parser& p) {
  // Reading an operand can change these parser flags as well as the position. All three are saved
  // so that a failed attempt leaves no trace for the grammar that reads the condition next.
  const size_t start = p.position();
  const std::optional<bool> saved_geo_cast = p.geo_cast;
  const bool saved_srid_given = p.srid_given;
  auto read = [&]() -> std::optional<Operand> {
    if (!p.at(TokenKind::Ident) && !p.at(TokenKind::QuotedIdent)) return std::nullopt;
    // A failure to read the name or the operand only means that this is not the key form. The
    // error is dropped, and the caller's general WHERE parse meets the same text again.
    auto column = p.name();
    if (!column || *column != "_key" || !p.eat(TokenKind::Eq)) return std::nullopt;
    auto key = operand(p);
    if (!key) return std::nullopt;
    // The operand must end the statement: `_key = 1 AND a = 2` stops at AND and gives nothing.
    // RETURNING is let through so that the caller can refuse it with its own message.
    if (!p.at(TokenKind::Semicolon) && !p.at(TokenKind::End) && !p.at_keyword("RETURNING")) return std::nullopt;
    return std::move(*key);
  };
  std::optional<Operand> key = read();
  if (!key) {
    p.rewind(start);
    p.geo_cast = saved_geo_cast;
    p.srid_given = saved_srid_given;
  }
  return key;
}

LangResult<void> refuse_returning(Parser& p, std::string_view statement_word) {
  if (!p.at_keyword("RETURNING")) return {};
  return std::unexpected(LangError::unsupported(
      fmt::format("{} ... RETURNING: a write reports the rows it affected, not their contents", statement_word)));
}

// With neither word present the result is also false, and nothing is consumed.
bool cascade_clause(Parser& p) {
  if (p.eat_keyword("CASCADE")) return true;
  p.eat_keyword("RESTRICT");
  return false;
}

LangResult<Statement> insert(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("INSERT"));
  LANG_TRY_VOID(p.expect_keyword("INTO"));
  if (p.at_keyword("GRAPH")) {
    return std::unexpected(LangError::refused(
        "INSERT INTO GRAPH",
        "QL_CONTRACT §2: an edge is written through its EDGE TABLE, `INSERT INTO t VALUES (...)`, the PostgreSQL 19 "
        "/ Oracle 23ai / Spanner spelling (docs/core/EDGE_TABLES.md); `INSERT INTO GRAPH` is not adopted.",
        Tier::Two));
  }
  InsertStatement insert;
  insert.table = LANG_TRY(p.qualified_name());
  if (p.at(TokenKind::LParen)) insert.columns = LANG_TRY(front::paren_name_list(p));
  LANG_TRY_VOID(p.expect_keyword("VALUES"));
  do {
    LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
    std::vector<Operand> row;
    do {
      row.push_back(LANG_TRY(write_value(p)));
    } while (p.eat(TokenKind::Comma));
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
    // Checked only when a column list was written. The row is not stored yet, hence the `+ 1`:
    // `(a, b) VALUES (1, 2), (3)` reports row 2 with 1 value for 2 columns.
    if (!insert.columns.empty() && row.size() != insert.columns.size()) {
      return std::unexpected(p.syntax_here(fmt::format("row {} has {} value(s) for {} column(s)",
                                                     insert.rows.size() + 1, row.size(), insert.columns.size())));
    }
    insert.rows.push_back(std::move(row));
  } while (p.eat(TokenKind::Comma));
  if (p.eat_keyword("ON")) {
    LANG_TRY_VOID(p.expect_keyword("CONFLICT"));
    insert.on_conflict = LANG_TRY(on_conflict(p));
  }
  if (p.at_keyword("RETURNING")) {
    return std::unexpected(
        LangError::unsupported("INSERT ... RETURNING: a write reports the rows it affected, not their contents"));
  }
  return Statement{Statement::Insert{Box<InsertStatement>::make(std::move(insert))}};
}

LangResult<Statement> update(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("UPDATE"));
  if (p.at_keyword("GRAPH")) {
    return std::unexpected(LangError::refused(
        "UPDATE GRAPH",
        "QL_CONTRACT §2: `UPDATE GRAPH g EDGE type SET ...` is an edge posting rewrite; not built in this slice.",
        Tier::Two));
  }
  UpdateStatement update;
  update.table = LANG_TRY(p.qualified_name());
  LANG_TRY_VOID(p.expect_keyword("SET"));
  // Stays true while each assigned value is an Operand; one expression over the row, as in `SET n
  // = n + 1`, turns it off for the whole statement.
  bool constants = true;
  do {
    std::string column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::Eq));
    AssignedValue value = LANG_TRY(assigned_value(p));
    constants = constants && std::holds_alternative<Operand>(value.value);
    update.assignments.push_back({std::move(column), std::move(value)});
  } while (p.eat(TokenKind::Comma));
  LANG_TRY_VOID(p.expect_keyword("WHERE"));
  // This guard must stay ahead of the conversion below: std::get<Operand> throws if an assignment
  // holds a row expression. Even with `WHERE _key = 1`, an update with such an expression takes
  // the predicated path.
  if (constants) {
    if (std::optional<Operand> key = key_predicate(p)) {
      LANG_TRY_VOID(refuse_returning(p, "UPDATE"));
      UpdateKeyStatement at_key{std::move(update.table), {}, std::move(*key)};
      for (Assignment& a : update.assignments) {
        at_key.values.emplace_back(std::move(a.column), std::get<Operand>(std::move(a.value.value)));
      }
      return Statement{Statement::UpdateKey{Box<UpdateKeyStatement>::make(std::move(at_key))}};
    }
  }
  // A failed key_predicate has put the parser back just after WHERE, so the full condition is read
  // from its first token.
  update.conjuncts = LANG_TRY(where_clause(p));
  LANG_TRY_VOID(refuse_returning(p, "UPDATE"));
  return Statement{Statement::Update{Box<UpdateStatement>::make(std::move(update))}};
}

LangResult<Statement> delete_statement(Parser& p) {
  LANG_TRY_VOID(p.expect_keyword("DELETE"));
  LANG_TRY_VOID(p.expect_keyword("FROM"));
  if (p.at_keyword("GRAPH")) {
    return std::unexpected(LangError::refused(
        "DELETE FROM GRAPH",
        "QL_CONTRACT §2: `DELETE FROM GRAPH g EDGE type WHERE ...` compiles to delete_edge; not built in this slice.",
        Tier::Two));
  }
  DeleteStatement del;
  // `ALL` followed by a dot is the first part of a qualified name. Otherwise the table stays
  // unset, and the key form is not tried because its record needs a table.
  if (p.at_keyword("ALL") && p.peek_at(1).kind != TokenKind::Dot) {
    p.advance();
  } else {
    del.table = LANG_TRY(p.qualified_name());
    if (p.at_keyword("WHERE")) {
      // Marks the WHERE keyword itself. key_predicate rewinds only to the token after it, while
      // optional_where has to see the keyword, so a second rewind is needed.
      const size_t where = p.position();
      p.advance();
      if (std::optional<Operand> key = key_predicate(p)) {
        LANG_TRY_VOID(refuse_returning(p, "DELETE"));
        return Statement{Statement::DeleteKey{
            Box<DeleteKeyStatement>::make(DeleteKeyStatement{std::move(*del.table), std::move(*key)})}};
      }
      p.rewind(where);
    }
  }
  // `WHERE _key = 1 CASCADE` also arrives here, because CASCADE is not an ending key_predicate
  // accepts. It becomes a predicated delete with cascade set.
  del.conjuncts = LANG_TRY(optional_where(p));
  del.cascade = cascade_clause(p);
  LANG_TRY_VOID(refuse_returning(p, "DELETE"));
  return Statement{Statement::Delete{Box<DeleteStatement>::make(std::move(del))}};
}

}  // namespace dravino::lang::sql
