// Writes the constant-folding cases that PostgreSQL 15 with pgcrypto and
// PostGIS answers too: integer literals, to_tsquery('simple', ...) texts,
// pgcrypto calls and geometry texts, with our answer to each. Usage:
// constants_driver DIR; writes DIR/cases.sql, DIR/expected.txt and
// DIR/cases.txt for answers-vs-postgres.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/database/database.h"
#include "core/engine/index/text/text_query.h"
#include "lang/compile/bind.h"
#include "lang/compile/constant.h"
#include "lang/compile/geometry_constant.h"
#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/sql/spatial.h"
#include "lang/sql/write_statements.h"
#include "support/catalog_fixture.h"
#include "support/pg_cases.h"

namespace dravino::lang::compile {
namespace {

using testing::sql_quote;

// Both extensions must exist before the first case runs: digest, hmac and gen_random_bytes come
// from pgcrypto, the geometry casts and ST_ functions from postgis. With extra_float_digits = 3
// the server prints a float8 in the fewest digits that read back to the same value, the digits
// std::to_chars also picks.
constexpr std::string_view kPrelude = R"(SET client_min_messages = warning;
SET TimeZone = 'UTC';
SET extra_float_digits = 3;
CREATE EXTENSION pgcrypto;
CREATE EXTENSION postgis;
)";

// Reads one value on its own, outside a statement. Spatial constructors are tried first, because
// they yield a GeoArg that still has to be boxed into an Operand, while write_value yields an
// Operand directly.
LangResult<sql::Operand> parse_value(std::string_view text) {
  auto tokens = front::tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  front::Parser p(std::move(*tokens));
  if (sql::is_spatial_constructor(p)) {
    auto arg = sql::spatial_constructor(p);
    if (!arg) return std::unexpected(std::move(arg.error()));
    return sql::Operand{sql::Operand::Geo{Box<sql::GeoArg>::make(std::move(*arg))}};
  }
  return sql::write_value(p);
}

// A float as PostgreSQL prints a float8 with extra_float_digits = 3.
std::string pg_float(double v) {
  // The shortest round-trip form of a double needs at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 bytes suffice. to_chars writes no terminating zero, hence the
  // string built from two pointers.
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  std::string text(buffer, end);
  if (auto e = text.find('e'); e != std::string::npos && text[e + 1] != '-') text.insert(e + 1, "+");
  return text;
}

// Appends to out, so that the rings or lines of one shape follow each other in a single list. The
// space between lon and lat is the one the server query puts between ST_X and ST_Y.
void collect_positions(const engine::geometry::PositionList& list, std::vector<std::string>& out) {
  for (const auto& p : list) out.push_back(pg_float(p.lon) + " " + pg_float(p.lat));
}

// Flattens a shape to its positions in stored order and drops the nesting: the test polygon with a
// ring of five positions and a hole of four gives nine entries. The order must equal the server's
// ORDER BY d.path.
std::string positions_text(const engine::geometry::Shape& shape) {
  namespace g = engine::geometry;
  std::vector<std::string> out;
  std::visit(
      [&out](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, g::Point>) {
          out.push_back(pg_float(s.position.lon) + " " + pg_float(s.position.lat));
        } else if constexpr (std::is_same_v<T, g::LineString> || std::is_same_v<T, g::MultiPoint>) {
          collect_positions(s.positions, out);
        } else if constexpr (std::is_same_v<T, g::Polygon>) {
          for (const auto& ring : s.rings) collect_positions(ring, out);
        } else if constexpr (std::is_same_v<T, g::MultiLineString>) {
          for (const auto& line : s.lines) collect_positions(line, out);
        } else {
          // Multipolygons end here, as a list of polygons that are each a list of rings. A new
          // alternative in Shape lands here too and does not compile unless it has such a member.
          for (const auto& polygon : s.polygons) {
            for (const auto& ring : polygon) collect_positions(ring, out);
          }
        }
      },
      static_cast<const g::Shape::variant&>(shape));
  return fmt::format("{}", fmt::join(out, ","));
}

template <typename T>
std::string or_error(const LangResult<T>& r, std::string ok) {
  return r ? ok : "ERROR " + r.error().display();
}

