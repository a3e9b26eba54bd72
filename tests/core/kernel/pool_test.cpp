/*
 * Exercises a buffer pool that keeps pages of a file in a fixed number of 4096-byte frames, here
 * over real files in a temporary directory. Callers reach a page through a read pin or a write
 * pin; a page changed through a write pin goes to the file when its frame is evicted or at
 * flush_all. The tests watch this from outside, through I/O counters, the pool's statistics and
 * reads that go past the pool. A pinned frame cannot be evicted, so many pins are closed in their
 * own braces before the next step. Later tests cover retired and reused pages, frozen pages and
 * limits.
 */
#include "core/kernel/pool.h"

#include <cerrno>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/fault.h"
#include "core/kernel/io.h"
#include "support/temp_dir.h"

namespace dravino::kernel {
namespace {

using testing::TempDir;
using Buffer = std::array<uint8_t, PAGE_SIZE>;

constexpr uint64_t kSixteenFrames = 65536;

// A leaf of tree 1 holding its own page number as its only record, sealed.
Buffer sample_page(uint32_t page_no) {
  // The record lets a test tell which page it was given without asking the header. Sealing is
  // needed because the pool checks the checksum when it loads a page.
  Buffer b{};
  Page page = Page::init(b, PageKind::Leaf, 1, page_no);
  uint8_t record[4];
  store_u32(record, page_no);
  EXPECT_TRUE(page.insert_record(0, record));
  page.seal_for_write(1);
  return b;
}

// Reads past the pool, so it shows what the file holds and not what a frame holds. It uses EXPECT
// because the ASSERT macros of googletest need a function that returns void.
Buffer read_raw(Pager& pager, uint32_t page_no) {
  Buffer b{};
  EXPECT_TRUE(pager.read_exact_at(b, uint64_t{page_no} * PAGE_SIZE));
  return b;
}

// A failed ASSERT leaves only this function, and the calling test goes on.
void write_raw(Pager& pager, uint32_t page_no, const Buffer& b) {
  ASSERT_TRUE(pager.write_all_at(b, uint64_t{page_no} * PAGE_SIZE));
}

// A page file over a real file, optionally keeping its own free-page list
// (as the log store's pager does) and optionally calling back on reads.
class TestPager final : public Pager {
 public:
  // With `manages` true, the pool gives released pages to this pager and asks it for free ones,
  // and keeps no retired pages of its own.
  TestPager(std::shared_ptr<FilePager> file, bool manages) : file_(std::move(file)), manages_(manages) {}

  std::vector<uint32_t> free_list;
  // Runs before a read reaches the file; while it is empty, reads go straight through.
  std::function<void()> on_read;

  bool manages_free_pages() const override { return manages_; }
  KResult<std::optional<uint32_t>> take_free_page() override {
    // Having no free page is an empty result and not an error. Otherwise the page released last is
    // taken first.
    if (free_list.empty()) return std::nullopt;
    uint32_t p = free_list.back();
    free_list.pop_back();
    return p;
  }
  KResult<void> release_page(uint32_t page_no) override {
    free_list.push_back(page_no);
    return {};
  }
  const IoCounters* io_counters() const override { return nullptr; }
  KResult<void> read_exact_at(std::span<uint8_t> b, uint64_t offset) override {
    if (on_read) on_read();
    return file_->read_exact_at(b, offset);
  }
  KResult<void> write_all_at(std::span<const uint8_t> b, uint64_t offset) override {
    return file_->write_all_at(b, offset);
  }
  KResult<void> sync_data() override { return file_->sync_data(); }
  KResult<void> sync_all() override { return file_->sync_all(); }
  std::string_view barrier_name() const override { return file_->barrier_name(); }
  KResult<void> sync_directory() override { return file_->sync_directory(); }
  KResult<uint64_t> len() override { return file_->len(); }
  KResult<void> set_len(uint64_t length) override { return file_->set_len(length); }

 private:
  std::shared_ptr<FilePager> file_;
  bool manages_;
};

class BufferPoolTest : public ::testing::Test {
 protected:
  // A data file of `pages` sample pages.
  std::shared_ptr<FilePager> data_file(uint32_t pages) {
    auto pager = FilePager::create(dir_ / "data");
    EXPECT_TRUE(pager);
    // These writes go through the pager's counters, so a file of 4 pages starts at 4 writes, the
    // base from which later tests count.
    for (uint32_t p = 0; p < pages; ++p) write_raw(**pager, p, sample_page(p));
    return *pager;
  }

