/*
 * Streams the points of one index in order of distance from a centre, reading no more of the index
 * than the items asked for require. next() hands out `ready`; when that runs dry, the first refill
 * runs read_seed, which fills `pending` and sets the radius, and later ones take a larger radius
 * from grown_radius. read_ring then reads the ranges not yet in `visited` and moves what lies
 * within the radius from `pending` to `ready`. Both reads pass each posting they take through
 * accept.
 */
#include "core/engine/query/cursors/nearest_walk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/index/spatial/point_scan.h"
#include "core/engine/index/spatial/region.h"
#include "core/kernel/key_order.h"
#include "core/kernel/plain_decimal.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::query::cursors {

namespace {

using index::spatial::HilbertRange;
using index::spatial::PointPosting;

// The distance as an unsigned key: the IEEE 754 total order for numbers,
// and every NaN, whatever its sign, above +infinity (ordered by its
// payload), as the rank keys order distances.
uint64_t distance_key(double d) {
  // Plain IEEE bits sort negatives backwards and above positives, so negatives are inverted and
  // the rest get the top bit. -0 becomes 0x7FFF...F and +0 becomes 0x8000...0, its direct
  // successor; a NaN loses its sign first and so lands above +infinity.
  uint64_t bits = std::bit_cast<uint64_t>(d);
  if (std::isnan(d)) bits &= ~(uint64_t{1} << 63);
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

// lon and lat take no part, which lets resume_after search with an item whose coordinates are
// zero.
auto item_key(const NearestItem& item) {
  return std::tuple(distance_key(item.distance), item.collection, item.sequence);
}

// ZQ_DEBUG_RING, looked up for every ring: any value that is valid UTF-8
// (the empty one too) asks for one line per ring.
bool ring_lines_wanted() {
  const char* value = std::getenv("ZQ_DEBUG_RING");
  return value && unicode::is_utf8(value);
}

// The larger and the smaller of two values, a NaN operand losing.
double larger(double a, double b) { return std::fmax(a, b); }
double smaller(double a, double b) { return std::fmin(a, b); }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

}  // namespace

bool nearest_item_before(const NearestItem& a, const NearestItem& b) { return item_key(a) < item_key(b); }

// `prefix` reads the member index.id, so `index` must stay declared before `prefix` in the class:
// members are initialised in declaration order.
NearestWalk::NearestWalk(catalog::IndexDescriptor index_, uint64_t wanted_, std::optional<double> radius_bound_,
                         double centre_lon_, double centre_lat_)
    : radius_bound(radius_bound_),
      index(std::move(index_)),
      prefix(index::spatial::index_posting_prefix(index.id)),
      centre_lon(centre_lon_),
      centre_lat(centre_lat_),
      wanted(wanted_) {}

Result<std::optional<NearestItem>> NearestWalk::next(database::Database& db, run::BudgetMeter& meter,
                                                     std::optional<run::QueryError>& budget_slot) {
  // A loop, since a ring may release nothing: its points can all lie beyond the radius. It ends
  // with an item, an error or `done`.
  while (pos >= ready.size()) {
    if (done) return std::nullopt;
    ready.clear();
    pos = 0;
    if (!started) {
      if (auto ok = read_seed(db, meter, budget_slot); !ok) return std::unexpected(std::move(ok.error()));
    } else if (grown) {
      // The radius grows only once a ring has completed; the first ring uses the one the seed set.
      radius = grown_radius();
    }
    if (auto ok = read_ring(db, meter, budget_slot); !ok) return std::unexpected(std::move(ok.error()));
  }
  return ready[pos++];
}

void NearestWalk::resume_after(double distance, uint32_t collection, uint64_t sequence) {
  const NearestItem at{sequence, collection, 0, 0, distance};
  // Only `ready` is searched. With distances 10, 20, 30 and a resume at the item of 20, pos
  // becomes 2; if nothing lies after the point, pos equals the size and next() reads another ring.
  pos = static_cast<uint64_t>(
      std::ranges::upper_bound(ready, at, nearest_item_before) - ready.begin());
}

double NearestWalk::initial_radius() const {
  std::vector<double> found;
  found.reserve(pending.size());
  for (const NearestItem& item : pending) found.push_back(item.distance);
  return index::spatial::nearest_ring_radius(wanted, found, radius_bound);
}

Result<void> NearestWalk::accept(run::BudgetMeter& meter, std::optional<run::QueryError>& slot) {
  if (auto ok = meter.charge_spatial_posting(slot); !ok) return ok;
  // Tested before counting: a limit of 5 takes five postings and fails on the sixth, which the
  // meter has already been charged for.
  if (examined == max_examined) {
    return std::unexpected(Error::from_kernel(kernel::KernelError::resource_limit("spatial max_examined exceeded")));
  }
  ++examined;
  return {};
}

Result<void> NearestWalk::read_seed(database::Database& db, run::BudgetMeter& meter,
                                    std::optional<run::QueryError>& slot) {
  const uint32_t centre = index::spatial::point_hilbert_index(centre_lon, centre_lat);
  // Below every posting of the centre's cell: no posting has sequence 0.
  const std::vector<uint8_t> seed_key = index::spatial::point_posting_key(index.id, centre, 0);
  // Held apart from `pending` until both directions have been read, because the second half of the
  // test for a cell change needs the last posting taken.
  std::vector<PointPosting> taken;
  // Both ends start at the centre's cell, so the span marked as visited includes it even if the
  // postings taken all lie to one side.
  uint64_t lowest = centre, highest = centre;

  // One direction: each entry decoded, then (after kSeedPostings) the walk
  // stops where the cell changes, else the entry is charged and taken.
  uint64_t count = 0;
  const auto take = [&](std::span<const uint8_t> key, std::span<const uint8_t> value) -> Result<bool> {
    if (!kernel::has_prefix(key, prefix)) return false;
    auto posting = index::spatial::decode_point_posting(prefix, key, value);
    if (!posting) return std::unexpected(std::move(posting.error()));
    // Stopping inside a cell would lose points: the span is marked visited by whole cells, and the
    // rings skip it. If the 32nd posting is in cell 900, a 33rd in 900 is still taken and one in
    // 901 ends the direction. The count test comes first, so back() is not reached on an empty
    // list.
    if (count >= kSeedPostings && posting->hilbert != taken.back().hilbert) return false;
    if (auto ok = accept(meter, slot); !ok) return std::unexpected(std::move(ok.error()));
    lowest = std::min<uint64_t>(lowest, posting->hilbert);
    highest = std::max<uint64_t>(highest, posting->hilbert);
    taken.push_back(*posting);
    ++count;
    return true;
  };

  auto forward = database::open_tree_cursor(db, index, seed_key);
  if (!forward) return std::unexpected(std::move(forward.error()));
  if (*forward) {
    for (;;) {
      auto entry = store::lift((*forward)->next());
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!*entry) break;
      auto more = take((*entry)->key, (*entry)->value);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
    }
  }
  forward->reset();  // one pinned cursor at a time

