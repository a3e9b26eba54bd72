// NearestWalk: the points of one point index handed out nearest first from a
// centre, by geodesic distance on WGS84. A seed read around the centre's
// cell sets the first radius; then rings (the Hilbert ranges covering the
// box of a radius, minus every range read before) bring points into a
// pending list, and after each ring the pending points at or inside its
// radius are released in item order. The radius grows ring by ring from the
// density met and the share of candidates the query's filters pass. The
// walk lives with the prepared query across pages; each page borrows a
// working copy, so a failed refill is never undone here.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/index/spatial/hilbert.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::cursors {

struct NearestItem {
  uint64_t sequence = 0;
  uint32_t collection = 0;
  double lon = 0;
  double lat = 0;
  double distance = 0;  // metres from the centre
  bool operator==(const NearestItem&) const = default;
};

// The item order: distance ascending in the IEEE 754 total order (-0 before
// +0) except that every NaN, whatever its sign, comes after +infinity; then
// collection, then sequence.
bool nearest_item_before(const NearestItem& a, const NearestItem& b);

class NearestWalk {
 public:
  // The seed reads this many postings each way, then finishes its cell.
  static constexpr uint64_t kSeedPostings = 32;

  // A fresh walk: nothing read, radius 250 m, no examination limit.
  NearestWalk(catalog::IndexDescriptor index, uint64_t wanted, std::optional<double> radius_bound, double centre_lon,
              double centre_lat);

  // The next item, none at the end (and at every later call). Each posting
  // taken is charged through meter.charge_spatial_posting(budget_slot); a
  // budget failure comes back as that hook's InvalidInput "query budget"
  // with the real error in the slot. Other failures: the posting decoder's
  // Corrupt texts, Kernel (ResourceLimit "spatial max_examined exceeded"),
  // InvalidInput with the region text for a ring around an invalid centre,
  // and the store's errors. After a failure the walk is dropped.
  Result<std::optional<NearestItem>> next(database::Database& db, run::BudgetMeter& meter,
                                          std::optional<run::QueryError>& budget_slot);

  // Moves `pos` past every ready item at or before (distance, collection,
  // sequence) in the item order.
  void resume_after(double distance, uint32_t collection, uint64_t sequence);

  // The first ring's radius from what the seed left pending.
  double initial_radius() const;
  // The radius of a ring after the last one, from that ring's density and
  // the share of tested candidates that passed.
  double grown_radius() const;

  std::optional<double> radius_bound;
  catalog::IndexDescriptor index;
  std::vector<uint8_t> prefix;  // index_posting_prefix
  std::vector<index::spatial::HilbertRange> visited;  // sorted, merged
  std::vector<NearestItem> pending;  // read, not released
  std::vector<NearestItem> ready;    // released by the last ring, in item order
  double centre_lon = 0;
  double centre_lat = 0;
  double radius = 250;
  uint64_t wanted = 0;  // the query's limit, 0 for none
  uint64_t max_examined = UINT64_MAX;
  uint64_t examined = 0;       // postings taken over the walk's life
  uint64_t pos = 0;            // the next item of `ready`
  uint64_t ring_postings = 0;  // taken by the last ring
  uint64_t rings = 0;          // rings read, for reports
  uint64_t tested = 0;         // written by the rank stage: candidates tested
  uint64_t passed = 0;         // and of those, the ones that passed
  bool started = false;        // the seed has been read
  bool grown = false;          // a ring has completed
  bool done = false;           // no ring follows

 private:
  Result<void> read_seed(database::Database& db, run::BudgetMeter& meter, std::optional<run::QueryError>& slot);
  Result<void> read_ring(database::Database& db, run::BudgetMeter& meter, std::optional<run::QueryError>& slot);
  // Charges one posting and counts it against max_examined.
  Result<void> accept(run::BudgetMeter& meter, std::optional<run::QueryError>& slot);
};

}  // namespace dravino::engine::query::cursors
