// Shapes, the spatial predicates with their geography and SRID rules, and the
// text search calls.
#include <gtest/gtest.h>

#include <string>

#include "lang/front/lexer.h"
#include "lang/front/parser.h"
#include "lang/sql/select_outcome.h"
#include "lang/sql/spatial.h"

namespace dravino::lang::sql {
namespace {

using front::Parser;
using front::TokenKind;
using front::describe_token;
using front::tokenize;

using testing::predicate_of;

// The shape read at the start of `text`, with srid_given and geo_cast.
std::string shape_of(std::string_view text) {
  // The constructor runs on bare text, not inside a statement, so a byte offset in an expected
  // error counts from zero at the shape itself: in `ST_Point(1, 2, 3)` the second comma is byte
  // 13.
  Parser p(tokenize(text).value());
  // The returned shape says nothing about its SRID or cast. Those are left on the parser as
  // srid_given and geo_cast, so they have to be read from this same `p` after the call.
  auto shape = spatial_constructor(p);
  if (!shape) return shape.error().display();
  // A shape that ends early would otherwise look like a success. Reaching End proves that trailing
  // casts such as `::geometry::text` were consumed too.
  if (!p.at(TokenKind::End)) return "stopped at " + describe_token(p.current());
  // geo_cast has three states: empty when no cast was seen, true for geometry and false for
  // geography. Testing the value without the empty check first would mix up "no cast" with
  // "geography".
  const char* cast = !p.geo_cast ? "unset" : *p.geo_cast ? "geometry" : "geography";
  return fmt::format("{} srid={} cast={}", debug_text(*shape), p.srid_given, cast);
}

// A cast counts wherever it stands in the shape: after it, inside ST_SetSRID, or on a single
// coordinate as in `ST_MakePoint(1, 2::geography)`. The SRID counts as given when 4326 is written,
// also as `4326.0`, and for the EWKT, EWKB and GeoJSON forms even when their value is a parameter.
// Plain WKT and WKB without a second argument leave it unset. A bare parameter or string is read
// as GeoJSON.
TEST(SpatialConstructor, ShapesSridAndCast) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The first argument is the longitude and the second the latitude, so `ST_MakePoint(1, 2)` must
  // print lon 1.0 and lat 2.0. Swapped arguments would show up in each row that uses this text.
  const std::string_view kPoint = "Point(PointArg { lon: Num(1.0, true), lat: Num(2.0, true) })";
  const Case cases[] = {
      {"ST_MakePoint(1, 2)", "{P} srid=false cast=unset"},
      {"st_point(1, 2)", "{P} srid=false cast=unset"},
      {"ST_SetSRID(ST_MakePoint(1, 2), 4326)", "{P} srid=true cast=unset"},
      {"ST_SetSRID(ST_MakePoint(1, 2), 4326.0)", "{P} srid=true cast=unset"},
      {"ST_MakePoint(1, 2)::geography", "{P} srid=false cast=geography"},
      {"ST_MakePoint(1, 2)::geometry::text", "{P} srid=false cast=geometry"},
      {"ST_SetSRID(ST_MakePoint(1, 2)::geography, 4326)", "{P} srid=true cast=geography"},
      {"ST_MakePoint(1, 2::geography)", "{P} srid=false cast=geography"},
      {"ST_MakeEnvelope(0, 0, 1, $1)",
       "Envelope { minlon: Num(0.0, true), minlat: Num(0.0, true), maxlon: Num(1.0, true), maxlat: Param(1) } "
       "srid=false cast=unset"},
      {"ST_MakeEnvelope(0, 0, 1, 1, 4326)",
       "Envelope { minlon: Num(0.0, true), minlat: Num(0.0, true), maxlon: Num(1.0, true), maxlat: Num(1.0, true) } "
       "srid=true cast=unset"},
      {"st_geomfromtext('POINT(1 2)')", R"x(Encoded { source: Str("POINT(1 2)"), format: Wkt } srid=false cast=unset)x"},
      {"ST_GeometryFromText('POINT(1 2)', 4326)",
       R"x(Encoded { source: Str("POINT(1 2)"), format: Wkt } srid=true cast=unset)x"},
      {"ST_WKBToSQL($1)", "Encoded { source: Param(1), format: Wkb } srid=false cast=unset"},
      {"ST_GeomFromEWKB($1)", "Encoded { source: Param(1), format: Wkb } srid=true cast=unset"},
      {"ST_GeomFromEWKT('SRID=4326;POINT(1 2)')",
       R"x(Encoded { source: Str("SRID=4326;POINT(1 2)"), format: Wkt } srid=true cast=unset)x"},
      {"ST_GeomFromGeoJSON($1)", "GeoJson(Param(1)) srid=true cast=unset"},
      {"$2", "GeoJson(Param(2)) srid=true cast=unset"},
      {"'{}'::geography", R"(GeoJson(Str("{}")) srid=true cast=geography)"},
      {"ST_SetSRID(ST_MakePoint(1, 2), 3857)",
       "unsupported: ST_SetSRID(..., 3857): storage is WGS84; ST_Transform is Tier 2"},
      {"ST_SetSRID(ST_MakePoint(1, 2), $1)",
       "unsupported: ST_SetSRID(..., $1): storage is WGS84; ST_Transform is Tier 2"},
      {"ST_MakeEnvelope(0, 0, 1, 1, 3857)", "unsupported: ST_MakeEnvelope(..., 3857): storage is WGS84"},
      {"ST_GeomFromText('POINT(1 2)', 3857)",
       "unsupported: ST_GEOMFROMTEXT(..., 3857): storage is WGS84; ST_Transform is Tier 2"},
      {"ST_GeomFromEWKB($1, 4326)", "syntax error at byte 18: expected `)`, found `,`"},
      {"ST_Point(1, 2, 3)", "syntax error at byte 13: expected `)`, found `,`"},
      {"geom", "unsupported: column `geom` where a value stands: a value here is a literal, a parameter, a negated "
               "number, a scalar subquery `(SELECT col FROM t WHERE _key = ...)` or a pgcrypto call over these, "
               "fixed before any row is read"},
      {"ST_Transform(geom, 4326)",
       "refused: `ST_TRANSFORM` is Tier 2 -- QL_CONTRACT §4.4: storage is WGS84 longitude/latitude (SRID 4326); "
       "reprojection is a row function that comes after the index-side predicates."},
  };
  for (const Case& c : cases) {
    std::string expected(c.expected);
    // Only the first `{P}` is expanded, and 3 is its length, so a row can hold one placeholder at
    // most. Rows without it compare as written. The `{}` in the GeoJSON row is not a match, and
    // the braces inside kPoint need no escaping because this is a plain string replace, not a
    // format call.
    if (auto at = expected.find("{P}"); at != std::string::npos) expected.replace(at, 3, kPoint);
    EXPECT_EQ(shape_of(c.text), expected) << c.text;
  }
}

// Each predicate has its own demand. ST_DWithin and ST_Intersects need geography, and once they
// have it a bare shape without an SRID passes. ST_Within and `&&` need the SRID instead, which
// `$1` satisfies because it is read as GeoJSON. ST_Contains refuses a geography cast even on a
// shape with SRID 4326. A wrong SRID such as 3857 is reported by the shape itself, ahead of these
// rules. `st_crosses(` shows that a Tier 2 name is refused before its arguments are read.
TEST(SpatialPredicates, GeographyAndSridRules) {
  // Expected both with no cast and with `geom::geometry`: a geometry cast on the column does not
  // meet the demand for geography. The point in those rows has no SRID either, yet this is the
  // message that is reported.
  const std::string kDWithinGeography =
      "unsupported: ST_DWithin needs geography here. PostGIS measures a geometry radius in the SRID's units, which "
      "for 4326 is DEGREES: `ST_DWithin(geom, point, 5000)` matches every row on Earth there. dravino measures "
      "metres only, so it accepts the forms PostGIS also reads as metres: `ST_DWithin(geom, ST_MakePoint(lon, "
      "lat)::geography, metres)` or `ST_DWithin(geom, point, metres, true)`.";
  const std::string kIntersectsGeography =
      "unsupported: ST_Intersects needs geography here. PostGIS answers geometry ST_Intersects on the flat lon/lat "
      "plane, and dravino's intersection filter follows the Earth's curve, so the two can disagree near long edges. "
      "Write `ST_Intersects(geom, <shape>::geography)`, which PostGIS also answers on the curve.";
  // This wording belongs to the ST_Within row. The `&&` row ends differently, offering only
  // ST_MakeEnvelope as the way to give the SRID, so the two texts can't share one constant.
  const std::string kNoSrid =
      "unsupported: this shape has no SRID. The column is SRID 4326 and a bare ST_MakePoint or ST_MakeEnvelope is "
      "SRID 0, which PostGIS refuses as mixed SRID geometries. Give it the SRID: `ST_SetSRID(ST_MakePoint(lon, lat), "
      "4326)` or `ST_MakeEnvelope(xmin, ymin, xmax, ymax, 4326)`.";
  // It has to be a std::string here, unlike the string_view in the test above, because it is
  // joined to literals with `+` below.
  const std::string kPoint = "Point(PointArg { lon: Num(1.0, true), lat: Num(2.0, true) })";
  // Three ways of asking for geography end in this same leaf: a cast on the shape, a cast on the
  // column, and a fourth argument of true. The tree keeps no trace of which one was used.
  const std::string kDWithin =
      "Leaf(Spatial { predicate: DWithin, column: \"geom\", argument: " + kPoint + ", metres: Some(Num(500.0, true)) })";
  struct Case {
    std::string text;
    // Some rows build this text by concatenation, and the temporary dies with the table's
    // initialisation. A string_view member would be left pointing at freed memory.
    std::string expected;
  };
  const Case cases[] = {
      {"ST_DWithin(geom, ST_MakePoint(1, 2), 500)", kDWithinGeography},
      {"ST_DWithin(geom::geometry, ST_MakePoint(1, 2), 500)", kDWithinGeography},
      {"ST_DWithin(geom, ST_MakePoint(1, 2)::geography, 500)", kDWithin},
      {"ST_DWithin(geom::geography, ST_MakePoint(1, 2), 500)", kDWithin},
      {"ST_DWithin(geom, ST_MakePoint(1, 2), 500, true)", kDWithin},
      {"st_dwithin(geom, ST_MakePoint(1, 2), 500, false)",
       "unsupported: ST_DWithin(..., false): use_spheroid = false measures on a SPHERE; dravino measures on the WGS84 "
       "spheroid only, so the two answers would differ near the radius. Drop the fourth argument or pass true."},
      {"ST_DWithin(geom, ST_MakePoint(1, 2), 500, 1)",
       "syntax error at byte 64: ST_DWithin's fourth argument is use_spheroid"},
      {"ST_Intersects(geom, ST_MakeEnvelope(0, 0, 1, 1))", kIntersectsGeography},
      {"ST_Intersects(geom::geography, ST_MakeEnvelope(0, 0, 1, 1, 3857))",
       "unsupported: ST_MakeEnvelope(..., 3857): storage is WGS84"},
      {"ST_Intersects(geom, ST_MakeEnvelope(0, 0, 1, 1)::geography)",
       "Leaf(Spatial { predicate: Intersects, column: \"geom\", argument: Envelope { minlon: Num(0.0, true), minlat: "
       "Num(0.0, true), maxlon: Num(1.0, true), maxlat: Num(1.0, true) }, metres: None })"},
      {"ST_Within(geom, ST_MakeEnvelope(0, 0, 1, 1))", kNoSrid},
      {"ST_Within(geom, ST_SetSRID(ST_MakePoint(1, 2), 4326))",
       "Leaf(Spatial { predicate: Within, column: \"geom\", argument: " + kPoint + ", metres: None })"},
      {"ST_Within(geom, $1)",
       "Leaf(Spatial { predicate: Within, column: \"geom\", argument: GeoJson(Param(1)), metres: None })"},
      {"ST_Contains(geom::geography, ST_MakeEnvelope(0, 0, 1, 1, 4326))",
       "unsupported: ST_Contains has no geography form in PostGIS, which refuses `ST_Contains(geography, ...)` as a "
       "missing function. Drop the ::geography cast: both engines answer ST_Contains on the flat lon/lat plane."},
      {"ST_Covers(geom, $1)",
       "refused: `ST_COVERS` is Tier 2 -- QL_CONTRACT §4.4: ST_Covers and ST_Crosses are Tier 1 as ROW functions; as "
       "index-side predicates the filter atomics are Intersects, Within, Contains and DWithin."},
      {"st_crosses(", "refused: `ST_CROSSES` is Tier 2 -- QL_CONTRACT §4.4: ST_Covers and ST_Crosses are Tier 1 as "
                      "ROW functions; as index-side predicates the filter atomics are Intersects, Within, Contains "
                      "and DWithin."},
      {"geom && $1",
       "Leaf(Spatial { predicate: Overlaps, column: \"geom\", argument: GeoJson(Param(1)), metres: None })"},
      {"geom && ST_MakeEnvelope(0, 0, 1, 1)",
       "unsupported: this shape has no SRID. The column is SRID 4326 and a bare ST_MakePoint or ST_MakeEnvelope is "
       "SRID 0, which PostGIS refuses as mixed SRID geometries. Give it the SRID: `ST_MakeEnvelope(xmin, ymin, xmax, "
       "ymax, 4326)`."},
  };
  // predicate_of places the condition after the 22 bytes of `SELECT * FROM t WHERE `. The fourth
  // argument `1` of ST_DWithin stands at byte 42 of its row, so the error names byte 64. EXPECT_EQ
  // does not stop the loop, so one run reports each failing row.
  for (const Case& c : cases) EXPECT_EQ(predicate_of(c.text), c.expected) << c.text;
}

// The two call forms differ in their flags: `@@ to_tsquery` sets tsquery_syntax and `search()`
// sets fuzzy. The configuration must be a quoted string, matched without regard to case, and a
// table qualifier on the column is dropped. Only a plain column can be indexed text, so `title ||
// body` is refused at the operator.
TEST(TextSearch, ConfigurationAndCalls) {
  // Both the to_tsvector and the to_tsquery side give this text, so the message names to_tsvector
  // even when only the query side asked for 'english'.
  const std::string kEnglish =
      "refused: `to_tsvector('english', ...)` is Tier 3 -- QL_CONTRACT §4.6: analyzer v1 is language-neutral; "
      "stemming beyond 'simple' has no atomic.";
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"to_tsvector('simple', body) @@ to_tsquery('simple', $1)",
       R"(Leaf(Text { column: "body", query: TsQuery { source: Param(1), tsquery_syntax: true, fuzzy: false } }))"},
      {"TO_TSVECTOR('SIMPLE', t.body) @@ To_TsQuery('Simple', 'cat & dog')",
       R"(Leaf(Text { column: "body", query: TsQuery { source: Str("cat & dog"), tsquery_syntax: true, fuzzy: false } }))"},
      {"search(body, 'databse')",
       R"(Leaf(Text { column: "body", query: TsQuery { source: Str("databse"), tsquery_syntax: false, fuzzy: true } }))"},
      {"to_tsvector('english', body) @@ to_tsquery('simple', 'x')", kEnglish},
      {"to_tsvector('simple', body) @@ to_tsquery('english', 'x')", kEnglish},
      {"to_tsvector(simple, body) @@ to_tsquery('simple', 'x')",
       "syntax error at byte 34: expected the text search configuration 'simple', found `simple`"},
      {"to_tsvector('simple', title || body) @@ to_tsquery('simple', 'x')",
       "refused: `||` is Tier 3 -- QL_CONTRACT: not a Tier-1 construct and not in the Tier-2/3 table; no atomic is "
       "named for it."},
      {"to_tsvector('simple', body) = 'x'", "syntax error at byte 50: expected `@@` after to_tsvector, found `=`"},
      {"to_tsvector('simple', body) @@ 'x'", "syntax error at byte 53: expected `TO_TSQUERY`, found `'x'`"},
  };
  // Offsets again include the 22 bytes before the condition: the unquoted `simple` is at byte 12
  // of its row and is reported at byte 34.
  for (const Case& c : cases) EXPECT_EQ(predicate_of(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace dravino::lang::sql