  // The second direction gets its own allowance of postings, while lowest, highest and taken carry
  // on from the first.
  count = 0;
  auto backward = db.index_range(index, seed_key);
  if (!backward) return std::unexpected(std::move(backward.error()));
  if (*backward) {
    for (;;) {
      auto entry = store::lift((*backward)->current());
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!*entry) break;
      auto more = take((*entry)->key, (*entry)->value);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      (*backward)->advance();
    }
  }

  for (const PointPosting& p : taken) {
    pending.push_back({p.sequence, index.collection, p.lon, p.lat,
                       index::spatial::geodesic_distance({centre_lon, centre_lat}, {p.lon, p.lat})});
  }
  // The rings subtract this span, so the seed's postings are not queued twice. With nothing taken,
  // the first ring also covers the centre's cell.
  if (!taken.empty()) visited = index::spatial::merge_ranges(visited, std::vector{HilbertRange{lowest, highest}});
  started = true;
  // Must follow the filling of `pending`, whose distances it is computed from.
  radius = initial_radius();
  return {};
}

// Example: wanted 10, tested 100, passed 5 give ratio 20 and want 202. If the last ring took 50
// postings at r = 100, the density radius is 100 * sqrt(202 / 50) * 1.25, about 251, which lies
// between the floor 2r = 200 and the cap of about 1641.
double NearestWalk::grown_radius() const {
  // A query without a limit counts as wanting one item, which also keeps the pass ratio from being
  // judged before a candidate was tested.
  const uint64_t k = std::max<uint64_t>(wanted, 1);
  uint64_t want = k + 2;
  if (tested >= k) {
    // With none passed the divisor is 1, and the ratio stops at 64 so that a very selective filter
    // cannot blow up the radius.
    const uint64_t ratio = std::min<uint64_t>(tested / std::max<uint64_t>(passed, 1), 64);
    want = saturating_mul(k, ratio);
    want = want > UINT64_MAX - 2 ? UINT64_MAX : want + 2;
  }
  const double r = radius;
  const double want_f = static_cast<double>(want);
  double density_radius = 0;
  if (ring_postings > 0) {
    const double density = static_cast<double>(ring_postings) / (r * std::numbers::pi * r);
    density_radius = std::sqrt(want_f / (density * std::numbers::pi)) * 1.25;
  }
  // At least 1, so the cap is never below 4r and cannot cut off the doubling.
  const double g = larger(std::sqrt(want_f / (static_cast<double>(k) + 2)), 1.0);
  double grown = smaller(larger(density_radius, 2 * r), (g * 4) * r);
  // Once clipped to the bound, the next ring meets r >= radius_bound and is the last.
  if (radius_bound) grown = smaller(grown, *radius_bound);
  return grown;
}

