// Where to cut a run of records into pages. Sizes are the space a record
// takes in a page, its bytes plus its 4-byte slot; a page holds 4056 bytes of
// them. A cut list c0 = 0 < c1 < ... < cp = n gives page j the records
// cj .. c(j+1) - 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dravino::kernel {

inline constexpr uint32_t kPageRecordBytes = 4056;

// The prefix sums, reused between calls, so that cutting allocates nothing
// once they have grown to the largest run seen.
struct CutScratch {
  std::vector<uint64_t> prefix;
};

// Cuts `sizes` into the fewest pages that is at least `target`, each page as
// close as it can be to an even share of the bytes. False when a size is 0
// or above a page, or when that needs more than target + 1 pages.
bool choose_cuts(std::span<const uint32_t> sizes, size_t target, CutScratch& scratch,
                 std::vector<size_t>& cuts);
std::optional<std::vector<size_t>> choose_cuts(std::span<const uint32_t> sizes, size_t target);

// The k in 1..n-1 whose two sides both fit a page and differ least, the
// smallest on ties; nothing when no such k exists.
std::optional<size_t> choose_two_way_cut(std::span<const uint32_t> sizes);

// The separator split of an interior page: the same rule as the two-way cut,
// the record that moves up counted on the right; when no such cut fits, the
// most even cut whose right page fits without that record.
std::optional<size_t> choose_interior_split(std::span<const uint32_t> sizes);

// The d whose records before and after (d itself excluded) both fit a page
// and differ least, the smallest on ties.
std::optional<size_t> choose_middle_record(std::span<const uint32_t> sizes);

// Next-fit packing: a record that would take a page past its capacity starts
// the next page. Returns the page count and fills `cuts` (first cut 0).
size_t next_fit_cuts(std::span<const uint32_t> sizes, std::vector<size_t>& cuts);

}  // namespace dravino::kernel
