#include "core/engine/index/vector/quantized_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/approximate_distance.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/kept_scan_copies.h"
#include "core/engine/index/vector/lane_sums.h"
#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/quantized_entry.h"
#include "core/engine/index/vector/quantized_upkeep.h"
#include "core/engine/index/vector/sidecar_rerank.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::index::vector {

namespace {

constexpr uint64_t kReportBatch = 256;
// The entries of a copy scored together.
constexpr size_t kSweepChunk = 64;
// The bounds a sweep passes over at a time when none of them acts.
constexpr size_t kPassedOver = 16;

// Whether any of `n` bounds is not above `x` (NaN included): the test that
// lets a sweep pass over a block of bounds, two at a time where the machine
// has the instructions.
bool any_not_above(const double* bounds, size_t n, double x) {
  size_t j = 0;
  bool any = false;
#if defined(__x86_64__)
  const __m128d limit = _mm_set1_pd(x);
  __m128d found = _mm_setzero_pd();
  for (; j + 2 <= n; j += 2) found = _mm_or_pd(found, _mm_cmpngt_pd(_mm_loadu_pd(bounds + j), limit));
  any = _mm_movemask_pd(found) != 0;
#endif
  for (; j < n; ++j) any |= !(bounds[j] > x);
  return any;
}

// One of the least lower bounds a sweep has met, and which taken entry's.
struct Least {
  double bound = 0;
  uint32_t at = 0;
  bool operator<(const Least& other) const { return bound < other.bound; }
};

// The state of one walk of the index's entries.
class QuantizedScan {
 public:
  QuantizedScan(const IndexDescriptor& descriptor, size_t dimension, const PreparedQuantizedQuery& query,
                const QuantizedSearchRequest& request, const RowTest* test, QuantizedShortlist& shortlist,
                const WorkCallback& work)
      : prefix_(quantized_vector_prefix(descriptor.id)),
        collection_(descriptor.collection),
        dimension_(dimension),
        query_(query),
        screen_(query.lanes, query.squared_norm),
        request_(request),
        test_(test),
        shortlist_(shortlist),
        work_(work) {}

  std::span<const uint8_t> prefix() const { return prefix_; }
  uint64_t scored() const { return scored_; }

  // The visitor of the walk: one leaf's entries, checked and charged in
  // walk order, then screened and scored while the leaf's bytes are at hand.
  Result<void> quantized_scan(std::span<const kernel::EntryView> run) {
    clear_taken();
    for (const kernel::EntryView& entry : run) {
      if (auto r = quantized_entry(entry.key, entry.value); !r) return r;
    }
    screen_taken();
    score_held();
    return {};
  }

