#include "core/engine/index/vector/node_arena.h"

#include <sys/mman.h>

#include <new>

#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

size_t size_class(size_t bytes) { return NodeArena::block_bytes(bytes) / NodeArena::kLine; }

}  // namespace

void* NodeArena::allocate(size_t bytes) {
  kernel::check(bytes > 0 && bytes <= kChunkBytes, "a kept node fits one chunk");
  const size_t c = size_class(bytes);
  if (c >= freed_.size()) {
    freed_.resize(c + 1);
    carved_.resize(c + 1);
  }
  std::vector<void*>& freed = freed_[c];
  if (!freed.empty()) {
    void* block = freed.back();
    freed.pop_back();
    return block;
  }
  // All the memory a carve needs is taken before it: room to hand the block
  // back, and a place for a new chunk before the chunk.
  if (freed.capacity() <= carved_[c]) freed.reserve(2 * carved_[c] + 8);
  if (used_ + c * kLine > kChunkBytes) {
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 4);
    void* chunk = ::operator new(kChunkBytes, std::align_val_t{kChunkBytes});
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the chunk serves all the same.
    madvise(chunk, kChunkBytes, MADV_HUGEPAGE);
#endif
    chunks_.push_back(chunk);
    used_ = 0;
  }
  void* block = static_cast<char*>(chunks_.back()) + used_;
  used_ += c * kLine;
  ++carved_[c];
  return block;
}

void NodeArena::free(void* block, size_t bytes) { freed_[size_class(bytes)].push_back(block); }

void NodeArena::release() {
  for (void* chunk : chunks_) ::operator delete(chunk, std::align_val_t{kChunkBytes});
  chunks_.clear();
  freed_.clear();
  carved_.clear();
  used_ = kChunkBytes;
}

}  // namespace dravino::engine::index::vector
