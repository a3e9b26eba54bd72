// The scalar and `_key` leaves the WHERE compiler builds, prepared into key
// ranges as the engine prepares them, against PostgreSQL 15's own
// comparisons: a probe value's key lies inside the compiled range exactly
// when the server answers `probe op constant` true. Comparisons, BETWEEN in
// both orders of its bounds and IN lists over Int, Real, Bool and Text
// columns and the external key, with constants around ±2^53, at the i64
// edges and at -0.0, probed at, just below and just above each constant.
// Texts compare byte for byte (COLLATE "C").
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/query/scalar_filter.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/where.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"

namespace dravino::lang::compile {
namespace {

using engine::query::KeyBound;
using engine::query::ScalarKeyRange;
using engine::store::Kind;

constexpr std::string_view kPrelude = "";

struct Column {
  std::string name;  // "_key" for the external key
  Kind kind;
  std::string pg_type;
};

// Whether the probe's key lies inside what `filter` admits.
bool admits(const CompiledFilter& filter, const Kind& kind, const ScalarValue& probe) {
  if (const auto* n = filter.as<CompiledFilter::Not>()) return !admits(*n->child, kind, probe);
  if (const auto* o = filter.as<CompiledFilter::Or>()) {
    for (const auto& child : o->children) {
      if (admits(child, kind, probe)) return true;
    }
    return false;
  }
  if (const auto* k = filter.as<CompiledFilter::Key>()) {
    const auto& text = std::get<std::string>(probe);
    const std::vector<uint8_t> key(text.begin(), text.end());
    return ScalarKeyRange::from_bounds(k->lower, k->upper).position(key) == std::strong_ordering::equivalent;
  }
  const auto& s = std::get<CompiledFilter::Scalar>(filter.value);
  auto range = engine::query::compile_scalar_filter(kind, s.condition);
  auto key = engine::query::compile_scalar_predicate(kind, probe);
  if (!range || !key) {
    std::fprintf(stderr, "prepare failed: %s\n", (range ? key.error() : range.error()).display().c_str());
    std::exit(1);
  }
  return range->position(*key) == std::strong_ordering::equivalent;
}

std::string sql_literal(const ScalarValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) return x ? "TRUE" : "FALSE";
        if constexpr (std::is_same_v<T, int64_t>) return fmt::format("{}", x);
        if constexpr (std::is_same_v<T, double>) {
          std::string s = fmt::format("{}", x);
          if (s.find_first_of(".e") == std::string::npos) s += ".0";
          return s;
        }
        if constexpr (std::is_same_v<T, std::string>) return testing::sql_quote(x);
      },
      v);
}

std::string pg_value(const ScalarValue& v, const Column& c) {
  std::string text = std::holds_alternative<std::string>(v) ? testing::sql_quote(std::get<std::string>(v))
                                                            : testing::sql_quote(sql_literal(v));
  return fmt::format("({}::{}{})", text, c.pg_type, c.pg_type == "text" ? " COLLATE \"C\"" : "");
}

std::vector<ScalarValue> neighbours(const ScalarValue& v) {
  std::vector<ScalarValue> out{v};
  if (const auto* i = std::get_if<int64_t>(&v)) {
    if (*i > std::numeric_limits<int64_t>::min()) out.push_back(*i - 1);
    if (*i < std::numeric_limits<int64_t>::max()) out.push_back(*i + 1);
  } else if (const auto* d = std::get_if<double>(&v)) {
    for (double toward : {-INFINITY, INFINITY}) {
      if (double next = std::nextafter(*d, toward); std::isfinite(next)) out.push_back(next);
    }
    if (*d == 0) out.push_back(-*d);
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    out.push_back(*s + "a");
    if (!s->empty()) {  // less its last character
      size_t end = s->size() - 1;
      while (end > 0 && (static_cast<unsigned char>((*s)[end]) & 0xC0) == 0x80) --end;
      out.push_back(s->substr(0, end));
    }
  } else {
    out.push_back(!std::get<bool>(v));
  }
  return out;
}