  // The same entries from the copy of a whole walk, whose keys and lengths
  // were checked as it was made: charged and offered as the walk would. The
  // copy outlives the sweep, so every entry taken is first only screened,
  // its lower bound kept; the sums then run for the entries whose bounds
  // are among the ef least (which fill the shortlist with near entries at
  // once) and after them for those whose bounds do not pass the shortlist's
  // bound. Any other entry is above the bound, which only falls, and would
  // be refused by its offer; and the shortlist keeps the same ef best in
  // whatever order they are offered.
  Result<void> sweep(const QuantizedScanCopy& copy) {
    const size_t n = copy.heads.size();
    bounds_ = std::make_unique_for_overwrite<double[]>(n);
    taken_count_ = 0;
    every_taken_ = true;
    places_.clear();
    least_.clear();
    least_root_ = kNoBound;
    unbounded_.clear();
    least_.reserve(std::min<uint64_t>(2 * request_.ef, n));
    // A sweep holds at most a chunk before it scores them.
    held_heads_.reserve(kSweepChunk);
    held_records_.reserve(kSweepChunk);
    held_sequences_.reserve(kSweepChunk);
    held_norms_.reserve(kSweepChunk);
    distances_.reserve(kSweepChunk);
    for (size_t start = 0; start < n; start += kSweepChunk) {
      const size_t end = std::min(n, start + kSweepChunk);
      const size_t at = taken_count_;
      if (auto r = take_whole(end - start); !r) {
        return std::unexpected(std::move(r.error()));
      } else if (*r) {
        for (size_t i = start; !every_taken_ && i < end; ++i) places_.push_back(static_cast<uint32_t>(i));
        screen_.int8_lower_bounds(request_.metric, std::span(copy.heads).subspan(start, end - start),
                                  bounds_.get() + at, std::span(copy.squares).subspan(start, end - start));
        taken_count_ += end - start;
      } else {
        if (every_taken_) {
          places_.resize(taken_count_);
          std::iota(places_.begin(), places_.end(), uint32_t{0});
          every_taken_ = false;
        }
        clear_taken();
        for (size_t i = start; i < end; ++i) {
          if (auto r = examine(); !r) return r;
          auto taken = take_for_scoring(copy.entries.sequence(i));
          if (!taken) return std::unexpected(std::move(taken.error()));
          if (!*taken) continue;
          places_.push_back(static_cast<uint32_t>(i));
          taken_heads_.push_back(copy.heads[i]);
          taken_squares_.push_back(copy.squares[i]);
        }
        screen_.int8_lower_bounds(request_.metric, taken_heads_, bounds_.get() + at, taken_squares_);
        taken_count_ = places_.size();
      }
      note_least(at);
    }
    keep_least();
    // The entries of the ef least bounds, and those of NaN bounds (which
    // give nothing up), are summed first; each is then marked NaN so that
    // no later pass holds it again.
    for (const Least& kept : least_) hold(copy, kept.at);
    for (uint32_t at : unbounded_) hold(copy, at);
    score_held();
    for (const Least& kept : least_) bounds_[kept.at] = std::numeric_limits<double>::quiet_NaN();
    // Short of ef numbers, every entry was held already.
    if (least_.size() < request_.ef) return {};
    // Every other entry's bound is at least the root's; those that do not
    // pass the shortlist's bound are summed.
    const double least = least_root_;
    const double bound = shortlist_.admission_bound();
    const double* bounds = bounds_.get();
    for (size_t k = 0; k < taken_count_; k += kPassedOver) {
      const size_t block_end = std::min(taken_count_, k + kPassedOver);
      if (!any_not_above(bounds + k, block_end - k, bound)) continue;
      for (size_t j = k; j < block_end; ++j) {
        if (!(bounds[j] >= least) || bounds[j] > bound) continue;
        hold(copy, j);
        if (held_heads_.size() >= kSideBySideSums) score_held();
      }
    }
    score_held();
    return {};
  }

  // Every entry the walk visits is added to `copy` too.
  void copy_into(ScanCopy* copy) { copy_ = copy; }

  // Kind 0 with the entries tested when there are any, then kind 1 with the
  // entries scored, even none.
  Result<void> report_pending() {
    if (pending_tests_ != 0) {
      if (auto r = work_(0, pending_tests_); !r) return r;
      pending_tests_ = 0;
    }
    if (auto r = work_(1, pending_scored_); !r) return r;
    pending_scored_ = 0;
    return {};
  }

 private:
  void clear_taken() {
    taken_heads_.clear();
    taken_records_.clear();
    taken_sequences_.clear();
    taken_squares_.clear();
  }

  // Gathers the bounds taken from `at` on that are not above the root of
  // those kept, and notes the entries whose bounds are NaN. Once ef are
  // kept most bounds are above it: they are passed over a block at a time.
  void note_least(size_t at) {
    const double* bounds = bounds_.get();
    for (size_t k = at; k < taken_count_; k += kPassedOver) {
      const size_t block_end = std::min(taken_count_, k + kPassedOver);
      if (!any_not_above(bounds + k, block_end - k, least_root_)) continue;
      for (size_t j = k; j < block_end; ++j) {
        if (bounds[j] <= least_root_) {
          least_.push_back({bounds[j], static_cast<uint32_t>(j)});
          if (least_.size() == 2 * request_.ef) keep_least();
        } else if (std::isnan(bounds[j])) {
          unbounded_.push_back(static_cast<uint32_t>(j));
        }
      }
    }
  }

