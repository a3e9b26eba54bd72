#include "core/kernel/btree_cuts.h"

#include <algorithm>

#include "core/kernel/fault.h"

namespace dravino::kernel {

namespace {

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The k in 1..n-1 whose two sides both fit a page and differ least, the
// smallest on ties. With `lifted`, the record at k leaves its side: it is
// the one an interior split sends up, so only the rest must fit the right
// page (the difference still counts it).
std::optional<size_t> most_even_cut(std::span<const uint32_t> sizes, bool lifted) {
  uint64_t total = 0;
  for (uint32_t z : sizes) total += z;
  std::optional<size_t> best;
  uint64_t best_gap = 0;
  uint64_t left = 0;
  for (size_t k = 1; k < sizes.size(); ++k) {
    left += sizes[k - 1];
    uint64_t right = total - left;
    uint64_t right_page = lifted ? right - sizes[k] : right;
    if (left > kPageRecordBytes || right_page > kPageRecordBytes) continue;
    uint64_t gap = distance(left, right);
    if (!best || gap < best_gap) {
      best = k;
      best_gap = gap;
    }
  }
  return best;
}

}  // namespace

bool choose_cuts(std::span<const uint32_t> sizes, size_t target, CutScratch& s,
                 std::vector<size_t>& cuts) {
  cuts.clear();
  const size_t n = sizes.size();
  if (n == 0) return false;
  s.prefix.resize(n + 1);
  s.prefix[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t z = sizes[i];
    if (z == 0 || z > kPageRecordBytes) return false;
    s.prefix[i + 1] = s.prefix[i] + z;
  }
  const uint64_t* prefix = s.prefix.data();

  // reach(j): the largest c such that records j .. c - 1 fit one page;
  // min_pages(j, most): the fewest pages that records j .. n - 1 take,
  // counted no further than most + 1; tail_start(pages): the smallest e
  // such that records e .. n - 1 fit that many pages, found by packing each
  // page full from the end. Each is asked only where the cuts look, a
  // bisection of the prefix sums per page: a window of a few pages asks
  // about a few dozen of its hundreds of records.
  auto reach = [&](size_t j) {
    return static_cast<size_t>(std::upper_bound(prefix + j + 1, prefix + n + 1, prefix[j] + kPageRecordBytes) -
                               prefix) -
           1;
  };
  auto min_pages = [&](size_t j, size_t most) {
    size_t pages = 0;
    for (; j < n && pages <= most; ++pages) j = reach(j);
    return pages;
  };
  auto tail_start = [&](size_t pages) {
    size_t c = n;
    for (; c > 0 && pages > 0; --pages) {
      c = prefix[c] <= kPageRecordBytes
              ? 0
              : static_cast<size_t>(std::lower_bound(prefix, prefix + c, prefix[c] - kPageRecordBytes) - prefix);
    }
    return c;
  };

  const size_t count = std::max<size_t>(min_pages(0, target + 1), target);
  if (count > n || count > target + 1) return false;

  // Each cut is the e in f + 1 .. last, leaving the rest no more pages than
  // remain, whose page comes closest to the ideal share, the smallest on
  // ties. Fewer records never take more pages, so the e that leave few
  // enough pages are a suffix of that range, the one from tail_start: no
  // packing of the rest starts earlier than the one that fills each page
  // from the end. The prefix sums rise strictly, so the closest share is
  // one of the two e around the ideal, found by bisection rather than a
  // walk over the page's records.
  cuts.push_back(0);
  for (size_t m = 0; m + 1 < count; ++m) {
    const size_t f = cuts.back();
    const size_t pages_after = count - m - 1;
    const uint64_t ideal = (prefix[n] - prefix[f]) / (count - m);
    const size_t last = std::min<size_t>(n - pages_after, reach(f));
    const size_t first = std::max(f + 1, tail_start(pages_after));
    if (first > last) {
      cuts.clear();
      return false;
    }
    const uint64_t* above = std::lower_bound(prefix + first, prefix + last + 1, prefix[f] + ideal);
    size_t best = static_cast<size_t>(above - prefix);
    if (best > last || (best > first && distance(prefix[best - 1] - prefix[f], ideal) <=
                                            distance(prefix[best] - prefix[f], ideal))) {
      --best;
    }
    cuts.push_back(best);
  }
  check(!cuts.empty(), "cuts always holds its first entry");
  cuts.push_back(n);
  return true;
}

std::optional<std::vector<size_t>> choose_cuts(std::span<const uint32_t> sizes, size_t target) {
  CutScratch scratch;
  std::vector<size_t> cuts;
  if (!choose_cuts(sizes, target, scratch, cuts)) return std::nullopt;
  return cuts;
}

std::optional<size_t> choose_two_way_cut(std::span<const uint32_t> sizes) {
  return most_even_cut(sizes, false);
}

std::optional<size_t> choose_interior_split(std::span<const uint32_t> sizes) {
  if (auto k = most_even_cut(sizes, false)) return k;
  // Counting the record that moves up on the right finds no cut once long
  // separators meet, though the new right page never holds that record.
  // Without it a cut always exists when every record fits a page: the
  // largest left part that fits leaves less than the new record behind.
  for (uint32_t z : sizes) {
    if (z > kPageRecordBytes) return std::nullopt;
  }
  return most_even_cut(sizes, true);
}

std::optional<size_t> choose_middle_record(std::span<const uint32_t> sizes) {
  uint64_t total = 0;
  for (uint32_t z : sizes) total += z;
  std::optional<size_t> best;
  uint64_t best_gap = 0;
  uint64_t before = 0;
  for (size_t d = 0; d < sizes.size(); ++d) {
    uint64_t after = total - before - sizes[d];
    if (before <= kPageRecordBytes && after <= kPageRecordBytes) {
      uint64_t gap = distance(before, after);
      if (!best || gap < best_gap) {
        best = d;
        best_gap = gap;
      }
    }
    before += sizes[d];
  }
  return best;
}

size_t next_fit_cuts(std::span<const uint32_t> sizes, std::vector<size_t>& cuts) {
  cuts.clear();
  cuts.push_back(0);
  uint64_t fill = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (fill + sizes[i] > kPageRecordBytes && i > cuts.back()) {
      cuts.push_back(i);
      fill = 0;
    }
    fill += sizes[i];
  }
  cuts.push_back(sizes.size());
  return cuts.size() - 1;
}

}  // namespace dravino::kernel