  std::unique_ptr<BufferPool> pool_over(std::shared_ptr<Pager> pager, uint64_t budget = kSixteenFrames,
                                        bool writer = true) {
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a pool that was made.
    auto pool = BufferPool::create(std::move(pager), budget, writer);
    EXPECT_TRUE(pool) << pool.error().display();
    return pool ? std::move(*pool) : nullptr;
  }

  uint64_t reads(const FilePager& pager) { return pager.io_counters()->reads.load(); }
  uint64_t writes(const FilePager& pager) { return pager.io_counters()->writes.load(); }

  // Members of a fixture are destroyed after the test body, so the directory outlives the pools
  // and pagers a test holds as locals.
  TempDir dir_;
};

TEST_F(BufferPoolTest, FramesComeFromTheBudget) {
  auto file = data_file(2);
  // The budget is divided by the page size and rounded down: 8191 gives 1 frame and 12287 gives 2.
  for (auto [budget, frames] : {std::pair<uint64_t, uint32_t>{65536, 16}, {8191, 1}, {4096, 1}, {12287, 2}}) {
    auto pool = pool_over(file, budget);
    EXPECT_EQ(pool->frame_count(), frames) << budget;
    for (uint32_t f = 0; f < frames; ++f) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(pool->frame_page(f).data()) % 4096, 0u);
    }
    EXPECT_THROW(pool->frame_page(frames), InternalFault);
    EXPECT_EQ(pool->page_count(), 2u);
    EXPECT_EQ(pool->current_stamp(), 1u);
    EXPECT_TRUE(pool->compact_records());
  }
  // A budget below one page breaks the contract and throws, while one too large to reserve comes
  // back as an error the caller can handle.
  EXPECT_THROW((void)BufferPool::create(file, 4095, true), InternalFault);
  auto huge = BufferPool::create(file, uint64_t{1} << 62, true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), KernelError::Kind::OutOfBudget);
}

TEST_F(BufferPoolTest, DataFileMustBeWholePages) {
  auto file = data_file(1);
  // One byte past the first page is enough: the pool refuses the file and does not round its
  // length down to whole pages.
  ASSERT_TRUE(file->set_len(4097));
  auto pool = BufferPool::create(file, kSixteenFrames, true);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().debug(), R"(Corrupt { page_no: 0, why: "data file is not page aligned" })");
}

TEST_F(BufferPoolTest, SeventeenthPinnedPageIsOutOfBudget) {
  auto file = data_file(17);
  auto pool = pool_over(file);
  std::vector<ReadPin> pins;
  for (uint32_t p = 0; p < 16; ++p) {
    auto pin = pool->read_pin(p);
    ASSERT_TRUE(pin) << p;
    pins.push_back(std::move(*pin));
  }
  // All sixteen frames are pinned, so none can be evicted for page 16. The refusal leaves nothing
  // behind: the page is not cached and the pin count stays at 16.
  auto refused = pool->read_pin(16);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "memory reservation refused: cache budget exhausted");
  EXPECT_FALSE(pool->is_cached(16));
  EXPECT_EQ(pool->stats().pins_now, 16u);

  pins.pop_back();  // releasing one pin frees a frame for the next page
  auto pin = pool->read_pin(16);
  ASSERT_TRUE(pin);
  EXPECT_EQ(load_u32(pin->page().slot(0).data()), 16u);
  // The release left 15 pins and the new one makes 16 again, so the peak does not move.
  EXPECT_EQ(pool->stats().max_pins, 16u);
}