  // Keeps the ef least of those gathered; the greatest of them is the new
  // root, and only a bound not above it is gathered from now on. Every
  // bound given up or passed over is at least that root.
  void keep_least() {
    if (least_.size() < request_.ef) return;
    std::nth_element(least_.begin(), least_.begin() + static_cast<ptrdiff_t>(request_.ef - 1), least_.end());
    least_.resize(request_.ef);
    least_root_ = least_.back().bound;
  }

  // Holds the sweep's k-th taken entry.
  void hold(const QuantizedScanCopy& copy, size_t k) {
    const size_t i = every_taken_ ? k : places_[k];
    held_heads_.push_back(copy.heads[i]);
    held_records_.push_back(copy.entries.record(i));
    held_sequences_.push_back(copy.entries.sequence(i));
    held_norms_.push_back(copy.norms[i]);
    if (held_heads_.size() >= kSweepChunk) score_held();
  }

  void take(const QuantizedEntry& head, std::span<const uint8_t> record, uint64_t sequence) {
    taken_heads_.push_back(head);
    taken_records_.push_back(record);
    taken_sequences_.push_back(sequence);
  }

  // Holds the taken entries whose lower bounds do not pass the shortlist's
  // bound: an entry above it would be refused by its offer. Only the offers
  // of held entries lower the bound, so every entry held since the last
  // scoring was screened against the bound it is scored under.
  void screen_taken() {
    const double bound = shortlist_.admission_bound();
    // A bound of +inf or NaN gives nothing up.
    const bool screened = bound < kNoBound;
    const size_t n = taken_heads_.size();
    kept_at_.resize(n);
    size_t kept = 0;
    if (screened) {
      lower_.resize(n);
      screen_.int8_lower_bounds(request_.metric, taken_heads_, lower_.data());
      // Most entries are given up: their places are gathered without a
      // branch before the few kept are held.
      for (size_t i = 0; i < n; ++i) {
        kept_at_[kept] = static_cast<uint32_t>(i);
        kept += !(lower_[i] > bound);
      }
    } else {
      for (size_t i = 0; i < n; ++i) kept_at_[kept++] = static_cast<uint32_t>(i);
    }
    for (size_t k = 0; k < kept; ++k) {
      const size_t i = kept_at_[k];
      held_heads_.push_back(taken_heads_[i]);
      held_records_.push_back(taken_records_[i]);
      held_sequences_.push_back(taken_sequences_[i]);
    }
  }

  // Scores the held entries together, their chains side by side, and
  // offers those within the bound.
  void score_held() {
    if (held_heads_.empty()) return;
    distances_.resize(held_heads_.size());
    const double bound = shortlist_.admission_bound();
    int8_metric_distances(held_heads_, query_.lanes, query_.squared_norm, request_.metric, distances_, bound,
                          nullptr, KnownHeadSums{{}, held_norms_});
    for (size_t i = 0; i < held_heads_.size(); ++i) {
      if (!distances_[i] || *distances_[i] > bound) continue;
      shortlist_.offer(held_records_[i], held_sequences_[i], collection_, *distances_[i], held_heads_[i].layout,
                       held_heads_[i].ordinal);
    }
    held_heads_.clear();
    held_records_.clear();
    held_sequences_.clear();
    held_norms_.clear();
  }

  // Examines and takes `n` entries of a copy at once when no row test asks
  // about them, no limit stops the walk among them and at most their first
  // is due a report: counted and charged as one by one; whether it did.
  Result<bool> take_whole(uint64_t n) {
    if (test_ != nullptr || request_.max_examined - examined_ < n || request_.max_scored - scored_ < n) return false;
    if (chunk_ != kReportBatch && kReportBatch - chunk_ < n) return false;
    if (chunk_ == kReportBatch) {
      chunk_ = 0;
      if (auto r = report_pending(); !r) return std::unexpected(std::move(r.error()));
    }
    examined_ += n;
    chunk_ += n;
    scored_ += n;
    pending_scored_ += n;
    return true;
  }

