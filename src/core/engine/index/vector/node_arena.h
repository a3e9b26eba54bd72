// The memory of the kept Vamana nodes: 2 MiB chunks the kernel is asked to
// back with huge pages, so that a walk over a large graph's nodes seldom
// misses the TLB, carved into blocks by 64-byte size classes; a freed block
// goes back to its class for the next node of its size.
#pragma once

#include <cstddef>
#include <vector>

namespace dravino::engine::index::vector {

class NodeArena {
 public:
  // The most bytes one block takes.
  static constexpr size_t kChunkBytes = size_t{2} << 20;
  // The size classes' step.
  static constexpr size_t kLine = 64;

  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { release(); }

  // A block of at least `bytes` (at most kChunkBytes), aligned to 64 bytes.
  void* allocate(size_t bytes);
  // The bytes of the block allocate(bytes) gives; a block may be handed
  // back under any size that gives the same.
  static constexpr size_t block_bytes(size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }
  // Hands back a block allocate(bytes) gave.
  void free(void* block, size_t bytes);
  // Gives every chunk back; no block may be in use any more.
  void release();

 private:
  std::vector<void*> chunks_;
  size_t used_ = kChunkBytes;               // bytes carved from the last chunk
  std::vector<std::vector<void*>> freed_;   // by size class
};

}  // namespace dravino::engine::index::vector
