// The date/time and text-key leaves the WHERE compiler folds at prepare,
// prepared into key ranges as the engine prepares them, against PostgreSQL
// 15's own answers for the same predicate over a probe value: a probe's key
// lies inside the compiled range exactly when the server answers the
// predicate true of it. Instants are exact microseconds (the server is
// given `epoch + n microseconds`, TimeZone UTC), probed at, just before and
// just after every boundary the constants name and at random instants
// around them; texts are multibyte, LIKE compared byte for byte (COLLATE
// "C") and lower() by ICU's Unicode mapping.
//
// The semi-joins and the spatial predicates are compared as key sets: the
// same rows are written here and on the server, `SELECT _key FROM t WHERE
// ...` runs the whole road (parse, compile, lower, plan, page) and the
// server's set for the same predicate must be ours. A point within 1 mm of
// a radius, or within 1e-5 degree of a box's edge, may fall either way and
// is left out of the comparison.
#include <fmt/format.h>

#include <algorithm>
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
#include "support/select_road.h"

namespace dravino::lang::compile {
namespace {

using engine::query::ScalarValue;
using engine::store::Kind;

constexpr std::string_view kPrelude = "SET TimeZone = 'UTC';\nCREATE EXTENSION postgis;\n";
// 2024-05-10T15:30:00.123456Z: the statement clock, pinned.
constexpr int64_t kFoldClock = 1'715'355'000'123'456;

// Both readings come from the one constant, so now() and current_date in our predicates fold to
// the same instant on each run. The server's texts carry that instant written out.
class FixedClock final : public engine::database::Clock {
 public:
  int64_t now_unix_seconds() const override { return kFoldClock / 1'000'000; }
  int64_t now_unix_micros() const override { return kFoldClock; }
};

// Compiles the leaf's condition to a key range and the probe to a key of the same kind, then asks
// where the key lies. The filter must hold a Scalar; std::get throws on another kind.
bool leaf_admits(const CompiledFilter& filter, const Kind& kind, const ScalarValue& probe) {
  const auto& s = std::get<CompiledFilter::Scalar>(filter.value);
  auto range = engine::query::compile_scalar_filter(kind, s.condition);
  auto key = engine::query::compile_scalar_predicate(kind, probe);
  if (!range || !key) {
    std::fprintf(stderr, "prepare failed: %s\n", (range ? key.error() : range.error()).display().c_str());
    std::exit(1);
  }
  // position orders the key against the whole range, so equivalent means inside it, and less or
  // greater means outside on one side.
  return range->position(*key) == std::strong_ordering::equivalent;
}

// An integer count of microseconds added to the epoch keeps the probe exact, before 1970 too: -1
// gives the last microsecond of 1969. The outer brackets let the text stand as one operand inside
// a larger expression.
std::string pg_instant(int64_t micros) {
  return fmt::format("(timestamptz 'epoch' + interval '{} microseconds')", micros);
}

// The result is dereferenced without a check, so this is for the fixed, well-formed texts of this
// driver only.
int64_t at(std::string_view text) { return *value::parse_timestamp(text); }

// Prints with an explicit length, because a string_view need not end in a zero. As it does not
// return, callers may use a result right after the check that calls it.
[[noreturn]] void folded_fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

// A statement run on our database and mirrored into the server's prelude.
void folded_both(engine::database::Database& db, std::string& server, const std::string& ours,
                 const std::string& theirs) {
  const std::string outcome = testing::run_write_sql(db, ours);
  // run_write_sql reports by text: an answer that starts with rows or notice is a success, and
  // anything else ends the driver. The server's statement is added only after ours has gone
  // through.
  if (!outcome.starts_with("rows") && !outcome.starts_with("notice")) folded_fail(ours, outcome);
  server += theirs + ";\n";
}

// Our keys of `SELECT _key FROM {table} WHERE {where}`, byte order.
std::vector<std::string> folded_keys(engine::database::Database& db, const std::string& table,
                                     const std::string& where) {
  // Compiles and runs the SELECT as a whole statement. A failure at a stage ends the driver, since
  // a partial key set would be compared as if it were the answer.
  const std::string sql = fmt::format("SELECT _key FROM {} WHERE {}", table, where);
  auto compiled = testing::compile_sql(db, sql);
  if (!compiled) folded_fail(sql, compiled.error());
  const auto* select = std::get_if<CompiledSelect>(&compiled->statement.payload);
  if (!select) folded_fail(sql, "not a row SELECT");
  auto rows = testing::select_rows(db, *select);
  if (!rows) folded_fail(sql, rows.error());
  std::vector<std::string> keys;
  for (const auto& row : *rows) keys.push_back(row.values.at(0).as_text());
  // std::string compares bytes as unsigned values, which is the order COLLATE "C" gives on the
  // server. Without the same order the joined lists would differ although the sets agree.
  std::ranges::sort(keys);
  return keys;
}

// No test key holds a comma, so the joined text still tells the keys apart. No keys give an empty
// text, as the coalesce in the server query does.
std::string folded_joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& key : keys) out += (out.empty() ? "" : ",") + key;
  return out;
}

