// Warming the leaves of keys before reading them.
#include "core/kernel/leaf_warming.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/tree_fixture.h"

namespace dravino::kernel {
namespace {

// Warming is a hint: over a lone leaf and over a tree of three levels, for
// keys present, absent, before the first and past the last, from any of
// them on, it succeeds and every get after it answers as it would have.
TEST(LeafWarming, GetsAfterWarmingAnswerAsBefore) {
  for (const int rows : {3, 20'000}) {
    testing::TreeFixture f;
    for (int i = 0; i < rows; ++i) f.put(fmt::format("k{:06}", 2 * i), fmt::format("{:>60}", i));
    ASSERT_EQ(testing::check_tree(*f.pool, f.root, f.tree_id).depth, rows == 3 ? 0u : 2u);
    const std::vector<std::string> keys = {"", "a", "k000000", "k000001", "k000004", "k019999", "k039998", "z"};
    std::vector<std::vector<uint8_t>> warmed;
    for (const auto& key : keys) warmed.emplace_back(key.begin(), key.end());
    for (size_t from = 0; from < warmed.size(); ++from) {
      ASSERT_TRUE(warm_leaves(f.tree(), std::span(warmed).subspan(from))) << rows << " rows, from " << from;
    }
    for (const auto& key : keys) {
      const int number = key.size() == 7 ? std::stoi(key.substr(1)) : -1;
      const bool present = number >= 0 && number % 2 == 0 && number < 2 * rows;
      EXPECT_EQ(f.get(key), present ? fmt::format("{:>60}", number / 2) : "<absent>") << rows << " rows, " << key;
    }
  }
}

}  // namespace
}  // namespace dravino::kernel
