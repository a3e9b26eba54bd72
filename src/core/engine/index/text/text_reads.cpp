/*
 * Reads the statistics, term frequencies and document lengths that scoring needs. Point mode looks
 * up a single record per read, while cursor mode combines single records with packed segments and
 * norm blocks. Cursor reads keep their last findings in the TextScoreState: one cursor per index
 * and term, one norm cursor and one cached block, so ascending sequences need few seeks. Nothing
 * here notices a change in the tree, so a state must stay with one tree whose contents do not
 * change meanwhile.
 */
#include "core/engine/index/text/text_reads.h"

#include <algorithm>
#include <limits>

#include "core/engine/store/integer_key.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::index::text {

namespace {

namespace tag = catalog::tag;
using Found = NormCursor::Found;

// Searches the cursors linearly and adds one on the first use of an index and term, building both
// prefixes once. A new cursor has no sequence sought yet, so its first read has to seek.
TermCursor& term_cursor(TextScoreState& state, uint64_t index, std::string_view term) {
  for (TermCursor& c : state.cursors) {
    if (c.index == index && c.term == term) return c;
  }
  TermCursor& c = state.cursors.emplace_back();
  c.index = index;
  c.term = term;
  c.posting_prefix = text_posting_prefix(index, term);
  c.segment_prefix = text_segment_prefix(index, term);
  return c;
}

void set_seek_key(Key& seek_key, const Key& prefix, uint64_t sequence) {
  seek_key.assign(prefix.begin(), prefix.end());
  store::push_integer_key(seek_key, sequence);
}

// Finds the first single posting of the term at or after the sequence.
Result<void> seek_posting(TreeReader& tree, TermCursor& c, uint64_t sequence) {
  // Stays false until the record is fully decoded, so after a failure the next read seeks again
  // instead of trusting a half-filled cursor.
  c.posting_valid = false;
  c.posting_found = false;
  c.last_sought = sequence;
  set_seek_key(c.seek_key, c.posting_prefix, sequence);
  auto entry = tree.first_at(c.seek_key);
  if (!entry) return store::failed_result(entry);
  // The first entry at or after the key may belong to another term or key space, so the prefix
  // decides. Without a match the cursor is still valid and records that no posting follows.
  if (*entry && kernel::has_prefix((*entry)->key, c.posting_prefix)) {
    auto found = decode_posting_key_sequence((*entry)->key, c.posting_prefix.size());
    if (!found) return store::failed_result(found);
    auto frequency = decode_text_posting((*entry)->value, true);
    if (!frequency) return store::failed_result(frequency);
    c.posting_found = true;
    c.posting_sequence = *found;
    c.posting_frequency = *frequency;
  }
  c.posting_valid = true;
  return {};
}

// Loads the first segment of the term that can hold the sequence: the window
// then runs from the sequence to the segment's last one. Without such a
// segment the window runs to the end, so no greater sequence seeks again.
Result<void> seek_segment(TreeReader& tree, TermCursor& c, uint64_t sequence) {
  // The window 1 to 0 contains no sequence, so if the seek or decoding fails, the next read that
  // needs the segment has to load it again.
  c.segment.clear();
  c.window_start = 1;
  c.window_end = 0;
  // Segment keys end with their last sequence. With segments ending at 100 and 200, a seek for 150
  // lands on the second and sets the window 150 to 200. It cannot start lower, because sequences
  // up to 100 belong to the earlier segment.
  set_seek_key(c.seek_key, c.segment_prefix, sequence);
  auto entry = tree.first_at(c.seek_key);
  if (!entry) return store::failed_result(entry);
  if (!*entry || !kernel::has_prefix((*entry)->key, c.segment_prefix)) {
    c.window_start = sequence;
    c.window_end = std::numeric_limits<uint64_t>::max();
    return {};
  }
  auto last = decode_segment_record((*entry)->key, c.segment_prefix.size(), (*entry)->value, c.segment);
  if (!last) return store::failed_result(last);
  c.window_start = sequence;
  c.window_end = *last;
  return {};
}

Result<std::optional<uint32_t>> cursor_term_frequency(TreeReader& tree, TermCursor& c, uint64_t sequence) {
  // A posting found at 40 after seeking 10 answers for 10 to 40: 40 has it and the others have no
  // single posting. Both 9 and 41 seek again. If nothing was found, every sequence from 10 on is
  // answered without a seek.
  if (!c.posting_valid || sequence < c.last_sought || (c.posting_found && c.posting_sequence < sequence)) {
    if (auto r = seek_posting(tree, c, sequence); !r) return store::failed_result(r);
  }
  // The single posting is tested before the segment, since it overrides the packed one; frequency
  // 0 returns none here, so the withdrawn packed posting is not consulted.
  if (c.posting_found && c.posting_sequence == sequence) {
    if (c.posting_frequency == 0) return std::nullopt;
    return c.posting_frequency;
  }
  if (sequence < c.window_start || sequence > c.window_end) {
    if (auto r = seek_segment(tree, c, sequence); !r) return store::failed_result(r);
  }
  // The binary search relies on postings in ascending sequence order. An empty segment, as left
  // when no segment follows, gives none.
  const auto it = std::lower_bound(c.segment.begin(), c.segment.end(), sequence,
                                   [](const Posting& p, uint64_t s) { return p.sequence < s; });
  if (it != c.segment.end() && it->sequence == sequence) return it->frequency;
  return std::nullopt;
}

// Finds the first single norm at or after the sequence.
Result<void> seek_norm(TreeReader& tree, NormCursor& n, uint64_t index, uint64_t sequence) {
  // One norm cursor serves all indexes, so the index is stored with it and a read for a different
  // one seeks again.
  n.valid = false;
  n.found = Found::Nothing;
  n.index = index;
  n.last_sought = sequence;
  const Key prefix = text_key_prefix(tag::TEXT_NORM, index);
  auto entry = tree.first_at(text_norm_key(index, sequence));
  if (!entry) return store::failed_result(entry);
  if (*entry && kernel::has_prefix((*entry)->key, prefix)) {
    auto found = decode_norm_key_sequence((*entry)->key, prefix.size());
    if (!found) return store::failed_result(found);
    auto length = decode_text_norm((*entry)->value, true);
    if (!length) return store::failed_result(length);
    n.found_sequence = *found;
    // Empty and Nothing must stay apart: Empty hides the length in the norm block, while Nothing
    // lets the block answer.
    n.found = *length ? Found::Length : Found::Empty;
    n.length = length->value_or(0);
  }
  n.valid = true;
  return {};
}

}  // namespace

