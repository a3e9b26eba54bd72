/*
 * Samples scalar index postings to tell whether an equality key, a scalar filter or an order's
 * walk meets many matching rows, and builds the Nearest driver. The probes open a cursor in the
 * index, cut the value out of each key with posting_value, and stop at a count, a read cap or the
 * end of the index. Two of them scale their threshold with the collection's sequence counter; the
 * order probe takes a fixed sample. An index that yields no cursor answers false, while read and
 * decode errors go back to the caller.
 */
#include "core/engine/query/plan/driver_probes.h"

#include <bit>
#include <cmath>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/scalar/scalar_postings.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/scalar_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::query::plan {

using cursors::PreparedDriver;
using cursors::PreparedFilter;
using run::QueryResult;

namespace {

constexpr uint64_t kOrderProbeEntries = 64;
constexpr uint64_t kBroadScanLimit = 65'535;

std::unexpected<run::QueryError> probe_corrupt(std::string_view text) {
  return run::query_failure(Error::corrupt(text));
}

// The ScalarKey right after the prefix of a posting key.
QueryResult<std::span<const uint8_t>> posting_value(const catalog::IndexDescriptor& index,
                                                    std::span<const uint8_t> key, size_t prefix) {
  const auto behind = key.subspan(prefix);
  auto length = store::ScalarKey::encoded_length(index.kind, behind);
  if (!length) return run::query_failure(std::move(length.error()));
  // Checked before the cut because first() past the end of a span is undefined behaviour.
  if (*length > behind.size()) return probe_corrupt("truncated scalar value key");
  return behind.first(*length);
}

bool is_nullish(std::span<const uint8_t> key) { return key.size() == 1 && key[0] == 0x00; }

// Floor of the square root. The double result can be off by rounding, so the loops correct it
// down, then up: 2^62 - 1 converts to 2^62 with root 2^31, whose square is too large, and one step
// down gives 2^31 - 1. The caller passes at most UINT64_MAX / 4, which keeps r * r within 64 bits.
uint64_t isqrt(uint64_t x) {
  auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(x)));
  while (r > 0 && r * r > x) --r;
  while ((r + 1) <= UINT32_MAX && (r + 1) * (r + 1) <= x) ++r;
  return r;
}

QueryResult<uint64_t> sequence_span(database::Database& db, uint32_t collection) {
  auto n = db.read_sequence_record(collection);
  if (!n) return run::query_failure(std::move(n.error()));
  return *n;
}

bool radius_around(const PreparedFilter::Point& p, uint64_t index, double lon, double lat) {
  const auto* r = std::get_if<index::spatial::PointFilter::Radius>(&p.filter.area);
  return r != nullptr && p.index.id == index && r->lon == lon && r->lat == lat;
}

}  // namespace

PreparedDriver prepare_nearest_driver(const catalog::IndexDescriptor& index, std::span<const PreparedFilter> filters,
                                      double lon, double lat) {
  PreparedDriver::Nearest nearest{std::nullopt, std::nullopt, index, lon, lat};
  for (size_t position = 0; position < filters.size(); ++position) {
    const auto* p = std::get_if<PreparedFilter::Point>(&filters[position].value);
    if (p == nullptr || !radius_around(*p, index.id, lon, lat)) continue;
    nearest.radius = std::get<index::spatial::PointFilter::Radius>(p->filter.area).metres;
    nearest.filter = position;
    // The first match ends the search even if a later one is tighter: radii of 500 and then 200
    // metres give a bound of 500.
    break;
  }
  return PreparedDriver{std::move(nearest)};
}

// An empty list passes, as all_of does over nothing. A Folded filter fails, since its target is
// not followed here.
bool filters_are_point_or_equality(std::span<const PreparedFilter> filters) {
  return std::ranges::all_of(filters, [](const PreparedFilter& f) {
    if (std::holds_alternative<PreparedFilter::Point>(f.value)) return true;
    const auto* s = std::get_if<PreparedFilter::Scalar>(&f.value);
    return s != nullptr && std::holds_alternative<ScalarKeyRange::Exact>(s->range.span());
  });
}

uint64_t common_key_threshold(uint64_t k, uint64_t n) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(k, n, &product)) product = UINT64_MAX;
  // For k = 10 and n = 100,000 the quarter product is 250,000 and the threshold 500. For n = 1,000
  // the root is 50, so the floor of 64 applies. From a product of 4,194,304 on, the result stays
  // at 1,024.
  return std::min<uint64_t>(std::max<uint64_t>(isqrt(product / 4), 64), 1024);
}

QueryResult<bool> equality_key_is_common(database::Database& db, uint64_t k, const catalog::IndexDescriptor& index,
                                         std::span<const uint8_t> key) {
  auto n = sequence_span(db, index.collection);
  if (!n) return std::unexpected(std::move(n.error()));
  const uint64_t threshold = common_key_threshold(k, *n);
  const auto prefix = index::scalar::scalar_posting_prefix(index.id, {});
  auto cursor = database::open_tree_cursor(db, index, index::scalar::scalar_posting_prefix(index.id, key));
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  if (!*cursor) return false;
  uint64_t count = 0;
  for (;;) {
    auto entry = (*cursor)->peek();
    if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) return false;
    auto value = posting_value(index, (*entry)->key, prefix.size());
    if (!value) return std::unexpected(std::move(value.error()));
    // Postings of one value lie together, so the first different value ends the count, and no more
    // than threshold entries are ever decoded.
    if (!std::ranges::equal(*value, key)) return false;
    if (++count >= threshold) return true;
    (*cursor)->advance();
  }
}

