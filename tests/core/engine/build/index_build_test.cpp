// Index builds over existing rows: the entries a build (scalar, spatial,
// exact and quantized vector) writes against those upkeep writes, bulk load
// and entry-by-entry writes, the step budget, unique checks across the
// budget, the build's refusals and work counts, and the scratch directories
// a build leaves behind.
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/build/index_build.h"
#include "core/engine/build/index_sort.h"
#include "core/engine/database/database.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/index_spec.h"
#include "core/engine/index/vector/graph_node_cache.h"
#include "core/engine/index/vector/graph_store.h"
#include "support/catalog_fixture.h"
#include "support/one_leaf_log.h"
#include "support/spatial_index.h"
#include "support/vector_index_check.h"

namespace dravino::engine::build {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::index_named;
using testing::must;
using testing::one_leaf_log;
using testing::outcome;

using Entries = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;

// Every entry of the index, in key order.
Entries entries_of(database::Database& db, const catalog::IndexDescriptor& descriptor) {
  // Keys and values are both kept, so comparing two results with == compares the indexes byte for
  // byte.
  Entries entries;
  for (auto& entry : must(testing::all_index_entries(db, descriptor))) {
    entries.emplace_back(std::move(entry.key), std::move(entry.value));
  }
  return entries;
}

// Puts the documents under keys r0, r1, ..., committing every 20 rows so
// that no commit outgrows a small log.
void put_rows(database::Database& db, uint32_t collection, const std::vector<JsonValue>& documents) {
  for (size_t i = 0; i < documents.size(); ++i) {
    must(db.put(collection, "r" + std::to_string(i), documents[i]));
    if (i % 20 == 19) must(db.commit());
  }
  // Commits the rows after the last full group of 20. A build is refused while writes are pending,
  // so callers that go on to create an index rely on this.
  must(db.commit());
}

// One index to build two ways. The same columns, spec and documents go into both databases, so a
// difference in the entries can come from nothing but the order of indexing and writing.
struct EquivalenceCase {
  const char* name;
  std::vector<store::Column> columns;
  database::IndexSpec spec;
  std::vector<JsonValue> documents;
};

// Calls document for 0, 1, ... in ascending order, which matters for callers whose function draws
// from a seeded generator: another order would give the rows other vectors.
std::vector<JsonValue> generated(size_t count, const std::function<JsonValue(size_t)>& document) {
  std::vector<JsonValue> documents;
  for (size_t i = 0; i < count; ++i) documents.push_back(document(i));
  return documents;
}

// Three lanes of varied sign and scale; every tenth row without a vector,
// null or absent.
std::vector<JsonValue> vector_documents() {
  return generated(300, [](size_t i) -> JsonValue {
    // The test for 20 has to come before the one for 10, since multiples of 20 pass both: row 20
    // has no v at all, while row 10 has v set to null.
    if (i % 20 == 0) return {{"n", static_cast<int64_t>(i)}};
    if (i % 10 == 0) return {{"n", static_cast<int64_t>(i)}, {"v", nullptr}};
    const double x = static_cast<double>(i);
    // Row 7, for example, gets the lanes -19, 125 and 1.75; row 3 takes the other branch of the
    // last lane and gets -1.5 there.
    return {{"n", static_cast<int64_t>(i)}, {"v", {x / 7.0 - 20.0, 1e3 / (x + 1.0), (i % 3 == 0 ? -0.5 : 0.25) * x}}};
  });
}

// The documents are generated while the list is being built, so the lambda that captures greek by
// reference has run before this function returns.
std::vector<EquivalenceCase> equivalence_cases() {
  const std::string greek = "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3";  // ΟΔΟΣ: a final sigma
  return {
      {"int with nulls and repeats",
       {{"f", Kind::Int}},
       database::IndexSpec{database::IndexSpec::Scalar{"f"}},
       generated(400,
                 [](size_t i) -> JsonValue {
                   // Rows divisible by 7 lack the field and other multiples of 11 hold null. The
                   // rest fall in -40..56, and with 400 rows over 97 values the same value comes
                   // up several times.
                   if (i % 7 == 0) return JsonValue::object();
                   if (i % 11 == 0) return {{"f", nullptr}};
                   return {{"f", static_cast<int64_t>(i % 97) - 40}};
                 })},
      {"int over many leaves, some rows filling half of one",
       {{"f", Kind::Int}, {"t", Kind::Text}},
       database::IndexSpec{database::IndexSpec::Scalar{"f"}},
       generated(900,
                 [](size_t i) -> JsonValue {
                   // 7919 and 900 share no factor, so f takes each value in 0..899 once, in
                   // scrambled order: rows 0, 1 and 2 get 0, 719 and 538. The build therefore has
                   // to sort; row order is not index order.
                   const auto f = static_cast<int64_t>(i * 7919 % 900);
                   if (i % 13 == 0) return {{"f", f}, {"t", std::string(2000, 'h')}};
                   return {{"f", f}, {"t", "row " + std::to_string(i)}};
                 })},
      {"real given integers and doubles",
       {{"f", Kind::Real}},
       database::IndexSpec{database::IndexSpec::Scalar{"f"}},
       generated(300,
                 [](size_t i) -> JsonValue {
                   // A third of the rows give this Real field an integer, so build and upkeep have
                   // to turn integers into the same Real keys.
                   if (i % 3 == 0) return {{"f", static_cast<int64_t>(i) - 150}};
                   return {{"f", (static_cast<double>(i) - 150.5) / 3.0}};
                 })},
      {"bool",
       {{"f", Kind::Bool}},
       database::IndexSpec{database::IndexSpec::Scalar{"f"}},
       generated(300,
                 [](size_t i) -> JsonValue {
                   // Just two values over 300 rows, so almost all of the key order within the
                   // index rests on what follows the value in the key.
                   return {{"f", i % 3 == 0}};
                 })},
      {"unique text",
       {{"f", Kind::Text}},
       database::IndexSpec{database::IndexSpec::Scalar{"f", true}},
       generated(300,
                 [](size_t i) -> JsonValue {
                   // The repeated nulls are allowed in a unique index. The other texts differ in
                   // their digits, and i % 40 zero bytes follow: row 41 is v41 and one NUL. The
                   // zeros are part of the value and must come through the key encoding the same
                   // both ways.
                   if (i % 5 == 0) return {{"f", nullptr}};
                   return {{"f", "v" + std::to_string(i) + std::string(i % 40, '\0')}};
                 })},
      {"lower",
       {{"f", Kind::Text}},
       database::IndexSpec{database::IndexSpec::Lower{"f"}},
       generated(300,
                 [&](size_t i) -> JsonValue {
                   // Fixed Greek text in every ninth row makes lowering work on more than ASCII.
                   // The other rows repeat after 60, so lowered values recur as well.
                   if (i % 9 == 0) return {{"f", greek}};
                   return {{"f", (i % 2 ? "MiXeD " : "mixed ") + std::to_string(i % 60)}};
                 })},
      {"json member",
       {{"j", Kind::Json}},
       database::IndexSpec{database::IndexSpec::JsonMember{"j", "m"}},
       generated(300,
                 [](size_t i) -> JsonValue {
                   // The shapes vary by row: m as an integer, a text, a bool or an array, then an
                   // object without m, and last a plain number, which can have no members. Build
                   // and upkeep must agree on what each one yields.
                   switch (i % 6) {
                     case 0: return {{"j", {{"m", static_cast<int64_t>(i)}}}};
                     case 1: return {{"j", {{"m", "t" + std::to_string(i)}}}};
                     case 2: return {{"j", {{"m", i % 4 == 1}}}};
                     case 3: return {{"j", {{"m", {1, 2}}}}};
                     case 4: return {{"j", {{"other", 1}}}};
                     default: return {{"j", 2.5 * static_cast<double>(i)}};
                   }
                 })},
      {"spatial point",
       {{"p", Kind::Point}},
       database::IndexSpec{database::IndexSpec::SpatialPoint{"p"}},
       generated(300,
                 [](size_t i) -> JsonValue {
                   // 37 and 359 share no factor, so no two of the 300 rows have the same
                   // longitude. Longitudes stay in -179.5..178.5 and latitudes in -88.75..88.25,
                   // inside the valid range.
                   if (i % 10 == 0) return {{"p", nullptr}};
                   const double lon = -179.5 + static_cast<double>(i * 37 % 359);
                   const double lat = -89.0 + static_cast<double>(i * 11 % 178) + 0.25;
                   return {{"p", {{"type", "Point"}, {"coordinates", {lon, lat}}}}};
                 })},
      {"spatial geometry",
       {{"g", Kind::Geo}},
       database::IndexSpec{database::IndexSpec::SpatialGeometry{"g"}},
       generated(200,
                 [](size_t i) -> JsonValue {
                   // Starting corners lie in -170..169 by -80..79. The largest shape adds 4
                   // degrees of longitude and 3 of latitude, reaching 173 and 82 at most, so no
                   // shape crosses the antimeridian or a pole.
                   const double lon = -170.0 + static_cast<double>(i * 13 % 340);
                   const double lat = -80.0 + static_cast<double>(i * 7 % 160);
                   switch (i % 4) {
                     case 0: return {{"g", {{"type", "Point"}, {"coordinates", {lon, lat}}}}};
                     case 1:
                       return {{"g", {{"type", "LineString"}, {"coordinates", {{lon, lat}, {lon + 2.5, lat + 1.5}}}}}};
                     case 2:
                       // The ring repeats its first position at the end, as GeoJSON requires of a
                       // polygon.
                       return {{"g",
                                {{"type", "Polygon"},
                                 {"coordinates",
                                  {{{lon, lat}, {lon + 4, lat}, {lon + 4, lat + 3}, {lon, lat + 3}, {lon, lat}}}}}}};
                     default: return JsonValue::object();
                   }
                 })},
      {"exact vector",
       {{"n", Kind::Int}, {"v", Kind::vector(3)}},
       database::IndexSpec{database::IndexSpec::ExactVector{"v"}},
       vector_documents()},
      {"quantized vector",
       {{"n", Kind::Int}, {"v", Kind::vector(3)}},
       database::IndexSpec{database::IndexSpec::QuantizedVector{"v"}},
       vector_documents()},
  };
}

// Creates the index before the rows in one database and after them in the other, then compares the
// entries. Both databases get the same rows in the same order, which the comparison needs because
// a posting's key carries the row's sequence.
TEST(IndexBuild, ABuildOverExistingRowsWritesByteForByteTheEntriesUpkeepWrites) {
  for (const auto& c : equivalence_cases()) {
    SCOPED_TRACE(c.name);
    CatalogFixture upkept;
    const uint32_t a = must(upkept.db().create_collection("public", "t", {c.columns}));
    must(upkept.db().create_index(a, "i", c.spec));
    put_rows(upkept.db(), a, c.documents);
    const auto expected = entries_of(upkept.db(), *index_named(upkept.db(), a, "i"));
    // Guards against comparing two nearly empty lists. For the spatial geometry case the bound is
    // 150 of 200 rows, exactly the number that hold a shape.
    EXPECT_GE(expected.size(), c.documents.size() * 3 / 4);

    // Unbounded: one bulk load. Small log: a bulk step of one leaf, then
    // one appended to the tree's right edge after each commit.
    for (bool small : {false, true}) {
      SCOPED_TRACE(small ? "small log" : "unbounded log");
      CatalogFixture built(small ? std::optional(one_leaf_log()) : std::nullopt);
      const uint32_t b = must(built.db().create_collection("public", "t", {c.columns}));
      put_rows(built.db(), b, c.documents);
      must(built.db().create_index(b, "i", c.spec));
      // Reopening first means the state and the entries are read back from what the build
      // committed, not from what the running database still holds in memory.
      must(built.reopen());
      const auto descriptor = index_named(built.db(), b, "i");
      ASSERT_TRUE(descriptor);
      EXPECT_EQ(descriptor->lifecycle.state, catalog::IndexState::Ready);
      EXPECT_TRUE(entries_of(built.db(), *descriptor) == expected);
    }
  }
}

// The three vector families built row by row over rows with and without a
// vector and with gaps, then kept by upkeep.
TEST(IndexBuild, VectorIndexesBuiltOverExistingRowsAgreeWithTheRows) {
  constexpr size_t kDimension = 6;
  std::mt19937_64 rng(23);
  std::uniform_real_distribution<double> lane(-1.0, 1.0);
  auto document = [&](size_t i) -> JsonValue {
    // Rows divisible by 7 have no vector: odd ones such as 7 lack v, even ones such as 14 hold
    // null.
    if (i % 7 == 0) return i % 2 ? JsonValue{{"n", 1}} : JsonValue{{"n", 1}, {"v", nullptr}};
    JsonValue v = JsonValue::array();
    for (size_t d = 0; d < kDimension; ++d) v.push_back(lane(rng));
    return {{"n", static_cast<int64_t>(i)}, {"v", v}};
  };
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"v", Kind::vector(kDimension)}}}));
  put_rows(db, c, generated(700, document));
  // Removing rows 0, 13, 26, ... before the indexes exist leaves gaps in the row sequence that the
  // builds have to step over.
  for (size_t i = 0; i < 700; i += 13) must(db.remove(c, "r" + std::to_string(i)));
  must(db.commit());
  must(db.create_index(c, "graph", database::IndexSpec{database::IndexSpec::Vamana{"v"}}));
  must(db.create_index(c, "exact", database::IndexSpec{database::IndexSpec::ExactVector{"v"}}));
  must(db.create_index(c, "int8", database::IndexSpec{database::IndexSpec::QuantizedVector{"v"}}));
  must(fixture.reopen());
  for (const auto& d : must(fixture.db().index_registry(c))) {
    EXPECT_EQ(d.lifecycle.state, catalog::IndexState::Ready) << d.name;
  }
  EXPECT_EQ(testing::vector_index_faults(fixture.db(), c), std::vector<std::string>{});

  // The names restart at s0 and the pattern of missing vectors restarts with i, but the generator
  // runs on, so these rows get new vectors.
  const auto more = generated(60, document);
  for (size_t i = 0; i < more.size(); ++i) must(fixture.db().put(c, "s" + std::to_string(i), more[i]));
  // Some of these rows went in the earlier loop: r52, r273 and r494 are removed a second time, so
  // removing a row that is already gone has to succeed.
  for (size_t i = 1; i < 700; i += 17) must(fixture.db().remove(c, "r" + std::to_string(i)));
  must(fixture.db().commit());
  EXPECT_EQ(testing::vector_index_faults(fixture.db(), c), std::vector<std::string>{});
}

