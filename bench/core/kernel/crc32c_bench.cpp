// CRC-32C throughput on whole pages: the hardware instruction against the
// slicing table, and the page checksum as the pool computes it.
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "core/kernel/crc32c.h"
#include "core/kernel/page.h"

namespace dravino::kernel {
namespace crc32c_bench {

std::array<uint8_t, PAGE_SIZE> random_page() {
  std::array<uint8_t, PAGE_SIZE> page;
  std::mt19937 rng(7);
  for (auto& b : page) b = static_cast<uint8_t>(rng());
  return page;
}

template <uint32_t (*Extend)(uint32_t, std::span<const uint8_t>)>
void BM_Crc32cPage(benchmark::State& state) {
  if (Extend == crc32c::extend_hardware && !crc32c::hardware_available()) {
    state.SkipWithError("no SSE4.2 on this processor");
    return;
  }
  auto page = random_page();
  for (auto _ : state) benchmark::DoNotOptimize(Extend(0, page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAGE_SIZE);
}
BENCHMARK(BM_Crc32cPage<crc32c::extend_hardware>)->Name("Crc32c/hardware/4096");
BENCHMARK(BM_Crc32cPage<crc32c::extend_table>)->Name("Crc32c/table/4096");

void BM_PageChecksum(benchmark::State& state) {
  auto page = random_page();
  for (auto _ : state) benchmark::DoNotOptimize(page_checksum(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PAGE_SIZE);
}
BENCHMARK(BM_PageChecksum);

// The checksum of a whole page from its stored one, as each logged page's
// frame takes it.
void BM_WholePageCrc(benchmark::State& state) {
  auto page = random_page();
  for (auto _ : state) benchmark::DoNotOptimize(whole_page_crc(page));
}
BENCHMARK(BM_WholePageCrc);

}  // namespace crc32c_bench
}  // namespace dravino::kernel
