/*
 * Checks the readers that turn text into a Shape: hex WKB, WKT with an optional SRID, GeoJSON
 * objects, and the dispatcher that picks among them by the form of the text. Failures are the main
 * subject: an error has a kind and a text, and apart from a wrong SRID the text opens with the
 * name of the format that was being read. The early tests call the readers directly and pin whole
 * messages, then the dispatch test fixes which reader gets which text. The last two tests feed it
 * truncated and random text from fixed seeds.
 */
#include "lang/value/geometry_text.h"

#include <gtest/gtest.h>

#include <random>

#include "core/engine/geometry/geojson.h"
#include "core/unicode/utf8.h"
#include "support/random_shape.h"

namespace dravino::lang::value {
namespace {

using namespace engine::geometry;
using namespace engine::geometry;

const Shape kPoint12 = Point{{1, 2}};
constexpr const char* kWkbPoint12 = "0101000000000000000000f03f0000000000000040";

// `input` labels a failure. Some callers pass a short tag there instead of the text, while the
// GeoJSON table also parses it.
struct Expect {
  const char* input;
  LangError::Kind kind;
  std::string text;
};

void expect_error(const LangResult<Shape>& r, const Expect& e) {
  // ASSERT leaves this helper and not the calling test, so the caller goes on to its next case. It
  // also keeps error() from being read on a success.
  ASSERT_FALSE(r) << e.input;
  EXPECT_EQ(r.error().kind(), e.kind) << e.input << ": " << r.error().display();
  EXPECT_EQ(r.error().text(), e.text) << e.input;
}

TEST(GeometryText, ReadersWrapTheirMessages) {
  using K = LangError::Kind;
  const std::string srid3857 = "a geometry of SRID 3857: storage is WGS84 (SRID 4326); ST_Transform is Tier 2";
  expect_error(parse_hex_wkb("010"), {"010", K::Parameter, "WKB: hex text has an odd number of digits"});
  expect_error(parse_hex_wkb("0g"), {"0g", K::Parameter, "WKB: `g` is not a hex digit"});
  expect_error(parse_hex_wkb(std::string(kWkbPoint12) + "00"),
               {"trailing", K::Parameter, "WKB: 1 bytes follow the geometry"});
  expect_error(parse_hex_wkb("0101000020110F0000000000000000F03F0000000000000040"), {"3857", K::Unsupported, srid3857});
  // The first `WKT: ` is the wrapper's and the rest is the reader's own message. Byte 10, counted
  // from 0, is the `3`.
  expect_error(parse_wkt("POINT(1 2 3)"),
               {"3d", K::Parameter, "WKT: WKT at byte 10: a third coordinate: shapes here are two-dimensional (lon, lat)"});
  expect_error(parse_wkt("SRID=4326POINT(1 2)"), {"semicolon", K::Parameter, "WKT: EWKT `SRID=n` must be followed by `;`"});
  // A foreign SRID gives the same unprefixed message from WKB and WKT. Offsets count from the
  // geometry and not from the whole text: in the next case `POINT(1)` fails at its closing
  // parenthesis, byte 7, with the ten bytes of `SRID=3857;` left out.
  expect_error(parse_wkt("SRID=3857;POINT(1 2)"), {"3857", K::Unsupported, srid3857});
  // The geometry is read before its SRID is judged.
  expect_error(parse_wkt("SRID=3857;POINT(1)"), {"order", K::Parameter, "WKT: WKT at byte 7: expected a number"});

  for (auto r : {parse_hex_wkb(kWkbPoint12), parse_hex_wkb("0101000020E6100000000000000000F03F0000000000000040"),
                 parse_wkt("srid=4326; point(1 2)"), parse_wkt("POINT(1 2)")}) {
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, kPoint12);
  }
}

// Every message is UTF-8, whatever bytes the caller gave: a host reads it
// inside a JSON answer.
TEST(GeometryText, MessagesAreUtf8WhateverTheInput) {
  using K = LangError::Kind;
  expect_error(parse_wkt("SRID=\xFF;POINT(1 2)"), {"srid", K::Parameter, "WKT: `\uFFFD` is not an SRID"});
  // 0xC3 opens a two-byte sequence that `;` cannot continue. The broken byte becomes one U+FFFD,
  // and the semicolon still ends the SRID.
  expect_error(parse_wkt("SRID=4\xC3;POINT(1 2)"), {"srid", K::Parameter, "WKT: `4\uFFFD` is not an SRID"});
  // Each text goes to all three readers, whatever its form, and must fail in each. A `\x` escape
  // takes in as many hex digits as follow it, so a new entry needs a non-hex character, or another
  // escape, right after the byte.
  for (const std::string text : {"SRID=\xE2\x82;POINT(1 2)", "0\xFF", "\xFF", "POINT(1 \xFF)", "POINT\xC0(1 2)",
                                 "{\"type\":\"\xFF\"}", "\xF0\x9F\x98"}) {
    for (auto r : {parse_geometry_text(text), parse_wkt(text), parse_hex_wkb(text)}) {
      ASSERT_FALSE(r) << text;
      EXPECT_TRUE(unicode::is_utf8(r.error().display())) << r.error().display();
    }
  }
}

// ISO's Z, M and ZM type codes are 1000, 2000 or 3000 above a type of 0 to
// 17; any other word above 999 is an unknown type, not a third dimension.
TEST(GeometryText, WkbTypeWordsAboveTheSixShapes) {
  // Builds just the header: byte order 01, then the type as four bytes with the lowest first, so
  // 1001 (0x3E9) gives `01e9030000`. No coordinates follow, so the reader has to judge the type
  // before it looks for them.
  auto wkb_type = [](uint32_t type) { return parse_hex_wkb(fmt::format("01{:02x}{:02x}{:02x}{:02x}", type & 0xFF,
                                                                      (type >> 8) & 0xFF, (type >> 16) & 0xFF,
                                                                      type >> 24)); };
  const std::string zm = "WKB: ISO WKB type {} is a Z, M or ZM shape: shapes here are two-dimensional (lon, lat)";
  const std::string unknown = "WKB: WKB type {} is not one of the six shapes (1..=6)";
  // 3017 is the last type of the last group. On the other side, 1018 is one past the first group,
  // and 4000 starts a group that does not exist. 0x1FFFFFFF is the largest word with the top three
  // bits clear, the ones EWKB uses as flags.
  for (uint32_t type : {1000u, 1001u, 2003u, 3007u, 3017u}) {
    expect_error(wkb_type(type), {"zm", LangError::Kind::Parameter, fmt::format(fmt::runtime(zm), type)});
  }
  for (uint32_t type : {999u, 1018u, 3999u, 4000u, 4096u, 0x1FFFFFFFu}) {
    expect_error(wkb_type(type), {"unknown", LangError::Kind::Parameter, fmt::format(fmt::runtime(unknown), type)});
  }
}

TEST(GeometryText, GeoJsonObjects) {
  using K = LangError::Kind;
  auto unsupported = [](const char* name) {
    return fmt::format(
        "GeoJSON type `{}`: the stored geometries are Point, LineString, Polygon and their Multi forms "
        "(docs/core/SPATIAL_FUNCTIONS.md)",
        name);
  };
  // The entries fix the order of checks: a string `type`, then the presence of `coordinates`, then
  // the type's name, then the nesting. So a Feature without coordinates is told they are missing,
  // and one with null, which counts as present, is told its type is unsupported. Type names are
  // case-sensitive, and a position has exactly two numbers.
  const Expect cases[] = {
      {R"([1, 2])", K::Parameter, "GeoJSON has no `type`"},
      {R"({"coordinates": [1, 2]})", K::Parameter, "GeoJSON has no `type`"},
      {R"({"type": 5, "coordinates": [1, 2]})", K::Parameter, "GeoJSON has no `type`"},
      {R"({"type": "Point"})", K::Parameter, "GeoJSON has no `coordinates`"},
      {R"({"type": "point", "coordinates": [1, 2]})", K::Unsupported, unsupported("point")},
      {R"({"type": "Feature"})", K::Parameter, "GeoJSON has no `coordinates`"},
      {R"({"type": "Feature", "coordinates": null})", K::Unsupported, unsupported("Feature")},
      {R"({"type": "Point", "coordinates": null})", K::Parameter,
       "GeoJSON coordinates: invalid type: null, expected an array of length 2"},
      {R"({"type": "Point", "coordinates": [1, 2, 3]})", K::Parameter,
       "GeoJSON coordinates: invalid length 3, expected fewer elements in array"},
      {R"({"type": "Point", "coordinates": [1]})", K::Parameter,
       "GeoJSON coordinates: invalid length 1, expected an array of length 2"},
      {R"({"type": "Point", "coordinates": "x"})", K::Parameter,
       "GeoJSON coordinates: invalid type: string \"x\", expected an array of length 2"},
      {R"({"type": "MultiPolygon", "coordinates": "x"})", K::Parameter,
       "GeoJSON coordinates: invalid type: string \"x\", expected a sequence"},
  };
  for (const Expect& c : cases) expect_error(parse_geojson(JsonValue::parse(c.input)), c);

  const JsonValue point = JsonValue::parse(R"({"type": "Point", "coordinates": [1, 2], "bbox": [1, 2, 1, 2]})");
  auto r = parse_geojson(point);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, kPoint12);
  // Nesting only: a line of one position, an open ring and no points at all pass.
  for (const char* text : {R"({"type": "LineString", "coordinates": [[1, 2]]})",
                           R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1]]]})",
                           R"({"type": "MultiPoint", "coordinates": []})"}) {
    EXPECT_TRUE(parse_geojson(JsonValue::parse(text))) << text;
  }
}

