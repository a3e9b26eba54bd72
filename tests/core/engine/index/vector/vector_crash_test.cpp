// Crash safety of the vector indexes: a forked child commits transactions of
// random vector puts, updates, nulls, deletes and now and then a new layout,
// through the upkeep of an exact, a quantized and a graph index, until the
// parent kills it with SIGKILL. After each reopen every exact entry names
// its row's current layout and field, every quantized entry and graph node
// is the quantization of its row's sidecar, no row holding a vector lacks
// one, and the graph keeps every invariant. The rounds share one directory.
//
// DRAVINO_CRASH_ROUNDS sets the number of rounds (default 6).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "core/engine/index/vector/graph_store.h"
#include "support/killed_child.h"
#include "support/vector_collection.h"

namespace dravino::engine::index::vector {
namespace {

using store::Kind;
using testing::KilledChild;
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
    const uint64_t seed = rng();
    // Let it commit a few transactions, then kill it somewhere in the next.
    const uint64_t wanted = 2 + rng() % 6;
    const KilledChild child = testing::kill_after([&](int report) { write_until_killed(path, seed, report); }, wanted,
                                         std::chrono::milliseconds(rng() % 40));
    ASSERT_TRUE(child.killed) << "child exit " << child.exit_code;
    ASSERT_GE(child.acknowledged, wanted) << "round " << round;

    VectorCollection reopened(path, kDimension);
    EXPECT_EQ(testing::vector_index_faults(reopened.db(), reopened.collection()), std::vector<std::string>{})
        << "round " << round;
  }
  VectorCollection last(path, kDimension);
  const uint64_t graph = last.index(catalog::IndexFamily::VamanaGraph);
  EXPECT_GT(testing::must(read_vamana_header(last.db(), graph)).node_count, 0u);
}

}  // namespace
}  // namespace dravino::engine::index::vector
