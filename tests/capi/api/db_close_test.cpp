// Closing a handle whose Database still holds an uncommitted write: the
// rollback it runs may meet an internal failure (here an allocation that
// fails), which a destructor may not let out. This program replaces the
// global allocator, so it stands alone.
#include "capi/api/db.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "capi/api/collections.h"
#include "capi/api/documents.h"
#include "support/temp_dir.h"

namespace {
// The allocation that fails: counted down from the moment it is armed; the
// one that brings it to zero throws, every other succeeds.
std::atomic<long> allocations_until_failure{0};
}  // namespace

// Not inlined: g++ would pair an inlined free() with the new-expression that
// allocated and warn of a mismatch that is none.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (allocations_until_failure.load(std::memory_order_relaxed) > 0 &&
      allocations_until_failure.fetch_sub(1, std::memory_order_relaxed) == 1) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
      allocations_until_failure = nth;
      db->reset();
      ::_exit(allocations_until_failure.load() == 0 ? kFailed : kNeverFailed);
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
