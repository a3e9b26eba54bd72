/*
 * Ranks the rows of an exact vector index by their distance to a query, or scores one row at a
 * time. A scan collects the index's locators into a list of wanted rows, then walks the
 * collection's sidecars and merges the two by ascending sequence, scoring the matches a leaf at a
 * time into a top of k. A kept copy of an earlier scan is swept instead where it fits, with the
 * same counts and charges. Work is reported through a callback, as kind 0 for locators and 1 for
 * sidecars, each under its own limit. Single rows are read by key and charged to a budget meter.
 */
#include "core/engine/index/vector/exact_scan.h"

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/database/database.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/indexed_vector.h"
#include "core/engine/index/vector/kept_scan_copies.h"
#include "core/engine/index/vector/lane_screen.h"
#include "core/engine/index/vector/work_callback.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::engine::index::vector {

namespace {

using run::QueryError;
using run::QueryResult;
using store::BudgetResource;
using store::pagewal::walk_prefix_runs;

// Both walks stop with this text, so the message alone does not tell whether locators or sidecars
// ran out.
constexpr std::string_view kLimitText = "exact vector max_examined exceeded";
// The sidecars of a copy scored together.
constexpr size_t kSweepChunk = 64;

// One walk's examinations against its limit, and those not charged yet.
struct WalkCount {
  uint64_t examined = 0;
  // Set back to 0 by each batch charge, so that the next one reports new work only.
  uint64_t uncharged = 0;
  uint64_t limit = 0;
};

// A row the index names: its sequence and the ordinal of its sidecar.
struct Wanted {
  // The list of these stays in ascending sequence, which the merge with the sidecars depends on.
  uint64_t sequence = 0;
  uint16_t ordinal = 0;
};

// Good for one run: the counts, the wanted rows and the merge position build up in the members,
// and the top is moved out at the end. The database, descriptor, resume position and callback are
// held by reference and must outlive it.
class ExactScan {
 public:
  ExactScan(Database& db, const IndexDescriptor& descriptor, std::span<const float> query, VectorMetric metric,
            double query_squared_norm, uint64_t k, const std::optional<ResumePosition>& resume,
            const WorkCallback& work)
      : db_(db),
        descriptor_(descriptor),
        query_(query.begin(), query.end()),
        metric_(metric),
        query_squared_norm_(query_squared_norm),
        screen_(query_, query_squared_norm),
        resume_(resume),
        work_(work),
        top_(k) {}

  Result<std::vector<VectorCandidate>> run(uint64_t locator_limit, uint64_t sidecar_limit) {
    top_.reserve_for_search();
    locators_.limit = locator_limit;
    sidecars_.limit = sidecar_limit;
    KeptScanCopies& kept = KeptScanCopies::of(db_);
    // A query of another length is refused by the walk.
    const auto copy = kept.exact(db_, descriptor_.id);
    // Four bytes a lane: a query of 3 lanes can sweep a copy only if its records are 12 bytes
    // long.
    if (copy && copy->scored.record_bytes() == 4 * query_.size()) return sweep(*copy);
    std::optional<ExactScanCopy> copying;
    // A copy is made only when a limit is handed out here; otherwise copy_ stays null and the walk
    // just scores.
    if (auto limit = kept.walk_starts(db_, ScanCopyFamily::Exact, descriptor_.id)) {
      copying.emplace(ExactScanCopy{0, 0, ScanCopy(4 * query_.size(), *limit, sizeof(uint64_t)), {}});
      copy_ = &*copying;
    }
    auto found = walk();
    if (found && copying) {
      // Reached only after a walk without error, so a scan stopped by a limit or by corruption
      // hands over nothing, not even the null pointer below.
      if (copying->scored.whole()) {
        copying->locators = locators_.examined;
        // The sidecars passed, wanted or not: a sweep needs this number to place its charges where
        // the walk did.
        copying->sidecars = visited_;
        copying->scored.finish();
        kept.keep(db_, descriptor_.id, std::make_shared<const ExactScanCopy>(std::move(*copying)));
      } else {
        kept.keep(db_, descriptor_.id, std::shared_ptr<const ExactScanCopy>());
      }
    }
    return found;
  }

