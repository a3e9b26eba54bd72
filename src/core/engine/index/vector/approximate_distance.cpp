#include "core/engine/index/vector/approximate_distance.h"

#include <algorithm>
#include <cmath>

#include "core/engine/index/vector/distance_sums.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::vector {

namespace {

constexpr size_t kProbeStride = 256;

double dequantized(int8_t lane, double scale) { return static_cast<double>(lane) * scale; }

template <VectorMetric M>
Approximate<std::optional<double>> sums_distance(std::span<const int8_t> lanes, double scale,
                                                 std::span<const double> query, double query_squared_norm,
                                                 const run::InterruptCheck* probe) {
  double dot = 0, l2 = 0, entry_norm = 0;
  // Probing chunk by chunk keeps the unprobed loop free of the test.
  const size_t stride = probe ? kProbeStride : lanes.size();
  for (size_t start = 0; start < lanes.size(); start += stride) {
    if (probe && (*probe)()) return std::unexpected(ApproximateRefusal::Interrupted);
    const size_t end = std::min(lanes.size(), start + stride);
    for (size_t i = start; i < end; ++i) {
      const double v = dequantized(lanes[i], scale);
      if constexpr (M == VectorMetric::L2) {
        const double d = v - query[i];
        l2 += d * d;
      } else {
        dot += v * query[i];
        if constexpr (M == VectorMetric::Cosine) entry_norm += v * v;
      }
    }
  }
  if constexpr (M == VectorMetric::Cosine) {
    if (entry_norm == 0) return std::nullopt;
    return positive_zero(cosine_from_sums(dot, entry_norm, query_squared_norm));
  } else if constexpr (M == VectorMetric::L2) {
    return positive_zero(l2);
  } else {
    return positive_zero(-dot);
  }
}

}  // namespace

std::string_view approximate_refusal_text(ApproximateRefusal refusal) {
  switch (refusal) {
    case ApproximateRefusal::NonFiniteQuery: return "non-finite quantized query";
    case ApproximateRefusal::QueryDimension: return "quantized query dimension";
    case ApproximateRefusal::ZeroCosineQuery: return "zero cosine query";
    case ApproximateRefusal::Interrupted: return "interrupted";
  }
  return {};
}

Approximate<PreparedQuantizedQuery> prepare_quantized_query(std::span<const float> query) {
  PreparedQuantizedQuery prepared;
  prepared.lanes.reserve(query.size());
  for (float lane : query) {
    if (!std::isfinite(lane)) return std::unexpected(ApproximateRefusal::NonFiniteQuery);
    const double q = lane;
    prepared.lanes.push_back(q);
    prepared.squared_norm += q * q;
  }
  return prepared;
}

Approximate<std::optional<double>> int8_distance(std::span<const int8_t> lanes, double scale,
                                                 std::span<const double> query, double query_squared_norm,
                                                 VectorMetric metric, const run::InterruptCheck* probe) {
  kernel::check(lanes.size() == query.size(), "quantized score lane count");
  switch (metric) {
    case VectorMetric::Cosine:
      return sums_distance<VectorMetric::Cosine>(lanes, scale, query, query_squared_norm, probe);
    case VectorMetric::L2: return sums_distance<VectorMetric::L2>(lanes, scale, query, query_squared_norm, probe);
    case VectorMetric::NegativeDot:
      return sums_distance<VectorMetric::NegativeDot>(lanes, scale, query, query_squared_norm, probe);
  }
  kernel::fault("a vector metric is Cosine, L2 or NegativeDot");
}

Result<std::optional<double>> quantized_entry_distance(std::span<const uint8_t> entry, size_t dimension,
                                                       const PreparedQuantizedQuery& query, VectorMetric metric) {
  if (entry.size() < kQuantizedHeaderSize || entry.size() - kQuantizedHeaderSize != dimension) {
    return std::unexpected(Error::corrupt("quantized vector entry length"));
  }
  const QuantizedEntry view = view_quantized_record(entry);
  // Unprobed scoring cannot be interrupted.
  return *int8_distance(view.lanes, view.scale, query.lanes, query.squared_norm, metric);
}

Approximate<std::optional<double>> approximate_vector_distance(const QuantizedEntry& entry,
                                                               std::span<const float> query, VectorMetric metric,
                                                               const run::InterruptCheck* probe) {
  auto prepared = prepare_quantized_query(query);
  if (!prepared) return std::unexpected(prepared.error());
  if (prepared->lanes.size() != entry.lanes.size()) return std::unexpected(ApproximateRefusal::QueryDimension);
  if (metric == VectorMetric::Cosine && prepared->squared_norm == 0) {
    return std::unexpected(ApproximateRefusal::ZeroCosineQuery);
  }
  return int8_distance(entry.lanes, entry.scale, prepared->lanes, prepared->squared_norm, metric, probe);
}

DequantizedVector dequantize_lanes(std::span<const int8_t> lanes, double scale) {
  DequantizedVector out;
  out.lanes.reserve(lanes.size());
  for (int8_t lane : lanes) {
    const double v = dequantized(lane, scale);
    out.lanes.push_back(v);
    out.squared_norm += v * v;
  }
  return out;
}

double int8_l2_distance(std::span<const int8_t> lanes, double scale, std::span<const double> vector) {
  kernel::check(lanes.size() == vector.size(), "int8 lanes and their partner vector have one length");
  double sum = 0;
  for (size_t i = 0; i < lanes.size(); ++i) {
    const double d = dequantized(lanes[i], scale) - vector[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace dravino::engine::index::vector