  // One entry's examination: the report due, then the limit, then the count.
  Result<void> examine() {
    if (chunk_ == kReportBatch) {
      chunk_ = 0;
      if (auto r = report_pending(); !r) return r;
    }
    if (examined_ == request_.max_examined) return stop_at_limit("quantized vector max_examined exceeded");
    ++examined_;
    ++chunk_;
    return {};
  }

  // Whether an examined entry is scored: the row test, then the limit.
  Result<bool> take_for_scoring(uint64_t sequence) {
    if (test_ != nullptr) {
      ++pending_tests_;
      if (!(*test_)(sequence)) return false;
    }
    if (scored_ == request_.max_scored) return stop_at_limit("quantized vector max_scored exceeded");
    ++scored_;
    ++pending_scored_;
    return true;
  }

  Result<void> quantized_entry(std::span<const uint8_t> key, std::span<const uint8_t> value) {
    if (auto r = examine(); !r) return r;
    size_t position = prefix_.size();
    auto sequence = store::decode_integer_key(key, position);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    if (*sequence == 0 || position != key.size()) return std::unexpected(Error::corrupt("quantized vector entry key"));
    if (copy_ != nullptr) copy_->append(*sequence, value);
    auto taken = take_for_scoring(*sequence);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (!*taken) return {};
    if (value.size() != kQuantizedHeaderSize + dimension_) {
      return std::unexpected(Error::corrupt("quantized vector entry length"));
    }
    take(view_quantized_record(value), value, *sequence);
    return {};
  }

  std::unexpected<Error> stop_at_limit(std::string_view text) {
    if (auto r = report_pending(); !r) return std::unexpected(std::move(r.error()));
    return std::unexpected(examination_limit(text));
  }

  const std::vector<uint8_t> prefix_;
  const uint32_t collection_;
  const size_t dimension_;
  const PreparedQuantizedQuery& query_;
  const LaneScreen screen_;
  const QuantizedSearchRequest& request_;
  const RowTest* test_;
  QuantizedShortlist& shortlist_;
  const WorkCallback& work_;
  uint64_t chunk_ = 0;
  uint64_t pending_tests_ = 0;
  uint64_t pending_scored_ = 0;
  uint64_t examined_ = 0;
  uint64_t scored_ = 0;
  ScanCopy* copy_ = nullptr;
  // The entries of the chunk in hand that are to be screened (only their
  // heads and squared lanes in a sweep, which keeps their places instead).
  std::vector<QuantizedEntry> taken_heads_;
  std::vector<std::span<const uint8_t>> taken_records_;
  std::vector<uint64_t> taken_sequences_;
  std::vector<int32_t> taken_squares_;
  std::vector<double> lower_;
  std::vector<uint32_t> kept_at_;
  // The entries the screen kept that are yet to be scored.
  std::vector<QuantizedEntry> held_heads_;
  std::vector<std::span<const uint8_t>> held_records_;
  std::vector<uint64_t> held_sequences_;
  std::vector<double> held_norms_;
  std::vector<std::optional<double>> distances_;
  // A sweep's taken entries: their lower bounds, their places in the copy
  // (none while every entry is taken, the k-th then at place k), the ef
  // least of those bounds that are numbers (gathered up to twice as many
  // between keeps) and the greatest kept, and the entries of NaN bounds.
  std::unique_ptr<double[]> bounds_;
  size_t taken_count_ = 0;
  bool every_taken_ = true;
  std::vector<uint32_t> places_;
  std::vector<Least> least_;
  double least_root_ = kNoBound;
  std::vector<uint32_t> unbounded_;
};

// The copy of a whole walk's entries, their heads decoded.
std::shared_ptr<const QuantizedScanCopy> quantized_scan_copy(ScanCopy entries) {
  entries.finish();
  auto copy = std::make_shared<QuantizedScanCopy>(QuantizedScanCopy{std::move(entries), {}, {}, {}});
  const size_t n = copy->entries.size();
  copy->heads.reserve(n);
  copy->squares.reserve(n);
  copy->norms.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const QuantizedEntry head = view_quantized_record(copy->entries.record(i));
    copy->heads.push_back(head);
    copy->squares.push_back(head_lane_squares(head.lanes));
    copy->norms.push_back(std::sqrt(int8_squared_norm(head.lanes, head.scale)));
  }
  return copy;
}

