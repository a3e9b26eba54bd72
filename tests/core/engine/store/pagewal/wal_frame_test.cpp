/*
 * Checks the byte layout, checksums and lookup of page-WAL frames. A WalBuilder lays down a data
 * file and a log in a temporary directory, and tests load frames back or rebuild them by a slower
 * route and compare bytes. Shortcuts for commits, such as deriving a frame's CRC from the page's
 * own, must match WalFrame::build exactly. Reads through the log use an index of offset and CRC
 * per page, and fall back to the data file for a page without an entry.
 */
#include "core/engine/store/pagewal/wal_frame.h"

#include <gtest/gtest.h>

#include "core/kernel/crc32c.h"
#include "support/temp_dir.h"
#include "support/wal_builder.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::sample_page;
using testing::TempDir;
using testing::test_identity;

CheckpointMeta base_meta() {
  CheckpointMeta m;
  m.identity = test_identity();
  m.root = 2;
  return m;
}

TEST(WalFrame, BuildLaysOutTheFieldsAndLoadChecksThem) {
  TempDir dir;
  testing::WalBuilder b(dir.path(), base_meta(), 4);
  b.image(3, 1, 42);
  b.write_log();
  auto f = load_wal_frame(b.wal(), 0);
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->kind(), 1u);
  EXPECT_EQ(f->page_no(), 3u);
  EXPECT_EQ(f->sequence(), 1u);
  EXPECT_EQ(f->identity(), test_identity());
  EXPECT_TRUE(std::ranges::equal(f->body(), sample_page(3, 42)));
  EXPECT_EQ(check_wal_offset(0, *f), (WalIndexEntry{0, f->stored_crc()}));

  // A CRC computed without zeroing its own field first does not verify.
  WalFrame unzeroed = *f;
  auto bytes = unzeroed.mutable_bytes();
  kernel::store_u32(bytes.data() + WalFrame::CRC, kernel::crc32c::value(bytes));
  ASSERT_TRUE(b.wal().write_all_at(unzeroed.bytes(), 0));
  auto bad = load_wal_frame(b.wal(), 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), KernelError::corrupt_wal(0, "page WAL frame checksum/magic"));

  // The log holds one frame, so this offset is exactly its end. Running out of file is reported as
  // an I/O error, not as corruption.
  auto past_end = load_wal_frame(b.wal(), FRAME_SIZE);
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().kind(), KernelError::Kind::Io);
}

// The commit path finds a frame's CRC, and the transaction checksum's step,
// from the page's own checksum: the same values as reading every byte.
TEST(WalFrame, ChecksumsFollowFromThePagesOwnChecksum) {
  for (uint32_t tag : {0u, 1u, 77u}) {
    auto page = sample_page(5, tag);
    EXPECT_EQ(kernel::whole_page_crc(page), kernel::crc32c::value(page));
    WalFrame fast;
    fast.set_page_image(5, 9, page, test_identity());
    WalFrame full = WalFrame::build(FrameKind::PageImage, 5, 9, 0, page, test_identity());
    EXPECT_TRUE(std::ranges::equal(fast.bytes(), full.bytes()));
    // written_crc covers the whole frame with its CRC field filled in, while stored_crc is taken
    // with that field zeroed, so the two are not interchangeable.
    EXPECT_EQ(fast.written_crc(), kernel::crc32c::value(full.bytes()));
    // A nonzero starting value shows that the checksum continues from earlier frames rather than
    // starting afresh.
    EXPECT_EQ(extend_transaction_checksum(1234, fast), kernel::crc32c::extend(1234, full.bytes()));
    // The commit writes the same frame in three pieces, the page untouched.
    std::array<uint8_t, WalFrame::BODY> head;
    const uint32_t crc = WalFrame::lay_page_image_head(head, 5, 9, page, test_identity());
    std::vector<uint8_t> gathered(head.begin(), head.end());
    gathered.insert(gathered.end(), page.begin(), page.end());
    const DatabaseId identity = test_identity();
    gathered.insert(gathered.end(), identity.begin(), identity.end());
    EXPECT_TRUE(std::ranges::equal(gathered, full.bytes()));
    EXPECT_EQ(crc, full.stored_crc());
    EXPECT_EQ(extend_transaction_checksum(1234, crc), extend_transaction_checksum(1234, full));
    // A commit takes its identity's CRC once for all its frames; each frame
    // still carries that identity's CRC, not another store's.
    for (uint8_t other_tag : {uint8_t{0}, uint8_t{0x5A}}) {
      DatabaseId other = test_identity();
      // XOR with 0 leaves the identity as it was, so the CRC must equal the one above; XOR with
      // 0x5A changes its last byte, so the CRC must differ.
      other[15] ^= other_tag;
      std::array<uint8_t, WalFrame::BODY> laid;
      const uint32_t laid_crc = WalFrame::lay_page_image_head(laid, 5, 9, page, WalFrame::identity_crc(other));
      const WalFrame built = WalFrame::build(FrameKind::PageImage, 5, 9, 0, page, other);
      EXPECT_EQ(laid_crc, built.stored_crc());
      EXPECT_TRUE(std::ranges::equal(laid, built.bytes().first<WalFrame::BODY>()));
      EXPECT_EQ(laid_crc == crc, other_tag == 0);
    }
  }
}

