#include "core/engine/store/pagewal/replay.h"

#include "core/engine/store/pagewal/publication_hint.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wal_builder.h"

namespace dravino::engine::store::pagewal {
namespace {

using kernel::KernelError;
using testing::TempDir;
using testing::WalBuilder;

// Record covering sequence `covered`, root 2, over a data file of `pages` pages.
CheckpointMeta record(uint64_t covered) {
  CheckpointMeta m;
  m.identity = testing::test_identity();
  m.covered_sequence = covered;
  m.root = 2;
  return m;
}

TEST(Replay, EmptyLogOpensAtTheCheckpoint) {
  TempDir dir;
  WalBuilder b(dir.path(), record(5), 4);
  auto s = b.replay();
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->durable_end, 0u);
  EXPECT_EQ(s->next_sequence, 6u);
  EXPECT_EQ(s->working_extent, 4u);
  EXPECT_EQ(s->checkpoint_sequence, 5u);
  EXPECT_TRUE(s->index.empty());
}

TEST(Replay, IndexesEachPagesNewestCommittedFrame) {
  TempDir dir;
  WalBuilder b(dir.path(), record(5), 4);
  b.transaction(6, {2, 3}, 4);
  b.transaction(7, {3, 4}, 5);
  b.image(2, 8);  // unfinished transaction: validated, not indexed
  auto s = b.replay();
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->durable_end, 8 * FRAME_SIZE);
  EXPECT_EQ(s->append_position, s->durable_end);
  EXPECT_EQ(s->next_sequence, 8u);
  EXPECT_EQ(s->working_extent, 5u);
  ASSERT_EQ(s->index.size(), 4u);
  EXPECT_EQ(s->index.at(2).offset, 0u);
  EXPECT_EQ(s->index.at(3).offset, 4 * FRAME_SIZE);
  EXPECT_EQ(s->index.at(0).offset, 6 * FRAME_SIZE);
  EXPECT_EQ(*s->published_index, s->index);

  auto bounded = b.replay(4 * FRAME_SIZE);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->next_sequence, 7u);
  EXPECT_EQ(bounded->working_extent, 4u);
}

TEST(Replay, LogOverlappingTheCheckpointMustHoldItsTransaction) {
  TempDir dir;
  WalBuilder b(dir.path(), record(6), 5);
  b.transaction(5, {2}, 5);
  b.transaction(6, {3}, 5);
  b.transaction(7, {4}, 5);
  auto s = b.replay();
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->next_sequence, 8u);

  WalBuilder only_older(dir.path(), record(6), 5);
  only_older.transaction(5, {2}, 5);
  EXPECT_EQ(only_older.replay().error(), KernelError::corrupt_wal(0, "WAL predates the durable checkpoint"));
}