// The entries of a candidate list pushed onto the shortlist; the number of
// candidates examined.
Result<uint64_t> score_listed(Database& db, const IndexDescriptor& descriptor, size_t dimension,
                              std::span<const FilteredCandidate> candidates, const QuantizedSearchRequest& request,
                              QuantizedShortlist& shortlist, const WorkCallback& work) {
  uint64_t examined = 0;
  for (const FilteredCandidate& candidate : candidates) {
    if (auto r = note_quantized_examined(examined, request.max_examined, work); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto entry = read_store_key(db, quantized_vector_key(descriptor.id, candidate.sequence));
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) continue;
    auto scored = quantized_score_candidates(db, descriptor, candidate, **entry, dimension, request.query,
                                             request.metric, shortlist, work);
    if (!scored) return std::unexpected(std::move(scored.error()));
  }
  return examined;
}

// The entries of the index's walk pushed onto the shortlist; the number of
// entries scored.
Result<uint64_t> scan_index(Database& db, const IndexDescriptor& descriptor, size_t dimension,
                            const QuantizedSearchRequest& request, const RowTest* test,
                            QuantizedShortlist& shortlist, const WorkCallback& work) {
  if (db.poisoned()) return std::unexpected(Error::failed());
  const PreparedQuantizedQuery prepared = *prepare_quantized_query(request.query);
  QuantizedScan scan(descriptor, dimension, prepared, request, test, shortlist, work);
  KeptScanCopies& kept = KeptScanCopies::of(db);
  if (const auto copy = kept.quantized(db, descriptor.id)) {
    if (auto r = scan.sweep(*copy); !r) return std::unexpected(std::move(r.error()));
  } else {
    std::optional<ScanCopy> copying;
    if (auto limit = kept.walk_starts(db, ScanCopyFamily::Quantized, descriptor.id)) {
      copying.emplace(kQuantizedHeaderSize + dimension, *limit, kQuantizedCopyCompanionBytes);
      scan.copy_into(&*copying);
    }
    auto walked = store::pagewal::walk_prefix_runs(
        db.store(), scan.prefix(), [&](std::span<const kernel::EntryView> run) { return scan.quantized_scan(run); });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (copying) kept.keep(db, descriptor.id, copying->whole() ? quantized_scan_copy(std::move(*copying)) : nullptr);
  }
  if (auto r = scan.report_pending(); !r) return std::unexpected(std::move(r.error()));
  return scan.scored();
}

}  // namespace