// A store keeps one commit frame and writes only the fields that differ at
// each commit: every field a commit can change must still reach the bytes.
TEST(WalFrame, AReusedCommitFrameMatchesOneBuiltWhole) {
  struct Commit {
    uint64_t sequence;
    uint32_t extent;
    uint32_t checksum;
    uint8_t identity_tag;
  };
  // Each step changes a different mix of fields. The second keeps extent and identity, the fourth
  // keeps sequence 11 while the extent falls from 40 to 3, and the last goes back to sequence 1
  // and extent 0, so a field written just when it grows would leave old bytes behind.
  static constexpr Commit commits[] = {
      {9, 12, 0x01020304u, 1}, {10, 12, 0, 1}, {11, 40, 0xFFFFFFFFu, 1}, {11, 3, 0xA5A5A5A5u, 2}, {1, 0, 7, 2},
  };
  CommitFrame reused;
  for (const Commit& c : commits) {
    DatabaseId identity = test_identity();
    identity[0] = c.identity_tag;
    reused.set(c.sequence, c.extent, c.checksum, identity);
    PageImage body{};
    // A commit's body is the transaction checksum in its first four bytes and zeros after it.
    kernel::store_u32(body.data(), c.checksum);
    const WalFrame full = WalFrame::build(FrameKind::Commit, COMMIT_PAGE_NO, c.sequence, c.extent, body, identity);
    EXPECT_TRUE(std::ranges::equal(reused.bytes(), full.bytes())) << "sequence " << c.sequence;
    EXPECT_EQ(reused.stored_crc(), full.stored_crc());
  }
}

TEST(WalFrame, PagesReadThroughTheLogAreCheckedAgainstTheIndex) {
  TempDir dir;
  testing::WalBuilder b(dir.path(), base_meta(), 4);
  b.image(3, 1, 1);
  b.image(3, 1, 2);
  b.write_log();
  auto first = load_wal_frame(b.wal(), 0);
  auto second = load_wal_frame(b.wal(), FRAME_SIZE);
  ASSERT_TRUE(first && second);
  PageImage out;

  WalIndex index{{3, {FRAME_SIZE, second->stored_crc()}}};
  ASSERT_TRUE(read_page_via_wal(b.data(), b.wal(), index, 3, out));
  EXPECT_EQ(out, sample_page(3, 2));
  ASSERT_TRUE(read_page_via_wal(b.data(), b.wal(), index, 2, out));
  EXPECT_EQ(out, sample_page(2));

  // The frame at this offset is intact and holds page 3, but it is the second image under the
  // first one's CRC; comparing with the index entry is what catches it.
  WalIndex stale{{3, {FRAME_SIZE, first->stored_crc()}}};
  EXPECT_EQ(read_page_via_wal(b.data(), b.wal(), stale, 3, out).error(),
            KernelError::corrupt_wal(0, "WAL frame differs from published version"));
  // Offset and CRC agree here, but the frame carries page 3 while the index files it under page 2.
  WalIndex misplaced{{2, {0, first->stored_crc()}}};
  EXPECT_EQ(read_page_via_wal(b.data(), b.wal(), misplaced, 2, out).error(),
            KernelError::corrupt_wal(0, "WAL page identity"));
  auto beyond = read_page_via_wal(b.data(), b.wal(), {}, 9, out);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().io_error().message(), "failed to fill whole buffer");
}

TEST(WalFrame, PageZeroWithoutAnImageIsTheNewerMetadataCopy) {
  TempDir dir;
  CheckpointMeta m = base_meta();
  m.covered_sequence = 4;
  testing::WalBuilder b(dir.path(), m, 3);
  PageImage damaged = write_checkpoint_metadata(m, 0);
  // One flipped byte is enough to void the copy at offset 0, so the read has to use the one at
  // 4096.
  damaged[200] ^= 0xFF;
  ASSERT_TRUE(b.data().write_all_at(damaged, 0));
  PageImage out;
  // The result is the page 0 form of the metadata even though the intact copy lies at 4096.
  ASSERT_TRUE(read_page_via_wal(b.data(), b.wal(), {}, 0, out));
  EXPECT_EQ(out, write_checkpoint_metadata(m, 0));

  ASSERT_TRUE(b.data().write_all_at(damaged, 4096));
  EXPECT_EQ(read_page_via_wal(b.data(), b.wal(), {}, 0, out).error(),
            KernelError::corrupt_wal(0, "both checkpoint metadata copies damaged"));
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
