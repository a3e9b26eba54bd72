// The driver of stage_ops_vs_postgres.py: opens a database in a temporary
// directory, fills collection t (k and x BIGINT, r and g DOUBLE PRECISION,
// with NULLs and duplicate keys) and collection big (k, and x of 2^62 or
// more either way, so that some groups' integer sums leave 64 bits), then
// runs hand-built plans of a Seed scan under Aggregate, Sort, Distinct and
// OffsetLimit through the GQL plan evaluator. It writes, tab-separated:
//
//   case NAME            the rows of plan NAME follow; plans t and big
//                        come first and give the rows in scan order
//   row V...             one output row
//   err SQLSTATE TEXT    the run failed here
//
// Values are the words of check_support.decode_value: n, i:DECIMAL,
// r:HEX (the bits of a double).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/engine/query/gql/operator_tree.h"
#include "lang/gql/bound_expr.h"
#include "lang/gql/evaluator.h"
#include "lang/sql/predicate.h"
#include "lang/tree_node.h"
#include "support/temp_dir.h"

namespace stage_ops_driver {

namespace {

using namespace dravino;
using namespace dravino::engine::query::gql;
using dravino::lang::gql::BoundExpr;
using dravino::lang::gql::GqlPlan;
using dravino::lang::gql::PlanEvaluator;
using engine::store::Column;
using engine::store::Kind;
using Function = AggregateSpec::Function;

constexpr size_t kRows = 700;

SpecInput box(OperatorSpec::Body body) { return std::make_unique<OperatorSpec>(OperatorSpec{std::move(body)}); }

// The plan's expressions: the members of the node in slot 0, the slots of a
// row, and FALSE.
struct Expressions {
  GqlPlan plan;
  uint32_t add(BoundExpr e) {
    plan.expressions.push_back(std::move(e));
    plan.expression_texts.emplace_back("e");
    return static_cast<uint32_t>(plan.expressions.size() - 1);
  }
  uint32_t member(const char* name) { return add(BoundExpr{BoundExpr::NodeProperty{0, name}}); }
  uint32_t slot(uint16_t s) { return add(lang::gql::bound_slot(s)); }
};

std::string word(const GqlValue& v) {
  switch (v.kind()) {
    case GqlValue::Kind::Null:
      return "n";
    case GqlValue::Kind::Int:
      return fmt::format("i:{}", v.as_int());
    case GqlValue::Kind::Float: {
      uint64_t bits;
      const double d = v.as_float();
      std::memcpy(&bits, &d, sizeof bits);
      return fmt::format("r:{:016x}", bits);
    }
    default:
      return "?" + v.debug_text();
  }
}

struct StageDriver {
  std::unique_ptr<engine::database::Database> db;
  Expressions e;
  uint32_t t = 0, big = 0;
  uint32_t k = e.member("k"), x = e.member("x"), r = e.member("r"), g = e.member("g");
  uint32_t never = e.add(lang::gql::bound_literal(GqlValue::boolean(false)));

  SpecInput scan(uint32_t collection, uint16_t width = 1) {
    SeedSpec seed;
    seed.input = box(UnitSpec{width});
    seed.collections = std::vector<engine::store::CollectionId>{{collection}};
    return box(std::move(seed));
  }
  SpecInput project(SpecInput input, std::vector<uint32_t> expressions) {
    const auto width = static_cast<uint16_t>(expressions.size());
    return box(ProjectSpec{std::move(input), std::move(expressions), width});
  }
  SpecInput aggregate(SpecInput input, std::vector<uint32_t> keys, std::vector<AggregateSpec> aggregates) {
    const auto width = static_cast<uint16_t>(keys.size() + aggregates.size());
    return box(AggregateOpSpec{std::move(input), std::move(keys), std::move(aggregates), width});
  }
  static AggregateSpec of(Function f, uint32_t argument, bool distinct = false) {
    return AggregateSpec{f, argument, distinct, {}};
  }
  static SpecInput sort(SpecInput input, std::vector<SortKey> keys) {
    return box(SortSpec{std::move(input), std::move(keys), std::nullopt});
  }
  static SpecInput page(SpecInput input, std::optional<uint64_t> offset, std::optional<uint64_t> limit) {
    const auto operand = [](std::optional<uint64_t> v) {
      return v ? PageOperand{PageOperand::Kind::Literal, *v} : PageOperand{};
    };
    return box(PageSpec{std::move(input), operand(offset), operand(limit)});
  }

