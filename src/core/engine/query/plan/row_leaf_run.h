// RowLeafRun: the rows of one collection read straight off its row leaves,
// in entity order, with the primary read the Entities driver charges before
// every look at the leaves (the one that finds the end too). One look at a
// leaf serves every entry it holds in view: a look at an entry of a pinned
// leaf finds what the first one found.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::query::plan {

struct LeafRow {
  kernel::EntryView entry;
  uint64_t sequence;
};

class RowLeafRun {
 public:
  // `cursor` stands at the first row to read; `prefix` is the collection's
  // row key space. Both must outlive the run.
  RowLeafRun(kernel::TreeCursor& cursor, std::span<const uint8_t> prefix) : cursor_(cursor), prefix_(prefix) {}

  // The next row, or none past the collection's last; Corrupt for a row key
  // that holds no entity sequence.
  run::QueryResult<std::optional<LeafRow>> next(run::BudgetMeter& meter);

 private:
  kernel::TreeCursor& cursor_;
  std::span<const uint8_t> prefix_;
  std::vector<kernel::EntryView> run_;
  size_t next_ = 0;
};

}  // namespace dravino::engine::query::plan
