// Driver of the BM25 comparison (bm25_scores.py). Each input line is
//   N T dl tf:df [tf:df ...]
// the corpus's documents and tokens, a document's length, and per query term
// (terms t0, t1, ... in byte order) its frequency in the document and its
// document frequency. The statistics are stored as an index holds them and
// prepared as a query prepares them; the line's answer is the score's bits
// as 16 hex digits, or "error: " and the refusal.
#include <bit>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/engine/index/text/bm25.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_query.h"
#include "core/engine/index/text/text_records.h"
#include "support/memory_tree.h"

namespace score_driver {

namespace {

using namespace dravino::engine::index::text;

constexpr uint64_t kIndex = 1;

std::string score_line(const std::string& line) {
  std::istringstream in(line);
  uint64_t documents = 0;
  uint64_t tokens = 0;
  uint32_t length = 0;
  in >> documents >> tokens >> length;
  dravino::testing::MemoryTree tree;
  tree.put(corpus_statistics_key(kIndex), CorpusStatistics{documents, tokens}.encode());
  std::vector<std::string> terms;
  std::vector<uint32_t> frequencies;
  std::string pair;
  while (in >> pair) {
    const auto colon = pair.find(':');
    const uint64_t df = std::stoull(pair.substr(colon + 1));
    terms.push_back("t" + std::to_string(terms.size()));
    frequencies.push_back(static_cast<uint32_t>(std::stoul(pair.substr(0, colon))));
    if (df > 0) tree.put(term_statistics_key(kIndex, terms.back()), encode_term_statistics(df));
  }
  auto weights = weigh_query_terms(tree, kIndex, terms);
  if (!weights) return "error: " + weights.error().message();
  auto score = bm25_score(length, frequencies, weights->idf, weights->average_document_length);
  if (!score) return "error: " + score.error().message();
  return fmt::format("{:016x}", std::bit_cast<uint64_t>(*score));
}

}  // namespace

int driver_main(int, char**) {
  std::string line;
  while (std::getline(std::cin, line)) std::cout << score_line(line) << '\n';
  return 0;
}

}  // namespace score_driver
