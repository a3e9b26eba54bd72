// Crash safety of the vector indexes: a forked child commits transactions of
// random vector puts, updates, nulls, deletes and now and then a new layout,
// through the upkeep of an exact, a quantized and a graph index, until the
// parent kills it with SIGKILL. After each reopen every exact entry names
// its row's current layout and field, every quantized entry and graph node
// is the quantization of its row's sidecar, no row holding a vector lacks
// one, and the graph keeps every invariant. The rounds share one directory.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 6).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/index/vector/graph_store.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using store::Kind;
using testing::Lanes;
using testing::VectorCollection;

constexpr size_t kDimension = 8;

int rounds() {
  const char* text = std::getenv("DRAVINO_CRASH_ROUNDS");
  return text ? std::atoi(text) : 6;
}

// The child: transactions of a few row changes each, every commit reported
// on `report`, until it is killed.
[[noreturn]] void write_until_killed(const std::filesystem::path& directory, uint64_t seed, int report) {
  VectorCollection c(directory, kDimension);
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> lane(0.0f, 1.0f);
  for (uint64_t n = 1;; ++n) {
    if (rng() % 25 == 0) {
      c.alter({{"n", Kind::Int}, {"v", Kind::vector(kDimension)}, {fmt::format("x{}", n), Kind::Text}});
    }
    for (uint64_t changes = 1 + rng() % 12; changes > 0; --changes) {
      const uint64_t sequence = 1 + rng() % 120;
      const uint64_t pick = rng() % 10;
      bool done = false;
      if (pick == 0) {
        done = c.remove(sequence).has_value();
      } else if (pick == 1) {
        done = c.put(sequence, std::nullopt, static_cast<int64_t>(n)).has_value();
      } else {
        Lanes v(kDimension);
        for (float& x : v) x = lane(rng) + static_cast<float>(sequence % 4);
        done = c.put(sequence, v, static_cast<int64_t>(n)).has_value();
      }
      if (!done) ::_exit(3);
    }
    if (!c.commit()) ::_exit(4);
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(5);
  }
}

TEST(VectorIndexCrash, EveryIndexMatchesItsRowsAfterSigkill) {
  testing::TempDir root;
  const auto path = root / "vectors";
  { VectorCollection created(path, kDimension); }
  std::mt19937_64 rng(99);
  for (int round = 0; round < rounds(); ++round) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const uint64_t seed = rng();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      write_until_killed(path, seed, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // Let it commit a few transactions, then kill it somewhere in the next.
    uint64_t committed = 0;
    const uint64_t wanted = 2 + rng() % 6;
    while (committed < wanted && ::read(pipe_fds[0], &committed, sizeof committed) == sizeof committed) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child exit " << WEXITSTATUS(status);
    ASSERT_GE(committed, wanted) << "round " << round;

    VectorCollection reopened(path, kDimension);
    EXPECT_EQ(testing::vector_index_faults(reopened.db(), reopened.collection()), std::vector<std::string>{})
        << "round " << round;
  }
  VectorCollection last(path, kDimension);
  const uint64_t graph = last.index(collections::IndexFamily::VamanaGraph);
  EXPECT_GT(testing::must(read_vamana_header(last.db(), graph)).node_count, 0u);
}

}  // namespace
}  // namespace dravino::engine::index::vector
