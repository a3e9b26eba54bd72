/*
 * Checks how the field of a stored row is turned into what an index compares: a scalar key, a JSON
 * value, a point, a geometry or an external key. Each test is built on fields that are missing,
 * null, JSON or a vector, and compares results and errors as text, so one table can hold both.
 * Missing and null are ordinary inputs for the scalar, JSON, point and geometry readers, while a
 * field of the wrong shape gives an error that names the reader. Expected scalar keys are made
 * with the store's own encoder, except where bytes are spelled out.
 */
#include "core/engine/query/index_field_values.h"

#include <gtest/gtest.h>

#include "core/engine/store/scalar_key.h"
#include "support/bytes.h"

namespace dravino::engine::query {
namespace {

using catalog::IndexExpression;
using query::KeyBound;
using query::ScalarKeyRange;
using testing::from_hex;
using testing::to_hex;

// The result is dereferenced unchecked, so the value must be one that the kind can encode.
std::vector<uint8_t> key_of(const store::Kind& kind, JsonValue value) {
  return *store::ScalarKey::encode_value(kind, &value);
}

store::FieldValue json(const char* text) { return JsonValue::parse(text); }

// The index views in the tables hold the addresses of these expressions, so they live at namespace
// scope and outlast every table.
const IndexExpression kPrice = IndexExpression::json_member("price");
const IndexExpression kLower = IndexExpression::lower();
// The wrong sort of field for the readers here, used to reach their Corrupt errors.
const store::FieldValue kVector = store::VectorField{2, 3};

// Gives an error's display text, true or false, or the bytes in hex. The choice by type must be
// made at compile time, because to_hex is meant for bytes and not for a bool.
template <typename T>
std::string shown(const Result<T>& r) {
  if (!r) return r.error().display();
  if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else {
    return to_hex(*r);
  }
}

TEST(IndexFieldValues, ScalarPredicatesOnRowFields) {
  // Unbounded on both sides, yet it does not match a null or missing field; those have range kinds
  // of their own.
  const ScalarKeyRange everything = ScalarKeyRange::Range{KeyBound::unbounded(), KeyBound::unbounded()};
  const ScalarKeyRange from_one =
      ScalarKeyRange::Range{KeyBound::included(key_of(store::Kind::Int, 1u)), KeyBound::unbounded()};
  struct Case {
    store::FieldValue field;
    ScalarIndexView index;
    ScalarKeyRange range;
    const char* result;
  };
  // Null and Missing are told apart: each range matches only its own field. An Empty range answers
  // false even for a vector, without the Corrupt error that the other ranges give. A JSON member
  // that is an array has no scalar form and becomes the null key 00, which the unbounded range
  // does accept, unlike a field that is null itself.
  const Case cases[] = {
      {store::MissingField{}, {store::Kind::Int}, everything, "false"},
      {store::NullField{}, {store::Kind::Int}, everything, "false"},
      {store::NullField{}, {store::Kind::Int}, ScalarKeyRange::Null{}, "true"},
      {store::MissingField{}, {store::Kind::Int}, ScalarKeyRange::Null{}, "false"},
      {store::MissingField{}, {store::Kind::Int}, ScalarKeyRange::Missing{}, "true"},
      {store::NullField{}, {store::Kind::Int}, ScalarKeyRange::Missing{}, "false"},
      {json("0"), {store::Kind::Int}, ScalarKeyRange::Null{}, "false"},
      {kVector, {store::Kind::Int}, ScalarKeyRange::Empty{}, "false"},
      {json("5"), {store::Kind::Int}, from_one, "true"},
      {json("-5"), {store::Kind::Int}, from_one, "false"},
      {json("5"), {store::Kind::Int}, ScalarKeyRange::Exact{key_of(store::Kind::Int, 5u)}, "true"},
      {json("3"), {store::Kind::Real}, ScalarKeyRange::Exact{key_of(store::Kind::Real, 3.0)}, "true"},
      {json(R"("ÀbC")"), {store::Kind::Text, &kLower}, ScalarKeyRange::Exact{key_of(store::Kind::Text, "àbc")}, "true"},
      {json(R"({"price":5})"),
       {store::Kind::Text, &kPrice},
       ScalarKeyRange::Exact{key_of(store::Kind::Text, "5")},
       "true"},
      {json(R"({"price":[1]})"),
       {store::Kind::Text, &kPrice},
       everything,
       "true"},  // the null key 00 is in every range
      {kVector, {store::Kind::Int}, everything, R"(Corrupt("scalar index field is a historical vector"))"},
      {kVector,
       {store::Kind::Int},
       ScalarKeyRange::Exact{{0x00}},
       R"(Corrupt("scalar index field is a historical vector"))"},
      {json("3.5"),
       {store::Kind::Int},
       everything,
       R"(Corrupt("indexed scalar row value: scalar i64 value required"))"},
  };
  // Starts with a stray byte and is passed to each case in turn. If old contents stayed in front
  // of a new key, the Exact cases would no longer match.
  std::vector<uint8_t> buffer = {0xEE};
  for (const auto& c : cases) {
    EXPECT_EQ(shown(scalar_filter_matches(c.field, c.index, c.range, buffer)), c.result);
  }
}

TEST(IndexFieldValues, ScalarKeysOfRowFields) {
  struct Case {
    store::FieldValue field;
    ScalarIndexView index;
    const char* result;
  };
  // Missing, null, an absent member and a member that is not a scalar all give 00, so the key
  // alone cannot tell them apart. The real 3 has the double bits 40 08 followed by zeros; the key
  // sets the top bit, giving C0 08, after the leading 03. The text "5" is 35 between a leading 04
  // and a closing 00 00.
  const Case cases[] = {
      {store::MissingField{}, {store::Kind::Int}, "00"},
      {store::NullField{}, {store::Kind::Text}, "00"},
      {json(R"({"price":5})"), {store::Kind::Text, &kPrice}, "04 35 00 00"},
      {json(R"({"price":[1]})"), {store::Kind::Text, &kPrice}, "00"},
      {json(R"({"cost":5})"), {store::Kind::Text, &kPrice}, "00"},
      {json("3"), {store::Kind::Real}, "03 C0 08 00 00 00 00 00 00"},
      {json("true"), {store::Kind::Bool}, "01 01"},
      {kVector, {store::Kind::Text}, R"(Corrupt("scalar index field is a historical vector"))"},
      {json(R"("x")"), {store::Kind::Int}, R"(Corrupt("indexed scalar row value: scalar i64 value required"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(scalar_index_value(c.field, c.index)), c.result);
}

TEST(IndexFieldValues, JsonEqualityOfRowFields) {
  struct Case {
    store::FieldValue field;
    const char* value;
    const char* result;
  };
  // Numbers compare by value at any depth, so 1 equals 1.0 inside the array and the object, while
  // an extra member makes objects unequal.
  const Case cases[] = {
      {store::NullField{}, "null", "true"},
      {store::MissingField{}, "null", "false"},
      {store::NullField{}, "0", "false"},
      {json(R"([1,{"a":2}])"), R"([1.0,{"a":2.0}])", "true"},
      {json(R"({"a":1})"), R"({"a":1,"b":2})", "false"},
      {json("null"), "null", "true"},  // a stored Json null
      {kVector, "[1,2,3]", R"(Corrupt("JSON equality field is a historical vector"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(json_field_equals(c.field, JsonValue::parse(c.value))), c.result);
}

TEST(IndexFieldValues, PointsOfRowFields) {
  struct Case {
    store::FieldValue field;
    const char* result;
  };
  // Member order is free, but an additional member such as bbox is refused. The limits are
  // inclusive, as -180 and 90 show. Infinity and NaN are built directly because JSON text cannot
  // express them; infinity reports "must be finite", so that check comes before the range check.
  const Case cases[] = {
      {store::MissingField{}, "none"},
      {store::NullField{}, "none"},
      {json(R"({"type":"Point","coordinates":[-180,90]})"), "-180 90"},
      {json(R"({"coordinates":[1.5,2],"type":"Point"})"), "1.5 2"},
      {kVector, R"(Corrupt("spatial point field is a historical vector"))"},
      {json("[1,2]"), R"(Corrupt("indexed point is not an object"))"},
      {json(R"({"type":"Point","coordinates":[1,2],"bbox":[]})"), R"(Corrupt("indexed point is not a GeoJSON Point"))"},
      {json(R"({"type":"LineString","coordinates":[1,2]})"), R"(Corrupt("indexed point is not a GeoJSON Point"))"},
      {json(R"({"type":"Point","coords":[1,2]})"), R"(Corrupt("indexed point is not a GeoJSON Point"))"},
      {json(R"({"type":"Point","coordinates":[10]})"), R"(Corrupt("indexed point coordinate count"))"},
      {json(R"({"type":"Point","coordinates":{}})"), R"(Corrupt("indexed point coordinate count"))"},
      {json(R"({"type":"Point","coordinates":["a",20]})"), R"(Corrupt("indexed point longitude"))"},
      {json(R"({"type":"Point","coordinates":[20,null]})"), R"(Corrupt("indexed point latitude"))"},
      {json(R"({"type":"Point","coordinates":[200,20]})"), R"(Corrupt("longitude is outside [-180, 180]"))"},
      {json(R"({"type":"Point","coordinates":[20,-90.5]})"), R"(Corrupt("latitude is outside [-90, 90]"))"},
      {JsonValue{{"type", "Point"}, {"coordinates", {std::numeric_limits<double>::infinity(), 0.0}}},
       R"(Corrupt("longitude must be finite"))"},
      {JsonValue{{"type", "Point"}, {"coordinates", {0.0, std::numeric_limits<double>::quiet_NaN()}}},
       R"(Corrupt("latitude must be finite"))"},
  };
  for (const auto& c : cases) {
    auto p = point_field_value(c.field);
    // Three outcomes: an error, a success without a point, or the longitude followed by the
    // latitude.
    const std::string got = !p ? p.error().display() : !*p ? "none" : fmt::format("{} {}", (*p)->lon, (*p)->lat);
    EXPECT_EQ(got, c.result);
  }
}

TEST(IndexFieldValues, GeometriesOfRowFields) {
  EXPECT_EQ(geometry_field_value(store::MissingField{}).value(), std::nullopt);
  EXPECT_EQ(geometry_field_value(store::NullField{}).value(), std::nullopt);
  // A longitude of 300 is accepted here, though the point reader refuses 200: geometry coordinates
  // are not held to the longitude range.
  auto line = geometry_field_value(json(R"({"type":"LineString","coordinates":[[0,0],[300,1]]})"));
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, geometry::Shape(geometry::LineString{{{0, 0}, {300, 1}}}));
  EXPECT_EQ(geometry_field_value(kVector).error().display(),
            R"(Database(Corrupt("indexed geometry field is a historical vector")))");
  // Type names are case-sensitive, and an unknown one is InvalidInput, not Corrupt.
  EXPECT_EQ(geometry_field_value(json(R"({"type":"point","coordinates":[1,2]})")).error().display(),
            R"(Database(InvalidInput("unsupported indexed geometry type")))");
}

TEST(IndexFieldValues, ExternalKeysAgainstRawByteRanges) {
  // External keys are compared as raw bytes, with no leading kind byte or terminator: 62 is "b"
  // and 63 is "c". So "bzz", 62 7A 7A, lies inside the range, and "c" falls on the excluded end.
  const ScalarKeyRange b_to_c = ScalarKeyRange::Range{KeyBound::included(from_hex("62")), KeyBound::excluded(from_hex("63"))};
  EXPECT_EQ(shown(external_key_matches(json(R"("b")"), b_to_c)), "true");
  EXPECT_EQ(shown(external_key_matches(json(R"("bzz")"), b_to_c)), "true");
  EXPECT_EQ(shown(external_key_matches(json(R"("c")"), b_to_c)), "false");
  EXPECT_EQ(shown(external_key_matches(json(R"("b")"), ScalarKeyRange::Exact{from_hex("62")})), "true");
  // A row must have a string key, so a number or a null is an error here and not a plain mismatch.
  EXPECT_EQ(shown(external_key_matches(json("5"), b_to_c)), R"(Corrupt("row carries no external key"))");
  EXPECT_EQ(shown(external_key_matches(store::NullField{}, b_to_c)), R"(Corrupt("row carries no external key"))");
}

}  // namespace
}  // namespace dravino::engine::query
