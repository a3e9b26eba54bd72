// CREATE INDEX on the engine: what each form registers, the refusals that
// leave the catalog untouched, and a reader refused before any write.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/database/database.h"
#include "core/engine/database/open.h"
#include "core/kernel/io_hook.h"
#include "support/catalog_fixture.h"

namespace dravino::engine::build {
namespace {

using store::Kind;
using testing::CatalogFixture;
using testing::must;
using testing::outcome;

// One column per kind, named by a single letter, so that a refusal case can pair an index form
// with a field of the wrong kind just by naming it, such as Text over "i".
const std::vector<store::Column> COLUMNS = {
    {"t", Kind::Text}, {"i", Kind::Int},   {"j", Kind::Json},
    {"g", Kind::Geo},  {"p", Kind::Point}, {"v", Kind::vector(16384)},
};

// What is compared comes from the registry after a reopen, so it is what the catalog stored and
// not what the creating session held in memory. The registry is expected in creation order: a form
// added here needs its entry at the same place in `expected`.
TEST(IndexCreation, EachFormRegistersItsShapeAndEndsReady) {
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {COLUMNS}));
  must(db.put(c, "k", {{"t", "Ab"}, {"i", 3}, {"j", {{"m", 1}}}}));
  must(db.commit());
  const std::string longest(128, 'n');
  must(db.create_index(c, longest, database::IndexSpec{database::IndexSpec::Scalar{"i", true}}));
  must(db.create_index(c, "low", database::IndexSpec{database::IndexSpec::Lower{"t"}}));
  must(db.create_index(c, "mem", database::IndexSpec{database::IndexSpec::JsonMember{"j", "m"}}));
  // The row with a vector is put only after the first three indexes are ready, so they take in a
  // row that has no "t", "i" or "j", and the vector builds then meet one row with a vector and one
  // without.
  must(db.put(c, "w", {{"v", std::vector<double>(16384, 0.5)}}));
  must(db.commit());
  must(db.create_index(c, "exact", database::IndexSpec{database::IndexSpec::ExactVector{"v"}}));
  must(db.create_index(c, "int8", database::IndexSpec{database::IndexSpec::QuantizedVector{"v"}}));
  must(db.create_index(c, "graph", database::IndexSpec{database::IndexSpec::Vamana{"v"}}));
  fixture.commit_and_reopen();

  const auto indexes = must(fixture.db().index_registry(c));
  struct Expected {
    std::string name;
    uint16_t version;
    Kind kind;
    bool unique;
    std::optional<catalog::IndexExpression> expression;
    bool own_tree;
  };
  // The version goes with the form: 2 for a plain scalar, 3 for lower, 4 for a JSON member and 1
  // for the vector forms. The member index is of kind Text although the row holds the number 1
  // under "m", as ->> yields text.
  const std::vector<Expected> expected = {
      {longest, 2, Kind::Int, true, std::nullopt, true},
      {"low", 3, Kind::Text, false, catalog::IndexExpression::lower(), true},
      {"mem", 4, Kind::Text, false, catalog::IndexExpression::json_member("m"), true},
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
    EXPECT_EQ(indexes[i].lifecycle.state, catalog::IndexState::Ready);
    EXPECT_EQ(indexes[i].tree.has_value(), expected[i].own_tree);
    // An index without its own tree passes here; one with a tree must have a root other than 0.
    EXPECT_TRUE(!indexes[i].tree || indexes[i].tree->root != 0);
  }
  const uint64_t wanted = catalog::FEATURE_PER_INDEX_TREE | catalog::FEATURE_EXPRESSION_INDEX |
                          catalog::FEATURE_JSON_PATH_INDEX | catalog::FEATURE_EXACT_VECTOR |
                          catalog::FEATURE_QUANTIZED_VECTOR | catalog::FEATURE_VAMANA;
  EXPECT_EQ(fixture.db().index_fields()->features & wanted, wanted);
}

