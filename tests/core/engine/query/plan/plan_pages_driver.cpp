// Driver of the independent check of planned queries (plan_pages_vs_sqlite.py).
// Loads random rows (v: an Int that is sometimes NULL or missing; w: a small
// Int with many ties; external keys sharing prefixes), then plans random
// queries of scalar, key and boolean filters ordered by entity or by v or w,
// with a limit or none, under every driver choice, and drives each in pages
// of 1 to 7 rows. Then deletes through the write pass on the planner with
// random filters and choices. Lines, fields split by tabs:
//   row SEQ KEYHEX V|null|missing W
//   query CHOICE SIZE WHERE ORDER LIMIT = SEQ... | SEQ... (pages)
//   refused CHOICE MESSAGE
//   delete CHOICE WHERE = ROWS
//   left = SEQ...
// WHERE, ORDER and LIMIT are SQLite text over t(rowid, v, m, w, k), m being
// 1 where v is missing.
#include <fmt/format.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/query/plan/drive_query_page.h"
#include "core/engine/query/plan/plan_query.h"
#include "core/engine/query/plan/query_candidate_planner.h"
#include "core/engine/writes/write_pass.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace plan_pages_driver {

namespace {

using namespace dravino;
using namespace dravino::engine;
using query::KeyBound;
using query::QueryFilter;
using query::ScalarBound;
using query::ScalarFilter;
using run::DriverChoice;

// Makes each random filter in two forms at once, a QueryFilter for the engine and the matching
// SQLite condition, and prints the engine's answers beside that text so they can be compared
// outside. driver_main loads and commits the rows first, then runs the queries, and deletes last,
// so all the queries see the same rows while each delete works on what the earlier ones left. The
// whole run draws from this one generator, so an extra draw anywhere changes everything printed
// after it.
std::mt19937_64 rng(4404);
// Both ends are included: pick(0, 3) has four outcomes. The standard does not fix how the
// distribution maps the generator's output, so the same seed may give other data under another
// standard library.
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

std::string hex(std::string_view bytes) {
  std::string text;
  // Going through unsigned char keeps bytes above 0x7f from turning negative, so the byte c3
  // prints as "c3".
  for (unsigned char c : bytes) text += fmt::format("{:02x}", c);
  return text;
}

std::string random_key() {
  // The pieces overlap on purpose of the draw: "a" then "b" spells the same key as "ab", so shared
  // prefixes and equal stems are common. The two-byte piece brings in bytes above 0x7f, where
  // signed and unsigned comparison would order keys differently.
  static const char* const pieces[] = {"a", "b", "ab", "\xc3\xa9", "z"};
  std::string key;
  for (int n = pick(1, 3); n > 0; --n) key += pieces[pick(0, 4)];
  return key;
}

KeyBound::Kind random_kind() { return static_cast<KeyBound::Kind>(pick(0, 2)); }

std::string bound_sql(const std::string& column, KeyBound::Kind kind, bool lower, const std::string& value) {
  // The empty string stands for "no comparison", and range_sql relies on it. Otherwise an excluded
  // lower bound of 3 on v gives "v > 3" and an included upper one "v <= 3".
  if (kind == KeyBound::Kind::Unbounded) return "";
  const bool included = kind == KeyBound::Kind::Included;
  return fmt::format("{} {} {}", column, lower ? (included ? ">=" : ">") : (included ? "<=" : "<"), value);
}

// Both comparisons; `column = column` for a span open both ways, which no
// NULL passes.
std::string range_sql(const std::string& column, const std::string& low, const std::string& high) {
  if (low.empty() && high.empty()) return fmt::format("{} = {}", column, column);
  // Exactly one side is empty here, so joining them gives the other one alone.
  if (low.empty() || high.empty()) return low + high;
  return fmt::format("({} AND {})", low, high);
}

// The functions that build filters return them paired with their SQL. The two halves must accept
// the same rows, so a change to one needs the same change in the other.
struct PlanCheckQueries {
  uint64_t v_index;
  uint64_t w_index;