TEST_F(BufferPoolTest, ARecentlyPinnedFrameGetsASecondChance) {
  auto file = data_file(8);
  auto pool = pool_over(file, 3 * PAGE_SIZE);
  // The pin is a temporary that ends with the statement, so a touch leaves the page evictable but
  // marked as recently used.
  auto touch = [&](uint32_t p) { ASSERT_TRUE(pool->read_pin(p)); };
  for (uint32_t p : {2, 3, 4}) touch(p);  // frames 0..2, all referenced
  touch(5);  // one sweep clears every bit, then evicts page 2
  EXPECT_FALSE(pool->is_cached(2));
  touch(3);  // page 3 referenced again
  touch(6);  // page 3 survives this pass; page 4 goes
  EXPECT_TRUE(pool->is_cached(3));
  EXPECT_FALSE(pool->is_cached(4));
  touch(7);  // on the next pass page 3 goes
  EXPECT_FALSE(pool->is_cached(3));
  // The evicted pages are 2, 4 and 3. The first three loads found empty frames, and the one hit is
  // the second touch of page 3.
  EXPECT_EQ(pool->stats().evictions, 3u);
  EXPECT_EQ(pool->stats().hits, 1u);
  EXPECT_EQ(pool->stats().misses, 6u);
}

// A reader that drops pages as the writer changes them, a few at a time or
// all at once, reads them again into the frames it emptied: its memory
// stays what its eight pages need, not the sixteen frames of its budget.
TEST_F(BufferPoolTest, PagesReadAfterADiscardTakeTheFramesItEmptied) {
  auto file = data_file(8);
  auto pool = pool_over(file, kSixteenFrames, false);
  auto frame_of = [&](uint32_t p) {
    auto pin = pool->read_pin(p);
    EXPECT_TRUE(pin) << p;
    return pin ? pin->frame() : UINT32_MAX;
  };
  // An empty pool hands out its frames in order, so page p lands in frame p. A frame number of 8
  // or more later on would mean that memory beyond the first eight frames was used.
  for (uint32_t p = 0; p < 8; ++p) EXPECT_EQ(frame_of(p), p);
  for (uint32_t round = 0; round < 20; ++round) {
    // The two numbers differ by 3 modulo 8, so they are two separate pages in every round. Rounds
    // 6 and 13 go on to drop the whole cache, which tests both ways of emptying frames.
    const std::vector<uint32_t> stale{round % 8, (round + 3) % 8};
    pool->discard(stale, 8);
    EXPECT_FALSE(pool->is_cached(round % 8));
    if (round % 7 == 6) pool->discard_all(8);
    for (uint32_t p = 0; p < 8; ++p) EXPECT_LT(frame_of(p), 8u) << "page " << p << ", round " << round;
  }
  EXPECT_EQ(pool->stats().evictions, 0u);
}

TEST_F(BufferPoolTest, DirtyEvictionWritesBackStampedAndChecksummed) {
  auto file = data_file(4);
  auto pool = pool_over(file, PAGE_SIZE);
  pool->set_current_stamp(5);
  {
    auto pin = pool->get_mut(2);
    ASSERT_TRUE(pin);
    Page page = pin->page();
    uint8_t record[] = {9, 9};
    ASSERT_TRUE(page.insert_record(1, record));
    // The page's own stamp is set to 0, so the 5 found in the file can only be the pool's current
    // stamp, put there by the write-back.
    page.set_stamp(0);
  }
  EXPECT_EQ(writes(*file), 4u);  // releasing the pin wrote nothing
  // With a single frame, loading page 3 must evict the dirty page 2, which makes the fifth write
  // after the four that built the file.
  ASSERT_TRUE(pool->read_pin(3));
  EXPECT_EQ(writes(*file), 5u);

  Buffer on_disk = read_raw(*file, 2);
  auto page = Page::verify(on_disk, 2, true);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(page->stamp(), 5u);
  EXPECT_EQ(page->entry_count(), 2);
  EXPECT_EQ(page->slot(1)[0], 9);

  ASSERT_TRUE(pool->read_pin(2));  // a clean page is evicted without a write
  EXPECT_EQ(writes(*file), 5u);
}

TEST_F(BufferPoolTest, FailedWriteBackKeepsTheFrameDirty) {
  // The pager that made the file is not kept. The pool works over one opened read-only, so loading
  // succeeds and writing back fails with EBADF.
  data_file(4);
  auto read_only = FilePager::open(dir_ / "data");
  ASSERT_TRUE(read_only);
  auto pool = pool_over(*read_only, PAGE_SIZE);
  {
    auto pin = pool->get_mut(2);
    ASSERT_TRUE(pin);
    pin->page().set_link(77);
  }
  auto refused = pool->read_pin(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_error().os_error(), EBADF);
  // The frame holds the only copy of the change. If the failed eviction had given the frame to
  // page 3, link 77 would be lost.
  EXPECT_TRUE(pool->is_cached(2));
  auto again = pool->read_pin(2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->page().link(), 77u);
}

