// Table, index and schema definitions end to end over a real database:
// parse, compile against the live catalog, run through the writing-statement
// executor, then read the catalog back through the engine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "lang/compile/compile_statement.h"
#include "lang/compile/ddl_text.h"
#include "lang/lower/write_executor.h"
#include "lang/parse/parse_one.h"
#include "support/catalog_fixture.h"

namespace dravino::lang::lower {
namespace {

using testing::must;

// Takes one SQL statement at a time through parse, compile and execution, and flattens the outcome
// into a string that the tests compare. The state behind it is one database per test, so
// statements build on each other and their order matters: a later expectation often relies on an
// index or row left by an earlier statement. After a run, the tests read the engine directly,
// through collection, indexes and has_row, to check that the catalog agrees with the answer. Side
// remarks of a statement collect in notices, which the next run empties.
class Definitions : public ::testing::Test {
 protected:
  // "rows N", "notice: ...", "text: ..." or the error's display; the
  // statement's compile notices are kept in `notices`.
  std::string run(std::string_view sql) {
    // Emptied first, so notices describes the latest statement alone; a test must look at it
    // before it calls run again. The compiler and the executor both get this same vector.
    notices.clear();
    auto statement = parse::parse_one(sql);
    if (!statement) return statement.error().display();
    auto compiled = compile::compile_statement(std::move(*statement), fixture.db(), {}, notices, {}, nullptr);
    if (!compiled) return compiled.error().display();
    // A Text answer is complete after compilation and returns before execute_write. The EXPLAIN
    // forms of DROP and ALTER come back this way, so they leave the catalog as it was.
    if (compiled->kind == compile::CompiledKind::Text) return "text: " + std::get<std::string>(compiled->payload);
    // std::get throws if the payload isn't a WriteStatement, so run suits definitions, writes,
    // EXPLAINs that answer text, and statements that fail to compile, not a SELECT that succeeds.
    auto outcome =
        execute_write(std::get<compile::WriteStatement>(std::move(compiled->payload)), fixture.db(), notices, {});
    if (!outcome) return outcome.error().display();
    if (const auto* rows = std::get_if<compile::WriteOutcome::Rows>(&outcome->value)) {
      return fmt::format("rows {}", rows->count);
    }
    return "notice: " + std::get<compile::WriteOutcome::Notice>(outcome->value).text;
  }

  // Two layers of result: must unwraps the engine error, and the optional that remains is empty
  // when no collection has that name. The tests use the empty case to prove that a table is gone.
  std::optional<uint32_t> collection(std::string_view schema, std::string_view name) {
    return must(fixture.db().resolve_collection(schema, name));
  }

  // The collection's index names in registry order, "unique " before a
  // unique one's.
  std::vector<std::string> indexes(std::string_view name, std::string_view schema = "public") {
    // The collection lookup is dereferenced unchecked, so the table must exist when this is
    // called. Registry order is kept, not sorted, because the expectations use it to show the
    // order in which indexes were built.
    std::vector<std::string> names;
    for (const auto& index : must(fixture.db().live_collection_indexes(*collection(schema, name)))) {
      names.push_back((index.unique ? "unique " : "") + index.name);
    }
    return names;
  }

  // Looks in the public schema alone and needs the table to exist.
  bool has_row(std::string_view table, std::string_view key) {
    return must(fixture.db().entity_by_external_key(*collection("public", table), key)).has_value();
  }