// A Vamana graph linked in memory and written once stores the records of
// the row-by-row build, which runs when the kept nodes cannot hold the
// graph: under a log small enough that the write-out commits after every
// few records, and after an interrupted build left stray graph records
// behind and a row was written while the index was still building.
TEST(IndexBuild, AVamanaGraphBuiltInMemoryStoresWhatTheRowByRowBuildStores) {
  // The documents are drawn once and shared by the four ways, so a difference in the stored graph
  // cannot come from the random numbers.
  constexpr size_t kDimension = 8;
  constexpr size_t kRows = 500;
  std::mt19937_64 rng(41);
  std::normal_distribution<double> lane(0.0, 1.0);
  const auto documents = generated(kRows, [&](size_t i) -> JsonValue {
    if (i % 11 == 5) return {{"n", 1}};
    JsonValue v = JsonValue::array();
    for (size_t d = 0; d < kDimension; ++d) v.push_back(lane(rng));
    return {{"n", static_cast<int64_t>(i)}, {"v", v}};
  });
  // Each way should end in the same records. RowByRow supplies the expected ones, and the other
  // three are compared with it.
  enum class Way { InMemory, RowByRow, SmallLog, AfterLeftovers };
  auto graph_of = [&](Way way) {
    CatalogFixture fixture(way == Way::SmallLog ? std::optional(one_leaf_log()) : std::nullopt);
    auto& db = fixture.db();
    const uint32_t c = must(db.create_collection("public", "c", {{{"n", Kind::Int}, {"v", Kind::vector(kDimension)}}}));
    // The last row is held back here and put separately in each branch. It is still the last one
    // written, so row order stays equal across the ways while AfterLeftovers can write it with the
    // index already registered. Row 499 has a vector, since 499 % 11 is 4.
    put_rows(db, c, {documents.begin(), documents.end() - 1});
    must(db.commit());
    const std::string last = "r" + std::to_string(kRows - 1);
    if (way == Way::AfterLeftovers) {
      // Registers the index without building it, so the stray records below have an index id to go
      // under and the later build_index call finds work to do.
      const uint64_t index = must(db.add_index({c, "graph", "v", catalog::IndexFamily::VamanaGraph,
                                                Kind::vector(kDimension), false, catalog::FEATURE_VAMANA, false, std::nullopt}));
      // The header, the node 3 and the adjacency of node 7 do not come from these rows. If the
      // build kept the last two, they would show up in the records compared below.
      must(index::vector::write_vamana_header(db, index, {3, 2, 1}));
      must(index::vector::write_vamana_node(db, index, 3, std::vector<uint8_t>{1, 2, 3}));
      must(index::vector::write_vamana_adjacency(db, index, 7, std::vector<index::vector::VamanaNeighbour>{{3, 1.0f}},
                                                 {}));
      must(db.commit());
      must(db.put(c, last, documents.back()));
      // The build refuses to start over pending writes, so the last row has to be committed first.
      must(db.commit());
      must(db.build_index(index, database::VAMANA_BUILD_BATCH));
    } else {
      must(db.put(c, last, documents.back()));
      must(db.commit());
      // The limit has to be set before create_index, which runs the build; it is what sends this
      // way down the row-by-row path.
      if (way == Way::RowByRow) index::vector::limit_kept_vamana_nodes(db, 4096);
      must(db.create_index(c, "graph", database::IndexSpec{database::IndexSpec::Vamana{"v"}}));
    }
    must(fixture.reopen());
    const auto descriptor = index_named(fixture.db(), c, "graph");
    EXPECT_EQ(descriptor->lifecycle.state, catalog::IndexState::Ready);
    EXPECT_EQ(testing::vector_index_faults(fixture.db(), c), std::vector<std::string>{});
    Entries records;
    // Node and adjacency records are compared; the graph header is not among them.
    for (const auto& prefix : {index::vector::vamana_node_prefix(descriptor->id),
                               index::vector::vamana_adjacency_prefix(descriptor->id)}) {
      for (auto& entry : testing::stored_entries(fixture.db().store(), prefix)) records.push_back(std::move(entry));
    }
    return records;
  };
  const Entries expected = graph_of(Way::RowByRow);
  // 45 of the 500 rows have no vector, so one node record for each of the other 455 would not
  // reach this bound: adjacency records have to be there too.
  EXPECT_GT(expected.size(), kRows);
  for (Way way : {Way::InMemory, Way::SmallLog, Way::AfterLeftovers}) {
    EXPECT_TRUE(graph_of(way) == expected) << static_cast<int>(way);
  }
}

