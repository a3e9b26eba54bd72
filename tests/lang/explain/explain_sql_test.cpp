// EXPLAIN of SQL statements over a real database: the statement is run to
// its end, so the rows and pages of the text are the rows the same SELECT
// returns; the sections come in their fixed order; every other statement is
// refused before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/engine/database/database.h"
#include "lang/explain/driver_section.h"
#include "lang/explain/explain_sql.h"
#include "support/catalog_fixture.h"
#include "support/select_road.h"

namespace dravino::lang::explain {
namespace {

// Both helpers below search for this label. It ends in a space, so the number starts right behind
// it.
constexpr std::string_view kPoolLabel = "pool accesses (process total): ";

// `text` with the number of its pool line, a process-wide count that every
// run moves on, written as `count`.
std::string explain_pool_count_as(std::string text, std::string_view count) {
  const size_t at = text.find(kPoolLabel);
  if (at == std::string::npos) return text;
  const size_t from = at + kPoolLabel.size();
  // Only the characters between the label and the end of the line are replaced, so a count of 57
  // becomes N and the newline stays.
  return text.replace(from, text.find('\n', from) - from, count);
}

// Unlike the masking above, this drops the whole line, so a text that had a pool line can be
// compared with one that never had it.
std::string explain_without_pool_line(std::string text) {
  const size_t at = text.find(kPoolLabel);
  // The label opens its line, so erasing from there through the newline leaves no blank line
  // behind. Text without the label comes back unchanged.
  return at == std::string::npos ? text : text.erase(at, text.find('\n', at) + 1 - at);
}

// Compared as a whole error message below, so a change of wording in the refusal has to be made
// here too.
constexpr std::string_view kExplainRefusal =
    "unsupported: dravino_explain RUNS the statement to explain it, so it takes a SELECT or an aggregate. A DROP "
    "TABLE, an ALTER TABLE or a predicated UPDATE/DELETE is explained WITHOUT being run: `dravino_explain(db, "
    "\"EXPLAIN <statement>\", params)`, which prepares and describes it.";

// GoogleTest builds a new fixture object for each test, so a table added or a database poisoned in
// one test does not reach the next.
class ExplainSql : public ::testing::Test {
 protected:
  // The five rows are chosen for the counts the tests expect: 'apple' occurs twice, giving four
  // distinct names, while the five titles all differ. Rows a, c and e lie within about two
  // kilometres of each other, b and d hundreds of kilometres away. The column emb has both an
  // exact and a quantized index, which lets a test check that the exact one drives the vector
  // order.
  ExplainSql() {
    for (const char* sql : {
             "CREATE TABLE t (name TEXT, price INT, title TEXT, d DATE, emb VECTOR(3), loc GEOMETRY(Point, 4326)) "
             "WITH (index: none)",
             "CREATE INDEX price_idx ON t (price)",
             "CREATE INDEX name_idx ON t (name)",
             "CREATE INDEX d_idx ON t (d)",
             "CREATE INDEX title_text ON t USING gin (to_tsvector('simple', title))",
             "CREATE INDEX emb_exact ON t USING exact (emb)",
             "CREATE INDEX emb_quantized ON t USING quantized (emb)",
             "CREATE INDEX loc_idx ON t USING gist (loc)",
             "INSERT INTO t (_key, name, price, title, d, emb, loc) VALUES "
             "('a', 'apple', 30, 'red fruit', '2024-03-01', '[1,0,0]', ST_SetSRID(ST_MakePoint(13.40, 52.52), 4326)), "
             "('b', 'banana', 10, 'yellow fruit', '2023-12-31', '[0,1,0]', ST_SetSRID(ST_MakePoint(2.35, 48.85), 4326)), "
             "('c', 'cherry', 20, 'red stone', NULL, '[0,0,1]', ST_SetSRID(ST_MakePoint(13.41, 52.53), 4326)), "
             "('d', 'date', 40, 'brown sweet', '2024-02-29', '[1,1,0]', ST_SetSRID(ST_MakePoint(-0.12, 51.50), 4326)), "
             "('e', 'apple', 25, 'green fruit', '2024-03-01', '[1,0,1]', ST_SetSRID(ST_MakePoint(13.39, 52.51), 4326))",
         }) {
      // EXPECT is used because the ASSERT macros return from the function, which a constructor
      // does not allow. A failed statement is therefore reported and the remaining ones still run.
      const std::string outcome = testing::run_write_sql(db(), sql);
      EXPECT_TRUE(outcome.starts_with("rows") || outcome.starts_with("notice")) << sql << ": " << outcome;
    }
  }

