// Row projection: what decode_projection reads, keeps and refuses in a
// stored dense row, the plan kept across rows, and the projected vectors
// read from their sidecars and charged to the run.
#include "core/engine/query/projection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/stored_values.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::query {
namespace {

using run::BudgetMeter;
using run::QueryBudget;
using store::Column;
using store::Kind;
using store::Layout;
using testing::CatalogFixture;

std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// JSON null and a null field print differently: the first is a JsonValue and gives "null", the
// second a NullField and gives "Null". The last branch assumes a VectorField, which names only the
// column and its dimension, since the lanes are not in the row.
std::string render(const ProjectedValue& v) {
  if (const auto* json = std::get_if<JsonValue>(&v)) return dravino::json::render_json(*json);
  if (std::holds_alternative<store::MissingField>(v)) return "Missing";
  if (std::holds_alternative<store::NullField>(v)) return "Null";
  const auto& vector = std::get<store::VectorField>(v);
  return "Vector(" + std::to_string(vector.ordinal) + "," + std::to_string(vector.dimension) + ")";
}

// The plan's values after a decode, "a | b | c", or the decoder's message.
std::string project(const Layout& layout, const std::vector<uint8_t>& row, const std::vector<std::string>& names) {
  // A fresh plan for every call keeps one case from leaning on the last. Planning and decoding
  // errors both come back as their bare message, so a case can expect either.
  ProjectionPlan plan;
  if (auto ok = prepare_projection_plan(plan, layout, names); !ok) return ok.error().message;
  if (auto ok = decode_projection(layout, row, names, plan); !ok) return ok.error().message;
  std::string out;
  for (const auto& v : plan.values) out += (out.empty() ? "" : " | ") + render(v);
  return out;
}

std::vector<uint8_t> encode(const Layout& layout, const char* json) {
  auto row = store::encode_dense_row(layout, *dravino::json::parse_json(json));
  EXPECT_TRUE(row.has_value()) << row.error().message;
  return row->bytes;
}

// The position in this list is the column's ordinal: v is the seventh, hence "Vector(6,2)" below.
const Layout kWide{{{"__zq_key", Kind::Text},
                    {"n", Kind::Int},
                    {"r", Kind::Real},
                    {"b", Kind::Bool},
                    {"j", Kind::Json},
                    {"p", Kind::Point},
                    {"v", Kind::vector(2)}},
                   7};
// Layout 5: k Text, b Bool, g Geo; layout 6: a Int, b Int; layout 3: j Json.
const Layout kSmall{{{"k", Kind::Text}, {"b", Kind::Bool}, {"g", Kind::Geo}}, 5};
const Layout kInts{{{"a", Kind::Int}, {"b", Kind::Int}}, 6};
const Layout kJson{{{"j", Kind::Json}}, 3};

// A layout-5 row without a state bitmap: header, then the bodies of k, b, g.
std::vector<uint8_t> small_row(int bool_byte, std::vector<uint8_t> geometry, bool extras = false) {
  // The header is the layout id shifted left by 2, with bit 1 set when extras follow and bit 0
  // when a state bitmap does: 5 << 2 is 20, or 22 with extras. The bool byte is passed through
  // raw, so a test can plant a 2.
  auto row = bytes({5 << 2 | (extras ? 2 : 0), 1, 'x', bool_byte});
  row.push_back(static_cast<uint8_t>(geometry.size()));
  return concat(row, geometry);
}

// Several failing cases project only k while the damage sits in b, g or the extras: decoding has
// to check the columns it does not return.
TEST(DecodeProjection, ReadsWhatThePlanAsksAndRefusesAnyDamagedColumn) {
  const auto point = encode(Layout{{{"g", Kind::Geo}}, 1}, R"({"g":{"type":"Point","coordinates":[1,2]}})");
  const std::vector<uint8_t> geometry(point.begin() + 2, point.end());  // past the header and length
  const auto good = small_row(1, geometry);
  struct Case {
    const char* what;
    const Layout& layout;
    std::vector<uint8_t> row;
    std::vector<std::string> names;
    const char* expected;
  };
  // In the Int rows each column has three width bits holding its byte count less one, and the
  // bytes run from high to low. With 1 << 3 the first column's bits are 0 and the second's are 1,
  // so the second takes two bytes, and 1, 0 reads as 256. A state bitmap spends two bits a column:
  // 1 | 2 << 2 makes the first null and the second present, and 3 is no valid state. The oversized
  // header carries 64 << 28 = 2^34, which shifted right by 2 would be layout 2^32.
  const Case cases[] = {
      {"every kind", kWide,
       encode(kWide, R"({"__zq_key":"a","n":-3,"r":1.5,"b":true,"j":{"x":[1,null]},"p":{"type":"Point",
                         "coordinates":[10,20]},"v":[1,2],"extra":"e"})"),
       {"v", "n", "r", "b", "j", "p", "extra", "__zq_key", "nope"},
       R"(Vector(6,2) | -3 | 1.5 | true | {"x":[1,null]} | {"coordinates":[10.0,20.0],"type":"Point"} | "e" | "a" | Missing)"},
      {"no state bitmap: every column present", kSmall, good, {"g", "b", "k"},
       R"({"coordinates":[1.0,2.0],"type":"Point"} | true | "x")"},
      {"absent and null columns", kWide, encode(kWide, R"({"__zq_key":"a","n":null,"j":null})"), {"n", "j", "r"},
       "Null | Null | Missing"},
      {"a Json column holding JSON null", kJson, bytes({3 << 2, 0}), {"j"}, "null"},
      {"a one-byte Int FF is -1", kInts, bytes({6 << 2, 0, 0xFF, 0x7F}), {"a", "b"}, "-1 | 127"},
      {"width bits 1,1,1: eight bytes", kInts, bytes({6 << 2, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0}),
       {"a", "b"}, "-2 | 0"},
      {"the second Int's width bits start at bit 3 behind a null first", kInts,
       bytes({6 << 2 | 1, 1 | 2 << 2, 1 << 3, 1, 0}), {"a", "b"}, "Null | 256"},
      {"an extras member holding null is Null", kSmall,
       concat(small_row(0, geometry, true), bytes({8, 2, 1, 'm', 0, 1, 'n', 6, 1, 'y'})), {"m", "n", "o"},
       R"(Null | "y" | Missing)"},
      {"a repeated name gets the value each time", kSmall,
       concat(small_row(0, geometry, true), bytes({8, 1, 1, 'm', 1})), {"k", "m", "k", "m"},
       R"("x" | false | "x" | false)"},
      {"another layout in the header", kSmall, concat(bytes({6 << 2}), std::vector<uint8_t>(good.begin() + 1, good.end())),
       {"k"}, "wrong layout"},
      {"one byte too many", kSmall, concat(good, bytes({0})), {"k"}, "trailing bytes"},
      {"a header past 2^34", kSmall, bytes({0x80, 0x80, 0x80, 0x80, 0x40}), {"k"}, "layout ID domain"},
      {"an unprojected Bool byte 2", kSmall, small_row(2, geometry), {"k"}, "boolean encoding"},
      {"an unprojected invalid geometry", kSmall, small_row(1, bytes({0xFF})), {"k"}, "invalid binary geometry"},
      {"unprojected extras out of order", kSmall,
       concat(small_row(0, geometry, true), bytes({8, 2, 1, 'n', 0, 1, 'm', 0})), {"k"},
       "unordered/duplicate object key"},
      {"a repeated extras key", kSmall, concat(small_row(0, geometry, true), bytes({8, 2, 1, 'm', 0, 1, 'm', 0})),
       {"m"}, "unordered/duplicate object key"},
      {"a declared name among the extras", kSmall,
       concat(small_row(0, geometry, true), bytes({8, 1, 1, 'k', 0})), {"z"}, "declared key in extras"},
      {"extras that are not an object", kSmall, concat(small_row(0, geometry, true), bytes({7, 0})), {"k"},
       "extras must be object"},
      {"an unprojected Text that is not UTF-8", kSmall, bytes({5 << 2, 1, 0xC3, 1, 0}), {"b"},
       "incomplete utf-8 byte sequence from index 0"},
      {"an invalid field state", kSmall, bytes({5 << 2 | 1, 3, 1, 'x'}), {"k"}, "invalid field state"},
      {"a truncated row", kWide, bytes({7 << 2}), {"n"}, "truncated record"},
  };
  for (const auto& c : cases) EXPECT_EQ(project(c.layout, c.row, c.names), c.expected) << c.what;
}