Result<QuantizedSearchResult> quantized_search(Database& db, const QuantizedSearchRequest& request,
                                               const WorkCallback& work) {
  if (request.k < 1 || request.k > request.ef || request.ef > kMaxSearchList) {
    return std::unexpected(Error::invalid_input("quantized vector search requires 1 <= k <= ef <= 65536"));
  }
  auto descriptor = db.index_descriptor(request.index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  if (descriptor->family != IndexFamily::QuantizedVector) {
    return std::unexpected(Error::invalid_input("index is not a quantized vector index"));
  }
  if (descriptor->lifecycle.state != catalog::IndexState::Ready) {
    return std::unexpected(Error::invalid_input("index is not ready"));
  }
  auto dimension = vector_index_dimension(*descriptor, IndexFamily::QuantizedVector, kQuantizedDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  auto norm = search_query_norm(request.query, *dimension, request.metric);
  if (!norm) return std::unexpected(std::move(norm.error()));
  if (auto r = check_filtered_candidates(descriptor->collection, request.restriction); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = work(1, 0); !r) return std::unexpected(std::move(r.error()));

  QuantizedShortlist shortlist(request.ef);
  shortlist.reserve_for_search();
  const auto* listed = std::get_if<std::span<const FilteredCandidate>>(&request.restriction);
  const auto* test = std::get_if<const RowTest*>(&request.restriction);
  auto counted = listed ? score_listed(db, *descriptor, *dimension, *listed, request, shortlist, work)
                        : scan_index(db, *descriptor, *dimension, request, test ? *test : nullptr, shortlist, work);
  if (!counted) return std::unexpected(std::move(counted.error()));

  const uint64_t reranked = shortlist.size();
  auto hits = quantized_rerank(db, *descriptor, shortlist, request.query, *norm, request.metric, request.k,
                               request.resume, work);
  if (!hits) return std::unexpected(std::move(hits.error()));
  return QuantizedSearchResult{std::move(*hits), static_cast<uint32_t>(request.ef), *counted, reranked,
                               VectorScanKind::SymmetricInt8ScanV1};
}

Result<void> check_filtered_candidates(uint32_t collection, const QuantizedRestriction& restriction) {
  const auto* listed = std::get_if<std::span<const FilteredCandidate>>(&restriction);
  if (listed == nullptr) return {};
  for (size_t i = 0; i < listed->size(); ++i) {
    const FilteredCandidate& c = (*listed)[i];
    if (c.collection != collection || (i > 0 && c.sequence <= (*listed)[i - 1].sequence)) {
      return std::unexpected(Error::invalid_input("filtered candidates must be same-collection, sorted and unique"));
    }
  }
  return {};
}

Result<void> note_quantized_examined(uint64_t& examined, uint64_t max_examined, const WorkCallback& work) {
  if (auto r = check_work(work); !r) return r;
  if (examined == max_examined) return std::unexpected(examination_limit("quantized vector max_examined exceeded"));
  ++examined;
  return {};
}

Result<void> quantized_score_candidates(Database& db, const IndexDescriptor& descriptor, FilteredCandidate candidate,
                                        std::span<const uint8_t> entry, size_t dimension,
                                        std::span<const float> query, VectorMetric metric,
                                        QuantizedShortlist& shortlist, const WorkCallback& work) {
  auto decoded = decode_quantized_entry(entry, dimension);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (auto r = check_quantized_locator(db, descriptor, decoded->layout, decoded->ordinal); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const run::InterruptCheck probe = [&work] { return !work(1, 0); };
  auto distance = approximate_vector_distance(*decoded, query, metric, &probe);
  if (!distance) {
    if (distance.error() == ApproximateRefusal::Interrupted) return std::unexpected(Error::cancelled());
    return std::unexpected(Error::corrupt("quantized vector approximate scoring"));
  }
  if (!*distance) return {};
  shortlist.push_evict({{entry.begin(), entry.end()},
                        candidate.sequence,
                        candidate.collection,
                        **distance,
                        decoded->layout,
                        decoded->ordinal});
  return {};
}

Result<std::vector<VectorCandidate>> quantized_rerank(Database& db, const IndexDescriptor& descriptor,
                                                      QuantizedShortlist& shortlist, std::span<const float> query,
                                                      double query_squared_norm, VectorMetric metric, uint64_t k,
                                                      const std::optional<ResumePosition>& resume,
                                                      const WorkCallback& work) {
  const std::vector<ShortlistedEntry> entries = shortlist.take_in_rerank_order();
  auto dimension = vector_index_dimension(descriptor, IndexFamily::QuantizedVector, kQuantizedDescriptorRefusal);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  std::vector<RerankRecord> records;
  records.reserve(entries.size());
  for (const ShortlistedEntry& entry : entries) records.push_back({entry.entry, entry.sequence, entry.collection});
  const RerankFamily family{IndexFamily::QuantizedVector, kQuantizedDescriptorRefusal,
                            "quantized vector locator field/layout mismatch",
                            "quantized vector locator points to missing sidecar",
                            "quantized vector entry differs from authoritative sidecar"};
  return rerank_against_sidecars(db, descriptor, family, records, *dimension, query, query_squared_norm, metric, k,
                                 resume, work, &KeptScanCopies::of(db).quantized_sidecars(db, descriptor.id));
}

}  // namespace dravino::engine::index::vector