// Every row fits the first cycle of a row-by-row build (16 batches of 256),
// but its entries outgrow the log: the cycle is refused, rolled back and
// run again with fewer batches, and the index ends whole.
TEST(IndexBuild, ARowByRowCycleTheLogRefusesIsRunAgainSmaller) {
  // 16 batches of 256 cover 4096 rows, so 4000 rows fit the first cycle by count and the log's
  // size is what stops it.
  constexpr size_t kRows = 4000;
  constexpr uint64_t kLogBytes = 64 * 1024;
  const auto documents = generated(kRows, [](size_t i) -> JsonValue {
    return {{"v", {static_cast<double>(i), -static_cast<double>(i) / 8}}};
  });
  auto build = [&](uint64_t log_bytes) {
    CatalogFixture fixture;
    const uint32_t c = must(fixture.db().create_collection("public", "c", {{{"v", Kind::vector(2)}}}));
    put_rows(fixture.db(), c, documents);
    // The rows are written under the default allowances. The checkpoint comes before the log
    // allowance shrinks, so that the small limit is met by the build and not by the rows.
    must(store::lift(fixture.db().store().checkpoint()));
    must(store::lift(fixture.db().store().set_allowances(UINT64_MAX, log_bytes, UINT64_MAX)));
    must(fixture.db().create_index(c, "i", database::IndexSpec{database::IndexSpec::ExactVector{"v"}}));
    must(fixture.reopen());
    const auto descriptor = index_named(fixture.db(), c, "i");
    EXPECT_EQ(descriptor->lifecycle.state, catalog::IndexState::Ready);
    return entries_of(fixture.db(), *descriptor);
  };
  const auto expected = build(MAX_BUILD_WAL_BYTES);
  ASSERT_EQ(expected.size(), kRows);
  uint64_t bytes = 0;
  // Counts 8 bytes on top of each key and value. With 4000 entries, an average above 16.4 bytes is
  // enough to pass 65536, which the next check confirms; without it the second build might succeed
  // in one cycle and prove nothing.
  for (const auto& [key, value] : expected) bytes += key.size() + value.size() + 8;
  ASSERT_GT(bytes, kLogBytes) << "the first cycle cannot fit";
  EXPECT_TRUE(build(kLogBytes) == expected);
}