TEST(DecodeProjection, TheJsonOfAColumnIsCheckedInTheReadersOwnWordsWhenUnprojected) {
  const auto unknown_tag = bytes({3 << 2, 9});
  EXPECT_EQ(project(kJson, unknown_tag, {"j"}), "unknown binary JSON tag");
  // Name x is undeclared, so j is only validated, on a separate path with its own wording. The
  // same bytes serve both calls, so the difference comes from the names alone.
  EXPECT_EQ(project(kJson, unknown_tag, {"x"}), "unknown JSON tag");
}

TEST(ProjectionPlan, IsBuiltOncePerLayoutAndRebuiltWhenTheLayoutChanges) {
  const Layout old_layout{{{"__zq_key", Kind::Text}, {"a", Kind::Int}}, 1};
  const Layout new_layout{{{"__zq_key", Kind::Text}, {"b", Kind::Text}, {"a", Kind::Text}}, 2};
  const std::vector<std::string> names{"a", "b"};
  ProjectionPlan plan;
  ASSERT_TRUE(prepare_projection_plan(plan, old_layout, names));
  // b is not a column of the old layout, so it can only come from the extras.
  EXPECT_TRUE(plan.has_undeclared_names);
  const auto* map = plan.column_map.data();
  ASSERT_TRUE(prepare_projection_plan(plan, old_layout, names));
  EXPECT_EQ(plan.column_map.data(), map) << "the same layout keeps its plan";

  // Old, new, old again: the plan has to be rebuilt in both directions. b moves from the extras to
  // a column and back, and the third row has no b, so it must not show the second row's "u".
  const auto rows = {std::pair{&old_layout, encode(old_layout, R"({"__zq_key":"1","a":5,"b":"x"})")},
                     std::pair{&new_layout, encode(new_layout, R"({"__zq_key":"2","a":"t","b":"u"})")},
                     std::pair{&old_layout, encode(old_layout, R"({"__zq_key":"3","a":6})")}};
  std::vector<std::string> seen;
  for (const auto& [layout, row] : rows) {
    ASSERT_TRUE(prepare_projection_plan(plan, *layout, names));
    ASSERT_TRUE(decode_projection(*layout, row, names, plan));
    seen.push_back(render(plan.values[0]) + " " + render(plan.values[1]));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{R"(5 "x")", R"("t" "u")", "6 Missing"}));

  // A decode under a layout the plan was not prepared for is refused.
  ASSERT_TRUE(prepare_projection_plan(plan, old_layout, names));
  // The row is valid for new_layout, so only the plan, prepared for old_layout, can be the cause.
  auto wrong = decode_projection(new_layout, rows.begin()[1].second, names, plan);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "projection plan does not match this layout");

  // Two columns of one name would leave the name with no single ordinal, so planning fails before
  // any row is read.
  const Layout duplicate{{{"a", Kind::Int}, {"a", Kind::Int}}, 4};
  ProjectionPlan fresh;
  auto bad = prepare_projection_plan(fresh, duplicate, names);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "duplicate field");
}