TEST(Replay, RefusesBrokenCommittedHistory) {
  struct Case {
    const char* why;
    uint64_t covered;
    std::function<void(WalBuilder&)> shape;
  };
  const Case cases[] = {
      {"WAL starts beyond checkpoint history", 5, [](WalBuilder& b) { b.transaction(7, {2}, 4); }},
      {"WAL starts beyond checkpoint history", 5, [](WalBuilder& b) { b.transaction(0, {2}, 4); }},
      {"commit lacks transaction metadata", 5,
       [](WalBuilder& b) {
         b.image(2, 6);
         b.commit(6, 4);
       }},
      {"WAL image targets checkpoint-only metadata copy", 5,
       [](WalBuilder& b) {
         b.image(1, 6);
         b.meta_image(6);
         b.commit(6, 4);
       }},
      {"WAL transaction checksum", 5,
       [](WalBuilder& b) {
         b.image(2, 6);
         b.meta_image(6);
         b.commit(6, 4, 1);
       }},
      {"page beyond committed extent", 5, [](WalBuilder& b) { b.transaction(6, {4}, 4); }},
      {"WAL conflicts with checkpoint history", 6,
       [](WalBuilder& b) {
         b.meta.root = 3;
         b.transaction(6, {2}, 4);
       }},
      {"WAL metadata identity/history mismatch", 5,
       [](WalBuilder& b) {
         b.meta_image(7);
         b.frames.back() =
             WalFrame::build(FrameKind::PageImage, 0, 6, 0, b.frames.back().body(), b.meta.identity);
         b.commit(6, 4);
       }},
      {"pilot root extent", 5,
       [](WalBuilder& b) {
         b.meta.root = 4;
         b.transaction(6, {2}, 4);
       }},
      {"free head outside file", 5,
       [](WalBuilder& b) {
         b.meta.free_head = 1;
         b.transaction(6, {2}, 4);
       }},
      {"WAL belongs to another database", 5,
       [](WalBuilder& b) {
         b.transaction(6, {2}, 4);
         b.meta.identity = testing::test_identity(90);
         b.image(3, 7);
       }},
      {"unknown WAL frame kind", 5,
       [](WalBuilder& b) {
         b.transaction(6, {2}, 4);
         b.frames.push_back(
             WalFrame::build(static_cast<FrameKind>(3), 2, 7, 0, testing::sample_page(2), b.meta.identity));
       }},
      // A damaged frame with a later transaction's commit after it lies in
      // committed history.
      {"page WAL frame checksum/magic", 5,
       [](WalBuilder& b) {
         b.transaction(6, {2}, 4);
         b.transaction(7, {3}, 4);
         b.frames[1].mutable_bytes()[500] ^= 1;
       }},
      {"WAL transaction sequence", 5,
       [](WalBuilder& b) {
         b.transaction(6, {2}, 4);
         b.transaction(8, {3}, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    WalBuilder b(dir.path(), record(c.covered), 4);
    c.shape(b);
    auto s = b.replay();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), KernelError::corrupt_wal(0, c.why)) << s.error().display();
  }
}

// What a crash leaves after the last commit: nothing there can have been
// acknowledged, so the log ends before it.
TEST(Replay, TornTailAfterTheLastCommitIsTheEndOfTheLog) {
  struct Case {
    const char* name;
    std::function<void(WalBuilder&)> tail;
  };
  const Case cases[] = {
      {"partial frame", [](WalBuilder&) {}},
      {"damaged uncommitted frame",
       [](WalBuilder& b) {
         b.image(2, 7);
         b.image(3, 7);
         b.frames.back().mutable_bytes()[4000] ^= 1;
       }},
      {"zeroed frame before the commit of its own transaction",
       [](WalBuilder& b) {
         b.image(2, 7);
         b.meta_image(7);
         b.commit(7, 4);
         b.frames[b.frames.size() - 3] = WalFrame{};
       }},
      {"frame of an older log generation",
       [](WalBuilder& b) {
         b.image(2, 7);
         b.image(3, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 4);
    b.transaction(6, {2}, 4);
    c.tail(b);
    b.write_log();
    uint64_t length = b.frames.size() * FRAME_SIZE;
    ASSERT_TRUE(b.wal().write_all_at(std::vector<uint8_t>(1000, 0xAB), length));
    auto s = replay_wal(b.data(), b.wal(), std::nullopt);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->durable_end, 3 * FRAME_SIZE);
    EXPECT_EQ(s->next_sequence, 7u);
  }
}

// What "readers.lock" holds beside the hint: nothing (a file written before
// the acknowledgment record), or a record naming the hint's commit, the one
// before it, or damaged.
enum class Ack { OldForm, AtHint, Behind, Damaged };

// A publication hint naming `sequence` and `end` in both copies of a
// "readers.lock" in `dir`, with the acknowledgment `ack`.
std::shared_ptr<kernel::FilePager> hint_file(const std::filesystem::path& dir, uint64_t sequence, uint64_t end,
                                             Ack ack = Ack::OldForm) {
  auto file = kernel::FilePager::create(dir / "readers.lock");
  EXPECT_TRUE(file);
  auto copy = PublicationHint{testing::test_identity(), 5, sequence, static_cast<uint32_t>(end)}.encode();
  EXPECT_TRUE((*file)->write_all_at(copy, 0));
  EXPECT_TRUE((*file)->write_all_at(copy, HINT_COPY_SIZE));
  if (ack == Ack::OldForm) return *file;
  PublicationHint acknowledged{testing::test_identity(), 5, sequence, static_cast<uint32_t>(end)};
  if (ack == Ack::Behind) acknowledged = {testing::test_identity(), 5, sequence - 1, 3 * FRAME_SIZE};
  auto record = acknowledged.encode(ACKNOWLEDGMENT_MAGIC);
  if (ack == Ack::Damaged) record[30] ^= 1;
  EXPECT_TRUE((*file)->write_all_at(record, ACKNOWLEDGMENT_OFFSET));
  return *file;
}

// The acknowledgment is written only after a sync of the log returned (in a
// file of the old form, the hint was): damage up to the end it names lies in
// an acknowledged transaction and refuses the open, while damage past it is
// still a torn tail.
TEST(Replay, DamageInsideAnAcknowledgedTransactionIsRefused) {
  struct Case {
    const char* name;
    size_t damaged_frame;     // transaction 7: images in frames 3 to 5, page 0 in 6, commit in 7
    uint64_t hint_sequence;   // 0: no hint
    uint64_t hint_end;        // in frames
    Ack ack;
    bool refused;
  };
  const Case cases[] = {
      {"image, hint at the damaged commit", 4, 7, 8, Ack::OldForm, true},
      {"commit frame, hint at the damaged commit", 7, 7, 8, Ack::OldForm, true},
      {"image, hint one commit behind", 4, 6, 3, Ack::OldForm, false},
      {"image, no hint", 4, 0, 0, Ack::OldForm, false},
      {"image, hint of an older log generation", 4, 5, 8, Ack::OldForm, false},
      {"image, acknowledged at the damaged commit", 4, 7, 8, Ack::AtHint, true},
      {"image, published but acknowledged one commit behind", 4, 7, 8, Ack::Behind, false},
      {"image, published, acknowledgment damaged", 4, 7, 8, Ack::Damaged, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 6);
    b.transaction(6, {2}, 6);
    b.transaction(7, {3, 4, 5}, 6);
    b.frames[c.damaged_frame].mutable_bytes()[500] ^= 1;
    b.write_log();
    std::shared_ptr<kernel::FilePager> hint;
    if (c.hint_sequence != 0) hint = hint_file(dir.path(), c.hint_sequence, c.hint_end * FRAME_SIZE, c.ack);
    auto s = replay_wal(b.data(), b.wal(), std::nullopt, hint.get());
    if (c.refused) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), KernelError::corrupt_wal(0, "page WAL frame checksum/magic"));
    } else {
      ASSERT_TRUE(s) << s.error().display();
      EXPECT_EQ(s->durable_end, 3 * FRAME_SIZE);
      EXPECT_EQ(s->next_sequence, 7u);
    }
  }
  // A snapshot reader's bound is the published end: everything before it
  // was acknowledged.
  TempDir dir;
  WalBuilder b(dir.path(), record(5), 6);
  b.transaction(6, {2}, 6);
  b.transaction(7, {3}, 6);
  b.frames[4].mutable_bytes()[500] ^= 1;
  b.write_log();
  EXPECT_EQ(b.replay(6 * FRAME_SIZE).error(), KernelError::corrupt_wal(0, "page WAL frame checksum/magic"));
  EXPECT_TRUE(b.replay(3 * FRAME_SIZE));
}

