/*
 * Checks the Hilbert numbering of grid cells and the covers built on it. grid_cell turns a
 * longitude and latitude into a cell, and hilbert_index turns a cell into its place along the
 * curve. A box is then covered either by a short list of cells at one level or by sorted ranges of
 * curve indexes within a budget. The range tests use grid_cell and hilbert_index to decide what
 * must be covered, so a failure in the tests of those two should be looked at first.
 */
#include "core/engine/index/spatial/hilbert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace dravino::engine::index::spatial {
namespace {

TEST(Hilbert, NumbersTheCurve) {
  // Order 2, rows from north to south.
  const uint64_t order2[4][4] = {{5, 6, 9, 10}, {4, 7, 8, 11}, {3, 2, 13, 12}, {0, 1, 14, 15}};
  // The table is written with north on top while y grows northward, so row 0 is y = 3: the cell
  // (0, 3) has index 5.
  for (uint32_t row = 0; row < 4; ++row) {
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(hilbert_index({x, 3 - row}, 2), order2[row][x]) << x << "," << 3 - row;
  }
  EXPECT_EQ(hilbert_index({0, 0}, 1), 0u);
  EXPECT_EQ(hilbert_index({0, 1}, 1), 1u);
  EXPECT_EQ(hilbert_index({1, 1}, 1), 2u);
  EXPECT_EQ(hilbert_index({1, 0}, 1), 3u);
  // The upper right quadrant comes third on the curve, as (1, 1) does at order 1, so it starts at
  // 2 * 2^30 = 0x80000000. The curve enters it at its corner next to the centre, which is also the
  // cell of the point (0, 0).
  EXPECT_EQ(hilbert_index({32768, 32768}, 16), 0x80000000u);
  EXPECT_EQ(hilbert_index({65535, 0}, 16), 0xFFFFFFFFu);
  EXPECT_EQ(point_hilbert_index(0, 0), 0x80000000u);
  EXPECT_EQ(hilbert_index({0, 0}, 0), 0u);
}

TEST(Hilbert, IsABijectionWhoseStepsAreNeighbours) {
  const uint8_t order = 5;
  const uint32_t side = 32;
  std::vector<Cell> by_index(side * side);
  std::set<uint64_t> seen;
  for (uint32_t x = 0; x < side; ++x) {
    for (uint32_t y = 0; y < side; ++y) {
      uint64_t h = hilbert_index({x, y}, order);
      // All 1024 indexes are below 1024 and none repeats, so every slot of by_index gets filled
      // and the walk below meets no gaps.
      ASSERT_LT(h, side * side);
      ASSERT_TRUE(seen.insert(h).second);
      by_index[h] = {x, y};
    }
  }
  for (size_t i = 1; i < by_index.size(); ++i) {
    // The coordinates are unsigned, so they are converted before subtracting; otherwise a step to
    // a smaller coordinate would wrap around.
    int dx = std::abs(int(by_index[i].x) - int(by_index[i - 1].x));
    int dy = std::abs(int(by_index[i].y) - int(by_index[i - 1].y));
    EXPECT_EQ(dx + dy, 1) << i;
  }
}

// Longitude 180 works out to column 65536, one past the last, and must be pulled back to 65535.
// Infinities end at the edge on their side, and NaN, which has no side, goes to 0.
TEST(Hilbert, GridCellsClampAndMapNaNToZero) {
  struct Case {
    double lon, lat;
    Cell cell;
  } cases[] = {
      {-180, -90, {0, 0}},       {180, 90, {65535, 65535}}, {179.9999, 89.9999, {65535, 65535}}, {0, 0, {32768, 32768}},
      {-1000, 1000, {0, 65535}}, {NAN, NAN, {0, 0}},        {INFINITY, -INFINITY, {65535, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(grid_cell(c.lon, c.lat, 16), c.cell) << c.lon << " " << c.lat;
}

TEST(Hilbert, CellsOfASmallBox) {
  EXPECT_FALSE(cover_box_at_level(12, 13.0, 13.1, 52.0, 52.1));  // 3 by 3 cells
  auto cells = cover_box_at_level(8, 13.0, 13.1, 52.0, 52.1);
  ASSERT_TRUE(cells);
  // A level 8 cell is 1.40625 by 0.703125 degrees. Both longitudes fall in column 137, while the
  // latitudes come to 201.96 and 202.1 rows above the south edge, so the box touches two rows.
  EXPECT_EQ(*cells, (std::vector<Cell>{{137, 201}, {137, 202}}));

  cells = cover_box_at_level(0, -170, 170, -80, 80);
  ASSERT_TRUE(cells);
  EXPECT_EQ(*cells, (std::vector<Cell>{{0, 0}}));

  // Listed row by row, westmost first: 4 by 2 cells.
  double w = 0.1, cell_lon = 360.0 / 4096, cell_lat = 180.0 / 4096;
  // The box starts a little way inside a cell, so rounding cannot push a side over a border and
  // change the count. Eight cells is still accepted.
  cells = cover_box_at_level(12, w, w + 3 * cell_lon, 0.01, 0.01 + cell_lat);
  ASSERT_TRUE(cells);
  ASSERT_EQ(cells->size(), 8u);
  EXPECT_EQ((*cells)[0].y, (*cells)[3].y);
  EXPECT_EQ((*cells)[4].x, (*cells)[0].x);
  EXPECT_EQ((*cells)[4].y, (*cells)[0].y + 1);

  // An inverted box has no cell list, even one column apart.
  EXPECT_FALSE(cover_box_at_level(8, 10, 10 - 360.0 / 256, 0, 0));
  EXPECT_FALSE(cover_box_at_level(8, 0, 0, 10, 9));
}

// Every cell of the box's rectangle is covered, and the list is sorted with
// no two ranges overlapping or touching, within the budget.
void expect_sound_cover(const std::vector<HilbertRange>& ranges, uint8_t order, size_t budget, double w, double e,
                        double s, double n) {
  ASSERT_FALSE(ranges.empty());
  // A budget of 0 counts as 1, since a box that holds cells needs at least one range.
  EXPECT_LE(ranges.size(), std::max<size_t>(budget, 1));
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].lo, ranges[i].hi);
    if (i > 0) {
      // Strictly less, so ranges that merely touch, such as 0 to 2 and 3 to 5, fail here: they
      // should have been joined.
      EXPECT_LT(ranges[i - 1].hi + 1, ranges[i].lo);
    }
  }
  Cell low = grid_cell(w, s, order), high = grid_cell(e, n, order);
  // Finds the first range that starts after h. As the ranges are sorted and disjoint, only the one
  // just before it can hold h.
  auto covered = [&](uint64_t h) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), h, [](uint64_t v, const HilbertRange& r) { return v < r.lo; });
    return it != ranges.begin() && std::prev(it)->hi >= h;
  };
  for (uint32_t x = low.x; x <= high.x; ++x) {
    for (uint32_t y = low.y; y <= high.y; ++y) ASSERT_TRUE(covered(hilbert_index({x, y}, order))) << x << "," << y;
  }
}