  engine::database::Database& db() { return fixture.db(); }

  // An error becomes text with its own prefix, so a test that expects a driver or shape line fails
  // with the message in view.
  std::string explain(std::string_view sql) {
    auto text = explain_sql(db(), sql, {});
    return text ? *text : "error: " + text.error().display();
  }

  // The number of rows the same statement answers when it is run.
  size_t rows_of(std::string_view sql) {
    // Counts separators plus one, as no newline follows the last row; empty text stands for no
    // rows.
    const std::string rows = testing::select_text(db(), sql);
    return rows.empty() ? 0 : static_cast<size_t>(std::ranges::count(rows, '\n')) + 1;
  }

  testing::CatalogFixture fixture;
};

// The offset of each line that starts with one of `heads`, in order; -1 for
// a head that is missing or out of place.
std::vector<long> explain_line_order(const std::string& text, std::initializer_list<std::string_view> heads) {
  std::vector<long> at;
  // Holds one past the start of the last head found. Zero means that none has been found yet, and
  // only then may a head match at the very start of the text.
  size_t from = 0;
  for (std::string_view head : heads) {
    // Searching for a newline plus the head matches at line starts only. The search resumes at the
    // start of the last line found; the test for zero keeps the unsigned subtraction from
    // wrapping. In "driver: X\nlimit: none" the first head is at 0, the newline is found at 9, and
    // the second head is at 10.
    const size_t found = text.find("\n" + std::string(head), from == 0 ? 0 : from - 1);
    const size_t pos = text.starts_with(head) && from == 0 ? 0 : (found == std::string::npos ? found : found + 1);
    at.push_back(pos == std::string::npos ? -1 : static_cast<long>(pos));
    // A missing head does not move the search position, so the heads after it are still looked for
    // behind the last one that was found.
    if (pos != std::string::npos) from = pos + 1;
  }
  return at;
}

// Takes one query or more for each driver and checks three things: the driver chosen, the order of
// the sections, and a row count equal to that of the SELECT run separately. The last two cases
// accept any driver, since either index could serve them.
TEST_F(ExplainSql, EveryDriverKindRunsToTheRowsTheSelectAnswers) {
  const struct {
    const char* sql;
    const char* driver;  // the start of the driver line
  } cases[] = {
      {"SELECT _key FROM t", "driver: Entities"},
      {"SELECT name FROM t WHERE price >= 20", "driver: Scalar("},
      {"SELECT name FROM t WHERE price > 1000", "driver: Scalar("},
      {"SELECT _key FROM t WHERE _key BETWEEN 'b' AND 'd'", "driver: Keys"},
      {"SELECT _key, price FROM t WHERE price > 5 ORDER BY price DESC LIMIT 2", "driver: Scalar("},
      {"SELECT name FROM t WHERE to_tsvector('simple', title) @@ to_tsquery('simple', 'red')", "driver: Text"},
      {"SELECT _key FROM t WHERE ST_DWithin(loc, ST_MakePoint(13.40, 52.52)::geography, 5000)", "driver: Spatial"},
      {"SELECT _key FROM t ORDER BY emb <-> '[1,0,0]' LIMIT 3", "driver: ExactVector"},
      {"SELECT name FROM t WHERE price > 15 AND name = 'apple'", "driver: "},
      {"SELECT name FROM t WHERE price > 15 OR name = 'banana'", "driver: "},
  };
  for (const auto& c : cases) {
    const std::string text = explain(c.sql);
    SCOPED_TRACE(fmt::format("{}\n{}", c.sql, text));
    EXPECT_TRUE(text.starts_with(c.driver));
    const std::vector<long> order = explain_line_order(
        text, {"driver: ", "  walks: ", "filters:", "order: ", "limit: ", "projection: ", "rows: ", "work: ",
               "pool accesses (process total): ", "range rewrites: ", "row functions: ", "rebind: "});
    // Needed beside the sortedness check, because a -1 for the first head would still leave the
    // list sorted.
    EXPECT_EQ(std::ranges::count(order, -1), 0);
    EXPECT_TRUE(std::ranges::is_sorted(order));
    // The table has five rows, so these answers fit in one page, and an empty answer is also
    // reported as one page.
    EXPECT_NE(text.find(fmt::format("\nrows: {} in 1 page(s)\n", rows_of(c.sql))), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        "rebind: yes -- every $n is a typed slot, so new parameters are written into this same plan\n"));
    // This covers the vector query too: with an exact index on the column, no approximate scan may
    // be used although a quantized index exists beside it.
    EXPECT_EQ(text.find("approximation:"), std::string::npos);
  }
}

// One text whole, with the pool's process-wide count masked.
TEST_F(ExplainSql, TextOfAQueryWithNoMatch) {
  // An equality on the key appears as a key range whose two bounds are both two bytes long, the
  // length of 'zz'. The walk finds no candidate, yet the text still reports one page and one key
  // posting.
  const std::string text =
      explain_pool_count_as(explain("SELECT _key FROM t WHERE _key = 'zz'"), "N");
  EXPECT_EQ(text,
            "driver: Keys\n"
            "  walks: external-key mapping keyspace, range lower [2 bytes, upper [2 bytes\n"
            "filters:\n"
            "  [0] key range lower [2 bytes, upper [2 bytes -> index posting: the driving walk certifies it\n"
            "order: driver -- driver walk key Key\n"
            "limit: none\n"
            "projection: ids only (no row is read for the answer itself)\n"
            "rows: 0 in 1 page(s)\n"
            "work: candidates=0 primary_reads=0 row_decodes=0 scalar_postings=0 spatial_postings=0 text_postings=0 "
            "text_tokens=0 graph_edges=0 graph_visited=0 vector_locators=0 vector_sidecars=0 vector_lanes=0 "
            "key_postings=1 groups=0 output_bytes=0\n"
            "pool accesses (process total): N\n"
            "notice: selecting `_key` costs one `get_by_id` per returned row: a page cannot project the reserved "
            "field the external key lives in, so the key is fetched after the walk. `_id` is free\n"
            "range rewrites: none\n"
            "row functions: none\n"
            "rebind: yes -- every $n is a typed slot, so new parameters are written into this same plan\n");
}

// A table whose only vector index is approximate orders through it; the
// line names the scan and its counts, the page's rows after it.
TEST_F(ExplainSql, AnApproximateScanIsNamedWithItsCounts) {
  // Each family gets a table of its own with a single index, so no exact index can take over the
  // ordering.
  for (const auto& [family, kind] : {std::pair{"quantized", "SymmetricInt8ScanV1"}, {"vamana", "VamanaGraphV1"}}) {
    const std::string table = fmt::format("v_{}", family);
    for (const std::string& sql :
         {fmt::format("CREATE TABLE {} (emb VECTOR(3)) WITH (index: none)", table),
          fmt::format("CREATE INDEX {0}_emb ON {0} USING {1} (emb)", table, family),
          fmt::format("INSERT INTO {} (_key, emb) VALUES ('a', '[1,0,0]'), ('b', '[0,1,0]'), ('c', '[1,1,0]')", table)}) {
      // ASSERT stops the test here, since the explanation below means nothing without the table,
      // its index and its rows.
      ASSERT_EQ(testing::run_write_sql(db(), sql).substr(0, 4), "rows") << sql;
    }
    const std::string text = explain(fmt::format("SELECT _id FROM {} ORDER BY emb <-> '[1,0,0]' LIMIT 2", table));
    // The counts must be nonzero but are not fixed, because how many entries a scan examines is up
    // to the index. The pattern also requires the rows line to follow directly, and the
    // parentheses are escaped to match literally.
    EXPECT_THAT(text, ::testing::ContainsRegex(fmt::format(
                          "\napproximation: {}, ef=100, examined=[1-9][0-9]*, reranked=[1-9][0-9]*\nrows: "
                          "2 in 1 page\\(s\\)\n",
                          kind)));
  }
}

// The leaves of a ranking expression follow its order line, before the limit.
TEST_F(ExplainSql, ARankingExpressionListsItsLeaves) {
  // The score mixes a column and a vector distance, so it has two leaves, and the scalar one names
  // both its index and its column.
  const std::string text = explain("SELECT name FROM t ORDER BY price - (emb <-> '[1,0,0]') ASC LIMIT 3");
  // The class `[^\n]*` cannot cross a line end, so the pattern proves that these lines are
  // adjacent and not merely in order.
  EXPECT_THAT(text, ::testing::ContainsRegex("\norder: score -- [^\n]*\nscore leaves:\n  scalar price_idx "
                                              "\\(price\\)\n  vector_similarity [^\n]*\nlimit: 3\n"));
  EXPECT_NE(text.find("\nrows: 3 in 1 page(s)\n"), std::string::npos) << text;
}

// The pool line reads the pool of a sound database only; the rest of the
// section is printed either way, notices last.
TEST_F(ExplainSql, APoisonedDatabaseHasNoPoolLine) {
  // The description and totals are filled in by hand, which lets the section be printed twice from
  // the same input with only the state of the database changed.
  engine::query::plan::QueryExplanation description;
  description.walk = "primary tree";
  description.order_name = "entity_id";
  description.order_description = "ascending entity id";
  ExplainTotals totals;
  totals.rows = 7;
  totals.pages = 2;
  totals.work.groups = 3;
  const std::vector<std::string> notices{"first", "second"};
  // The sound text has to be taken before the database is poisoned, as both calls use the same
  // one.
  const std::string sound = explain_driver_section(db(), description, totals, std::nullopt, notices);
  // The pool count must be nonzero, which holds because the fixture has already created and filled
  // a table. The closing anchor proves that the notices come last, in the order given.
  EXPECT_THAT(sound, ::testing::ContainsRegex("groups=3 output_bytes=0\npool accesses \\(process total\\): "
                                               "[1-9][0-9]*\nnotice: first\nnotice: second\n$"));
  db().poison();
  const std::string poisoned = explain_driver_section(db(), description, totals, std::nullopt, notices);
  EXPECT_EQ(poisoned.find("pool accesses"), std::string::npos) << poisoned;
  // Removing the pool line from the sound text must give the poisoned text exactly, so no other
  // line may depend on the state of the database.
  EXPECT_EQ(explain_without_pool_line(sound), poisoned);
  EXPECT_NE(poisoned.find("\nrows: 7 in 2 page(s)\n"), std::string::npos) << poisoned;
}

TEST_F(ExplainSql, ALeadingExplainIsExplainedAlike) {
  // The pool line has to go before comparing, as its count moves on between the two runs.
  const auto masked = [&](std::string_view sql) {
    return explain_without_pool_line(explain(sql));
  };
  for (const char* sql : {"SELECT name FROM t WHERE price >= 20", "SELECT name, count(*) FROM t GROUP BY name"}) {
    EXPECT_EQ(masked(fmt::format("EXPLAIN {}", sql)), masked(sql)) << sql;
  }
  // Prices 30, 20, 40 and 25 pass the filter and 10 does not, so a count of 4 shows that the
  // explanations above left the rows alone.
  EXPECT_EQ(rows_of("SELECT name FROM t WHERE price >= 20"), 4u);
}

// A write is described only when written with its own EXPLAIN, and catalog
// rows by how they were built; neither runs anything. A write without its
// EXPLAIN is refused with the form that describes it.
TEST_F(ExplainSql, WritesAndCatalogRowsAreDescribedWithoutRunning) {
  // The two invalid SELECTs take their expected error from running them directly, so explaining
  // must report the same message as the SELECT itself.
  const struct {
    const char* sql;
    std::string answer;  // the text's start, or the error
  } cases[] = {
      {"BEGIN", std::string(kExplainRefusal)},
      {"INSERT INTO t (_key, price) VALUES ('z', 1)", std::string(kExplainRefusal)},
      {"DELETE FROM t WHERE price > 5", std::string(kExplainRefusal)},
      {"SELECT 1; SELECT 2", testing::select_text(db(), "SELECT 1; SELECT 2")},
      {"SELECT nope FROM t", testing::select_text(db(), "SELECT nope FROM t")},
      {"EXPLAIN UPDATE t SET price = 1 WHERE price > 5", "UPDATE t\n"},
      {"EXPLAIN DELETE FROM t WHERE price > 5", "DELETE FROM t\n"},
      {"EXPLAIN DROP TABLE t", "statement: DROP TABLE t RESTRICT (the default)\n"},
      {"SELECT relname FROM pg_class WHERE relname = 't'", "statement: SELECT relname FROM pg_catalog.pg_class"},
      {"EXPLAIN SELECT relname FROM pg_class", "statement: SELECT relname FROM pg_catalog.pg_class"},
  };
  for (const auto& c : cases) {
    auto text = explain_sql(db(), c.sql, {});
    // A success is compared by its opening only, an error in full, so extra words in an error
    // message fail the test.
    EXPECT_TRUE(text ? text->starts_with(c.answer) : text.error().display() == c.answer)
        << c.sql << ": " << (text ? *text : text.error().display());
  }
  // Shows that nothing ran. The DELETE would have removed all five rows, the DROP the table, and
  // the INSERT would have made six rows.
  EXPECT_EQ(testing::select_text(db(), "SELECT count(*) FROM t"), "5");
  // The lowest price is still 10; the UPDATE, had it run, would have set it to 1.
  EXPECT_EQ(testing::select_text(db(), "SELECT min(price) FROM t"), "10");
}

// The current date is fixed when the statement is prepared, so the plan cannot take new parameters
// in place and the last line has to say why.
TEST_F(ExplainSql, FoldedValuesBlockARebind) {
  const std::string text = explain("SELECT name FROM t WHERE d < current_date");
  EXPECT_TRUE(text.ends_with("rebind: no -- now()/current_date is folded at prepare, and a rebind takes a NEW clock; a "
                             "new parameter list is COMPILED again from the parsed statement (never re-parsed)\n"))
      << text;
  // With $1 bound to 20 the prices 30, 40 and 25 match, but 20 itself does not, which gives three
  // rows.
  const std::vector<value::ParamValue> params{value::ParamValue(int64_t{20})};
  auto bound = explain_sql(db(), "SELECT name FROM t WHERE price > $1", params);
  ASSERT_TRUE(bound) << bound.error().display();
  EXPECT_NE(bound->find("\nrows: 3 in 1 page(s)\n"), std::string::npos) << *bound;
  // Several reasons are joined by semicolons in the order given, ahead of the fixed closing words.
  EXPECT_EQ(explain_rebind_note(std::vector<std::string>{"a", "b"}),
            "rebind: no -- a; b; a new parameter list is COMPILED again from the parsed statement (never re-parsed)\n");
}

// The grouping column and the accumulators decide the shape. Grouping by name streams through that
// column's index, the title needs hashing because its groups do not follow the walk, DISTINCT
// skips from group to group, and a sum over another indexed column joins postings.
TEST_F(ExplainSql, EveryAggregateShape) {
  // In the last case the sums are apple 55, banana 10, cherry 20 and date 40. HAVING keeps apple
  // and date, and the limit leaves one row. The filtered count without GROUP BY also answers one
  // row, as its four matches form a single group.
  const struct {
    const char* sql;
    std::vector<const char*> lines;  // in this order, among others
  } cases[] = {
      {"SELECT count(*) FROM t",
       {"shape: ", "count: live record", "group: none -- one group over every candidate", "accumulators:",
        "having: none", "groups: ", "group limit: none", "driver: ", "rows: 1 in 1 page(s)", "rebind: yes"}},
      {"SELECT count(*), max(price) FROM t WHERE price > 15",
       {"shape: ", "group: none -- one group over every candidate", "rows: 1 in 1 page(s)"}},
      {"SELECT name, count(*) FROM t GROUP BY name",
       {"shape: streaming", "  note:  the group key IS the driving index's own value", "group: name -> ",
        "accumulators:", "  count(*) -> ", "rows: 4 in 1 page(s)"}},
      {"SELECT title, count(*) FROM t GROUP BY title",
       {"shape: hashed", "  note:  the group key is not the driving walk's own order", "group: title -> ",
        "rows: 5 in 1 page(s)"}},
      {"SELECT DISTINCT name FROM t",
       {"shape: skip-scan", "  note:  the group has NO accumulators", "accumulators:",
        "  none -- a group with no accumulators is DISTINCT", "rows: 4 in 1 page(s)"}},
      {"SELECT name, sum(price) FROM t GROUP BY name",
       {"shape: posting-join", "  note:  the group key is the driving index's own value and every other",
        "passes:", "rows: 4 in 1 page(s)"}},
      {"SELECT name, sum(price) AS s FROM t GROUP BY name HAVING sum(price) > 25 ORDER BY s DESC LIMIT 1",
       {"shape: ", "having:", " (applied to a finished group, before paging)", "group limit: 1",
        "rows: 1 in 1 page(s)"}},
  };
  for (const auto& c : cases) {
    const std::string text = explain(c.sql);
    SCOPED_TRACE(fmt::format("{}\n{}", c.sql, text));
    // Each search starts one past the previous match, so the listed pieces must appear in this
    // order with other text allowed between them.
    size_t from = 0;
    for (const char* line : c.lines) {
      const size_t at = text.find(line, from);
      // ASSERT is needed because the next search position is computed from this offset.
      ASSERT_NE(at, std::string::npos) << line;
      from = at + 1;
    }
    EXPECT_EQ(text.find("approximation:"), std::string::npos);
    // The pattern stops before the page count, which the listed pieces already check.
    EXPECT_NE(text.find(fmt::format("\nrows: {} in", rows_of(c.sql))), std::string::npos);
  }
}

}  // namespace
}  // namespace dravino::lang::explain