  std::pair<QueryFilter, std::string> scalar_range(uint64_t index, const std::string& column, int spread) {
    // The ends are not sorted, so a range such as v > 5 AND v <= -2 can come out, and it has to
    // match nothing in both forms. A value drawn for an unbounded end still goes into the engine's
    // bound but is left out of the SQL.
    const int64_t low = pick(-spread, spread), high = pick(-spread, spread);
    const auto lk = random_kind(), hk = random_kind();
    QueryFilter f{QueryFilter::Scalar{
        index, {ScalarFilter::Range{ScalarBound{lk, int64_t{low}}, ScalarBound{hk, int64_t{high}}}}}};
    return {std::move(f), range_sql(column, bound_sql(column, lk, true, std::to_string(low)),
                                    bound_sql(column, hk, false, std::to_string(high)))};
  }

  std::pair<QueryFilter, std::string> key_range() {
    const std::string low = random_key(), high = random_key();
    const auto lk = random_kind(), hk = random_kind();
    const auto bound = [](KeyBound::Kind k, const std::string& key) {
      return k == KeyBound::Kind::Unbounded ? KeyBound::unbounded()
                                            : KeyBound{k, std::vector<uint8_t>(key.begin(), key.end())};
    };
    // Keys are written as blob literals, so SQLite compares them byte by byte and no quoting is
    // needed.
    return {QueryFilter{QueryFilter::Key{bound(lk, low), bound(hk, high)}},
            range_sql("k", bound_sql("k", lk, true, "X'" + hex(low) + "'"),
                      bound_sql("k", hk, false, "X'" + hex(high) + "'"))};
  }

  std::pair<QueryFilter, std::string> tree(int depth) {
    // A leaf is certain from depth 3 and otherwise grows likelier with depth: 4 in 10 at depth 1,
    // where filter() starts, and 6 in 10 at depth 2. Leaves are ranges on v or on the key.
    if (depth >= 3 || pick(0, 9) < 2 + 2 * depth) return pick(0, 1) ? scalar_range(v_index, "v", 12) : key_range();
    if (pick(0, 2) == 0) {
      auto [child, sql] = tree(depth + 1);
      // In SQL a NULL v passes neither v > 3 nor NOT (v > 3), so the two forms agree only if the
      // complement leaves such a row out as well.
      return {QueryFilter{QueryFilter::Complement{std::make_shared<const QueryFilter>(std::move(child))}},
              "NOT (" + sql + ")"};
    }
    const bool either = pick(0, 1) == 0;
    std::vector<QueryFilter> children;
    std::string sql;
    // At least one child is drawn, since an empty list would print as "()", which is not valid
    // SQL.
    for (int n = pick(1, 3); n > 0; --n) {
      auto [child, text] = tree(depth + 1);
      children.push_back(std::move(child));
      sql += (sql.empty() ? "" : either ? " OR " : " AND ") + text;
    }
    QueryFilter node = either ? QueryFilter{QueryFilter::Union{std::move(children)}}
                              : QueryFilter{QueryFilter::Intersection{std::move(children)}};
    // The parentheses keep an OR inside this node from being split by an AND or NOT around it.
    return {std::move(node), "(" + sql + ")"};
  }

  std::pair<QueryFilter, std::string> filter() {
    switch (pick(0, 6)) {
      case 0: {
        // Stored values of v run from -10 to 10, so an equality with 11 or 12, or their negatives,
        // finds no row.
        const int64_t value = pick(-12, 12);
        return {QueryFilter{QueryFilter::Scalar{v_index, {ScalarFilter::Eq{value}}}}, fmt::format("v = {}", value)};
      }
      case 1: {
        const int64_t value = pick(0, 3);
        return {QueryFilter{QueryFilter::Scalar{w_index, {ScalarFilter::Eq{value}}}}, fmt::format("w = {}", value)};
      }
      case 2:
        // A missing v is NULL to SQLite too, so the IS NULL text also needs m = 0 to keep the two
        // cases apart.
        return pick(0, 1) ? std::pair{QueryFilter{QueryFilter::Scalar{v_index, {ScalarFilter::IsNull{}}}},
                                      std::string("(v IS NULL AND m = 0)")}
                          : std::pair{QueryFilter{QueryFilter::Scalar{v_index, {ScalarFilter::IsMissing{}}}},
                                      std::string("m = 1")};
      case 3: return scalar_range(v_index, "v", 12);
      case 4: return scalar_range(w_index, "w", 4);
      case 5: return key_range();
      default: return tree(1);
    }
  }

