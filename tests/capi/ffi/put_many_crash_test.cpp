// Crash safety of batches through the C interface: a forked child writes
// numbered batches with dravino_put_many (deterministic sizes of 1 to 300
// rows, a checkpoint every few batches) and reports each returned count; it
// is killed with SIGKILL at a random moment and the directory is reopened
// with dravino_open. Every acknowledged batch is there whole, the one after
// it is there whole or not at all, nothing later is there, both row counts
// agree with the batches found, and every page of "data" verifies. The
// rounds share one directory.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravino.h"
#include "support/capi.h"
#include "support/crash_rounds.h"
#include "support/data_pages.h"

namespace dravino::testing {
namespace {

// Batches are numbered from 1.
uint64_t rows_of(uint64_t batch) { return 1 + mix(batch) % 300; }
std::string key_of(uint64_t batch, uint64_t i) { return fmt::format("b{}-{}", batch, i); }

std::string batch_rows(uint64_t batch) {
  std::string rows = "[";
  for (uint64_t i = 0; i < rows_of(batch); ++i) {
    if (i > 0) rows += ',';
    rows += fmt::format(R"({{"key":"{}","doc":{{"batch":{},"i":{},"pad":"{}"}}}})", key_of(batch, i), batch, i,
                        std::string(mix(batch * 1000 + i) % 200, 'p'));
  }
  return rows + "]";
}

// The child: continues after the batches the directory holds, whole and in
// order, so that their row count tells how many there are; exit codes name
// a failure.
[[noreturn]] void write_batches(const std::filesystem::path& dir, uint64_t, int report) {
  dravino_db* db = dravino_open((dir / "db").c_str());
  if (db == nullptr) ::_exit(2);
  if (dravino_create_collection(db, "c", "[]") < 0) ::_exit(3);
  const int64_t stored = dravino_count_rows(db, "c");
  if (stored < 0) ::_exit(3);
  uint64_t batch = 1;
  for (uint64_t left = static_cast<uint64_t>(stored); left > 0; left -= rows_of(batch++)) {
    if (rows_of(batch) > left) ::_exit(7);
  }
  const uint64_t started = 0;
  if (::write(report, &started, sizeof started) != sizeof started) ::_exit(5);
  for (;; ++batch) {
    if (dravino_put_many(db, "c", batch_rows(batch).c_str()) != static_cast<int64_t>(rows_of(batch))) ::_exit(4);
    if (::write(report, &batch, sizeof batch) != sizeof batch) ::_exit(5);
    if (batch % 5 == 0 && dravino_checkpoint(db) < 0) ::_exit(6);
  }
}

// How many rows of the batch are stored.
uint64_t stored_rows(dravino_db* db, uint64_t batch) {
  uint64_t found = 0;
  for (uint64_t i = 0; i < rows_of(batch); ++i) found += dravino_exists(db, "c", key_of(batch, i).c_str()) == 1;
  return found;
}

TEST(PutManyCrash, AcknowledgedBatchesSurviveSigkillWhole) {
  uint64_t checked = 0;  // the batches found whole by the rounds before
  uint64_t total = 0;
  run_crash_rounds(write_batches, [&](const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& found) {
    Handle db = open_handle((dir / "db").string());
    ASSERT_TRUE(db) << last_error();
    for (uint64_t b = checked + 1; b <= acknowledged; ++b) {
      ASSERT_EQ(stored_rows(db.get(), b), rows_of(b)) << "acknowledged batch " << b;
      total += rows_of(b);
    }
    const uint64_t after = stored_rows(db.get(), acknowledged + 1);
    ASSERT_TRUE(after == 0 || after == rows_of(acknowledged + 1)) << after << " rows of the batch after";
    EXPECT_EQ(stored_rows(db.get(), acknowledged + 2), 0u);
    found = checked = acknowledged + (after == 0 ? 0 : 1);
    total += after;
    EXPECT_EQ(dravino_count_rows(db.get(), "c"), static_cast<int64_t>(total));
    EXPECT_EQ(dravino_scan_count_rows(db.get(), "c"), static_cast<int64_t>(total));
    expect_data_pages_verify(dir / "db" / "data");
  });
}

}  // namespace
}  // namespace dravino::testing
