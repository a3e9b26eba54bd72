/*
 * Exercises WalPager, which turns page writes into log frames and serves reads from the newest
 * image, in the log or in the data file. A write stages a frame, moves the append position,
 * updates the index and extends the transaction checksum, all in a WalShared state that tests
 * inspect and alter under its lock. Staged frames reach the log when a batch is full or a read
 * needs one of them. The remaining tests cover refused calls, allowances, and the chain of free
 * pages that release_page and take_free_page keep.
 */
#include "core/engine/store/pagewal/wal_pager.h"

#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/engine/store/pagewal/replay.h"
#include "core/kernel/crc32c.h"
#include "support/temp_dir.h"
#include "support/wal_builder.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::sample_page;
using testing::TempDir;

// A WalPager over a database of `pages` pages with an empty log.
struct PagerFixture {
  // The builder's files are replayed first, and the resulting state moves into WalShared beside
  // pagers on the same two paths. Pages never written through the pager therefore read as the
  // builder's sample pages.
  explicit PagerFixture(uint32_t pages = 4) {
    CheckpointMeta m;
    m.identity = testing::test_identity();
    m.root = 2;
    builder.emplace(dir.path(), m, pages);
    auto state = builder->replay();
    EXPECT_TRUE(state);
    auto data = kernel::FilePager::create(dir / "data");
    auto wal = kernel::FilePager::create(dir / "wal");
    shared = std::make_shared<WalShared>(*data, *wal, std::move(*state), SyncMode::Off);
    pager = std::make_unique<WalPager>(shared);
  }
  kernel::KResult<void> write(uint32_t page_no, uint32_t tag = 0) {
    return pager->write_all_at(sample_page(page_no, tag), uint64_t{page_no} * 4096);
  }

  // Declared first so that it is destroyed last, after the pager, shared state and builder that
  // use files under it.
  TempDir dir;
  std::optional<testing::WalBuilder> builder;
  std::shared_ptr<WalShared> shared;
  std::unique_ptr<WalPager> pager;
};

TEST(WalPager, WritesBecomeFramesThatReadsServe) {
  PagerFixture f;
  ASSERT_TRUE(f.write(3, 1));
  ASSERT_TRUE(f.write(3, 2));
  ASSERT_TRUE(f.write(9));
  PageImage out;
  ASSERT_TRUE(f.pager->read_exact_at(out, 3 * 4096));
  EXPECT_EQ(out, sample_page(3, 2));
  ASSERT_TRUE(f.pager->read_exact_at(out, 2 * 4096));
  EXPECT_EQ(out, sample_page(2));
  auto state = f.shared->lock();
  // The extent is the highest page number plus one: writing page 9 to a four-page database raises
  // it to 10.
  EXPECT_EQ(state->working_extent, 10u);
  EXPECT_EQ(state->append_position, 3 * FRAME_SIZE);
  EXPECT_EQ(state->durable_end, 0u);
  EXPECT_EQ(state->index.at(3).offset, FRAME_SIZE);
  uint32_t crc = 0;
  for (int i = 0; i < 3; ++i) {
    // Frames can be loaded straight from the file because reading page 3 above wrote out the
    // staged ones. The checksum starts at 0 and runs over them in log order.
    auto frame = load_wal_frame(*f.shared->wal, i * FRAME_SIZE);
    ASSERT_TRUE(frame);
    crc = kernel::crc32c::extend(crc, frame->bytes());
  }
  EXPECT_EQ(state->transaction_checksum, crc);
  EXPECT_EQ(f.shared->counters.frames_appended.load(), 3u);
}

