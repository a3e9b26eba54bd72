#include "support/crash_rounds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "support/killed_child.h"
#include "support/temp_dir.h"

namespace dravino::testing {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void run_crash_rounds(const CrashWriter& writer, const CrashCheck& check) {
  int rounds = 12;
  if (const char* env = std::getenv("DRAVINO_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(env));
  std::random_device device;
  uint64_t base_seed = (uint64_t{device()} << 32) | device();
  TempDir tmp;
  uint64_t acknowledged = 0;
  for (int round = 0; round < rounds; ++round) {
    uint64_t seed = mix(base_seed + round);
    SCOPED_TRACE(fmt::format("round {} seed {}", round, seed));
    // The child's first report (0) says it has opened; it is killed a random
    // while later. On a loaded machine that while may pass before a single
    // commit in every round, so the last round, if nothing is durable yet,
    // waits for one commit too: the check below must follow from the rounds,
    // not from the machine's speed.
    const uint64_t wanted = round + 1 == rounds && acknowledged == 0 ? 2 : 1;
    const KilledChild child = kill_after([&](int report_fd) { writer(tmp.path(), seed, report_fd); }, wanted,
                                         std::chrono::microseconds(seed % 120000));
    ASSERT_TRUE(child.acknowledged >= 1 && child.killed) << "the writer stopped by itself with code "
                                                         << child.exit_code;
    if (child.acknowledged > 1) acknowledged = child.last;
    // What the reopen found is durable now: the next round builds on it.
    uint64_t found = 0;
    check(tmp.path(), acknowledged, found);
    acknowledged = found;
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(acknowledged, 0u);
}

}  // namespace dravino::testing