int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  const std::vector<Column> columns = {
      {"i", Kind::Int, "bigint"}, {"r", Kind::Real, "float8"}, {"b", Kind::Bool, "boolean"},
      {"s", Kind::Text, "text"},  {"_key", Kind::Text, "text"},
  };
  const uint32_t t = testing::must(db.create_collection(
      "public", "t", {{{"i", Kind::Int}, {"r", Kind::Real}, {"b", Kind::Bool}, {"s", Kind::Text}}}));
  for (const auto& c : columns) {
    if (c.name == "_key") continue;
    const uint64_t id = fixture.add_scalar_index(t, c.name + "_idx", c.name, c.kind);
    auto d = testing::must(db.index_descriptor(id));
    d.lifecycle = {engine::catalog::IndexState::Ready, 0};
    testing::must(db.write_index_descriptor(d));
  }

  const int64_t two53 = int64_t{1} << 53;
  const std::vector<ScalarValue> ints = {int64_t{0}, int64_t{-1}, two53, two53 + 1, -two53, -two53 - 1,
                                         std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  const std::vector<ScalarValue> reals = {0.0, -0.0, 1.5, -2.5, 9007199254740992.0, 9007199254740994.0, 1e300,
                                          -1e-300, std::numeric_limits<double>::max()};
  const std::vector<ScalarValue> bools = {true, false};
  const std::vector<ScalarValue> texts = {std::string(""), std::string("a"), std::string("ab"), std::string("b"),
                                          std::string("\xC3\xA9"), std::string("Z")};
  auto constants_of = [&](const Column& c) -> const std::vector<ScalarValue>& {
    if (c.kind == Kind::Int) return ints;
    if (c.kind == Kind::Real) return reals;
    if (c.kind == Kind::Bool) return bools;
    return texts;
  };

  testing::PgCases cases;
  std::vector<std::string> notices;
  auto check = [&](const Column& c, const std::string& clause, const std::string& pg_clause,
                   const std::vector<ScalarValue>& probes) {
    auto parsed = parse::parse_one(fmt::format("SELECT * FROM t WHERE {}", clause));
    if (!parsed) {
      std::fprintf(stderr, "%s: %s\n", clause.c_str(), parsed.error().display().c_str());
      std::exit(1);
    }
    const auto& conjunct = std::get<front::Statement::Select>(parsed->node).select->conjuncts.at(0);
    CompileCtx ctx(db, {}, notices, {}, nullptr);
    auto compiled = compile_where(ctx, t, conjunct);
    if (!compiled) {
      std::fprintf(stderr, "%s: %s\n", clause.c_str(), compiled.error().display().c_str());
      std::exit(1);
    }
    for (const auto& probe : probes) {
      const std::string pg = fmt::format(fmt::runtime(pg_clause), fmt::arg("v", pg_value(probe, c)));
      cases.add(fmt::format("{} with {} = {}", clause, c.name, sql_literal(probe)), fmt::format("SELECT {};", pg),
                admits(*compiled, c.kind, probe) ? "t" : "f");
    }
  };

  const std::pair<const char*, const char*> ops[] = {{"=", "="}, {"<>", "<>"}, {"<", "<"},
                                                     {"<=", "<="}, {">", ">"},  {">=", ">="}};
  for (const auto& c : columns) {
    const auto& constants = constants_of(c);
    for (const auto& k : constants) {
      const auto probes = neighbours(k);
      for (const auto& [ours, pg] : ops) {
        check(c, fmt::format("{} {} {}", c.name, ours, sql_literal(k)),
              fmt::format("{{v}} {} {}", pg, pg_value(k, c)), probes);
      }
      for (const auto& other : constants) {
        std::vector<ScalarValue> probes_both = probes;
        for (auto& p : neighbours(other)) probes_both.push_back(std::move(p));
        check(c, fmt::format("{} BETWEEN {} AND {}", c.name, sql_literal(k), sql_literal(other)),
              fmt::format("{{v}} BETWEEN {} AND {}", pg_value(k, c), pg_value(other, c)), probes_both);
      }
      const ScalarValue& last = constants.back();
      std::vector<ScalarValue> probes_in = probes;
      for (auto& p : neighbours(last)) probes_in.push_back(std::move(p));
      for (const char* negation : {"", "NOT "}) {
        check(c, fmt::format("{} {}IN ({})", c.name, negation, sql_literal(k)),
              fmt::format("{{v}} {}IN ({})", negation, pg_value(k, c)), probes);
        check(c, fmt::format("{} {}IN ({}, {})", c.name, negation, sql_literal(k), sql_literal(last)),
              fmt::format("{{v}} {}IN ({}, {})", negation, pg_value(k, c), pg_value(last, c)), probes_in);
      }
    }
  }
  return cases.write(dir, kPrelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::compile

namespace key_ranges_driver {

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: key_ranges_driver DIR\n");
    return 2;
  }
  return dravino::lang::compile::run(argv[1]);
}

}  // namespace key_ranges_driver
