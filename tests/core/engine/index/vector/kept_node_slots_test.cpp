// The kept nodes' slots, the walked form they hold and the arena it lives
// in: dense and sparse sequences through widenings, erases and a clear
// against a standard map, the direct nodes' copied heads, a node walked and
// edited back unchanged, new links taken in place, and blocks of the arena
// that must never overlap.
#include "core/engine/index/vector/kept_node_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/graph_records.h"
#include "core/engine/index/vector/node_arena.h"

namespace dravino::engine::index::vector {
namespace {

// A node of `dimension` lanes whose first lane names its sequence, with
// `links` links of which the first `pruned` are pruned ones.
VamanaNode node_of(uint64_t sequence, size_t dimension, size_t links, size_t pruned) {
  VamanaNode node{std::vector<uint8_t>(kQuantizedHeaderSize + dimension, 0), {}, {}};
  node.record[0] = 1;  // layout 1 << 24, never 0
  node.record[12] = 0xE0;  // scale 0.5, a little-endian binary64
  node.record[13] = 0x3F;
  node.record[kQuantizedHeaderSize] = static_cast<uint8_t>(sequence % 127);
  node.record.back() = 0x81;  // -127
  for (size_t i = 0; i < links; ++i) {
    (i < pruned ? node.pruned : node.added).push_back({sequence * 1000 + i + 1, 0.25f * static_cast<float>(i)});
  }
  return node;
}

TEST(KeptNodeSlots, DenseAndSparseSequencesAgreeWithAStandardMap) {
  KeptNodeSlots slots;
  std::map<uint64_t, uint8_t> expected;  // sequence -> the record's first lane
  std::mt19937_64 rng(9);
  auto draw = [&] {
    switch (rng() % 5) {
      case 0: return UINT64_MAX - rng() % 3;  // never direct
      case 1: return rng() % 100000;          // dense once enough are kept
      default: return rng() % 3000;           // direct from the start
    }
  };
  auto check_all = [&](const char* where) {
    for (const auto& [s, lane] : expected) {
      const ReadVamanaNode* found = slots.find(s);
      ASSERT_NE(found, nullptr) << where << " " << s;
      ASSERT_EQ(found->record()[kQuantizedHeaderSize], lane) << where << " " << s;
      if (s >= slots.direct_span()) continue;
      // A direct node's copied head is its own.
      ASSERT_TRUE(slots.heads().has(s)) << where << " " << s;
      const QuantizedEntry head = slots.heads().head(s);
      const QuantizedEntry own = view_quantized_record(found->record());
      ASSERT_TRUE(std::ranges::equal(head.lanes, own.lanes)) << where << " " << s;
      ASSERT_EQ(head.scale, own.scale) << where << " " << s;
      ASSERT_EQ(slots.heads().head_norm(s), found->head_norm()) << where << " " << s;
      ASSERT_EQ(slots.heads().node(s), found) << where << " " << s;
    }
    for (uint64_t s = 0; s < slots.direct_span(); ++s) {
      ASSERT_EQ(slots.heads().has(s), expected.contains(s)) << where << " " << s;
    }
    for (int i = 0; i < 2000; ++i) {
      const uint64_t s = draw();
      ASSERT_EQ(slots.find(s) != nullptr, expected.contains(s)) << where << " " << s;
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 30000; ++i) {
      const uint64_t s = draw();
      if (rng() % 4 == 0) {
        slots.erase(s);
        expected.erase(s);
      } else if (!expected.contains(s)) {
        slots.insert(s, walked_vamana_node(node_of(s, 3, 0, 0)));
        expected[s] = static_cast<uint8_t>(s % 127);
      }
      if (i % 10000 == 0) check_all("midway");
    }
    check_all("after the round");
    // The low sequences went direct; many higher ones stayed hashed.
    EXPECT_GT(slots.direct_span(), 3000u);
    EXPECT_LT(slots.direct_span(), 100000u);
    slots.clear();
    expected.clear();
    EXPECT_EQ(slots.direct_span(), 0u);
    check_all("after a clear");
  }
}

TEST(KeptNodeSlots, CopiesOnlyHeadsOfTheFirstHeadsLength) {
  KeptNodeSlots slots;
  slots.insert(1, walked_vamana_node(node_of(1, 3, 2, 1)));
  slots.insert(2, walked_vamana_node(node_of(2, 5, 2, 1)));
  ASSERT_GT(slots.direct_span(), 2u);
  EXPECT_TRUE(slots.heads().has(1));
  EXPECT_FALSE(slots.heads().has(2));
  EXPECT_NE(slots.find(2), nullptr);
  slots.erase(1);
  EXPECT_FALSE(slots.heads().has(1));
  slots.clear();
  slots.insert(2, walked_vamana_node(node_of(2, 5, 2, 1)));
  EXPECT_TRUE(slots.heads().has(2));
  EXPECT_EQ(slots.heads().head(2).lanes.size(), 5u);
}

TEST(WalkedVamanaNode, EditsBackToTheNodeItWasWalkedFrom) {
  const struct {
    size_t dimension, links, pruned;
  } cases[] = {{1, 0, 0}, {5, 3, 3}, {128, 48, 20}, {3, 96, 0}, {130, 96, 96}};
  for (const auto& [dimension, links, pruned] : cases) {
    const VamanaNode node = node_of(7, dimension, links, pruned);
    const ReadVamanaNode::Owned walked = walked_vamana_node(node);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(walked.get()) % 64, 0u) << dimension;
    EXPECT_TRUE(std::ranges::equal(walked->record(), node.record)) << dimension;
    EXPECT_EQ(walked->pruned(), pruned) << dimension;
    EXPECT_EQ(walked->links().size(), links) << dimension;
    // A walk finds the links from the record's size alone.
    const auto at_offset = walked->links(ReadVamanaNode::links_offset(node.record.size()));
    EXPECT_EQ(at_offset.data(), walked->links().data()) << dimension;
    EXPECT_EQ(at_offset.size(), links) << dimension;
    const QuantizedEntry head = view_quantized_record(node.record);
    EXPECT_EQ(walked->head_norm(), std::sqrt(int8_squared_norm(head.lanes, head.scale))) << dimension;
    const VamanaNode edited = edited_vamana_node(*walked);
    EXPECT_EQ(edited.record, node.record) << dimension;
    EXPECT_EQ(edited.pruned, node.pruned) << dimension;
    EXPECT_EQ(edited.added, node.added) << dimension;
    // Examining a node reads no further than its record's end.
    EXPECT_EQ(walked->record().data() + walked->record().size(),
              reinterpret_cast<const uint8_t*>(walked.get()) + ReadVamanaNode::examined_bytes(dimension))
        << dimension;
  }
}

// An upkeep operation's edits are taken into a kept node in place when its
// block holds them: the node then reads as the edited one; otherwise it
// stays as it was, to be walked anew.
TEST(WalkedVamanaNode, TakesNewLinksInPlaceOnlyWhereItsBlockHoldsThem) {
  // 128 lanes and 48 links take 744 bytes of a 768-byte block; 46 to 50
  // links fit it, 51 do not.
  const struct {
    size_t links, pruned;
    bool from_arena, other_record, taken;
  } cases[] = {{48, 30, false, false, true}, {50, 48, true, false, true}, {46, 0, true, false, true},
               {51, 48, true, false, false}, {49, 48, false, false, false}, {48, 30, true, true, false},
               {12, 12, true, false, false}};
  for (const auto& [links, pruned, from_arena, other_record, taken] : cases) {
    NodeArena arena;
    const VamanaNode before = node_of(7, 128, 48, 20);
    ReadVamanaNode::Owned walked = walked_vamana_node(before, from_arena ? &arena : nullptr);
    VamanaNode after = node_of(other_record ? 8 : 7, 128, links, pruned);
    for (VamanaNeighbour& n : after.added) n.distance += 1;
    EXPECT_EQ(walked->relink(after, from_arena), taken) << links;
    const VamanaNode read = edited_vamana_node(*walked);
    const VamanaNode& expected = taken ? after : before;
    EXPECT_EQ(read.record, expected.record) << links;
    EXPECT_EQ(read.pruned, expected.pruned) << links;
    EXPECT_EQ(read.added, expected.added) << links;
    EXPECT_EQ(walked->links(ReadVamanaNode::links_offset(read.record.size())).size(), link_count(expected)) << links;
  }
}

// Blocks of many sizes across several chunks, some freed and taken again:
// every live block is 64-byte aligned and keeps the bytes written to it.
TEST(NodeArena, LiveBlocksNeverOverlap) {
  NodeArena arena;
  std::mt19937_64 rng(3);
  struct Block {
    uint8_t* at;
    size_t size;
    uint8_t fill;
  };
  std::vector<Block> live;
  auto take = [&] {
    const size_t size = 1 + rng() % 20000;
    auto* at = static_cast<uint8_t*>(arena.allocate(size));
    const auto fill = static_cast<uint8_t>(rng());
    std::fill_n(at, size, fill);
    live.push_back({at, size, fill});
  };
  for (int i = 0; i < 3000; ++i) {
    if (!live.empty() && rng() % 3 == 0) {
      const size_t pick = rng() % live.size();
      arena.free(live[pick].at, live[pick].size);
      live.erase(live.begin() + static_cast<ptrdiff_t>(pick));
    } else {
      take();
    }
  }
  for (const Block& b : live) {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(b.at) % 64, 0u);
    ASSERT_TRUE(std::all_of(b.at, b.at + b.size, [&](uint8_t x) { return x == b.fill; })) << b.size;
  }
  arena.release();
  take();  // a released arena serves again
  EXPECT_TRUE(std::all_of(live.back().at, live.back().at + live.back().size,
                          [&](uint8_t x) { return x == live.back().fill; }));
}

}  // namespace
}  // namespace dravino::engine::index::vector