// One database serves the whole table of cases, which works because a refusal leaves nothing
// behind: after each one the store must be neither dirty nor poisoned. A case that wrote something
// would also disturb the ones after it.
TEST(IndexCreation, RefusedDeclarationsRegisterNothing) {
  struct Case {
    std::string name;
    database::IndexSpec spec;
    std::string error;
  };
  const std::string fields_message = "InvalidInput(\"index name and field require 1..128 UTF-8 bytes\")";
  const std::string scalar_kinds = "InvalidInput(\"scalar index requires bool/int/real/text\")";
  // The field name of 129 bytes is undeclared too, yet the length message is expected, so lengths
  // are checked before the field is looked up. The empty name and the 129-byte name lie just
  // outside the range 1..128; the test above registers a name of 128.
  const std::vector<Case> cases = {
      {"i", database::IndexSpec{database::IndexSpec::Scalar{"missing"}},
       "InvalidInput(\"index field must be declared\")"},
      {"i", database::IndexSpec{database::IndexSpec::Lower{"missing"}},
       "InvalidInput(\"index field must be declared\")"},
      {std::string(129, 'n'), database::IndexSpec{database::IndexSpec::Scalar{"i"}}, fields_message},
      {"i", database::IndexSpec{database::IndexSpec::Scalar{std::string(129, 'f')}}, fields_message},
      {"", database::IndexSpec{database::IndexSpec::JsonMember{"j", "m"}}, fields_message},
      {"i", database::IndexSpec{database::IndexSpec::Scalar{"j"}}, scalar_kinds},
      {"i", database::IndexSpec{database::IndexSpec::Scalar{"g"}}, scalar_kinds},
      {"i", database::IndexSpec{database::IndexSpec::Scalar{"p"}}, scalar_kinds},
      {"i", database::IndexSpec{database::IndexSpec::Scalar{"v"}}, scalar_kinds},
      {"i", database::IndexSpec{database::IndexSpec::Lower{"i"}},
       "InvalidInput(\"lower(col) is an expression over a TEXT field\")"},
      {"i", database::IndexSpec{database::IndexSpec::JsonMember{"t", "m"}},
       "InvalidInput(\"col->>'member' is an expression over a JSONB field\")"},
      {"i", database::IndexSpec{database::IndexSpec::JsonMember{"j", ""}},
       "InvalidInput(\"a JSON member name requires 1..128 UTF-8 bytes\")"},
      {"i", database::IndexSpec{database::IndexSpec::Text{"i"}}, "InvalidInput(\"text index requires a Text field\")"},
      {"i", database::IndexSpec{database::IndexSpec::SpatialPoint{"g"}},
       "InvalidInput(\"spatial point index requires a Point field\")"},
      {"i", database::IndexSpec{database::IndexSpec::SpatialGeometry{"p"}},
       "InvalidInput(\"spatial geometry index requires a Geo field\")"},
      {"i", database::IndexSpec{database::IndexSpec::ExactVector{"t"}},
       "InvalidInput(\"exact vector index requires a vector field\")"},
      {"i", database::IndexSpec{database::IndexSpec::QuantizedVector{"i"}},
       "InvalidInput(\"quantized vector index requires a vector field\")"},
      {"i", database::IndexSpec{database::IndexSpec::Vamana{"j"}},
       "InvalidInput(\"vamana graph index requires a vector field\")"},
  };
  CatalogFixture fixture;
  auto& db = fixture.db();
  const uint32_t c = must(db.create_collection("public", "c", {COLUMNS}));
  must(db.commit());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.error);
    EXPECT_EQ(outcome(db.create_index(c, k.name, k.spec)), k.error);
    EXPECT_FALSE(db.poisoned());
    EXPECT_FALSE(db.store().dirty());
  }
  EXPECT_TRUE(must(db.index_registry(c)).empty());
}