TEST(GeometryText, DispatchByForm) {
  using K = LangError::Kind;
  for (const char* text : {" {\"type\":\"Point\",\"coordinates\":[1,2]} ", kWkbPoint12,
                           "\\x0101000000000000000000f03f0000000000000040", "\u00A0POINT(1 2)\t"}) {
    auto r = parse_geometry_text(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(*r, kPoint12) << text;
  }
  auto is_prefixed = [](const LangResult<Shape>& r, std::string_view prefix) {
    return !r && r.error().kind() == K::Parameter && r.error().text().starts_with(prefix);
  };
  // JSON faults are the JSON reader's own, with line and column, in text
  // order; no byte of the input is echoed.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // Nesting may reach 128 levels. In the fourth entry the object and the outer array take two, so
  // the last of the 127 brackets in `deep` is level 129, at column 6 + 127 = 133. The fifth has
  // one level before its brackets, so the 128th fails, at column 5 + 128 = 133. Reading stops
  // there, however many brackets follow.
  const std::pair<std::string, std::string> json_faults[] = {
      {"{not json", "GeoJSON: syntax error while parsing object key - invalid literal; expected string literal "
                    "at line 1 column 3"},
      {"{\"type\":\"Point\",\n\"coordinates\":[1,2]} x",
       "GeoJSON: syntax error while parsing value - invalid literal; expected end of input at line 2 column 22"},
      {"{\"type\":\"\xFF\"}",
       "GeoJSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 10"},
      {"{\"a\":[" + deep + "]}", "GeoJSON: recursion limit exceeded at line 1 column 133"},
      {"{\"a\":" + std::string(100000, '['), "GeoJSON: recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& [text, message] : json_faults) {
    LangResult<Shape> r = parse_geometry_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), K::Parameter);
    EXPECT_EQ(r.error().text(), message);
  }
  // A fault met before the nesting limit is the one reported.
  EXPECT_TRUE(is_prefixed(parse_geometry_text("{x" + std::string(200, '[')), "GeoJSON: syntax error"));
  // One object around 127 arrays is exactly 128 levels and passes, and the unknown member `a` is
  // ignored.
  EXPECT_TRUE(parse_geometry_text("{\"a\":" + deep + ",\"type\":\"Point\",\"coordinates\":[1,2]}"));
  // 1e999 does not fit a double and is refused as a JSON fault, not read as infinity.
  EXPECT_TRUE(is_prefixed(parse_geometry_text("{\"type\":\"Point\",\"coordinates\":[1e999,0]}"), "GeoJSON: "));
  // Hexadecimal digits go to the WKB reader even when they are not WKB.
  EXPECT_EQ(parse_geometry_text("abcd").error().text(), "WKB: byte-order byte 171 is neither 0 (XDR) nor 1 (NDR)");
  // Without hex digits after it, `\x` is not taken as a WKB prefix, and the text goes to the WKT
  // reader along with its backslash. Empty text ends up there too.
  EXPECT_EQ(parse_geometry_text("\\x").error().text(), "WKT: WKT at byte 0: expected a geometry type");
  EXPECT_EQ(parse_geometry_text("").error().text(), "WKT: WKT at byte 0: expected a geometry type");
  EXPECT_TRUE(is_prefixed(parse_geometry_text("\\xPOINT(1 2)"), "WKT: "));
}

