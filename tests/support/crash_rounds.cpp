#include "support/crash_rounds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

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
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(tmp.path(), seed, fds[1]);
      ::_exit(9);
    }
    ::close(fds[1]);
    uint64_t n;
    bool started = ::read(fds[0], &n, sizeof n) == sizeof n;
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(seed % 120000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the writer stopped by itself with code " << WEXITSTATUS(status);
    while (::read(fds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    ::close(fds[0]);
    // What the reopen found is durable now: the next round builds on it.
    uint64_t found = 0;
    check(tmp.path(), acknowledged, found);
    acknowledged = found;
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(acknowledged, 0u);
}

}  // namespace dravino::testing