// The cast gives the array a type even when it has no elements, which PostgreSQL demands.
std::string folded_key_array(const std::vector<std::string>& keys) {
  std::string out = "ARRAY[";
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + testing::sql_quote(keys[i]);
  return out + "]::text[]";
}

// People keyed p0.., orders whose owner names a person, nobody, NULL or is
// left out, a table keyed by some people's keys, and `follows` edges from
// people to people and from orders to people. The server holds the edges
// as a table of (source, destination) keys.
void add_semi_join_cases(engine::database::Database& db, std::string& server, testing::PgCases& cases) {
  // The seed is fixed and the standard defines the engine's output, so the rows are the same on
  // each run. Taking the output modulo n also avoids a distribution, whose results may differ
  // between standard libraries.
  std::mt19937_64 random(5555);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<std::string> people;
  // Each seventh key, from p0 on, ends in a two-byte é, so key lookups and sorting meet multibyte
  // text.
  for (int i = 0; i < 120; ++i) people.push_back(i % 7 == 0 ? fmt::format("p{}\xC3\xA9", i) : fmt::format("p{}", i));

  folded_both(db, server, "CREATE TABLE people (name TEXT)", "CREATE TABLE people (_key text PRIMARY KEY, name text)");
  folded_both(db, server, "CREATE TABLE orders (owner TEXT, qty INT)",
              "CREATE TABLE orders (_key text PRIMARY KEY, owner text, qty bigint)");
  folded_both(db, server, "CREATE TABLE vips (since INT)", "CREATE TABLE vips (_key text PRIMARY KEY, since bigint)");
  std::string rows;
  for (const auto& key : people) rows += fmt::format("{}({}, 'n')", rows.empty() ? "" : ", ", testing::sql_quote(key));
  folded_both(db, server, "INSERT INTO people (_key, name) VALUES " + rows,
              "INSERT INTO people (_key, name) VALUES " + rows);
  // Two lists, because an order without an owner needs an INSERT whose column list leaves owner
  // out. An owner written as NULL goes into the first list.
  std::string named, unnamed;
  for (int i = 0; i < 400; ++i) {
    const size_t roll = pick(10);
    if (roll == 0) {
      unnamed += fmt::format("{}('o{}', {})", unnamed.empty() ? "" : ", ", i, i);
      continue;
    }
    // Out of ten rolls, 0 was handled above, 1 gives NULL, 2 a ghost that is no person, and 3 to 9
    // a person from the first 60. The other 60 people own nothing, so the semi-join cannot return
    // everybody.
    const std::string owner = roll == 1 ? "NULL"
                              : roll == 2 ? testing::sql_quote(fmt::format("ghost{}", pick(50)))
                                          : testing::sql_quote(people[pick(people.size() / 2)]);
    named += fmt::format("{}('o{}', {}, {})", named.empty() ? "" : ", ", i, owner, i);
  }
  folded_both(db, server, "INSERT INTO orders (_key, owner, qty) VALUES " + named,
              "INSERT INTO orders (_key, owner, qty) VALUES " + named);
  folded_both(db, server, "INSERT INTO orders (_key, qty) VALUES " + unnamed,
              "INSERT INTO orders (_key, qty) VALUES " + unnamed);
  std::string vips;
  for (int i = 0; i < 40; ++i) {
    // Ten of the forty keys are strangers that match no person, so the subquery holds keys the
    // outer table lacks.
    const std::string key = i % 4 == 0 ? fmt::format("stranger{}", i) : people[pick(people.size())];
    // Keys are unique, so one already in the list is skipped. Searching with both quotes and the
    // comma keeps 'p1', from matching inside 'p12',.
    if (vips.find(testing::sql_quote(key) + ",") == std::string::npos) {
      vips += fmt::format("{}({}, {})", vips.empty() ? "" : ", ", testing::sql_quote(key), i);
    }
  }
  folded_both(db, server, "INSERT INTO vips (_key, since) VALUES " + vips,
              "INSERT INTO vips (_key, since) VALUES " + vips);

  // Edges join entities by id, so each key is first turned into the id the engine gave it. The row
  // must already be inserted, else value() throws.
  auto id_of = [&](std::string_view table, const std::string& key) {
    const uint32_t collection = testing::must(db.resolve_collection("public", table)).value();
    return testing::must(db.external_key_lookup(collection, key, false, false)).value().id;
  };
  // The links below belong to one graph write, closed by the commit further down. People and
  // orders have to be in place first, as id_of looks them up.
  testing::must(db.begin_graph_write());
  std::string edges;
  for (int i = 0; i < 150; ++i) {
    const bool from_order = pick(4) == 0;
    // A quarter of the edges, on average, start at an order, o1 to o398. Such sources are in
    // follows but are no people, so they must not show up in the result.
    const std::string source = from_order ? fmt::format("o{}", 1 + pick(398)) : people[pick(people.size())];
    // Destinations come from the first 40 people only, which keeps that semi-join from returning
    // everybody.
    const std::string destination = people[pick(people.size() / 3)];
    testing::must(db.link(id_of(from_order ? "orders" : "people", source), "follows", id_of("people", destination),
                          JsonValue::object()));
    edges += fmt::format("{}({}, {})", edges.empty() ? "" : ", ", testing::sql_quote(source),
                         testing::sql_quote(destination));
  }
  testing::must(db.commit());
  // The table has no key, since the same pair may be drawn twice. IN does not care how often a
  // value occurs.
  server += "CREATE TABLE follows (source text, destination text);\n";
  server += "INSERT INTO follows VALUES " + edges + ";\n";

  // The last pair spells Destination with a capital on our side; it has to mean the same column,
  // as an unquoted name does in PostgreSQL.
  const std::pair<std::string, std::string> semi_joins[] = {
      {"_key IN (SELECT owner FROM orders)", "_key IN (SELECT owner FROM orders)"},
      {"_key IN (SELECT _key FROM vips)", "_key IN (SELECT _key FROM vips)"},
      {"_key IN (SELECT source FROM follows)", "_key IN (SELECT source FROM follows)"},
      {"_key IN (SELECT Destination FROM follows)", "_key IN (SELECT destination FROM follows)"},
  };
  for (const auto& [ours, theirs] : semi_joins) {
    const auto keys = folded_keys(db, "people", ours);
    // An empty or a full result could agree with the server even if the predicate were ignored, so
    // it is treated as broken test data.
    if (keys.empty() || keys.size() == people.size()) folded_fail(ours, "the rows leave nothing to compare");
    cases.add(fmt::format("SELECT _key FROM people WHERE {}", ours),
              fmt::format("SELECT coalesce(string_agg(_key, ',' ORDER BY _key COLLATE \"C\"), '') FROM people WHERE {};",
                          theirs),
              folded_joined(keys));
  }
}

