/*
 * Checks how column_type and column_def read a column out of SQL tokens. The helpers tokenize a
 * text, run one of the two on a Parser and compare the stored kind, the normalized type spelling,
 * the constraints or the exact error. Both functions may stop before the end of the input, so some
 * tests compare the parser's position, counted in tokens, to prove that unread words are left for
 * the caller. Errors count in bytes instead.
 */
#include "lang/sql/ddl/column.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"

namespace dravino::lang::sql::ddl {
namespace {

using front::Parser;
using front::tokenize;

using engine::store::Kind;

// Joins the kind and the declared spelling with a blank, or gives the error text, so one string
// covers either outcome. Tokens left over after the type go unnoticed here;
// ModifiersAreLeftInPlace checks those. The text itself must tokenize, since value() is called
// unconditionally.
std::string type_of(std::string_view text) {
  Parser p(tokenize(text).value());
  auto r = column_type(p);
  if (!r) return r.error().display();
  return fmt::format("{} {}", r->kind.display(), r->declared_type);
}

TEST(ColumnTypes, KindsAndDeclaredSpellings) {
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  // Several spellings share one kind: DATE, BIGINT and TIMESTAMPTZ are all Int and differ in the
  // declared type alone. A geometry without SRID gets 4326, and 4326.0 counts as equal to it. The
  // SRID is judged before the shape, so MultiPoint with 3857 reports the SRID and with 4326 the
  // shape. An oversized vector dimension saturates at 2^64 - 1. The leading blank in " VECTOR(0)"
  // shows that the error points at the type name, byte 1, and not at the bad number.
  const Case cases[] = {
      {"varchar", "Text TEXT"},
      {"Integer", "Int INT"},
      {"SMALLINT", "Int INT"},
      {"INT8", "Int BIGINT"},
      {"DATE", "Int DATE"},
      {"timestamp with time zone", "Int TIMESTAMPTZ"},
      {"TIMESTAMPTZ", "Int TIMESTAMPTZ"},
      {"float4", "Real REAL"},
      {"DOUBLE PRECISION", "Real DOUBLE PRECISION"},
      {"bool", "Bool BOOLEAN"},
      {"json", "Json JSONB"},
      {"geography(point, 4326)", "Point GEOMETRY(Point,4326)"},
      {"GEOMETRY(Polygon)", "Geo GEOMETRY(POLYGON,4326)"},
      {"GEOMETRY(multipolygon, 4326.0)", "Geo GEOMETRY(MULTIPOLYGON,4326)"},
      {"GEOMETRY", "Geo GEOMETRY(GEOMETRY,4326)"},
      {"VECTOR(3)", "Vector(3) VECTOR(3)"},
      {"vector(99999999999999999999)", "Vector(18446744073709551615) VECTOR(18446744073709551615)"},
      // Errors.
      {"GEOMETRY(MultiPoint, 3857)",
       "unsupported: SRID `3857`: storage is WGS84 and ST_Transform is Tier 2"},
      {"GEOMETRY(Point, $1)", "unsupported: SRID `$1`: storage is WGS84 and ST_Transform is Tier 2"},
      {"GEOMETRY(MultiPoint, 4326)", "unsupported: GEOMETRY(MULTIPOINT): the stored kinds are Point and Geo"},
      {"geometry(1)", "syntax error at byte 0: expected a geometry type"},
      {"NUMERIC", "unsupported: column type `NUMERIC` has no Kind in docs/core/FORMAT_V2.md"},
      {"float8", "unsupported: column type `FLOAT8` has no Kind in docs/core/FORMAT_V2.md"},
      {" VECTOR(0)", "syntax error at byte 1: VECTOR needs a positive dimension, found `0`"},
      {" VECTOR(1.5)", "syntax error at byte 1: VECTOR needs a positive dimension, found `1.5`"},
      {" VECTOR('3')", "syntax error at byte 1: VECTOR needs a positive dimension, found `'3'`"},
      {"VECTOR", "syntax error at byte 6: expected `(`, found `end of statement`"},
      {"DOUBLE", "syntax error at byte 6: expected `PRECISION`, found `end of statement`"},
      {"halfvec(3)", "refused: `HALFVEC` is Tier 3 -- QL_CONTRACT §4.5: halfvec, sparsevec and binary "
                     "quantization have no atomic."},
      {"\"int\"", "syntax error at byte 0: expected a column type, found `\"int\"`"},
  };
  for (const auto& c : cases) EXPECT_EQ(type_of(c.text), c.result) << c.text;
}

// A type modifier the table does not read stays for the caller.
TEST(ColumnTypes, ModifiersAreLeftInPlace) {
  for (std::string_view text : {"VARCHAR(255)", "TIMESTAMP(3)", "timestamp without time zone"}) {
    Parser p(tokenize(text).value());
    ASSERT_TRUE(column_type(p)) << text;
    // One token consumed means the type word alone. "timestamp without time zone" leaves its last
    // three words, whereas "with time zone" belongs to the type and turns it into TIMESTAMPTZ.
    EXPECT_EQ(p.position(), 1u) << text;
  }
}

// The bytes follow the written order of the UUID in the uuid_generate_v5 row below: its first
// group 6ba7b810 becomes 0x6b, 0xa7, 0xb8, 0x10.
const engine::catalog::UuidBytes kDns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                         0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

ColumnDef column(std::string_view text) {
  Parser p(tokenize(text).value());
  auto r = column_def(p);
  // The streamed message is evaluated on failure only, so error() is not reached when a definition
  // was parsed.
  EXPECT_TRUE(r) << text << ": " << r.error().display();
  // An empty definition lets the caller's comparisons go on and fail normally instead of reading a
  // missing result.
  return r ? std::move(*r) : ColumnDef{};
}

TEST(ColumnDefinitions, ConstraintsAndGenerators) {
  using G = DefaultGenerator;
  struct Case {
    std::string_view text;
    // No rule at all differs from a rule with nothing set: "a TEXT" must give nullopt, because an
    // engaged optional does not equal an empty one.
    std::optional<ColumnRule> rule;
    bool primary_key = false;
    bool unique = false;
  };
  // The rule holds the generator and the NOT NULL flag; key and unique are flags beside it.
  // PRIMARY KEY does not set NOT NULL in the rule. Later clauses override earlier ones, so DEFAULT
  // ulid DEFAULT now() keeps Now, and NULL NOT NULL ends as not null. Generators may be written
  // with or without parentheses.
  const Case cases[] = {
      {"a TEXT", std::nullopt},
      {"a TEXT NOT NULL", ColumnRule{std::nullopt, true}},
      {"a TEXT NULL NOT NULL UNIQUE", ColumnRule{std::nullopt, true}, false, true},
      {"id TEXT PRIMARY KEY DEFAULT gen_random_uuid()", ColumnRule{G{G::Uuid4{}}, false}, true},
      {"created TIMESTAMPTZ DEFAULT CURRENT_TIMESTAMP", ColumnRule{G{G::Now{}}, false}},
      {"created TIMESTAMPTZ DEFAULT current_timestamp() NOT NULL", ColumnRule{G{G::Now{}}, true}},
      {"id TEXT DEFAULT ulid DEFAULT now()", ColumnRule{G{G::Now{}}, false}},
      {"id TEXT DEFAULT uuid_generate_v5('6ba7b810-9dad-11d1-80b4-00c04fd430c8', 'x')",
       ColumnRule{G{G::Uuid5{kDns, "x"}}, false}},
  };
  for (const auto& c : cases) {
    ColumnDef def = column(c.text);
    EXPECT_EQ(def.rule, c.rule) << c.text;
    EXPECT_EQ(def.primary_key, c.primary_key) << c.text;
    EXPECT_EQ(def.unique, c.unique) << c.text;
  }
}

TEST(ColumnDefinitions, ReferencesAndStops) {
  using namespace std::string_literals;
  EXPECT_EQ(column("src TEXT REFERENCES people").references, (ColumnReference{"people", std::nullopt}));
  // Schema and table are joined by a NUL character. The s suffix is needed because a plain literal
  // would end at that NUL and compare as just "s".
  EXPECT_EQ(column("src TEXT REFERENCES s.people (_key)").references, (ColumnReference{"s\0people"s, "_key"}));
  // A repeated REFERENCES replaces the earlier one and is not an error.
  EXPECT_EQ(column("src TEXT REFERENCES a REFERENCES b").references, (ColumnReference{"b", std::nullopt}));
  for (std::string_view text : {"a INT NOT DEFERRABLE", "a INT COLLATE x", "a INT, b INT", "a INT CONSTRAINT c"}) {
    Parser p(tokenize(text).value());
    ASSERT_TRUE(column_def(p)) << text;
    // Two tokens, the name and the type, are consumed. In "NOT DEFERRABLE" even NOT must stay
    // unread, though NOT NULL starts with the same word.
    EXPECT_EQ(p.position(), 2u) << text;
  }
}

TEST(ColumnDefinitions, Refusals) {
  // Shared by the DEFAULT refusals below. The rows add different endings to it, so the bare word
  // LOCALTIMESTAMP and a literal do not give the same message.
  const std::string closed = "the generator set is closed -- now(), ulid(), uuid4(), uuid5(namespace, name) --";
  struct Case {
    std::string_view text;
    std::string error;
  };
  // A wrong uuid5 argument is reported at the call, byte 16, and not at the argument, while the
  // surplus 1 in uuid4(1) is reported at its own place, byte 22. For DEFAULT -1 the message quotes
  // just the minus sign, the first token after DEFAULT.
  const Case cases[] = {
      {"n INT DEFAULT 0",
       "unsupported: DEFAULT 0: " + closed + " and an arbitrary expression is the GENERATED ALWAYS row of QL_CONTRACT §2"},
      {"n INT DEFAULT 'x'",
       "unsupported: DEFAULT 'x': " + closed + " and an arbitrary expression is the GENERATED ALWAYS row of QL_CONTRACT §2"},
      {"n INT DEFAULT -1",
       "unsupported: DEFAULT -: " + closed + " and an arbitrary expression is the GENERATED ALWAYS row of QL_CONTRACT §2"},
      {"t INT DEFAULT localtimestamp",
       "unsupported: DEFAULT LOCALTIMESTAMP: " + closed +
           " and each member is O(1) per row; an arbitrary expression is the GENERATED ALWAYS row of QL_CONTRACT §2"},
      {"id TEXT DEFAULT uuid5(ns, 'x')",
       "syntax error at byte 16: uuid5 takes a namespace UUID written as a string, found `ns`"},
      {"id TEXT DEFAULT uuid5('6ba7b810-9dad-11d1-80b4-00c04fd430c8', 1)",
       "syntax error at byte 16: uuid5 takes a name written as a string, found `1`"},
      {"id TEXT DEFAULT uuid5('dns', 'x')",
       "unsupported: uuid5 namespace: InvalidInput(\"`dns` is not a UUID: a namespace is 32 hexadecimal digits, "
       "hyphenated as 8-4-4-4-12\")"},
      {"id TEXT DEFAULT uuid4(1)", "syntax error at byte 22: expected `)`, found `1`"},
      {"n INT check (n > 0)",
       "unsupported: column constraint `check`: the descriptor's per-field slot holds a DEFAULT generator and a NOT "
       "NULL flag, and nothing else"},
      {"n INT GENERATED BY DEFAULT AS IDENTITY",
       "refused: `GENERATED ALWAYS` is Tier 2 -- QL_CONTRACT §2: a generated column is a compiled row expression in "
       "the same descriptor slot, evaluated before the index-maintenance hook; the slot holds the closed generator "
       "set today."},
      {"n INT PRIMARY x", "syntax error at byte 14: expected `KEY`, found `x`"},
      {"src TEXT REFERENCES users ON DELETE CASCADE",
       "unsupported: REFERENCES ... ON: an edge's end is kept by the graph's own RESTRICT/CASCADE (GRAPH_CONTRACT "
       "6.1); there are no referential actions to name"},
  };
  for (const auto& c : cases) {
    Parser p(tokenize(c.text).value());
    auto r = column_def(p);
    // ASSERT keeps error() from being called on a definition that was accepted by mistake; it also
    // ends the test at that row.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace dravino::lang::sql::ddl