  // The filters and their WHERE (TRUE for none).
  std::pair<std::vector<QueryFilter>, std::string> filters(int most) {
    std::vector<QueryFilter> list;
    std::string sql;
    for (int n = pick(0, most); n > 0; --n) {
      auto [f, text] = filter();
      list.push_back(std::move(f));
      sql += (sql.empty() ? "" : " AND ") + text;
    }
    return {std::move(list), sql.empty() ? "1" : sql};
  }
};

std::vector<std::pair<DriverChoice, std::string>> every_choice(size_t filters) {
  // Four general choices and then one for each filter, so a query with two filters is tried six
  // ways, the last two being filter0 and filter1.
  std::vector<std::pair<DriverChoice, std::string>> choices = {{{DriverChoice::Kind::Auto}, "auto"},
                                                               {{DriverChoice::Kind::Entities}, "entities"},
                                                               {{DriverChoice::Kind::Order}, "order"},
                                                               {{DriverChoice::Kind::Keys}, "keys"}};
  for (size_t p = 0; p < filters; ++p) choices.push_back({{DriverChoice::Kind::Filter, p}, fmt::format("filter{}", p)});
  return choices;
}

// The pages' sequences, " | " between pages.
std::string drive_pages(query::plan::PreparedQuery& prepared, uint64_t size) {
  std::string text;
  // The same prepared query goes into each call because it carries the resume point from page to
  // page. There are at most 240 rows and a page size is at least 1, so 2000 rounds are ample, and
  // the guard turns a walk that never finishes into a printed result instead of a hang.
  for (int guard = 0; guard < 2000; ++guard) {
    auto page = query::plan::drive_query_page(size, prepared, run::QueryBudget{}, nullptr);
    if (!page) return "failed " + page.error().display();
    // The separator is written before each page but the first, so pages of two rows and one row
    // print as " 1 2 | 3", and an empty last page still shows.
    if (guard > 0) text += " |";
    for (const auto& row : page->rows) text += " " + std::to_string(row.entity.sequence);
    if (page->done) return text;
  }
  return "never done";
}

void print_left(database::Database& db, uint32_t collection) {
  // No filter, no limit and entity order: the answer is the full list of rows still in the
  // collection.
  query::TypedQuery all{collection, {}, {query::QueryOrder::EntityId{}}, std::nullopt, std::nullopt, {}};
  auto prepared = dravino::testing::must_query(query::plan::plan_query(db, all));
  std::cout << "left\t=" << drive_pages(prepared, 8192) << "\n";
}

}  // namespace