  testing::CatalogFixture fixture;
  std::vector<std::string> notices;
};

using Names = std::vector<std::string>;

TEST_F(Definitions, CreateTableBuildsTheIndexesItPlans) {
  // Five columns give three indexes: the JSONB and the VECTOR column earn none automatically. The
  // others follow in column order.
  EXPECT_EQ(run("CREATE TABLE t (name TEXT, age INT, doc JSONB, emb VECTOR(3), loc GEOMETRY(Point, 4326))"),
            "notice: CREATE TABLE t: 3 automatic index(es) -- `t_name_btree` (btree) over `name` TEXT, `t_age_btree` "
            "(btree) over `age` INT, `t_loc_gist` (gist) over `loc` GEOMETRY(Point,4326) -- created with the "
            "collection and maintained on every write (docs/lang/INDEX_CONTRACT.md). `WITH (index: none)` creates "
            "none; `WITH (index: [column, ...])` creates only those; CREATE TABLE t WITH (...): the collection and 3 "
            "index(es) were created by one statement -- t_name_btree, t_age_btree, t_loc_gist");
  EXPECT_EQ(indexes("t"), (Names{"t_name_btree", "t_age_btree", "t_loc_gist"}));

  EXPECT_EQ(run("CREATE TABLE n (doc JSONB, a INT) WITH (index: none)"), "rows 0");
  EXPECT_EQ(indexes("n"), Names{});

  // A WITH pair takes the column's btree; UNIQUE then makes it unique; the
  // automatic pass indexes the rest.
  ASSERT_EQ(run("CREATE SCHEMA s"), "rows 0");
  // Five indexes come from four columns. The WITH pairs build first, in clause order: a, body, v.
  // The automatic pass then adds a btree for body, since its gin is another family, and a gist for
  // g. It adds no second btree for a, as the pair already gave it one.
  ASSERT_TRUE(run("CREATE TABLE s.w (a INT UNIQUE, body TEXT, v VECTOR(2), g GEOMETRY(Polygon, 4326)) "
                  "WITH (range: [a], bm25: [body], quantized: [v])")
                  .starts_with("notice: WITH (range: [a]) on `s.w`: `range` became a `btree` over `a`"));
  EXPECT_EQ(indexes("w", "s"),
            (Names{"unique s_w_a_btree", "s_w_body_gin", "s_w_v_quantized", "s_w_body_btree", "s_w_g_gist"}));
  // UNIQUE without the automatic btree adds the _key index.
  EXPECT_EQ(run("CREATE TABLE u (e TEXT UNIQUE, f INT) WITH (index: [f])").substr(0, 7), "notice:");
  // Here the list names just f, so e has no btree that UNIQUE could take over, and the constraint
  // builds its own index under the _key suffix.
  EXPECT_EQ(indexes("u"), (Names{"u_f_btree", "unique u_e_key"}));
  // An automatic name another table holds is skipped with its notice.
  ASSERT_EQ(run("ALTER TABLE n RENAME TO m"), "rows 0");
  // The rename frees the table name n, and this index then takes n_a_btree on m. When n is created
  // anew, its column a would generate the same name, so that index is skipped, while b still gets
  // n_b_btree.
  ASSERT_EQ(run("CREATE INDEX n_a_btree ON m (a)"), "rows 0");
  EXPECT_TRUE(run("CREATE TABLE n (a INT, b INT)").starts_with(
      "notice: automatic index on `a`: the generated name `n_a_btree` is already an index in this database"));
  EXPECT_EQ(indexes("n"), Names{"n_b_btree"});
}

TEST_F(Definitions, CreateTableRefusals) {
  std::string wide = "CREATE TABLE t (";
  // Writes c0 to c64, 65 INT columns that would each earn a btree, one more than a collection may
  // hold. The closing parenthesis is added in the table below.
  for (int i = 0; i < 65; ++i) wide += fmt::format("{}c{} INT", i ? ", " : "", i);
  // The expected texts are prefixes, and each case creates the same name t. A case that wrongly
  // succeeded would leave t behind and show up in the check after the loop.
  const std::pair<std::string, std::string_view> cases[] = {
      {"CREATE TABLE t (age INT) WITH (hash: [age], range: [age])",
       "unsupported: WITH (range: [age]): the generated index name `t_age_btree` is already generated by an earlier "
       "pair of this same WITH clause -- `btree` over `age` is one index, and `hash` and `range` are both `btree`"},
      {wide + ")",
       "unsupported: CREATE TABLE t: the automatic indexes of docs/lang/INDEX_CONTRACT.md would be 65 and a "
       "collection holds at most 64 indexes. Name the columns you filter on -- `WITH (index: [a, b, ...])` -- or "
       "turn them off with `WITH (index: none)`"},
      {"CREATE TABLE t (a INT, UNIQUE (zz))", "UNIQUE (zz): `zz` is not a column of `t` (SQLSTATE 42703)"},
      {"CREATE TABLE t (a INT, b INT, UNIQUE (a, b))",
       "unsupported: UNIQUE (a, b): a unique constraint here covers one column, the column a unique index is over"},
      {"CREATE TABLE t (doc JSONB UNIQUE)",
       "unsupported: UNIQUE on `doc`: a unique index is a scalar btree, and `doc` is Json"},
      {"CREATE TABLE t (id BIGINT PRIMARY KEY)",
       "unsupported: PRIMARY KEY on `id`: an external key is a string, so the primary-key column is TEXT"},
      {"CREATE TABLE t (_key TEXT PRIMARY KEY, id TEXT PRIMARY KEY)",
       "unsupported: two PRIMARY KEY columns: a row has one external key"},
      {"CREATE TABLE t (age INT) WITH (bm25: [age])",
       "unsupported: WITH (bm25: [age]): `bm25` is a `gin` index and a `gin` indexes a declared TEXT column; `age` "
       "is declared Int. The keys are index, hash, range, fulltext, bm25, spatial, vector, quantized (QL_CONTRACT "
       "§2)"},
      {"CREATE TABLE t (emb VECTOR(3)) WITH (index: [emb])",
       "unsupported: WITH (index: [emb]): `emb` is declared VECTOR(3) and there is no family this engine gives it"},
      {"CREATE TABLE t (a INT) WITH (index: [nope])", "unsupported: WITH (index: [nope]): `nope` is not a column"},
      {"CREATE TABLE t (a INT) WITH (range: [b])", "unsupported: WITH (range: [b]): `b` is not a column of `t`"},
      {"CREATE TABLE t (_x INT)", "unsupported: column `_x`: names beginning with `_` are reserved"},
      {"CREATE TABLE t (a INT UNIQUE, b TEXT REFERENCES u)",
       "unsupported: UNIQUE on edge table `t`: an edge table's uniqueness is its PRIMARY KEY "
       "(docs/core/EDGE_TABLES.md §3)"},
  };
  // The second run is evaluated for the failure message alone, as gtest skips the streamed part
  // when the expectation holds.
  for (const auto& [sql, expected] : cases) EXPECT_TRUE(run(sql).starts_with(expected)) << sql << "\n" << run(sql);
  EXPECT_FALSE(collection("public", "t"));

  std::string sixty_four = "CREATE TABLE t (";
  // The other side of the limit: 64 columns with 64 indexes are accepted. This also creates the t
  // that the next statement finds already there.
  for (int i = 0; i < 64; ++i) sixty_four += fmt::format("{}c{} INT", i ? ", " : "", i);
  EXPECT_TRUE(run(sixty_four + ")").starts_with("notice: CREATE TABLE t: 64 automatic index(es)"));
  // The existing table decides the answer before the definition is checked: _bad is a reserved
  // name and c0 isn't a column of this statement, yet neither is refused.
  EXPECT_EQ(run("CREATE TABLE IF NOT EXISTS t (_bad INT) WITH (range: [c0])"),
            "notice: CREATE TABLE IF NOT EXISTS t: the collection is already in the catalog, so nothing was created "
            "-- and no AUTOMATIC index either, because a create that did not happen indexes nothing "
            "(docs/lang/INDEX_CONTRACT.md), nor any index of the WITH clause; `SHOW INDEXES ON t` says what the "
            "collection already has");
}

TEST_F(Definitions, ARefusedIndexLeavesNothingBehind) {
  // The engine refuses an index name over 128 bytes: the second column's.
  const std::string long_column(125, 'b');
  // The name comes to 2 + 125 + 6 = 133 bytes, over the limit of 128, while the column name itself
  // stays under it. The refusal therefore strikes when the index is built, after the table and
  // t_a_btree exist, so there is something to undo.
  const std::string refused = "t_" + long_column + "_btree";
  const std::string answer = run(fmt::format("CREATE TABLE t (a INT, {} INT)", long_column));
  EXPECT_TRUE(answer.starts_with(fmt::format(
      "unsupported: CREATE TABLE t WITH (...): `{}` was refused, so the statement left NOTHING behind -- the "
      "collection `t` and the 1 index(es) already built (t_a_btree) were removed before this refusal was raised, "
      "and the catalog is the one the statement started from. The refusal: engine: ",
      refused)))
      << answer;
  EXPECT_FALSE(collection("public", "t"));

  // With the long column alone, the very first index is refused, which covers the undo and its
  // wording when no index had been built yet.
  EXPECT_TRUE(run(fmt::format("CREATE TABLE t ({} INT)", long_column))
                  .find("the collection `t` and no index of the clause had been built were removed") !=
              std::string::npos);
  EXPECT_FALSE(collection("public", "t"));
  // The name t can be used again, so the undone statements left no record that blocks it.
  EXPECT_EQ(run("CREATE TABLE t (a INT)").substr(0, 7), "notice:");
}

TEST_F(Definitions, AlterTableActions) {
  // Starting with no index makes each one that shows up later the work of an ALTER TABLE.
  ASSERT_EQ(run("CREATE TABLE t (a BIGINT, ts BIGINT, v VECTOR(3), j JSONB) WITH (index: none)"), "rows 0");
  // This row matters for the refusals below: a column rename requires an empty collection, as the
  // table e further down shows. It is also the row that must survive all the actions.
  ASSERT_EQ(run("INSERT INTO t (_key, a) VALUES ('k', 1)"), "rows 1");

  EXPECT_EQ(run("ALTER TABLE t ADD COLUMN b INT"), "rows 0");
  // The answer is a plain "rows 0", and the remarks are found in notices instead. A nullable
  // column is added without touching stored rows, which read MISSING for it; the index, in
  // contrast, is built over them.
  EXPECT_EQ(notices, (Names{"ADD COLUMN b: every row written before this commit reads MISSING for it, which is "
                            "distinct from NULL (QL_CONTRACT §2)",
                            "ADD COLUMN b: one automatic index `t_b_btree` (btree) over `b` INT, built over the rows "
                            "already there (docs/lang/INDEX_CONTRACT.md)"}));
  EXPECT_EQ(indexes("t"), Names{"t_b_btree"});
  EXPECT_EQ(run("ALTER TABLE t ADD COLUMN k JSONB"), "rows 0");
  // The JSONB column k earns no automatic index, the same rule as in CREATE TABLE.
  EXPECT_EQ(indexes("t"), Names{"t_b_btree"});

  // Prefixes again. "refused:" marks the Tier 3 changes, "unsupported:" and "engine:" the other
  // causes. The statements share one table, so none may change it, or a later case and the index
  // lists below would differ.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"ALTER TABLE t ADD COLUMN n TEXT NOT NULL", "refused: `ADD COLUMN ... NOT NULL` is Tier 3 -- QL_CONTRACT §2"},
      {"ALTER TABLE t RENAME COLUMN a TO z", "refused: `RENAME COLUMN` is Tier 3 -- QL_CONTRACT §2"},
      {"ALTER TABLE t ALTER COLUMN a TYPE TEXT", "refused: `ALTER COLUMN a TYPE TEXT (Int -> Text)` is Tier 3"},
      {"ALTER TABLE t ALTER COLUMN v TYPE VECTOR(4)", "refused: `ALTER COLUMN v TYPE VECTOR(4) (Vector(3) -> "},
      {"ALTER TABLE t ADD COLUMN _x INT", "unsupported: column `_x`: names beginning with `_` are reserved"},
      {"ALTER TABLE t ADD COLUMN id TEXT PRIMARY KEY", "unsupported: ADD COLUMN ... PRIMARY KEY"},
      {"ALTER TABLE t ADD COLUMN a INT", "engine: ADD COLUMN a: `t` already has that column"},
      {"ALTER TABLE t ADD COLUMN e INT UNIQUE", "unsupported: ADD COLUMN e ... UNIQUE"},
      {"ALTER TABLE t DROP COLUMN zz", "engine: no column `zz` in `t`"},
      {"ALTER TABLE t RENAME COLUMN a TO a", "engine: RENAME COLUMN a TO a: `t` already has a column `a`"},
      {"ALTER TABLE t RENAME TO t", "engine: ALTER TABLE t RENAME TO t: a collection named `t` already exists"},
  };
  for (const auto& [sql, expected] : refusals) EXPECT_TRUE(run(sql).starts_with(expected)) << sql << "\n" << run(sql);

