// GRAPH_TABLE through the SQL front door on a real handle: the rows of a
// GQL body as SQL values over more than one page, a parameter re-bound
// through the plan cache, an element column refused, and EXPLAIN answered.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capi/api/statements.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

using lang::value::ParamValue;

class GraphTableSql : public ::testing::Test {
 protected:
  GraphTableSql() {
    auto opened = Db::open((dir / "db").string(), {});
    if (!opened) throw std::runtime_error(opened.error().message());
    db = std::move(*opened);
  }
  void execute(std::string_view sql) {
    auto r = execute_sql(*db, sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().message();
  }
  // Each row's values as SQL text joined by "|".
  std::vector<std::string> rows(std::string_view sql, std::vector<ParamValue> params = {}) {
    auto answer = query_sql(*db, sql, params);
    if (!answer) return {answer.error().message()};
    std::vector<std::string> out;
    for (const auto& row : answer->rows) {
      std::vector<std::string> values;
      for (const auto& v : row) values.push_back(v.sql_text());
      out.push_back(fmt::format("{}", fmt::join(values, "|")));
    }
    return out;
  }
  testing::TempDir dir;
  std::unique_ptr<Db> db;
};

TEST_F(GraphTableSql, AGqlBodyAnswersAsSqlRows) {
  execute("CREATE TABLE site (name TEXT, rating INT)");
  std::string insert = "INSERT INTO site (_key, name, rating) VALUES ";
  for (int i = 0; i < 8200; ++i) insert += (i ? ", " : "") + fmt::format("('k{}', 'n{}', {})", i, i, i % 10);
  execute(insert);

  auto all = query_sql(*db, "SELECT * FROM GRAPH_TABLE (g MATCH (n IS site) RETURN n.name AS name)", {});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->columns, std::vector<std::string>{"name"});
  EXPECT_EQ(all->rows.size(), 8200u);

  const std::string_view ranked =
      "SELECT name, r FROM GRAPH_TABLE (g MATCH (n IS site) FILTER n.rating > $1 RETURN n.name AS name, "
      "n.rating AS r) ORDER BY r DESC, name LIMIT 2";
  EXPECT_EQ(rows(ranked, {ParamValue(int64_t{7})}), (std::vector<std::string>{"'n1009'|9", "'n1019'|9"}));
  // The same text again, from the plan cache with the new value.
  EXPECT_EQ(rows(ranked, {ParamValue(int64_t{9})}), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT count(*) FROM GRAPH_TABLE (g MATCH (n IS site) RETURN n.rating AS r) WHERE r + 0 = 3"),
            std::vector<std::string>{"820"});
  // A sort key the body does not return is carried to the sort and no
  // further: the rows hold the returned column alone.
  EXPECT_EQ(rows("SELECT * FROM GRAPH_TABLE (g MATCH (n IS site) RETURN n.name AS name ORDER BY n.rating DESC, "
                 "n.name LIMIT 2)"),
            (std::vector<std::string>{"'n1009'", "'n1019'"}));

  EXPECT_EQ(rows("SELECT * FROM GRAPH_TABLE (g MATCH (n IS site) RETURN n AS x)"),
            std::vector<std::string>{
                "`x` is a node, which SQL cannot represent; return `x._key` or `ELEMENT_ID(x)` (SQLSTATE 42804)"});
}

// dravino_explain of a GRAPH_TABLE, with or without a leading EXPLAIN, runs
// it and answers the plan's text; a leading EXPLAIN sent as a query is
// pointed to the explain call; a failed run answers its error alone.
TEST_F(GraphTableSql, ExplainAnswersTheRunPlansText) {
  execute("CREATE TABLE site (name TEXT, rating INT)");
  execute("INSERT INTO site (_key, name, rating) VALUES ('a', 'x', 1), ('b', 'y', 0)");
  const std::string_view body = "GRAPH_TABLE (g MATCH (n IS site) FILTER n.rating + 0 > $1 RETURN n.name AS name)";
  const std::vector<ParamValue> zero{ParamValue(int64_t{0})};
  for (const std::string& sql : {fmt::format("SELECT * FROM {}", body), fmt::format("EXPLAIN SELECT * FROM {}", body)}) {
    auto text = explain_text(*db, sql, zero);
    ASSERT_TRUE(text) << sql << ": " << text.error().message();
    EXPECT_TRUE(text->starts_with("GQL plan over graph `g` (not read: no pattern has an edge), 1 stage\n")) << *text;
    EXPECT_NE(text->find("\nrows: 1 in 1 page(s)\n"), std::string::npos) << *text;
  }
  EXPECT_NE(rows(fmt::format("EXPLAIN SELECT * FROM {}", body), zero).front().find("use dravino_explain"),
            std::string::npos);

  auto failed = explain_text(*db, "SELECT * FROM GRAPH_TABLE (g MATCH (n IS site) RETURN 1 / n.rating AS q)", {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("division by zero"), std::string::npos) << failed.error().message();
}

}  // namespace
}  // namespace dravino::capi::api
