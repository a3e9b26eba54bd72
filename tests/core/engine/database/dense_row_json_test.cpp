#include "core/engine/database/dense_row_json.h"

#include <gtest/gtest.h>

#include "core/engine/catalog/key_space.h"
#include "support/bytes.h"
#include "support/random_row.h"
#include "support/row_store.h"

namespace dravino::engine::database {
namespace {

using testing::from_hex;

const store::Layout kLayout{
    {{"__zq_key", store::Kind::Text}, {"n", store::Kind::Int}, {"v", store::Kind::vector(2)}, {"g", store::Kind::Geo}},
    5};

class DenseRowJson : public ::testing::Test {
 protected:
  // Encodes `entity` as the row of entity `sequence`, storing its sidecars.
  std::vector<uint8_t> store_row(uint64_t sequence, const char* entity) {
    auto row = store::encode_dense_row(kLayout, JsonValue::parse(entity));
    EXPECT_TRUE(row) << row.error().message;
    rows_.put_sidecars(id(sequence), row->sidecars);
    return row->bytes;
  }
  static store::EntityId id(uint64_t sequence) { return {sequence, store::CollectionId{9}}; }
  std::string decoded(uint64_t sequence, std::span<const uint8_t> row, bool vectors = true) {
    auto r = decode_dense_row_json(rows_.store(), kLayout, id(sequence), row, vectors, nullptr);
    if (!r) return r.error().display();
    return r->key + " " + json::render_json(r->document);
  }

