/*
 * Checks how the shape to be indexed is read from GeoJSON, both from a bare geometry and from a
 * field of a row. Each table holds the expected outcome as text, either the shape written back as
 * GeoJSON or the displayed error, so accepted and refused inputs share one loop. Reading a row
 * adds two rules to reading a bare geometry: a missing value is no error, and an empty shape is
 * one.
 */
#include "core/engine/index/spatial/indexed_geometry.h"

#include <gtest/gtest.h>

#include "core/engine/store/geojson_field.h"

namespace dravino::engine::index::spatial {
namespace {

// Writing the shape back shows what was understood, not the input text: 1 returns as 1.0, and
// coordinates come before type whatever their order was.
std::string read(const char* geojson) {
  auto shape = indexed_geometry_from_geojson(JsonValue::parse(geojson));
  return shape ? json::render_json(store::shape_to_geojson(*shape)) : shape.error().display();
}

TEST(IndexedGeometry, ReadsOnlyBareGeometries) {
  struct Case {
    const char* geojson;
    const char* result;
  };
  // Several inputs break two rules, and the message shows which is checked first. An object with
  // coordinates alone is refused for its extensions, not its missing type, and the unknown type
  // "point" beside "kind" is reported as missing coordinates. The type name is looked at only once
  // both members are there.
  const Case cases[] = {
      {R"({"type":"Point","coordinates":[1,2]})", R"({"coordinates":[1.0,2.0],"type":"Point"})"},
      // No range, count or closure rule here.
      {R"({"type":"Point","coordinates":[200,-95]})", R"({"coordinates":[200.0,-95.0],"type":"Point"})"},
      {R"({"type":"LineString","coordinates":[]})", R"({"coordinates":[],"type":"LineString"})"},
      {R"({"type":"Polygon","coordinates":[[[0,0],[1,1]]]})", R"({"coordinates":[[[0.0,0.0],[1.0,1.0]]],"type":"Polygon"})"},
      {R"("Point")", R"(InvalidInput("indexed geometry must be a GeoJSON object"))"},
      {R"({"type":"Point","coordinates":[1,2],"bbox":[]})", R"(InvalidInput("indexed geometry extensions are unsupported"))"},
      {R"({"coordinates":[1,2]})", R"(InvalidInput("indexed geometry extensions are unsupported"))"},
      {R"({"type":"point","kind":[1,2]})", R"(InvalidInput("indexed geometry requires coordinates"))"},
      {R"({"kind":"Point","coordinates":[1,2]})", R"(InvalidInput("indexed geometry requires a type"))"},
      {R"({"type":null,"coordinates":[1,2]})", R"(InvalidInput("indexed geometry requires a type"))"},
      {R"({"type":"point","coordinates":[1,2]})", R"(InvalidInput("unsupported indexed geometry type"))"},
      {R"({"type":"GeometryCollection","coordinates":[]})", R"(InvalidInput("unsupported indexed geometry type"))"},
      {R"({"type":"Point","coordinates":[1,2,3]})",
       R"(InvalidInput("indexed geometry coordinates: invalid length 3, expected fewer elements in array"))"},
      {R"({"type":"MultiPoint","coordinates":{}})",
       R"(InvalidInput("indexed geometry coordinates: invalid type: map, expected a sequence"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.geojson), c.result) << c.geojson;
}

TEST(IndexedGeometry, OfARowNoneWhenAbsentAndNeverEmpty) {
  struct Case {
    const char* row;
    const char* result;
  };
  // A row that is not an object, a row without the field and a null field all give none. The empty
  // line that the bare reader accepts is refused here, and so is a MultiPolygon whose one ring
  // holds no position.
  const Case cases[] = {
      {R"([1])", "none"},
      {R"({"h":{"type":"Point","coordinates":[1,2]}})", "none"},
      {R"({"g":null})", "none"},
      {R"({"g":{"type":"Point","coordinates":[1,2]}})", R"({"coordinates":[1.0,2.0],"type":"Point"})"},
      {R"({"g":{"type":"LineString","coordinates":[]}})", R"(InvalidInput("indexed geometry must not be empty"))"},
      {R"({"g":{"type":"MultiPolygon","coordinates":[[[]]]}})",
       R"(InvalidInput("indexed geometry must not be empty"))"},
      {R"({"g":[1,2]})", R"(InvalidInput("indexed geometry must be a GeoJSON object"))"},
  };
  for (const auto& c : cases) {
    auto shape = indexed_geometry_of_row(JsonValue::parse(c.row), "g");
    // The result has two layers, an error or an optional shape, so the error must be ruled out
    // before the optional is looked into.
    const std::string result = !shape   ? shape.error().display()
                               : *shape ? json::render_json(store::shape_to_geojson(**shape))
                                        : "none";
    EXPECT_EQ(result, c.result) << c.row;
  }
}

}  // namespace
}  // namespace dravino::engine::index::spatial
