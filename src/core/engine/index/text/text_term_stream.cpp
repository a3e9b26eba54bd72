/*
 * Merges two sorted sources of one term's postings, the packed segments and the single records,
 * into one ascending stream. Opening seeks both cursors once; from then on next refills whichever
 * side has run dry, takes the lower sequence and counts what it yields. The two refill steps do
 * nothing while their side still has a posting waiting, so next can call both on every round. The
 * yielded count is held against the expected one to expose statistics that disagree with the
 * postings.
 */
#include "core/engine/index/text/text_term_stream.h"

#include <algorithm>

#include "core/engine/index/text/text_records.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::index::text {

namespace {

using store::BudgetResource;
using run::QueryError;

}  // namespace

TextTermStream::TextTermStream(database::Database& db, uint64_t index, std::string_view term)
    : postings_(db),
      posting_prefix_(text_posting_prefix(index, term)),
      segments_(db),
      segment_prefix_(text_segment_prefix(index, term)),
      packed_(has_packed_text(db)) {
  // Without the feature the segment cursor is not sought, so the packed side has to count as
  // finished before the first step.
  segments_done_ = !packed_;
}

Result<void> TextTermStream::position(std::span<const uint8_t> posting_key, std::span<const uint8_t> segment_key) {
  if (packed_) {
    if (auto r = segments_.seek(segment_key); !r) return r;
  }
  return postings_.seek(posting_key);
}

Result<TextTermStream> TextTermStream::open(database::Database& db, uint64_t index, std::string_view term,
                                            uint64_t expected) {
  TextTermStream stream(db, index, term);
  stream.expected_ = expected;
  if (auto r = stream.position(stream.posting_prefix_, stream.segment_prefix_); !r) return store::failed_result(r);
  return stream;
}

Result<TextTermStream> TextTermStream::open_at(database::Database& db, uint64_t index, std::string_view term,
                                               uint64_t expected, uint64_t start) {
  TextTermStream stream(db, index, term);
  stream.expected_ = expected;
  // Seeking alone is not enough for segments: with start 50, the segment keyed 90 may hold 40, 50
  // and 90, and this bound makes segment_step skip the 40.
  stream.lower_bound_ = start;
  // Postings before the start are not counted here, so the total at the end may rightly be below
  // the expected one.
  stream.end_check_ = false;
  if (auto r = stream.position(text_posting_key(index, term, start), text_segment_key(index, term, start)); !r) {
    return store::failed_result(r);
  }
  return stream;
}

Result<void> TextTermStream::segment_step() {
  while (!segments_done_ && segment_next_ == segment_.size()) {
    auto entry = segments_.next();
    if (!entry) return store::failed_result(entry);
    // A key outside the prefix means the cursor has run past this term's segments.
    if (!*entry || !kernel::has_prefix((*entry)->key, segment_prefix_)) {
      segments_done_ = true;
      segment_.clear();
      segment_next_ = 0;
      return {};
    }
    auto last = decode_segment_record((*entry)->key, segment_prefix_.size(), (*entry)->value, segment_);
    if (!last) return store::failed_result(last);
    // A decoded segment has at least one posting, so front exists. The comparison uses the
    // untrimmed segment: after one ending at 90, the next must begin at 91 or later.
    if (previous_segment_last_ && *previous_segment_last_ >= segment_.front().sequence) {
      return std::unexpected(Error::corrupt("text segments overlap"));
    }
    previous_segment_last_ = *last;
    const auto first = std::lower_bound(segment_.begin(), segment_.end(), lower_bound_,
                                        [](const Posting& p, uint64_t s) { return p.sequence < s; });
    segment_next_ = static_cast<size_t>(first - segment_.begin());
  }
  return {};
}

Result<void> TextTermStream::posting_step() {
  if (pending_ || postings_done_) return {};
  auto entry = postings_.next();
  if (!entry) return store::failed_result(entry);
  if (!*entry || !kernel::has_prefix((*entry)->key, posting_prefix_)) {
    postings_done_ = true;
    return {};
  }
  auto sequence = decode_posting_key_sequence((*entry)->key, posting_prefix_.size());
  if (!sequence) return store::failed_result(sequence);
  if (previous_ && *sequence <= *previous_) return std::unexpected(Error::corrupt("text posting identity/order"));
  auto frequency = decode_text_posting((*entry)->value, packed_);
  if (!frequency) return store::failed_result(frequency);
  // A frequency of 0 is kept as pending, because next needs it to suppress the packed posting of
  // the same document.
  pending_ = Posting{*sequence, *frequency};
  previous_ = *sequence;
  return {};
}

run::QueryResult<std::optional<Posting>> TextTermStream::next(run::BudgetMeter& meter) {
  for (;;) {
    if (auto r = segment_step(); !r) return run::query_failure(std::move(r.error()));
    if (auto r = posting_step(); !r) return run::query_failure(std::move(r.error()));
    const bool packed_left = segment_next_ < segment_.size();
    if (!packed_left && !pending_) {
      if (auto r = meter.charge(BudgetResource::TextPostings, 1); !r) return std::unexpected(std::move(r.error()));
      if (end_check_ && yielded_ != expected_) {
        return run::query_failure(Error::corrupt("text posting count disagrees with term statistics"));
      }
      return std::nullopt;
    }
    Posting taken;
    // With packed (5, 1), (7, 2) and single (7, 0), (9, 3), the stream yields 5, drops both
    // records of 7, then yields 9: two live postings.
    if (packed_left && (!pending_ || segment_[segment_next_].sequence < pending_->sequence)) {
      taken = segment_[segment_next_++];
    } else {
      // The single posting decides over a packed one of the same document.
      if (packed_left && segment_[segment_next_].sequence == pending_->sequence) ++segment_next_;
      taken = *pending_;
      pending_.reset();
    }
    // Charged before the zero test, so a run of withdrawn postings also uses up budget.
    if (auto r = meter.charge(BudgetResource::TextPostings, 1); !r) return std::unexpected(std::move(r.error()));
    if (taken.frequency == 0) continue;
    // Fails at the first surplus posting rather than at the end; for a stream from open_at this is
    // the only check of the count.
    if (yielded_ == expected_) return run::query_failure(Error::corrupt("text posting count exceeds term statistics"));
    ++yielded_;
    return taken;
  }
}

}  // namespace dravino::engine::index::text
