// PointScan: one walk over the postings of a point index that lie in a list
// of order-16 Hilbert ranges, in key order (Hilbert index, then sequence),
// each posting decoded and checked. Between two steps it holds at most one
// page pinned, the leaf it reads; dropping the scan at any point releases
// that pin, so a walk abandoned between two steps leaves no page pinned.
// The scan reads the tree as it stands: like any cursor it must go before
// the next write or commit of its Database.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/store/error.h"
#include "core/kernel/btree_cursor.h"

namespace dravino::engine::index::spatial {

class PointScan {
 public:
  // A walk over `ranges` (sorted by lo, disjoint; the parts above
  // 0xFFFFFFFF hold no posting) of the index `descriptor` names, as its
  // tree stands now. Opening reads nothing.
  PointScan(const catalog::IndexDescriptor& descriptor, std::vector<HilbertRange> ranges);

  // The next posting, none once every range is read. A damaged posting is
  // Corrupt with decode_point_posting's texts; the scan then stays on it.
  // Failed for a poisoned Database, Kernel for a poisoned store.
  Result<std::optional<PointPosting>> next(database::Database& db);

 private:
  // Positions the cursor at the next pending range; false when none is left.
  Result<bool> enter_next_range(database::Database& db);
  // Ends the walk and releases the cursor with its pin.
  void finish();

  std::optional<catalog::PerIndexTree> tree_;
  std::vector<uint8_t> prefix_;
  // The ranges still to read, and the next one of them.
  std::vector<HilbertRange> pending_;
  size_t next_range_ = 0;
  // The exclusive upper key of the range being read; none between ranges.
  std::optional<std::vector<uint8_t>> upper_;
  // Holds the pin on the leaf being read, if any.
  std::optional<kernel::TreeCursor> cursor_;
};

}  // namespace dravino::engine::index::spatial
