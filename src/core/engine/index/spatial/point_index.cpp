/*
 * Builds, decodes and checks the postings of a point index, and does the range and radius
 * arithmetic of a nearest walk. On the write side a row's GeoJSON member becomes a checked
 * position, then a key holding its Hilbert index and a value holding its exact coordinates.
 * Decoding goes the other way and recomputes the Hilbert index, so key and value must agree. The
 * functions share no state, but both directions depend on the same key layout and the same
 * coordinate checks.
 */
#include "core/engine/index/spatial/point_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/engine/catalog/key_space.h"
#include "core/engine/index/spatial/region.h"
#include "core/engine/store/integer_key.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::index::spatial {
namespace {

constexpr double kFirstRingMetres = 250;

EntryValue point_value(const geometry::Position& p) {
  EntryValue v;
  kernel::store_u64(v.data(), std::bit_cast<uint64_t>(p.lon));
  kernel::store_u64(v.data() + 8, std::bit_cast<uint64_t>(p.lat));
  return v;
}

Error refused_point(std::string_view text) { return Error::invalid_input(text); }

// The IEEE 754 total order as an unsigned key: negatives reversed below
// positives.
uint64_t total_order_key(double d) {
  // Plain doubles with NaN among them have no strict order, which nth_element needs; these
  // integers do. Setting the top bit lifts positives above all negatives, and inverting a negative
  // makes the larger magnitude the smaller key, so -2 sorts below -1 and -0 just below +0.
  uint64_t bits = std::bit_cast<uint64_t>(d);
  return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

}  // namespace

std::vector<uint8_t> index_posting_prefix(uint64_t index) {
  return catalog::keyspace_prefix(catalog::tag::SPATIAL_POINT, index);
}

std::vector<uint8_t> point_posting_key(uint64_t index, uint32_t hilbert, uint64_t sequence) {
  std::vector<uint8_t> key = index_posting_prefix(index);
  // Big-endian bytes compare in numeric order, so one Hilbert range is one contiguous run of keys.
  kernel::put_be<uint32_t>(key, hilbert);
  store::push_integer_key(key, sequence);
  return key;
}

Result<PointPosting> decode_point_posting(std::span<const uint8_t> prefix, std::span<const uint8_t> key,
                                          std::span<const uint8_t> value) {
  // Five bytes are the four of the Hilbert index and at least one of the sequence. The length test
  // must come first, because std::equal reads as many key bytes as the prefix has.
  if (key.size() < prefix.size() + 5 || !std::equal(prefix.begin(), prefix.end(), key.begin())) {
    return std::unexpected(Error::corrupt("spatial point posting key"));
  }
  PointPosting posting;
  posting.hilbert = kernel::load_be<uint32_t>(key.data() + prefix.size());
  size_t position = prefix.size() + 4;
  Result<uint64_t> sequence = store::decode_integer_key(key, position);
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  // decode_integer_key moves position past what it read, so anything short of the key's end means
  // trailing bytes.
  if (*sequence == 0 || position != key.size())
    return std::unexpected(Error::corrupt("spatial point posting identity"));
  posting.sequence = *sequence;
  if (value.size() != 16) return std::unexpected(Error::corrupt("spatial point posting length"));
  posting.lon = kernel::load_f64(value.data());
  posting.lat = kernel::load_f64(value.data() + 8);
  if (auto ok = check_longitude(posting.lon); !ok) return std::unexpected(Error::corrupt(ok.error()));
  if (auto ok = check_latitude(posting.lat); !ok) return std::unexpected(Error::corrupt(ok.error()));
  // point_posting_for_row derives the key with this same function from the same bits, so an intact
  // posting matches exactly and needs no tolerance. The range checks above run first, so only
  // coordinates within range are mapped.
  if (point_hilbert_index(posting.lon, posting.lat) != posting.hilbert) {
    return std::unexpected(Error::corrupt("spatial point posting Hilbert mismatch"));
  }
  return posting;
}

Result<std::optional<geometry::Position>> indexed_point_from_geojson(const JsonValue& row, std::string_view field) {
  if (!row.is_object()) return std::nullopt;
  auto member = row.find(field);
  if (member == row.end() || member->is_null()) return std::nullopt;

  const JsonValue& point = *member;
  auto type = point.is_object() ? point.find("type") : point.end();
  // A size of two leaves room for "type" and "coordinates" alone, so a Point with an extra member
  // such as "bbox" is refused.
  if (!point.is_object() || point.size() != 2 || type == point.end() || !json::json_is_text(*type, "Point")) {
    return std::unexpected(refused_point("indexed point must be a GeoJSON Point"));
  }
  auto coordinates = point.find("coordinates");
  // A third coordinate, such as an altitude, is refused and not dropped.
  if (coordinates == point.end() || !coordinates->is_array() || coordinates->size() != 2) {
    return std::unexpected(refused_point("indexed point requires two coordinates"));
  }
  const JsonValue& lon = (*coordinates)[0];
  const JsonValue& lat = (*coordinates)[1];
  if (!lon.is_number()) return std::unexpected(refused_point("indexed point longitude must be numeric"));
  if (!lat.is_number()) return std::unexpected(refused_point("indexed point latitude must be numeric"));
  geometry::Position p{lon.get<double>(), lat.get<double>()};
  if (auto ok = check_longitude(p.lon); !ok) return std::unexpected(refused_point(ok.error()));
  if (auto ok = check_latitude(p.lat); !ok) return std::unexpected(refused_point(ok.error()));
  return p;
}

IndexEntry point_posting_for_row(uint64_t index, uint64_t sequence, const geometry::Position& point) {
  return {point_posting_key(index, point_hilbert_index(point.lon, point.lat), sequence), point_value(point)};
}

Result<std::vector<IndexEntry>> point_entries_of_row(uint64_t index, uint64_t sequence, const JsonValue& row,
                                                     std::string_view field) {
  Result<std::optional<geometry::Position>> point = indexed_point_from_geojson(row, field);
  if (!point) return std::unexpected(std::move(point.error()));
  std::vector<IndexEntry> entries;
  // The outer dereference opens the Result and the inner one the optional; a row without a point
  // gives an empty list, which is not an error.
  if (*point) entries.push_back(point_posting_for_row(index, sequence, **point));
  return entries;
}

std::vector<HilbertRange> subtract_ranges(std::span<const HilbertRange> ranges, std::span<const HilbertRange> visited) {
  if (visited.empty()) return {ranges.begin(), ranges.end()};
  std::vector<HilbertRange> out;
  // Both lists ascend, so v never moves back and one pass over each is enough. For range 10-50
  // with 20-29 and 40-60 visited, the loop emits 10-19, goes on from 30, emits 30-39 and stops, as
  // 60 reaches past 50.
  size_t v = 0;
  for (HilbertRange r : ranges) {
    if (r.hi < r.lo) continue;
    uint64_t s = r.lo;
    while (true) {
      while (v < visited.size() && visited[v].hi < s) ++v;
      if (v == visited.size() || r.hi < visited[v].lo) {
        out.push_back({s, r.hi});
        break;
      }
      const HilbertRange& seen = visited[v];
      if (s < seen.lo) out.push_back({s, seen.lo - 1});
      // v stays on this visited range, since it may also cover the start of the next one. Past
      // this test seen.hi is below r.hi, so adding 1 cannot overflow.
      if (seen.hi >= r.hi) break;
      s = seen.hi + 1;
    }
  }
  return out;
}

std::vector<HilbertRange> merge_ranges(std::span<const HilbertRange> a, std::span<const HilbertRange> b) {
  std::vector<HilbertRange> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  sort_and_merge_ranges(out);
  return out;
}

double nearest_ring_radius(uint64_t wanted, std::span<const double> found, std::optional<double> bound) {
  double radius = kFirstRingMetres;
  // With distances 900, 120, 400 and 0.2 found and three wanted, the radius is 400; a bound of 300
  // would cut it to 300. With only two found it would still be 250.
  if (wanted > 0 && found.size() >= wanted) {
    std::vector<uint64_t> keys;
    keys.reserve(found.size());
    for (double d : found) keys.push_back(total_order_key(d));
    auto kth = keys.begin() + static_cast<ptrdiff_t>(wanted - 1);
    std::nth_element(keys.begin(), kth, keys.end());
    // Undoes total_order_key: a set top bit marks a positive number and is cleared, otherwise all
    // bits are inverted back.
    uint64_t bits = *kth >> 63 ? *kth & ~(uint64_t{1} << 63) : ~*kth;
    double distance = std::bit_cast<double>(bits);
    // A NaN distance fails the comparison and so becomes 1 as well.
    radius = distance >= 1 ? distance : 1;
  }
  if (bound && !std::isnan(*bound)) radius = std::min(radius, *bound);
  return radius;
}

}  // namespace dravino::engine::index::spatial
