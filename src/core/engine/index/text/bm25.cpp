/*
 * Computes the three parts of a BM25 score: a term's inverse document frequency, the average
 * document length, and the sum over a document's terms that uses both. Inputs that contradict each
 * other come back as Corrupt errors instead of a number.
 */
#include "core/engine/index/text/bm25.h"

#include <cmath>

namespace dravino::engine::index::text {

namespace {

constexpr double kK1 = 1.2;
constexpr double kK1PlusOne = 2.2;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;

const char* const kCannotScore = "text corpus statistics cannot score postings";

}  // namespace

Result<double> bm25_score(uint32_t document_length, std::span<const uint32_t> frequencies,
                          std::span<const double> idfs, double average_length) {
  if (frequencies.size() != idfs.size()) return std::unexpected(Error::corrupt(kCannotScore));
  const double dl = document_length;
  // A document of average length gives (0.75 + 0.25) x 1.2, so its norm is about 1.2.
  const double norm = ((dl * kB) / average_length + kOneMinusB) * kK1;
  double sum = 0.0;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    const uint32_t tf = frequencies[i];
    // One unsigned comparison covers both ends: a tf of 0 wraps to the largest value and fails,
    // while a tf equal to the length passes.
    if (tf - 1u >= document_length) return std::unexpected(Error::corrupt("text posting/statistics scoring bounds"));
    const double f = tf;
    sum += ((f * kK1PlusOne) * idfs[i]) / (norm + f);
  }
  // Written as a negation so that NaN fails too; empty lists fail with a sum of 0.
  if (!(std::isfinite(sum) && sum > 0.0)) return std::unexpected(Error::corrupt("non-finite text score"));
  return sum;
}

Result<double> bm25_idf(uint64_t documents, uint64_t document_frequency) {
  if (document_frequency > documents) {
    return std::unexpected(Error::corrupt("text document frequency exceeds the corpus"));
  }
  const double n = static_cast<double>(documents);
  const double df = static_cast<double>(document_frequency);
  return std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
}

Result<double> average_document_length(uint64_t documents, uint64_t tokens) {
  // A nonzero result here keeps bm25_score from dividing by zero.
  if (tokens == 0) return 1.0;
  if (documents == 0) return std::unexpected(Error::corrupt(kCannotScore));
  return static_cast<double>(tokens) / static_cast<double>(documents);
}

}  // namespace dravino::engine::index::text
