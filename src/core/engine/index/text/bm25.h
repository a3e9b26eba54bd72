// BM25 with k1 = 1.2 and b = 0.75 (BM25 version 1). Scores are fixed to
// the bit: IEEE double arithmetic in exactly the order written in bm25.cpp,
// the natural logarithm of the C library, no contraction into fused
// multiply-adds. Damage the inputs reveal is Corrupt.
#pragma once

#include <cstdint>
#include <span>

#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

// The sum over the terms of ((tf x 2.2) x idf) / (norm + tf), with norm =
// ((dl x 0.75) / avgdl + 0.25) x 1.2. Corrupt "text corpus statistics cannot
// score postings" when the lists differ in length, "text posting/statistics
// scoring bounds" for a tf of 0 or above dl, "non-finite text score" unless
// the sum is finite and above zero.
Result<double> bm25_score(uint32_t document_length, std::span<const uint32_t> frequencies,
                          std::span<const double> idfs, double average_length);

// ln(((N - df) + 0.5) / (df + 0.5) + 1.0), positive for every df <= N.
// Corrupt "text document frequency exceeds the corpus" for df > N.
Result<double> bm25_idf(uint64_t documents, uint64_t document_frequency);

// tokens / documents; 1.0 when there are no tokens (no document, or only
// texts without a token). Corrupt "text corpus statistics cannot score
// postings" for tokens without documents.
Result<double> average_document_length(uint64_t documents, uint64_t tokens);

}  // namespace dravino::engine::index::text
