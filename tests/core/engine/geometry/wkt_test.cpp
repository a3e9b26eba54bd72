/*
 * Checks coordinate formatting, the WKT writer and the WKT reader against tables of exact results,
 * then against generated shapes. A shape goes through write_wkt to text and through read_wkt back
 * to a shape with an optional SRID, and a failed read yields an error message in place of a value.
 * Error texts are compared in full, byte positions included, so rewording a message or reporting
 * it from another position breaks these tests. The random tests use fixed seeds and take their
 * input from the writer, so they rely on both directions agreeing.
 */
#include "core/engine/geometry/wkt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/engine/geometry/coordinate_text.h"
#include "support/message_shape.h"
#include "support/random_shape.h"

namespace dravino::engine::geometry {
namespace {

// Rounding works on the shortest decimal text of the double, not on its binary value. 1.005 is
// stored slightly below 1.005, so binary rounding to two places would give 1.00, while rounding
// the text 1.005 half up gives 1.01. Halves move away from zero, so -0.005 becomes -0.01, and a
// carry may add a digit, as 99.96 to one place becomes 100. Trailing zeros are dropped, large and
// small values are written without an exponent, and a result of zero or NaN carries no sign.
TEST(CoordinateText, ShortestTextRoundedHalfUp) {
  struct Case {
    double x;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {1.0, 15, "1"},
      {1.5, 15, "1.5"},
      {-2, 15, "-2"},
      {0.1 + 0.2, 15, "0.3"},
      {std::nextafter(1.0, 0.0), 15, "1"},
      {-1e-16, 15, "0"},
      {-0.0, 15, "0"},
      {1e21, 15, "1000000000000000000000"},
      {1e-7, 15, "0.0000001"},
      {1.005, 2, "1.01"},
      {-0.001, 2, "0"},
      {-0.005, 2, "-0.01"},
      {99.96, 1, "100"},
      {-9.99, 1, "-10"},
      {0.25, 0, "0"},
      {0.5, 0, "1"},
      {12.3400001, 4, "12.34"},
      {179.123456, 15, "179.123456"},
      {std::numeric_limits<double>::infinity(), 15, "inf"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
      {std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), 15, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(coordinate_text(c.x, c.decimals), c.text) << c.x << " " << c.decimals;
}

// The writer closes a ring by repeating its first point when the ring does not already end there,
// so three points come out as four, and a ring given closed is left alone. It does not enforce the
// reader's minimums: the one-point line (5 6) and the empty forms are written as they are, though
// read_wkt refuses a one-point line. Points inside a MULTIPOINT get their own parentheses.
TEST(WktWrite, Forms) {
  struct Case {
    Shape shape;
    const char* text;
  };
  const Case cases[] = {
      {Point{{1.5, -2}}, "POINT(1.5 -2)"},
      {Point{{-0.0, 0.1}}, "POINT(0 0.1)"},
      {LineString{{{1, 2}, {3, 4}}}, "LINESTRING(1 2,3 4)"},
      {LineString{}, "LINESTRING()"},
      {Polygon{{{{0, 0}, {1, 0}, {1, 1}}}}, "POLYGON((0 0,1 0,1 1,0 0))"},
      {Polygon{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}}}, "POLYGON((0 0,1 0,1 1,0 0),())"},
      {Polygon{}, "POLYGON()"},
      {MultiPoint{{{1, 2}, {3, 4}}}, "MULTIPOINT((1 2),(3 4))"},
      {MultiLineString{{{{1, 2}, {3, 4}}, {{5, 6}}}}, "MULTILINESTRING((1 2,3 4),(5 6))"},
      {MultiPolygon{{{{{0, 0}, {1, 0}, {0, 1}}}, {}}}, "MULTIPOLYGON(((0 0,1 0,0 1,0 0)),())"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_wkt(c.shape), c.text);
}

TEST(WktRead, RoundTripsWrittenText) {
  // A fixed seed keeps the 1000 shapes the same from run to run, so a failure can be reproduced.
  testing::RandomShapes shapes(17);
  for (int i = 0; i < 1000; ++i) {
    Shape s = shapes.readable();
    std::string text = write_wkt(s);
    auto r = read_wkt(text);
    // The assertion must come before r is dereferenced, because a failed read holds an error and
    // no shape.
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(r->shape, s) << text;
    EXPECT_FALSE(r->srid);
  }
}

// Keywords match in either case, and whitespace may be Unicode, here U+2003 before SRID. Numbers
// may lack digits on one side of the point, as in -.5 and 5., and 1E-400 reads as zero. MULTIPOINT
// takes bare and parenthesised points in the same list. The last ring starts at 0 0 and ends at 0
// -0, which counts as closed because the two zeros compare equal.
TEST(WktRead, AcceptedForms) {
  struct Case {
    const char* text;
    Shape shape;
    std::optional<int32_t> srid;
  };
  const Case cases[] = {
      {"srid=4326; point ( 1 2 )", Point{{1, 2}}, 4326},
      {" \u2003SRID= -7 ;POINT(1 2)\n", Point{{1, 2}}, -7},
      {"SRID=+3857;POINT(1 2)", Point{{1, 2}}, 3857},
      {"POINT(+1.5e1 -.5)", Point{{15, -0.5}}, std::nullopt},
      {"POINT(5. 1E-400)", Point{{5, 0}}, std::nullopt},
      {"POINT(0.1 2.2250738585072011e-308)", Point{{0.1, 2.2250738585072011e-308}}, std::nullopt},
      {"MULTIPOINT(1 2,(3 4))", MultiPoint{{{1, 2}, {3, 4}}}, std::nullopt},
      {"MultiLineString((1 2,3 4),(5\t6,7 8))", MultiLineString{{{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}}}, std::nullopt},
      {"POLYGON((0 0,1 0,1 1,0 0))", Polygon{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}, std::nullopt},
      {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5), (0 0, -0 1, 1 1, 0 -0)))",
       MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
                     {{{5, 5}, {6, 5}, {6, 6}, {5, 5}}, {{0, 0}, {0, 1}, {1, 1}, {0, 0}}}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = read_wkt(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->shape, c.shape) << c.text;
    EXPECT_EQ(r->srid, c.srid) << c.text;
  }
  // Underflow keeps its sign; overflow is refused below.
  EXPECT_TRUE(std::signbit(std::get<Point>(read_wkt("POINT(-1e-999 0)")->shape).position.lon));
}

// The limits sit at the halfway points between neighbouring doubles. 1.797693134862315807e308
// still rounds down to the largest double, while the same number ending in 808 passes the midpoint
// and is refused. At the other end 2.4703282292062328e-324 is just over half the smallest
// subnormal and rounds up to it, and the one ending in 327 becomes zero. A 1 with 400 zeros and
// e-50 is 1e350, too large despite its negative exponent; -0. with 400 zeros, a 1 and e+50 is
// -1e-351, a negative zero despite its positive one.
TEST(WktRead, NumbersAtTheEdgesOfTheRange) {
  // Out of range on the large side is refused; on the small side the value
  // is the nearest f64, a zero of the number's sign. Which side is decided
  // by the whole number, not by its exponent alone.
  const std::string zeros(400, '0');
  struct Case {
    std::string number;
    std::optional<double> value;  // none: not finite
  };
  const Case cases[] = {
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.797693134862315807e308", 1.7976931348623157e308},
      {"1.797693134862315808e308", std::nullopt},
      {"1.8e308", std::nullopt},
      {"-1" + zeros, std::nullopt},
      {"1" + zeros + "e-50", std::nullopt},
      {"4.9e-324", 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0.0},
      {"2.4e-324", 0.0},
      {"1e-400", 0.0},
      {"-1e-99999999999999999999", -0.0},
      {"00000001e-330", 0.0},
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1e+50", -0.0},
      {"0e999999", 0.0},
  };
  for (const Case& c : cases) {
    std::string text = "POINT(" + c.number + " 0)";
    auto r = read_wkt(text);
    if (!c.value) {
      ASSERT_FALSE(r) << c.number;
      // The position is the byte just after the number: POINT( takes 6 bytes, so 1.8e308 with its
      // 7 characters is reported at byte 13.
      EXPECT_EQ(r.error(), fmt::format("WKT at byte {}: a coordinate is not finite", 6 + c.number.size()));
      continue;
    }
    ASSERT_TRUE(r) << c.number << ": " << r.error();
    double lon = std::get<Point>(r->shape).position.lon;
    EXPECT_EQ(lon, *c.value) << c.number;
    // Equality cannot tell -0.0 from 0.0, so the sign needs its own check.
    EXPECT_EQ(std::signbit(lon), std::signbit(*c.value)) << c.number;
  }
}

// Positions count from the start of the geometry, after any SRID prefix: POINT(1 2 3) reports byte
// 10 with or without SRID=4326; before it. A rejected word or number is reported at its end, so
// 1-2, which starts at byte 6, gives byte 9, and the word is quoted in capitals. A bad SRID is
// quoted untrimmed, spaces included. Point counts are checked once the list is closed and before
// ring closure, so an open ring of three points gets the count message and one of four gets the
// closure message.
TEST(WktRead, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"SRID=4326 POINT(1 2)", "EWKT `SRID=n` must be followed by `;`"},
      {"SRID=x;POINT(1 2)", "`x` is not an SRID"},
      {"SRID= 99999999999 ;POINT(1 2)", "` 99999999999 ` is not an SRID"},
      {"SRID=;POINT(1 2)", "`` is not an SRID"},
      {"SRID=4326;POINT(1 2 3)", "WKT at byte 10: a third coordinate: shapes here are two-dimensional (lon, lat)"},
      {"POINT(1 2 3)", "WKT at byte 10: a third coordinate: shapes here are two-dimensional (lon, lat)"},
      {"POINT EMPTY", "WKT at byte 11: an EMPTY geometry has no form here"},
      {"POINT Z (1 2 3)", "WKT at byte 7: a Z or M coordinate: shapes here are two-dimensional (lon, lat)"},
      {"POINT zm (1 2 3 4)", "WKT at byte 8: a Z or M coordinate: shapes here are two-dimensional (lon, lat)"},
      {"POINT foo (1 2)", "WKT at byte 9: unexpected `FOO`"},
      {"GEOMETRYCOLLECTION(POINT(1 2))",
       "WKT at byte 18: GEOMETRYCOLLECTION: the six shapes here are Point, LineString, Polygon and their Multi forms"},
      {"POINTZ(1 2 3)", "WKT at byte 6: `POINTZ` is not a geometry type"},
      {"(1 2)", "WKT at byte 0: expected a geometry type"},
      {"", "WKT at byte 0: expected a geometry type"},
      {"POINT", "WKT at byte 5: expected `(`"},
      {"POINT(1 2", "WKT at byte 9: expected `)`"},
      {"POINT(1,2)", "WKT at byte 7: expected a number"},
      {"POINT(- 2)", "WKT at byte 7: expected a number"},
      {"POINT(1-2 0)", "WKT at byte 9: `1-2` is not a number"},
      {"POINT(1e 0)", "WKT at byte 8: `1e` is not a number"},
      {"POINT(1.2.3 0)", "WKT at byte 11: `1.2.3` is not a number"},
      {"POINT(1e999 0)", "WKT at byte 11: a coordinate is not finite"},
      {"POINT(0 -1.8e308)", "WKT at byte 16: a coordinate is not finite"},
      {"POINT(1 2) x", "WKT at byte 11: text follows the geometry"},
      {"MULTIPOINT()", "WKT at byte 11: expected a number"},
      {"MULTIPOINT((1 2)", "WKT at byte 16: expected `)`"},
      {"LINESTRING(1 2)", "WKT at byte 15: a line needs at least two points"},
      {"MULTILINESTRING((1 2,3 4),(5 6))", "WKT at byte 31: a line needs at least two points"},
      {"POLYGON((0 0,1 0,1 1))", "WKT at byte 21: a polygon ring needs at least four points"},
      {"POLYGON((0 0,1 0,1 1,0 1))", "WKT at byte 25: a polygon ring does not end where it starts"},
      {"POLYGON(0 0,1 0,1 1,0 0)", "WKT at byte 8: expected `(`"},
      {"MULTIPOLYGON(((0 0,1 0,1 1,0 0)) x", "WKT at byte 33: expected `)`"},
      // Five bytes ending inside a character are not a prefix.
      {"SRID\xC3\xA9;POINT(1 2)", "WKT at byte 4: `SRID` is not a geometry type"},
  };
  for (const Case& c : cases) {
    auto r = read_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// Compares messages by shape, with quoted text reduced to `_` and numbers to #, so one entry
// covers both expected parentheses. The set must gain an entry whenever the reader gains a
// message, or the damage test below fails on it.
bool is_wkt_reader_message(const std::string& m) {
  static const std::set<std::string> known = {
      "EWKT `_` must be followed by `_`",
      "`_` is not an SRID",
      "WKT at byte #: a third coordinate: shapes here are two-dimensional (lon, lat)",
      "WKT at byte #: an EMPTY geometry has no form here",
      "WKT at byte #: a Z or M coordinate: shapes here are two-dimensional (lon, lat)",
      "WKT at byte #: unexpected `_`",
      "WKT at byte #: GEOMETRYCOLLECTION: the six shapes here are Point, LineString, Polygon and their Multi forms",
      "WKT at byte #: `_` is not a geometry type",
      "WKT at byte #: expected a geometry type",
      "WKT at byte #: expected `_`",
      "WKT at byte #: expected a number",
      "WKT at byte #: `_` is not a number",
      "WKT at byte #: a coordinate is not finite",
      "WKT at byte #: text follows the geometry",
      "WKT at byte #: a line needs at least two points",
      "WKT at byte #: a polygon ring needs at least four points",
      "WKT at byte #: a polygon ring does not end where it starts",
  };
  return known.contains(testing::message_shape(m));
}

TEST(WktRead, TruncatedAndDamagedTextGetsAMessage) {
  testing::RandomShapes shapes(19);
  auto& rng = shapes.rng();
  // The last two bytes begin a three-byte UTF-8 character such as U+2003, so damage can leave a
  // character cut short.
  const std::string alphabet = "(),. -+eE019SRID=;\t\xE2\x80";
  for (int i = 0; i < 300; ++i) {
    std::string text = write_wkt(shapes.readable());
    // The bound stops short of the full text. A written geometry ends with its outermost closing
    // parenthesis, so a proper prefix is incomplete and has to be refused, beginning with the
    // empty one at n = 0.
    for (size_t n = 0; n < text.size(); ++n) {
      std::string prefix = text.substr(0, n);
      auto r = read_wkt(prefix);
      ASSERT_FALSE(r) << prefix;
      EXPECT_TRUE(is_wkt_reader_message(r.error())) << r.error();
    }
    std::string damaged = text;
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0) damaged.insert(rng() % damaged.size(), "srid=1;");
    auto r = read_wkt(damaged);
    // Damage can still leave readable text, for example when one digit replaces another, so
    // success is accepted and just the message of a failure is checked.
    if (!r) {
      EXPECT_TRUE(is_wkt_reader_message(r.error())) << damaged << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace dravino::engine::geometry