TEST(IndexBuild, TheStepBudgetFollowsTheLogAllowance) {
  // The budget is a whole number of leaves: 755 * 3650 = 2,755,750. For a 64 KiB log it drops to
  // the floor of a single leaf.
  EXPECT_EQ(sorted_build_step_budget(MAX_BUILD_WAL_BYTES), 2'755'750u);
  EXPECT_EQ(sorted_build_step_budget(64 * 1024), 3650u) << "never less than one leaf";
  EXPECT_EQ(entry_write_threshold(MAX_BUILD_WAL_BYTES, 32), 2'755'750u / 2);
  EXPECT_EQ(entry_write_threshold(4096, 1), 57u);
}

// Every posting of these Int indexes takes 22 counted bytes (70 I(1)
// ScalarKey I(sequence < 256) and 8), so a 3650-byte bulk step loads 165.
constexpr int64_t LOADED_BY_ONE_STEP = 165;

TEST(IndexBuild, AUniqueIndexFailsOnADuplicatePairWhereverItFalls) {
  struct Case {
    const char* name;
    std::vector<JsonValue> values;  // rows 1, 2, ... in order
    bool duplicate;
  };
  // Gives row n the value n, except that the row after repeat_at repeats its value: with 165, rows
  // 165 and 166 both hold 165 and row 167 holds 167. Values rise with the rows, so a row's place
  // in the sorted feed is its row number.
  auto ascending = [](std::optional<int64_t> repeat_at, int64_t rows = 200) {
    std::vector<JsonValue> values;
    for (int64_t row = 1; row <= rows; ++row) {
      values.push_back(repeat_at && row == *repeat_at + 1 ? *repeat_at : row);
    }
    return values;
  };
  // A step of 3650 bytes takes 165 postings (3630 bytes), since one more would make 3652. A repeat
  // at 165 thus puts one half in the step and one after it, at 164 both are inside (rows 164 and
  // 165), and at 166 both come after.
  const std::vector<Case> cases = {
      {"NULL, 5, NULL, 5", {nullptr, 5, nullptr, 5}, true},
      {"NULL, NULL, 5", {nullptr, nullptr, 5}, false},
      {"the pair split by the bulk step's end", ascending(LOADED_BY_ONE_STEP), true},
      {"the pair inside the bulk step", ascending(LOADED_BY_ONE_STEP - 1), true},
      {"the pair after the bulk step", ascending(LOADED_BY_ONE_STEP + 1), true},
      {"no pair", ascending(std::nullopt), false},
      // The build commits many entry batches first, more than one commit
      // of their removal could hold.
      {"the pair at the end of many", ascending(19'999, 20'000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The small log is what limits the bulk step to one leaf; under a large one these cases would
    // not fall on different sides of its end.
    CatalogFixture fixture(one_leaf_log());
    auto& db = fixture.db();
    const uint32_t t = must(db.create_collection("public", "t", {{{"f", Kind::Int}}}));
    std::vector<JsonValue> documents;
    for (const auto& value : c.values) documents.push_back({{"f", value}});
    put_rows(db, t, documents);
    const auto created = db.create_index(t, "i", database::IndexSpec{database::IndexSpec::Scalar{"f", true}});
    if (!c.duplicate) {
      EXPECT_EQ(outcome(created), "ok");
      // NULL rows are counted too: three rows holding NULL, NULL and 5 give three entries.
      EXPECT_EQ(entries_of(db, *index_named(db, t, "i")).size(), c.values.size());
      continue;
    }
    EXPECT_EQ(outcome(created),
              "Constraint { sqlstate: \"23505\", message: \"duplicate key value violates unique constraint `i`: Key "
              "(f) already exists\" }");
    // A duplicate is an ordinary refusal: the database stays usable and the half-built index is
    // taken away, registration included.
    EXPECT_FALSE(db.poisoned());
    EXPECT_FALSE(index_named(db, t, "i")) << "the index is gone";
    must(fixture.reopen());
    EXPECT_FALSE(index_named(fixture.db(), t, "i")) << "and its removal committed";
    EXPECT_EQ(fixture.db().index_fields()->count, 0u);
  }
}

TEST(IndexBuild, RefusalsAndWorkCounts) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t t = must(db.create_collection("public", "t", {{{"f", Kind::Int}}}));
  const uint32_t empty = must(db.create_collection("public", "e", {{{"f", Kind::Int}}}));
  put_rows(db, t, generated(600, [](size_t i) -> JsonValue { return {{"f", static_cast<int64_t>(i)}}; }));
  // These fixture calls register indexes without building them, so that build_index can be called
  // directly and its step count read.
  const uint64_t rows = fixture.add_scalar_index(t, "rows", "f", Kind::Int, true);
  const uint64_t none = fixture.add_scalar_index(empty, "none", "f", Kind::Int, true);
  const uint64_t dropping = fixture.add_scalar_index(t, "dropping", "f", Kind::Int, true);
  auto descriptor = must(db.index_descriptor(dropping));
  // Puts the descriptor into the dropping state by hand, which the build must refuse below.
  descriptor.lifecycle = {catalog::IndexState::Dropping, 0};
  must(db.write_index_descriptor(descriptor));
  // Left uncommitted on purpose: it makes the first build_index call fail, and once committed it
  // is the 601st row.
  must(db.put(t, "late", {{"f", 1}}));

  EXPECT_EQ(outcome(db.build_index(rows, 256)),
            "InvalidInput(\"commit pending writes before building an index\")");
  must(db.commit());
  // The batches hold 256, 256 and 89 rows.
  EXPECT_EQ(must(db.build_index(rows, 256)), 3u) << "601 rows in batches of 256";
  EXPECT_EQ(must(db.build_index(none, 256)), 1u) << "an empty collection still takes a step";
  EXPECT_EQ(must(db.index_descriptor(none)).lifecycle.state, catalog::IndexState::Ready);
  EXPECT_EQ(outcome(db.build_index(dropping, 256)), "InvalidInput(\"index is dropping\")");
  // A refused build must not leave writes behind, or the next build would be turned away for
  // pending writes.
  EXPECT_FALSE(db.store().dirty());
  EXPECT_EQ(must(db.build_index(rows, 256)), 0u) << "ready already";
  EXPECT_FALSE(db.store().dirty()) << "and nothing written";
}

TEST(IndexBuild, RowsTheIndexCannotTakeLeaveNoIndex) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  std::string dotted;
  // 512 characters of 2 bytes make 1024 bytes, which is within the key limit. Folding turns each
  // into 3 bytes, 1536 in all, so it is the derived value that is too long and not the stored one.
  for (int i = 0; i < 512; ++i) dotted += "\xC4\xB0";  // U+0130 folds to i and a combining dot
  const uint32_t t = must(db.create_collection("public", "t", {{{"f", Kind::Text}, {"n", Kind::Int}}}));
  must(db.put(t, "k", {{"f", dotted}, {"n", 1}}));
  must(db.commit());
  EXPECT_EQ(outcome(db.create_index(t, "low", database::IndexSpec{database::IndexSpec::Lower{"f"}})),
            "InvalidInput(\"the expression index over `lower(f)` derives a value of 1536 UTF-8 bytes from this row, "
            "and a scalar Text index key holds at most 1024. There is no shorter key that is still the "
            "expression's value. Shorten the value or drop the expression index\")");
  EXPECT_FALSE(db.poisoned());
  EXPECT_FALSE(index_named(db, t, "low")) << "a failed build takes its committed registration with it";
  // The name is free again, for an index over a row it can take.
  must(db.put(t, "k", {{"f", "Short"}, {"n", 1}}));
  must(db.commit());
  must(db.create_index(t, "low", database::IndexSpec{database::IndexSpec::Lower{"f"}}));
  EXPECT_EQ(index_named(db, t, "low")->lifecycle.state, catalog::IndexState::Ready);

  // The column changes kind; the row written before keeps its Int.
  must(db.alter_collection(t, {{{"f", Kind::Text}, {"n", Kind::Text}}}));
  must(db.commit());
  EXPECT_EQ(outcome(db.create_index(t, "n", database::IndexSpec{database::IndexSpec::Scalar{"n"}})),
            "InvalidInput(\"historical indexed scalar field changed kind\")");
}