// A page that fails to read or verify is reported and never served from the
// cache: the next pin reads it again.
TEST_F(BufferPoolTest, BadPagesAreNeverCached) {
  struct Case {
    const char* name;
    std::function<void(Pager&)> damage;
    std::string expected;
  };
  const Case cases[] = {
      {"flipped byte",
       [](Pager& f) {
         Buffer b = read_raw(f, 3);
         // The checksum is not renewed, and byte 2000 lies between the slot array and the record,
         // so no other rule notices the change.
         b[2000] ^= 1;
         write_raw(f, 3, b);
       },
       R"(Corrupt { page_no: 3, why: "checksum mismatch" })"},
      {"page of another number", [](Pager& f) { write_raw(f, 3, sample_page(2)); },
       R"(Corrupt { page_no: 3, why: "page_no mismatch" })"},
      {"newer disk format",
       [](Pager& f) {
         Buffer b = sample_page(3);
         store_u16(b.data() + page_offset::disk_format, 3);
         // The checksum is made to match again, because verification tests it before the disk
         // format and would otherwise report a mismatch.
         store_u32(b.data() + page_offset::checksum, page_checksum(b));
         write_raw(f, 3, b);
       },
       "UnsupportedFormat { found: 3 }"},
      {"past the end of the file", [](Pager& f) { ASSERT_TRUE(f.set_len(3 * PAGE_SIZE)); },
       "Io(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
  };
  for (const auto& c : cases) {
    auto file = data_file(4);
    c.damage(*file);
    auto pool = pool_over(file);
    // Taken after the damage, since a damage step may itself read from the file through the same
    // counters.
    uint64_t reads_before = reads(*file);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto pin = pool->read_pin(3);
      ASSERT_FALSE(pin) << c.name;
      EXPECT_EQ(pin.error().debug(), c.expected) << c.name;
      EXPECT_FALSE(pool->is_cached(3)) << c.name;
    }
    // Both attempts went to the file. Had the first one left the bad page in a frame, the second
    // would have been served from there without a read.
    EXPECT_EQ(reads(*file), reads_before + 2) << c.name;
    EXPECT_EQ(pool->stats().misses, 2u) << c.name;
    EXPECT_EQ(pool->stats().pins_now, 0u) << c.name;
  }
}

TEST_F(BufferPoolTest, ConflictingPinsAreFatal) {
  auto pool = pool_over(data_file(4));
  auto reader = pool->read_pin(2);
  ASSERT_TRUE(reader);
  // A page has either readers or one writer. A conflicting request throws at once and does not
  // wait for the other pin to end.
  EXPECT_THROW((void)pool->get_mut(2), InternalFault);
  auto second_reader = pool->read_pin(2);  // read pins share
  ASSERT_TRUE(second_reader);

  auto writer = pool->get_mut(3);
  ASSERT_TRUE(writer);
  EXPECT_THROW((void)pool->read_pin(3), InternalFault);
  EXPECT_THROW((void)pool->get_mut(3), InternalFault);
  EXPECT_THROW(pool->unpin_mut(reader->frame()), InternalFault);
  // Two read pins on page 2 and one write pin on page 3: the refused calls neither added a pin nor
  // dropped one.
  EXPECT_EQ(pool->stats().pins_now, 3u);
}