// Random points around a few centres; each case's answer is the server's
// list of keys on which the two sets differ, boundary points left out.
void add_spatial_cases(engine::database::Database& db, std::string& server, testing::PgCases& cases) {
  folded_both(db, server, "CREATE TABLE places (pt GEOMETRY(Point, 4326))",
              "CREATE TABLE places (_key text PRIMARY KEY, pt geometry(Point, 4326))");
  // A centre and the largest distance from it in degrees of longitude; latitude uses a quarter of
  // spread. The third cluster lies near the pole, the fourth beside the 180 degree meridian.
  struct Cluster {
    double lon, lat, spread;
  };
  const Cluster clusters[] = {{10, 20, 0.01}, {-71.5, -33.2, 0.5}, {2.35, 89.9, 0.2}, {179.99, 0.5, 0.05}};
  std::mt19937_64 random(55555);
  std::string rows;
  int n = 0;
  for (const auto& c : clusters) {
    std::uniform_real_distribution<double> dlon(-c.spread, c.spread), dlat(-c.spread, c.spread);
    for (int i = 0; i < 150; ++i) {
      double lon = c.lon + dlon(random);
      // The fourth cluster reaches 180.04, and 180.03 for example becomes -179.97. Its points thus
      // lie on both sides of the meridian, and a radius there has to cross it.
      if (lon > 180) lon -= 360;
      // With these clusters the clamp does not act, as 89.9 + 0.2 / 4 is 89.95. It matters once a
      // centre lies nearer a pole.
      const double lat = std::clamp(c.lat + dlat(random) / 4, -90.0, 90.0);
      // fmt prints a double in its shortest round-trip form, so both databases read back the very
      // same coordinates.
      rows += fmt::format("{}('s{}', ST_SetSRID(ST_MakePoint({}, {}), 4326))", rows.empty() ? "" : ", ", n++, lon, lat);
    }
  }
  folded_both(db, server, "INSERT INTO places (_key, pt) VALUES " + rows,
              "INSERT INTO places (_key, pt) VALUES " + rows);

  struct SpatialCase {
    std::string ours;
    std::string theirs;
    std::string doubtful;  // over `p`: a point that may fall either way
  };
  // On the server both sides are cast to geography, so the distance is in metres and not in
  // degrees. The doubtful test measures how far a point's distance is from the radius itself.
  auto radius = [](double lon, double lat, double metres) {
    const std::string centre = fmt::format("ST_MakePoint({}, {})::geography", lon, lat);
    return SpatialCase{fmt::format("ST_DWithin(pt, {}, {})", centre, metres),
                       fmt::format("ST_DWithin(pt::geography, {}, {})", centre, metres),
                       fmt::format("abs(ST_Distance(p.pt::geography, {}) - {}) <= 0.001", centre, metres)};
  };
  // The box is passed apart from the predicates, because the doubtful test needs its outline. That
  // distance is between plain geometries and so in degrees.
  auto boxed = [](const std::string& ours, const std::string& theirs, const std::string& box) {
    return SpatialCase{ours, theirs, fmt::format("ST_Distance(p.pt, ST_Boundary({})) <= 1e-5", box)};
  };
  // The && operator compares bounding boxes, so points far from the line count when they lie in
  // its box, -71.9 to -71.2 by -33.3 to -33.15. The doubtful zone therefore follows ST_Envelope
  // and not the line.
  const std::string line = R"({"type":"LineString","coordinates":[[-71.9,-33.3],[-71.2,-33.15]]})";
  const SpatialCase spatial[] = {
      radius(10, 20, 500),
      radius(10.003, 19.999, 1500),
      radius(-71.5, -33.2, 30000),
      radius(2.35, 89.9, 5000),
      radius(179.995, 0.5, 2500),
      boxed("ST_Within(pt, ST_MakeEnvelope(9.995, 19.998, 10.004, 20.002, 4326))",
            "ST_Within(pt, ST_MakeEnvelope(9.995, 19.998, 10.004, 20.002, 4326))",
            "ST_MakeEnvelope(9.995, 19.998, 10.004, 20.002, 4326)"),
      boxed("ST_Within(pt, ST_MakeEnvelope(-180, 89.88, 2.3, 90, 4326))",
            "ST_Within(pt, ST_MakeEnvelope(-180, 89.88, 2.3, 90, 4326))",
            "ST_MakeEnvelope(-180, 89.88, 2.3, 90, 4326)"),
      boxed("pt && ST_MakeEnvelope(-71.6, -33.3, -71.1, -33.1, 4326)",
            "pt && ST_MakeEnvelope(-71.6, -33.3, -71.1, -33.1, 4326)",
            "ST_MakeEnvelope(-71.6, -33.3, -71.1, -33.1, 4326)"),
      boxed(fmt::format("pt && ST_GeomFromGeoJSON({})", testing::sql_quote(line)),
            fmt::format("pt && ST_GeomFromGeoJSON({})", testing::sql_quote(line)),
            fmt::format("ST_Envelope(ST_GeomFromGeoJSON({}))", testing::sql_quote(line))),
  };
  for (const auto& c : spatial) {
    const auto keys = folded_keys(db, "places", c.ours);
    if (keys.empty() || keys.size() == static_cast<size_t>(n)) folded_fail(c.ours, "the points leave nothing to compare");
    // EXCEPT in both directions gives the keys found on one side only, and the join fetches their
    // points for the doubtful test. With no row left string_agg is NULL and coalesce answers 'the
    // same keys', so the expected text is constant and a mismatch names its keys.
    cases.add(fmt::format("SELECT _key FROM places WHERE {} ({} keys)", c.ours, keys.size()),
              fmt::format("WITH ours AS (SELECT unnest({}) AS k), theirs AS (SELECT _key AS k FROM places WHERE {}), "
                          "differ AS ((SELECT k FROM ours EXCEPT SELECT k FROM theirs) UNION "
                          "(SELECT k FROM theirs EXCEPT SELECT k FROM ours)) "
                          "SELECT coalesce(string_agg(d.k, ',' ORDER BY d.k), 'the same keys') FROM differ d "
                          "JOIN places p ON p._key = d.k WHERE NOT ({});",
                          folded_key_array(keys), c.theirs, c.doubtful),
              "the same keys");
  }
}

