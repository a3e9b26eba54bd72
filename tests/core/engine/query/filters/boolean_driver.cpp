// Driver of the independent check of boolean filters (boolean_vs_sqlite.py).
// Fills a collection with random rows (an Int field that is sometimes NULL
// or missing, short external keys sharing prefixes), then builds random
// boolean trees of scalar ranges, key ranges and semi-join sets under
// unions, intersections and complements, up to 8 levels deep, into
// membership sets through the compiler and the build walk. Lines:
//   row SEQ KEYHEX VALUE|null|missing
//   tree SQL = SEQ...
// where SQL is the same tree as an SQLite WHERE over t(rowid, x, k).
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/engine/query/boolean_filter.h"
#include "core/engine/query/filters/membership_build.h"
#include "core/json/json_value.h"
#include "support/catalog_fixture.h"
#include "support/text_table.h"

namespace boolean_driver {

namespace {

using namespace dravino;
using namespace dravino::engine;
using query::KeyBound;
using query::QueryFilter;

// Fixed seed, so a run repeats its draws with the same standard library. Rows and trees share this
// one generator: adding, dropping or reordering a pick call changes everything drawn after it.
std::mt19937_64 rng(41);
int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

std::string hex(std::string_view bytes) {
  std::string text;
  // Taking each byte as unsigned char prints 0xC3 as "c3"; where char is signed it would be a
  // negative number.
  for (unsigned char c : bytes) text += fmt::format("{:02x}", c);
  return text;
}

std::string random_key() {
  // Pieces join ambiguously, "a" + "b" and "ab" giving the same key, which yields duplicates and
  // shared prefixes. The two-byte piece starts at 0xC3, so key order also depends on comparing
  // bytes as unsigned.
  static const char* const pieces[] = {"a", "b", "ab", "\xc3\xa9", "z"};
  std::string key;
  for (int n = pick(1, 3); n > 0; --n) key += pieces[pick(0, 4)];
  return key;
}

template <typename T>
T must(run::QueryResult<T> r) {
  // Throws the error's text, so a tree that fails to compile or build is never printed as an empty
  // set.
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

struct TreeMaker {
  uint64_t number_index;
  uint32_t collection;
  std::vector<uint64_t> sequences;
  // Counted over the whole tree, not per branch. Once it reaches 56 each further tree() call
  // returns a leaf, but siblings still pending in open nodes can push the count past 56.
  int leaves = 0;

  // A comparison of one bound, or none for an open one.
  std::string bound_sql(const char* column, KeyBound::Kind kind, bool lower, const std::string& value) {
    // The empty string means "no comparison", and range_sql tests for it.
    if (kind == KeyBound::Kind::Unbounded) return "";
    const bool included = kind == KeyBound::Kind::Included;
    return fmt::format("{} {} {}", column, lower ? (included ? ">=" : ">") : (included ? "<=" : "<"), value);
  }
  // Both comparisons; `column = column` for a span open both ways, so that
  // a NULL stays unknown under NOT.
  std::string range_sql(const char* column, const std::string& low, const std::string& high) {
    if (low.empty() && high.empty()) return fmt::format("{} = {}", column, column);
    // One side is empty here, so joining them yields the other alone.
    if (low.empty() || high.empty()) return low + high;
    return fmt::format("({} AND {})", low, high);
  }
  // The draw is cast straight to the enum, so it relies on the kinds having the values 0 to 2.
  KeyBound::Kind kind() { return static_cast<KeyBound::Kind>(pick(0, 2)); }

  std::pair<QueryFilter, std::string> leaf() {
    ++leaves;
    switch (pick(0, 2)) {
      case 0: {
        // Bounds reach two past the stored values, -20 to 20, on each side. They are drawn
        // independently, so low may exceed high: x >= 7 AND x <= -3 matches no row, and the built
        // set must then be empty too.
        const int64_t low = pick(-22, 22), high = pick(-22, 22);
        const auto lk = kind(), hk = kind();
        const auto bound = [](KeyBound::Kind k, int64_t v) { return query::ScalarBound{k, query::ScalarValue{v}}; };
        QueryFilter f{QueryFilter::Scalar{number_index, {query::ScalarFilter::Range{bound(lk, low), bound(hk, high)}}}};
        return {std::move(f), range_sql("x", bound_sql("x", lk, true, std::to_string(low)),
                                         bound_sql("x", hk, false, std::to_string(high)))};
      }
      case 1: {
        const std::string low = random_key(), high = random_key();
        const auto lk = kind(), hk = kind();
        const auto bound = [](KeyBound::Kind k, const std::string& key) {
          return k == KeyBound::Kind::Unbounded ? KeyBound::unbounded()
                                                : KeyBound{k, std::vector<uint8_t>(key.begin(), key.end())};
        };
        QueryFilter f{QueryFilter::Key{bound(lk, low), bound(hk, high)}};
        // X'..' is an SQLite blob literal, and blobs compare byte by byte, so no text collation
        // affects the order.
        return {std::move(f), range_sql("k", bound_sql("k", lk, true, "X'" + hex(low) + "'"),
                                         bound_sql("k", hk, false, "X'" + hex(high) + "'"))};
      }
      default: {
        QueryFilter::SemiJoin join;
        std::string listed;
        for (uint64_t s : sequences) {
          // Each row joins with a chance of 1 in 10. The walk follows the sorted sequences, so the
          // entities come out ascending.
          if (pick(0, 9) != 0) continue;
          join.entities.push_back({s, {collection}});
          listed += (listed.empty() ? "" : ", ") + std::to_string(s);
        }
        // If no row was drawn this reads "rowid IN ()", which SQLite accepts as an empty list.
        return {QueryFilter{std::move(join)}, fmt::format("rowid IN ({})", listed)};
      }
    }
  }

  std::pair<QueryFilter, std::string> tree(int depth) {
    // A leaf grows likelier with depth: 4 in 10 at depth 1, 9 in 10 at depth 6 and certain from
    // depth 7.
    if (depth >= 8 || leaves >= 56 || pick(0, 9) < 3 + depth) return leaf();
    switch (pick(0, 2)) {
      case 0: {
        auto [child, sql] = tree(depth + 1);
        return {QueryFilter{QueryFilter::Complement{std::make_shared<const QueryFilter>(std::move(child))}},
                "NOT (" + sql + ")"};
      }
      default: {
        // Unions and intersections share this branch, so each of them comes up as often as a
        // complement, one time in three.
        const bool either = pick(0, 1) == 0;
        std::vector<QueryFilter> children;
        std::string sql;
        // At least one child, so the SQL never becomes "()"; a single child makes a node that
        // combines nothing.
        for (int n = pick(1, 3); n > 0; --n) {
          auto [child, text] = tree(depth + 1);
          children.push_back(std::move(child));
          sql += (sql.empty() ? "" : either ? " OR " : " AND ") + text;
        }
        QueryFilter node = either ? QueryFilter{QueryFilter::Union{std::move(children)}}
                                  : QueryFilter{QueryFilter::Intersection{std::move(children)}};
        // The parentheses keep an OR group whole when the parent joins it with AND, which binds
        // tighter in SQL.
        return {std::move(node), "(" + sql + ")"};
      }
    }
  }
};

}  // namespace

// Rows are written and printed first, then committed, and only then are the 400 trees built over
// them, so a reader of the output knows every row before the first tree.
int driver_main(int, char**) {
  dravino::testing::CatalogFixture fixture;
  dravino::testing::TextTable table(fixture, "things", {{"x", store::Kind::Int}});
  auto& db = fixture.db();
  const uint32_t things = table.collection();
  const uint64_t number = fixture.add_scalar_index(things, "x_index", "x", store::Kind::Int, true);
  table.set_ready(number);

  std::vector<uint64_t> sequences;
  for (int i = 0; i < 300; ++i) {
    // "missing" is both the printed word and the marker for a document without x. One row in ten
    // stays missing, one is null, the rest hold -20 to 20.
    std::string value = "missing";
    switch (pick(0, 9)) {
      case 0: break;
      case 1: value = "null"; break;
      default: value = std::to_string(pick(-20, 20));
    }
    const std::string document = value == "missing" ? "{}" : fmt::format(R"({{"x": {}}})", value);
    const std::string key = random_key() + std::to_string(i % 7);
    auto id = db.put(things, key, *json::parse_json(document));
    if (!id) continue;  // a key drawn twice replaces the earlier row
    sequences.push_back(id->sequence);
    std::cout << fmt::format("row {} {} {}\n", id->sequence, hex(key), value);
  }
  dravino::testing::must(db.commit());
  std::ranges::sort(sequences);
  // unique drops only neighbouring repeats, so the sort must come first. A sequence left in twice
  // could be listed twice in one semi-join.
  sequences.erase(std::unique(sequences.begin(), sequences.end()), sequences.end());
  const uint64_t span = dravino::testing::must(db.read_sequence_record(things));
  const auto figures = query::membership::MembershipSpan::of(span);

  for (int i = 0; i < 400; ++i) {
    // A new maker for each tree starts its leaf count at 0 again.
    TreeMaker maker{number, things, sequences};
    auto [filter, sql] = maker.tree(1);
    run::BudgetMeter meter(run::QueryBudget{});
    const auto tree = must(query::compile_boolean_filter(db, things, filter, false, 1));
    // A new account too, so the bytes of one tree's set do not count against the next.
    query::membership::MembershipByteAccount account;
    const auto set = must(query::filters::build_membership_set(db, things, tree, figures, account, meter,
                                                               run::BudgetMeter::Step::Deadline));
    // Starting with "=" keeps the line well formed for an empty set; members 2 and 5 give "= 2 5".
    std::string members = "=";
    // Asking for each sequence in turn prints the members in ascending order, whatever shape the
    // set has.
    for (uint64_t s = 1; s < span; ++s) {
      if (*set.contains(s)) members += " " + std::to_string(s);
    }
    std::cout << "tree " << sql << " " << members << "\n";
  }
  return 0;
}

}  // namespace boolean_driver