QueryResult<bool> scalar_filter_is_broad(database::Database& db, uint32_t collection,
                                         std::span<const PreparedFilter> filters) {
  if (filters.empty()) return false;
  const PreparedFilter::Scalar* probe = nullptr;
  for (const PreparedFilter& f : filters) {
    if (const auto* s = std::get_if<PreparedFilter::Scalar>(&f.value)) {
      const auto* exact = std::get_if<ScalarKeyRange::Exact>(&s->range.span());
      const bool admitted = std::holds_alternative<ScalarKeyRange::Range>(s->range.span()) ||
                            (exact != nullptr && !is_nullish(exact->key));
      // A filter that does not qualify rules the probe out even after the first Scalar is picked,
      // so the whole list is checked before any posting is read.
      if (!admitted) return false;
      if (probe == nullptr) probe = s;
    } else if (const auto* p = std::get_if<PreparedFilter::Point>(&f.value)) {
      auto cover = p->filter.cover();
      // A cover that fails is answered with false here, not reported as an error.
      if (!cover || cover->fallback_world) return false;
    } else if (!std::holds_alternative<PreparedFilter::Folded>(f.value)) {
      return false;
    }
  }
  if (probe == nullptr) return false;
  auto n = sequence_span(db, collection);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n > kBroadScanLimit) return false;
  // More than t postings must count: for a span of 1,600, t is 100 and the 101st decides. Below a
  // span of 16, t is 0 and one posting is enough.
  const uint64_t t = *n / 16;
  const auto prefix = index::scalar::scalar_posting_prefix(probe->index.id, {});
  auto cursor =
      database::open_tree_cursor(db, probe->index, index::scalar::scalar_posting_prefix(probe->index.id, probe->range.ascending_start()));
  if (!cursor) return run::query_failure(std::move(cursor.error()));
  if (!*cursor) return false;
  uint64_t count = 0;
  // Nullish postings and those before the range are read without being counted, so the count alone
  // would not bound the loop. The read cap does: the largest admitted span gives t = 4,095 and at
  // most 8,192 reads. Reaching the cap with count still at or below t answers false.
  for (uint64_t read = 0; read < t + 4'097 && count <= t; ++read) {
    auto entry = (*cursor)->peek();
    if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
    if (!*entry || !kernel::has_prefix((*entry)->key, prefix)) break;
    auto value = posting_value(probe->index, (*entry)->key, prefix.size());
    if (!value) return std::unexpected(std::move(value.error()));
    const auto position = probe->range.position(*value);
    if (position == std::strong_ordering::greater) break;
    if (position == std::strong_ordering::equivalent && !is_nullish(*value)) ++count;
    (*cursor)->advance();
  }
  return count > t;
}

// Samples the order's index from the end its walk starts at and looks each row up in the filter's
// index, so it costs up to 64 postings and as many point lookups.
QueryResult<bool> order_walk_meets_equality(database::Database& db, const catalog::IndexDescriptor& order_index,
                                            bool descending, const catalog::IndexDescriptor& filter_index,
                                            std::span<const uint8_t> filter_key) {
  const auto prefix = index::scalar::scalar_posting_prefix(order_index.id, {});
  uint64_t hits = 0;
  uint64_t read = 0;
  // One posting of the order's walk: whether the filter's index holds the
  // same row under the filter's key.
  auto visit = [&](std::span<const uint8_t> key) -> QueryResult<bool> {
    if (!kernel::has_prefix(key, prefix)) return false;
    auto value = posting_value(order_index, key, prefix.size());
    if (!value) return std::unexpected(std::move(value.error()));
    // A posting key is the index prefix, the value, then the row's sequence, so the sequence
    // starts where the value ends.
    size_t at = prefix.size() + value->size();
    auto sequence = store::decode_integer_key(key, at);
    if (!sequence) return run::query_failure(std::move(sequence.error()));
    auto hit = db.index_get(filter_index, index::scalar::scalar_posting_key(filter_index.id, filter_key, *sequence));
    if (!hit) return run::query_failure(std::move(hit.error()));
    if (hit->has_value()) ++hits;
    ++read;
    return true;
  };
  if (descending) {
    // The prefix's successor lies above all its keys, so the downward walk begins at the index's
    // last posting. A prefix without a successor gets 64 bytes of 0xFF as its bound.
    const auto end = catalog::prefix_successor(prefix).value_or(std::vector<uint8_t>(64, 0xFF));
    auto cursor = db.index_range(order_index, end);
    if (!cursor) return run::query_failure(std::move(cursor.error()));
    if (!*cursor) return false;
    while (read < kOrderProbeEntries) {
      auto entry = (*cursor)->current();
      if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
      if (!*entry) break;
      auto go_on = visit((*entry)->key);
      if (!go_on) return std::unexpected(std::move(go_on.error()));
      if (!*go_on) break;
      (*cursor)->advance();
    }
  } else {
    auto cursor = database::open_tree_cursor(db, order_index, prefix);
    if (!cursor) return run::query_failure(std::move(cursor.error()));
    if (!*cursor) return false;
    while (read < kOrderProbeEntries) {
      auto entry = (*cursor)->peek();
      if (!entry) return run::query_failure(Error::from_kernel(std::move(entry.error())));
      if (!*entry) break;
      auto go_on = visit((*entry)->key);
      if (!go_on) return std::unexpected(std::move(go_on.error()));
      if (!*go_on) break;
      (*cursor)->advance();
    }
  }
  // With 64 read, 4 hits give 4 * 16 = 64 and pass, while 3 give 48 and fail. A sample of 63 fails
  // even if every posting hit.
  return read == kOrderProbeEntries && hits * 16 >= kOrderProbeEntries;
}

}  // namespace dravino::engine::query::plan
