#include "core/engine/store/dense_row_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "core/engine/store/scalar_key.h"
#include "support/bytes.h"
#include "support/random_row.h"
#include "support/keyed_layout.h"

namespace dravino::engine::store {
namespace {

using testing::layout_of;

using testing::from_hex;
using testing::to_hex;

std::vector<uint8_t> row_of(const Layout& layout, const char* entity) {
  auto row = encode_dense_row(layout, JsonValue::parse(entity));
  EXPECT_TRUE(row) << row.error().message;
  return row ? row->bytes : std::vector<uint8_t>{};
}

// The field as text: its JSON, Missing, Null or Vector(ordinal, dimension);
// or the message.
std::string shown(const RecordResult<FieldValue>& field) {
  if (!field) return field.error().message;
  if (const auto* v = std::get_if<JsonValue>(&*field)) return json::render_json(*v);
  if (std::holds_alternative<MissingField>(*field)) return "Missing";
  if (std::holds_alternative<NullField>(*field)) return "Null";
  const auto& vector = std::get<VectorField>(*field);
  return "Vector(" + std::to_string(vector.ordinal) + ", " + std::to_string(vector.dimension) + ")";
}

std::string fast(const Layout& layout, std::span<const uint8_t> row, std::string_view name) {
  auto field = read_row_field(layout, row, name);
  if (!field) return field.error().display();
  return shown(*field);
}

std::string full(const Layout& layout, std::span<const uint8_t> row, std::string_view name) {
  return shown(read_row_field_full(layout, row, name));
}

TEST(DenseRowReader, FastPathStopsAtTheNamedField) {
  const Layout layout = layout_of(1, {{"t", Kind::Text}, {"b", Kind::Bool}});
  auto damaged = row_of(layout, R"({"__zq_key":"k","t":"x","b":true})");
  damaged.back() = 0x02;
  EXPECT_EQ(fast(layout, damaged, "t"), "\"x\"");
  EXPECT_EQ(fast(layout, damaged, "b"), "Corrupt(\"dense-v3 row: boolean encoding\")");
  EXPECT_EQ(full(layout, damaged, "t"), "boolean encoding");
  EXPECT_EQ(fast(layout, damaged, "nope"), "Corrupt(\"dense-v3 row: boolean encoding\")");

  auto trailing = row_of(layout, R"({"__zq_key":"k","t":"x","b":true})");
  trailing.push_back(0x00);
  EXPECT_EQ(fast(layout, trailing, "b"), "true");
  EXPECT_EQ(full(layout, trailing, "b"), "trailing bytes");

  // Column 2 in the invalid state 3, after the field asked for.
  const Layout ints = layout_of(1, {{"a", Kind::Int}, {"b", Kind::Bool}});
  const auto bad_state = from_hex("05 3A 00 01 6B 05");
  EXPECT_EQ(fast(ints, bad_state, "a"), "5");
  EXPECT_EQ(fast(ints, bad_state, "b"), "Corrupt(\"dense-v3 row: invalid field state\")");
  EXPECT_EQ(full(ints, bad_state, "a"), "invalid field state");
}

TEST(DenseRowReader, ReadsEveryStoredForm) {
  struct Case {
    Layout layout;
    const char* hex;
    const char* name;
    const char* field;
  };
  const Layout ints = layout_of(1, {{"n", Kind::Int}, {"m", Kind::Int}});
  const Layout json = layout_of(1, {{"j", Kind::Json}});
  const Layout vector = layout_of(1, {{"v", Kind::vector(4)}});
  const Case cases[] = {
      {ints, "04 07 01 6B 00 00 00 00 00 00 00 05 FF", "n", "5"},  // a long form is accepted
      {ints, "04 07 01 6B 00 00 00 00 00 00 00 05 FF", "m", "-1"},
      {ints, "04 08 01 6B 05 FF 7F", "m", "-129"},
      {json, "04 01 6B 00", "j", "null"},            // a stored JSON null stays JSON null
      {vector, "04 01 6B", "v", "Vector(1, 4)"},
      {vector, "05 02 01 6B", "v", "Missing"},
      {json, "07 02 01 6B 08 01 01 78 00", "x", "Null"},
      {json, "07 02 01 6B 08 01 01 78 02", "x", "true"},
      {json, "07 02 01 6B 08 01 01 78 02", "y", "Missing"},
      {json, "07 02 01 6B 08 01 01 78 02", "j", "Missing"},
  };
  for (const auto& c : cases) {
    const auto row = from_hex(c.hex);
    EXPECT_EQ(fast(c.layout, row, c.name), c.field) << c.hex;
    EXPECT_EQ(full(c.layout, row, c.name), c.field) << c.hex;
  }
}

TEST(DenseRowReader, FullCheckRefusals) {
  struct Case {
    Layout layout;
    const char* hex;
    const char* message;
  };
  const Layout real = layout_of(3, {{"r", Kind::Real}});
  const Layout text = layout_of(3, {{"t", Kind::Text}});
  const Layout geo = layout_of(3, {{"g", Kind::Geo}});
  const Layout point = layout_of(3, {{"p", Kind::Point}});
  const Layout json = layout_of(3, {{"j", Kind::Json}});
  const Case cases[] = {
      {real, "80 80 80 80 40", "layout ID domain"},
      {real, "10 01 6B 00 00 00 00 00 00 F0 3F", "wrong layout"},
      {real, "", "truncated record"},
      {real, "0C 01 6B 00 00 00 00 00 00 F8 7F", "nonfinite float"},
      {point, "0C 01 6B 00 00 00 00 00 00 F0 7F 00 00 00 00 00 00 00 00", "nonfinite float"},
      {real, "0C 01 6B 00 00 00", "truncated record"},
      {text, "0C 01 6B 01 FF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {text, "0C 01 6B 05 61", "length/count exceeds remaining bytes"},
      {geo, "0C 01 6B 01 07", "invalid binary geometry"},
      {geo, "0C 01 6B 05 02 05 00 00 00", "invalid binary geometry"},  // a count the bytes cannot hold
      {json, "0C 01 6B 09", "unknown JSON tag"},
      {json, "0C 01 6B 08 02 01 62 00 01 61 00", "unordered object"},
      {json, "0E 01 6B 00 07 01 01 61 00", "extras must be object"},
      {json, "0E 01 6B 00 08 02 01 62 00 01 61 00", "unordered/duplicate object key"},
      {json, "0E 01 6B 00 08 02 01 61 00 01 61 00", "unordered/duplicate object key"},
      {json, "0E 01 6B 00 08 01 01 6A 00", "declared key in extras"},
      {json, "0E 01 6B 00 08 01 08 5F 5F 7A 71 5F 6B 65 79 00", "declared key in extras"},
      {json, "0E 01 6B 00 08 01 01 FF 00", "invalid utf-8 sequence of 1 bytes from index 0"},
      {json, "0E 01 6B 00 08 05 01 61 00", "length/count exceeds remaining bytes"},
  };
  for (const auto& c : cases) {
    const auto row = from_hex(c.hex);
    EXPECT_EQ(full(c.layout, row, "__zq_key"), c.message) << c.hex;
    auto document = decode_row_document(c.layout, row);
    EXPECT_FALSE(document) << c.hex;
  }
  // A returned Json value is read by the binary JSON reader, in its words.
  EXPECT_EQ(full(json, from_hex("0C 01 6B 09"), "j"), "unknown binary JSON tag");
  EXPECT_EQ(full(json, from_hex("0C 01 6B 08 02 01 62 00 01 61 00"), "j"), "unordered/duplicate object key");
}

TEST(DenseRowReader, TextFieldIsAViewIntoTheRow) {
  const Layout layout = layout_of(1, {{"t", Kind::Text}, {"n", Kind::Int}, {"u", Kind::Text}});
  const auto row = row_of(layout, R"({"__zq_key":"k","t":"hello","u":null})");
  auto t = read_row_text_field(layout, row, "t");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->kind, RowText::Kind::Text);
  EXPECT_EQ(t->text, "hello");
  EXPECT_TRUE(t->text.data() >= reinterpret_cast<const char*>(row.data()) &&
              t->text.data() < reinterpret_cast<const char*>(row.data() + row.size()));
  EXPECT_EQ(read_row_text_field(layout, row, "u")->kind, RowText::Kind::Null);
  EXPECT_EQ(read_row_text_field(layout, row_of(layout, R"({"__zq_key":"k"})"), "t")->kind, RowText::Kind::Absent);
  // No Text column of that name: the row is not even read.
  const auto garbage = from_hex("FF");
  EXPECT_EQ(read_row_text_field(layout, garbage, "n")->kind, RowText::Kind::NoTextField);
  EXPECT_EQ(read_row_text_field(layout, garbage, "x")->kind, RowText::Kind::NoTextField);
  auto trailing = row;
  trailing.push_back(0);
  EXPECT_EQ(read_row_text_field(layout, trailing, "t").error().message, "trailing bytes");
}

TEST(DenseRowReader, VectorFieldOfAHistoricalRow) {
  const Layout layout = layout_of(1, {{"v", Kind::vector(4)}, {"b", Kind::Bool}, {"w", Kind::vector(3)}});
  const auto row = row_of(layout, R"({"__zq_key":"k","v":[1,2,3,4],"b":true,"w":null})");
  auto found = [&](std::span<const uint8_t> r, const char* name, uint64_t dimension) -> std::string {
    auto ordinal = find_row_vector_field(layout, r, name, dimension);
    if (!ordinal) return ordinal.error().message;
    return *ordinal ? std::to_string(**ordinal) : "none";
  };
  EXPECT_EQ(found(row, "v", 4), "1");
  EXPECT_EQ(found(row, "w", 3), "none");
  EXPECT_EQ(found(row, "x", 4), "none");
  EXPECT_EQ(found(row, "v", 3), "historical vector dimension mismatch");
  EXPECT_EQ(found(row, "b", 3), "historical vector field kind mismatch");
  auto damaged = row;
  damaged.back() = 0x02;
  EXPECT_EQ(found(damaged, "v", 3), "boolean encoding");
  const Layout invalid = layout_of(1, {{"v", Kind::vector(0)}});
  EXPECT_EQ(find_row_vector_field(invalid, row, "v", 4).error().message, "vector dimension limit");
}

// Every reader over rows it cannot trust: random bytes, truncated and
// bit-flipped rows, and valid rows read with another layout of the same id.
// Each read ends in a value or a message; the sanitizers watch the bytes
// touched. The full check and the document agree on what they accept, and
// the fast path accepts whatever the full check does, with the same value.
TEST(DenseRowReader, UntrustedRowsFailCleanly) {
  testing::RandomRows random(1602);
  auto check = [](const Layout& layout, std::span<const uint8_t> row) {
    const bool document = decode_row_document(layout, row).has_value();
    std::vector<std::string> names = {"__zq_key", "undeclared"};
    for (const Column& c : layout.columns) names.push_back(c.name);
    for (const auto& name : names) {
      auto checked = read_row_field_full(layout, row, name);
      ASSERT_EQ(checked.has_value(), document) << testing::to_hex(row);
      auto quick = read_row_field(layout, row, name);
      if (checked) {
        ASSERT_TRUE(quick) << testing::to_hex(row);
        ASSERT_EQ(shown(*quick), shown(checked));
      }
      (void)read_row_text_field(layout, row, name);
      (void)find_row_vector_field(layout, row, name, 3);
    }
    // A key column read by position without JSON refuses as the JSON read
    // does, and keys the same.
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      const Kind& kind = layout.columns[i].kind;
      if (!ScalarKey::has_keys(kind)) continue;
      auto json = read_row_field(layout, row, layout.columns[i].name);
      auto scalar = read_row_scalar(layout, row, i);
      ASSERT_EQ(scalar.has_value(), json.has_value()) << testing::to_hex(row);
      // The build's shortcut reads what the checked read reads, or leaves
      // the row to it: never a field where the checked read refuses.
      if (auto shortcut = ColumnScalarReader(layout, i).read(row)) {
        ASSERT_TRUE(scalar) << testing::to_hex(row);
        ASSERT_EQ(*shortcut, *scalar) << testing::to_hex(row);
      }
      if (!json) {
        ASSERT_EQ(scalar.error().display(), json.error().display()) << testing::to_hex(row);
        continue;
      }
      std::vector<uint8_t> from_json;
      std::vector<uint8_t> from_scalar;
      auto a = ScalarKey::encode(kind, std::get_if<JsonValue>(&*json), from_json);
      auto b = ScalarKey::encode_field(kind, *scalar, from_scalar);
      ASSERT_EQ(b.has_value(), a.has_value()) << testing::to_hex(row);
      if (a) {
        ASSERT_EQ(from_scalar, from_json) << testing::to_hex(row);
      }
    }
  };
  for (int i = 0; i < 300; ++i) {
    const Layout layout = random.layout(6);
    auto row = encode_dense_row(layout, random.entity(layout));
    ASSERT_TRUE(row);
    const auto& bytes = row->bytes;
    check(layout, bytes);
    for (size_t cut = 0; cut < bytes.size(); ++cut) check(layout, std::span(bytes).first(cut));
    for (int flip = 0; flip < 8; ++flip) {
      auto flipped = bytes;
      flipped[random.rng()() % flipped.size()] ^= static_cast<uint8_t>(1u << (random.rng()() % 8));
      check(layout, flipped);
    }
    Layout other = random.layout(6);
    other.id = layout.id;
    check(other, bytes);
    std::vector<uint8_t> noise(random.rng()() % 24);
    for (auto& b : noise) b = static_cast<uint8_t>(random.rng()());
    if (!noise.empty()) noise[0] = static_cast<uint8_t>(layout.id << 2 | (noise[0] & 3));
    check(layout, noise);
  }
}

TEST(DenseRowReader, ColumnScalarReaderTakesTheRowsItCanReadCleanly) {
  const Layout layout =
      layout_of(20, {{"t", Kind::Text}, {"n", Kind::Int}, {"j", Kind::Json}, {"b", Kind::Bool}, {"r", Kind::Real}});
  // Each column's reader over each row: the field's JSON, Null, Missing, or
  // "checked" where the shortcut leaves the row to read_row_scalar.
  auto read = [&](std::span<const uint8_t> row, size_t column) -> std::string {
    if (layout.columns[column].kind == Kind::Json) return "-";
    auto field = ColumnScalarReader(layout, column).read(row);
    if (!field) return "checked";
    if (std::holds_alternative<MissingField>(*field)) return "Missing";
    if (std::holds_alternative<NullField>(*field)) return "Null";
    return json::render_json(scalar_json(*field));
  };
  auto all = [&](std::span<const uint8_t> row) {
    std::string out;
    for (size_t i = 0; i < layout.columns.size(); ++i) out += (i ? " " : "") + read(row, i);
    return out;
  };
  const std::string long_text(200, 'x');
  auto with_long = row_of(layout, (R"({"__zq_key":"k","t":")" + long_text + R"(","n":-300,"b":false})").c_str());
  auto damaged_state = row_of(layout, R"({"__zq_key":"k","t":"a","n":null,"b":true,"r":0.5})");
  damaged_state[1] |= 0x03;  // the key column's state: invalid
  auto cut = row_of(layout, R"({"__zq_key":"k","t":"abc","n":7})");
  cut.resize(cut.size() - 1);
  const struct {
    std::vector<uint8_t> row;
    std::string fields;  // __zq_key t n j b r
  } cases[] = {
      {row_of(layout, R"({"__zq_key":"k","t":"a","n":5,"j":{"x":1},"b":true,"r":2.5})"),
       "\"k\" \"a\" 5 - checked checked"},
      {row_of(layout, R"({"__zq_key":"k","t":null,"n":-70000,"r":0.25})"), "\"k\" Null -70000 - Missing 0.25"},
      {with_long, "\"k\" \"" + long_text + "\" -300 - false Missing"},
      {damaged_state, "checked checked checked - checked checked"},
      {cut, "\"k\" \"abc\" checked - checked checked"},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.row), c.fields) << testing::to_hex(c.row);

