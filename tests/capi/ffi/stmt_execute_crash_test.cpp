// Crash safety of prepared writes through the C interface: a forked child
// runs prepared multi-row INSERTs with dravino_stmt_execute in numbered
// batches (1 to 12 rows, one prepared statement per size, re-bound with each
// batch's parameters, a checkpoint every few batches) and reports each
// returned count; it is killed with SIGKILL at a random moment. A reopen
// finds every acknowledged batch whole, the one after it whole or not at
// all, nothing later, and a scan cursor reading as many rows as
// SELECT count(*) counts. The rounds share one directory.
#include <unistd.h>

#include <map>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravino.h"
#include "support/capi.h"
#include "support/crash_rounds.h"
#include "support/data_pages.h"

namespace dravino::testing {
namespace {

// Batches are numbered from 1.
uint64_t stmt_crash_rows(uint64_t batch) { return 1 + mix(batch) % 12; }

// The INSERT of a batch of `rows` rows: $1 is the batch, $2.. the keys.
std::string stmt_crash_insert(uint64_t rows) {
  std::string sql = "INSERT INTO t (_key, b, i) VALUES ";
  for (uint64_t i = 0; i < rows; ++i) sql += fmt::format("{}(${}, $1, {})", i > 0 ? ", " : "", i + 2, i);
  return sql;
}

std::string stmt_crash_params(uint64_t batch) {
  std::string params = fmt::format("[{}", batch);
  for (uint64_t i = 0; i < stmt_crash_rows(batch); ++i) params += fmt::format(R"(,"b{}-{}")", batch, i);
  return params + "]";
}

// The child: continues after the batches the directory holds, whole and in
// order; exit codes name a failure.
[[noreturn]] void stmt_crash_writer(const std::filesystem::path& dir, uint64_t, int report) {
  dravino_db* db = dravino_open((dir / "db").c_str());
  if (db == nullptr) ::_exit(2);
  if (dravino_execute(db, "CREATE TABLE IF NOT EXISTS t (b INT, i INT) WITH (index: [b])", nullptr) < 0) ::_exit(3);
  const int64_t stored = dravino_count_rows(db, "t");
  if (stored < 0) ::_exit(3);
  uint64_t batch = 1;
  for (uint64_t left = static_cast<uint64_t>(stored); left > 0; left -= stmt_crash_rows(batch++)) {
    if (stmt_crash_rows(batch) > left) ::_exit(7);
  }
  std::map<uint64_t, dravino_stmt*> prepared;  // by rows; the kill releases them
  const uint64_t started = 0;
  if (::write(report, &started, sizeof started) != sizeof started) ::_exit(5);
  for (;; ++batch) {
    const uint64_t rows = stmt_crash_rows(batch);
    dravino_stmt*& stmt = prepared[rows];
    if (stmt == nullptr && (stmt = dravino_prepare(db, stmt_crash_insert(rows).c_str())) == nullptr) ::_exit(8);
    if (dravino_stmt_execute(stmt, stmt_crash_params(batch).c_str()) != static_cast<int64_t>(rows)) ::_exit(4);
    if (::write(report, &batch, sizeof batch) != sizeof batch) ::_exit(5);
    if (batch % 7 == 0 && dravino_checkpoint(db) < 0) ::_exit(6);
  }
}

// SELECT count(*) of the rows of `where`, with its parameters.
int64_t stmt_crash_count(dravino_db* db, std::string_view where, const std::string& params) {
  auto answer = take(dravino_query(db, fmt::format("SELECT count(*) AS c FROM t{}", where).c_str(), params.c_str()));
  if (!answer) {
    ADD_FAILURE() << last_error();
    return -1;
  }
  EXPECT_TRUE(answer->starts_with(R"([{"c":)") && answer->ends_with("}]")) << *answer;
  return std::stoll(answer->substr(6));
}

// The rows a scan cursor reads, in batches of 100.
int64_t stmt_crash_scanned(dravino_db* db) {
  dravino_cursor* scan = dravino_scan_open(db, "t", 100);
  if (scan == nullptr) {
    ADD_FAILURE() << last_error();
    return -1;
  }
  int64_t rows = 0;
  while (auto batch = take(dravino_scan_next(scan))) {
    for (size_t at = batch->find("\"_key\":"); at != std::string::npos; at = batch->find("\"_key\":", at + 1)) ++rows;
  }
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK) << last_error();
  dravino_scan_close(scan);
  return rows;
}

TEST(StmtExecuteCrash, AcknowledgedPreparedBatchesSurviveSigkillWhole) {
  uint64_t checked = 0;  // the batches found whole by the rounds before
  run_crash_rounds(stmt_crash_writer, [&](const std::filesystem::path& dir, uint64_t acknowledged, uint64_t& found) {
    Handle db = open_handle((dir / "db").string());
    ASSERT_TRUE(db) << last_error();
    auto batch_rows = [&](uint64_t b) { return stmt_crash_count(db.get(), " WHERE b = $1", std::to_string(b)); };
    for (uint64_t b = checked + 1; b <= acknowledged; ++b) {
      ASSERT_EQ(batch_rows(b), static_cast<int64_t>(stmt_crash_rows(b))) << "acknowledged batch " << b;
    }
    const int64_t after = batch_rows(acknowledged + 1);
    ASSERT_TRUE(after == 0 || after == static_cast<int64_t>(stmt_crash_rows(acknowledged + 1)))
        << after << " rows of the batch after";
    EXPECT_EQ(batch_rows(acknowledged + 2), 0);
    found = checked = acknowledged + (after == 0 ? 0 : 1);
    uint64_t total = 0;
    for (uint64_t b = 1; b <= found; ++b) total += stmt_crash_rows(b);
    EXPECT_EQ(stmt_crash_count(db.get(), "", ""), static_cast<int64_t>(total));
    EXPECT_EQ(stmt_crash_scanned(db.get()), static_cast<int64_t>(total));
    db.reset();
    expect_data_pages_verify(dir / "db" / "data");
  });
}

}  // namespace
}  // namespace dravino::testing