 private:
  static Error missing_sidecar() { return Error::corrupt("indexed vector sidecar is missing"); }

  // Charges what is uncharged when the limit is reached; the limit itself
  // stops the walk when the charge lets it pass.
  std::unexpected<Error> stop_at_limit(uint8_t kind, WalkCount& count) {
    if (auto r = work_(kind, count.uncharged); !r) return std::unexpected(std::move(r.error()));
    return std::unexpected(examination_limit(kLimitText));
  }

  // The two walks of the store.
  Result<std::vector<VectorCandidate>> walk() {
    const auto index_prefix = exact_vector_prefix(descriptor_.id);
    auto walked = walk_prefix_runs(db_.store(), index_prefix, [&](std::span<const kernel::EntryView> run) {
      for (const kernel::EntryView& entry : run) {
        if (auto r = collect_exact_locator(index_prefix, entry.key, entry.value); !r) return r;
      }
      return Result<void>{};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    // The remainder below or at a full batch, charged even when it is 0. With batches of 256, 300
    // locators are charged as 256 at the 257th and 44 here.
    if (auto r = work_(0, locators_.uncharged); !r) return std::unexpected(std::move(r.error()));

    const auto sidecar_prefix = catalog::keyspace_prefix(catalog::tag::VECTOR_SIDECAR, descriptor_.collection);
    // A leaf's sidecars are scored together where they stand.
    walked = walk_prefix_runs(db_.store(), sidecar_prefix, [&](std::span<const kernel::EntryView> run) {
      // The held pointers lead into the entries of the run in hand, so they are scored before the
      // callback returns and dropped when the next run begins.
      held_views_.clear();
      held_sequences_.clear();
      for (const kernel::EntryView& entry : run) {
        if (auto r = merge_exact_sidecar(sidecar_prefix, entry.key, entry.value); !r) return r;
      }
      score_held();
      return Result<void>{};
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    // The sidecars ended before every wanted row was met: with rows 5 and 9 wanted and 5 the last
    // sidecar, merged_ is 1 of 2.
    if (merged_ < wanted_.size()) return std::unexpected(missing_sidecar());
    if (auto r = work_(1, sidecars_.uncharged); !r) return std::unexpected(std::move(r.error()));
    return std::move(top_).into_sorted();
  }

  // The same scan from the copy of a whole one, whose keys, locators and
  // sidecars were checked as it was made: every locator and sidecar is
  // counted and charged as the walks would, and the copied sidecars are
  // scored and offered in their order.
  Result<std::vector<VectorCandidate>> sweep(const ExactScanCopy& copy) {
    // Nothing is read here, but counting one by one makes the limit and the batch charges fall at
    // the same locators as in a walk.
    for (uint64_t i = 0; i < copy.locators; ++i) {
      if (auto r = count_locator(); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = work_(0, locators_.uncharged); !r) return std::unexpected(std::move(r.error()));
    for (size_t start = 0; start < copy.scored.size(); start += kSweepChunk) {
      held_views_.clear();
      held_sequences_.clear();
      // The last chunk may be short: 150 records are scored as 64, 64 and 22.
      const size_t end = std::min(copy.scored.size(), start + kSweepChunk);
      for (size_t m = start; m < end; ++m) {
        // The number passed before this record, plus the record itself. If 255 came before it, the
        // charge due at the 256th is made before the record is counted, in the order the merge
        // keeps.
        if (auto r = visit_until(copy.walked_before[m] + 1); !r) return std::unexpected(std::move(r.error()));
        if (sidecars_.examined == sidecars_.limit) return stop_at_limit(1, sidecars_);
        ++sidecars_.examined;
        ++sidecars_.uncharged;
        held_views_.push_back(copy.scored.record(m).data());
        held_sequences_.push_back(copy.scored.sequence(m));
      }
      score_held();
    }
    // The walk goes on past the last match to the end of the collection, so charges may still fall
    // due there.
    if (auto r = visit_until(copy.sidecars); !r) return std::unexpected(std::move(r.error()));
    if (auto r = work_(1, sidecars_.uncharged); !r) return std::unexpected(std::move(r.error()));
    return std::move(top_).into_sorted();
  }

  // The sidecars visited up to the `to`th: the charge at every 256th.
  Result<void> visit_until(uint64_t to) {
    // Starts at the first multiple of the batch above visited_, so none is charged twice. Going
    // from 200 to 600 in batches of 256 calls at 256 and 512, the second time with 0 uncharged.
    for (uint64_t v = (visited_ / kChargeBatch + 1) * kChargeBatch; v <= to; v += kChargeBatch) {
      if (auto r = work_(1, sidecars_.uncharged); !r) return r;
      sidecars_.uncharged = 0;
    }
    visited_ = to;
    return {};
  }

  // One locator's examination: the charge due, the limit, the count.
  Result<void> count_locator() {
    // Tested before the new locator is counted, so a full batch is charged only once another
    // locator follows it.
    if (locators_.uncharged == kChargeBatch) {
      if (auto r = work_(0, kChargeBatch); !r) return r;
      locators_.uncharged = 0;
    }
    // The limit is inclusive: a walk of exactly that many locators succeeds, and the next one
    // stops it.
    if (locators_.examined == locators_.limit) return stop_at_limit(0, locators_);
    ++locators_.examined;
    ++locators_.uncharged;
    return {};
  }

  Result<void> collect_exact_locator(std::span<const uint8_t> prefix, std::span<const uint8_t> key,
                                     std::span<const uint8_t> value) {
    // Counted before it is decoded, so a corrupt entry uses up the limit too.
    if (auto r = count_locator(); !r) return r;
    size_t position = prefix.size();
    auto sequence = store::decode_integer_key(key, position);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    // Sequence 0 is refused, and so are bytes left over after the sequence.
    if (*sequence == 0 || position != key.size()) return std::unexpected(Error::corrupt("exact vector locator key"));
    auto locator = decode_exact_vector_locator(value);
    if (!locator) return std::unexpected(std::move(locator.error()));
    // The rows of an index mostly share a few layouts: a pair resolved once
    // resolves the same way for every later locator of the walk.
    if (resolved_ != *locator) {
      auto ordinal = resolve_exact_vector_locator(db_, descriptor_.field, descriptor_.kind.dimension(), value);
      if (!ordinal) return std::unexpected(std::move(ordinal.error()));
      resolved_ = *locator;
    }
    // Locators arrive in key order, which keeps wanted_ ascending without a sort.
    wanted_.push_back({*sequence, locator->ordinal});
    return {};
  }

  Result<void> merge_exact_sidecar(std::span<const uint8_t> prefix, std::span<const uint8_t> key,
                                   std::span<const uint8_t> value) {
    // Every sidecar of the collection counts here, so the callback is reached even in long
    // stretches without a match. If 300 sidecars all match, the 256th triggers a charge of 255, as
    // it is not yet counted itself, and the walk's end charges the other 45.
    if (++visited_ % kChargeBatch == 0) {
      if (auto r = work_(1, sidecars_.uncharged); !r) return r;
      sidecars_.uncharged = 0;
    }
    size_t position = prefix.size();
    auto sequence = store::decode_integer_key(key, position);
    if (!sequence) return std::unexpected(std::move(sequence.error()));
    auto ordinal = store::decode_integer_key(key, position);
    if (!ordinal) return std::unexpected(std::move(ordinal.error()));
    if (*sequence == 0 || position != key.size()) return std::unexpected(Error::corrupt("exact vector sidecar key"));
    // All wanted rows are found; the remaining sidecars are still visited and their keys checked,
    // but their values are not.
    if (merged_ == wanted_.size()) return {};
    const Wanted& wanted = wanted_[merged_];
    // Both sides ascend, so a wanted row 5 can no longer turn up once sequence 7 is met. Sequence
    // 3 is passed over, and so is a sidecar of row 5 under another ordinal.
    if (wanted.sequence < *sequence) return std::unexpected(missing_sidecar());
    if (wanted.sequence > *sequence || wanted.ordinal != *ordinal) return {};
    // Only matches count against the limit; sidecars passed over above do not.
    if (sidecars_.examined == sidecars_.limit) return stop_at_limit(1, sidecars_);
    ++merged_;
    ++sidecars_.examined;
    ++sidecars_.uncharged;
    // The value is checked before its pointer is held, since scoring receives the bare pointer
    // without a length.
    if (auto r = check_exact_vector_sidecar(value, query_.size()); !r) return r;
    if (copy_ != nullptr) {
      copy_->scored.append(*sequence, value);
      // The number before this sidecar, hence the minus one, which a sweep adds back. It is
      // recorded only while the copy is whole.
      if (copy_->scored.whole()) copy_->walked_before.push_back(visited_ - 1);
    }
    held_views_.push_back(value.data());
    held_sequences_.push_back(*sequence);
    return {};
  }

  // Scores the sidecars held from the leaf in hand and offers them in walk
  // order: several are scored faster than one at a time, and nothing else
  // the walk does depends on their distances.
  void score_held() {
    distances_.resize(held_views_.size());
    // A sidecar given up above the top's bound would be refused by its
    // offer, the bound only falling as sidecars are admitted.
    const double bound = top_.admission_bound();
    exact_vector_distances(held_views_, query_, metric_, query_squared_norm_, distances_, bound, &screen_);
    for (size_t i = 0; i < held_views_.size(); ++i) {
      // A distance equal to the bound is still offered, and so is NaN, for which this comparison
      // is false.
      if (distances_[i] > bound) continue;
      const VectorCandidate candidate{distances_[i], {held_sequences_[i], {descriptor_.collection}}};
      // Filtered before the offer, so that rows up to the resume position never take one of the k
      // places.
      if (!resume_ || is_after_resume_position(candidate, *resume_)) top_.offer(candidate);
    }
  }

  Database& db_;
  const IndexDescriptor& descriptor_;
  // Widened to double once for all scoring. It must stay declared before screen_, which is built
  // from it.
  const std::vector<double> query_;
  const VectorMetric metric_;
  const double query_squared_norm_;
  const LaneScreen screen_;
  const std::optional<ResumePosition>& resume_;
  const WorkCallback& work_;
  VectorTopK top_;
  std::vector<Wanted> wanted_;
  // The last (layout, ordinal) a locator named that resolved.
  std::optional<ExactVectorLocator> resolved_;
  // Both the number of wanted rows matched and the place in wanted_ of the next one.
  size_t merged_ = 0;
  // Unlike sidecars_.examined, this includes sidecars that matched no wanted row.
  uint64_t visited_ = 0;
  WalkCount locators_;
  WalkCount sidecars_;
  // The copy the walks make, if any.
  ExactScanCopy* copy_ = nullptr;
  // The sidecars of the leaf in hand checked and waiting to be scored, and
  // scratch for scoring.
  std::vector<const uint8_t*> held_views_;
  // Runs parallel to held_views_ and distances_: the same place in each belongs to one sidecar.
  std::vector<uint64_t> held_sequences_;
  std::vector<double> distances_;
};

// The holder's own check, then the charge's arithmetic.
QueryResult<void> charge(run::BudgetMeter& meter, BudgetHolder holder, BudgetResource resource, uint64_t amount) {
  // The check comes before the addition, so a holder already stopped adds nothing to the meter.
  auto checked = holder == BudgetHolder::Interruptible ? meter.check() : meter.check_deadline();
  if (!checked) return checked;
  return meter.add(resource, amount);
}

template <typename T>
QueryResult<T> from_engine(Result<T> r) {
  if (!r) return std::unexpected(QueryError::from_engine(std::move(r.error())));
  // Decided at compile time, because a void result has no value to move out.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

Result<std::vector<VectorCandidate>> exact_vector_scan(Database& db, const IndexDescriptor& descriptor,
                                                       std::span<const float> query, VectorMetric metric,
                                                       double query_squared_norm, uint64_t k,
                                                       const std::optional<ResumePosition>& resume,
                                                       uint64_t locator_limit, uint64_t sidecar_limit,
                                                       const WorkCallback& work) {
  // Answered before the descriptor or the database is looked at, so k of 0 succeeds even where a
  // scan would be refused.
  if (k == 0) return std::vector<VectorCandidate>{};
  if (auto dimension = vector_index_dimension(descriptor, IndexFamily::ExactVector, kExactDescriptorRefusal);
      !dimension) {
    return std::unexpected(std::move(dimension.error()));
  }
  ExactScan scan(db, descriptor, query, metric, query_squared_norm, k, resume, work);
  if (db.poisoned()) return std::unexpected(Error::failed());
  return scan.run(locator_limit, sidecar_limit);
}

QueryResult<std::optional<double>> score_exact_candidate(Database& db, EntityId candidate,
                                                         const std::optional<ExactLocatorPosting>& posting,
                                                         const IndexDescriptor& descriptor,
                                                         std::span<const float> query, double query_squared_norm,
                                                         VectorMetric metric, run::BudgetMeter& meter,
                                                         BudgetHolder holder) {
  std::vector<uint8_t> locator;
  // A posting of this index already carries the locator and spares both the read and its charge;
  // one of another index is ignored.
  if (posting && posting->index == descriptor.id) {
    locator.assign(posting->locator.begin(), posting->locator.end());
  } else {
    if (auto r = charge(meter, holder, BudgetResource::VectorLocators, 1); !r) return std::unexpected(r.error());
    auto entry = from_engine(read_store_key(db, exact_vector_key(descriptor.id, candidate.sequence)));
    if (!entry) return std::unexpected(std::move(entry.error()));
    // No locator means the row is not in the index, which is no error; a locator whose sidecar is
    // absent is one, further down.
    if (!*entry) return std::nullopt;
    locator = std::move(**entry);
  }
  if (auto r = charge(meter, holder, BudgetResource::VectorSidecars, 1); !r) return std::unexpected(r.error());
  auto dimension = from_engine(vector_index_dimension(descriptor, IndexFamily::ExactVector, kExactDescriptorRefusal));
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  // Charged by lane, before the sidecar is read: a vector of 768 lanes adds 768.
  if (auto r = charge(meter, holder, BudgetResource::VectorLanes, *dimension); !r) return std::unexpected(r.error());
  auto ordinal = from_engine(resolve_exact_vector_locator(db, descriptor.field, *dimension, locator));
  if (!ordinal) return std::unexpected(std::move(ordinal.error()));
  auto sidecar = from_engine(
      read_store_key(db, catalog::vector_sidecar_key(candidate.collection.value, candidate.sequence, *ordinal)));
  if (!sidecar) return std::unexpected(std::move(sidecar.error()));
  if (!*sidecar) return std::unexpected(QueryError::from_engine(Error::missing_vector_sidecar()));
  // Other holders get a null probe, in keeping with charge, which gives them the deadline check
  // alone.
  const run::InterruptCheck* probe = holder == BudgetHolder::Interruptible ? meter.interrupt_check() : nullptr;
  auto scored = from_engine(
      exact_sidecar_candidate(candidate, **sidecar, *dimension, query, query_squared_norm, metric, probe));
  if (!scored) return std::unexpected(std::move(scored.error()));
  return scored->distance;
}

}  // namespace dravino::engine::index::vector