TEST(ValidateBinaryJson, TakesAnEmptyArrayAtDepth64AndNoItemInsideIt) {
  // Tag 7 is an array and the next byte its item count. The empty one has nothing below it, so
  // depth 64 is still accepted, while a single null item would sit at 65.
  const auto empty = bytes({7, 0});
  store::RecordReader at_limit(empty);
  EXPECT_TRUE(store::validate_binary_json(at_limit, 64));
  EXPECT_TRUE(at_limit.at_end());
  const auto one_item = bytes({7, 1, 0});
  store::RecordReader deeper(one_item);
  auto refused = store::validate_binary_json(deeper, 64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "nesting limit");
}

// Projected rows with their vectors, over a real store.
class ProjectedRow : public ::testing::Test {
 protected:
  static constexpr uint32_t kCollection = 3;
  static constexpr uint64_t kSequence = 9;
  // v has ordinal 1 and three lanes of four bytes, which fixes the sidecar key and the 12-byte
  // length used below.
  const Layout layout{{{"__zq_key", Kind::Text}, {"v", Kind::vector(3)}, {"t", Kind::Text}}, 12};

  // Only the sidecars go into the store. The row's bytes stay in the member row, which build
  // passes on, so a test can damage them directly.
  void store_row(const char* json, bool with_sidecar = true) {
    auto encoded = store::encode_dense_row(layout, *dravino::json::parse_json(json));
    ASSERT_TRUE(encoded) << encoded.error().message;
    row = encoded->bytes;
    if (!with_sidecar) return;
    for (const auto& sidecar : encoded->sidecars) {
      ASSERT_TRUE(fixture.store().put(catalog::vector_sidecar_key(kCollection, kSequence, sidecar.ordinal),
                                      sidecar.lanes));
    }
  }

