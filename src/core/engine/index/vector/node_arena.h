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
  // The blocks' sizes are whole multiples of this.
  static constexpr size_t kLine = 64;

  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena() { release(); }

  // The bytes of the block allocate(bytes) gives: its size class's.
  static constexpr size_t block_bytes(size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

  // A block of at least `bytes` (at most kChunkBytes), aligned to 64 bytes.
  void* allocate(size_t bytes);
  // Hands back a block allocate(bytes) gave. Takes no memory, as it runs
  // when a node is released: its class has room for every block it carved.
  void free(void* block, size_t bytes);
  // Gives every chunk back; no block may be in use any more.
  void release();

 private:
  std::vector<void*> chunks_;
  size_t used_ = kChunkBytes;               // bytes carved from the last chunk
  std::vector<std::vector<void*>> freed_;   // by size class
  std::vector<size_t> carved_;              // blocks carved from chunks, by size class
};

}  // namespace dravino::engine::index::vector