TEST(GeometryText, TruncatedGeoJsonTextIsAJsonError) {
  testing::RandomShapes shapes(37);
  for (int i = 0; i < 12; ++i) {
    std::string text;
    write_geojson_geometry(text, 15, shapes.readable());
    ASSERT_TRUE(parse_geometry_text(text)) << text;
    // The cut starts at 1 because empty text would go to the WKT reader. A shorter prefix of a
    // JSON object lacks its closing brace, so it cannot parse.
    for (size_t n = 1; n < text.size(); ++n) {
      LangResult<Shape> r = parse_geometry_text(text.substr(0, n));
      ASSERT_FALSE(r) << text.substr(0, n);
      EXPECT_TRUE(r.error().text().starts_with("GeoJSON: ")) << r.error().text();
    }
  }
}

TEST(GeometryText, RandomTextGetsAReaderError) {
  std::mt19937_64 rng(31);
  const std::string pieces[] = {"{", "}", "[", "]", "\"type\"", ":", ",", "\"Point\"", "\"coordinates\"", "1",
                                "-2.5", "POINT", "(", ")", " ", "\\x", "01", "ff", "SRID=4326;", "e9", "null"};
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // The length is drawn once, from 0 to 11 pieces, so empty text is among the samples.
    for (size_t n = rng() % 12; n > 0; --n) text += pieces[rng() % std::size(pieces)];
    LangResult<Shape> r = parse_geometry_text(text);
    if (r) continue;
    const std::string& m = r.error().text();
    // A reader message with a new opening has to be added to this list, or the test fails once
    // random text reaches it.
    bool known = m.starts_with("WKB: ") || m.starts_with("WKT: ") || m.starts_with("GeoJSON: ") ||
                 m.starts_with("GeoJSON coordinates: ") || m.starts_with("GeoJSON has no ") ||
                 m.starts_with("GeoJSON type ") || m.starts_with("a geometry of SRID ");
    EXPECT_TRUE(known) << text << ": " << m;
  }
}

}  // namespace
}  // namespace dravino::lang::value
