// The storage report: the data extent and the log in use, the running
// transaction's frames included.
#include "core/engine/database/storage_report.h"

#include <gtest/gtest.h>

#include "core/engine/database/open.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace dravino::engine::database {
namespace {

using testing::must;
using testing::outcome;

// Three batches of writes take the store through a checkpoint, a rollback and a commit, and the
// report is held against the sizes of the files `data` and `wal` along the way. The order matters,
// since each log figure depends on what the step before left in the file; poisoning the handle
// comes last.
TEST(StorageReport, CountsTheDataExtentAndTheLogInUse) {
  testing::TempDir tmp;
  // A pool of sixteen frames, so that a transaction spills into the log.
  auto db = must(open_database(
      tmp.path(), store::pagewal::StoreConfig{store::pagewal::MIN_BUDGET_BYTES, store::pagewal::IoMode::Buffered,
                                              store::pagewal::SyncMode::Off}));
  auto& store = db->store();
  const std::vector<uint8_t> value(1500, 1);
  auto put_many = [&](uint8_t tag) {
    for (uint32_t i = 0; i < 200; ++i)
      ASSERT_TRUE(store.put(std::vector<uint8_t>{tag, uint8_t(i >> 8), uint8_t(i)}, value));
  };
  put_many(0x40);
  must(db->commit());
  ASSERT_TRUE(store.checkpoint());
  auto report = must(storage_report(*db));
  EXPECT_EQ(report.wal_bytes, 0u);
  EXPECT_GT(std::filesystem::file_size(tmp / "wal"), 0u) << "the checkpoint keeps the log's file to write over";
  EXPECT_EQ(report.data_bytes, std::filesystem::file_size(tmp / "data"));
  EXPECT_GT(report.data_bytes, 200u * 1500);

  put_many(0x41);
  const auto running = must(storage_report(*db));
  EXPECT_GT(running.wal_bytes, 0u) << "the running transaction's frames are counted before its commit";
  must(db->rollback());
  EXPECT_EQ(must(storage_report(*db)).wal_bytes, 0u);
  EXPECT_EQ(std::filesystem::file_size(tmp / "wal"), 0u) << "the abandoned frames are cut off";
  put_many(0x42);
  must(db->commit());
  // Equality holds here because the rollback cut the file to nothing, so its length is this
  // batch's frames alone. After the checkpoint above, the file was longer than the log in use.
  EXPECT_EQ(must(storage_report(*db)).wal_bytes, std::filesystem::file_size(tmp / "wal"))
      << "a commit writes every staged frame";

  // A poisoned handle gives an error, not a report.
  db->poison();
  EXPECT_EQ(outcome(storage_report(*db)), "Failed");
}

}  // namespace
}  // namespace dravino::engine::database
