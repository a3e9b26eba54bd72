// The storage report, the requested checkpoint, and a handle whose commit
// failed: the failed call reports it, the next write fails once against the
// poisoned engine and rolls it back, and the one after proceeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/capi.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

// The three figures of the storage report, in its member order.
struct Storage {
  uint64_t data = 0, total = 0, wal = 0;
};

Storage storage(dravino_db* db) {
  const auto text = take(dravino_storage(db));
  Storage s;
  EXPECT_TRUE(text);
  if (text) {
    EXPECT_EQ(std::sscanf(text->c_str(), R"({"data_bytes":%lu,"total_bytes":%lu,"wal_bytes":%lu})", &s.data, &s.total,
                          &s.wal),
              3)
        << *text;
  }
  return s;
}

TEST(Maintenance, StorageAndCheckpoint) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1);
  ASSERT_EQ(dravino_put(db.get(), "c", "k", R"({"n":1})"), 0);
  const Storage before = storage(db.get());
  EXPECT_EQ(before.data % 4096, 0u);
  EXPECT_GT(before.wal, 0u);
  EXPECT_EQ(before.total, before.data + before.wal);

  EXPECT_EQ(dravino_checkpoint(db.get()), 1) << last_error();
  EXPECT_GE(dravino_checkpoint(db.get()), 0) << "a second checkpoint right after";
  const Storage after = storage(db.get());
  EXPECT_EQ(after.wal, 0u);
  EXPECT_EQ(after.total, after.data);
  db.reset();
  db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  EXPECT_EQ(take(dravino_get(db.get(), "c", "k")), R"({"_key":"k","n":1})");
}

TEST(Maintenance, AFailedCommitFailsOnlyItsOwnCall) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1);
  const auto wal = std::filesystem::file_size(dir / "db" / "wal");
  {
    // The log cannot grow: the commit's frames fail with EFBIG.
    FileSizeLimit capped(wal);
    EXPECT_EQ(dravino_put(db.get(), "c", "lost", "{}"), -1);
  }
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_IO);
  EXPECT_EQ(last_error(), R"(Kernel(Io(Os { code: 27, message: "File too large" })))");

  // The failed call rolled back before it returned: the next read and
  // write work, and the lost row is nowhere.
  EXPECT_EQ(dravino_exists(db.get(), "c", "lost"), 0) << last_error();
  EXPECT_EQ(dravino_put(db.get(), "c", "kept", "{}"), 0) << last_error();
  EXPECT_EQ(dravino_count_rows(db.get(), "c"), 1);
  db.reset();
  db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  EXPECT_EQ(dravino_exists(db.get(), "c", "lost"), 0);
  EXPECT_EQ(dravino_exists(db.get(), "c", "kept"), 1);
  EXPECT_EQ(dravino_scan_count_rows(db.get(), "c"), 1);
}

}  // namespace
}  // namespace dravino::testing