  // A row of another layout is left to the checked read, which refuses it.
  const Layout other = layout_of(21, {{"t", Kind::Text}, {"n", Kind::Int}});
  const auto foreign = row_of(other, R"({"__zq_key":"k","t":"a","n":5})");
  EXPECT_EQ(read(foreign, 2), "checked");
  EXPECT_FALSE(read_row_scalar(layout, foreign, 2));
}

// Every column of a row read as scalars, as a write pass reads it: the
// fields, then where the parts lie (the header's flags less the extras bit,
// which only a row's twin with extras has), or the refusal.
std::string scalars_of(const Layout& layout, std::span<const uint8_t> row) {
  std::vector<std::optional<uint32_t>> slots(layout.columns.size());
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint32_t>(i);
  std::vector<ScalarField> fields(slots.size());
  RowBounds bounds;
  auto read = read_row_scalars(layout, row, slots, fields, &bounds);
  if (!read) return read.error().message;
  std::string out;
  for (const ScalarField& field : fields) {
    if (std::holds_alternative<MissingField>(field)) {
      out += "Missing ";
    } else {
      out += json::render_json(scalar_json(field)) + " ";
    }
  }
  out += fmt::format("| bitmap {} states {} widths {} bodies", bounds.header & 1, bounds.states_at, bounds.widths_at);
  for (const size_t at : bounds.bodies) out += fmt::format(" {}", at);
  return out;
}