// After the checkpoint of transaction 8 the first commit, 9, writes its six
// frames from the start of the log the checkpoint covered (transactions 6,
// 7 and 8, ten frames), and the power fails before its sync. Each slot of
// `landed` tells what the log holds there: o the covered frame, n the new
// one, t the new one torn (a mix of the two), a later slot the covered
// frame. Transaction 9 never returned, so the checkpoint is the whole
// database, unless the acknowledgment or a later commit says the log went on
// after transaction 8 instead of being written over.
TEST(Replay, ALogWrittenOverByAFirstCommitThatNeverSyncedAddsNothing) {
  struct Case {
    const char* name;
    const char* landed;
    uint64_t acknowledged;  // 0: none
    bool later_commit;      // a well-formed commit of transaction 10 at the end
    const char* refused;
  };
  const Case cases[] = {
      {"its first frame lost, the next two torn", "ott", 0, false, nullptr},
      {"its first frame lost, the second whole", "on", 0, false, nullptr},
      {"only its commit frame", "ooooon", 0, false, nullptr},
      {"acknowledged up to the checkpoint", "ott", 8, false, nullptr},
      {"acknowledged after the checkpoint", "ott", 9, false, "page WAL frame checksum/magic"},
      {"a later commit follows", "ott", 0, true, "page WAL frame checksum/magic"},
      {"acknowledged after the checkpoint, out of sequence", "on", 9, false, "WAL transaction sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WalBuilder b(dir.path(), record(8), 6);
    b.transaction(6, {2, 3}, 6);
    b.transaction(7, {4}, 6);
    b.transaction(8, {5}, 6);
    b.transaction(9, {2, 3, 4, 5}, 6);
    const std::vector<WalFrame> next(b.frames.begin() + 10, b.frames.end());
    b.frames.resize(10);
    for (size_t i = 0; c.landed[i] != '\0'; ++i) {
      if (c.landed[i] == 'o') continue;
      b.frames[i] = next[i];
      if (c.landed[i] == 't') b.frames[i].mutable_bytes()[2000] ^= 1;
    }
    if (c.later_commit) b.commit(10, 6);
    b.write_log();
    std::shared_ptr<kernel::FilePager> hint;
    if (c.acknowledged != 0) hint = hint_file(dir.path(), c.acknowledged, 10 * FRAME_SIZE, Ack::AtHint);
    auto s = replay_wal(b.data(), b.wal(), std::nullopt, hint.get());
    if (c.refused != nullptr) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), KernelError::corrupt_wal(0, c.refused));
      continue;
    }
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->durable_end, 0u);
    EXPECT_EQ(s->next_sequence, 9u);
    EXPECT_EQ(s->working_extent, 6u);
    EXPECT_TRUE(s->index.empty());
  }
  // A covered log of three frames, shorter than the new transaction: past
  // its end, the frames of transaction 9 from the fourth on, their commit's
  // checksum short of the first three.
  TempDir dir;
  WalBuilder b(dir.path(), record(8), 6);
  b.transaction(8, {5}, 6);
  b.transaction(9, {2, 3, 4, 5}, 6);
  b.frames.erase(b.frames.begin() + 3, b.frames.begin() + 6);
  b.write_log();
  auto s = b.replay();
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->durable_end, 3 * FRAME_SIZE);
  EXPECT_EQ(s->next_sequence, 9u);
}

