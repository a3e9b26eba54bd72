// The date/time and text-key leaves the WHERE compiler folds at prepare,
// prepared into key ranges as the engine prepares them, against PostgreSQL
// 15's own answers for the same predicate over a probe value: a probe's key
// lies inside the compiled range exactly when the server answers the
// predicate true of it. Instants are exact microseconds (the server is
// given `epoch + n microseconds`, TimeZone UTC), probed at, just before and
// just after every boundary the constants name and at random instants
// around them; texts are multibyte, LIKE compared byte for byte (COLLATE
// "C") and lower() by ICU's Unicode mapping.
#include <fmt/format.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/engine/database/database.h"
#include "core/engine/query/scalar_filter.h"
#include "core/unicode/unicode.h"
#include "lang/compile/compile_ctx.h"
#include "lang/compile/where.h"
#include "lang/parse/parse_one.h"
#include "lang/sql/select_statement.h"
#include "lang/value/calendar.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"

namespace dravino::lang::compile {
namespace {

using engine::query::ScalarValue;
using engine::store::Kind;

constexpr std::string_view kPrelude = "SET TimeZone = 'UTC';\n";
// 2024-05-10T15:30:00.123456Z: the statement clock, pinned.
constexpr int64_t kFoldClock = 1'715'355'000'123'456;

class FixedClock final : public engine::database::Clock {
 public:
  int64_t now_unix_seconds() const override { return kFoldClock / 1'000'000; }
  int64_t now_unix_micros() const override { return kFoldClock; }
};

bool leaf_admits(const CompiledFilter& filter, const Kind& kind, const ScalarValue& probe) {
  const auto& s = std::get<CompiledFilter::Scalar>(filter.value);
  auto range = engine::query::compile_scalar_filter(kind, s.condition);
  auto key = engine::query::compile_scalar_predicate(kind, probe);
  if (!range || !key) {
    std::fprintf(stderr, "prepare failed: %s\n", (range ? key.error() : range.error()).display().c_str());
    std::exit(1);
  }
  return range->position(*key) == std::strong_ordering::equivalent;
}

std::string pg_instant(int64_t micros) {
  return fmt::format("(timestamptz 'epoch' + interval '{} microseconds')", micros);
}

int64_t at(std::string_view text) { return *value::parse_timestamp(text); }

int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  db.set_clock(std::make_shared<FixedClock>());
  engine::database::CollectionDefinition definition;
  definition.fields = {{"ts", Kind::Int}, {"name", Kind::Text}, {"label", Kind::Text}};
  definition.declared_types = {{"ts", "TIMESTAMPTZ"}};
  const uint32_t t = testing::must(db.create_collection("public", "t", definition));
  auto make_ready = [&](uint64_t id) {
    auto d = testing::must(db.index_descriptor(id));
    d.lifecycle = {engine::catalog::IndexState::Ready, 0};
    testing::must(db.write_index_descriptor(d));
  };
  make_ready(fixture.add_scalar_index(t, "ts_idx", "ts", Kind::Int));
  make_ready(fixture.add_scalar_index(t, "name_idx", "name", Kind::Text));
  make_ready(fixture.add_scalar_index(t, "label_lower", "label", Kind::Text, false, false,
                                      engine::catalog::IndexExpression::lower()));

  testing::PgCases cases;
  std::vector<std::string> notices;
  auto compiled = [&](const std::string& where) {
    auto parsed = parse::parse_one(fmt::format("SELECT * FROM t WHERE {}", where));
    if (!parsed) {
      std::fprintf(stderr, "%s: %s\n", where.c_str(), parsed.error().display().c_str());
      std::exit(1);
    }
    const auto& conjunct = std::get<front::Statement::Select>(parsed->node).select->conjuncts.at(0);
    CompileCtx ctx(db, {}, notices, {}, nullptr);
    auto filter = compile_where(ctx, t, conjunct);
    if (!filter) {
      std::fprintf(stderr, "%s: %s\n", where.c_str(), filter.error().display().c_str());
      std::exit(1);
    }
    return std::move(*filter);
  };

  // Instants: every boundary the constants below name, its neighbours, and
  // random instants from 1969 to 2026.
  std::vector<int64_t> instants;
  for (std::string_view b : {"1969-12-31 23:59:59", "1970-01-01", "1970-01-01 00:00:10", "1970-01-01 00:00:11",
                             "2023-01-01", "2024-01-01", "2025-01-01", "2024-02-29", "2024-03-01", "2024-05-01",
                             "2024-05-01 12:00", "2024-05-02", "2024-05-15", "2024-06-01", "2024-05-09 15:30:00.123456",
                             "2024-05-10", "2024-05-10 15:30:00.123456", "2024-05-11"}) {
    for (int64_t d : {-1, 0, 1}) instants.push_back(at(b) + d);
  }
  std::mt19937_64 random(55);
  std::uniform_int_distribution<int64_t> span(at("1969-06-01"), at("2026-01-01"));
  for (int i = 0; i < 40; ++i) instants.push_back(span(random));