// The same row with an undeclared member after its bodies: what the checked
// walk reads, since only rows without extras take the shortcut.
std::vector<uint8_t> twin_with_extras(const Layout& layout, JsonValue entity) {
  entity["zz"] = 1;
  return row_of(layout, entity.dump().c_str());
}

// A row that passes is read as the checked walk reads its twin, edge values
// included; each damage the shortcut must not let by is refused with the
// checked walk's message.
TEST(DenseRowReader, ScalarReadOfACleanRowIsTheCheckedOne) {
  const Layout layout =
      layout_of(9, {{"n", Kind::Int}, {"t", Kind::Text}, {"r", Kind::Real}, {"b", Kind::Bool}, {"m", Kind::Int}});
  const char* clean[] = {
      R"({"__zq_key":"k","n":5,"t":"x","r":0.5,"b":true,"m":0})",
      R"({"__zq_key":"k","n":-9223372036854775808,"t":"","r":-0.0,"b":false,"m":9223372036854775807})",
      R"({"__zq_key":"\u00e9\u4e2d\ud83d\ude00","n":-1,"t":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","r":1.7976931348623157e308})",
      R"({"__zq_key":"k","n":null,"t":null,"b":null,"m":-129})",
      R"({"__zq_key":"k"})",
  };
  for (const char* entity : clean) {
    const auto row = row_of(layout, entity);
    const std::string read = scalars_of(layout, row);
    EXPECT_EQ(read, scalars_of(layout, twin_with_extras(layout, JsonValue::parse(entity)))) << entity;
    EXPECT_NE(read.find("| bitmap"), std::string::npos) << read;
  }

  const auto row = row_of(layout, R"({"__zq_key":"k","n":5,"t":"xy","r":0.5,"b":true,"m":7})");
  // 24 is the header, 01 6B the key, 05 n, 02 78 79 t, then r, b and m.
  ASSERT_EQ(to_hex(row), "24 00 01 6B 05 02 78 79 00 00 00 00 00 00 E0 3F 01 07");
  const auto with_null = row_of(layout, R"({"__zq_key":"k","n":null,"t":"xy","m":7})");
  ASSERT_EQ(to_hex(with_null), "25 26 08 00 01 6B 02 78 79 07");
  const auto changed = [](std::vector<uint8_t> bytes, size_t at, uint8_t to) {
    bytes[at] = to;
    return bytes;
  };
  auto long_length = row;  // t's length 2 written in two bytes
  long_length[5] = 0x82;
  long_length.insert(long_length.begin() + 6, 0x00);
  auto trailing = row;
  trailing.push_back(0);
  auto nan = row;
  nan[14] = 0xF8;
  nan[15] = 0x7F;
  const struct {
    std::vector<uint8_t> row;
    const char* message;
  } damaged[] = {
      {changed(row, 6, 0xFF), "invalid utf-8 sequence of 1 bytes from index 0"},  // a text the pass never reads
      {changed(row, 3, 0xC3), "incomplete utf-8 byte sequence from index 0"},      // the key
      {changed(row, 5, 0x7F), "length/count exceeds remaining bytes"},
      {long_length, "noncanonical varint"},
      {changed(row, 16, 0x02), "boolean encoding"},
      {nan, "nonfinite float"},
      {trailing, "trailing bytes"},
      {std::vector<uint8_t>(row.begin(), row.end() - 1), "truncated record"},
      {std::vector<uint8_t>(row.begin(), row.begin() + 2), "truncated record"},
      {changed(row, 0, 0x28), "wrong layout"},
      {changed(row, 0, 0x26), "truncated record"},  // extras announced, none there
      {changed(with_null, 1, 0x27), "invalid field state"},  // the key's
      {changed(with_null, 2, 0x0B), "invalid field state"},  // b's, Absent before
  };
  for (const auto& c : damaged) EXPECT_EQ(scalars_of(layout, c.row), c.message) << to_hex(c.row);

  // A stray high byte anywhere in a text, of whichever length, is found:
  // in a word read whole, in the last word that overlaps it, or byte by byte.
  for (size_t length = 1; length <= 20; ++length) {
    const JsonValue entity = {{"__zq_key", "k"}, {"t", std::string(length, 'a')}};
    const auto clean_row = row_of(layout, entity.dump().c_str());
    for (size_t at = 0; at < length; ++at) {
      // t is the row's last body.
      const auto stray = changed(clean_row, clean_row.size() - length + at, 0x80);
      EXPECT_EQ(scalars_of(layout, stray), fmt::format("invalid utf-8 sequence of 1 bytes from index {}", at))
          << to_hex(stray);
    }
  }
}

