// The descriptor checks of the two spatial families, made wherever an index
// is used: upkeep, builds, and the planner before it reads an index. The
// stored options are already fixed by the descriptor's decoder (grid order
// 16 on WGS84; the level ladder 12, 8, 0 with a budget of 8 cells); these
// checks add what a family requires of the rest of the descriptor.
#pragma once

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::spatial {

// A spatial point index over a Point field, not unique, without an
// expression, of version 1 without a tree of its own or version 2 with one;
// else Corrupt "spatial point descriptor family/options".
store::Result<void> check_point_descriptor(const catalog::IndexDescriptor& descriptor);

// A spatial geometry index over a Geo field, not unique, without an
// expression, of version 1 without a tree of its own; else Corrupt "spatial
// geometry descriptor family/options".
store::Result<void> check_geometry_descriptor(const catalog::IndexDescriptor& descriptor);

}  // namespace dravino::engine::index::spatial
