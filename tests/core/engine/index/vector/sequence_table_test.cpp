#include "core/engine/index/vector/sequence_table.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace dravino::engine::index::vector {
namespace {

// Random inserts, erases and lookups, the sequence 0 and the largest among
// them, through many growths and a clear, against a standard map. Erases
// among many repeats leave gaps inside probe runs, which lookups must cross.
TEST(SequenceTable, AgreesWithAStandardMap) {
  SequenceTable<uint64_t> table;
  std::unordered_map<uint64_t, uint64_t> expected;
  std::mt19937_64 rng(7);
  auto draw = [&] {
    switch (rng() % 4) {
      case 0: return rng() % 64;  // many repeats, 0 among them
      case 1: return UINT64_MAX - rng() % 4;
      default: return rng();
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20000; ++i) {
      const uint64_t s = draw(), value = rng();
      if (rng() % 3 == 0) {
        EXPECT_EQ(table.erase(s), expected.erase(s) == 1) << s;
      } else {
        EXPECT_EQ(table.insert(s, value), expected.emplace(s, value).second) << s;
      }
    }
    for (int i = 0; i < 20000; ++i) {
      const uint64_t s = i % 2 ? draw() : rng() % 128;
      const uint64_t* found = table.find(s);
      const auto want = expected.find(s);
      ASSERT_EQ(found != nullptr, want != expected.end()) << s;
      if (found) {
        EXPECT_EQ(*found, want->second) << s;
      }
    }
    table.clear();
    expected.clear();
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(5), nullptr);
  }
}

}  // namespace
}  // namespace dravino::engine::index::vector
