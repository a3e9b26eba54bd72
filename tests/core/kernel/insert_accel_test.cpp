// The store's table of per-tree append hints and its cache of leaf ranges.
#include <string>

#include <gtest/gtest.h>

#include "core/kernel/insert_accel.h"
#include "support/tree_fixture.h"

namespace dravino::kernel {
namespace {

TEST(AppendHintTable, AForgottenTreeGivesItsEntryToTheNextTreeAndLeavesNoHint) {
  AppendHintTable table;
  for (uint16_t id = 2; id < 2 + AppendHintTable::kEntries; ++id) table.hint_for(id).set(id * 10u);
  table.forget(3);
  // The next tree takes the freed entry, not the round robin's.
  EXPECT_FALSE(table.hint_for(100).valid);
  EXPECT_TRUE(table.hint_for(2).valid && table.hint_for(2).page == 20u);
  EXPECT_FALSE(table.hint_for(3).valid) << "a tree given the old id starts without a hint";
}

// A lookup settles most bounds by the keys' first 16 bytes; where those tie
// (a long shared prefix, or a key that ends where a bound holds zero bytes)
// only the whole keys may decide.
TEST(LeafRangeCache, AdmitsExactlyTheKeysOfItsRangeWhereTheFirstBytesTie) {
  using namespace std::string_literals;
  using testing::bytes;
  struct Case {
    std::string low, high, key;
    bool admitted;
  };
  const std::string shared = "k-0123456789abcdef";  // 18 bytes: every head ties
  const Case cases[] = {
      {shared + "1", shared + "5", shared + "0", false},
      {shared + "1", shared + "5", shared + "1", true},
      {shared + "1", shared + "5", shared + "4zz", true},
      {shared + "1", shared + "5", shared + "5", false},
      {shared + "1", shared + "5", shared, false},
      {"b\0"s, "c", "b", false},
      {"b\0"s, "c", "b\0"s, true},
      {"b\0"s, "c", "b\0\0"s, true},
      {"b\0"s, "c", "bz", true},
      {"b", "b\0\x01"s, "b\0"s, true},
      {"b", "b\0\x01"s, "b\0\x01"s, false},
      {"b", "bc", "bc", false},
      {"bb", "bd", "ba\xff", false},
  };
  for (const Case& c : cases) {
    LeafRangeCache cache;
    KeyBounds bounds;
    ASSERT_TRUE(bounds.low.assign(bytes(c.low)) && bounds.high.assign(bytes(c.high)));
    cache.record(7, bytes(c.low), 42, 0, bounds);
    EXPECT_EQ(cache.lookup(7, bytes(c.key)).has_value(), c.admitted) << ::testing::PrintToString(c.key);
  }
}

}  // namespace
}  // namespace dravino::kernel