TEST(IndexBuild, NoScratchDirectoryOutlivesABuild) {
  // The override comes before the fixture and before index_sort_base_dir is asked for its path, so
  // the scratch directories fall under this test's own temporary directory.
  testing::TmpdirOverride tmpdir;
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t t = must(db.create_collection("public", "t", {{{"f", Kind::Text}}}));
  // Past the sort's 8 MiB budget, so runs are spilled; the loader spills
  // the separators of its many leaves.
  const std::string pad(1000, 'p');
  // 9000 rows of just over 1000 bytes pass 8 MiB (8,388,608). Rows 8000 to 8999 repeat the values
  // of rows 0 to 999, which the plain index accepts and the unique one refuses, so one data set
  // covers success and failure.
  put_rows(db, t, generated(9000, [&](size_t i) -> JsonValue { return {{"f", std::to_string(i % 8000) + pad}}; }));
  const auto base = index_sort_base_dir(fixture.path());
  const auto scratch = base.temporary / base.below;
  auto leftovers = [&] {
    std::vector<std::string> names;
    // A scratch directory that does not exist counts as no leftovers; iterating over it would
    // throw.
    if (!std::filesystem::exists(scratch)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) names.push_back(entry.path().string());
    return names;
  };
  must(db.create_index(t, "plain", database::IndexSpec{database::IndexSpec::Scalar{"f"}}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(
      outcome(db.create_index(t, "unique", database::IndexSpec{database::IndexSpec::Scalar{"f", true}})).substr(0, 11),
      "Constraint ");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The data allowance is set so that the bulk-loaded tree, packed to 3650
// bytes a leaf, cannot be committed, while appending entry by entry fills
// leaves whole: the build rolls back its first attempt and writes the
// entries one at a time.
TEST(IndexBuild, AStoreRefusingTheBulkLoadGetsTheEntriesOneAtATime) {
  // Reads the store's size in pages while holding its lock.
  auto extent = [](database::Database& db) { return uint64_t{db.store().shared()->lock()->working_extent}; };
  auto fill = [](CatalogFixture& fixture) {
    const uint32_t t = must(fixture.db().create_collection("public", "t", {{{"f", Kind::Int}}}));
    for (int64_t i = 0; i < 30000; ++i) {
      // Each of the 1000 values occurs 30 times. Both databases are filled by this same function
      // so that their sizes before the build match.
      must(fixture.db().put(t, "r" + std::to_string(i), {{"f", i % 1000}}));
      if (i % 2000 == 1999) must(fixture.db().commit());
    }
    must(fixture.db().commit());
    return t;
  };
  CatalogFixture bulk;
  const uint32_t t = fill(bulk);
  const uint64_t rows_extent = extent(bulk.db());
  must(bulk.db().create_index(t, "i", database::IndexSpec{database::IndexSpec::Scalar{"f"}}));
  // The growth caused by the bulk build, in pages, measured against the size with rows alone.
  const uint64_t bulk_pages = extent(bulk.db()) - rows_extent;
  const auto expected = entries_of(bulk.db(), *index_named(bulk.db(), t, "i"));

  CatalogFixture tight;
  fill(tight);
  // The allowance is worked out from the first database's sizes, so it is meaningful only if the
  // rows take up the same space here.
  ASSERT_EQ(extent(tight.db()), rows_extent);
  // Ten pages short of what the bulk-loaded tree needed. Too generous a figure would let the bulk
  // load through, and too tight a one would refuse the entry-by-entry writes as well.
  const uint64_t allowed = bulk_pages - 10;
  must(store::lift(
      tight.db().store().set_allowances((rows_extent + allowed) * kernel::PAGE_SIZE, MAX_BUILD_WAL_BYTES, UINT64_MAX)));
  must(tight.db().create_index(t, "i", database::IndexSpec{database::IndexSpec::Scalar{"f"}}));
  // Growth within the allowance shows that the index took fewer pages than the bulk build did; the
  // comparison after reopening shows that it still holds the same entries.
  EXPECT_LE(extent(tight.db()) - rows_extent, allowed);
  must(tight.reopen());
  EXPECT_TRUE(entries_of(tight.db(), *index_named(tight.db(), t, "i")) == expected);
}

}  // namespace
}  // namespace dravino::engine::build
