#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "support/bytes.h"
#include "support/keyed_layout.h"
#include "support/random_row.h"

namespace dravino::engine::store {
namespace {

using testing::layout_of;
using testing::to_hex;

const Layout kLayout = layout_of(5, {{"i", Kind::Int},
                                     {"s", Kind::Text},
                                     {"r", Kind::Real},
                                     {"b", Kind::Bool},
                                     {"j", Kind::Json},
                                     {"v", Kind::vector(2)}});

// The patch of `changes` (an object of declared columns) in column order.
std::vector<ColumnPatch> patch_of(const Layout& layout, const JsonValue& changes) {
  std::vector<ColumnPatch> patch;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const auto it = changes.find(layout.columns[i].name);
    if (it != changes.end()) patch.push_back({i, &*it});
  }
  return patch;
}

// A splice's row hex, "none", or the refusal.
std::string outcome(const RecordResult<bool>& out, const EncodedRow& row) {
  if (!out) return out.error().message;
  return *out ? to_hex(row.bytes) : "none";
}

// The splice of a stored row by the body bounds its scalar read found.
std::string spliced_by_bounds(const Layout& layout, std::span<const uint8_t> stored,
                              std::span<const ColumnPatch> patch, EncodedRow& row) {
  const std::vector<std::optional<uint32_t>> no_slots(layout.columns.size());
  RowBounds bounds;
  auto read = read_row_scalars(layout, stored, no_slots, {}, &bounds);
  if (!read) return "read: " + read.error().message;
  return outcome(splice_dense_row(layout, stored, bounds, patch, row), row);
}

// The spliced row's hex, "none", or the refusal; written into `reused`
// when given, over whatever it held. The splice by body bounds writes the
// same.
std::string spliced(const Layout& layout, const JsonValue& stored, const JsonValue& changes,
                    EncodedRow* reused = nullptr) {
  auto row = encode_dense_row(layout, stored);
  if (!row) return "stored: " + row.error().message;
  EncodedRow fresh;
  EncodedRow& patched = reused ? *reused : fresh;
  const auto patch = patch_of(layout, changes);
  const std::string walked = outcome(patch_dense_row(layout, row->bytes, patch, patched), patched);
  EXPECT_EQ(spliced_by_bounds(layout, row->bytes, patch, patched), walked) << stored.dump() << " " << changes.dump();
  return walked;
}

// What the whole re-encoding of the patched document writes.
std::string reencoded(const Layout& layout, JsonValue document, const JsonValue& changes) {
  for (const auto& [name, value] : changes.items()) document[name] = value;
  auto row = encode_dense_row(layout, document);
  return row ? to_hex(row->bytes) : row.error().message;
}

TEST(DenseRowPatch, SplicedRowsEqualTheWholeEncoding) {
  const std::string long_text(9000, 'x');  // a row that spills beyond one page
  struct Case {
    const char* stored;
    const char* changes;
  };
  const Case cases[] = {
      // Int widths growing and shrinking, across the sign.
      {R"({"i":5,"s":"a","r":1.5,"b":true})", R"({"i":70000})"},
      {R"({"i":-9223372036854775808,"s":"a"})", R"({"i":-1})"},
      {R"({"i":127,"s":"a"})", R"({"i":128})"},
      // Value to Null puts the bitmap in; Null to Value and Absent to Value take it out.
      {R"({"i":1,"s":"a","r":0.25,"b":false})", R"({"s":null})"},
      {R"({"i":1,"s":null,"r":0.25,"b":false})", R"({"s":"back"})"},
      {R"({"i":1,"r":0.25,"b":false})", R"({"s":"new"})"},
      {R"({"i":1,"s":null})", R"({"i":2})"},
      // Several columns at once, a Json column replaced, an integer into a Real.
      {R"({"i":1,"s":"a","r":-0.0,"b":true,"j":{"k":[1,2]}})", R"({"b":false,"j":"flat","i":-300,"r":3})"},
      // Ints set to others of the same width, beside a bitmap and without.
      {R"({"i":5,"s":"a","r":1.5,"b":true})", R"({"i":6})"},
      {R"({"i":-200,"s":null,"b":false})", R"({"i":300})"},
      {R"({"i":9223372036854775807,"s":"a"})", R"({"i":-9223372036854775808})"},
      // Text growing past a one-byte length.
      {R"({"i":1,"s":"short"})", R"({"s":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"})"},
  };
  for (const Case& c : cases) {
    JsonValue stored = JsonValue::parse(c.stored);
    stored["__zq_key"] = "k";
    const JsonValue changes = JsonValue::parse(c.changes);
    EXPECT_EQ(spliced(kLayout, stored, changes), reencoded(kLayout, stored, changes)) << c.stored << " " << c.changes;
  }
  const JsonValue big = {{"__zq_key", "k"}, {"i", 1}, {"s", long_text}};
  EXPECT_EQ(spliced(kLayout, big, {{"i", 2}}), reencoded(kLayout, big, {{"i", 2}}));
}