// Frames are staged and reach the log STAGED_FRAMES to a write, each where
// its index entry says; a read of a page whose newest image is staged
// writes them first, and what it reads is that image.
TEST(WalPager, StagedFramesReachTheLogWhereTheIndexPutsThem) {
  PagerFixture f;
  const auto log_size = [&] { return std::filesystem::file_size(f.dir / "wal"); };
  for (uint32_t i = 0; i < STAGED_FRAMES; ++i) ASSERT_TRUE(f.write(2 + i % 3, i));
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(f.shared->lock()->append_position, STAGED_FRAMES * FRAME_SIZE);
  // The batch is full, so this write sends it to the log first and its own frame stays staged.
  ASSERT_TRUE(f.write(5, 1000));
  EXPECT_EQ(log_size(), STAGED_FRAMES * FRAME_SIZE);
  ASSERT_TRUE(f.pager->release_page(9));
  PageImage out;
  ASSERT_TRUE(f.pager->read_exact_at(out, 3 * 4096)) << "page 3's image was written with the first frames";
  // Page 3 is written when i % 3 is 1. The last such i is STAGED_FRAMES - 3 if STAGED_FRAMES
  // leaves 1 when divided by 3; with 64, for example, it would be 61. Another batch size may need
  // another tag here.
  EXPECT_EQ(out, sample_page(3, STAGED_FRAMES - 3));
  EXPECT_EQ(log_size(), STAGED_FRAMES * FRAME_SIZE);
  ASSERT_TRUE(f.pager->read_exact_at(out, 5 * 4096));
  EXPECT_EQ(out, sample_page(5, 1000));
  // The two added frames are page 5's image and the one logged by releasing page 9.
  EXPECT_EQ(log_size(), (STAGED_FRAMES + 2) * FRAME_SIZE);
  auto state = f.shared->lock();
  EXPECT_TRUE(state->staged.empty());
  uint32_t crc = 0;
  for (uint64_t offset = 0; offset < state->append_position; offset += FRAME_SIZE) {
    auto frame = load_wal_frame(*f.shared->wal, offset);
    ASSERT_TRUE(frame) << offset;
    crc = kernel::crc32c::extend(crc, frame->bytes());
  }
  EXPECT_EQ(state->transaction_checksum, crc);
  for (const auto& [page_no, entry] : state->index) {
    auto frame = read_wal_frame(*f.shared->wal, entry.offset, entry.crc);
    ASSERT_TRUE(frame) << page_no;
    EXPECT_EQ(frame->page_no(), page_no);
  }
}

TEST(WalPager, RefusesWhatThePoolMustNeverAsk) {
  PagerFixture f;
  PageImage page = sample_page(5);
  EXPECT_EQ(f.pager->write_all_at(std::span(page).first(4095), 5 * 4096).error(),
            KernelError::corrupt_wal(0, "unaligned page write"));
  // The image says page 5 but the offset is page 4's; the error names the page addressed by the
  // offset.
  EXPECT_EQ(f.pager->write_all_at(page, 4 * 4096).error(), KernelError::corrupt(4, "page_no mismatch"));
  EXPECT_EQ(f.pager->read_exact_at(std::span(page).first(100), 0).error(),
            KernelError::corrupt_wal(0, "unaligned page read"));
  EXPECT_EQ(f.pager->sync_data().error(), KernelError::corrupt_wal(0, "use explicit page-WAL publication"));
  EXPECT_EQ(f.pager->sync_all().error(), KernelError::corrupt_wal(0, "use explicit page-WAL publication"));
  EXPECT_EQ(f.pager->set_len(0).error(),
            KernelError::corrupt_wal(0, "virtual pager cannot truncate through pool"));
  EXPECT_EQ(*f.pager->len(), 4 * 4096u);
}

TEST(WalPager, AllowancesBoundFramesExtentAndTrackedPages) {
  {
    PagerFixture f;
    // Writing two pages in turn keeps the tracked pages at two, so it is the number of frames that
    // meets the limit. The refused write must leave the append position where it was.
    for (uint32_t i = 0; i < 4048; ++i) ASSERT_TRUE(f.write(2 + i % 2)) << i;
    EXPECT_EQ(f.write(2).error(), KernelError::resource_limit("page-WAL managed-byte allowance"));
    EXPECT_EQ(f.shared->lock()->append_position, 4048 * FRAME_SIZE);
  }
  {
    PagerFixture f;
    // Ten pages are numbered 0 to 9, so page 9 just fits and page 10 would need an eleventh.
    f.shared->lock()->data_bytes_allowance = 10 * 4096;
    ASSERT_TRUE(f.write(9));
    EXPECT_EQ(f.write(10).error(), KernelError::resource_limit("page-WAL data_bytes allowance"));
  }
  {
    PagerFixture f;
    f.shared->lock()->tracked_pages_allowance = 2;
    ASSERT_TRUE(f.write(2));
    ASSERT_TRUE(f.write(3));
    EXPECT_EQ(f.write(4).error(), KernelError::resource_limit("page-WAL tracked_pages allowance"));
    // Page 3 is already tracked, so a new image of it is accepted at the limit.
    ASSERT_TRUE(f.write(3, 1));
  }
  {
    PagerFixture f;
    f.shared->lock()->wal_bytes_allowance = 2 * FRAME_SIZE;
    ASSERT_TRUE(f.write(2));
    ASSERT_TRUE(f.write(2));
    EXPECT_EQ(f.write(2).error(), KernelError::resource_limit("page-WAL wal_bytes allowance"));
  }
}

