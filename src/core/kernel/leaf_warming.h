// Leaf warming: the leaves of a tree that hold a list of keys brought into
// the processor's cache all at once, so that gets of those keys that follow
// soon wait on memory together rather than one leaf after another. A hint:
// it reads the interior pages above the leaves, reads a leaf not in the pool
// into it, and leaves damage it meets for the gets to report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/kernel/btree.h"

namespace dravino::kernel {

// `keys` in ascending order; kernel failures of the reads.
KResult<void> warm_leaves(const BTree& tree, std::span<const std::vector<uint8_t>> keys);

}  // namespace dravino::kernel