TEST(Replay, DataExtentMustBeCoveredByTheLog) {
  {
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 4);
    b.transaction(6, {4, 5}, 6);
    ASSERT_TRUE(b.data().set_len(4 * 4096 + 100));
    auto s = b.replay();
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(s->working_extent, 6u);
  }
  {
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 4);
    b.transaction(6, {5}, 6);
    EXPECT_EQ(b.replay().error(),
              KernelError::corrupt_wal(0, "incomplete data extent without committed WAL coverage"));
  }
  {
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 4);
    ASSERT_TRUE(b.data().set_len(3 * 4096 + 100));
    EXPECT_EQ(b.replay().error(),
              KernelError::corrupt_wal(0, "incomplete data extent without committed WAL coverage"));
  }
}

TEST(Replay, LogBoundsAndOwnership) {
  {
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 4);
    b.write_log();
    ASSERT_TRUE(b.wal().set_len(WAL_CAP + 1));
    EXPECT_EQ(replay_wal(b.data(), b.wal(), std::nullopt).error(),
              KernelError::corrupt_wal(0, "WAL exceeds pilot bounded lookup allowance"));
  }
  {
    TempDir dir;
    WalBuilder b(dir.path(), record(5), 4);
    b.transaction(6, {2}, 4);
    PageImage junk{};
    ASSERT_TRUE(b.data().write_all_at(junk, 0));
    ASSERT_TRUE(b.data().write_all_at(junk, 4096));
    EXPECT_EQ(b.replay().error(),
              KernelError::corrupt_wal(0, "WAL ownership/history lacks checkpoint metadata"));
  }
  {
    TempDir dir;
    CheckpointMeta m = record(5);
    m.managed_bytes = 4 * 4096 + FRAME_SIZE;
    WalBuilder b(dir.path(), m, 4);
    b.transaction(6, {2}, 4);
    EXPECT_EQ(b.replay().error(), KernelError::resource_limit("persisted page-WAL cap exceeded"));
  }
}

}  // namespace
}  // namespace dravino::engine::store::pagewal
