// CREATE INDEX on the engine: what each form registers, the refusals that
// leave the catalog untouched, and a reader refused before any write.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/collections/database.h"
#include "core/engine/collections/database_open.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::collections {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// Each kind that the index forms accept or refuse here has a column. The vector column has 16384
// dimensions, the largest an index descriptor takes.
const std::vector<store::Column> COLUMNS = {
    {"t", Kind::Text},  {"i", Kind::Int},   {"j", Kind::Json},  {"g", Kind::Geo},
    {"p", Kind::Point}, {"v", Kind::vector(16384)},
};

TEST(IndexCreation, EachFormRegistersItsShapeAndEndsReady) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {COLUMNS}));
  // The row is committed before the first index exists, so the scalar, lower and member indexes
  // are created over existing data.
  must(db.put(c, "k", {{"t", "Ab"}, {"i", 3}, {"j", {{"m", 1}}}}));
  must(db.commit());
  // 128 bytes is the longest name allowed; 129 is refused in the next test.
  const std::string longest(128, 'n');
  must(db.create_index(c, longest, IndexSpec{IndexSpec::Scalar{"i", true}}));
  must(db.create_index(c, "low", IndexSpec{IndexSpec::Lower{"t"}}));
  must(db.create_index(c, "mem", IndexSpec{IndexSpec::JsonMember{"j", "m"}}));
  // A row with a vector is stored and committed first, so that the three vector forms have
  // something to index.
  must(db.put(c, "w", {{"v", std::vector<double>(16384, 0.5)}}));
  must(db.commit());
  must(db.create_index(c, "exact", IndexSpec{IndexSpec::ExactVector{"v"}}));
  must(db.create_index(c, "int8", IndexSpec{IndexSpec::QuantizedVector{"v"}}));
  must(db.create_index(c, "graph", IndexSpec{IndexSpec::Vamana{"v"}}));
  // After reopening, the registry below has to come from what was stored.
  fixture.commit_and_reopen();

  const auto indexes = must(fixture.db().index_registry(c));
  struct Expected {
    std::string name;
    uint16_t version;
    Kind kind;
    bool unique;
    std::optional<IndexExpression> expression;
    bool own_tree;
  };
  // The version follows from the form: 2 for a scalar index with its own tree, 3 for lower, 4 for
  // a JSON member and 1 for the vector forms, which own no tree. The member index has kind Text
  // although its column is Json. Rows stand in the order of creation, which the registry must
  // keep.
  const std::vector<Expected> expected = {
      {longest, 2, Kind::Int, true, std::nullopt, true},
      {"low", 3, Kind::Text, false, IndexExpression::lower(), true},
      {"mem", 4, Kind::Text, false, IndexExpression::json_member("m"), true},
      {"exact", 1, Kind::vector(16384), false, std::nullopt, false},
      {"int8", 1, Kind::vector(16384), false, std::nullopt, false},
      {"graph", 1, Kind::vector(16384), false, std::nullopt, false},
  };
  ASSERT_EQ(indexes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(indexes[i].name, expected[i].name);
    EXPECT_EQ(indexes[i].version, expected[i].version);
    EXPECT_EQ(indexes[i].kind, expected[i].kind);
    EXPECT_EQ(indexes[i].unique, expected[i].unique);
    EXPECT_EQ(indexes[i].expression, expected[i].expression);
    EXPECT_EQ(indexes[i].lifecycle.state, IndexState::Ready);
    EXPECT_EQ(indexes[i].tree.has_value(), expected[i].own_tree);
    // An index that owns a tree must have a root once it is Ready; zero would mean that none was
    // recorded.
    EXPECT_TRUE(!indexes[i].tree || indexes[i].tree->root != 0);
  }
  const uint64_t wanted = FEATURE_PER_INDEX_TREE | FEATURE_EXPRESSION_INDEX | FEATURE_JSON_PATH_INDEX |
                          FEATURE_EXACT_VECTOR | FEATURE_QUANTIZED_VECTOR | FEATURE_VAMANA;
  // Masking leaves room for other bits in the header, so only a missing one fails.
  EXPECT_EQ(fixture.db().index_fields()->features & wanted, wanted);
}