TEST(DenseRowPatch, FormsTheEncoderMightNotRepeatAreLeftToIt) {
  const JsonValue changes = {{"i", 2}};
  // Extras, an untouched Json value and an untouched vector.
  EXPECT_EQ(spliced(kLayout, {{"__zq_key", "k"}, {"i", 1}, {"extra", 1}}, changes), "none");
  EXPECT_EQ(spliced(kLayout, {{"__zq_key", "k"}, {"i", 1}, {"j", 1}}, changes), "none");
  EXPECT_EQ(spliced(kLayout, {{"__zq_key", "k"}, {"i", 1}, {"v", {1, 2}}}, changes), "none");
  // A vector is never patched here: its lanes are the sidecar's.
  EXPECT_EQ(spliced(kLayout, {{"__zq_key", "k"}, {"i", 1}}, {{"v", {1, 2}}}), "none");

  // An untouched Int stored wider than its shortest form: the reader takes
  // it, the encoder would not write it.
  const Layout ints = layout_of(1, {{"a", Kind::Int}, {"b", Kind::Int}});
  auto row = encode_dense_row(ints, {{"__zq_key", "k"}, {"a", 1}, {"b", 1}});
  ASSERT_TRUE(row);
  ASSERT_EQ(to_hex(row->bytes), "04 00 01 6B 01 01");
  const std::vector<uint8_t> wide = {0x04, 0x01, 0x01, 0x6B, 0x00, 0x01, 0x01};  // a as 00 01
  const JsonValue b = 7;
  const ColumnPatch patch_b[] = {{2, &b}};
  EncodedRow patched;
  auto out = patch_dense_row(ints, wide, patch_b, patched);
  ASSERT_TRUE(out);
  EXPECT_FALSE(*out);
  EXPECT_EQ(spliced_by_bounds(ints, wide, patch_b, patched), "none");
  // The same row under another layout id.
  EXPECT_FALSE(*patch_dense_row(layout_of(2, ints.columns), row->bytes, {}, patched));
}

// A reader takes a state bitmap that says every column holds a value; the
// encoder writes none then, and a splice, which takes the stored head from
// the read's bounds, must follow the encoder and not the stored head.
TEST(DenseRowPatch, AStoredBitmapThePatchedRowDoesNotNeedIsDropped) {
  const Layout ints = layout_of(1, {{"a", Kind::Int}, {"b", Kind::Int}});
  const std::vector<uint8_t> needless = {0x05, 0x2A, 0x00, 0x01, 0x6B, 0x01, 0x01};  // every state Value
  const JsonValue seven = 7;
  const JsonValue null = nullptr;
  struct Case {
    const JsonValue* b;
    const char* row;
  };
  for (const Case& c : {Case{&seven, "04 00 01 6B 01 07"}, Case{&null, "05 1A 00 01 6B 01"}}) {
    const ColumnPatch patch[] = {{2, c.b}};
    EncodedRow row;
    EXPECT_EQ(outcome(patch_dense_row(ints, needless, patch, row), row), c.row);
    EXPECT_EQ(spliced_by_bounds(ints, needless, patch, row), c.row);
    EXPECT_EQ(reencoded(ints, {{"__zq_key", "k"}, {"a", 1}, {"b", 1}}, {{"b", *c.b}}), c.row);
  }
}

