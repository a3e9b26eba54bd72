// The store's table of per-tree append hints.
#include <gtest/gtest.h>

#include "core/kernel/insert_accel.h"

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

}  // namespace
}  // namespace dravino::kernel
