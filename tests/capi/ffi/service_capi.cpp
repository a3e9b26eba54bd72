// The service calls through the public header: the statement bounds and
// the publication on a single-mode handle, the flags, and the writer a
// service handle holds against every other open, in this process or a
// forked one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/capi.h"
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
