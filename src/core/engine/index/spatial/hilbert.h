// The square grids of the spatial indexes and their Hilbert numbering.
// Level n lays 2^n columns (x, from longitude -180 eastward) by 2^n rows (y,
// from latitude -90 northward) over the Earth; a cell's Hilbert index of
// order n runs from 0 to 4^n - 1 along the curve, so an aligned square of
// side 2^k is one run of 4^k indexes and a box becomes a few index ranges.
// Pure computations: no state, nothing but the result lists allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dravino::engine::index::spatial {

inline constexpr uint8_t LEVEL_WORLD = 0;
inline constexpr uint8_t POINT_ORDER = 16;
// The most cells cover_box_at_level lists.
inline constexpr size_t MAX_CELLS = 8;

struct Cell {
  uint32_t x = 0;
  uint32_t y = 0;
  bool operator==(const Cell&) const = default;
};

// An inclusive range of Hilbert indexes of one order, lo <= hi.
struct HilbertRange {
  uint64_t lo = 0;
  uint64_t hi = 0;
  auto operator<=>(const HilbertRange&) const = default;
};

// Every order-16 cell: [0, 0xFFFFFFFF].
inline constexpr HilbertRange WHOLE_POINT_GRID{0, 0xFFFFFFFF};

// The cell holding (lon, lat) at `level` (0 to 31), clamped to the grid; a
// NaN coordinate gives column or row 0. Longitude 180 and latitude 90 fall
// in the last column and row.
Cell grid_cell(double lon, double lat, uint8_t level);

// The classic coordinate-to-distance conversion; order 1 numbers south-west
// 0, north-west 1, north-east 2, south-east 3.
uint64_t hilbert_index(Cell cell, uint8_t order);

// The order-16 index of the level-16 cell of a point, as the point index
// stores it.
uint32_t point_hilbert_index(double lon, double lat);

// The cells of a box, row by row from the south-west, when it needs at most
// MAX_CELLS of them; none otherwise, and none when east falls in an earlier
// column than west or north in an earlier row than south. Level 0 always
// gives the one cell (0, 0).
std::optional<std::vector<Cell>> cover_box_at_level(uint8_t level, double west, double east, double south,
                                                    double north);

// Sorted, merged Hilbert ranges of `order` covering every cell of the box,
// at most max(budget, 1) of them: the squares with the most cells outside
// the box are split first, as long as the ranges, the queued squares and 3
// more fit the budget; the rest are kept whole. An empty box (east in an
// earlier column than west, or north in an earlier row than south) gives
// no range.
std::vector<HilbertRange> cover_box_with_ranges(uint8_t order, size_t budget, double west, double east, double south,
                                                double north);

// Sorts by (lo, hi) and joins ranges that overlap or touch (lo <= previous
// hi + 1, the + 1 saturating).
void sort_and_merge_ranges(std::vector<HilbertRange>& ranges);

}  // namespace dravino::engine::index::spatial
