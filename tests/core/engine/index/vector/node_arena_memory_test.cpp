// Handing a block back to the node arena takes no memory: a kept node is
// released in destructors, where memory that has run out may not end the
// process. Blocks of several size classes, carved across chunks and reused,
// go back while every allocation fails. This program replaces the global
// allocator (operator new, support/allocation_verdict.h), so it stands alone.
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/index/vector/node_arena.h"
#include "support/allocation_verdict.h"

namespace dravino::engine::index::vector {
namespace {

TEST(NodeArenaMemory, HandingBlocksBackTakesNoMemory) {
  NodeArena arena;
  struct Block {
    void* at;
    size_t bytes;
  };
  std::vector<Block> blocks;
  for (size_t i = 0; i < 5000; ++i) {
    const size_t bytes = 64 * (1 + i % 7) + i % 50;
    blocks.push_back({arena.allocate(bytes), bytes});
  }
  // Some come back and are handed out again before the rest.
  for (size_t i = 0; i < blocks.size(); i += 3) arena.free(blocks[i].at, blocks[i].bytes);
  for (size_t i = 0; i < blocks.size(); i += 3) blocks[i].at = arena.allocate(blocks[i].bytes);

  testing::set_allocation_verdict([] { return true; });
  for (const Block& block : blocks) arena.free(block.at, block.bytes);
  testing::set_allocation_verdict(nullptr);
  for (const Block& block : blocks) EXPECT_NE(arena.allocate(block.bytes), nullptr);
}

}  // namespace
}  // namespace dravino::engine::index::vector