  testing::RowStore rows_;
};

TEST_F(DenseRowJson, DocumentWithoutKeyWithVectorsAndGeoJson) {
  const auto row = store_row(1, R"({"__zq_key":"k1","n":null,"v":[0.5,-2],"g":{"type":"Point","coordinates":[1,2]}})");
  EXPECT_EQ(decoded(1, row), R"(k1 {"g":{"coordinates":[1.0,2.0],"type":"Point"},"n":null,"v":[0.5,-2.0]})");
  EXPECT_EQ(decoded(1, row, false), R"(k1 {"g":{"coordinates":[1.0,2.0],"type":"Point"},"n":null})");

  std::vector<store::VectorSidecar> sidecars;
  ASSERT_TRUE(decode_dense_row_json(rows_.store(), kLayout, id(1), row, false, &sidecars));
  ASSERT_EQ(sidecars.size(), 1u);
  EXPECT_EQ(sidecars[0].ordinal, 2u);
  EXPECT_EQ(testing::to_hex(sidecars[0].lanes), "00 00 00 3F 00 00 00 C0");
}

TEST_F(DenseRowJson, Refusals) {
  // The key column Null or Absent.
  EXPECT_EQ(decoded(2, from_hex("15 01 00")), R"(Corrupt("missing external key"))");
  EXPECT_EQ(decoded(2, from_hex("15 00 00")), R"(Corrupt("missing external key"))");
  // A vector without its sidecar is refused whether or not vectors are asked for.
  const auto orphan = store_row(3, R"({"__zq_key":"k","v":[1,2]})");
  ASSERT_TRUE(rows_.store().remove(catalog::vector_sidecar_key(9, 3, 2)));
  EXPECT_EQ(decoded(3, orphan), R"(Corrupt("missing vector sidecar"))");
  EXPECT_EQ(decoded(3, orphan, false), R"(Corrupt("missing vector sidecar"))");
  // Sidecars that do not hold the column's vector.
  struct Case {
    const char* lanes;
    const char* error;
  };
  const Case cases[] = {
      {"00 00 80 3F", R"(Corrupt("vector byte length"))"},
      {"00 00 80 3F 00 00 80 3F 00", R"(Corrupt("vector byte length"))"},
      {"00 00 80 3F 00 00 C0 7F", R"(Corrupt("nonfinite vector"))"},
      {"00 00 80 FF 00 00 80 3F", R"(Corrupt("nonfinite vector"))"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(rows_.store().put(catalog::vector_sidecar_key(9, 3, 2), from_hex(c.lanes)));
    EXPECT_EQ(decoded(3, orphan, false), c.error) << c.lanes;
  }
  // Row decoding messages are Corrupt too.
  EXPECT_EQ(decoded(4, from_hex("18 01 6B")), R"(Corrupt("wrong layout"))");
}

// The removal's read checks the row as the whole decode does: the same key
// and sidecars from a sound row, the same refusal from a damaged one.
TEST_F(DenseRowJson, KeyReadAgreesWithTheWholeDecode) {
  const auto whole = store_row(1, R"({"__zq_key":"k1","n":7,"v":[0.5,-2],"g":{"type":"Point","coordinates":[1,2]}})");
  const auto orphan = store_row(3, R"({"__zq_key":"k3","v":[1,2]})");
  ASSERT_TRUE(rows_.store().remove(catalog::vector_sidecar_key(9, 3, 2)));
  struct Case {
    uint64_t sequence;
    std::vector<uint8_t> row;
  };
  const Case cases[] = {
      {1, whole},
      {2, store_row(2, R"({"__zq_key":"k2","n":null,"extra":{"a":[1]}})")},
      {3, orphan},
      {4, from_hex("15 01 00")},           // the key column Null
      {4, from_hex("18 01 6B")},           // another layout's id
      {4, from_hex("15 02 00 01 FF")},     // a key that is not UTF-8
      {4, from_hex("17 02 00 01 6B 08")},  // extras cut short
      {4, from_hex("15 02 00 01 6B 00")},  // trailing bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::to_hex(c.row));
    std::vector<store::VectorSidecar> full_sidecars;
    auto full = decode_dense_row_json(rows_.store(), kLayout, id(c.sequence), c.row, false, &full_sidecars);
    std::vector<store::VectorSidecar> key_sidecars;
    auto key = decode_dense_row_key(rows_.store(), kLayout, id(c.sequence), c.row, &key_sidecars);
    ASSERT_EQ(full.has_value(), key.has_value());
    EXPECT_EQ(key.has_value(), c.sequence < 3) << "sequences 3 and 4 hold damage";
    if (!full) {
      EXPECT_EQ(key.error().display(), full.error().display());
      continue;
    }
    EXPECT_EQ(*key, full->key);
    EXPECT_EQ(key_sidecars, full_sidecars);
  }
}

// A rewrite's read of some columns reads the same members and refuses the
// same rows with the same messages whether its columns are read without
// JSON (key and columns all Bool, Int, Real or Text) or as JSON, and its
// members are the whole decode's; the document and scratch it reuses from
// row to row keep nothing of an earlier row of the same slots.
TEST(DenseRowColumns, ScalarAndJsonReadsAgree) {
  testing::RandomRows random(4417);
  JsonValue scalar_document = JsonValue::object();
  JsonValue json_document = JsonValue::object();
  ColumnReadScratch scratch;
  size_t scalar_reads = 0;
  auto check = [&](const store::Layout& layout, const ColumnSlots& slots, std::span<const uint8_t> row) {
    SCOPED_TRACE(testing::to_hex(row));
    ColumnSlots json_slots = slots;
    json_slots.scalars.reset();
    auto by_scalars = read_dense_row_columns(layout, slots, row, scratch, scalar_document);
    auto by_json = read_dense_row_columns(layout, json_slots, row, scratch, json_document);
    ASSERT_EQ(by_scalars.has_value(), by_json.has_value());
    if (!by_json) {
      EXPECT_EQ(by_scalars.error().display(), by_json.error().display());
      return;
    }
    ASSERT_EQ(*by_scalars, *by_json);
    if (!*by_json) return;
    EXPECT_EQ(scalar_document, json_document);
    scalar_reads += slots.scalars ? 1 : 0;
    auto whole = store::decode_row_document(layout, row);
    ASSERT_TRUE(whole);
    JsonValue expected = JsonValue::object();
    for (const size_t c : slots.wanted) {
      const auto member = whole->document.find(layout.columns[c].name);
      if (member != whole->document.end()) expected[layout.columns[c].name] = *member;
    }
    expected[catalog::KEY_COLUMN] = whole->document.at(catalog::KEY_COLUMN);
    EXPECT_EQ(json_document, expected);
  };
  for (int round = 0; round < 300; ++round) {
    const store::Layout layout = random.layout(6);
    std::vector<size_t> wanted;
    for (size_t c = 1; c < layout.columns.size(); ++c) {
      if (!layout.columns[c].kind.is_vector() && random.rng()() % 2 == 0) wanted.push_back(c);
    }
    const ColumnSlots slots = column_slots(layout, wanted);
    scalar_document = JsonValue::object();
    json_document = JsonValue::object();
    auto row = store::encode_dense_row(layout, random.entity(layout));
    ASSERT_TRUE(row);
    const std::vector<uint8_t>& bytes = row->bytes;
    check(layout, slots, bytes);
    for (size_t cut = 0; cut < bytes.size(); ++cut) check(layout, slots, std::span(bytes).first(cut));
    for (int flip = 0; flip < 8; ++flip) {
      auto flipped = bytes;
      flipped[random.rng()() % flipped.size()] ^= static_cast<uint8_t>(1u << (random.rng()() % 8));
      check(layout, slots, flipped);
    }
  }
  EXPECT_GT(scalar_reads, 20u);
}

}  // namespace
}  // namespace dravino::engine::database
