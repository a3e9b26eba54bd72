/*
 * Checks the conversion between GeoJSON and geometry shapes in both directions. Reading is strict
 * about members, type names, array lengths and the coordinate range, and each refusal has a fixed
 * message. Writing puts out a shape as it stands, even one that could not be read back. The read
 * helper chains both directions for the case table, and the last test sends random shapes through
 * write and read.
 */
#include "core/engine/store/geojson_field.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/engine/geometry/binary_geometry.h"
#include "support/random_shape.h"

namespace dravino::engine::store {
namespace {

// Parses the text, turns it into a shape and writes that shape back, or returns the refusal's
// message. An accepted case therefore shows the writer's form: members in name order and whole
// numbers as doubles, so 180 comes back as 180.0.
std::string read(const char* geojson) {
  auto shape = geojson_to_shape(JsonValue::parse(geojson));
  return shape ? json::render_json(shape_to_geojson(*shape)) : shape.error().message;
}

TEST(GeoJsonField, AcceptsBareGeometriesInsideWgs84) {
  struct Case {
    const char* geojson;
    const char* result;  // the shape written back, or the message
  };
  // The limits are inclusive: 180 and -90 pass, 180.0000001 does not, and a bad position deep in a
  // MultiPolygon is still found. The messages also show an order of checks: coordinates must
  // exist, then no member may be lacking or added, then type must be a string, then a known name
  // in exact case. That is why an object with coordinates alone is refused for extensions and not
  // for its type.
  const Case cases[] = {
      {R"({"type":"Point","coordinates":[180,-90]})", R"({"coordinates":[180.0,-90.0],"type":"Point"})"},
      {R"({"type":"Point","coordinates":[180.0000001,0]})", "coordinate range"},
      {R"({"type":"Point","coordinates":[0,90.5]})", "coordinate range"},
      {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,1]]],[[[2,2],[-181,0]]]]})", "coordinate range"},
      {R"({"type":"LineString","coordinates":[]})", R"({"coordinates":[],"type":"LineString"})"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]})",
       R"({"coordinates":[[[0.0,0.0],[1.0,0.0],[1.0,1.0]]],"type":"Polygon"})"},
      {R"({"type":"MultiLineString","coordinates":[[[1,2]],[]]})",
       R"({"coordinates":[[[1.0,2.0]],[]],"type":"MultiLineString"})"},
      {R"({"type":"MultiPoint","coordinates":[[1,2],[1,2]]})", R"({"coordinates":[[1.0,2.0],[1.0,2.0]],"type":"MultiPoint"})"},
      {R"([1,2])", "geometry coordinates"},
      {R"({})", "geometry coordinates"},
      {R"({"type":"Point","coords":[1,2]})", "geometry coordinates"},
      {R"({"coordinates":[1,2]})", "geometry extensions unsupported by P0"},
      {R"({"type":"Point","coordinates":[1,2],"bbox":[1,2,1,2]})", "geometry extensions unsupported by P0"},
      {R"({"kind":"Point","coordinates":[1,2]})", "geometry type"},
      {R"({"type":5,"coordinates":[1,2]})", "geometry type"},
      {R"({"type":"point","coordinates":[1,2]})", "unsupported geometry"},
      {R"({"type":"GeometryCollection","coordinates":[]})", "unsupported geometry"},
      {R"({"type":"Point","coordinates":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"type":"Point","coordinates":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"type":"LineString","coordinates":[[1,"2"]]})", R"(invalid type: string "2", expected f64)"},
      {R"({"type":"Polygon","coordinates":[[1,2]]})", "invalid type: integer `1`, expected an array of length 2"},
  };
  // Rings need not be closed, and an empty line or a repeated point is kept, so these cases also
  // guard against the reader tidying its input.
  for (const auto& c : cases) EXPECT_EQ(read(c.geojson), c.result) << c.geojson;
}

TEST(GeoJsonField, WritesStoredShapesAsTheyAre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // JSON has no NaN, so the writer puts null in its place and reports no error.
  EXPECT_EQ(json::render_json(shape_to_geojson(geometry::Point{{1.5, nan}})),
            R"({"coordinates":[1.5,null],"type":"Point"})");
  // Readable shapes come back from their GeoJSON exactly.
  testing::RandomShapes random(1603);
  for (int i = 0; i < 500; ++i) {
    // Only shapes the reader accepts are drawn here, since a shape like the one with NaN above has
    // no way back.
    const geometry::Shape shape = random.readable();
    auto back = geojson_to_shape(shape_to_geojson(shape));
    ASSERT_TRUE(back) << back.error().message;
    // Comparing the binary encodings covers the type, the nesting and the coordinates at once.
    EXPECT_EQ(geometry::encode_binary_geometry(*back), geometry::encode_binary_geometry(shape));
  }
}

}  // namespace
}  // namespace dravino::engine::store