int driver_main(int, char**) {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "things", {{"v", store::Kind::Int}, {"w", store::Kind::Int}});
  auto& db = fixture.db();
  const uint32_t things = table.collection();
  PlanCheckQueries maker{fixture.add_scalar_index(things, "v_index", "v", store::Kind::Int, true),
                         fixture.add_scalar_index(things, "w_index", "w", store::Kind::Int)};
  table.set_ready(maker.v_index);
  table.set_ready(maker.w_index);

  for (int i = 0; i < 240; ++i) {
    std::string value = std::to_string(pick(-10, 10));
    // A single draw decides both cases: one row in ten has a null v and one in ten has none. The
    // text "null" goes into the JSON as it stands, while "missing" picks the document without the
    // field.
    if (const int draw = pick(0, 9); draw == 0) value = "null";
    else if (draw == 1) value = "missing";
    const int w = pick(0, 3);
    const std::string document =
        value == "missing" ? fmt::format(R"({{"w": {}}})", w) : fmt::format(R"({{"v": {}, "w": {}}})", value, w);
    // The digit makes equal stems collide less often. It also means a bound from random_key can be
    // a prefix of a stored key but never equal to one.
    const std::string key = random_key() + std::to_string(i % 5);
    auto id = db.put(things, key, *json::parse_json(document));
    if (!id) continue;  // a key drawn twice replaces the earlier row
    std::cout << fmt::format("row\t{}\t{}\t{}\t{}\n", id->sequence, hex(key), value, w);
  }
  dravino::testing::must(db.commit());

  for (int i = 0; i < 150; ++i) {
    auto [filters, where] = maker.filters(3);
    query::QueryOrder order{query::QueryOrder::EntityId{}};
    std::string order_sql = "rowid";
    if (const int o = pick(0, 2); o > 0) {
      const bool descending = pick(0, 1);
      order = {query::QueryOrder::Scalar{o == 1 ? maker.v_index : maker.w_index, descending}};
      // Ties go by ascending rowid even when the column is descending, as in "w DESC, rowid". With
      // only four values of w, nearly all of its rows are tied.
      order_sql = fmt::format("{}{}, rowid", o == 1 ? "v" : "w", descending ? " DESC" : "");
    }
    std::optional<uint64_t> limit;
    // One query in three has no limit, which SQLite spells as -1. A limit of 0 is possible and
    // asks for no rows.
    if (pick(0, 2) > 0) limit = static_cast<uint64_t>(pick(0, 30));
    const std::string limit_sql = limit ? std::to_string(*limit) : "-1";
    // The filters, order and limit stay the same across the choices, so each accepted choice
    // should list the same rows in the same order. Planning is repeated for each one, because
    // driving a prepared query moves its resume point.
    for (const auto& [choice, label] : every_choice(filters.size())) {
      query::TypedQuery q{things, filters, order, std::nullopt, limit, choice};
      auto prepared = query::plan::plan_query(db, q);
      if (!prepared) {
        std::cout << fmt::format("refused\t{}\t{}\n", label, prepared.error().display());
        continue;
      }
      // The page size is drawn anew for each accepted choice, so the page breaks differ while the
      // sequence of rows should not.
      const uint64_t size = static_cast<uint64_t>(pick(1, 7));
      std::cout << fmt::format("query\t{}\t{}\t{}\t{}\t{}\t={}\n", label, size, where, order_sql, limit_sql,
                               drive_pages(*prepared, size));
    }
  }

  for (int i = 0; i < 30; ++i) {
    auto [filters, where] = maker.filters(2);
    // A round without filters would delete the whole collection and leave nothing for later
    // rounds, so it is skipped and not drawn again.
    if (filters.empty()) continue;
    const auto choices = every_choice(filters.size());
    // Only one choice is tried per round, since a delete changes the rows that a second choice
    // would see.
    const auto& [choice, label] = choices[static_cast<size_t>(pick(0, static_cast<int>(choices.size()) - 1))];
    const query::plan::QueryCandidatePlanner planner(filters);
    // The pass holds a pointer to the planner, which therefore has to outlive the update call.
    const writes::WritePass pass{&planner, choice, things, writes::WriteKind::Delete, false, {}, std::nullopt, {}};
    auto outcome = db.update(pass);
    if (!outcome) {
      std::cout << fmt::format("refused\t{}\t{}\n", label, outcome.error().message());
      continue;
    }
    dravino::testing::must(db.commit());
    std::cout << fmt::format("delete\t{}\t{}\t= {}\n", label, where, outcome->rows_written);
    // Listing the rows after each delete ties a wrong delete to its own round, even when the
    // printed row count happens to be right.
    print_left(db, things);
  }
  return 0;
}

}  // namespace plan_pages_driver