  EXPECT_EQ(run("ALTER TABLE t DROP COLUMN IF EXISTS zz"), "notice: ALTER TABLE t DROP COLUMN IF EXISTS zz: no such column");
  // Unlike the INT to TEXT change above, this one passes with a row present: a TIMESTAMPTZ column
  // is stored as Int like a BIGINT, so the stored kind stays. What changes is the declared type,
  // and ts is the sole column with an entry there.
  EXPECT_EQ(run("ALTER TABLE t ALTER COLUMN ts TYPE TIMESTAMPTZ"), "rows 0");
  EXPECT_EQ(must(fixture.db().collection_info(*collection("public", "t"))).declared_types,
            (std::vector<engine::catalog::DeclaredColumnType>{{"ts", "TIMESTAMPTZ"}}));
  // The same column was refused above without a default. With a generator for its value, NOT NULL
  // is accepted even though a row exists.
  EXPECT_EQ(run("ALTER TABLE t ADD COLUMN n TEXT NOT NULL DEFAULT uuid4()"), "rows 0");
  EXPECT_EQ(run("ALTER TABLE t DROP COLUMN b"), "rows 0");
  EXPECT_EQ(notices.front(),
            "DROP COLUMN b: its index(es) t_b_btree are dropped with it, each by the ordinary bounded drop, "
            "committed before the layout is repointed");
  // Dropping b took t_b_btree with it. The index that remains was earned by n in the statement
  // before.
  EXPECT_EQ(indexes("t"), Names{"t_n_btree"});
  EXPECT_TRUE(has_row("t", "k"));