Result<void> NearestWalk::read_ring(database::Database& db, run::BudgetMeter& meter,
                                    std::optional<run::QueryError>& slot) {
  const double r = radius;
  const bool whole_world = r / index::spatial::kLeastCurvatureRadius >= std::numbers::pi;
  // The planner refuses a centre that no box holds; a walk built around one
  // all the same reports the region's refusal rather than stop the process.
  auto box = index::spatial::radius_bounds(centre_lon, centre_lat, r);
  if (!box) return std::unexpected(Error::invalid_input(box.error()));
  std::vector<HilbertRange> outer = index::spatial::hilbert_ranges_for_box(*box, 8);
  // Taking away what was read before keeps a posting from being charged and returned twice.
  std::vector<HilbertRange> ring = index::spatial::subtract_ranges(outer, visited);
  if (ring_lines_wanted()) {
    std::fprintf(stderr, "radius=%s outer_len=%zu ring_len=%zu\n", kernel::plain_decimal(r).c_str(), outer.size(),
                 ring.size());
  }

  const uint64_t examined_before = examined;
  ++rings;
  index::spatial::PointScan scan(index, std::move(ring));
  for (;;) {
    auto posting = scan.next(db);
    if (!posting) return std::unexpected(std::move(posting.error()));
    if (!*posting) break;
    // A failure leaves `pending` partly filled and `visited` without this ring, so the walk cannot
    // simply go on after one.
    if (auto ok = accept(meter, slot); !ok) return ok;
    const PointPosting& p = **posting;
    pending.push_back({p.sequence, index.collection, p.lon, p.lat,
                       index::spatial::geodesic_distance({centre_lon, centre_lat}, {p.lon, p.lat})});
  }

  // The ranges reach outside the circle, and a point found there may be farther than one not yet
  // read. With r = 500, a point at 640 waits in `pending` until a ring's cut reaches it.
  double cut = r;
  if (whole_world) {
    // No ring follows to release the rest, so the cut is the bound or, without one, everything but
    // NaN.
    cut = radius_bound ? *radius_bound : INFINITY;
  } else if (radius_bound && r >= *radius_bound) {
    cut = *radius_bound;
  }
  // Points left by earlier rings mix with the new ones here; partition_point below and the search
  // in resume_after both rely on this order.
  std::ranges::stable_sort(pending, nearest_item_before);
  // NaN distances sort last and are never at or below the cut.
  const auto released =
      std::ranges::partition_point(pending, [&](const NearestItem& item) { return item.distance <= cut; });
  ready.assign(pending.begin(), released);
  pending.erase(pending.begin(), released);
  pos = 0;
  grown = true;
  // The seed's postings are left out, as grown_radius measures the density of the last ring alone.
  ring_postings = examined - examined_before;
  if (whole_world || (radius_bound && r >= *radius_bound)) {
    done = true;
    // What remains lies beyond the cut or has a NaN distance, and is dropped. next() still hands
    // out `ready` before it looks at `done`.
    pending.clear();
  } else {
    // Done only after the whole ring was read, since later rings skip these ranges for good.
    visited = index::spatial::merge_ranges(visited, outer);
  }
  return {};
}

}  // namespace dravino::engine::query::cursors
