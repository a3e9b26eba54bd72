/*
 * Pins the conversion between GeoJSON and shapes in both directions. Reading takes a shape kind
 * and the parsed coordinates value and gives a shape or an exact error text. Writing appends to a
 * string and rounds to a given number of decimals. One random test sends written shapes back
 * through the reader, and another feeds the reader arbitrary JSON and checks that its errors stay
 * within a known set of messages.
 */
#include "core/engine/geometry/geojson.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <set>

#include "support/message_shape.h"
#include "support/random_shape.h"

namespace dravino::engine::geometry {
namespace {

// The kind decides how deep the arrays nest: one level for a point, two for a line or multipoint,
// three for a polygon or multilinestring, four for a multipolygon. Integers become doubles, so
// 18446744073709551615 turns into 2^64. Rules about shapes are not applied here: a line of one
// point and an open ring both pass.
TEST(GeoJsonCoordinates, ConvertsEachNesting) {
  struct Case {
    ShapeKind kind;
    const char* json;
    Shape shape;
  };
  const Case cases[] = {
      {ShapeKind::Point, "[1, 2.5]", Point{{1, 2.5}}},
      {ShapeKind::Point, "[18446744073709551615, -9223372036854775808]",
       Point{{18446744073709551615.0, -9223372036854775808.0}}},
      {ShapeKind::LineString, "[[1, 2]]", LineString{{{1, 2}}}},
      {ShapeKind::MultiPoint, "[]", MultiPoint{}},
      {ShapeKind::Polygon, "[[[0, 0], [1, 0], [1, 1]]]", Polygon{{{{0, 0}, {1, 0}, {1, 1}}}}},
      {ShapeKind::MultiLineString, "[[], [[1e300, 2]]]", MultiLineString{{{}, {{1e300, 2}}}}},
      {ShapeKind::MultiPolygon, "[[[[5, 6]]], []]", MultiPolygon{{{{{5, 6}}}, {}}}},
  };
  for (const Case& c : cases) {
    auto s = shape_from_geojson_coordinates(c.kind, JsonValue::parse(c.json));
    ASSERT_TRUE(s) << c.json << ": " << s.error();
    EXPECT_EQ(*s, c.shape) << c.json;
  }
}

// Elements are checked from left to right and depth first, and the first mismatch wins. `["x"]`
// fails on the type of its element before its length matters, and `[1, 2, "x"]` fails on its
// length because a third element is never looked at as a number. In `[[[[1, 2, 3]]], 5]` the long
// position is reported, not the later 5.
TEST(GeoJsonCoordinates, FirstMismatchInDocumentOrder) {
  struct Case {
    ShapeKind kind;
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {ShapeKind::Point, "[1, 2, 3]", "invalid length 3, expected fewer elements in array"},
      {ShapeKind::Point, "[1, 2, \"x\"]", "invalid length 3, expected fewer elements in array"},
      {ShapeKind::Point, "[1]", "invalid length 1, expected an array of length 2"},
      {ShapeKind::Point, "[]", "invalid length 0, expected an array of length 2"},
      {ShapeKind::Point, "[\"x\"]", "invalid type: string \"x\", expected f64"},
      {ShapeKind::Point, "[1, true]", "invalid type: boolean `true`, expected f64"},
      {ShapeKind::Point, "[null, 1]", "invalid type: null, expected f64"},
      {ShapeKind::Point, "[[1], 2]", "invalid type: sequence, expected f64"},
      {ShapeKind::Point, "\"1,2\"", "invalid type: string \"1,2\", expected an array of length 2"},
      {ShapeKind::Point, "{}", "invalid type: map, expected an array of length 2"},
      {ShapeKind::LineString, "\"x\"", "invalid type: string \"x\", expected a sequence"},
      {ShapeKind::LineString, "[[1, 2], 7]", "invalid type: integer `7`, expected an array of length 2"},
      {ShapeKind::MultiPoint, "[-7]", "invalid type: integer `-7`, expected an array of length 2"},
      {ShapeKind::Polygon, "[2.5]", "invalid type: floating point `2.5`, expected a sequence"},
      {ShapeKind::Polygon, "[1.0]", "invalid type: floating point `1.0`, expected a sequence"},
      {ShapeKind::Polygon, "[1e20]", "invalid type: floating point `1e20`, expected a sequence"},
      {ShapeKind::MultiLineString, "[[[1, 2]], [[1]]]", "invalid length 1, expected an array of length 2"},
      {ShapeKind::MultiPolygon, "[[[[1, 2, 3]]], 5]", "invalid length 3, expected fewer elements in array"},
      {ShapeKind::MultiPolygon, "[[[1, 2]]]", "invalid type: integer `1`, expected an array of length 2"},
  };
  for (const Case& c : cases) {
    auto s = shape_from_geojson_coordinates(c.kind, JsonValue::parse(c.json));
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error(), c.message) << c.json;
  }
  // A value built in memory may hold a string that is not UTF-8.
  auto s = shape_from_geojson_coordinates(ShapeKind::Point, JsonValue::array({1, "\xFF"}));
  ASSERT_FALSE(s);
  // The stray byte is copied into the message as it stands.
  EXPECT_EQ(s.error(), "invalid type: string \"\xFF\", expected f64");
}

// Names are matched with their case. GeometryCollection is a GeoJSON type but has no shape here,
// so it is refused like an unknown name.
TEST(GeoJsonKind, ExactNames) {
  EXPECT_EQ(geojson_shape_kind("MultiPolygon"), ShapeKind::MultiPolygon);
  EXPECT_EQ(geojson_shape_kind("Point"), ShapeKind::Point);
  for (const char* name : {"point", "POINT", "Feature", "GeometryCollection", ""}) {
    EXPECT_FALSE(geojson_shape_kind(name)) << name;
  }
}

TEST(GeoJsonWrite, Pieces) {
  std::string out;
  // The double nearest to 1.005 lies slightly below it, yet it must round up to 1.01. A negative
  // value that rounds to zero is written without its sign.
  write_geojson_position(out, 2, {1.005, -0.001});
  EXPECT_EQ(out, "[1.01,0]");
  out.clear();
  // An open ring is closed on output by repeating its first position.
  write_geojson_ring(out, 15, {{0, 0}, {1, 0}, {1, 1}});
  EXPECT_EQ(out, "[[0,0],[1,0],[1,1],[0,0]]");
  out.clear();
  // A ring that is already closed gets no extra position, and an empty ring stays empty.
  write_geojson_rings(out, 15, {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {}});
  EXPECT_EQ(out, "[[[0,0],[1,0],[1,1],[0,0]],[]]");
}

// Whole objects, with `type` ahead of `coordinates` and no spaces. Numbers drop trailing zeros, so
// -2 at 15 decimals is written as -2, and polygon rings are closed inside multipolygons too.
TEST(GeoJsonWrite, GeometryObjects) {
  struct Case {
    Shape shape;
    int decimals;
    const char* text;
  };
  const Case cases[] = {
      {Point{{1.5, -2}}, 15, R"({"type":"Point","coordinates":[1.5,-2]})"},
      {LineString{{{0.123, 1}, {2, 3}}}, 1, R"({"type":"LineString","coordinates":[[0.1,1],[2,3]]})"},
      {Polygon{{{{0, 0}, {1, 0}, {1, 1}}}}, 0, R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})"},
      {MultiPoint{}, 5, R"({"type":"MultiPoint","coordinates":[]})"},
      {MultiLineString{{{{0, 0}, {1, 1}}, {}}}, 5, R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[]]})"},
      {MultiPolygon{{{{{0, 0}, {1, 0}, {0, 1}}}}}, 5,
       R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]]]})"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_geojson_geometry(out, c.decimals, c.shape);
    EXPECT_EQ(out, c.text);
  }
}