// A reader that decides to write keeps its frame: the upgraded pin writes
// as get_mut's would, and the page goes out at the commit. Only the sole
// pin on a page that is not frozen may become a writer.
TEST_F(BufferPoolTest, AnUpgradedReadPinWritesAndIsLogged) {
  auto file = data_file(6);
  auto pool = pool_over(file);
  {
    auto reader = pool->read_pin(2);
    ASSERT_TRUE(reader);
    // The read pin is moved into the call and becomes the write pin, so `reader` must not be used
    // afterwards. The page keeps a single pin, and the count is 0 once the writer goes out of
    // scope.
    WritePin writer = pool->upgrade(std::move(*reader));
    EXPECT_EQ(writer.page_no(), 2u);
    EXPECT_THROW((void)pool->read_pin(2), InternalFault);  // write-pinned now
    writer.page().set_link(77);
  }
  EXPECT_EQ(pool->stats().pins_now, 0u);
  EXPECT_EQ(pool->dirty_frame_count(), 1u);
  ASSERT_TRUE(pool->flush_all());
  EXPECT_EQ(pool->stats().commit_writebacks, 1u);
  EXPECT_EQ(PageView(read_raw(*file, 2)).link(), 77u);

  auto shared = pool->read_pin(3);
  auto other = pool->read_pin(3);
  ASSERT_TRUE(shared && other);
  // `other` still reads page 3, and a writer would change the page under it.
  EXPECT_THROW((void)pool->upgrade(std::move(*shared)), InternalFault);
  // A bound of 5 freezes pages 2 to 4, so page 4 is refused although its pin is the only one.
  pool->set_frozen_bound(5);
  auto frozen = pool->read_pin(4);
  ASSERT_TRUE(frozen);
  EXPECT_THROW((void)pool->upgrade(std::move(*frozen)), InternalFault);
  EXPECT_EQ(pool->dirty_frame_count(), 0u);
}

TEST_F(BufferPoolTest, ReenteringThePoolFromItsPagerIsFatal) {
  auto pager = std::make_shared<TestPager>(data_file(4), false);
  auto pool = pool_over(pager);
  // The callback runs while the pool is loading page 2 and enters it a second time. The exception
  // passes through the pager's read and out of the outer read_pin.
  pager->on_read = [&] { (void)pool->read_pin(0); };
  EXPECT_THROW((void)pool->read_pin(2), InternalFault);
  pager->on_read = nullptr;
  EXPECT_TRUE(pool->read_pin(2));  // the failed operation released the pool
}

TEST_F(BufferPoolTest, AllocateExtendsWithAFreshWritePinnedPage) {
  auto file = data_file(4);
  auto pool = pool_over(file);
  {
    auto pin = pool->allocate_page();
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->page_no(), 4u);
    PageView page = pin->page();
    // The pool has numbered the page, but its kind and tree are still 0: what it is used for is
    // left to the caller.
    EXPECT_EQ(page.raw_kind(), 0);
    EXPECT_EQ(page.tree_id(), 0);
    EXPECT_EQ(page.page_no(), 4u);
    EXPECT_EQ(page.free_pointer(), 4096);
    EXPECT_THROW((void)pool->read_pin(4), InternalFault);  // write-pinned
  }
  EXPECT_EQ(pool->page_count(), 5u);
  EXPECT_EQ(pool->stats().allocations_since_clear, 1u);

  ASSERT_TRUE(pool->flush_all());  // the new page was dirty
  EXPECT_EQ(pool->stats().commit_writebacks, 1u);
  // Page 4 is the fifth page, so writing it out makes the file longer.
  EXPECT_EQ(*file->len(), 5 * PAGE_SIZE);
  Buffer on_disk = read_raw(*file, 4);
  EXPECT_TRUE(Page::verify(on_disk, 4, true));

  ASSERT_TRUE(pool->flush_all());  // nothing dirty is left
  EXPECT_EQ(pool->stats().commit_writebacks, 1u);
  // Clearing restarts the count of allocations but keeps clean pages in their frames.
  pool->clear();
  EXPECT_TRUE(pool->is_cached(4));
  EXPECT_EQ(pool->stats().allocations_since_clear, 0u);
}

