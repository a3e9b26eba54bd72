// A buffer pool that runs out of memory in the middle of an operation stays
// whole: the allocation that fails inside a page's load or a new page's
// allocation leaves no frame cached without its entry in the page map, so
// discarding the transaction afterwards ends, drops what it wrote, and every
// page pins again. This program replaces the global allocator
// (operator new, support/allocation_verdict.h), so it stands alone.
#include <new>

#include <gtest/gtest.h>

#include "core/kernel/io.h"
#include "core/kernel/pool.h"
#include "support/allocation_verdict.h"
#include "support/temp_dir.h"

namespace dravino::kernel {
namespace {

// 24 pages written and clean in a 16-frame pool over a real file; then a
// transaction loads some of the first ones again (evicted by then) and
// allocates new ones, its Nth allocation failing, and is discarded.
TEST(PoolMemory, AnAllocationThatFailsMidOperationLeavesThePoolWhole) {
  testing::TempDir dir;
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    auto file = FilePager::create(dir / ("data" + std::to_string(nth)));
    ASSERT_TRUE(file);
    auto made = BufferPool::create(*file, 65536, true);
    ASSERT_TRUE(made);
    BufferPool& pool = **made;
    for (uint32_t p = 0; p < 24; ++p) ASSERT_TRUE(pool.allocate_page());
    ASSERT_TRUE(pool.flush_all());
    pool.clear();
    const uint32_t committed = pool.page_count();

    bool failed = false;
    testing::refuse_allocation(nth);
    try {
      for (uint32_t p = 2; p < 10; p += 2) ASSERT_TRUE(pool.get_mut(p)) << p;
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.allocate_page());
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    testing::refuse_allocation(0);

    pool.discard({}, committed);
    EXPECT_EQ(pool.dirty_frame_count(), 0u);
    EXPECT_EQ(pool.page_count(), committed);
    for (uint32_t p = 0; p < committed; ++p) EXPECT_TRUE(pool.read_pin(p)) << p;
    EXPECT_EQ(pool.stats().pins_now, 0u);
    if (!failed) break;
  }
}

}  // namespace
}  // namespace dravino::kernel