// Equality needs shapes that writing does not alter: an open ring would come back one position
// longer, and a coordinate with more than 15 decimals would come back rounded.
TEST(GeoJsonWrite, ReadsBackThroughTheConversion) {
  testing::RandomShapes shapes(23);
  for (int i = 0; i < 500; ++i) {
    Shape s = shapes.readable();
    std::string out;
    write_geojson_geometry(out, 15, s);
    JsonValue json = JsonValue::parse(out);
    // The kind comes from the original shape, so the `type` text takes no part in this check.
    auto back = shape_from_geojson_coordinates(s.kind(), json["coordinates"]);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(*back, s) << out;
  }
}

// The allowed messages are two about length and the 21 pairs of seven found values with three
// expectations.
TEST(GeoJsonCoordinates, RandomValuesGetAMessage) {
  std::set<std::string> known = {"invalid length #, expected an array of length #",
                                 "invalid length #, expected fewer elements in array"};
  for (const char* found : {"integer `_`", "floating point `_`", "boolean `_`", "sequence", "map", "string \"s\"",
                            "null"}) {
    for (const char* expected : {"an array of length 2", "f64", "a sequence"}) {
      // The expected texts contain digits themselves, so they go through the same reduction as the
      // errors they are compared with.
      known.insert(testing::message_shape(fmt::format("invalid type: {}, expected {}", found, expected)));
    }
  }
  std::mt19937_64 rng(29);
  // Random trees of the JSON kinds, three levels deep at most below the root.
  std::function<JsonValue(int)> value = [&](int depth) -> JsonValue {
    // At depth 0 the choice is limited to the five scalar kinds, which ends the recursion.
    switch (rng() % (depth > 0 ? 7 : 5)) {
      case 0: return static_cast<int64_t>(rng() % 200) - 100;
      case 1: return static_cast<double>(rng() % 1000) / 8;
      case 2: return rng() % 2 == 0;
      case 3: return "s";
      case 4: return nullptr;
      case 5: return JsonValue::object({{"k", value(depth - 1)}});
      default: {
        JsonValue a = JsonValue::array();
        // Arrays get zero to three elements, so positions come out too short, right and too long.
        for (size_t n = rng() % 4; n > 0; --n) a.push_back(value(depth - 1));
        return a;
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    auto kind = static_cast<ShapeKind>(rng() % 6);
    // Depth 4 is just enough for a multipolygon: four nested arrays with numbers inside the
    // innermost.
    JsonValue v = value(4);
    auto s = shape_from_geojson_coordinates(kind, v);
    // Some random values do convert, such as an empty array for a multipoint; nothing more is
    // asked of those.
    if (!s) {
      EXPECT_TRUE(known.contains(testing::message_shape(s.error()))) << v.dump() << ": " << s.error();
    }
  }
}

}  // namespace
}  // namespace dravino::engine::geometry