// A reader passes over bits of the head that no state or width code uses,
// and over the width code of an Int without a value; the encoder writes
// them as zeros, and so must a splice that changes no state or width.
TEST(DenseRowPatch, HeadBitsTheEncoderLeavesClearAreClearedBySameWidthPatches) {
  const Layout ints = layout_of(1, {{"a", Kind::Int}, {"b", Kind::Int}});
  const JsonValue seven = 7;
  const ColumnPatch patch[] = {{2, &seven}};
  struct Case {
    std::vector<uint8_t> stored;
    const char* row;
  };
  const Case cases[] = {
      {{0x04, 0xC0, 0x01, 0x6B, 0x01, 0x01}, "04 00 01 6B 01 07"},        // width bits past b's code
      {{0x05, 0xE6, 0x00, 0x01, 0x6B, 0x01}, "05 26 00 01 6B 07"},        // state bits past b's state
      {{0x05, 0x26, 0x03, 0x01, 0x6B, 0x01}, "05 26 00 01 6B 07"},        // a width code for a Null a
      {{0x04, 0x00, 0x01, 0x6B, 0x01, 0x01}, "04 00 01 6B 01 07"},        // as the encoder writes it
  };
  for (const Case& c : cases) {
    EncodedRow row;
    EXPECT_EQ(outcome(patch_dense_row(ints, c.stored, patch, row), row), c.row) << to_hex(c.stored);
    EXPECT_EQ(spliced_by_bounds(ints, c.stored, patch, row), c.row) << to_hex(c.stored);
  }
}

// A row image reused from row to row is written over in place: whatever an
// earlier, longer row left in it must not reach the new row's state bitmap
// or width bits, also when a patched body outgrows the room set aside.
TEST(DenseRowPatch, AReusedImageKeepsNothingOfTheRowBefore) {
  const std::string grown(300, 'g');
  struct Case {
    const char* stored;
    JsonValue changes;
  };
  const Case cases[] = {
      {R"({"i":5,"s":"a","r":1.5,"b":true})", {{"i", 70000}, {"s", nullptr}}},
      {R"({"i":-1,"s":"a"})", {{"s", grown}, {"b", false}}},
      {R"({"i":1,"s":null,"b":true})", {{"i", INT64_MIN}, {"j", {{"k", grown}}}}},
      {R"({"i":1,"s":"a"})", {{"i", 2}}},
  };
  for (const Case& c : cases) {
    JsonValue stored = JsonValue::parse(c.stored);
    stored["__zq_key"] = "k";
    const std::string expected = reencoded(kLayout, stored, c.changes);
    auto row = encode_dense_row(kLayout, stored);
    ASSERT_TRUE(row);
    const auto patch = patch_of(kLayout, c.changes);
    EncodedRow reused;
    reused.bytes.assign(4096, 0xFF);
    EXPECT_EQ(outcome(patch_dense_row(kLayout, row->bytes, patch, reused), reused), expected) << c.stored;
    reused.bytes.assign(4096, 0xFF);
    EXPECT_EQ(spliced_by_bounds(kLayout, row->bytes, patch, reused), expected) << c.stored;
  }
}

TEST(DenseRowPatch, RefusesAPatchedValueAsTheEncoderDoes) {
  const JsonValue stored = {{"__zq_key", "k"}, {"i", 1}, {"s", "a"}};
  for (const char* changes : {R"({"i":"x"})", R"({"i":1.5,"b":3})", R"({"b":3,"s":4})", R"({"r":"nan"})",
                              R"({"i":2.0})", R"({"i":18446744073709551615})"}) {
    const JsonValue c = JsonValue::parse(changes);
    EXPECT_EQ(spliced(kLayout, stored, c), reencoded(kLayout, stored, c)) << changes;
  }
}

TEST(DenseRowPatch, RandomRowsSplicedOrLeftAlone) {
  testing::RandomRows random(7207);
  size_t spliced_rows = 0;
  EncodedRow reused;  // one image written over from row to row, as a write pass does
  for (int round = 0; round < 400; ++round) {
    const Layout layout = random.layout(6);
    const JsonValue stored = random.entity(layout);
    const JsonValue donor = random.entity(layout);
    JsonValue changes = JsonValue::object();
    for (size_t i = 1; i < layout.columns.size(); ++i) {
      const Column& c = layout.columns[i];
      if (c.kind.is_vector() || random.rng()() % 2 == 0) continue;
      const auto it = donor.find(c.name);
      changes[c.name] = it == donor.end() ? JsonValue(nullptr) : *it;
    }
    const std::string out = spliced(layout, stored, changes, &reused);
    if (out == "none") continue;
    ++spliced_rows;
    EXPECT_EQ(out, reencoded(layout, stored, changes)) << stored.dump() << " " << changes.dump();
  }
  EXPECT_GT(spliced_rows, 20u);
}

}  // namespace
}  // namespace dravino::engine::store
