// A sweep of abandoned scratch directories that runs out of memory while it
// reads the base's entries leaves neither a directory stream nor its
// descriptor open. This program replaces the global allocator
// (operator new, support/allocation_verdict.h), so it stands alone.
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/spill.h"
#include "support/allocation_verdict.h"
#include "support/fd_probe.h"
#include "support/temp_dir.h"

namespace dravino::kernel {
namespace {

TEST(SpillMemory, ASweepThatRunsOutOfMemoryLeavesNothingOpen) {
  testing::TempDir dir;
  const SpillBase base{dir.path(), "base"};
  // Names too long to sit inside a string, and enough of them that the list
  // of names grows more than once.
  std::vector<std::unique_ptr<SpillDirectory>> kept;
  for (int i = 0; i < 12; ++i) {
    auto made = SpillDirectory::create(base, "a-scratch-directory-kept-");
    ASSERT_TRUE(made);
    kept.push_back(std::move(*made));
  }
  const size_t descriptors = testing::open_descriptor_count();
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    bool failed = false;
    testing::refuse_allocation(nth);
    try {
      EXPECT_EQ(SpillDirectory::remove_abandoned(base, "a-scratch-directory-gone-"), 0u);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    testing::refuse_allocation(0);
    EXPECT_EQ(testing::open_descriptor_count(), descriptors);
    if (!failed) break;
  }
}

}  // namespace
}  // namespace dravino::kernel
