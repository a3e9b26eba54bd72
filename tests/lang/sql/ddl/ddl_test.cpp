/*
 * Checks the parsing of whole CREATE, ALTER, DROP and EXPLAIN statements for tables, indexes,
 * schemas and property graphs. Accepted statements go through parsed and payload, and the
 * resulting fields are compared; refused ones go through expect_errors, which compares the
 * complete message. Nothing is executed, so tables and columns need not exist, and several cases
 * name ones that were not declared. A name with a schema is expected as schema, NUL, table in one
 * string, which is why such literals carry the s suffix.
 */
#include "lang/sql/ddl/ddl.h"

#include <gtest/gtest.h>

#include <string>

#include "lang/front/parser.h"
#include "lang/sql/statement_fixtures.h"

namespace dravino::lang::sql::ddl {
namespace {

using front::Statement;

using namespace std::string_literals;

using namespace testing;

// Both views own nothing, so a text built with fmt::format must outlive the expect_errors call.
// Named locals do, and a temporary written inside the argument list lasts until that full
// expression ends.
struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

void expect_errors(std::initializer_list<ErrorCase> cases) {
  // Messages are compared whole, so a change of wording or of a byte offset in the parser has to
  // be repeated in these tables.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.error) << c.text;
}

// Reduces the columns to their names in declared order, so that a test can compare order and count
// in one step.
std::vector<std::string> column_names(const CreateTable& t) {
  std::vector<std::string> names;
  for (const auto& c : t.columns) names.push_back(c.name);
  return names;
}

TEST(CreateTable, ColumnsAndTableConstraints) {
  // Constraints may stand between columns. A quoted "check" is an ordinary column name, and bare
  // primary is one too because KEY does not follow it. Bare check or unique in the same place is
  // read as a constraint, as the Errors test below shows.
  auto s = parsed(
      "CREATE TABLE IF NOT EXISTS s.t (a TEXT, CONSTRAINT pk PRIMARY KEY (a), b INT, \"check\" INT, primary TEXT, "
      "CONSTRAINT u UNIQUE (a, b), UNIQUE (b))");
  const CreateTable t = *payload<Statement::CreateTable>(s).table;
  EXPECT_EQ(t.name, "s\0t"s);
  EXPECT_TRUE(t.if_not_exists);
  EXPECT_EQ(column_names(t), (std::vector<std::string>{"a", "b", "check", "primary"}));
  EXPECT_EQ(t.primary_key, std::vector<std::string>{"a"});
  // One inner list per UNIQUE clause, in written order: (a, b) is a single rule over two columns,
  // not two rules. The constraint names pk and u are not part of what is compared.
  EXPECT_EQ(t.unique, (std::vector<std::vector<std::string>>{{"a", "b"}, {"b"}}));
  // Without a WITH clause the automatic index covers all columns, the same result as writing
  // index: all.
  EXPECT_EQ(t.auto_index, AutoIndexSpec{AutoIndexSpec::All{}});
  EXPECT_TRUE(t.with_indexes.empty());
}

TEST(CreateTable, WithIndexClause) {
  using A = AutoIndexSpec;
  struct Case {
    std::string_view with;
    std::vector<WithIndexEntry> entries;
    AutoIndexSpec auto_index;
  };
  // The index key sets auto_index, while the other keys append one entry per listed column, so
  // hash: [a, b] gives two entries. Keys are stored in lower case, and = works like a colon. An
  // empty list is Columns with no names and stays distinct from None. When index is not written,
  // auto_index remains All.
  const Case cases[] = {
      {"WITH (index = none)", {}, A{A::None{}}},
      {"WITH (index: none)", {}, A{A::None{}}},
      {"WITH (INDEX: ALL)", {}, A{A::All{}}},
      {"WITH (index: [])", {}, A{A::Columns{}}},
      {"WITH (index: [a, b], bm25: [b])", {{"bm25", "b"}}, A{A::Columns{{"a", "b"}}}},
      {"WITH (HASH: [a, b], vector: [v])", {{"hash", "a"}, {"hash", "b"}, {"vector", "v"}}, A{A::All{}}},
  };
  for (const auto& c : cases) {
    // The table declares just column a, yet the clauses also name b and v. Parsing accepts that,
    // so column existence is not decided at this stage.
    const std::string text = fmt::format("CREATE TABLE t (a TEXT) {}", c.with);
    Statement s = parsed(text);
    const CreateTable t = *payload<Statement::CreateTable>(s).table;
    EXPECT_EQ(t.with_indexes, c.entries) << text;
    EXPECT_EQ(t.auto_index, c.auto_index) << text;
  }
}

TEST(CreateTable, Errors) {
  // Offsets after WITH mostly point at the key, not at the offending token: in "WITH (hash [a])"
  // the error is at byte 30, where hash starts, though it quotes the bracket. The empty list is
  // reported at its closing bracket, byte 37. Quoted words do not count as keywords, so CREATE
  // "TABLE" is refused, and a materialized view is answered as a plain view.
  expect_errors({
      {"CREATE TABLE t (a TEXT) WITH (fillfactor = 70)",
       "unsupported: CREATE TABLE ... WITH (fillfactor: ...): `fillfactor` is not an index key. The keys are index, "
       "hash, range, fulltext, bm25, spatial, vector, quantized (QL_CONTRACT §2); PostgreSQL's storage parameters are "
       "not among them, because nothing here is settable per table"},
      {"CREATE TABLE t (a TEXT) WITH ('hash': [a])",
       "unsupported: CREATE TABLE ... WITH ('hash'): the clause takes an index key, and the keys are index, hash, "
       "range, fulltext, bm25, spatial, vector, quantized (QL_CONTRACT §2)"},
      {"CREATE TABLE t (a TEXT) WITH (hash [a])",
       "syntax error at byte 30: expected `:` after the WITH key `hash`, found `[`"},
      {"CREATE TABLE t (a TEXT) WITH (hash: [])", "syntax error at byte 37: expected a name, found `]`"},
      {"CREATE TABLE t (a TEXT) WITH (hash: a)",
       "syntax error at byte 30: WITH (hash: ...) takes a bracketed column list -- `hash: [column]` or `hash: [one, "
       "two]` -- found `a`"},
      {"CREATE TABLE t (a TEXT) WITH (index: some)",
       "syntax error at byte 30: WITH (index: ...) takes `none`, `all`, or a bracketed column list -- `index: none` "
       "or `index: [one, two]` -- found `some`"},
      {"CREATE TABLE t (a TEXT) WITH (index: all, index: none)",
       "unsupported: CREATE TABLE ... WITH (index: ...) written twice: the key says which columns get their "
       "AUTOMATIC index and there is one answer per statement; write one `index:` entry naming every column "
       "(docs/lang/INDEX_CONTRACT.md)"},
      {"CREATE TABLE t (check TEXT)",
       "unsupported: table constraint `CHECK`: a table constraint here is `PRIMARY KEY (...)`, an edge table's key "
       "(docs/core/EDGE_TABLES.md §3), or `UNIQUE (column)`"},
      {"CREATE TABLE t (a TEXT, CONSTRAINT f FOREIGN KEY (a) REFERENCES u)",
       "unsupported: table constraint `FOREIGN`: a table constraint here is `PRIMARY KEY (...)`, an edge table's key "
       "(docs/core/EDGE_TABLES.md §3), or `UNIQUE (column)`"},
      {"CREATE TABLE t (unique TEXT)", "syntax error at byte 23: expected `(`, found `TEXT`"},
      {"CREATE TABLE t (a TEXT, PRIMARY KEY (a), PRIMARY KEY (a))",
       "unsupported: two PRIMARY KEY clauses: a table has one key"},
      {"CREATE TABLE t ()", "syntax error at byte 16: expected a name, found `)`"},
      {"CREATE TABLE t (a TEXT NOT DEFERRABLE)", "syntax error at byte 23: expected `)`, found `NOT`"},
      {"CREATE TEMP TABLE t (a INT)", "syntax error at byte 7: expected TABLE or INDEX after CREATE, found `TEMP`"},
      {"CREATE \"TABLE\" t (a INT)",
       "syntax error at byte 7: expected TABLE or INDEX after CREATE, found `\"TABLE\"`"},
      {"CREATE MATERIALIZED VIEW v AS SELECT 1",
       "refused: `CREATE VIEW` is Tier 3 -- QL_CONTRACT §2: a user view has no atomic."},
      {"create trigger x", "refused: `CREATE TRIGGER` is Tier 3 -- QL_CONTRACT §2: triggers have no atomic."},
      {"CREATE SCHEMA s AUTHORIZATION u",
       "unsupported: CREATE SCHEMA ... AUTHORIZATION: there are no roles; the process that opened the file is the "
       "only user"},
  });
}

TEST(CreateSchema, Flags) {
  Statement s = parsed("CREATE SCHEMA IF NOT EXISTS s");
  EXPECT_EQ(payload<Statement::CreateSchema>(s).schema, "s");
  EXPECT_TRUE(payload<Statement::CreateSchema>(s).if_not_exists);
  // Lower-case keywords and a quoted name are accepted, and the flag stays false when IF NOT
  // EXISTS is not written.
  EXPECT_FALSE(payload<Statement::CreateSchema>(parsed("create schema \"S\"")).if_not_exists);
}

TEST(AlterTable, Actions) {
  using A = AlterAction;
  // What "c INT" must parse to inside ADD: no default or NOT NULL rule, no reference, and neither
  // key nor unique.
  ColumnDef c_int{"c", {engine::store::Kind::Int, "INT"}, {}, {}, false, false};
  struct Case {
    std::string_view text;
    AlterAction action;
  };
  // Optional words leave no trace: COLUMN, SET DATA and RESTRICT give the same action as the short
  // form. A rename target is stored bare once its schema matches the table's, and an unqualified
  // table counts as being in public, so "t RENAME TO public.u" yields u.
  const Case cases[] = {
      {"ALTER TABLE t ADD c INT", A{A::AddColumn{Box<ColumnDef>::make(c_int)}}},
      {"ALTER TABLE t ADD COLUMN c INT", A{A::AddColumn{Box<ColumnDef>::make(c_int)}}},
      {"ALTER TABLE t DROP COLUMN IF EXISTS c RESTRICT", A{A::DropColumn{"c", true}}},
      {"ALTER TABLE t DROP c", A{A::DropColumn{"c", false}}},
      {"ALTER TABLE t ALTER COLUMN c SET DATA TYPE BIGINT",
       A{A::AlterColumnType{"c", {engine::store::Kind::Int, "BIGINT"}}}},
      {"ALTER TABLE t ALTER c TYPE BIGINT", A{A::AlterColumnType{"c", {engine::store::Kind::Int, "BIGINT"}}}},
      {"ALTER TABLE t RENAME TO u", A{A::RenameTo{"u"}}},
      {"ALTER TABLE t RENAME TO public.u", A{A::RenameTo{"u"}}},
      {"ALTER TABLE s.t RENAME TO s.u", A{A::RenameTo{"u"}}},
      {"ALTER TABLE t RENAME c TO d", A{A::RenameColumn{"c", "d"}}},
      {"ALTER TABLE t RENAME COLUMN c TO d", A{A::RenameColumn{"c", "d"}}},
  };
  for (const auto& c : cases) {
    Statement s = parsed(c.text);
    const AlterTable alter = *payload<Statement::AlterTable>(s).alter;
    EXPECT_EQ(alter.action, c.action) << c.text;
  }
  // The table keeps its schema prefix in the statement even though the new name is stored without
  // one. The loop above compares actions alone, so this is where the table name is checked.
  EXPECT_EQ(payload<Statement::AlterTable>(parsed("ALTER TABLE s.t RENAME TO s.u")).alter->table, "s\0t"s);
}

TEST(AlterTable, AddUnique) {
  // ADD UNIQUE becomes a statement of its own and not an AlterAction. Declaring the result with
  // plain auto makes a value, which stays valid after the temporary statement is gone.
  const auto plain = payload<Statement::AddUnique>(parsed("ALTER TABLE t ADD UNIQUE (a, b)"));
  EXPECT_EQ(plain.table, "t");
  EXPECT_EQ(plain.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plain.constraint, std::nullopt);
  const auto named = payload<Statement::AddUnique>(parsed("ALTER TABLE t ADD CONSTRAINT u UNIQUE (a)"));
  EXPECT_EQ(named.constraint, "u");
  EXPECT_EQ(named.columns, std::vector<std::string>{"a"});
}

TEST(AlterTable, Errors) {
  // The tail shared by the unknown-action messages. The word in front of it is the one found, or
  // "end of statement" when the text stops after the table name.
  const std::string_view forms =
      "the forms are ADD COLUMN, DROP COLUMN, RENAME COLUMN, RENAME TO and ALTER COLUMN ... TYPE (QL_CONTRACT §2)";
  // ADD CONSTRAINT is refused for PRIMARY KEY but accepted for UNIQUE, as AddUnique shows. One
  // statement carries one action, so a comma is refused even between two valid ones. Schemas
  // compare case-sensitively in a rename: s.t to S.u counts as a change of schema. IF directly
  // after TABLE is read as the start of IF EXISTS, so "ALTER TABLE IF t" asks for EXISTS at byte
  // 15.
  expect_errors({
      {"ALTER TABLE t ADD COLUMN c INT, ADD COLUMN d INT",
       "unsupported: two actions in one ALTER TABLE: each action is its own `alter_collection` commit, so a comma "
       "would hide a partial rewrite; write them as separate statements"},
      {"ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (a)",
       "unsupported: ALTER TABLE ... ADD CONSTRAINT: the descriptor's per-field slot holds a DEFAULT generator and a "
       "NOT NULL flag; the forms are ADD COLUMN, DROP COLUMN, RENAME COLUMN, RENAME TO and ALTER COLUMN ... TYPE "
       "(QL_CONTRACT §2)"},
      {"ALTER TABLE t ADD PRIMARY KEY (a)",
       "unsupported: ALTER TABLE ... ADD PRIMARY: the descriptor's per-field slot holds a DEFAULT generator and a "
       "NOT NULL flag; the forms are ADD COLUMN, DROP COLUMN, RENAME COLUMN, RENAME TO and ALTER COLUMN ... TYPE "
       "(QL_CONTRACT §2)"},
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS c INT",
       "unsupported: ADD COLUMN IF NOT EXISTS: the rewrite is refused for a duplicate name and there is no probe "
       "that makes it conditional"},
      {"ALTER TABLE t ALTER COLUMN c SET NOT NULL",
       "unsupported: ALTER COLUMN c SET ...: the descriptor slot is written whole by ADD COLUMN and ALTER COLUMN ... "
       "TYPE; there is no per-clause SET"},
      {"ALTER TABLE t ALTER COLUMN c DROP DEFAULT", "syntax error at byte 29: expected `TYPE`, found `DROP`"},
      {"ALTER TABLE t ALTER c TYPE INT USING c::int",
       "unsupported: ALTER COLUMN c TYPE ... USING <expr>: a USING clause rewrites every row through an expression, "
       "and no bounded resumable rewrite exists (QL_CONTRACT §2)"},
      {"ALTER TABLE t DROP c CASCADE",
       "unsupported: DROP COLUMN ... CASCADE: a dependent object here is an INDEX over the column, and dropping it "
       "silently is what CASCADE would do; DROP INDEX first"},
      {"ALTER TABLE t OWNER TO x", fmt::format("unsupported: ALTER TABLE ... OWNER: {}", forms)},
      {"ALTER TABLE t", fmt::format("unsupported: ALTER TABLE ... end of statement: {}", forms)},
      {"ALTER TABLE IF EXISTS t ADD c INT",
       "unsupported: ALTER TABLE IF EXISTS: `Database::alter_collection` takes a CollectionId and there is no catalog "
       "probe that makes the rewrite conditional"},
      {"ALTER TABLE IF t", "syntax error at byte 15: expected `EXISTS`, found `t`"},
      {"ALTER TABLE ONLY t ADD c INT",
       "unsupported: ALTER TABLE ONLY: there is no inheritance here, so ONLY names a distinction the catalog has not "
       "got"},
      {"ALTER INDEX i RENAME TO j",
       "unsupported: ALTER INDEX: ALTER TABLE is the catalog's own; there is no other alterable object"},
      {"alter view v", "unsupported: ALTER VIEW: ALTER TABLE is the catalog's own; there is no other alterable object"},
      {"ALTER 1", "syntax error at byte 6: expected TABLE after ALTER, found `1`"},
      {"ALTER TABLE t RENAME TO x.u",
       "unsupported: RENAME TO x.u: a rename keeps the table's schema; write the bare name"},
      {"ALTER TABLE s.t RENAME TO public.u",
       "unsupported: RENAME TO public.u: a rename keeps the table's schema; write the bare name"},
      {"ALTER TABLE s.t RENAME TO S.u",
       "unsupported: RENAME TO S.u: a rename keeps the table's schema; write the bare name"},
  });
}

TEST(Drop, Statements) {
  const auto table = payload<Statement::DropTable>(parsed("DROP TABLE IF EXISTS s.t CASCADE"));
  EXPECT_EQ(table.table, "s\0t"s);
  EXPECT_TRUE(table.if_exists);
  EXPECT_TRUE(table.cascade);
  // RESTRICT is accepted and gives the same flags as leaving it out: cascade stays false.
  const auto restrict = payload<Statement::DropTable>(parsed("DROP TABLE t RESTRICT"));
  EXPECT_FALSE(restrict.if_exists);
  EXPECT_FALSE(restrict.cascade);

  const auto index = payload<Statement::DropIndex>(parsed("DROP INDEX IF EXISTS i"));
  EXPECT_EQ(index.index, "i");
  // An index keeps its schema in a separate optional field, unlike a table with its joined name. A
  // missing schema is nullopt and is not filled in with public, so "i" and "public.i" remain
  // distinguishable.
  EXPECT_EQ(index.schema, std::nullopt);
  EXPECT_TRUE(index.if_exists);
  const auto qualified = payload<Statement::DropIndex>(parsed("DROP INDEX s.i"));
  EXPECT_EQ(qualified.schema, "s");
  EXPECT_EQ(qualified.index, "i");
  EXPECT_EQ(payload<Statement::DropIndex>(parsed("DROP INDEX public.i")).schema, "public");

  const auto schema = payload<Statement::DropSchema>(parsed("DROP SCHEMA IF EXISTS s RESTRICT"));
  EXPECT_EQ(schema.schema, "s");
  EXPECT_TRUE(schema.if_exists);
  const auto graph = payload<Statement::DropPropertyGraph>(parsed("DROP PROPERTY GRAPH IF EXISTS g RESTRICT"));
  EXPECT_EQ(graph.graph, "g");
  EXPECT_TRUE(graph.if_exists);
}

TEST(Drop, Errors) {
  // CASCADE is allowed for a table but not for a schema or a graph, which have their own refusals.
  // DROP INDEX does not read the word at all, so it surfaces as text after the end of the
  // statement, at byte 13. Names have at most two parts.
  expect_errors({
      {"DROP INDEX i CASCADE", "syntax error at byte 13: one statement per call; the text continues after the first"},
      {"DROP INDEX a.b.c",
       "unsupported: a three-part name: a file is one database, so a name is `table` or `schema.table`"},
      {"DROP VIEW v", "unsupported: DROP VIEW: DROP TABLE and DROP INDEX are the catalog's own"},
      {"DROP \"TABLE\" t", "unsupported: DROP : DROP TABLE and DROP INDEX are the catalog's own"},
      {"DROP SCHEMA s CASCADE",
       "unsupported: DROP SCHEMA ... CASCADE: each table is its own bounded, resumable drop, so drop them with DROP "
       "TABLE and then the schema; one statement would hide a partial removal"},
      {"DROP PROPERTY GRAPH g CASCADE",
       "unsupported: DROP PROPERTY GRAPH ... CASCADE: a property graph is a definition and nothing depends on it; its "
       "edge tables and edges stay (docs/core/EDGE_TABLES.md §2.3)"},
      {"DROP TABLE IF t", "syntax error at byte 14: expected `EXISTS`, found `t`"},
  });
}

TEST(PropertyGraph, VertexAndEdgeTables) {
  // An edge table is recorded as its name, then column and target table for each end, then the
  // label. Writing (_key) after a target is allowed and leaves no trace, since an end refers to a
  // row by its key anyway.
  Statement s = parsed(
      "CREATE PROPERTY GRAPH g VERTEX TABLES (person, city) EDGE TABLES (lives SOURCE KEY (p) REFERENCES person "
      "DESTINATION KEY (c) REFERENCES city (_key) LABEL lives_in)");
  const PropertyGraph g = *payload<Statement::PropertyGraph>(s).graph;
  EXPECT_EQ(g.name, "g");
  EXPECT_FALSE(g.alter);
  EXPECT_EQ(g.vertex_tables, (std::vector<std::string>{"person", "city"}));
  // ASSERT, because the next line indexes element 0, which would be undefined on an empty vector.
  ASSERT_EQ(g.edge_tables.size(), 1u);
  EXPECT_EQ(g.edge_tables[0], (EdgeTableDef{"lives", {"p", "person"}, {"c", "city"}, "lives_in"}));

  // NODE and RELATIONSHIP are synonyms for VERTEX and EDGE. Groups may repeat in any order and
  // append to one list, so a and s.b end up together, and an edge may refer to s.b before the
  // group that lists it.
  Statement groups = parsed(
      "CREATE PROPERTY GRAPH g NODE TABLES (a) RELATIONSHIP TABLES (e SOURCE KEY (x) REFERENCES a DESTINATION KEY "
      "(y) REFERENCES s.b) VERTEX TABLES (s.b)");
  const PropertyGraph h = *payload<Statement::PropertyGraph>(groups).graph;
  EXPECT_EQ(h.vertex_tables, (std::vector<std::string>{"a", "s\0b"s}));
  // Without LABEL the label stays nullopt; the parser does not copy the table name into it.
  EXPECT_EQ(h.edge_tables.at(0), (EdgeTableDef{"e", {"x", "a"}, {"y", "s\0b"s}, std::nullopt}));

  // The ALTER form fills the same structure with its alter flag set, and each group needs its own
  // ADD. The edge refers to a and b, which this statement does not list, and is still accepted.
  Statement alter = parsed(
      "ALTER PROPERTY GRAPH g ADD EDGE TABLES (e SOURCE KEY (x) REFERENCES a DESTINATION KEY (y) REFERENCES b) ADD "
      "VERTEX TABLES (c)");
  const PropertyGraph a = *payload<Statement::PropertyGraph>(alter).graph;
  EXPECT_TRUE(a.alter);
  EXPECT_EQ(a.vertex_tables, std::vector<std::string>{"c"});
  EXPECT_EQ(a.edge_tables.size(), 1u);
}

TEST(PropertyGraph, Errors) {
  // A complete, valid edge table. The cases append one unwanted clause to it, so the refusal can
  // come from that clause alone.
  const std::string edge = "e SOURCE KEY (x) REFERENCES a DESTINATION KEY (y) REFERENCES b";
  // Builds the one refusal shared by LABEL, NO and PROPERTIES; just the quoted word varies. A
  // second LABEL on an edge table gives the same text as a LABEL on a vertex table.
  auto refusal = [](std::string_view word) {
    return fmt::format(
        "unsupported: `{}` on a property graph element: the label of an edge table is its own name or one LABEL, the "
        "label of a vertex table is its name, and the properties are the table's columns "
        "(docs/core/EDGE_TABLES.md §6)",
        word);
  };
  const std::string label_twice = fmt::format("CREATE PROPERTY GRAPH g EDGE TABLES ({} LABEL a LABEL b)", edge);
  const std::string properties = fmt::format("CREATE PROPERTY GRAPH g EDGE TABLES ({} PROPERTIES (x))", edge);
  // The definition lacks a DESTINATION, but the alias is met first and decides the answer.
  const std::string edge_alias = "CREATE PROPERTY GRAPH g EDGE TABLES (e AS f SOURCE KEY (x) REFERENCES a)";
  const std::string label_human = refusal("LABEL"), no = refusal("NO"), props = refusal("PROPERTIES");
  // The first problem in reading order answers: SOURCE KEY (a, b) is refused although the
  // destination is absent as well. The key column must be spelled _key exactly, so (_KEY) is
  // refused. SOURCE has to precede DESTINATION, hence the syntax error at byte 39, where
  // DESTINATION starts.
  expect_errors({
      {"CREATE PROPERTY GRAPH g", "syntax error at byte 23: expected VERTEX TABLES or EDGE TABLES, found `end of statement`"},
      {"ALTER PROPERTY GRAPH g RENAME TO h", "syntax error at byte 23: expected VERTEX TABLES or EDGE TABLES, found `RENAME`"},
      {"ALTER PROPERTY GRAPH g DROP VERTEX TABLES (t)",
       "unsupported: ALTER PROPERTY GRAPH ... DROP: an edge table stays bound to its label once declared "
       "(docs/core/EDGE_TABLES.md §2.3); ADD is the form"},
      {"CREATE PROPERTY GRAPH g EDGE TABLES (e SOURCE KEY (a, b) REFERENCES p)",
       "unsupported: SOURCE KEY with two columns: an end names one row, by its key"},
      {"CREATE PROPERTY GRAPH g EDGE TABLES (e SOURCE KEY (a) REFERENCES person (id))",
       "unsupported: SOURCE KEY ... REFERENCES person (id): an end names a row by its key, `_key`"},
      {"CREATE PROPERTY GRAPH g EDGE TABLES (e SOURCE KEY (a) REFERENCES p DESTINATION KEY (b) REFERENCES q (_KEY))",
       "unsupported: DESTINATION KEY ... REFERENCES q (_KEY): an end names a row by its key, `_key`"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (person KEY (id))",
       "unsupported: KEY (...) on an element table: the table's PRIMARY KEY is the element key "
       "(docs/core/EDGE_TABLES.md §3)"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (person AS p)",
       "unsupported: an element table's alias: a table is its own element here, named by its own name"},
      {edge_alias, "unsupported: an element table's alias: a table is its own element here, named by its own name"},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (person LABEL human)", label_human},
      {"CREATE PROPERTY GRAPH g VERTEX TABLES (person NO PROPERTIES)", no},
      {label_twice, label_human},
      {properties, props},
      {"CREATE PROPERTY GRAPH g EDGE TABLES (e DESTINATION KEY (y) REFERENCES b)",
       "syntax error at byte 39: expected `SOURCE`, found `DESTINATION`"},
  });
}

TEST(ExplainDdl, DropTableAndAlterTableOnly) {
  // EXPLAIN carries the same payload as the plain statement, so the flags and the alter action
  // must arrive unchanged in it.
  Statement drop = parsed("EXPLAIN DROP TABLE IF EXISTS t CASCADE");
  const auto explained = payload<Statement::ExplainDropTable>(drop);
  EXPECT_EQ(explained.drop.table, "t");
  EXPECT_TRUE(explained.drop.if_exists);
  EXPECT_TRUE(explained.drop.cascade);
  Statement alter = parsed("EXPLAIN ALTER TABLE t RENAME TO u");
  EXPECT_EQ(payload<Statement::ExplainAlterTable>(alter).alter->action,
            AlterAction{AlterAction::RenameTo{"u"}});

  const std::string_view no_plan =
      "unsupported: EXPLAIN ALTER is written for ALTER TABLE actions; ADD UNIQUE and ALTER PROPERTY GRAPH have no "
      "plan to print";
  // DROP INDEX and DROP SCHEMA share one message. ADD UNIQUE is refused even though it begins with
  // ALTER TABLE, because it is a separate statement kind with no alter action to explain. In the
  // last case the semicolon is accepted, and the error points at byte 22, the first word after it.
  expect_errors({
      {"EXPLAIN DROP INDEX i",
       "unsupported: EXPLAIN DROP is written for DROP TABLE; DROP INDEX has one bounded phase and nothing to print"},
      {"EXPLAIN DROP SCHEMA s",
       "unsupported: EXPLAIN DROP is written for DROP TABLE; DROP INDEX has one bounded phase and nothing to print"},
      {"EXPLAIN ALTER TABLE t ADD UNIQUE (a)", no_plan},
      {"EXPLAIN ALTER PROPERTY GRAPH g ADD VERTEX TABLES (v)", no_plan},
      {"EXPLAIN DROP TABLE t; x", "syntax error at byte 22: one statement per call; the text continues after the first"},
  });
}

TEST(CreateIndex, KeyForms) {
  using S = IndexSpec;
  struct Case {
    std::string_view text;
    CreateIndex index;
  };
  // Fields are the key form, the table, the optional name and the unique flag. A missing USING
  // means the same as btree. lower is a function only when a parenthesis follows; alone it is a
  // column. An alternative method name is kept beside the family, as HNSW in Quantized or diskann
  // in Vamana, whereas the family's own name gives nullopt. spgist is stored as plain Gist, and
  // the cosine operator class leaves no trace.
  const Case cases[] = {
      {"CREATE INDEX ON t (a)", {S{S::Column{"a"}}, "t", std::nullopt, false}},
      {"CREATE UNIQUE INDEX i ON s.t (email)", {S{S::Column{"email"}}, "s\0t"s, "i", true}},
      {"CREATE INDEX i ON t (lower(email))", {S{S::Lower{"email"}}, "t", "i", false}},
      {"CREATE INDEX i ON t (lower)", {S{S::Column{"lower"}}, "t", "i", false}},
      {"CREATE INDEX i ON t ((doc ->> 'k'))", {S{S::JsonMember{"doc", "k"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING btree (doc ->> 'k')", {S{S::JsonMember{"doc", "k"}}, "t", "i", false}},
      {"CREATE UNIQUE INDEX i ON t USING BTREE (a)", {S{S::Column{"a"}}, "t", "i", true}},
      {"CREATE INDEX i ON t USING gin (to_tsvector('simple', body))", {S{S::Gin{"body"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING spgist (g)", {S{S::Gist{"g"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING exact (v)", {S{S::Exact{"v"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING hnsw (v vector_cosine_ops)", {S{S::Quantized{"HNSW", "v"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING quantized (v)", {S{S::Quantized{std::nullopt, "v"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING diskann (v)", {S{S::Vamana{"diskann", "v"}}, "t", "i", false}},
      {"CREATE INDEX i ON t USING Vamana (v)", {S{S::Vamana{std::nullopt, "v"}}, "t", "i", false}},
  };
  // The statement is a temporary, so the index has to be compared within this one expression,
  // before the statement is destroyed.
  for (const auto& c : cases) EXPECT_EQ(*payload<Statement::CreateIndex>(parsed(c.text)).index, c.index) << c.text;
}

TEST(CreateIndex, Errors) {
  // Applies to lower(...) and to ->> alike, with or without USING btree. The same key forms are
  // accepted when UNIQUE is left out.
  const std::string_view expression =
      "unsupported: UNIQUE on an expression index: uniqueness over a folded value would refuse two rows that differ, "
      "which is not what the statement says";
  const std::string_view families =
      "the index families are btree, gin, gist, exact, quantized and vamana (docs/core/SOURCE_LAYOUT.md, "
      "`src/core/engine/index/`)";
  // HASH and BRIN get the list of families after their name, while an unfamiliar method such as
  // BLOOM gets the shorter "no such index family".
  const std::string hash = fmt::format("unsupported: USING HASH: {}", families);
  const std::string brin = fmt::format("unsupported: USING BRIN: {}", families);
  // In the first case IF is taken as the index name, so the parser asks for ON at byte 16. An
  // index has one key, so the comma in (a, b) is an error at byte 22. Operator classes are read
  // for the quantized family and not for gist, where the extra word is a syntax error. A trailing
  // WITH gets a different answer with USING than without it, so both forms are listed.
  expect_errors({
      {"CREATE INDEX IF NOT EXISTS i ON t (a)", "syntax error at byte 16: expected `ON`, found `NOT`"},
      {"CREATE UNIQUE INDEX i ON t (lower(email))", expression},
      {"CREATE UNIQUE INDEX i ON t USING btree ((doc ->> 'k'))", expression},
      {"CREATE UNIQUE INDEX i ON t USING gist (g)",
       "unsupported: UNIQUE belongs to a btree index only: `create_scalar_index` is the one family that takes it"},
      {"CREATE INDEX i ON t USING ivfflat (v vector_l2_ops)",
       "unsupported: operator class `VECTOR_L2_OPS`: the quantized family is built for cosine (`vector_cosine_ops`); "
       "the metric of a query is the operator it writes"},
      {"CREATE INDEX i ON t USING gist (g gist_geometry_ops)",
       "syntax error at byte 34: expected `)`, found `gist_geometry_ops`"},
      {"CREATE INDEX i ON t USING hash (a)", hash},
      {"CREATE INDEX i ON t USING brin (a)", brin},
      {"CREATE INDEX i ON t USING bloom (a)", "unsupported: USING BLOOM: no such index family"},
      {"CREATE INDEX i ON t USING (a)", "syntax error at byte 26: expected an index method"},
      {"CREATE INDEX i ON t USING gin (body)", "syntax error at byte 31: expected `TO_TSVECTOR`, found `body`"},
      {"CREATE INDEX i ON t (a, b)", "syntax error at byte 22: expected `)`, found `,`"},
      {"CREATE INDEX i ON t USING btree (a) WITH (fillfactor = 70)",
       "unsupported: CREATE INDEX ... WITH (...): build parameters are the family's own and are not settable from "
       "SQL"},
      {"CREATE INDEX i ON t (a) WITH (fillfactor = 70)",
       "refused: `WITH` is Tier 2 -- QL_CONTRACT §2: a non-recursive WITH is materialised once, bounded by "
       "QueryBudget rows; WITH RECURSIVE is Tier 3 (recursion is a GRAPH_TABLE pattern)."},
      {"CREATE INDEX CONCURRENTLY i ON t (a)",
       "unsupported: CREATE INDEX CONCURRENTLY: an ZQ build is already incremental (`build_index_step`) and a writer "
       "is single"},
      {"CREATE INDEX i ON t ((doc ->> k))", "syntax error at byte 30: expected a quoted JSON member name after `->>`, found `k`"},
  });
}

}  // namespace
}  // namespace dravino::lang::sql::ddl