  // Runs the plan to its end, writing its rows and its failure, if any.
  void run(const std::string& name, SpecInput spec) {
    std::cout << "case\t" << name << "\n";
    auto built = build_operator_tree(*spec, {});
    if (!built) {
      std::cout << "err\tbuild\t" << built.error().display() << "\n";
      return;
    }
    PlanEvaluator evaluator(e.plan);
    engine::run::QueryBudget budget;
    engine::run::BudgetMeter meter(budget);
    GqlAccounting accounting(meter, budget, engine::run::QueryWork{});
    GqlRunContext ctx{nullptr, *db, evaluator, {}, accounting, 1, std::nullopt};
    for (;;) {
      auto row = built->op->next_row(ctx);
      if (!row) {
        const auto error = evaluator.take_error(std::move(row.error()));
        std::cout << "err\t" << error.sqlstate() << "\t" << error.display() << "\n";
        return;
      }
      if (!*row) return;
      std::string line = "row";
      for (const GqlValue& v : **row) line += "\t" + word(v);
      std::cout << line << "\n";
    }
  }

  void fill(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> percent(0, 99), key(0, 39), half(0, 12), pool(0, 14);
    std::uniform_int_distribution<int64_t> wide(-1'000'000'000'000, 1'000'000'000'000);
    std::uniform_int_distribution<int64_t> cents(-100'000, 100'000);
    for (size_t i = 0; i < kRows; ++i) {
      const std::string kv = percent(rng) < 6 ? "null" : std::to_string(key(rng));
      const int xp = percent(rng);
      const std::string xv = xp < 10 ? "null" : std::to_string(xp < 45 ? pool(rng) * 1000 - 7000 : wide(rng));
      const std::string rv = percent(rng) < 10 ? "null" : fmt::format("{}", static_cast<double>(cents(rng)) / 100);
      const std::string gv = percent(rng) < 8 ? "null" : fmt::format("{}", half(rng) * 0.5);
      const auto doc = JsonValue::parse(fmt::format(R"({{"k": {}, "x": {}, "r": {}, "g": {}}})", kv, xv, rv, gv));
      if (!db->put(t, fmt::format("t{:05}", i), doc)) throw std::runtime_error("put t");
    }
    // Groups 0..3 of big sum two to six values of 2^62 or more, and leave
    // 64 bits; groups 4..11 hold a, b, -c, -d (all of 2^62 or more) in
    // that order, whose running sum passes 2^63 and comes back. The groups'
    // rows are interleaved at random, each group's in its order.
    constexpr int64_t kHalf = int64_t{1} << 62;
    std::uniform_int_distribution<int64_t> near(kHalf, std::numeric_limits<int64_t>::max());
    std::uniform_int_distribution<int> count(2, 6);
    std::vector<std::vector<int64_t>> groups(12);
    for (size_t group = 0; group < groups.size(); ++group) {
      if (group < 4) {
        for (int n = count(rng); n > 0; --n) groups[group].push_back(near(rng));
      } else {
        groups[group] = {near(rng), near(rng), -near(rng), -near(rng)};
      }
      std::reverse(groups[group].begin(), groups[group].end());  // taken from the back
    }
    for (size_t i = 0;; ++i) {
      std::vector<size_t> open;
      for (size_t group = 0; group < groups.size(); ++group) {
        if (!groups[group].empty()) open.push_back(group);
      }
      if (open.empty()) break;
      const size_t group = open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(rng)];
      const auto doc = JsonValue::parse(fmt::format(R"({{"k": {}, "x": {}}})", group, groups[group].back()));
      groups[group].pop_back();
      if (!db->put(big, fmt::format("b{:05}", i), doc)) throw std::runtime_error("put big");
    }
  }

  void dump() {
    run("t", project(scan(t), {k, x, r, g}));
    run("big", project(scan(big), {k, x}));
  }

