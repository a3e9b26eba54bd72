// The key a scalar index files for a row's stored field, against the key
// upkeep derives from the row's document: the same bytes and the same
// refusal for every pairing of index kind, expression and column kind.
#include "core/engine/index/scalar/scalar_postings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"

namespace dravino::engine::index::scalar {
namespace {

using store::Kind;
using store::ScalarField;

catalog::IndexDescriptor index_over(Kind kind, std::optional<catalog::IndexExpression> expression) {
  catalog::IndexDescriptor descriptor;
  descriptor.id = 5;
  descriptor.family = catalog::IndexFamily::Scalar;
  descriptor.field = "f";
  descriptor.kind = kind;
  descriptor.expression = std::move(expression);
  return descriptor;
}

std::string shown(const Result<std::vector<uint8_t>>& key) {
  return key ? testing::to_hex(*key) : key.error().display();
}

TEST(ScalarFieldKey, KeysAFieldAsUpkeepKeysTheDocumentItReadsAs) {
  const std::string long_text(1025, 'a');
  const std::string long_capitals(1025, 'A');
  const auto lower = catalog::IndexExpression::lower();
  const auto member = catalog::IndexExpression::json_member("a");
  struct Case {
    Kind index;
    std::optional<catalog::IndexExpression> expression;
    Kind column;
    ScalarField field;
  };
  const Case cases[] = {
      {Kind::Int, std::nullopt, Kind::Int, int64_t{-7}},
      {Kind::Int, std::nullopt, Kind::Int, store::NullField{}},
      {Kind::Int, std::nullopt, Kind::Int, store::MissingField{}},
      {Kind::Real, std::nullopt, Kind::Int, int64_t{3}},  // a whole number keys as a Real
      {Kind::Int, std::nullopt, Kind::Real, 3.0},         // a Real never keys as an Int
      {Kind::Real, std::nullopt, Kind::Real, -0.0},
      {Kind::Real, std::nullopt, Kind::Real, 2.5},
      {Kind::Bool, std::nullopt, Kind::Bool, true},
      {Kind::Bool, std::nullopt, Kind::Text, std::string_view("true")},
      {Kind::Text, std::nullopt, Kind::Text, std::string_view("a\0b", 3)},
      {Kind::Text, std::nullopt, Kind::Text, std::string_view(long_text)},
      {Kind::Text, std::nullopt, Kind::Int, int64_t{5}},
      {Kind::Text, lower, Kind::Text, std::string_view("ÀB ΟΔΟΣ")},
      {Kind::Text, lower, Kind::Text, std::string_view(long_capitals)},
      {Kind::Text, lower, Kind::Text, store::NullField{}},
      {Kind::Text, lower, Kind::Text, store::MissingField{}},
      {Kind::Int, lower, Kind::Text, std::string_view("7")},
      {Kind::Text, lower, Kind::Int, int64_t{7}},
      {Kind::Text, member, Kind::Text, std::string_view("x")},
      {Kind::Text, member, Kind::Text, store::MissingField{}},
  };
  for (const Case& c : cases) {
    const catalog::IndexDescriptor descriptor = index_over(c.index, c.expression);
    JsonValue document = JsonValue::object();
    if (!std::holds_alternative<store::MissingField>(c.field)) document["f"] = store::scalar_json(c.field);
    std::vector<uint8_t> key = {0xEE};
    auto from_field = scalar_field_key(descriptor, c.column, c.field, key);
    const Result<std::vector<uint8_t>> field_key =
        from_field ? Result<std::vector<uint8_t>>(key) : std::unexpected(from_field.error());
    EXPECT_EQ(shown(field_key), shown(scalar_index_value(descriptor, document))) << document.dump();
  }
}

// A posting is the tag, the index id, the scalar key and the row's sequence,
// each integer as wide as it needs; the prefix stops before the sequence,
// and a key written over a longer one keeps none of its bytes.
TEST(ScalarPostingKey, LaysOutTagIndexScalarKeyAndSequence) {
  struct Case {
    uint64_t index;
    const char* scalar_key;
    uint64_t sequence;
    const char* prefix;
    const char* posting;
  };
  const Case cases[] = {
      {0, "", 0, "70 81 00", "70 81 00 81 00"},
      {5, "04 61 00 00", 1, "70 81 05 04 61 00 00", "70 81 05 04 61 00 00 81 01"},
      {256, "00", UINT64_MAX, "70 82 01 00 00", "70 82 01 00 00 88 FF FF FF FF FF FF FF FF"},
      {UINT64_MAX, "02 80 00 00 00 00 00 00 07", uint64_t{1} << 40,
       "70 88 FF FF FF FF FF FF FF FF 02 80 00 00 00 00 00 00 07",
       "70 88 FF FF FF FF FF FF FF FF 02 80 00 00 00 00 00 00 07 86 01 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> scalar_key = testing::from_hex(c.scalar_key);
    EXPECT_EQ(testing::to_hex(scalar_posting_prefix(c.index, scalar_key)), c.prefix);
    EXPECT_EQ(testing::to_hex(scalar_posting_key(c.index, scalar_key, c.sequence)), c.posting);
    std::vector<uint8_t> written(40, 0xEE);
    write_scalar_posting_key(written, c.index, scalar_key, c.sequence);
    EXPECT_EQ(testing::to_hex(written), c.posting);
  }
}

}  // namespace
}  // namespace dravino::engine::index::scalar