  struct TimeCase {
    std::string ours;
    std::string pg;  // {v} is the probe
  };
  const std::string clock = pg_instant(kFoldClock);
  const std::string today = fmt::format("date_trunc('day', {})", clock);
  std::vector<TimeCase> time_cases = {
      {"EXTRACT(YEAR FROM ts) = 2024", "EXTRACT(YEAR FROM {v}) = 2024"},
      {"EXTRACT(YEAR FROM ts) < 2024", "EXTRACT(YEAR FROM {v}) < 2024"},
      {"EXTRACT(YEAR FROM ts) >= 2025", "EXTRACT(YEAR FROM {v}) >= 2025"},
      {"EXTRACT(YEAR FROM ts) BETWEEN 2023 AND 2024", "EXTRACT(YEAR FROM {v}) BETWEEN 2023 AND 2024"},
      {"EXTRACT(EPOCH FROM ts) > 10", "floor(EXTRACT(EPOCH FROM {v})) > 10"},
      {"EXTRACT(EPOCH FROM ts) <= -1", "floor(EXTRACT(EPOCH FROM {v})) <= -1"},
      {"EXTRACT(EPOCH FROM ts) = 10", "floor(EXTRACT(EPOCH FROM {v})) = 10"},
      {"date_trunc('day', ts) = '2024-05-01'", "date_trunc('day', {v}) = '2024-05-01'"},
      {"date_trunc('day', ts) = '2024-05-01 12:00'", "date_trunc('day', {v}) = '2024-05-01 12:00'"},
      {"date_trunc('month', ts) < '2024-05-15'", "date_trunc('month', {v}) < '2024-05-15'"},
      {"date_trunc('month', ts) <= '2024-05-01'", "date_trunc('month', {v}) <= '2024-05-01'"},
      {"date_trunc('month', ts) > '2024-05-01'", "date_trunc('month', {v}) > '2024-05-01'"},
      {"date_trunc('year', ts) >= '2024-05-01'", "date_trunc('year', {v}) >= '2024-05-01'"},
      {"date_trunc('day', ts) BETWEEN '2024-05-01 12:00' AND '2024-05-02'",
       "date_trunc('day', {v}) BETWEEN '2024-05-01 12:00' AND '2024-05-02'"},
      {"ts::date = '2024-05-01'", "({v})::date = '2024-05-01'"},
      {"ts::date < '2024-05-01'", "({v})::date < '2024-05-01'"},
      {"ts::date >= '2024-02-29'", "({v})::date >= '2024-02-29'"},
      {"ts > '2024-05-01 12:00'", "{v} > '2024-05-01 12:00'"},
      {"ts <= '2024-05-01 12:00'", "{v} <= '2024-05-01 12:00'"},
      {"ts = '2024-05-01 12:00'", "{v} = '2024-05-01 12:00'"},
      {"ts BETWEEN '2024-05-01' AND '2024-05-02'", "{v} BETWEEN '2024-05-01' AND '2024-05-02'"},
      {"ts BETWEEN '2024-05-02' AND '2024-05-01'", "{v} BETWEEN '2024-05-02' AND '2024-05-01'"},
      {"ts > now() - INTERVAL '1 day'", fmt::format("{{v}} > {} - interval '1 day'", clock)},
      {"ts <= now()", fmt::format("{{v}} <= {}", clock)},
      {"ts >= current_date", fmt::format("{{v}} >= {}", today)},
      {"ts < current_date - INTERVAL '9 days'", fmt::format("{{v}} < {} - interval '9 days'", today)},
  };
  for (const auto& c : time_cases) {
    const CompiledFilter filter = compiled(c.ours);
    for (int64_t probe : instants) {
      const std::string pg = fmt::format(fmt::runtime(c.pg), fmt::arg("v", pg_instant(probe)));
      cases.add(fmt::format("{} with ts = {}", c.ours, probe), fmt::format("SELECT {};", pg),
                leaf_admits(filter, Kind::Int, probe) ? "t" : "f");
    }
  }

  // Texts: prefixes around multibyte characters, and cased letters whose
  // lower-case mapping changes their length.
  const std::vector<std::string> texts = {"", "J", "Jo", "Jo\xE2\x82\xAC", "Jp", "JO", "Jn\xF0\x9F\x98\x80",
                                          "p", "p\xC3\xA9", "p\xC3\xA9z", "p\xC3\xAA", "pa", "q", "\xC3\xA9t\xC3\xA9",
                                          "\xC3\x84" "B", "\xC3\xA4" "b", "\xC3\x84\xC3\x9F", "\xE1\xBA\x9E",
                                          "\xCE\xA3\xCE\xA3", "\xC4\xB0", "i\xCC\x87", "KELVIN \xE2\x84\xAA"};
  const std::vector<std::string> prefixes = {"Jo", "p\xC3\xA9", "p", "\xC3\xA9", "\xF0\x9F\x98\x80", "J\xE2\x82\xAC"};
  for (const auto& prefix : prefixes) {
    const std::string pattern = testing::sql_quote(prefix + "%");
    const CompiledFilter filter = compiled(fmt::format("name LIKE {}", pattern));
    for (const auto& probe : texts) {
      for (const std::string& candidate : {probe, prefix + probe}) {
        cases.add(fmt::format("name LIKE {} with name = {}", pattern, testing::sql_quote(candidate)),
                  fmt::format("SELECT {} COLLATE \"C\" LIKE {};", testing::sql_quote(candidate), pattern),
                  leaf_admits(filter, Kind::Text, candidate) ? "t" : "f");
      }
    }
  }
  for (const auto& value : texts) {
    const std::string literal = testing::sql_quote(value);
    const CompiledFilter filter = compiled(fmt::format("lower(label) = {}", literal));
    for (const auto& probe : texts) {
      // The index holds lower(label); the server lowers both sides.
      const std::string key = unicode::lower_text(probe, true);
      cases.add(fmt::format("lower(label) = {} with label = {}", literal, testing::sql_quote(probe)),
                fmt::format("SELECT lower({} COLLATE \"und-x-icu\") = lower({} COLLATE \"und-x-icu\");",
                            testing::sql_quote(probe), literal),
                leaf_admits(filter, Kind::Text, key) ? "t" : "f");
    }
  }
  return cases.write(dir, kPrelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::compile

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: folded_leaves_driver DIR\n");
    return 2;
  }
  return dravino::lang::compile::run(argv[1]);
}