// A writer answers "missing" with the undeclared field's error, so getting ReadOnly for it shows
// that the access mode is checked first. The store itself is opened for writing: the refusal comes
// from the mode handed to the database, not from the store.
TEST(IndexCreation, AReaderIsRefusedBeforeAnyWrite) {
  CatalogFixture fixture;
  const uint32_t c = must(fixture.db().create_collection("public", "c", {COLUMNS}));
  fixture.commit_and_reopen();
  fixture.close();
  std::optional<database::OpenedCatalog> opened;
  auto store = store::pagewal::open_writer_store(fixture.path(), {}, database::catalog_hooks(std::nullopt, opened));
  ASSERT_TRUE(store);
  auto reader = database::Database::create(std::move(*store), database::AccessMode::ReadOnly, opened->header.limits,
                                           opened->header.index_fields);
  for (const database::IndexSpec& spec : {database::IndexSpec{database::IndexSpec::Scalar{"missing"}},
                                          database::IndexSpec{database::IndexSpec::Lower{"t"}},
                                          database::IndexSpec{database::IndexSpec::JsonMember{"j", "m"}},
                                          database::IndexSpec{database::IndexSpec::Vamana{"v"}}}) {
    EXPECT_EQ(outcome(reader->create_index(c, "i", spec)), "ReadOnly");
  }
  EXPECT_FALSE(reader->store().dirty());
}

// Counts the file system calls it sees and fails the one numbered
// `fail_at` (from 1) with an I/O error; 0 fails none.
struct FailingCall final : kernel::IoHook {
  uint64_t fail_at = 0;
  uint64_t seen = 0;
  // Counts before it compares, so the first call is number 1. With `fail_at` 3, calls 1 and 2
  // pass, call 3 gets EIO and call 4 passes again: a single failure, not a disk that stays broken.
  int before(const kernel::IoEvent&) override { return ++seen == fail_at ? EIO : 0; }
};

// Whichever file system call of the creation fails (a page's write, the
// log's sync after the registration or a build step wrote its commit, a
// scratch file), the CREATE INDEX answers the error and leaves no index, none
// in the catalog and none after a reopen; or it absorbs the failure and the
// index is ready.
TEST(IndexCreation, AnIoFailureAnywhereLeavesNoIndex) {
  const std::vector<database::IndexSpec> specs = {database::IndexSpec{database::IndexSpec::Scalar{"i"}},
                                                  database::IndexSpec{database::IndexSpec::Text{"t"}}};
  for (const auto& spec : specs) {
    // The number of calls is not known beforehand, so n rises until a creation ends with fewer
    // than n of them. If a creation made 25 calls, n = 1 to 25 would each fail one, and n = 26
    // would see 25, require success and end the loop.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << "index " << spec.value.index() << ", call " << n);
      CatalogFixture fixture;
      auto& db = fixture.db();
      const uint32_t c = must(db.create_collection("public", "c", {COLUMNS}));
      for (int i = 0; i < 40; ++i) {
        must(db.put(c, "k" + std::to_string(i),
                    {{"t", "word" + std::to_string(i % 9)},
                     {"i", i % 17}}));
      }
      must(db.commit());
      FailingCall hook;
      hook.fail_at = n;
      // The hook is set for the creation alone: the setup's calls are not counted, and the checks
      // and the reopen run without failures. It must be taken out before `hook` goes out of scope,
      // since only its address was handed over.
      kernel::set_io_hook(&hook);
      const auto created = db.create_index(c, "ix", spec);
      kernel::set_io_hook(nullptr);
      if (hook.seen < n) {
        EXPECT_TRUE(created) << outcome(created);
        break;
      }
      if (created) {  // a failure the creation absorbed (a scratch directory's cleanup)
        EXPECT_EQ(index_named(db, c, "ix")->lifecycle.state, catalog::IndexState::Ready);
        continue;
      }
      // The running database is asked first and the reopened one after it, since an entry could be
      // gone from memory and still come back from the store.
      EXPECT_FALSE(index_named(db, c, "ix"));
      must(fixture.reopen());
      EXPECT_FALSE(index_named(fixture.db(), c, "ix"));
    }
  }
}

}  // namespace
}  // namespace dravino::engine::build