  // On an empty table a rename re-earns the automatic index; a named index
  // over the column refuses it.
  ASSERT_EQ(run("CREATE TABLE e (a INT, c INT)").substr(0, 7), "notice:");
  EXPECT_EQ(run("ALTER TABLE e RENAME COLUMN a TO b"), "rows 0");
  EXPECT_EQ(notices.front(),
            "RENAME COLUMN a TO b: the automatic index `e_a_btree` is dropped and re-earned as `e_b_btree` in this "
            "same statement -- the collection is empty, which the rename already required, so the index holds no "
            "entry to move (docs/lang/INDEX_CONTRACT.md)");
  // The renamed column's index is dropped and built again, so it moves to the end of the registry,
  // behind e_c_btree.
  EXPECT_EQ(indexes("e"), (Names{"e_c_btree", "e_b_btree"}));
  ASSERT_EQ(run("CREATE TABLE h (c INT) WITH (index: none)"), "rows 0");
  ASSERT_EQ(run("CREATE INDEX ix ON h (c)"), "rows 0");
  // Table h is empty too, so emptiness isn't the obstacle here: the hand-named index ix alone
  // causes the refusal.
  EXPECT_EQ(run("ALTER TABLE h RENAME COLUMN c TO d"),
            "unsupported: RENAME COLUMN c: the index `ix` names `c` in its own descriptor, and there is no atomic that "
            "rewrites an index descriptor's field; DROP INDEX ix first and create it again on `d`");
  EXPECT_EQ(run("ALTER TABLE e RENAME TO f"), "rows 0");
  // Renaming the table leaves the index names alone; they keep the old prefix e_.
  EXPECT_EQ(indexes("f"), (Names{"e_c_btree", "e_b_btree"}));
}

TEST_F(Definitions, IndexesAndDrops) {
  ASSERT_EQ(run("CREATE SCHEMA s"), "rows 0");
  // The automatic indexes of a table outside public carry the schema in their names, as in
  // s_t_name_btree. CREATE INDEX without a name doesn't add it, hence t_c_btree below.
  ASSERT_EQ(run("CREATE TABLE s.t (c INT, name TEXT, email TEXT, doc JSONB) WITH (index: [name, email])")
                .substr(0, 7),
            "notice:");
  EXPECT_EQ(run("CREATE INDEX ON s.t (c)"), "rows 0");
  EXPECT_EQ(notices, Names{"CREATE INDEX ON s.t: no name was given, so the index is named `t_c_btree` "
                           "(<table>_<column>_<family>, the rule the automatic indexes follow)"});
  // The generated name t_name_btree is free, but s_t_name_btree already covers the same family,
  // field and key shape. The answer is a notice and nothing is built, as the next list shows.
  EXPECT_EQ(run("CREATE INDEX ON s.t (name)").substr(0, 95),
            "notice: CREATE INDEX ON s.t: no name was given, so the index is named `t_name_btree` (<table>_<");
  EXPECT_EQ(indexes("t", "s"), (Names{"s_t_name_btree", "s_t_email_btree", "t_c_btree"}));
  // Equivalence is family, field and key shape: an expression index and a
  // unique index over a plainly indexed column are built.
  EXPECT_EQ(run("CREATE INDEX ON s.t (lower(name))"), "rows 0");
  EXPECT_EQ(run("CREATE INDEX ON s.t ((doc->>'k'))"), "rows 0");
  EXPECT_EQ(run("CREATE UNIQUE INDEX ON s.t (email)"), "rows 0");
  // The two statements with the name again are matched by uniqueness: the unique one finds
  // t_email_key, the plain one s_t_email_btree. Neither builds anything, so the name stays free
  // for the second.
  EXPECT_EQ(run("CREATE UNIQUE INDEX again ON s.t (email)").substr(0, 57),
            "notice: CREATE INDEX again ON s.t: `t_email_key` already ");
  EXPECT_EQ(run("CREATE INDEX again ON s.t (email)").substr(0, 61),
            "notice: CREATE INDEX again ON s.t: `s_t_email_btree` already ");
  EXPECT_EQ(indexes("t", "s"), (Names{"s_t_name_btree", "s_t_email_btree", "t_c_btree", "t_lower_name_btree",
                                      "t_doc_k_btree", "unique t_email_key"}));

  // Each case must leave s.t and its indexes as they are. DROP SCHEMA s is refused while the
  // schema holds a table; it succeeds at the end of the test, once both tables are gone.
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {"CREATE INDEX ON s.t USING gist (name)",
       "unsupported: gist(name): `name` is Text; the spatial families index a Point or a Geo column"},
      {"CREATE INDEX ON s.t (lower(c))", "unsupported: lower(c): the expression QL_CONTRACT §4.1 names folds a TEXT"},
      {"CREATE INDEX ON s.t ((name->>'k'))", "unsupported: (name->>'k'): `->>` extracts from a JSONB column"},
      {"CREATE INDEX ON s.t USING exact (c)", "unsupported: exact(c): the exact family indexes a VECTOR column"},
      {"CREATE INDEX ON s.t (zz)", "engine: no column `zz`"},
      {"ALTER TABLE s.t ADD UNIQUE (c, name)", "unsupported: UNIQUE (c, name): a unique constraint here covers one"},
      {"ALTER TABLE s.t ADD UNIQUE (doc)", "unsupported: UNIQUE on `doc`: a unique index is a scalar btree, and `doc` "
                                           "is Json"},
      {"DROP INDEX i", "engine: no index named `i`"},
      {"DROP SCHEMA nope", "engine: no schema named `nope`"},
      {"CREATE SCHEMA s", "engine: schema `s` already exists"},
      {"DROP TABLE nope", "engine: no collection named `nope`"},
      {"DROP SCHEMA s", "engine: "},
  };
  for (const auto& [sql, expected] : refusals) EXPECT_TRUE(run(sql).starts_with(expected)) << sql << "\n" << run(sql);
  const std::pair<std::string_view, std::string_view> nothing_to_do[] = {
      {"DROP INDEX IF EXISTS i", "notice: DROP INDEX IF EXISTS i: no such index"},
      {"DROP TABLE IF EXISTS nope", "notice: DROP TABLE IF EXISTS nope: no such collection"},
      {"DROP SCHEMA IF EXISTS nope", "notice: DROP SCHEMA IF EXISTS nope: no such schema"},
      {"CREATE SCHEMA IF NOT EXISTS s",
       "notice: CREATE SCHEMA IF NOT EXISTS s: the schema is already there, so nothing was created"},
  };
  for (const auto& [sql, expected] : nothing_to_do) EXPECT_EQ(run(sql), expected) << sql;

