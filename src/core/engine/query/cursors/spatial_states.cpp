// The Spatial and Geometry states: one range walk over a spatial index's
// postings, each read charged (the one that finds a range's end too). The
// Spatial walk tests each point against its filter exactly; the Geometry
// walk only meets the stored boxes with the cover's box and leaves the
// exact predicate to the filters.
#include "core/engine/database/index_tree.h"
#include "core/engine/index/spatial/geodesic.h"
#include "core/engine/index/spatial/geometry_index.h"
#include "core/engine/index/spatial/point_index.h"
#include "core/engine/query/cursors/point_admission.h"
#include "core/engine/query/cursors/state_steps.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::cursors {

namespace {

void push_be32(Bytes& key, uint64_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) key.push_back(static_cast<uint8_t>(value >> shift));
}

void next_range(RangeWalk& w) {
  w.cursor.reset();
  ++w.range_index;
}

// The next entry of the current range under the walk's prefix: opens the
// range's cursor when needed (at the resume key, the first time, else at
// `start`), then checks and charges. None for an entry outside the prefix
// or the end of the tree; the walk is done when the index's own tree has
// no root yet.
run::QueryResult<std::optional<kernel::TreeEntry>> read_range(RangeWalk& w, Bytes start, run::BudgetMeter& meter) {
  if (!w.cursor) {
    if (w.resume_key) start = *std::exchange(w.resume_key, std::nullopt);
    auto cursor = database::open_tree_cursor(*w.db, w.index, start);
    if (!cursor) return engine_failure(std::move(cursor.error()));
    if (!*cursor) {
      w.done = true;
      return std::nullopt;
    }
    w.cursor = std::move(**cursor);
  }
  if (auto ok = charge_unit(meter, store::BudgetResource::SpatialPostings); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto entry = w.cursor->next();
  if (!entry) return kernel_failure(std::move(entry.error()));
  if (!*entry || !kernel::has_prefix((*entry)->key, w.prefix)) return std::nullopt;
  return std::move(*entry);
}

bool boxes_meet(const index::spatial::FloatBox& a, const index::spatial::FloatBox& b) {
  return a.west <= b.east && a.east >= b.west && a.south <= b.north && a.north >= b.south;
}

}  // namespace

StepResult step_spatial(SpatialState& s, run::BudgetMeter& meter) {
  RangeWalk& w = s.walk;
  while (!w.done) {
    if (w.range_index >= s.ranges.size()) break;
    const index::spatial::HilbertRange& range = s.ranges[w.range_index];
    Bytes start = w.prefix;
    push_be32(start, range.lo);
    auto entry = read_range(w, std::move(start), meter);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (w.done) break;
    if (!*entry) {
      next_range(w);
      continue;
    }
    const std::span<const uint8_t> key = (*entry)->key;
    if (key.size() < w.prefix.size() + 4) return damaged("spatial point posting key");
    uint64_t hilbert = 0;
    for (size_t i = 0; i < 4; ++i) hilbert = hilbert << 8 | key[w.prefix.size() + i];
    if (hilbert > range.hi) {
      next_range(w);
      continue;
    }
    auto point = index::spatial::decode_point_posting(w.prefix, key, (*entry)->value);
    if (!point) return engine_failure(std::move(point.error()));
    auto admitted = point_filter_admits(s.area, point->lon, point->lat);
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    if (!*admitted) continue;
    DriverCandidate candidate;
    candidate.entity = {point->sequence, {w.index.collection}};
    candidate.proved_filter = s.proved_filter;
    candidate.posting = DriverPosting{DriverPosting::Point{point->hilbert, w.index.id, point->lon, point->lat}};
    return candidate;
  }
  w.done = true;
  return std::nullopt;
}

StepResult step_geometry(GeometryState& s, run::BudgetMeter& meter) {
  RangeWalk& w = s.walk;
  while (!w.done) {
    if (w.range_index >= s.cells.size()) break;
    const GeometryCellRange& range = s.cells[w.range_index];
    Bytes start = w.prefix;
    start.push_back(range.level);
    push_be32(start, range.first);
    auto entry = read_range(w, std::move(start), meter);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (w.done) break;
    if (!*entry) {
      next_range(w);
      continue;
    }
    auto posting = index::spatial::decode_geometry_posting(w.prefix, (*entry)->key, (*entry)->value);
    if (!posting) return engine_failure(std::move(posting.error()));
    if (posting->level != range.level || posting->cell > range.last) {
      next_range(w);
      continue;
    }
    if (!boxes_meet(posting->box, s.filter_box) || !s.seen.insert(posting->sequence).second) continue;
    DriverCandidate candidate;
    candidate.entity = {posting->sequence, {w.index.collection}};
    candidate.posting = DriverPosting{DriverPosting::Geometry{posting->level, posting->cell, w.index.id}};
    return candidate;
  }
  w.done = true;
  return std::nullopt;
}

run::QueryResult<bool> point_filter_admits(const index::spatial::PointFilter& filter, double lon, double lat) {
  if (const auto* radius = std::get_if<index::spatial::PointFilter::Radius>(&filter.area)) {
    auto within = index::spatial::within_radius({radius->lon, radius->lat}, {lon, lat}, radius->metres);
    if (!within) return damaged(within.error());
    return *within;
  }
  return index::spatial::point_in_bbox(std::get<index::spatial::PointFilter::Bbox>(filter.area).box, lon, lat);
}

}  // namespace dravino::engine::query::cursors