TEST(IndexCreation, RefusedDeclarationsRegisterNothing) {
  struct Case {
    std::string name;
    IndexSpec spec;
    std::string error;
  };
  const std::string fields_message = "InvalidInput(\"index name and field require 1..128 UTF-8 bytes\")";
  const std::string scalar_kinds = "InvalidInput(\"scalar index requires bool/int/real/text\")";
  // The field name of 129 letters is also undeclared, yet the length error is expected, so lengths
  // are checked before the column is looked up. Scalar is refused on the Json, Geo, Point and
  // vector columns alike, and each expression or special form is tried on a column of the wrong
  // kind.
  const std::vector<Case> cases = {
      {"i", IndexSpec{IndexSpec::Scalar{"missing"}}, "InvalidInput(\"index field must be declared\")"},
      {"i", IndexSpec{IndexSpec::Lower{"missing"}}, "InvalidInput(\"index field must be declared\")"},
      {std::string(129, 'n'), IndexSpec{IndexSpec::Scalar{"i"}}, fields_message},
      {"i", IndexSpec{IndexSpec::Scalar{std::string(129, 'f')}}, fields_message},
      {"", IndexSpec{IndexSpec::JsonMember{"j", "m"}}, fields_message},
      {"i", IndexSpec{IndexSpec::Scalar{"j"}}, scalar_kinds},
      {"i", IndexSpec{IndexSpec::Scalar{"g"}}, scalar_kinds},
      {"i", IndexSpec{IndexSpec::Scalar{"p"}}, scalar_kinds},
      {"i", IndexSpec{IndexSpec::Scalar{"v"}}, scalar_kinds},
      {"i", IndexSpec{IndexSpec::Lower{"i"}}, "InvalidInput(\"lower(col) is an expression over a TEXT field\")"},
      {"i", IndexSpec{IndexSpec::JsonMember{"t", "m"}},
       "InvalidInput(\"col->>'member' is an expression over a JSONB field\")"},
      {"i", IndexSpec{IndexSpec::JsonMember{"j", ""}},
       "InvalidInput(\"a JSON member name requires 1..128 UTF-8 bytes\")"},
      {"i", IndexSpec{IndexSpec::Text{"i"}}, "InvalidInput(\"text index requires a Text field\")"},
      {"i", IndexSpec{IndexSpec::SpatialPoint{"g"}}, "InvalidInput(\"spatial point index requires a Point field\")"},
      {"i", IndexSpec{IndexSpec::SpatialGeometry{"p"}},
       "InvalidInput(\"spatial geometry index requires a Geo field\")"},
      {"i", IndexSpec{IndexSpec::ExactVector{"t"}}, "InvalidInput(\"exact vector index requires a vector field\")"},
      {"i", IndexSpec{IndexSpec::QuantizedVector{"i"}},
       "InvalidInput(\"quantized vector index requires a vector field\")"},
      {"i", IndexSpec{IndexSpec::Vamana{"j"}}, "InvalidInput(\"vamana graph index requires a vector field\")"},
  };
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {COLUMNS}));
  // Without this commit the store would still be dirty from creating the collection and the check
  // in the loop would fail.
  must(db.commit());
  // All cases share one database, so each refusal must leave it usable and without pending writes
  // for the next. The registry is read once at the end to show that no descriptor slipped in.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.error);
    EXPECT_EQ(outcome(db.create_index(c, k.name, k.spec)), k.error);
    EXPECT_FALSE(db.poisoned());
    EXPECT_FALSE(db.store().dirty());
  }
  EXPECT_TRUE(must(db.index_registry(c)).empty());
}

TEST(IndexCreation, AReaderIsRefusedBeforeAnyWrite) {
  CatalogFixture fixture;
  const uint32_t c = must(fixture.db().create_collection("public", "c", {COLUMNS}));
  fixture.commit_and_reopen();
  // The fixture lets go of the catalog before the same path is opened again below.
  fixture.close();
  // Filled by the hooks while the store opens; the limits and index fields for the new database
  // are then taken from its header.
  std::optional<OpenedCatalog> opened;
  auto store = store::pagewal::open_writer_store(fixture.path(), {}, catalog_hooks(std::nullopt, opened));
  ASSERT_TRUE(store);
  // The store itself is opened for writing, so the refusal has to come from the database's access
  // mode.
  auto reader = Database::create(std::move(*store), AccessMode::ReadOnly, opened->header.limits,
                                 opened->header.index_fields);
  // One spec names a missing column and still gets ReadOnly, so the access mode is checked before
  // the declaration.
  for (const IndexSpec& spec : {IndexSpec{IndexSpec::Scalar{"missing"}}, IndexSpec{IndexSpec::Lower{"t"}},
                                IndexSpec{IndexSpec::JsonMember{"j", "m"}}, IndexSpec{IndexSpec::Vamana{"v"}}}) {
    EXPECT_EQ(outcome(reader->create_index(c, "i", spec)), "ReadOnly");
  }
  // The store stays unchanged after all four attempts, which shows that no write came before the
  // refusal.
  EXPECT_FALSE(reader->store().dirty());
}

}  // namespace
}  // namespace dravino::engine::collections