  // Index names are one namespace per schema, as DROP INDEX names no table.
  ASSERT_EQ(run("CREATE TABLE s.u (c INT) WITH (index: none)"), "rows 0");
  // The name belongs to an index on s.t, yet it blocks one on s.u, because both tables are in
  // schema s. The next statement shows that constraint names fall under the same rule.
  EXPECT_EQ(run("CREATE INDEX t_c_btree ON s.u (c)"),
            "index `t_c_btree` already exists in schema `s` (SQLSTATE 42P07)");
  EXPECT_EQ(run("ALTER TABLE s.u ADD CONSTRAINT t_email_key UNIQUE (c)"),
            "index `t_email_key` already exists in schema `s` (SQLSTATE 42P07)");
  EXPECT_EQ(run("ALTER TABLE s.u ADD UNIQUE (c)"), "rows 0");
  EXPECT_EQ(indexes("u", "s"), Names{"unique u_c_key"});
  // Without a schema the name isn't looked for in s, so the index is found by its qualified name
  // alone.
  EXPECT_EQ(run("DROP INDEX t_c_btree"), "engine: no index named `t_c_btree`");
  EXPECT_EQ(run("DROP INDEX s.t_c_btree"), "rows 0");
  EXPECT_EQ(indexes("t", "s"), (Names{"s_t_name_btree", "s_t_email_btree", "t_lower_name_btree", "t_doc_k_btree",
                                      "unique t_email_key"}));