// A free-chain page as a plain seal leaves it: the one record, then the
// checksum over every byte.
PageImage sealed_chain_page(uint32_t page_no, std::span<const uint8_t> record) {
  PageImage image{};
  // The Page works on the image's own bytes, so what is returned is the sealed page. The record
  // has to go in before sealing, since the checksum covers it.
  kernel::Page page = kernel::Page::init(image, kernel::PageKind::Unassigned, 0, page_no);
  EXPECT_TRUE(page.insert_record(0, record));
  page.seal_for_write(1);
  return image;
}

// Pages go back on the chain head first and come off it in reverse; each
// free and taken page logged is byte for byte the sealed page of its record.
TEST(WalPager, FreeChainHandsPagesBackInReverseOrder) {
  PagerFixture f(10);
  auto none = f.pager->take_free_page();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(f.shared->lock()->append_position, 0u);

  // Page 7 joins an empty chain and links to 0, which marks the end; page 4 then becomes the head
  // and links to 7.
  ASSERT_TRUE(f.pager->release_page(7));
  ASSERT_TRUE(f.pager->release_page(4));
  EXPECT_EQ(f.shared->lock()->free_head, 4u);
  for (const auto& [page_no, next] : {std::pair<uint32_t, uint32_t>{7, 0}, {4, 7}}) {
    PageImage free_page;
    ASSERT_TRUE(f.pager->read_exact_at(free_page, uint64_t{page_no} * 4096));
    uint8_t record[4];
    kernel::store_u32(record, next);
    EXPECT_EQ(free_page, sealed_chain_page(page_no, record)) << "free page " << page_no;
  }
  EXPECT_EQ(*f.pager->take_free_page(), std::optional<uint32_t>(4));
  EXPECT_EQ(*f.pager->take_free_page(), std::optional<uint32_t>(7));
  EXPECT_EQ(*f.pager->take_free_page(), std::nullopt);
  // Taking a page logs it again with the record "taken" in place of the four-byte link.
  PageImage taken;
  ASSERT_TRUE(f.pager->read_exact_at(taken, 7 * 4096));
  kernel::PageView view{taken};
  EXPECT_EQ(view.raw_kind(), 0);
  EXPECT_TRUE(std::ranges::equal(view.slot(0), std::string_view("taken")));
  const std::string_view word = "taken";
  EXPECT_EQ(taken, sealed_chain_page(7, std::span(reinterpret_cast<const uint8_t*>(word.data()), word.size())));

  // Pages 0 and 1 hold the checkpoint metadata copies, so page 1 can't join the chain.
  EXPECT_EQ(f.pager->release_page(1).error(), KernelError::corrupt_wal(0, "free page extent"));
}

TEST(WalPager, DamagedFreeChainIsRefused) {
  PagerFixture f(10);
  PageImage self_loop{};
  kernel::Page page = kernel::Page::init(self_loop, kernel::PageKind::Unassigned, 0, 6);
  uint8_t next[4];
  kernel::store_u32(next, 6);
  ASSERT_TRUE(page.insert_record(0, next));
  page.seal_for_write(1);
  // Written straight to the data file: with no index entry for page 6, the pager reads it from
  // there.
  ASSERT_TRUE(f.shared->data->write_all_at(self_loop, 6 * 4096));
  f.shared->lock()->free_head = 6;
  EXPECT_EQ(f.pager->take_free_page().error(), KernelError::corrupt_wal(0, "free next extent/cycle"));
  // Page 5 is still an ordinary sample page, not one sealed as free.
  f.shared->lock()->free_head = 5;
  EXPECT_EQ(f.pager->take_free_page().error(), KernelError::corrupt_wal(0, "free page state"));
  // The pages run from 0 to 9, so 10 is the first number outside the extent.
  f.shared->lock()->free_head = 10;
  EXPECT_EQ(f.pager->take_free_page().error(), KernelError::corrupt_wal(0, "free head extent"));
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
