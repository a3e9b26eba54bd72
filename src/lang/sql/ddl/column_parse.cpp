// Column types (SQL spellings onto stored Kinds) and column definitions with
// their constraints, shared by CREATE TABLE and ALTER TABLE; the GQL CAST
// target reads its Kind through column_type as well.
#include <fmt/format.h>

#include "lang/front/parser.h"
#include "lang/names.h"
#include "lang/sql/ddl/column.h"
#include "lang/try.h"

namespace dravino::lang::sql::ddl {

using front::Parser;
using front::Token;
using front::TokenKind;
using front::describe_token;
using front::upper_ascii;

namespace {

using engine::store::Kind;

// Compares exactly, so callers pass an upper-cased word and the lists are written in upper case.
bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

// After GEOMETRY or GEOGRAPHY: an optional (subtype [, 4326]).
LangResult<ColumnType> geometry_type(Parser& p, uint64_t type_offset) {
  // Without parentheses nothing more is consumed, and the type is the general geometry, the same
  // result as GEOMETRY(GEOMETRY).
  if (!p.eat(TokenKind::LParen)) return ColumnType{Kind::Geo, "GEOMETRY(GEOMETRY,4326)"};
  if (!p.at(TokenKind::Ident)) return std::unexpected(LangError::syntax("expected a geometry type", type_offset));
  const std::string subtype = upper_ascii(p.advance().text());
  // The SRID may be left out; if written it has to be 4326. Either way the declared spelling
  // includes 4326, so GEOMETRY(Point) and GEOMETRY(Point,4326) compare equal.
  if (p.eat(TokenKind::Comma)) {
    const Token srid = p.advance();
    if (srid.kind != TokenKind::Number || srid.number().value != 4326) {
      return std::unexpected(LangError::unsupported(
          fmt::format("SRID `{}`: storage is WGS84 and ST_Transform is Tier 2", describe_token(srid))));
    }
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  // The subtype is judged after the closing parenthesis, so a malformed list is reported first.
  // POINT has its own Kind and a fixed mixed-case spelling; the others share Kind::Geo and keep
  // the upper-cased word, so `geometry(polygon)` is declared as GEOMETRY(POLYGON,4326).
  if (subtype == "POINT") return ColumnType{Kind::Point, "GEOMETRY(Point,4326)"};
  if (one_of(subtype, {"GEOMETRY", "POLYGON", "LINESTRING", "MULTIPOLYGON"})) {
    return ColumnType{Kind::Geo, fmt::format("GEOMETRY({},4326)", subtype)};
  }
  return std::unexpected(
      LangError::unsupported(fmt::format("GEOMETRY({}): the stored kinds are Point and Geo", subtype)));
}

// The dimension is mandatory. A wrong one is reported at `type_offset`, the position of the type
// word, although the message quotes the token found.
LangResult<ColumnType> vector_type(Parser& p, uint64_t type_offset) {
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  const Token dimension = p.advance();
  if (dimension.kind != TokenKind::Number || !dimension.number().integer || dimension.number().exact.magnitude == 0) {
    return std::unexpected(LangError::syntax(
        fmt::format("VECTOR needs a positive dimension, found `{}`", describe_token(dimension)), type_offset));
  }
  // A literal beyond 64 bits is held at the largest value instead of wrapping round to a small
  // dimension. The Kind and the declared spelling are built from the same n, so they agree.
  const uint64_t n = dimension.number().exact.saturating_u64();
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  return ColumnType{Kind::vector(n), fmt::format("VECTOR({})", n)};
}

// Begins in lower case and ends in a dash because both refusals in default_generator splice it
// into the middle of a sentence.
constexpr std::string_view kClosedGenerators = "the generator set is closed -- now(), ulid(), uuid4(), uuid5(namespace, name) --";

// An optional empty pair of parentheses after a generator word.
LangResult<void> empty_parentheses(Parser& p) {
  // `now` and `now()` read alike, but an opened parenthesis has to close at once, so `now(3)` is
  // an error.
  if (p.eat(TokenKind::LParen)) return p.expect_token(TokenKind::RParen);
  return {};
}

// Expects the generator word to be consumed already and reads (namespace, name), both string
// literals. Wrong tokens are reported at `word_offset`.
LangResult<DefaultGenerator> uuid5_generator(Parser& p, uint64_t word_offset) {
  LANG_TRY_VOID(p.expect_token(TokenKind::LParen));
  const Token ns = p.advance();
  if (ns.kind != TokenKind::Str) {
    return std::unexpected(LangError::syntax(
        fmt::format("uuid5 takes a namespace UUID written as a string, found `{}`", describe_token(ns)), word_offset));
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::Comma));
  const Token name = p.advance();
  if (name.kind != TokenKind::Str) {
    return std::unexpected(LangError::syntax(
        fmt::format("uuid5 takes a name written as a string, found `{}`", describe_token(name)), word_offset));
  }
  LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  // The namespace is parsed after the whole argument list, so a missing comma or parenthesis is
  // reported before a malformed UUID.
  auto bytes = engine::catalog::parse_uuid_namespace(ns.text());
  if (!bytes) {
    return std::unexpected(LangError::unsupported(fmt::format("uuid5 namespace: {}", bytes.error().display())));
  }
  return DefaultGenerator{DefaultGenerator::Uuid5{*bytes, name.text()}};
}

// The generator after DEFAULT: a member of the closed set, nothing else.
LangResult<DefaultGenerator> default_generator(Parser& p) {
  // Taken before the word is consumed, so that uuid5_generator can point its errors at the word
  // itself.
  const uint64_t offset = p.byte_offset();
  // Literals such as `DEFAULT 0` or `DEFAULT 'x'` are refused here; a word outside the set, as in
  // `DEFAULT foo()`, gets as far as the last return.
  if (!p.at(TokenKind::Ident)) {
    return std::unexpected(LangError::unsupported(
        fmt::format("DEFAULT {}: {} and an arbitrary expression is the GENERATED ALWAYS row of QL_CONTRACT §2",
                    describe_token(p.current()), kClosedGenerators)));
  }
  const std::string word = upper_ascii(p.advance().text());
  // The four spellings give one generator, so a definition does not remember which was written.
  if (one_of(word, {"NOW", "CURRENT_TIMESTAMP", "STATEMENT_TIMESTAMP", "TRANSACTION_TIMESTAMP"})) {
    LANG_TRY_VOID(empty_parentheses(p));
    return DefaultGenerator{DefaultGenerator::Now{}};
  }
  if (word == "ULID") {
    LANG_TRY_VOID(empty_parentheses(p));
    return DefaultGenerator{DefaultGenerator::Ulid{}};
  }
  if (one_of(word, {"UUID4", "GEN_RANDOM_UUID", "UUID_GENERATE_V4"})) {
    LANG_TRY_VOID(empty_parentheses(p));
    return DefaultGenerator{DefaultGenerator::Uuid4{}};
  }
  if (one_of(word, {"UUID5", "UUID_GENERATE_V5"})) return uuid5_generator(p, offset);
  return std::unexpected(LangError::unsupported(
      fmt::format("DEFAULT {}: {} and each member is O(1) per row; an arbitrary expression is the GENERATED ALWAYS "
                  "row of QL_CONTRACT §2",
                  word, kClosedGenerators)));
}

// Reads the table and at most one column in parentheses: REFERENCES t(a, b) fails at the comma,
// where the closing parenthesis is expected.
LangResult<ColumnReference> column_reference(Parser& p) {
  ColumnReference reference{LANG_TRY(p.qualified_name()), std::nullopt};
  if (p.eat(TokenKind::LParen)) {
    reference.column = LANG_TRY(p.name());
    LANG_TRY_VOID(p.expect_token(TokenKind::RParen));
  }
  // These words are refused here because column_def's loop would stop at them as unknown words and
  // leave them unread for its caller, with no message about referential actions.
  for (std::string_view word : {"ON", "MATCH", "DEFERRABLE"}) {
    if (p.at_keyword(word)) {
      return std::unexpected(LangError::unsupported(
          fmt::format("REFERENCES ... {}: an edge's end is kept by the graph's own RESTRICT/CASCADE (GRAPH_CONTRACT "
                      "6.1); there are no referential actions to name",
                      word)));
    }
  }
  return reference;
}

}  // namespace

// Consumes the type word, upper-cases it and matches it against the spellings. Several spellings
// share a Kind, so declared_type carries the distinction the Kind loses. VECTOR and the geometry
// types go on to their own readers for the part in parentheses.
LangResult<ColumnType> column_type(Parser& p) {
  const uint64_t offset = p.byte_offset();
  if (!p.at(TokenKind::Ident)) {
    return std::unexpected(
        p.syntax_here(fmt::format("expected a column type, found `{}`", describe_token(p.current()))));
  }
  const std::string word = upper_ascii(p.advance().text());
  if (one_of(word, {"TEXT", "VARCHAR"})) return ColumnType{Kind::Text, "TEXT"};
  // The integer spellings, DATE and the timestamps are all Kind::Int. SMALLINT is declared as INT,
  // while BIGINT, DATE and TIMESTAMPTZ keep spellings of their own, by which they can still be
  // told apart.
  if (one_of(word, {"INT", "INT4", "INTEGER", "SMALLINT"})) return ColumnType{Kind::Int, "INT"};
  if (one_of(word, {"BIGINT", "INT8"})) return ColumnType{Kind::Int, "BIGINT"};
  if (word == "DATE") return ColumnType{Kind::Int, "DATE"};
  if (word == "TIMESTAMP") {
    // WITH TIME ZONE is optional and changes nothing: plain TIMESTAMP is declared as TIMESTAMPTZ
    // too.
    if (p.eat_keyword("WITH")) {
      LANG_TRY_VOID(p.expect_keyword("TIME"));
      LANG_TRY_VOID(p.expect_keyword("ZONE"));
    }
    return ColumnType{Kind::Int, "TIMESTAMPTZ"};
  }
  if (word == "TIMESTAMPTZ") return ColumnType{Kind::Int, "TIMESTAMPTZ"};
  if (one_of(word, {"REAL", "FLOAT4"})) return ColumnType{Kind::Real, "REAL"};
  if (word == "DOUBLE") {
    LANG_TRY_VOID(p.expect_keyword("PRECISION"));
    return ColumnType{Kind::Real, "DOUBLE PRECISION"};
  }
  if (one_of(word, {"BOOL", "BOOLEAN"})) return ColumnType{Kind::Bool, "BOOLEAN"};
  if (one_of(word, {"JSON", "JSONB"})) return ColumnType{Kind::Json, "JSONB"};
  if (word == "VECTOR") return vector_type(p, offset);
  if (one_of(word, {"GEOMETRY", "GEOGRAPHY"})) return geometry_type(p, offset);
  // These names are recognised so that they get a refusal with its own reason and tier, not the
  // general answer for an unknown type below.
  if (one_of(word, {"HALFVEC", "SPARSEVEC"})) {
    return std::unexpected(LangError::refused(
        word, "QL_CONTRACT §4.5: halfvec, sparsevec and binary quantization have no atomic.", Tier::Three));
  }
  return std::unexpected(
      LangError::unsupported(fmt::format("column type `{}` has no Kind in docs/core/FORMAT_V2.md", word)));
}

// Reads the name and type, then constraints in whatever order they are written. The loop ends at
// the first token that is not a word, such as a comma or closing parenthesis, or at a word it does
// not know; that token stays unread for the caller.
LangResult<ColumnDef> column_def(Parser& p) {
  ColumnDef def;
  def.name = LANG_TRY(p.name());
  def.column_type = LANG_TRY(column_type(p));
  std::optional<DefaultGenerator> generator;
  bool not_null = false;
  while (p.at(TokenKind::Ident)) {
    const std::string word = upper_ascii(p.current().text());
    if (word == "NOT") {
      // NOT is looked at together with the word after it, so a NOT without NULL is left
      // unconsumed.
      if (!p.at_keyword_at(1, "NULL")) break;
      p.advance();
      p.advance();
      not_null = true;
    } else if (word == "NULL") {
      // NULL restates the default and is read without recording anything.
      p.advance();
    } else if (word == "CHECK") {
      return std::unexpected(LangError::unsupported(
          fmt::format("column constraint `{}`: the descriptor's per-field slot holds a DEFAULT generator and a NOT "
                      "NULL flag, and nothing else",
                      describe_token(p.current()))));
    } else if (word == "UNIQUE") {
      p.advance();
      def.unique = true;
    } else if (word == "PRIMARY") {
      p.advance();
      LANG_TRY_VOID(p.expect_keyword("KEY"));
      // The key and unique markers are fields of the definition itself and do not bring a rule
      // into being.
      def.primary_key = true;
    } else if (word == "DEFAULT") {
      p.advance();
      generator = LANG_TRY(default_generator(p));
    } else if (word == "GENERATED") {
      return std::unexpected(LangError::refused(
          "GENERATED ALWAYS",
          "QL_CONTRACT §2: a generated column is a compiled row expression in the same descriptor slot, evaluated "
          "before the index-maintenance hook; the slot holds the closed generator set today.",
          Tier::Two));
    } else if (word == "REFERENCES") {
      p.advance();
      def.references = LANG_TRY(column_reference(p));
    } else {
      break;
    }
  }
  // `a INT PRIMARY KEY` leaves the rule empty, `a INT NOT NULL` gives a rule without a generator,
  // and `a TIMESTAMP DEFAULT now()` one with a generator and not_null false.
  if (generator || not_null) def.rule = ColumnRule{std::move(generator), not_null};
  return def;
}

}  // namespace dravino::lang::sql::ddl
