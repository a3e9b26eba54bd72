// Buffer pool cost per page: a hit (pin and release of a cached page), a
// clean miss (read, verify, evict a clean frame) and a dirty miss (the same,
// with the evicted frame written back first). The data file sits in a fresh
// temporary directory and, being small, in the operating system's cache.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/kernel/io.h"
#include "core/kernel/pool.h"
#include "support/temp_dir.h"

namespace dravino::kernel {
namespace pool_bench {

constexpr uint32_t kFilePages = 1024;

class DataFile {
 public:
  DataFile() {
    pager_ = *FilePager::create(dir_ / "data");
    std::array<uint8_t, PAGE_SIZE> buffer{};
    for (uint32_t p = 0; p < kFilePages; ++p) {
      Page page = Page::init(buffer, PageKind::Leaf, 1, p);
      uint8_t record[64] = {};
      (void)page.insert_record(0, record);
      page.seal_for_write(1);
      (void)pager_->write_all_at(buffer, uint64_t{p} * PAGE_SIZE);
    }
  }
  std::shared_ptr<FilePager> pager() const { return pager_; }

 private:
  testing::TempDir dir_;
  std::shared_ptr<FilePager> pager_;
};

std::unique_ptr<BufferPool> make_pool(const DataFile& file, uint32_t frames) {
  return std::move(*BufferPool::create(file.pager(), uint64_t{frames} * PAGE_SIZE, true));
}

// 64 cached pages pinned and released in turn.
void BM_PoolHit(benchmark::State& state) {
  DataFile file;
  auto pool = make_pool(file, 256);
  for (uint32_t p = 0; p < 64; ++p) (void)pool->read_pin(p);
  uint32_t p = 0;
  for (auto _ : state) {
    auto pin = pool->read_pin(p);
    benchmark::DoNotOptimize(pin->page().entry_count());
    p = (p + 1) & 63;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolHit);

// Every page of the file in turn through 16 frames: each pin misses.
void BM_PoolMiss(benchmark::State& state) {
  bool dirty = state.range(0) != 0;
  DataFile file;
  auto pool = make_pool(file, 16);
  uint32_t p = 0;
  for (auto _ : state) {
    if (dirty) {
      auto pin = pool->get_mut(p);
      benchmark::DoNotOptimize(pin->page().entry_count());
    } else {
      auto pin = pool->read_pin(p);
      benchmark::DoNotOptimize(pin->page().entry_count());
    }
    p = (p + 1) % kFilePages;
  }
  if (pool->stats().hits != 0) state.SkipWithError("a pin hit the cache");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolMiss)->Arg(0)->Arg(1)->ArgNames({"dirty"});

}  // namespace pool_bench
}  // namespace dravino::kernel
