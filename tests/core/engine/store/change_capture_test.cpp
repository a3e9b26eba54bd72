// Change capture: nothing without a subscriber; with one, every key change
// up to 1024 and then none, the touched collections and edge types once each.
#include "core/engine/store/change_capture.h"

#include <gtest/gtest.h>

namespace dravino::engine::store {
namespace {

// Three bytes, 'k' and then the low 16 bits of i with the high byte first, so keys stay distinct
// for i below 65536: key(1023) is 6B 03 FF and key(1024) is 6B 04 00.
std::vector<uint8_t> key(uint32_t i) {
  return {static_cast<uint8_t>('k'), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

// The test and the capture share one subscriber count, which starts at 1. subscribers must stay
// declared before capture, whose initializer reads it.
struct Listening {
  std::shared_ptr<std::atomic<uint64_t>> subscribers = std::make_shared<std::atomic<uint64_t>>(1);
  ChangeCapture capture{subscribers};
};

TEST(ChangeCapture, NothingIsCapturedWithoutASubscriber) {
  Listening l;
  // The count drops after the capture was built with it at 1, so a value remembered from
  // construction would fail here.
  l.subscribers->store(0);
  ChangeCapture single_mode;
  for (ChangeCapture* capture : {&l.capture, &single_mode}) {
    capture->record(1, key(1), ChangeKind::Put);
    capture->record(1, key(1), ChangeKind::Delete);
    capture->touch_edge_type(3);
    capture->note_statement(5);
    EXPECT_FALSE(capture->changed());
    EXPECT_TRUE(capture->collections().empty());
    EXPECT_TRUE(capture->edge_types().empty());
    EXPECT_EQ(capture->keys_total(), 0u);
    EXPECT_EQ(capture->unnamed_writes(), 0u);
  }
}

TEST(ChangeCapture, KeysAreKeptUpTo1024AndThenNoneOfThem) {
  Listening l;
  auto& capture = l.capture;
  // Odd i goes to collection 2, so the last change, i = 1023, is expected there.
  for (uint32_t i = 0; i < MAX_CAPTURED_KEYS; ++i) capture.record(1 + i % 2, key(i), ChangeKind::Put);
  EXPECT_EQ(capture.keys().size(), 1024u);
  EXPECT_FALSE(capture.keys_truncated());
  EXPECT_EQ(capture.keys().back(), (KeyChange{key(1023), 2, ChangeKind::Put}));
  EXPECT_EQ(capture.collections(), (std::vector<uint32_t>{1, 2}));

  // The 1025th change discards the 1024 keys already held as well as its own, while the total goes
  // on counting.
  capture.record(3, key(1024), ChangeKind::Delete);
  EXPECT_TRUE(capture.keys().empty());
  EXPECT_TRUE(capture.keys_truncated());
  EXPECT_EQ(capture.keys_total(), 1025u);
  EXPECT_EQ(capture.collections(), (std::vector<uint32_t>{1, 2, 3})) << "still listed past the truncation";
  capture.record(1, key(0), ChangeKind::Put);
  EXPECT_TRUE(capture.keys().empty()) << "truncated is final";
  EXPECT_EQ(capture.keys_total(), 1026u);

  capture.reset();
  EXPECT_FALSE(capture.changed());
  EXPECT_FALSE(capture.keys_truncated());
  EXPECT_EQ(capture.keys_total(), 0u);
  EXPECT_TRUE(capture.collections().empty());
  capture.record(1, key(7), ChangeKind::Put);
  EXPECT_EQ(capture.keys().size(), 1u) << "the reset capture still listens";
}

TEST(ChangeCapture, RepeatedChangesAreEntriesAndTouchedNamesAreListedOnce) {
  Listening l;
  auto& capture = l.capture;
  capture.record(4, key(1), ChangeKind::Put);
  capture.record(4, key(1), ChangeKind::Put);
  capture.touch_edge_type(9);
  capture.touch_edge_type(2);
  // The second touch of 9 neither adds an entry nor moves the first: the order is that of first
  // touch, not sorted.
  capture.touch_edge_type(9);
  capture.note_statement(3);
  // 3 + UINT64_MAX would wrap to 2. Each call counts as one unnamed write, whatever its row count.
  capture.note_statement(UINT64_MAX);
  EXPECT_TRUE(capture.changed());
  EXPECT_EQ(capture.keys().size(), 2u);
  EXPECT_EQ(capture.collections(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(capture.edge_types(), (std::vector<uint64_t>{9, 2}));
  EXPECT_EQ(capture.unnamed_writes(), 2u);
  EXPECT_EQ(capture.rows_affected(), UINT64_MAX) << "counters stop at the largest u64";
}

}  // namespace
}  // namespace dravino::engine::store