// The leaf cases work on compiled filters over the empty table t, while the semi-join and spatial
// cases at the end fill and query tables of their own in the same database.
int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  auto& db = fixture.db();
  // Must come before a predicate with now() or current_date is compiled, since the clock is folded
  // into the range at that point.
  db.set_clock(std::make_shared<FixedClock>());
  // ts is stored as an integer and only declared as TIMESTAMPTZ, which is why the probes are plain
  // microsecond counts of Kind::Int.
  engine::database::CollectionDefinition definition;
  definition.fields = {{"ts", Kind::Int}, {"name", Kind::Text}, {"label", Kind::Text}};
  definition.declared_types = {{"ts", "TIMESTAMPTZ"}};
  const uint32_t t = testing::must(db.create_collection("public", "t", definition));
  // Sets an index to Ready by hand. That is sound here because t holds no rows, so there is
  // nothing to build.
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
  // Parses the predicate inside a SELECT and compiles its first conjunct only. A predicate with a
  // top-level AND would have the rest left out, so each case must be a single conjunct.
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
    // One microsecond to either side tells < from <= and shows a range end that is off by one.
    // With 18 boundaries this makes 54 probes, and the random ones bring them to 94.
    for (int64_t d : {-1, 0, 1}) instants.push_back(at(b) + d);
  }
  std::mt19937_64 random(55);
  std::uniform_int_distribution<int64_t> span(at("1969-06-01"), at("2026-01-01"));
  for (int i = 0; i < 40; ++i) instants.push_back(span(random));

  struct TimeCase {
    std::string ours;
    std::string pg;  // {v} is the probe
  };
  // The server's now() would read its own clock, so the pinned instant is written into its
  // predicates. today is its UTC midnight, 2024-05-10, and nine days earlier is 2024-05-01.
  const std::string clock = pg_instant(kFoldClock);
  const std::string today = fmt::format("date_trunc('day', {})", clock);
  // Our epoch counts whole seconds, so the server's is floored: at 10.5 seconds > 10 must be
  // false, and one microsecond before 1970 floors to -1. Truncation moves boundaries: month <
  // '2024-05-15' admits all of May, as May truncates to the 1st, and year >= '2024-05-01' starts
  // only at 2025-01-01. A day equal to 12:00 and the reversed BETWEEN admit nothing.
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
    // Compiled once for all probes, as the range depends on the constants alone.
    const CompiledFilter filter = compiled(c.ours);
    for (int64_t probe : instants) {
      // Fills the probe into {v}. The entries built with fmt::format above write {{v}}, so that
      // the placeholder survives that first formatting.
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
  // None of these holds % or _, so the % added at the end is the only wildcard. For pé the text pê
  // is the closest miss: its last byte is just one higher.
  const std::vector<std::string> prefixes = {"Jo", "p\xC3\xA9", "p", "\xC3\xA9", "\xF0\x9F\x98\x80", "J\xE2\x82\xAC"};
  for (const auto& prefix : prefixes) {
    const std::string pattern = testing::sql_quote(prefix + "%");
    const CompiledFilter filter = compiled(fmt::format("name LIKE {}", pattern));
    for (const auto& probe : texts) {
      // The probe alone may or may not match, while prefix + probe does match. So J€, which starts
      // none of the texts, is still tested on admitted names.
      for (const std::string& candidate : {probe, prefix + probe}) {
        cases.add(fmt::format("name LIKE {} with name = {}", pattern, testing::sql_quote(candidate)),
                  fmt::format("SELECT {} COLLATE \"C\" LIKE {};", testing::sql_quote(candidate), pattern),
                  leaf_admits(filter, Kind::Text, candidate) ? "t" : "f");
      }
    }
  }
  // Pairs each text with each. Lengths change in lowering: İ takes two bytes and becomes i with a
  // combining dot, three bytes, which is also a text of its own in the list, while the Kelvin sign
  // shrinks from three bytes to the one of k.
  for (const auto& value : texts) {
    const std::string literal = testing::sql_quote(value);
    const CompiledFilter filter = compiled(fmt::format("lower(label) = {}", literal));
    for (const auto& probe : texts) {
      // The index holds lower(label); the server lowers both sides.
      const std::string key = unicode::lower_text(probe, true);
      // For the constant 'JO' and the label 'Jo' the server answers t, so the compiled leaf has to
      // lower its constant as well.
      cases.add(fmt::format("lower(label) = {} with label = {}", literal, testing::sql_quote(probe)),
                fmt::format("SELECT lower({} COLLATE \"und-x-icu\") = lower({} COLLATE \"und-x-icu\");",
                            testing::sql_quote(probe), literal),
                leaf_admits(filter, Kind::Text, key) ? "t" : "f");
    }
  }
  // Grows in step with our database: the two calls append each table and row they write, so the
  // text can be written out only after both.
  std::string server(kPrelude);
  add_semi_join_cases(db, server, cases);
  add_spatial_cases(db, server, cases);
  return cases.write(dir, server) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::compile

namespace folded_leaves_driver {

// Returns 2 for a wrong argument count, 1 when the cases cannot be written and 0 otherwise. Broken
// test data ends the process earlier with status 1.
int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: folded_leaves_driver DIR\n");
    return 2;
  }
  return dravino::lang::compile::run(argv[1]);
}

}  // namespace folded_leaves_driver