TEST(Hilbert, RangeCoversAreSoundWithinTheirBudget) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90), size(0, 1);
  for (int i = 0; i < 300; ++i) {
    // The cycles of three orders and five budgets share no factor, so each pairing comes up once
    // in 15 rounds, 20 times in all.
    uint8_t order = std::array<uint8_t, 3>{6, 8, 12}[i % 3];
    size_t budget = std::array<size_t, 5>{1, 3, 8, 17, 64}[i % 5];
    double w = lon(rng), s = lat(rng);
    // The product of two draws from 0 to 1 leans toward small boxes, and the sides stop at the
    // edge of the world.
    double e = std::min(180.0, w + size(rng) * size(rng) * 40), n = std::min(90.0, s + size(rng) * size(rng) * 20);
    expect_sound_cover(cover_box_with_ranges(order, budget, w, e, s, n), order, budget, w, e, s, n);
  }
}

TEST(Hilbert, RangeCoverEdgeCases) {
  EXPECT_EQ(cover_box_with_ranges(0, 64, 10, 20, 30, 40), (std::vector<HilbertRange>{{0, 0}}));
  // With so small a budget the cover falls back to the whole order 8 grid, 256 * 256 cells,
  // numbered 0 to 65535.
  for (size_t budget : {0, 1, 2}) {
    EXPECT_EQ(cover_box_with_ranges(8, budget, 10, 20, 30, 40), (std::vector<HilbertRange>{{0, 65535}})) << budget;
  }
  EXPECT_EQ(cover_box_with_ranges(16, 64, -180, 180, -90, 90), std::vector<HilbertRange>{WHOLE_POINT_GRID});
  // One cell is one range of one index.
  uint64_t h = point_hilbert_index(10, 10);
  EXPECT_EQ(cover_box_with_ranges(16, 64, 10, 10, 10, 10), (std::vector<HilbertRange>{{h, h}}));
  // An inverted rectangle holds no cell.
  EXPECT_TRUE(cover_box_with_ranges(12, 64, 0, 1, 10, 9).empty());
}

TEST(Hilbert, MergeJoinsTouchingRangesAndSaturates) {
  // 0 to 2 and 3 to 5 join because 2 + 1 = 3, and 4 to 4 lies inside them. Index 6 is missing, so
  // 7 to 8 stays apart.
  std::vector<HilbertRange> r{{10, 12}, {0, 2}, {3, 5}, {4, 4}, {UINT64_MAX - 1, UINT64_MAX}, {7, 8}};
  sort_and_merge_ranges(r);
  EXPECT_EQ(r, (std::vector<HilbertRange>{{0, 5}, {7, 8}, {10, 12}, {UINT64_MAX - 1, UINT64_MAX}}));
  // Adding 1 to the top value would wrap to 0 and make 5 to 6 look like a separate range after it.
  std::vector<HilbertRange> top{{0, UINT64_MAX}, {5, 6}};
  sort_and_merge_ranges(top);
  EXPECT_EQ(top, (std::vector<HilbertRange>{{0, UINT64_MAX}}));
}

}  // namespace
}  // namespace dravino::engine::index::spatial