  ASSERT_EQ(run("INSERT INTO s.t (_key, c) VALUES ('a', 1), ('b', 2)"), "rows 2");
  EXPECT_EQ(run("EXPLAIN DROP TABLE s.u"),
            "text: statement: DROP TABLE s.u RESTRICT (the default)\n"
            "note:  this EXPLAIN does not run its statement. Every other EXPLAIN here runs, because a plan printed "
            "without running says nothing about the counters; running a DROP would be the drop.\n"
            "mark:  begin_drop_collection publishes DROPPING in the catalog descriptor and commits it before one "
            "entry is removed (Law 3); RESTRICT refuses while any graph edge in any context references a row of "
            "`s.u`, naming those contexts\n"
            "phases:\n"
            "  indexes -- 1 index(es): u_c_key\n"
            "  vector sidecars -- prefix 0x60 | collection -- vector cells\n"
            "  rows -- prefix 0x40 | collection -- primary rows\n"
            "  external-key mappings -- prefix 0x20 | collection -- the external-key mapping\n"
            "  descriptor -- name, catalog replicas, sequence replicas, layout replicas -- after a range probe proves "
            "every keyspace above is empty\n"
            "bound: drop_collection_step(id, budget) removes at most `budget` entries per step, budget in 1..=256; "
            "the committed cursor is the phase byte in the descriptor plus the surviving keys, so a crash resumes "
            "without a scan\n");
  // That this works shows that EXPLAIN DROP TABLE left s.u in place. Dropping the column removes
  // u_c_key with it, so the next EXPLAIN counts 0 indexes.
  ASSERT_EQ(run("ALTER TABLE s.u DROP COLUMN c"), "rows 0");
  EXPECT_NE(run("EXPLAIN DROP TABLE s.u CASCADE").find("  indexes -- 0 index(es): none\n"), std::string::npos);
  EXPECT_EQ(run("EXPLAIN DROP TABLE IF EXISTS s.nope"),
            "text: drop: nothing -- IF EXISTS and no collection named `s.nope`\n");
  EXPECT_EQ(run("EXPLAIN ALTER TABLE s.u RENAME TO v").substr(0, 210),
            "text: statement: ALTER TABLE s.u RENAME TO v\nnote:  this EXPLAIN does not run its statement. A "
            "catalog rewrite performed in order to describe itself is the rewrite.\nrewrite: rename_collection -- one "
            "name record");
  EXPECT_NE(run("EXPLAIN ALTER TABLE s.u RENAME TO v").find("\nlayout: unchanged -- a rename writes no layout\n"),
            std::string::npos);
  // The index over c was dropped by name earlier, so there is none left to go with the column. The
  // fields line lists the layout as it would be after the drop.
  const std::string explained = run("EXPLAIN ALTER TABLE s.t DROP COLUMN c");
  EXPECT_NE(explained.find("\nindexes: none dropped\n"), std::string::npos) << explained;
  EXPECT_NE(explained.find("\nfields: name Text, email Text, doc Json\n"), std::string::npos) << explained;
  EXPECT_TRUE(notices.empty());

  // The answer counts the removed entries. The exact count isn't pinned here, just that it isn't
  // "rows 0", as the table held two rows and five indexes.
  EXPECT_NE(run("DROP TABLE s.t"), "rows 0");
  EXPECT_FALSE(collection("s", "t"));
  // The table still goes by the name u, since EXPLAIN ALTER TABLE ... RENAME TO v didn't rename
  // it.
  EXPECT_TRUE(run("DROP TABLE s.u").starts_with("rows "));
  EXPECT_EQ(run("DROP SCHEMA s"), "rows 0");
  EXPECT_FALSE(must(fixture.db().find_schema("s")));
}

// A definition commits what the transaction wrote before it; a unique build
// that meets duplicates then undoes only its own statement.
TEST_F(Definitions, DefinitionsCommitTheRowsBeforeThem) {
  ASSERT_EQ(run("CREATE TABLE t (a INT, b TEXT) WITH (index: none)"), "rows 0");
  ASSERT_EQ(run("COMMIT"), "rows 0");
  ASSERT_EQ(run("INSERT INTO t (_key, a) VALUES ('x', 1)"), "rows 1");
  // The insert before it is still uncommitted. CREATE INDEX commits it along with its own work, so
  // the ROLLBACK that follows has nothing to undo and x stays.
  ASSERT_EQ(run("CREATE INDEX ON t (a)"), "rows 0");
  ASSERT_EQ(run("ROLLBACK"), "rows 0");
  EXPECT_TRUE(has_row("t", "x"));

  // The row y repeats the value 1 of x, which makes the unique build below fail with 23505, the
  // SQLSTATE for a unique violation.
  ASSERT_EQ(run("INSERT INTO t (_key, a) VALUES ('y', 1)"), "rows 1");
  EXPECT_TRUE(run("CREATE UNIQUE INDEX ON t (a)").ends_with("(SQLSTATE 23505)"));
  EXPECT_EQ(indexes("t"), Names{"t_a_btree"});
  // The failed build is undone without the insert before it: y is still there, and the index list
  // holds just the earlier t_a_btree.
  EXPECT_TRUE(has_row("t", "y"));
  ASSERT_EQ(run("INSERT INTO t (_key, a) VALUES ('z', 2)"), "rows 1");
  // ALTER TABLE commits like CREATE INDEX, so both the row z and the automatic index t_c_btree
  // outlive the ROLLBACK.
  ASSERT_EQ(run("ALTER TABLE t ADD COLUMN c INT"), "rows 0");
  ASSERT_EQ(run("ROLLBACK"), "rows 0");
  EXPECT_TRUE(has_row("t", "z"));
  EXPECT_EQ(indexes("t"), (Names{"t_a_btree", "t_c_btree"}));
}