Result<CorpusStatistics> read_corpus_statistics(TreeReader& tree, uint64_t index) {
  auto value = tree.get(corpus_statistics_key(index));
  if (!value) return store::failed_result(value);
  if (!*value) return std::unexpected(CorpusStatistics::missing());
  return CorpusStatistics::decode(**value);
}

Result<std::optional<uint64_t>> read_term_statistics(TreeReader& tree, uint64_t index, std::string_view term) {
  auto value = tree.get(term_statistics_key(index, term));
  if (!value) return store::failed_result(value);
  // Absence is a normal answer here, unlike missing corpus statistics; weigh_query_terms counts it
  // as zero documents.
  if (!*value) return std::nullopt;
  return decode_term_statistics(**value);
}

Result<std::optional<uint32_t>> text_term_frequency(TreeReader& tree, uint64_t index, std::string_view term,
                                                    uint64_t sequence, bool cursor_mode, TextScoreState& state) {
  if (cursor_mode) return cursor_term_frequency(tree, term_cursor(state, index, term), sequence);
  auto value = tree.get(text_posting_key(index, term, sequence));
  if (!value) return store::failed_result(value);
  if (!*value) return std::nullopt;
  return decode_text_posting(**value, false);
}

Result<std::optional<uint32_t>> text_document_length(TreeReader& tree, uint64_t index, uint64_t sequence,
                                                     bool cursor_mode, TextScoreState& state) {
  if (!cursor_mode) {
    auto value = tree.get(text_norm_key(index, sequence));
    if (!value) return store::failed_result(value);
    if (!*value) return std::nullopt;
    return decode_document_length(**value, false);
  }
  NormCursor& n = state.norm;
  if (!n.valid || n.index != index || sequence < n.last_sought ||
      (n.found != Found::Nothing && n.found_sequence < sequence)) {
    if (auto r = seek_norm(tree, n, index, sequence); !r) return store::failed_result(r);
  }
  // Comes before the single norm is consulted, so a damaged block is reported even where its
  // length would be overridden. If the block lists 12, a single norm of 9 gives 9, an empty one
  // gives none, and without a single norm the result is 12.
  auto from_block = norm_block_cache_get(state, tree, index, sequence);
  if (!from_block) return from_block;
  if (n.found != Found::Nothing && n.found_sequence == sequence) {
    if (n.found == Found::Empty) return std::nullopt;
    return n.length;
  }
  return from_block;
}

Result<std::optional<uint32_t>> norm_block_cache_get(TextScoreState& state, TreeReader& tree, uint64_t index,
                                                     uint64_t sequence) {
  NormBlockCache& cache = state.blocks;
  const uint64_t block = norm_block_of(sequence);
  const uint64_t position = norm_block_position(sequence);
  if (!cache.valid || cache.index != index || cache.block != block) {
    // Invalidated before the read, so a failed lookup or decode is not taken for a cached block.
    // An absent block is cached as an empty list, which spares further lookups for its other
    // documents.
    cache.valid = false;
    cache.entries.clear();
    auto value = tree.get(text_norm_block_key(index, block));
    if (!value) return store::failed_result(value);
    if (*value) {
      if (auto r = decode_norm_block(**value, cache.entries); !r) return store::failed_result(r);
    }
    cache.valid = true;
    cache.index = index;
    cache.block = block;
  }
  const auto& entries = cache.entries;
  // A block that holds every document from position 0 answers by index.
  if (position < entries.size() && entries[position].position == position) return entries[position].length;
  // Needed once documents are missing from the block. With positions 0, 2, 3, entry 2 holds
  // position 3, so position 2 is found by the search at entry 1.
  const auto it = std::lower_bound(entries.begin(), entries.end(), position,
                                   [](const NormEntry& e, uint64_t p) { return e.position < p; });
  if (it != entries.end() && it->position == position) return it->length;
  return std::nullopt;
}

}  // namespace dravino::engine::index::text