  // The fields as "name=value" (Missing and Null by name), or the error.
  std::string build(const std::vector<std::string>& names, BudgetMeter& meter) {
    std::vector<ProjectedField> out;
    auto ok = build_projected_row(fixture.db(), kSequence, kCollection, layout, row, names, plan, out, meter);
    if (!ok) return ok.error().display();
    std::string text;
    for (const auto& field : out) {
      text += (text.empty() ? "" : " ") + field.name + "=";
      if (const auto* json = std::get_if<JsonValue>(&field.value)) {
        text += dravino::json::render_json(*json);
      } else {
        text += std::holds_alternative<store::NullField>(field.value) ? "Null" : "Missing";
      }
    }
    return text;
  }

  CatalogFixture fixture;
  std::vector<uint8_t> row;
  // Shared by a test's builds, even when their name lists differ.
  ProjectionPlan plan;
};

TEST_F(ProjectedRow, AVectorIsReadFromItsSidecarAndCostsOneSidecarAndItsLanes) {
  store_row(R"({"__zq_key":"k","v":[0.1,-2,3],"t":null})");
  // One meter spans the three builds, so the counts below are running totals. An unchanged number
  // shows the build added nothing.
  BudgetMeter meter(QueryBudget{});
  // 0.1 is stored as a 32-bit float and widened on the way out, hence the long decimal.
  EXPECT_EQ(build({"v", "t", "w", "__zq_key"}, meter), R"(v=[0.10000000149011612,-2.0,3.0] t=Null w=Missing __zq_key="k")");
  EXPECT_EQ(meter.used().vector_sidecars, 1u);
  EXPECT_EQ(meter.used().vector_lanes, 3u);
  EXPECT_EQ(meter.used().row_decodes, 1u);

  // Without names nothing is decoded or counted.
  EXPECT_EQ(build({}, meter), "");
  EXPECT_EQ(meter.used().row_decodes, 1u);

  // A row that does not project the vector reads no sidecar.
  EXPECT_EQ(build({"t"}, meter), "t=Null");
  EXPECT_EQ(meter.used().vector_sidecars, 1u);
}

TEST_F(ProjectedRow, VectorFailuresAndBudget) {
  // Passing false leaves the sidecar out while the row marks v as present, and that is corruption
  // rather than a Missing field.
  store_row(R"({"__zq_key":"k","v":[1,2,3]})", false);
  BudgetMeter meter(QueryBudget{});
  EXPECT_EQ(build({"v"}, meter), R"(Database(Corrupt("projected vector sidecar is missing")))");

  // Three bytes, where three lanes need 12.
  ASSERT_TRUE(fixture.store().put(catalog::vector_sidecar_key(kCollection, kSequence, 1), bytes({0, 0, 0x80})));
  EXPECT_EQ(build({"v"}, meter), R"(Database(Corrupt("exact vector sidecar length")))");
  // The first lane is 0x7F800000 in little-endian order, the float +infinity; the length is right,
  // so the value check is what refuses it.
  ASSERT_TRUE(fixture.store().put(catalog::vector_sidecar_key(kCollection, kSequence, 1),
                                  bytes({0, 0, 0x80, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(build({"v"}, meter), R"(Database(Corrupt("non-finite exact vector sidecar")))");

  QueryBudget tight;
  // Enough for one read of three lanes but not for two: 3 + 3 = 6 is over 5.
  tight.vector_lanes = 5;
  BudgetMeter limited(tight);
  ASSERT_TRUE(fixture.store().put(catalog::vector_sidecar_key(kCollection, kSequence, 1),
                                  std::vector<uint8_t>(12, 0)));
  EXPECT_EQ(build({"v"}, limited), "v=[0.0,0.0,0.0]");
  EXPECT_EQ(build({"v"}, limited), "BudgetExceeded { resource: VectorLanes, limit: 5, attempted: 6 }");
  EXPECT_EQ(limited.used().vector_lanes, 3u) << "a refused charge leaves the count";

  // The extra byte comes after the last column, yet projecting t alone still reports it.
  row.push_back(0);
  EXPECT_EQ(build({"t"}, meter), R"(Database(Corrupt("dense-v3 row: trailing bytes")))");

  // The sidecar is valid again and pop_back restores the row, so the poisoned database is the sole
  // cause of this failure.
  fixture.db().poison();
  row.pop_back();
  EXPECT_EQ(build({"v"}, meter), "Database(Failed)");
}

}  // namespace
}  // namespace dravino::engine::query