// Gathers the groups in one PgCases and writes them at the end. Where a pgcrypto call, a text
// query or a geometry fails, its error text becomes our answer, so the other cases are still
// written.
int run(const std::string& dir) {
  testing::CatalogFixture fixture;
  const BindContext ctx{fixture.db(), {}};
  testing::PgCases cases;

  // Integer literals fold to their exact value, as the server reads them.
  const char* literals[] = {"9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993",
                            "9223372036854775807", "-9223372036854775808", "9223372036854775808",
                            "8999999999999999999", "9000000000000000001", "18446744073709551615", "0", "-0",
                            "1.5", "-2.25", "1e3", "0.1"};
  // The values sit where a number type would lose digits: 9007199254740993 is 2^53 + 1, which a
  // double rounds to 9007199254740992, and 9223372036854775808 is one above the largest signed
  // 64-bit integer.
  for (std::string_view literal : literals) {
    auto operand = parse_value(literal);
    std::string ours;
    if (!operand) {
      ours = "ERROR " + operand.error().display();
    } else {
      auto folded = eval_constant(ctx, *operand);
      ours = folded ? json::render_json(*folded) : "ERROR " + folded.error().display();
    }
    // The server prints 1e3 as a numeric with its written scale; compare the
    // value then.
    const bool floating = literal.find_first_of(".e") != std::string_view::npos;
    // For 1e3 the server casts to float8 and prints 1000; our text goes through std::stod and
    // pg_float to the same 1000, however the JSON writer spelled it. Integers skip that detour,
    // since a double would hide the digits under test.
    cases.add(std::string(literal), floating ? fmt::format("SELECT ({})::float8;", literal)
                                             : fmt::format("SELECT {};", literal),
              floating ? pg_float(std::stod(ours)) : ours);
  }

  // to_tsquery('simple', q): the same terms under the same operator.
  const char* queries[] = {"a & b", "a | b | c", "fox", "  quick  &  brown & fox ", "a&b", "x1 | y2",
                           "'quick fox'", "'quick brown fox'", "'quick' & 'fox'", "'quick' | 'fox'", "'fox'"};
  for (std::string_view q : queries) {
    auto bound = bind_text_query(std::string(q), true, false);
    std::string ours;
    if (!bound) {
      ours = "ERROR " + bound.error().display();
    } else {
      // Binding leaves a text and one mode, so the terms are split again by the engine's tokenizer
      // and put together as the server prints a tsquery: the phrase 'quick fox' becomes 'quick'
      // <-> 'fox'.
      auto tokens = engine::index::text::tokenize_query(bound->text);
      // One mode holds for the whole query, hence one operator between all terms. A single term
      // prints no operator, so its mode does not show.
      const char* op = bound->mode == TextMatch::All ? " & " : bound->mode == TextMatch::Phrase ? " <-> " : " | ";
      std::vector<std::string> quoted;
      if (tokens) {
        for (const auto& t : tokens->tokens) quoted.push_back("'" + t + "'");
      }
      ours = fmt::format("{}", fmt::join(quoted, op));
    }
    cases.add(fmt::format("to_tsquery {}", q), fmt::format("SELECT to_tsquery('simple', {});", sql_quote(q)), ours);
  }

  // pgcrypto calls folded as constants; our bytes are bare hex.
  struct Call {
    std::string_view ours;
    // A bytea result is wrapped in encode(..., 'hex'), because the server would otherwise print it
    // with a leading \x.
    std::string_view server;
  };
  const Call calls[] = {
      {"digest('abc', 'sha256')", "encode(digest('abc', 'sha256'), 'hex')"},
      {"digest('', 'md5')", "encode(digest('', 'md5'), 'hex')"},
      {"digest('The quick brown fox', 'sha1')", "encode(digest('The quick brown fox', 'sha1'), 'hex')"},
      {"digest('abc', 'sha512')", "encode(digest('abc', 'sha512'), 'hex')"},
      {"hmac('message', 'key', 'sha256')", "encode(hmac('message', 'key', 'sha256'), 'hex')"},
      {"hmac('', '', 'md5')", "encode(hmac('', '', 'md5'), 'hex')"},
      {"encode('hello', 'base64')", "encode('hello'::bytea, 'base64')"},
      {"encode('hello', 'hex')", "encode('hello'::bytea, 'hex')"},
      // One call's bytes into another's bytes argument.
      {"encode(digest('abc', 'sha256'), 'hex')", "encode(digest('abc', 'sha256'), 'hex')"},
      {"encode(digest('abc', 'sha512'), 'base64')", "encode(digest('abc', 'sha512'), 'base64')"},
      {"encode(hmac(digest('k', 'md5'), 'key', 'sha1'), 'base64')",
       "encode(hmac(digest('k', 'md5'), 'key', 'sha1'), 'base64')"},
      {"encode(decode('aGVsbG8=', 'base64'), 'hex')", "encode(decode('aGVsbG8=', 'base64'), 'hex')"},
      {"digest(decode('616263', 'hex'), 'sha256')", "encode(digest(decode('616263', 'hex'), 'sha256'), 'hex')"},
  };
  for (const auto& call : calls) {
    auto operand = parse_value(call.ours);
    std::string ours;
    if (!operand) {
      ours = "ERROR " + operand.error().display();
    } else {
      auto text = eval_text_constant(ctx, *operand);
      ours = text ? *text : "ERROR " + text.error().display();
    }
    cases.add(std::string(call.ours), fmt::format("SELECT {};", call.server), ours);
  }
  // Random bytes differ from the server's; their encoded lengths may not.
  for (std::string_view call : {"encode(gen_random_bytes(16), 'hex')", "encode(gen_random_bytes(16), 'base64')",
                                "encode(gen_random_bytes(100), 'base64')"}) {
    auto operand = parse_value(call);
    std::string ours;
    if (!operand) {
      ours = "ERROR " + operand.error().display();
    } else {
      auto text = eval_text_constant(ctx, *operand);
      // A hundred bytes make 136 base64 characters, and PostgreSQL breaks base64 lines after 76,
      // so the server counts 137. Our text must hold the line break too.
      ours = text ? std::to_string(text->size()) : "ERROR " + text.error().display();
    }
    cases.add(fmt::format("length of {}", call), fmt::format("SELECT length({});", call), ours);
  }

  // Geometry texts: every position as PostGIS reads it, bit for bit.
  const char* geometries[] = {
      "POINT(1 2)",
      "SRID=4326;POINT(-179.99999999999997 89.99999999999999)",
      "LINESTRING(0.1 0.2, 12.345678901234567 -45.678901234567891, -0.3 0.7)",
      "POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 3 2, 3 3, 2 2))",
      "SRID=4326;MULTIPOINT((1 2), (3.3333333333333335 4))",
      "MULTILINESTRING((0 0, 1 1), (2 2, 3 3.0000000000000004))",
      "MULTIPOLYGON(((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))",
      "0101000000000000000000F03F0000000000000040",
      "00000000013FF00000000000004000000000000000",
      "0101000020E6100000000000000000F03F0000000000000040",
      "010200000002000000000000000000000000000000000000009A9999999999B93F9A9999999999C93F",
      "{\"type\":\"Point\",\"coordinates\":[100.123456789,0.5]}",
      "{\"type\":\"LineString\",\"coordinates\":[[1,2],[3.0000000000000004,-4.5]]}",
      "{\"type\":\"MultiPolygon\",\"coordinates\":[[[[0,0],[1,0],[1,1],[0,0]]]]}",
  };
  for (std::string_view text : geometries) {
    const bool geojson = text.front() == '{';
    sql::GeoArg arg;
    sql::Operand source{sql::Operand::Str{std::string(text)}};
    // The hex texts have no bracket and share the GeoJson source with real GeoJSON. Bracketed
    // texts are marked as Wkt, with or without an SRID prefix.
    if (geojson || text.find('(') == std::string_view::npos) {
      arg.value = sql::GeoArg::GeoJson{std::move(source)};  // read by its form
    } else {
      arg.value = sql::GeoArg::Encoded{std::move(source), sql::GeoFormat::Wkt};
    }
    auto shape = eval_geometry_constant(arg, [&ctx](const sql::Operand& o) { return eval_constant(ctx, o); });
    std::string ours = shape ? positions_text(*shape) : "ERROR " + shape.error().display();
    const std::string geom =
        geojson ? fmt::format("ST_GeomFromGeoJSON({})", sql_quote(text)) : fmt::format("{}::geometry", sql_quote(text));
    // ST_DumpPoints gives a row for each position. The SRID and the geometry type are not in the
    // answer, so these cases compare coordinates alone.
    cases.add(std::string(text),
              fmt::format("SELECT string_agg(ST_X(d.geom)::text || ' ' || ST_Y(d.geom)::text, ',' ORDER BY d.path) "
                          "FROM ST_DumpPoints({}) AS d;",
                          geom),
              ours);
  }

  return cases.write(dir, kPrelude) ? 0 : 1;
}

}  // namespace
}  // namespace dravino::lang::compile

namespace constants_driver {

int driver_main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: constants_driver DIR\n");
    return 2;
  }
  return dravino::lang::compile::run(argv[1]);
}

}  // namespace constants_driver
