// The scoring state of one query run: forward cursors over the single and
// packed records of a text index, kept from candidate to candidate so that
// candidates arriving in ascending sequence order seek the tree only when
// they pass what the last seek found. Owned by the run, handed to every text
// read of every candidate (text_reads.h), never shared, released whole with
// the run. Its cursors are never reset between candidates; a candidate out
// of order only costs a fresh seek.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/index/text/norm_block.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_segment.h"

namespace dravino::engine::index::text {

// The one norm block last read, decoded.
struct NormBlockCache {
  bool valid = false;
  uint64_t index = 0;
  uint64_t block = 0;
  std::vector<NormEntry> entries;
};

// One (index, term) pair's reads: the single posting found at or after the
// last sought sequence, and the window of sequences that the decoded segment
// answers.
struct TermCursor {
  bool posting_found = false;
  uint64_t posting_sequence = 0;
  uint32_t posting_frequency = 0;  // 0 hides a packed posting
  std::string term;
  Key posting_prefix;
  Key segment_prefix;
  Key seek_key;
  std::vector<Posting> segment;
  uint64_t index = 0;
  uint64_t last_sought = 0;
  uint64_t window_start = 1;
  uint64_t window_end = 0;  // below the start: no window yet
  bool posting_valid = false;
};

// The single norm found at or after the last sought sequence.
struct NormCursor {
  enum class Found : uint32_t { Empty = 0, Length = 1, Nothing = 2 };

  uint64_t found_sequence = 0;
  Found found = Found::Nothing;
  uint32_t length = 0;
  uint64_t last_sought = 0;
  bool valid = false;
  uint64_t index = 0;
};

// The rank stage's lists for the candidate in hand, emptied per candidate.
struct CandidateScratch {
  std::vector<bool> matched;               // one per prepared term
  std::vector<uint32_t> frequencies;       // of the matched terms, in term order
  std::vector<double> idfs;                // of the matched terms, in term order
  std::vector<uint32_t> checked_frequencies;  // the re-analysis of its text
  std::string term;

  void clear() {
    matched.clear();
    frequencies.clear();
    idfs.clear();
    checked_frequencies.clear();
    term.clear();
  }
};

struct TextScoreState {
  NormBlockCache blocks;
  std::vector<TermCursor> cursors;  // appended on first use, found by a linear scan
  NormCursor norm;
  CandidateScratch candidate;
};

}  // namespace dravino::engine::index::text