// Random rows of Bool, Int, Real and Text columns, whole, cut and
// bit-flipped: the scalar read refuses exactly where the full check does,
// with its message, and otherwise reads each field as the one-column read
// does; a whole row reads as its twin with extras.
TEST(DenseRowReader, ScalarReadOfUntrustedRowsMatchesTheCheckedWalk) {
  testing::RandomRows random(2411);
  const auto check = [](const Layout& layout, std::span<const uint8_t> row) {
    const std::string read = scalars_of(layout, row);
    auto full = read_row_field_full(layout, row, "__zq_key");
    if (!full) {
      ASSERT_EQ(read, full.error().message) << to_hex(row);
      return;
    }
    std::string fields;
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      auto one = read_row_scalar(layout, row, i);
      ASSERT_TRUE(one) << to_hex(row);
      fields += std::holds_alternative<MissingField>(*one) ? "Missing " : json::render_json(scalar_json(*one)) + " ";
    }
    ASSERT_EQ(read.substr(0, read.find("| ")), fields) << to_hex(row);
  };
  for (int i = 0; i < 300; ++i) {
    Layout layout = random.layout(6);
    for (size_t c = 1; c < layout.columns.size(); ++c) {
      Kind& kind = layout.columns[c].kind;
      if (kind.tag() == Kind::Tag::Json || kind.tag() == Kind::Tag::Vector) kind = Kind::Text;
      if (kind.tag() == Kind::Tag::Geo) kind = Kind::Int;
      if (kind.tag() == Kind::Tag::Point) kind = Kind::Real;
    }
    const JsonValue entity = random.entity(layout);
    auto encoded = encode_dense_row(layout, entity);
    ASSERT_TRUE(encoded);
    const auto& bytes = encoded->bytes;
    JsonValue plain = entity;
    for (auto it = plain.begin(); it != plain.end();) {
      it = layout.column_index(it.key()) ? std::next(it) : plain.erase(it);
    }
    const auto row = row_of(layout, plain.dump().c_str());
    ASSERT_EQ(scalars_of(layout, row), scalars_of(layout, twin_with_extras(layout, plain))) << to_hex(row);
    check(layout, bytes);
    for (size_t cut = 0; cut < row.size(); ++cut) check(layout, std::span(row).first(cut));
    for (int flip = 0; flip < 8; ++flip) {
      auto flipped = row;
      flipped[random.rng()() % flipped.size()] ^= static_cast<uint8_t>(1u << (random.rng()() % 8));
      check(layout, flipped);
    }
  }
}

}  // namespace
}  // namespace dravino::engine::store