  void cases() {
    // COUNT(*), COUNT, COUNT(DISTINCT), SUM, AVG, MIN and MAX of v.
    const auto folds = [&](uint32_t v) {
      return std::vector<AggregateSpec>{of(Function::CountStar, 0), of(Function::Count, v),
                                        of(Function::Count, v, true), of(Function::Sum, v),
                                        of(Function::Avg, v),        of(Function::Min, v),
                                        of(Function::Max, v)};
    };
    run("agg_k_x", aggregate(scan(t), {k}, folds(x)));
    run("agg_k_r", aggregate(scan(t), {k}, folds(r)));
    run("agg_g_x", aggregate(scan(t), {g}, folds(x)));
    run("agg_kg", aggregate(scan(t), {k, g}, {of(Function::CountStar, 0), of(Function::Sum, r), of(Function::Max, x)}));
    run("agg_all", aggregate(scan(t), {}, folds(x)));
    run("agg_nothing", aggregate(box(FilterSpec{scan(t), never}), {}, folds(r)));
    run("agg_nothing_keyed", aggregate(box(FilterSpec{scan(t), never}), {k}, folds(r)));

    // Aggregate output: slot 0 the key, 1 COUNT(*), 2 SUM(x).
    const uint32_t s0 = e.slot(0), s1 = e.slot(1), s2 = e.slot(2), s3 = e.slot(3);
    run("agg_sorted", page(sort(aggregate(scan(t), {k}, {of(Function::CountStar, 0), of(Function::Sum, x)}),
                                {{s1, true}, {s0, false}}),
                           std::nullopt, 10));

    // Pages of (k, x, r, g) ordered by k, r DESC, x, g.
    struct Cut {
      std::optional<uint64_t> offset, limit;
    };
    const Cut cuts[] = {{{}, {}}, {0, 10}, {5, 10}, {{}, 0}, {690, 50}, {1000, 5}, {7, {}}, {{}, 1}};
    for (const Cut& c : cuts) {
      const std::string name = fmt::format("sort_{}_{}", c.offset ? std::to_string(*c.offset) : "-",
                                           c.limit ? std::to_string(*c.limit) : "-");
      auto rows = project(scan(t), {k, x, r, g});
      auto sorted = sort(std::move(rows), {{s0, false}, {s2, true}, {s1, false}, {s3, false}});
      run(name, c.offset || c.limit ? page(std::move(sorted), c.offset, c.limit) : std::move(sorted));
    }
    run("sort_x_desc", page(sort(project(scan(t), {x, r}), {{s0, true}, {s1, false}}), 3, 20));
    // Ties on g alone: stable, so equal keys keep the scan order.
    run("sort_g_stable", page(sort(project(scan(t), {g, k, x, r}), {{s0, false}}), 10, 40));
    run("sort_g_stable_desc", page(sort(project(scan(t), {g, k, x, r}), {{s0, true}}), {}, 60));

    run("distinct_kg", box(DistinctSpec{project(scan(t), {k, g})}));
    run("distinct_kg_sorted",
        page(sort(box(DistinctSpec{project(scan(t), {k, g})}), {{s0, false}, {s1, true}}), 5, 30));
    run("distinct_kg_cut", page(box(DistinctSpec{project(scan(t), {k, g})}), 3, 7));
    run("cut_only", page(project(scan(t), {k, x}), 11, 4));

    run("big_sums", aggregate(scan(big), {k}, {of(Function::CountStar, 0), of(Function::Sum, x)}));
    // k >= 4: the groups whose sums come back.
    const uint32_t back = e.add(BoundExpr{BoundExpr::Compare{
        lang::sql::CompareOp::Ge, lang::boxed(BoundExpr{BoundExpr::NodeProperty{0, "k"}}),
        lang::boxed(lang::gql::bound_literal(GqlValue::integer(4)))}});
    run("big_back", aggregate(box(FilterSpec{scan(big), back}), {k}, {of(Function::CountStar, 0), of(Function::Sum, x)}));
    run("big_avg", aggregate(scan(big), {k}, {of(Function::Avg, x), of(Function::Min, x), of(Function::Max, x)}));
  }
};

}  // namespace

int driver_main(int, char**) {
  dravino::testing::TempDir dir;
  auto opened = engine::database::open_database(dir / "db", engine::store::pagewal::StoreConfig{});
  if (!opened) {
    std::cerr << "open: " << opened.error().display() << "\n";
    return 3;
  }
  StageDriver d;
  d.db = std::move(*opened);
  const std::vector<Column> t_columns = {
      {"k", Kind::Int}, {"x", Kind::Int}, {"r", Kind::Real}, {"g", Kind::Real}};
  auto t = d.db->create_collection("public", "t", {t_columns});
  auto big = d.db->create_collection("public", "big", {{{"k", Kind::Int}, {"x", Kind::Int}}});
  if (!t || !big) {
    std::cerr << "create: " << (t ? big.error() : t.error()).display() << "\n";
    return 4;
  }
  d.t = *t;
  d.big = *big;
  std::mt19937_64 rng(20260801);
  d.fill(rng);
  d.dump();
  d.cases();
  return 0;
}

}  // namespace stage_ops_driver
