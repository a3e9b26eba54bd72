// The readers that feed BM25: corpus and term statistics, a document's
// length and a term's frequency in one document.
//
// In point mode (the database never had a packed text build) postings and
// norms exist only as single records and each read is one lookup. In cursor
// mode (the packed text feature is admitted) they also live in TextSegments
// and NormBlocks; a single record always decides over the packed one for its
// document, a single posting of frequency 0 and an empty single norm hide
// it, and reads go through the forward cursors of a TextScoreState. The
// caller tells the mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine/index/text/text_records.h"
#include "core/engine/index/text/text_score_state.h"
#include "core/engine/index/text/tree_reader.h"

namespace dravino::engine::index::text {

// Corrupt "missing text corpus statistics" when the record is absent.
Result<CorpusStatistics> read_corpus_statistics(TreeReader& tree, uint64_t index);

// The term's document frequency; none when no document holds the term.
Result<std::optional<uint64_t>> read_term_statistics(TreeReader& tree, uint64_t index, std::string_view term);

// The term's frequency in the document, or none. In cursor mode a single
// posting found at or after the sequence and the decoded segment's window
// answer later, greater sequences without a seek.
Result<std::optional<uint32_t>> text_term_frequency(TreeReader& tree, uint64_t index, std::string_view term,
                                                    uint64_t sequence, bool cursor_mode, TextScoreState& state);

// The document's length in tokens, or none. In cursor mode the single norm
// decides where there is one, else the document's norm block; the block is
// read on every call, so its damage never goes unnoticed.
Result<std::optional<uint32_t>> text_document_length(TreeReader& tree, uint64_t index, uint64_t sequence,
                                                     bool cursor_mode, TextScoreState& state);

// The document's length as its norm block lists it, through the state's
// one-block cache; an absent block lists nothing.
Result<std::optional<uint32_t>> norm_block_cache_get(TextScoreState& state, TreeReader& tree, uint64_t index,
                                                     uint64_t sequence);

}  // namespace dravino::engine::index::text