// A drop that stopped halfway (a failed step, a crash) leaves its
// collection DROPPING: the other tables' definitions go on around it, and
// DROP TABLE finishes it from where it stopped.
TEST_F(Definitions, ADropLeftHalfwayIsFinishedByDropTable) {
  ASSERT_EQ(run("CREATE TABLE t (a INT, b TEXT)").substr(0, 7), "notice:");
  ASSERT_EQ(run("CREATE TABLE r (a INT)").substr(0, 7), "notice:");
  ASSERT_EQ(run("CREATE TABLE x (b INT)").substr(0, 7), "notice:");
  ASSERT_EQ(run("INSERT INTO t (_key, a, b) VALUES ('k1', 1, 'one'), ('k2', 2, 'two')"), "rows 2");
  ASSERT_EQ(run("INSERT INTO r (_key, a) VALUES ('k1', 1)"), "rows 1");
  auto& db = fixture.db();
  const uint32_t t = *collection("public", "t");
  ASSERT_TRUE(db.commit());
  // The engine is driven directly, as DROP TABLE would run to the end in one statement. One step
  // followed by a commit fixes the halfway state: one of two indexes removed, with rows, keys and
  // descriptor still to go.
  ASSERT_TRUE(db.begin_drop_collection(t, engine::catalog::DropMode::Cascade));
  ASSERT_TRUE(db.drop_collection_step(t));  // the first of its two indexes
  ASSERT_TRUE(db.commit());

  // The plain DROP TABLE t asks for RESTRICT, the default, while the drop was begun with CASCADE,
  // so it is refused instead of finishing under the wrong mode. A SELECT on the dropping table is
  // refused too, whereas u and x can be changed freely.
  const std::pair<std::string_view, std::string_view> around[] = {
      {"CREATE TABLE u (a INT)", "notice: CREATE TABLE u: 1 automatic index(es)"},
      {"ALTER TABLE x ADD COLUMN c INT", "rows 0"},
      {"CREATE INDEX x_c_lower ON x (c)", "notice: CREATE INDEX x_c_lower ON x: `x_c_btree` already indexes"},
      {"DROP INDEX x_b_btree", "rows 0"},
      {"DROP TABLE t", "engine: DROP TABLE t: `t` is being dropped with CASCADE, which removes its rows' graph edges "
                       "too; `DROP TABLE t CASCADE` finishes that drop"},
      {"EXPLAIN DROP TABLE t CASCADE",
       "text: statement: DROP TABLE t CASCADE\nresume: the collection is DROPPING (phase indexes, 1 entries removed), "
       "begun with CASCADE; this statement finishes that drop from there\n"},
      {"SELECT a FROM t", "engine: InvalidInput(\"collection `t` is DROPPING (phase indexes, 1 entries removed)"},
  };
  for (const auto& [sql, expected] : around) EXPECT_TRUE(run(sql).starts_with(expected)) << sql << "\n" << run(sql);
  EXPECT_EQ(indexes("u"), Names{"u_a_btree"});
  // ADD COLUMN c earned x_c_btree, and x_b_btree was dropped by name. x_c_lower is missing
  // because, despite its name, it asked for a plain index over c, which x_c_btree already was.
  EXPECT_EQ(indexes("x"), Names{"x_c_btree"});

  // Its two indexes, two rows, two keys and the ten catalog records.
  EXPECT_EQ(run("DROP TABLE t CASCADE"), "rows 16");
  EXPECT_FALSE(db.drop_in_flight());
  EXPECT_FALSE(collection("public", "t"));
  // The name is free again, which it wouldn't be if the finished drop had left its name record.
  EXPECT_EQ(run("CREATE TABLE t (a INT) WITH (index: none)"), "rows 0");

  // A RESTRICT drop is finished by the statement that began it.
  const uint32_t r = *collection("public", "r");
  ASSERT_TRUE(db.commit());
  ASSERT_TRUE(db.begin_drop_collection(r, engine::catalog::DropMode::Restrict));
  // No mode is written, so this is RESTRICT and matches how the drop was begun. The count is one
  // index, one row, one key and ten catalog records: 1 + 1 + 1 + 10 = 13.
  EXPECT_EQ(run("DROP TABLE IF EXISTS r"), "rows 13");
  EXPECT_FALSE(collection("public", "r"));
}

