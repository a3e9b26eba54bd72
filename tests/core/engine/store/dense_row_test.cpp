/*
 * Checks the dense row encoding byte for byte and that the readers get back what the encoder put
 * in. The table tests run a layout and a JSON entity through the encoded helper, which yields hex
 * or a refusal message and holds the encoder that skips the layout check to the same answer. The
 * round trip and wide layout tests read fields back and compare them, through same_field, with
 * what expected_field derives from the entity alone. Vector values leave the row as sidecars, so
 * the round trip stores those before it decodes the whole row.
 */
#include "core/engine/store/dense_row.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/engine/database/dense_row_json.h"
#include "core/engine/store/dense_row_reader.h"
#include "support/bytes.h"
#include "support/random_row.h"
#include "support/row_store.h"
#include "support/keyed_layout.h"
#include "support/random_json.h"

namespace dravino::engine::store {
namespace {

using testing::nested_arrays;

using testing::layout_of;

using testing::from_hex;
using testing::to_hex;

// The row's hex, or the encoder's message; for a layout that passes its
// check, the encoder that skips it must give the same answer.
std::string encoded(const Layout& layout, const JsonValue& entity) {
  auto row = encode_dense_row(layout, entity);
  // Hex and message share one string, so a case table can expect either, and an unwanted refusal
  // shows its message in the failure text.
  std::string answer = row ? to_hex(row->bytes) : row.error().message;
  // The second encoder takes a valid layout as its precondition, so a layout that fails the check
  // is judged by the first encoder alone.
  if (layout.validate()) {
    auto trusted = encode_dense_row_of_valid_layout(layout, entity);
    EXPECT_EQ(trusted ? to_hex(trusted->bytes) : trusted.error().message, answer) << entity.dump();
  }
  return answer;
}

// The header is a varint of the layout ID shifted left by two, with bit 0 for a bitmap and bit 1
// for extras: ID 7 with neither gives 1C. Next come 00, the width code of n, then 01 61, the key
// behind its length, and 05, the value of n.
TEST(DenseRow, WorkedRowsByteForByte) {
  const Layout vectors = layout_of(7, {{"n", Kind::Int}, {"v", Kind::vector(3)}});
  auto row = encode_dense_row(vectors, JsonValue::parse(R"({"__zq_key":"a","n":5,"v":[1,2,3]})"));
  // gtest evaluates the streamed text only when the assertion fails, so error() is not called on a
  // row that was encoded.
  ASSERT_TRUE(row) << row.error().message;
  EXPECT_EQ(to_hex(row->bytes), "1C 00 01 61 05");
  ASSERT_EQ(row->sidecars.size(), 1u);
  // Ordinals count the key as column 0, so v, second in the layout, has ordinal 2. Its lanes are
  // little-endian 32-bit floats: 1.0 is 00 00 80 3F.
  EXPECT_EQ(row->sidecars[0].ordinal, 2u);
  EXPECT_EQ(to_hex(row->sidecars[0].lanes), "00 00 80 3F 00 00 00 40 00 00 40 40");

  const Layout mixed = layout_of(1, {{"n", Kind::Int}, {"t", Kind::Text}});
  // Header 07 is 1 << 2 with both flags set. The bitmap 06 holds two bits a column from the low
  // end: 2 (Value) for the key, 1 (Null) for n and 0 (missing) for t. The width byte 00 stays
  // although n has no body, and the undeclared x comes last, inside a one-member object.
  EXPECT_EQ(encoded(mixed, JsonValue::parse(R"({"__zq_key":"k","n":null,"x":true})")),
            "07 06 00 01 6B 08 01 01 78 02");
}

TEST(DenseRow, HeaderBitmapWidthsAndBodies) {
  struct Case {
    Layout layout;
    const char* entity;
    const char* hex;
  };
  // Without an Int column these rows have no width area. The Json column holds a tagged value, 03
  // 01 03 for the number 3, while r given as the integer 3 is stored as the double 3.0.
  const Layout all_kinds = layout_of(1, {{"b", Kind::Bool}, {"j", Kind::Json}, {"p", Kind::Point}, {"r", Kind::Real}});
  // Int bodies are signed, big-endian and as short as the value allows, and the width code is the
  // byte count less one. Codes 7, 0 and 1 pack to 7 + (1 << 6), which is 47 hex. The value 128
  // takes 00 80, because a lone 80 would mean -128.
  const Layout three_ints = layout_of(1, {{"a", Kind::Int}, {"b", Kind::Int}, {"c", Kind::Int}});
  // The polygon's length byte 39 is 57 in decimal: one type byte, a four-byte ring count, a
  // four-byte point count and three points of 16 bytes.
  const Layout geo = layout_of(1, {{"g", Kind::Geo}});
  // In the last case UINT32_MAX shifted left by two fills 34 bits, and at seven bits a byte that
  // makes the five bytes FC FF FF FF 3F.
  const Case cases[] = {
      // Every field present, no extras: neither bitmap nor extras.
      {all_kinds, R"({"__zq_key":"k","b":true,"j":3,"p":{"type":"Point","coordinates":[1,-2]},"r":3})",
       "04 01 6B 01 03 01 03 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 C0 00 00 00 00 00 00 08 40"},
      // One undeclared member sets header bit 1 only.
      {all_kinds, R"({"__zq_key":"k","b":false,"j":"s","p":{"type":"Point","coordinates":[0,0]},"r":0.5,"z":null})",
       "06 01 6B 00 06 01 73 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 3F 08 01 01 7A 00"},
      // Only the key: a bitmap in which column 0 alone is Value; JSON null is the Null state.
      {all_kinds, R"({"__zq_key":"k","j":null})", "05 12 00 01 6B"},
      // Undeclared members in ascending name order.
      {layout_of(2, {}), R"({"b":1,"a":2,"__zq_key":"k"})", "0A 01 6B 08 02 01 61 03 01 02 01 62 03 01 01"},
      // Width codes 7, 0 and 1 straddle the first byte: bits 0-2, 3-5, 6-8.
      {three_ints, R"({"__zq_key":"k","a":-9223372036854775808,"b":-1,"c":128})",
       "04 47 00 01 6B 80 00 00 00 00 00 00 00 FF 00 80"},
      {three_ints, R"({"__zq_key":"k","a":9223372036854775807,"b":0,"c":-129})",
       "04 47 00 01 6B 7F FF FF FF FF FF FF FF 00 FF 7F"},
      // A Geo field holds its binary geometry behind a length; an open ring is accepted.
      {geo, R"({"__zq_key":"k","g":{"type":"LineString","coordinates":[]}})", "04 01 6B 05 02 00 00 00 00"},
      {geo, R"({"__zq_key":"k","g":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}})",
       "04 01 6B 39 03 01 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "F0 3F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 F0 3F"},
      // The largest layout id takes a 5-byte header.
      {layout_of(UINT32_MAX, {}), R"({"__zq_key":"k"})", "FC FF FF FF 3F 01 6B"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.layout, JsonValue::parse(c.entity)), c.hex) << c.entity;
}

// The width area takes 3k bits rounded up to whole bytes: three columns need 9 bits, so 2 bytes,
// and eight need 24, so 3. The entity sets no Int column, which shows that a missing one keeps its
// width code but adds no body.
TEST(DenseRow, WidthAreaHoldsThreeBitsPerIntColumn) {
  const size_t expected_bytes[] = {0, 1, 1, 2, 2, 2, 3, 3, 3};
  for (size_t k = 0; k < std::size(expected_bytes); ++k) {
    std::vector<Column> columns;
    for (size_t j = 0; j < k; ++j) columns.push_back({"i" + std::to_string(j), Kind::Int});
    auto row = encode_dense_row(layout_of(1, columns), JsonValue{{"__zq_key", "k"}});
    ASSERT_TRUE(row);
    // Two bits for each column and one more pair for the key, rounded up to bytes. With k = 0
    // nothing is missing, so there is no bitmap. For k = 3 the row is 1 + 1 + 2 + 2 = 6 bytes, the
    // final 2 being the key and its length.
    const size_t bitmap = k == 0 ? 0 : (k + 1 + 3) / 4;
    EXPECT_EQ(row->bytes.size(), 1 + bitmap + expected_bytes[k] + 2) << k << " Int columns";
  }
}

TEST(DenseRow, RefusalsNameTheEarliestBadField) {
  struct Case {
    Layout layout;
    JsonValue entity;
    const char* message;
  };
  // The order of the columns matters to the last case: i stands before b here, although b comes
  // first by name, so the message about i must win.
  const Layout typed = layout_of(1, {{"i", Kind::Int}, {"r", Kind::Real}, {"b", Kind::Bool}, {"t", Kind::Text},
                                     {"j", Kind::Json}, {"g", Kind::Geo}, {"p", Kind::Point}, {"v", Kind::vector(3)}});
  // The key is valid in each entity built here, which leaves the named member as the sole fault. A
  // name outside the layout, such as zz, takes the path for extras.
  auto with = [](const char* name, JsonValue v) {
    return JsonValue{{"__zq_key", "k"}, {name, std::move(v)}};
  };
  // A well-formed geometry, so the p case fails because it is not a point and not because of its
  // coordinates.
  const JsonValue line = JsonValue::parse(R"({"type":"LineString","coordinates":[[0,0],[1,1]]})");
  // Several values sit just past a limit: 1 << 63 is one more than the largest int64, and 1e39 is
  // a finite double but too large for a 32-bit float lane. Faults in UTF-8 are also caught in the
  // name of an undeclared member.
  const Case cases[] = {
      {typed, JsonValue::array(), "entity must be an object"},
      {layout_of(uint64_t{1} << 32, {}), JsonValue{{"__zq_key", "k"}}, "layout ID domain"},
      {layout_of(1, {{"a", Kind::Int}, {"a", Kind::Text}}), JsonValue::object(), "duplicate field"},
      {typed, with("i", uint64_t{1} << 63), "expected signed integer"},
      {typed, with("i", 3.0), "expected signed integer"},
      {typed, with("i", "3"), "expected signed integer"},
      {typed, with("r", "3"), "expected finite real"},
      {typed, with("r", std::numeric_limits<double>::infinity()), "expected finite real"},
      {typed, with("b", 1u), "expected bool"},
      {typed, with("t", 1u), "expected text"},
      {typed, with("t", "\xFF"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {typed, with("j", nested_arrays(66)), "nesting limit"},
      {typed, with("g", JsonValue::parse(R"({"type":"Point","coordinates":[181,0]})")), "coordinate range"},
      {typed, with("p", line), "expected point geometry"},
      {typed, with("p", JsonValue::parse(R"({"type":"Point","coordinates":[1]})")),
       "invalid length 1, expected an array of length 2"},
      {typed, with("v", JsonValue::parse("[1,2]")), "vector dimensions"},
      {typed, with("v", JsonValue::parse(R"([1,"a",3])")), "vector coordinate"},
      {typed, with("v", JsonValue::parse("[1e39,0,0]")), "nonfinite vector"},
      {typed, with("v", JsonValue::object()), "expected vector array"},
      {typed, with("zz", nested_arrays(65)), "nesting limit"},
      {typed, with("\xC3", 1u), "incomplete utf-8 byte sequence from index 0"},
      {typed, with("zz", "abcdefgh\xE2\x82"), "incomplete utf-8 byte sequence from index 8"},
      {typed, with("t", "abcdefghij\xFF"), "invalid utf-8 sequence of 1 bytes from index 10"},
      // Two bad fields: the earlier column speaks, and extras come last.
      {typed, JsonValue{{"__zq_key", "k"}, {"a", nested_arrays(70)}, {"b", 1u}, {"i", 1.5}}, "expected signed integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.layout, c.entity), c.message) << c.entity.dump();
  // 64 nested levels below an extras member are still within the limit.
  EXPECT_TRUE(encode_dense_row(typed, with("zz", nested_arrays(64))));
}

// The field a decoder must find for `name` in a row encoded from `entity`.
FieldValue expected_field(const Layout& layout, const JsonValue& entity, const std::string& name) {
  // Works from the layout and the entity without touching row bytes, so a mistake in the encoder
  // cannot hide in the expectation.
  const auto member = entity.find(name);
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (layout.columns[i].name != name) continue;
    // Missing and null are settled before the kind is looked at, so a vector column that is absent
    // or null gives no VectorField.
    if (member == entity.end()) return MissingField{};
    if (member->is_null()) return NullField{};
    // Only the place and the dimension are expected, not the lanes. The place counts from 0
    // without the key, unlike the sidecar ordinal, which is 2 for the column at index 1 in the
    // first test.
    if (layout.columns[i].kind.is_vector()) return VectorField{i, layout.columns[i].kind.dimension()};
    return *member;
  }
  // Names outside the layout end up here: the extras, and the key too when a caller asks for it.
  if (member == entity.end()) return MissingField{};
  if (member->is_null()) return NullField{};
  return *member;
}

// Compares two field results by alternative first and by content second. The index check has to
// come first, because std::get throws when b holds another alternative than a. JSON values go
// through json_values_equal and the other alternatives through ==.
bool same_field(const FieldValue& a, const FieldValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* v = std::get_if<JsonValue>(&a)) return json::json_values_equal(*v, std::get<JsonValue>(b));
  return a == b;
}

TEST(DenseRow, RandomEntitiesRoundTrip) {
  // The fixed seed gives the same layouts and entities on each run, so a failure can be repeated.
  testing::RandomRows random(1601);
  testing::RowStore rows;
  for (uint64_t sequence = 1; sequence <= 400; ++sequence) {
    const Layout layout = random.layout();
    const JsonValue entity = random.entity(layout);
    auto row = encode_dense_row(layout, entity);
    ASSERT_TRUE(row) << entity.dump() << ": " << row.error().message;
    const EntityId id{sequence, CollectionId{3}};
    // The row bytes carry no lanes, so the sidecars go into the store under the same id that the
    // decoder is given below. A new sequence each round keeps the rows apart.
    rows.put_sidecars(id, row->sidecars);

    std::vector<VectorSidecar> sidecars;
    auto decoded = database::decode_dense_row_json(rows.store(), layout, id, row->bytes, true, &sidecars);
    ASSERT_TRUE(decoded) << entity.dump() << ": " << decoded.error().display();
    JsonValue expected = entity;
    // The decoder returns the key in a field of its own, so the expected document must not contain
    // it.
    expected.erase("__zq_key");
    EXPECT_EQ(decoded->key, entity["__zq_key"].get<std::string>());
    EXPECT_TRUE(json::json_values_equal(decoded->document, expected))
        << json::render_json(decoded->document) << " != " << json::render_json(expected);
    EXPECT_EQ(decoded->id, id);
    EXPECT_EQ(sidecars, row->sidecars);

    // Walking the entity's members covers the key and the extras, which the loop over the layout's
    // columns below does not reach.
    for (const auto& [name, value] : entity.items()) {
      auto fast = read_row_field(layout, row->bytes, name);
      ASSERT_TRUE(fast) << name << ": " << fast.error().display();
      EXPECT_TRUE(same_field(*fast, expected_field(layout, entity, name))) << name << " of " << entity.dump();
    }
    // Walking the layout instead brings in columns the entity lacks, for which the full reader
    // must answer MissingField.
    for (const Column& c : layout.columns) {
      auto full = read_row_field_full(layout, row->bytes, c.name);
      ASSERT_TRUE(full) << c.name << ": " << full.error().message;
      EXPECT_TRUE(same_field(*full, expected_field(layout, entity, c.name))) << c.name << " of " << entity.dump();
    }
  }
}

// Layouts around the count whose fields the encoder places on the stack, up
// to the most columns a layout may hold, all Int: every column set or left
// out as asked reads back as written, each through its width code, and a
// member beside them stays an extra.
TEST(DenseRow, WideLayoutsKeepEveryColumn) {
  for (size_t k : {31, 32, 33, 255}) {
    std::vector<Column> columns;
    JsonValue entity{{"__zq_key", "k"}};
    // The cast comes before the shift, so the shift keeps the sign and shortens the number. For j
    // = 0 nothing is shifted off and the value needs eight bytes; for j = 9 the shift is 63 and
    // the value is 0, which fits in one.
    for (size_t j = 0; j < k; ++j) {
      columns.push_back({"c" + std::to_string(j), Kind::Int});
      // Widths of one to eight bytes, so that the codes take every value
      // and every place in the width area's bytes.
      const auto value = static_cast<int64_t>((j + 1) * 0x9E3779B97F4A7C15ull) >> (j * 7 % 64);
      // Columns 1, 4, 7 and so on are left out, so missing fields lie between set ones and the
      // reader has to pass over them.
      if (j % 3 != 1) entity["c" + std::to_string(j)] = value;
    }
    entity["extra"] = "beside the columns";
    const Layout layout = layout_of(1, columns);
    auto row = encode_dense_row(layout, entity);
    ASSERT_TRUE(row) << k << ": " << row.error().message;
    // The extra turn at j == k reads the undeclared member, which lies behind the bodies of the
    // columns.
    for (size_t j = 0; j <= k; ++j) {
      const std::string name = j < k ? "c" + std::to_string(j) : "extra";
      auto field = read_row_field(layout, row->bytes, name);
      ASSERT_TRUE(field) << name;
      EXPECT_TRUE(same_field(*field, expected_field(layout, entity, name))) << k << " columns, " << name;
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
