// The service calls through the public header: the statement bounds and
// the publication on a single-mode handle, the flags, the log folded beside
// an open cursor, and the writer a service handle holds against every other
// open, in this process or a forked one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/capi.h"
#include "support/ends_within.h"
#include "support/temp_dir.h"

namespace dravino::testing {
namespace {

TEST(ServiceCalls, SingleModeBoundsStatementsAndPublishesNothing) {
  TempDir dir;
  Handle db = open_handle((dir / "db").string());
  ASSERT_TRUE(db);
  const struct {
    const char* name;
    int32_t (*call)(dravino_db*);
  } cases[] = {
      {"dravino_cancel", dravino_cancel},
      {"dravino_clear_interrupt", dravino_clear_interrupt},
      {"dravino_statement_timeout_ms", [](dravino_db* d) { return dravino_statement_timeout_ms(d, 5); }},
      {"dravino_statement_memory_bytes", [](dravino_db* d) { return dravino_statement_memory_bytes(d, 4096); }},
  };
  for (const auto& c : cases) {
    EXPECT_GE(c.call(db.get()), 0) << c.name;
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK) << c.name;
    EXPECT_EQ(c.call(nullptr), -1) << c.name;
    EXPECT_EQ(last_error(), "`db` is NULL") << c.name;
  }
  EXPECT_EQ(dravino_publish(db.get()), 0);
  EXPECT_EQ(dravino_last_error_code(), DRAVINO_OK);
  EXPECT_EQ(dravino_publish(nullptr), -1);
  EXPECT_EQ(last_error(), "`db` is NULL");
}

TEST(ServiceCalls, FlagsAndTimeOut) {
  TempDir dir;
  Handle db(dravino_open_service((dir / "a" / "b").c_str()));
  ASSERT_TRUE(db) << last_error();
  EXPECT_EQ(dravino_clear_interrupt(db.get()), 0);
  EXPECT_EQ(dravino_cancel(db.get()), 0);
  EXPECT_EQ(dravino_clear_interrupt(db.get()), 1);
  EXPECT_EQ(dravino_clear_interrupt(db.get()), 0);
  EXPECT_EQ(dravino_statement_timeout_ms(db.get(), UINT64_MAX), 0);
  EXPECT_EQ(dravino_statement_timeout_ms(db.get(), 0), 0);
  EXPECT_EQ(dravino_publish(db.get()), 0);
  EXPECT_EQ(dravino_checkpoint(db.get()), 0);
}

uint64_t data_bytes(dravino_db* db) {
  const auto report = take(dravino_storage(db));
  uint64_t data = 0;
  if (!report || std::sscanf(report->c_str(), R"({"data_bytes":%lu,)", &data) != 1) ADD_FAILURE() << last_error();
  return data;
}

// A thread's own commits bring the log to its threshold while a cursor it
// opened is still open: they fold the log, and the cursor goes on with the
// rows of its statement.
TEST(ServiceCalls, CommitsBesideAnOpenCursorFoldTheLog) {
  TempDir dir;
  expect_ends_within(std::chrono::seconds(120), [&] {
    Handle db(dravino_open_service((dir / "db").c_str()));
    ASSERT_TRUE(db) << last_error();
    ASSERT_EQ(dravino_execute(db.get(), "CREATE TABLE t (n INT)", nullptr), 0) << last_error();
    ASSERT_EQ(dravino_execute(db.get(), "INSERT INTO t (_key, n) VALUES ('a', 1), ('b', 2)", nullptr), 2);
    dravino_cursor* cursor = dravino_query_open(db.get(), "SELECT _key FROM t ORDER BY n", nullptr, 1);
    ASSERT_NE(cursor, nullptr) << last_error();
    EXPECT_EQ(take(dravino_query_next(cursor)), R"([{"_key":"a"}])");
    const uint64_t before = data_bytes(db.get());
    for (int i = 0; i < 150; ++i) {
      ASSERT_EQ(dravino_put(db.get(), "t", ("k" + std::to_string(i)).c_str(), R"({"n": 5})"), 0) << i << last_error();
    }
    EXPECT_GT(data_bytes(db.get()), before) << "a fold wrote the log into the data file";
    EXPECT_EQ(take(dravino_query_next(cursor)), R"([{"_key":"b"}])");
    EXPECT_EQ(dravino_query_next(cursor), nullptr);
    dravino_query_close(cursor);
    EXPECT_EQ(dravino_count_rows(db.get(), "t"), 152);
  });
}

TEST(ServiceCalls, AServiceHandleHoldsTheWriterAgainstEveryOtherOpen) {
  TempDir dir;
  const std::string path = (dir / "db").string();
  Handle db(dravino_open_service(path.c_str()));
  ASSERT_TRUE(db) << last_error();
  ASSERT_EQ(dravino_create_collection(db.get(), "c", "[]"), 1);
  ASSERT_EQ(dravino_put(db.get(), "c", "k", R"({"n":1})"), 0);
  for (auto open : {dravino_open, dravino_open_service}) {
    EXPECT_EQ(open(path.c_str()), nullptr);
    EXPECT_EQ(dravino_last_error_code(), DRAVINO_BUSY);
    EXPECT_EQ(last_error(), "Kernel(WriterLocked)");
  }
  const pid_t child = fork();
  if (child == 0) {
    const bool refused = dravino_open_service(path.c_str()) == nullptr && dravino_open(path.c_str()) == nullptr &&
                         dravino_last_error_code() == DRAVINO_BUSY;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Closing releases the writer and the published readers with their slots.
  db.reset();
  Handle again(dravino_open_service(path.c_str()));
  ASSERT_TRUE(again) << last_error();
  EXPECT_EQ(take(dravino_get(again.get(), "c", "k")), R"({"_key":"k","n":1})");
}

}  // namespace
}  // namespace dravino::testing