// The commit writes back what the transaction left dirty, whatever eviction
// wrote before: a page written back early and changed again goes out again,
// one that was not changed again does not, and a dropped page never does.
TEST_F(BufferPoolTest, FlushAllWritesEveryPageDirtiedSinceItsLastWriteBack) {
  auto file = data_file(8);
  auto pool = pool_over(file, 2 * PAGE_SIZE);
  auto set_link = [&](uint32_t p, uint32_t link) {
    auto pin = pool->get_mut(p);
    ASSERT_TRUE(pin);
    pin->page().set_link(link);
  };
  // Pinning three other pages in turn with only two frames pushes out whatever was cached before
  // and writes back what was dirty.
  auto evict_all = [&] {
    for (uint32_t p : {5, 6, 7}) ASSERT_TRUE(pool->read_pin(p));
  };
  set_link(2, 20);
  set_link(3, 30);
  evict_all();  // both written back by eviction
  // Eight writes built the file, and the evictions of pages 2 and 3 added one each.
  EXPECT_EQ(writes(*file), 10u);
  set_link(2, 21);
  std::vector<uint32_t> flushed;
  // The pages arrive here already sealed. Page 3 is not among them, because it did not change
  // after its early write-back and the file holds its latest state.
  ASSERT_TRUE(pool->flush_all([&](std::span<const PageWrite> pages) -> KResult<void> {
    for (const PageWrite& w : pages) {
      flushed.push_back(w.page_no);
      EXPECT_TRUE(Page::verify(w.bytes, w.page_no, true));
      EXPECT_EQ(PageView(w.bytes).link(), 21u);
    }
    return {};
  }));
  EXPECT_EQ(flushed, std::vector<uint32_t>{2});
  EXPECT_EQ(pool->stats().commit_writebacks, 1u);

  // Dirtied, evicted, dirtied again, then refetched through many evictions:
  // the list holds each dirty frame once.
  for (int round = 0; round < 3; ++round) {
    set_link(4, 40 + round);
    evict_all();
  }
  set_link(4, 50);
  set_link(2, 22);
  ASSERT_TRUE(pool->flush_all());
  // Pages 4 and 2 add two to the earlier count of 1. Page 4 was changed four times, but
  // write-backs by eviction do not count here, and the commit writes it once.
  EXPECT_EQ(pool->stats().commit_writebacks, 3u);
  EXPECT_EQ(PageView(read_raw(*file, 4)).link(), 50u);
  EXPECT_EQ(PageView(read_raw(*file, 2)).link(), 22u);
  EXPECT_EQ(PageView(read_raw(*file, 3)).link(), 30u);
}

TEST_F(BufferPoolTest, FlushAllRefusesAPinnedDirtyFrame) {
  auto pool = pool_over(data_file(4));
  // The write pin is still open, so its holder could change the page while it is being written
  // out.
  auto pin = pool->get_mut(2);
  ASSERT_TRUE(pin);
  EXPECT_THROW((void)pool->flush_all(), InternalFault);
}

TEST_F(BufferPoolTest, RetiredPagesAreReusedByAWriterWithoutWriteBack) {
  auto file = data_file(4);
  auto pool = pool_over(file);
  // Pages 0 and 1 can be passed to free_page without an error, but they do not enter the retired
  // list, so the allocation below cannot return them.
  ASSERT_TRUE(pool->free_page(0));
  ASSERT_TRUE(pool->free_page(1));
  EXPECT_EQ(pool->retired_count(), 0u);
  {
    auto pin = pool->get_mut(2);
    ASSERT_TRUE(pin);
    pin->page().set_link(55);  // dirty, never to be written
  }
  ASSERT_TRUE(pool->retire_page(2, 1));
  EXPECT_EQ(pool->retired_count(), 1u);
  EXPECT_EQ(pool->retire_stamp(2), 1u);
  EXPECT_TRUE(pool->is_cached(2));  // the stale copy stays until reuse

  auto pin = pool->allocate_page();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->page_no(), 2u);
  // The page is laid out afresh in the pool, so link 55 from the dropped copy does not show
  // through.
  EXPECT_EQ(pin->page().link(), 0u);
  EXPECT_EQ(pin->page().entry_count(), 0);
  EXPECT_EQ(pool->retired_count(), 0u);
  EXPECT_EQ(pool->retire_stamp(2), std::nullopt);
  EXPECT_EQ(pool->page_count(), 4u);
  EXPECT_EQ(writes(*file), 4u);  // only the fixture's own writes
  // The file still has the page as the fixture wrote it: neither retiring the page nor reusing it
  // wrote the dirty copy.
  EXPECT_EQ(read_raw(*file, 2), sample_page(2));
}

TEST_F(BufferPoolTest, AReaderPoolNeverReusesRetiredPages) {
  auto pool = pool_over(data_file(4), kSixteenFrames, false);
  ASSERT_TRUE(pool->retire_page(2, 1));
  // A pool made without the writer role extends the file to page 4 and leaves page 2 on its
  // retired list.
  auto pin = pool->allocate_page();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->page_no(), 4u);
  EXPECT_EQ(pool->retired_count(), 1u);
}

