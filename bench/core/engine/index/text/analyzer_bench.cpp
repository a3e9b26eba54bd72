// Analyzer throughput on ASCII and on mixed-script text, for each of its
// three forms. Texts are about 60 KB (under the 64 KiB limit) or 1 KB, made
// from a fixed vocabulary with a fixed seed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/engine/index/text/analyzer.h"

namespace analyzer_bench {

using namespace dravino::engine;
using index::text::TermInterner;

// Some entries carry punctuation or digits inside the word (B-tree, don't, stop_now, 3.14), so the
// ASCII text is more than plain letters. Changing, adding or reordering entries changes the
// generated texts, since words are picked by index.
const std::vector<std::string> kAsciiWords = {
    "The",     "quick",  "brown",    "fox",     "jumps",  "over",   "lazy",     "dog",      "database",
    "index",   "query",  "Storage",  "engine",  "page",   "write",  "ahead",    "log",      "snapshot",
    "reader",  "writer", "tree",     "B-tree",  "cursor", "budget", "deadline", "analyzer", "token",
    "term",    "2024",   "3.14",     "don't",   "stop_now", "HTTP",  "JSON",    "vector",   "spatial"};

const std::vector<std::string> kMixedWords = {
    "Straße",   "café",      "naïve",    "ΟΔΟΣ",      "λόγος",     "Москва",   "книга",    "東京都",
    "データ",   "検索",      "서울",     "데이터",    "القاهرة",   "كتاب",     "हिन्दी",    "שלום",
    "İstanbul", "ẞ",         "Kelvin",   "٣١٤",       "Ⅻ",         "Ⓐⓑ",       "🙂",       "—",
    "index",    "query",     "2024",     "naïveté",   "Ελλάδα",    "Україна",  "北京",     "中文"};

// The standard fixes the output of mt19937, and a plain modulo avoids library-dependent
// distributions, so a seed gives the same text everywhere. Sizes are in bytes, not characters.
std::string make_text(const std::vector<std::string>& words, size_t target, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text;
  while (true) {
    const std::string& w = words[rng() % words.size()];
    const char* sep = (rng() % 9 == 0) ? ", " : " ";
    // The 2 leaves room for the longer separator, so the text never exceeds the target: at 990
    // bytes of 1000 an 8-byte word still fits, and a 9-byte word ends the text.
    if (text.size() + w.size() + 2 > target) break;
    text += w;
    text += sep;
  }
  return text;
}

const std::string& text_for(int which) {
  // Built once, on the first call, which each benchmark makes before its timed loop. The order
  // must match the names in set_label.
  static const std::string texts[] = {make_text(kAsciiWords, 60000, 1), make_text(kMixedWords, 60000, 2),
                                      make_text(kAsciiWords, 1000, 3), make_text(kMixedWords, 1000, 4)};
  return texts[which];
}

void set_label(benchmark::State& state, int which) {
  static const char* names[] = {"ascii 60KB", "mixed 60KB", "ascii 1KB", "mixed 1KB"};
  state.SetLabel(names[which]);
  // Called after the loop, when iterations() holds the final count.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_for(which).size()));
}

void BM_AnalyzeText(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = text_for(which);
  for (auto _ : state) {
    auto r = index::text::analyze_text(text);
    benchmark::DoNotOptimize(r);
  }
  set_label(state, which);
}

void BM_TokenizeText(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = text_for(which);
  // One interner serves every iteration, so later passes present it with terms it has already been
  // given.
  TermInterner interner;
  for (auto _ : state) {
    auto r = index::text::tokenize_text(interner, text);
    benchmark::DoNotOptimize(r);
  }
  set_label(state, which);
}

void BM_AnalyzeChecked(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::string& text = text_for(which);
  // The first two words occur in both vocabularies, the third only in the mixed one.
  const std::vector<std::string> terms = {"query", "index", "東京都"};
  const std::vector<std::string> phrase = {"query", "index"};
  const std::vector<uint64_t> table = {0, 0};
  std::vector<uint32_t> freqs;
  std::string scratch;
  for (auto _ : state) {
    // A fresh meter for each pass keeps budget use from adding up across iterations; building it
    // is part of the measured time.
    run::BudgetMeter meter{run::QueryBudget{}};
    auto r = index::text::analyze_checked(text, {terms, phrase, table}, freqs, scratch, meter);
    benchmark::DoNotOptimize(r);
  }
  set_label(state, which);
}

// DenseRange includes both ends, so 0 to 3 covers the four texts.
BENCHMARK(BM_AnalyzeText)->DenseRange(0, 3);
BENCHMARK(BM_TokenizeText)->DenseRange(0, 3);
BENCHMARK(BM_AnalyzeChecked)->DenseRange(0, 3);

}  // namespace analyzer_bench
