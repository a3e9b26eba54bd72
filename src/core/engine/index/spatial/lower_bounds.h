// Cheap lower bounds, in metres, of WGS84 distances: a plane of scaled
// degrees at 110574 m per degree (no degree of arc is shorter on WGS84),
// longitudes scaled by the narrowest parallel a path could reach, minus the
// most a great-circle segment can bulge out of its straight chord. They let
// the measures and predicates solve the geodesic problem only for pairs that
// may matter. A maximum that meets a NaN keeps its first operand.
#pragma once

#include "core/engine/geometry/shape.h"

namespace dravino::engine::index::spatial {

inline constexpr double kMetresPerDegreeAtLeast = 110574;

// Degrees of latitude a great-circle segment spanning `span` degrees can
// bulge out of its chord.
double bulge_degrees(double span);
// The same bulge in metres.
double bulge_metres(double span);
// The narrowest scale of a degree of longitude anywhere a path spanning
// `span` degrees at latitudes up to `latitude` (absolute) could reach.
double longitude_scale(double span, double latitude);

// A lower bound of geodesic_distance(a, b).
double point_pair_bound(const geometry::Position& a, const geometry::Position& b);

struct SegmentBound {
  double estimate = 0;    // metres to the straight chord in the scaled plane
  double correction = 0;  // the most the arc can bulge towards the point
  // max(estimate - correction, 0): a lower bound of point_segment_distance.
  double lower() const;
};

SegmentBound point_segment_bound(const geometry::Position& a, const geometry::Position& p, const geometry::Position& q);

}  // namespace dravino::engine::index::spatial