TEST_F(BufferPoolTest, APagerThatManagesFreePagesGetsThemAtOnce) {
  auto pager = std::make_shared<TestPager>(data_file(4), true);
  auto pool = pool_over(pager);
  // Loads page 2 first, so that there is a cached copy to drop.
  ASSERT_TRUE(pool->read_pin(2));
  ASSERT_TRUE(pool->retire_page(2, 1));
  EXPECT_FALSE(pool->is_cached(2));  // the cached copy goes at once
  EXPECT_EQ(pager->free_list, std::vector<uint32_t>{2});
  EXPECT_EQ(pool->retired_count(), 0u);
  EXPECT_EQ(pool->retire_stamp(2), std::nullopt);

  auto held = pool->read_pin(3);
  ASSERT_TRUE(held);
  // A page that is still pinned cannot be given up.
  EXPECT_THROW((void)pool->free_page(3), InternalFault);

  // Page 2 lies below this bound, so only its being handed out again keeps it from counting as
  // frozen.
  pool->set_frozen_bound(4);
  auto pin = pool->allocate_page();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->page_no(), 2u);
  EXPECT_TRUE(pager->free_list.empty());
  EXPECT_FALSE(pool->is_frozen(2));  // handed out again in this transaction
}

TEST_F(BufferPoolTest, FrozenPagesRefuseWrites) {
  auto pool = pool_over(data_file(6));
  pool->set_frozen_bound(4);
  // Frozen pages run from 2 up to, but not including, the bound; pages 0 and 1 stay writable.
  for (auto [page, frozen] : {std::pair<uint32_t, bool>{0, false}, {1, false}, {2, true}, {3, true}, {4, false}}) {
    EXPECT_EQ(pool->is_frozen(page), frozen) << page;
  }
  // A try block is used because the message is checked as well as the type, which EXPECT_THROW
  // does not do.
  try {
    (void)pool->get_mut(3);
    ADD_FAILURE() << "a frozen page was write-pinned";
  } catch (const InternalFault& fault) {
    EXPECT_STREQ(fault.what(), "page 3 is frozen (published at the last checkpoint); write paths must shadow it");
  }
  EXPECT_TRUE(pool->read_pin(3));
  EXPECT_TRUE(pool->get_mut(4));
  EXPECT_THROW(pool->clear(), InternalFault);

  // Retiring a frozen page is allowed, and once it is allocated again it is no longer frozen.
  ASSERT_TRUE(pool->retire_page(3, 1));
  auto pin = pool->allocate_page();
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->page_no(), 3u);
  EXPECT_FALSE(pool->is_frozen(3));
}

TEST_F(BufferPoolTest, LimitsBoundGrowthAndBookkeeping) {
  auto pool = pool_over(data_file(4));
  // The file already has its 4 pages, so it cannot grow. A limit of 1 tracked page leaves room for
  // one entry among the retired pages and one among the reused pages.
  pool->set_limits(ResourceLimits{.data_bytes = 4 * PAGE_SIZE, .tracked_pages = 1});
  auto full = pool->allocate_page();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().why(), "data extent full; snapshots or fallback roots may pin pages");

  ASSERT_TRUE(pool->free_page(2));
  auto bookkeeping = pool->free_page(3);
  ASSERT_FALSE(bookkeeping);
  EXPECT_EQ(bookkeeping.error().display(),
            "resource limit: retired-page bookkeeping full; reduce the transaction, release old snapshots, or "
            "export to a larger store");

  auto reused = pool->allocate_page();  // recycles page 2
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->page_no(), 2u);
  reused->release();
  ASSERT_TRUE(pool->free_page(3));
  // Page 3 is retired and could be recycled, but page 2 already fills the reused set. The refusal
  // leaves page 3 on the retired list, which is how the last allocation can still get it.
  auto recycled_full = pool->allocate_page();
  ASSERT_FALSE(recycled_full);
  EXPECT_EQ(recycled_full.error().why(), "recycled-page bookkeeping full");

  pool->clear();  // a new transaction starts with an empty reused set
  auto next = pool->allocate_page();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->page_no(), 3u);
}

}  // namespace
}  // namespace dravino::kernel
