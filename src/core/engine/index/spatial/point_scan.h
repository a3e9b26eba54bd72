// PointScan: the state of one cursor walk over point postings, built and
// stepped by the spatial cursors. Dropping it at any point releases its
// pin, so a walk abandoned between two steps leaves no page pinned.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/index/spatial/hilbert.h"
#include "core/kernel/pool.h"

namespace dravino::engine::index::spatial {

struct PointScan {
  // The ranges still to read, in order.
  std::vector<HilbertRange> pending;
  // The key bounds of the range being read.
  std::optional<std::vector<uint8_t>> lower;
  std::optional<std::vector<uint8_t>> upper;
  // At most one page of the index tree, read-pinned.
  kernel::ReadPin pin;
};

}  // namespace dravino::engine::index::spatial
