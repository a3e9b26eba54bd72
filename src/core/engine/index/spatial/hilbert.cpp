/*
 * Maps coordinates to grid cells, numbers cells along a Hilbert curve, and covers boxes with
 * either a short cell list or a bounded set of index ranges. Ranges come from a quadtree descent:
 * RangeCover starts with the whole grid, splits the most wasteful squares while the budget lasts,
 * then keeps the rest whole. The result is sorted and merged last.
 */
#include "core/engine/index/spatial/hilbert.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>
#include <utility>

#include "core/kernel/fault.h"

namespace dravino::engine::index::spatial {
namespace {

// Longitude 10 at level 8 gives 190 / 360 * 256 = 135.1, so column 135. Both bounds are tested
// before the cast, because converting a NaN or out-of-range double to an integer is undefined.
uint32_t grid_coordinate(double fraction, uint32_t side) {
  double v = std::floor(fraction * static_cast<double>(side));
  if (!(v >= 0)) return 0;  // negative or NaN
  if (v >= static_cast<double>(side)) return side - 1;
  return static_cast<uint32_t>(v);
}

uint32_t grid_side(uint8_t level) {
  kernel::check(level <= 31, "a grid level is at most 31");
  return uint32_t{1} << level;
}

// The cell rectangle [x0, x1] by [y0, y1] of a box.
struct CellRect {
  Cell low;
  Cell high;
};

CellRect cell_rect(uint8_t level, double west, double east, double south, double north) {
  return {grid_cell(west, south, level), grid_cell(east, north, level)};
}

// A square of the queue: the cells of it outside the box first, so that the
// greatest entry is the one to split.
using Square = std::tuple<uint64_t /*waste*/, uint32_t /*size*/, uint32_t /*x*/, uint32_t /*y*/>;

class RangeCover {
 public:
  RangeCover(uint8_t order, CellRect rect) : order_(order), rect_(rect) {}

  // Drops a square that misses the box, emits one that lies wholly inside, and queues the others
  // by waste. A square of side 4 at (0, 0) against columns 1 to 3 and rows 0 to 1 has 6 cells
  // inside and waste 10.
  void visit(uint32_t x, uint32_t y, uint32_t size) {
    uint32_t last_x = x + (size - 1);
    uint32_t last_y = y + (size - 1);
    uint32_t ox0 = std::max(rect_.low.x, x), ox1 = std::min(rect_.high.x, last_x);
    uint32_t oy0 = std::max(rect_.low.y, y), oy1 = std::min(rect_.high.y, last_y);
    if (ox0 > ox1 || oy0 > oy1) return;  // no cell of the square lies in the box
    uint64_t inside = uint64_t{ox1 - ox0 + 1} * uint64_t{oy1 - oy0 + 1};
    uint64_t waste = uint64_t{size} * size - inside;
    if (waste == 0) {
      append_whole(x, y, size);
    } else {
      queue_.emplace(waste, size, x, y);
    }
  }

  void split_within(size_t budget) {
    // A split replaces one square by at most four, a net gain of 3, so the total stays within the
    // budget. Single cells are either dropped or emitted by visit, so a queued square has a side
    // of at least 2 and can be halved.
    while (!queue_.empty() && ranges_.size() + queue_.size() + 3 <= budget) {
      auto [waste, size, x, y] = queue_.top();
      queue_.pop();
      uint32_t h = size / 2;
      visit(x, y, h);
      visit(x + h, y, h);
      visit(x, y + h, h);
      visit(x + h, y + h, h);
    }
    while (!queue_.empty()) {
      auto [waste, size, x, y] = queue_.top();
      queue_.pop();
      append_whole(x, y, size);
    }
  }

  std::vector<HilbertRange> take() { return std::move(ranges_); }