// Needs no database: the descriptors are built by hand and the functions under test just turn them
// into text.
TEST(IndexDdlText, WritesTheStatementThatReplaysTheIndex) {
  using engine::catalog::IndexExpression;
  using engine::catalog::IndexFamily;
  // Sets the five fields that these cases vary; the rest of the descriptor keeps its defaults.
  auto index = [](IndexFamily family, std::string name, std::string field, bool unique = false,
                  std::optional<IndexExpression> expression = std::nullopt) {
    engine::catalog::IndexDescriptor d;
    d.family = family;
    d.name = std::move(name);
    d.field = std::move(field);
    d.unique = unique;
    d.expression = std::move(expression);
    return d;
  };
  // The string beside each descriptor is the table's name. Outside public it holds the schema, a
  // NUL byte and the table, 9 + 1 + 6 = 16 bytes in the last case. The length has to be given
  // there, because a plain literal would end at the NUL and lose the table.
  const std::pair<std::pair<std::string_view, engine::catalog::IndexDescriptor>, std::string_view> cases[] = {
      {{"t", index(IndexFamily::Scalar, "t_name_key", "name", true)},
       "CREATE UNIQUE INDEX t_name_key ON t USING btree (name)"},
      {{"t", index(IndexFamily::Text, "t_body_gin", "body")},
       "CREATE INDEX t_body_gin ON t USING gin (to_tsvector('simple', body))"},
      {{"t", index(IndexFamily::Scalar, "t_lname", "name", false, IndexExpression::lower())},
       "CREATE INDEX t_lname ON t USING btree (lower(name))"},
      {{"t", index(IndexFamily::Scalar, "t_doc", "doc", false, IndexExpression::json_member("city"))},
       "CREATE INDEX t_doc ON t USING btree ((doc->>'city'))"},
      {{"t", index(IndexFamily::QuantizedVector, "t_emb_quantized", "emb")},
       "CREATE INDEX t_emb_quantized ON t USING quantized (emb vector_cosine_ops)"},
      {{"t", index(IndexFamily::SpatialPoint, "p", "loc")}, "CREATE INDEX p ON t USING gist (loc)"},
      {{"t", index(IndexFamily::SpatialGeometry, "g", "area")}, "CREATE INDEX g ON t USING gist (area)"},
      {{"t", index(IndexFamily::ExactVector, "e", "emb")}, "CREATE INDEX e ON t USING exact (emb)"},
      {{"t", index(IndexFamily::VamanaGraph, "v", "emb")}, "CREATE INDEX v ON t USING vamana (emb vector_cosine_ops)"},
      // Crafted names replay as themselves.
      {{std::string_view("My Schema\0select", 16), index(IndexFamily::Scalar, "i\"; DROP TABLE t; --", "order", false,
                                                           IndexExpression::json_member("it's"))},
       "CREATE INDEX \"i\"\"; DROP TABLE t; --\" ON \"My Schema\".\"select\" USING btree ((\"order\"->>'it''s'))"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(compile::index_ddl_text(input.first, input.second), expected);
  }
  using G = engine::catalog::ColumnGenerator;
  EXPECT_EQ(compile::default_generator_text({G::Now{}}), "now()");
  EXPECT_EQ(compile::default_generator_text({G::Uuid4{}}), "uuid4()");
  // The text for Uuid5 is a fixed form: the stored name "anything" doesn't appear in it.
  EXPECT_EQ(compile::default_generator_text({G::Uuid5{{}, "anything"}}), "uuid5(namespace, name)");
  EXPECT_EQ(compile::default_generator_text({G::Ulid{}}), "ulid()");
}

// Hostile and malformed definitions are refused with an error and lose no
// stored row.
TEST_F(Definitions, BadDefinitionsLeaveStoredRowsAlone) {
  ASSERT_EQ(run("CREATE TABLE t (a INT, b TEXT)").substr(0, 7), "notice:");
  ASSERT_EQ(run("INSERT INTO t (_key, a, b) VALUES ('k', 1, 'x')"), "rows 1");
  // Committed up front, so the row k can't vanish merely because a refused statement rolls back
  // open work.
  ASSERT_EQ(run("COMMIT"), "rows 0");
  std::string many = "CREATE TABLE w (";
  // JSONB columns earn no automatic index, so with 300 of them the limit of 64 indexes isn't what
  // refuses the table.
  for (int i = 0; i < 300; ++i) many += fmt::format("{}c{} JSONB", i ? ", " : "", i);
  const std::string statements[] = {
      "CREATE TABLE t (a INT)",
      "CREATE TABLE d (a INT, a TEXT)",
      many + ")",
      "CREATE TABLE \"" + std::string(300, 'n') + "\" (a INT)",
      "CREATE TABLE x (\"" + std::string(300, 'c') + "\" INT)",
      "CREATE INDEX \"" + std::string(200, 'i') + "\" ON t (lower(b))",
      "CREATE INDEX ON t USING gin (to_tsvector('simple', a))",
      "CREATE INDEX ON nope (a)",
      "ALTER TABLE t ADD COLUMN \"" + std::string(300, 'c') + "\" INT",
      "ALTER TABLE t RENAME TO \"" + std::string(300, 'r') + "\"",
      "ALTER TABLE nope ADD COLUMN c INT",
      "ALTER TABLE t ALTER COLUMN b TYPE INT",
      "DROP TABLE t; DROP TABLE t",
      "CREATE SCHEMA \"\"",
      "CREATE SCHEMA public",
      "DROP SCHEMA public",
      "DROP INDEX",
      "ALTER TABLE t RENAME COLUMN a TO b",
  };
  // The row is checked after each statement, so a failure names the one that lost it. The pair of
  // drops in one string matters most here: if the first ran before the second was noticed, k would
  // be gone.
  for (const auto& sql : statements) {
    const std::string answer = run(sql);
    EXPECT_FALSE(answer.starts_with("rows") || answer.starts_with("notice")) << sql.substr(0, 60) << ": " << answer;
    EXPECT_TRUE(has_row("t", "k")) << sql.substr(0, 60);
  }
  // The refused index and column definitions left nothing on t: its two automatic indexes are the
  // whole list.
  EXPECT_EQ(indexes("t"), (Names{"t_a_btree", "t_b_btree"}));
  // The duplicate column and the overlong column list must fail without leaving a collection
  // behind.
  EXPECT_FALSE(collection("public", "d"));
  EXPECT_FALSE(collection("public", "w"));
}

}  // namespace
}  // namespace dravino::lang::lower
