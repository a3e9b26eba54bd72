// TextTermStream: the live postings of one term of one text index, as
// (sequence, frequency) in ascending sequence order. It merges the term's
// packed segments with its single postings, lets a single posting decide over
// a packed one of the same document, passes over those that a frequency of 0
// withdraws, and charges one TextPostings for every posting it reads and one
// for the end. A stream opened from the start also requires, at its end, as
// many live postings as the term's document frequency, so an index whose
// statistics disagree with its postings fails the query instead of ranking
// wrongly.
//
// The text driver opens one stream per query term; the index cursors step
// several streams together. Sequences strictly ascend, every frequency is at
// least 1, and the end is given once; after it, next is not called again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_segment.h"
#include "core/engine/run/budget_meter.h"
#include "core/engine/run/query_error.h"

namespace dravino::engine::index::text {

class TextTermStream {
 public:
  // Before the term's first posting; the end requires `expected` live
  // postings (0 for a term without term statistics). Failed for a poisoned
  // Database; the store's failures as engine errors.
  static Result<TextTermStream> open(database::Database& db, uint64_t index, std::string_view term, uint64_t expected);
  // Only the postings at or after `start`, for a query resumed there; more
  // than `expected` live postings still fail, but the end is not checked
  // against the count.
  static Result<TextTermStream> open_at(database::Database& db, uint64_t index, std::string_view term,
                                        uint64_t expected, uint64_t start);

  // The next live posting, or none at the end. Every read, and the end, runs
  // the meter's check and charges one TextPostings before anything else.
  run::QueryResult<std::optional<Posting>> next(run::BudgetMeter& meter);

  // Refills of the two parts, for next: a loaded segment with postings left
  // to merge, and one single posting read ahead.
  Result<void> segment_step();
  Result<void> posting_step();

 private:
  TextTermStream(database::Database& db, uint64_t index, std::string_view term);
  Result<void> position(std::span<const uint8_t> posting_key, std::span<const uint8_t> segment_key);

  // The single part.
  DatabaseTree postings_;
  Key posting_prefix_;
  std::optional<Posting> pending_;
  std::optional<uint64_t> previous_;
  bool postings_done_ = false;

  // The packed part; done from the start without the packed text feature.
  DatabaseTree segments_;
  Key segment_prefix_;
  std::vector<Posting> segment_;
  size_t segment_next_ = 0;
  std::optional<uint64_t> previous_segment_last_;
  uint64_t lower_bound_ = 0;
  bool segments_done_ = false;

  bool packed_ = false;
  uint64_t expected_ = 0;
  uint64_t yielded_ = 0;
  bool end_check_ = true;
};

}  // namespace dravino::engine::index::text
