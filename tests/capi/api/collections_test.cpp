// Collection creation and drop on the handle: the plans are invalidated
// however the call ends, and a drop cut short after the collection became
// DROPPING is finished by dropping it again.
#include "capi/api/collections.h"

#include <gtest/gtest.h>

#include "capi/api/describe.h"
#include "capi/api/documents.h"
#include "capi/api/writer_guard.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

using engine::catalog::DropMode;
using engine::store::Kind;

// Covers a create that succeeds, one that finds the name taken, one that fails, and a drop with
// and without a collection to remove. Each must raise the catalog generation.
TEST(CollectionCalls, CreateAndDropInvalidatePlansWhateverTheOutcome) {
  testing::TempDir dir;
  auto db = Db::open((dir / "db").string(), {});
  ASSERT_TRUE(db);
  Db& handle = **db;
  uint64_t generation = handle.catalog_generation();
  // Resets the baseline on each call, so an expectation measures only what happened since the
  // previous one.
  auto moved_on = [&] {
    const bool moved = handle.catalog_generation() > generation;
    generation = handle.catalog_generation();
    return moved;
  };
  EXPECT_EQ(create_collection(handle, "c", {}), true);
  EXPECT_TRUE(moved_on());
  EXPECT_EQ(create_collection(handle, "c", {}), false);
  EXPECT_TRUE(moved_on());
  // EXPECT_FALSE here tests for an error result, whereas the comparison with false above expects a
  // successful call that created nothing.
  EXPECT_FALSE(create_collection(handle, "d", {{"_id", Kind::Int}}));
  EXPECT_TRUE(moved_on()) << "a failed create";
  EXPECT_EQ(drop_collection(handle, "c"), true);
  EXPECT_TRUE(moved_on());
  EXPECT_EQ(drop_collection(handle, "c"), false);
  EXPECT_TRUE(moved_on());
}

// Leaves a drop begun but unfinished, reopens the file, and checks what is refused until the same
// drop is issued again.
TEST(CollectionCalls, DroppingTheCollectionInFlightFinishesIt) {
  testing::TempDir dir;
  const auto path = (dir / "db").string();
  {
    // The handle lives only in this block, so the later open has to find the DROPPING state in the
    // file.
    auto db = Db::open(path, {});
    ASSERT_TRUE(db);
    ASSERT_TRUE(create_collection(**db, "c", {{"n", Kind::Int}}));
    ASSERT_TRUE(create_collection(**db, "other", {}));
    std::vector<PutRow> rows;
    for (int i = 0; i < 600; ++i) rows.push_back({"k" + std::to_string(i), JsonValue{{"n", i}}});
    ASSERT_EQ(put_documents(**db, "c", std::move(rows)), 600u);
    // A drop whose process ended after the collection became DROPPING.
    auto begun = write_transaction(**db, [](Database& database) -> FfiResult<void> {
      // Only the beginning of the drop runs here; none of the steps that would finish it are
      // called.
      return from_engine(database.begin_drop_collection(**find_collection(database, "c"), DropMode::Cascade));
    });
    ASSERT_TRUE(begun) << begun.error().message();
  }
  auto db = Db::open(path, {});
  ASSERT_TRUE(db);
  const std::string dropping = "InvalidInput(\"collection `c` is DROPPING";
  auto described = describe_collection(**db, "c");
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error().code(), 5);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(described.error().message().rfind(dropping, 0), 0u) << described.error().message();
  EXPECT_EQ(create_collection(**db, "c", {}).error().message().rfind(dropping, 0), 0u);
  // "other" is not being dropped itself; it is refused because another drop is in flight.
  EXPECT_EQ(drop_collection(**db, "other").error().message(),
            "InvalidInput(\"collection 1 is already DROPPING; finish it with drop_collection_step before starting "
            "another\")");

  EXPECT_EQ(drop_collection(**db, "c"), true);
  EXPECT_EQ(*collection_names(**db), std::vector<std::string>{"other"});
  EXPECT_EQ(drop_collection(**db, "other"), true) << "the drop in flight no longer blocks another";
  EXPECT_EQ(create_collection(**db, "c", {}), true);
  // The new collection reuses the name but must show none of the 600 rows put into the old one.
  EXPECT_EQ(count_rows(**db, "c"), 0u);
}

}  // namespace
}  // namespace dravino::capi::api
