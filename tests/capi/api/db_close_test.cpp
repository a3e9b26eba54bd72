// Closing a handle whose Database still holds an uncommitted write: the
// rollback it runs may meet an internal failure (here an allocation that
// fails), which a destructor may not let out. This program replaces the
// global allocator (operator new, support/allocation_verdict.h), so it
// stands alone.
#include "capi/api/db.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>


#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "support/allocation_verdict.h"
#include "support/temp_dir.h"

namespace dravino::capi::api {
namespace {

// Each child fails one allocation later inside the close's rollback, until a
// close runs without meeting the failure; none may end the process, and the
// uncommitted row never reaches the file.
TEST(DbClose, AFailureInsideTheClosingRollbackDoesNotEndTheProcess) {
  testing::TempDir dir;
  const std::string path = (dir / "db").string();
  {
    auto db = Db::open(path, {});
    ASSERT_TRUE(db);
    ASSERT_EQ(create_collection(**db, "c", {}), true);
  }
  enum : int { kFailed = 0, kNeverFailed = 3, kSetUp = 4 };
  for (long nth = 1;; ++nth) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto db = Db::open(path, {});
      if (!db) ::_exit(kSetUp);
      {
        auto read = (*db)->read();
        if (!read) ::_exit(kSetUp);
        auto collection = read->database.resolve_collection("public", "c");
        if (!collection || !*collection) ::_exit(kSetUp);
        if (!read->database.put(**collection, "uncommitted", JsonValue::object())) ::_exit(kSetUp);
      }
      testing::refuse_allocation(nth);
      db->reset();
      ::_exit(testing::allocations_before_refusal() == 0 ? kFailed : kNeverFailed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the close ended the process when allocation " << nth << " failed";
    ASSERT_NE(WEXITSTATUS(status), kSetUp);
    if (WEXITSTATUS(status) == kNeverFailed) break;
  }
  auto db = Db::open(path, {});
  ASSERT_TRUE(db);
  auto read = (*db)->read();
  ASSERT_TRUE(read);
  auto collection = read->database.resolve_collection("public", "c");
  ASSERT_TRUE(collection && *collection);
  auto count = read->database.live_row_count(**collection);
  ASSERT_TRUE(count && *count);
  EXPECT_EQ(**count, 0u);
}

}  // namespace
}  // namespace dravino::capi::api