 private:
  void append_whole(uint32_t x, uint32_t y, uint32_t size) {
    uint32_t last_x = x + (size - 1);
    uint32_t last_y = y + (size - 1);
    // The curve enters and leaves an aligned square at corners, so the smallest corner index
    // starts its run. In order 2 the square of side 2 at (2, 2) has corners 8, 9, 11 and 10,
    // giving the range 8 to 11.
    uint64_t first = std::min({hilbert_index({x, y}, order_), hilbert_index({last_x, y}, order_),
                               hilbert_index({x, last_y}, order_), hilbert_index({last_x, last_y}, order_)});
    ranges_.push_back({first, first + (uint64_t{size} * size - 1)});
  }

  uint8_t order_;
  CellRect rect_;
  std::vector<HilbertRange> ranges_;
  std::priority_queue<Square> queue_;
};

}  // namespace

Cell grid_cell(double lon, double lat, uint8_t level) {
  uint32_t side = grid_side(level);
  return {grid_coordinate((lon + 180) / 360, side), grid_coordinate((lat + 90) / 180, side)};
}

uint64_t hilbert_index(Cell cell, uint8_t order) {
  uint32_t side = grid_side(order);
  uint64_t x = cell.x, y = cell.y, d = 0;
  // Each pass takes one bit of x and y, highest first, and adds the quadrant's share. Cell (3, 0)
  // in order 2 adds 4 * 3 = 12, is turned into (1, 0), then adds 3, giving 15.
  for (uint64_t s = side / 2; s > 0; s /= 2) {
    uint64_t rx = (x & s) ? 1 : 0;
    uint64_t ry = (y & s) ? 1 : 0;
    d += s * s * ((3 * rx) ^ ry);
    // The curve is turned in the two southern quadrants, so the remaining bits are swapped, and in
    // the south-east mirrored first.
    if (ry == 0) {
      if (rx == 1) {
        x = s - 1 - (x & (s - 1));
        y = s - 1 - (y & (s - 1));
      }
      std::swap(x, y);
    }
  }
  return d;
}

uint32_t point_hilbert_index(double lon, double lat) {
  return static_cast<uint32_t>(hilbert_index(grid_cell(lon, lat, POINT_ORDER), POINT_ORDER));
}

std::optional<std::vector<Cell>> cover_box_at_level(uint8_t level, double west, double east, double south,
                                                    double north) {
  CellRect r = cell_rect(level, west, east, south, north);
  // An earlier east column or north row wraps the difference to a huge count.
  uint64_t columns = uint64_t{r.high.x - r.low.x} + 1;
  uint64_t rows = uint64_t{r.high.y - r.low.y} + 1;
  // Each count is tested alone before the product: with both differences wrapped to 2^32 - 1, the
  // counts are 2^32 and their product would overflow to 0 and pass.
  if (columns > MAX_CELLS || rows > MAX_CELLS || columns * rows > MAX_CELLS) return std::nullopt;
  std::vector<Cell> cells;
  cells.reserve(columns * rows);
  for (uint32_t y = r.low.y; y <= r.high.y; ++y) {
    for (uint32_t x = r.low.x; x <= r.high.x; ++x) cells.push_back({x, y});
  }
  return cells;
}

std::vector<HilbertRange> cover_box_with_ranges(uint8_t order, size_t budget, double west, double east, double south,
                                                double north) {
  RangeCover cover(order, cell_rect(order, west, east, south, north));
  cover.visit(0, 0, grid_side(order));
  cover.split_within(budget);
  std::vector<HilbertRange> ranges = cover.take();
  sort_and_merge_ranges(ranges);
  return ranges;
}

void sort_and_merge_ranges(std::vector<HilbertRange>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  size_t kept = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (kept > 0) {
      HilbertRange& last = ranges[kept - 1];
      // Without saturation the + 1 would wrap to 0 and later ranges inside the last one would not
      // be joined.
      uint64_t reach = last.hi == UINT64_MAX ? UINT64_MAX : last.hi + 1;
      if (ranges[i].lo <= reach) {
        last.hi = std::max(last.hi, ranges[i].hi);
        continue;
      }
    }
    ranges[kept++] = ranges[i];
  }
  ranges.resize(kept);
}

}  // namespace dravino::engine::index::spatial
