/*
 * Checks the reads that scoring makes: statistics, the frequency of a term in a document and the
 * length of a document. Frequencies and lengths can lie in single records or in packed ones
 * (segments and norm blocks); in point mode only single records are read, while in cursor mode a
 * single record decides over a packed one. Cursor mode keeps its place in a TextScoreState passed
 * from read to read, so the tests count the tree's seeks and gets as well as comparing answers.
 * The last test compares random layers with a plain map model.
 */
#include "core/engine/index/text/text_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "support/bytes.h"
#include "support/memory_tree.h"

namespace dravino::engine::index::text {
namespace {

using testing::from_hex;
using testing::MemoryTree;
using Frequencies = std::map<uint64_t, uint32_t>;

// Gives one string for three cases: a refusal, a value, or "none" for a record that is absent or
// hidden.
template <typename T>
std::string outcome(const Result<std::optional<T>>& r) {
  if (!r) return r.error().message();
  return *r ? std::to_string(**r) : "none";
}

// Writes an expected value in the same form as outcome, so that the two can be compared directly.
std::string shown(std::optional<uint32_t> v) { return v ? std::to_string(*v) : "none"; }

// Each map becomes one segment, stored under its last sequence. A seek from a candidate therefore
// lands on the first segment that can still hold it. The map also supplies the ascending order in
// which postings are appended.
void put_segments(MemoryTree& tree, uint64_t index, std::string_view term, const std::vector<Frequencies>& segments) {
  for (const Frequencies& postings : segments) {
    TextSegmentBuilder builder;
    for (const auto& [sequence, frequency] : postings) ASSERT_TRUE(builder.append(sequence, frequency));
    auto segment = builder.finish();
    tree.put(text_segment_key(index, term, segment->last_sequence), segment->bytes);
  }
}

// A push that enters a new block of 256 sequences hands back the block before it, and the last one
// must be taken with finish. All lengths of one block have to come in a single call, because a
// second call would store another record under the same block key and replace the first.
void put_blocks(MemoryTree& tree, uint64_t index, const Frequencies& lengths) {
  NormBlockBuilder builder;
  const auto put = [&](const EncodedBlock& block) { tree.put(text_norm_block_key(index, block.block), block.bytes); };
  for (const auto& [sequence, length] : lengths) {
    auto cut = builder.push(sequence, length);
    if (*cut) put(**cut);
  }
  if (!builder.empty()) put(*builder.finish());
}

// The two kinds differ when absent: an index must have its corpus record, so a missing one is an
// error, while a term without a record is just a term that no document holds. A stored frequency
// of zero is refused, as such a term should have no record.
TEST(TextReads, StatisticsRecords) {
  MemoryTree tree;
  EXPECT_EQ(read_corpus_statistics(tree, 7).error().message(), "missing text corpus statistics");
  tree.put(corpus_statistics_key(7), std::vector<uint8_t>(15, 0));
  EXPECT_EQ(read_corpus_statistics(tree, 7).error().message(), "text corpus statistics length");
  tree.put(corpus_statistics_key(7), CorpusStatistics{3, 12}.encode());
  EXPECT_EQ(read_corpus_statistics(tree, 7), (CorpusStatistics{3, 12}));

  EXPECT_EQ(outcome(read_term_statistics(tree, 7, "cat")), "none");
  tree.put(term_statistics_key(7, "cat"), encode_term_statistics(2));
  EXPECT_EQ(outcome(read_term_statistics(tree, 7, "cat")), "2");
  EXPECT_EQ(outcome(read_term_statistics(tree, 8, "cat")), "none");
  tree.put(term_statistics_key(7, "dog"), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(outcome(read_term_statistics(tree, 7, "dog")), "zero persisted document frequency");
}

// The false argument selects point mode. Sequence 7 exists only in packed form and so reads as
// "none". A zero frequency and an empty norm, which hide packed values in cursor mode, are errors
// here, as there is nothing beneath them to hide. A length of 0 is a real value.
TEST(TextReads, PointModeReadsSingleRecordsOnly) {
  MemoryTree tree;
  tree.put(text_posting_key(1, "a", 5), encode_text_posting(3));
  tree.put(text_posting_key(1, "a", 6), encode_text_posting(0));
  tree.put(text_posting_key(1, "a", 8), from_hex("00 01"));
  put_segments(tree, 1, "a", {{{7, 2}}});
  tree.put(text_norm_key(1, 5), encode_text_norm(0));
  tree.put(text_norm_key(1, 6), std::vector<uint8_t>{});
  put_blocks(tree, 1, {{7, 9}});
  TextScoreState state;
  const auto frequency = [&](uint64_t s) { return outcome(text_term_frequency(tree, 1, "a", s, false, state)); };
  const auto length = [&](uint64_t s) { return outcome(text_document_length(tree, 1, s, false, state)); };
  EXPECT_EQ(frequency(5), "3");
  EXPECT_EQ(frequency(6), "zero text posting frequency");
  EXPECT_EQ(frequency(7), "none");
  EXPECT_EQ(frequency(8), "text posting frequency length");
  EXPECT_EQ(length(5), "0");
  EXPECT_EQ(length(6), "text document length");
  EXPECT_EQ(length(7), "none");
  // Point mode leaves the shared state untouched and finds records by exact key, without a seek.
  EXPECT_TRUE(state.cursors.empty());
  EXPECT_FALSE(state.blocks.valid || state.norm.valid);
  EXPECT_EQ(tree.seeks, uint64_t{0});
}

// Sequences 5 and 300 come from packed records alone, and 301 has a posting but no length, so the
// two reads must not depend on each other. 302 and 5000 lie past every record.
TEST(TextReads, CursorModeLayersSingleRecordsOverPackedOnes) {
  MemoryTree tree;
  put_segments(tree, 1, "a", {{{5, 1}, {7, 2}, {9, 1}}, {{300, 4}, {301, 1}}});
  tree.put(text_posting_key(1, "a", 7), encode_text_posting(3));  // decides over the segment
  tree.put(text_posting_key(1, "a", 9), encode_text_posting(0));  // hides it
  tree.put(text_posting_key(1, "a", 20), encode_text_posting(6));  // only single
  put_blocks(tree, 1, {{5, 10}, {7, 11}, {9, 12}, {300, 13}});
  tree.put(text_norm_key(1, 7), encode_text_norm(30));
  // An empty value hides the packed length; a stored 0 could not do so, because 0 is a valid
  // length.
  tree.put(text_norm_key(1, 9), std::vector<uint8_t>{});
  tree.put(text_norm_key(1, 20), encode_text_norm(6));

  TextScoreState state;
  std::string frequencies;
  std::string lengths;
  // One state serves both reads, so moving the posting cursor must not disturb the place in the
  // norms.
  for (uint64_t s : {5, 7, 9, 20, 300, 301, 302, 5000}) {
    frequencies += outcome(text_term_frequency(tree, 1, "a", s, true, state)) + " ";
    lengths += outcome(text_document_length(tree, 1, s, true, state)) + " ";
  }
  EXPECT_EQ(frequencies, "1 3 none 6 4 1 none none ");
  EXPECT_EQ(lengths, "10 30 none 6 13 none none none ");
}

// A cursor has two parts, one over single postings and one over segments, each remembering the
// range that its last seek settled. A candidate inside that range is answered from memory, and one
// outside it costs that part a seek. The running counts below depend on the order of the reads.
TEST(TextReads, CursorModeSeeksOnlyWhenACandidatePassesWhatItFound) {
  MemoryTree tree;
  put_segments(tree, 1, "a", {{{5, 1}, {7, 2}, {9, 1}}, {{300, 4}}});
  tree.put(text_posting_key(1, "a", 5), encode_text_posting(2));
  tree.put(text_posting_key(1, "a", 100), encode_text_posting(5));
  TextScoreState state;
  const auto frequency = [&](uint64_t s) { return outcome(text_term_frequency(tree, 1, "a", s, true, state)); };

  // 5 is answered by its single posting; 9 passes it, so the posting part
  // seeks again (and finds 100), and the segment part loads the segment
  // that holds 9, with the window [9, 9].
  EXPECT_EQ(frequency(5), "2");
  EXPECT_EQ(frequency(9), "1");
  // One seek for 5, whose single posting makes the segment part unnecessary, and two for 9.
  EXPECT_EQ(tree.seeks, uint64_t{3});
  // Back to 7: both parts were sought beyond it, so both seek again; the
  // window becomes [7, 9] and 8 needs no seek.
  EXPECT_EQ(frequency(7), "2");
  EXPECT_EQ(tree.seeks, uint64_t{5});
  EXPECT_EQ(frequency(8), "none");
  // For 8 the posting part already knows that no single record lies between 7 and 100, and the
  // loaded segment holds 7 and 9 but not 8.
  EXPECT_EQ(tree.seeks, uint64_t{5});
  // Past the single posting at 100 and out of the window: both seek, and
  // the segment found answers up to 300.
  EXPECT_EQ(frequency(150), "none");
  EXPECT_EQ(frequency(300), "4");
  // Two more for 150; 300 lies within the window [150, 300] and adds none.
  EXPECT_EQ(tree.seeks, uint64_t{7});
  // Beyond the last segment the window runs to the end of the sequences:
  // no later read seeks again.
  EXPECT_EQ(frequency(301), "none");
  EXPECT_EQ(frequency(1000), "none");
  EXPECT_EQ(frequency(UINT64_MAX), "none");
  // Only the segment part seeks for 301, since the posting part found nothing beyond 150.
  EXPECT_EQ(tree.seeks, uint64_t{8});
  EXPECT_EQ(state.cursors.size(), size_t{1});
}

// The first 256 lengths fill block 1 completely, and 520 and 700 share block 2, so the two calls
// to put_blocks write different keys.
TEST(TextReads, NormBlockCacheReadsEachBlockOnce) {
  MemoryTree tree;
  Frequencies dense;
  for (uint64_t s = 256; s < 512; ++s) dense[s] = static_cast<uint32_t>(s);
  put_blocks(tree, 1, dense);
  put_blocks(tree, 1, {{520, 1}, {700, 2}});
  TextScoreState state;
  const auto length = [&](uint64_t s) { return outcome(norm_block_cache_get(state, tree, 1, s)); };
  EXPECT_EQ(length(256), "256");
  EXPECT_EQ(length(511), "511");
  // 256 and 511 are the first and last sequence of block 1, so a single get serves both.
  EXPECT_EQ(tree.gets, uint64_t{1});
  EXPECT_EQ(length(700), "2");
  EXPECT_EQ(length(600), "none");
  EXPECT_EQ(length(1), "none");  // a missing block lists nothing
  EXPECT_EQ(length(255), "none");
  // Blocks 1, 2 and 0 cost one get each. The absence of block 0 is remembered too, otherwise 255
  // would read it again after 1.
  EXPECT_EQ(tree.gets, uint64_t{3});
}

TEST(TextReads, IndexesSharingARunKeepTheirOwnAnswers) {
  // One run may read two text indexes through the same state: the same term
  // and the same sequence in each must answer from its own index.
  MemoryTree tree;
  for (uint64_t index : {1, 2}) {
    put_segments(tree, index, "a", {{{5, static_cast<uint32_t>(index)}}});
    put_blocks(tree, index, {{5, static_cast<uint32_t>(10 * index)}, {6, 1}});
    tree.put(text_norm_key(index, 6), encode_text_norm(static_cast<uint32_t>(20 * index)));
  }
  TextScoreState state;
  std::string answers;
  // The indexes alternate within each sequence, so every read follows one of the other index;
  // state remembered without its index would return the neighbour's value.
  for (uint64_t s : {5, 6}) {
    for (uint64_t index : {1, 2}) {
      answers += outcome(text_term_frequency(tree, index, "a", s, true, state)) + "/" +
                 outcome(text_document_length(tree, index, s, true, state)) + " ";
    }
  }
  // At sequence 6 neither index has a posting, and the single norms 20 and 40 win over the packed
  // length 1.
  EXPECT_EQ(answers, "1/10 2/20 none/20 none/40 ");
  // One cursor for each pair of index and term.
  EXPECT_EQ(state.cursors.size(), size_t{2});
}

// Each case plants one bad record where a read of sequence 5 must meet it. The extra 00 makes a
// key sort just after the key of 5, so a seek from 5 lands on it. The segment under key 6 is also
// the first at or after 5, but its postings end at 5. The read that does not touch the damage must
// still answer "none".
TEST(TextReads, CursorModeRefusesDamage) {
  struct Case {
    const char* name;
    std::function<void(MemoryTree&)> damage;
    const char* frequency;
    const char* length;
  };
  const Case cases[] = {
      {"posting key tail",
       [](MemoryTree& t) {
         auto key = text_posting_key(1, "a", 5);
         key.push_back(0);
         t.put(key, encode_text_posting(1));
       },
       "text posting identity/order", "none"},
      {"posting value", [](MemoryTree& t) { t.put(text_posting_key(1, "a", 5), from_hex("00 00 01")); },
       "text posting frequency length", "none"},
      {"segment key tail",
       [](MemoryTree& t) {
         auto key = text_segment_key(1, "a", 5);
         key.push_back(0);
         t.put(key, from_hex("01 01 05 05 01"));
       },
       "text segment key identity", "none"},
      {"segment key disagrees", [](MemoryTree& t) { t.put(text_segment_key(1, "a", 6), from_hex("01 01 05 05 01")); },
       "text segment key disagrees with its postings", "none"},
      {"segment bytes", [](MemoryTree& t) { t.put(text_segment_key(1, "a", 5), from_hex("01 01 05 00 01")); },
       "text segment sequences do not ascend", "none"},
      {"norm key tail",
       [](MemoryTree& t) {
         auto key = text_norm_key(1, 5);
         key.push_back(0);
         t.put(key, encode_text_norm(1));
       },
       "none", "text norm key identity"},
      {"norm value", [](MemoryTree& t) { t.put(text_norm_key(1, 5), from_hex("00 01")); }, "none",
       "text document length"},
      {"norm block", [](MemoryTree& t) { t.put(text_norm_block_key(1, 0), from_hex("01")); }, "none",
       "text norm block bitmap is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryTree tree;
    c.damage(tree);
    // A new state for each case keeps what was remembered from one tree from answering for the
    // next.
    TextScoreState state;
    EXPECT_EQ(outcome(text_term_frequency(tree, 1, "a", 5, true, state)), c.frequency);
    EXPECT_EQ(outcome(text_document_length(tree, 1, 5, true, state)), c.length);
  }
}

// Random single and packed records of two indexes and two terms; reads in
// random order through one state must give what the layering rule gives.
TEST(TextReads, CursorModeAgreesWithTheLayeringRuleInAnyOrder) {
  std::mt19937_64 rng(67);
  for (int round = 0; round < 20; ++round) {
    MemoryTree tree;
    // The model: a term's live frequencies are the packed ones with the single records applied,
    // and a length is empty where a single record hides it.
    std::map<std::pair<uint64_t, std::string>, Frequencies> expected_frequency;
    std::map<uint64_t, std::map<uint64_t, std::optional<uint32_t>>> expected_length;
    for (uint64_t index : {1, 2}) {
      // "a" is a prefix of "ab", so a seek that ran past the end of one term would land in the
      // other's records.
      for (const std::string term : {"a", "ab"}) {
        Frequencies packed;
        for (uint64_t s = 1; s < 1200; ++s) {
          if (rng() % 3 == 0) packed[s] = 1 + static_cast<uint32_t>(rng() % 4);
        }
        std::vector<Frequencies> segments(1);
        for (const auto& entry : packed) {
          // The bound is drawn anew for each posting, so a segment can be cut at any size from 1
          // to 60; one that grows past 60 is not cut again and takes all the rest. This gives both
          // short and long segments.
          if (segments.back().size() == 1 + rng() % 60) segments.emplace_back();
          segments.back().insert(entry);
        }
        put_segments(tree, index, term, segments);
        Frequencies& live = expected_frequency[{index, term}];
        live = packed;
        for (int i = 0; i < 200; ++i) {
          // Single records reach up to 1300 while packed ones end at 1199, so some lie over packed
          // values and some stand alone. A sequence drawn twice keeps the later record, in the
          // tree and in the model.
          const uint64_t s = 1 + rng() % 1300;
          const auto f = static_cast<uint32_t>(rng() % 3);
          tree.put(text_posting_key(index, term, s), encode_text_posting(f));
          // A zero frequency hides the packed posting, so the model drops the sequence; where
          // nothing was packed the erase does nothing.
          if (f == 0) {
            live.erase(s);
          } else {
            live[s] = f;
          }
        }
      }
      Frequencies blocks;
      for (uint64_t s = 1; s < 1200; ++s) {
        if (rng() % 2) blocks[s] = static_cast<uint32_t>(rng() % 50);
      }
      put_blocks(tree, index, blocks);
      auto& lengths = expected_length[index];
      for (const auto& [s, length] : blocks) lengths[s] = length;
      for (int i = 0; i < 200; ++i) {
        const uint64_t s = 1 + rng() % 1300;
        if (rng() % 2) {
          tree.put(text_norm_key(index, s), std::vector<uint8_t>{});
          // A hidden length and a sequence never stored both have to read as "none".
          lengths[s] = std::nullopt;
        } else {
          const auto length = static_cast<uint32_t>(rng() % 50);
          tree.put(text_norm_key(index, s), encode_text_norm(length));
          lengths[s] = length;
        }
      }
    }

    std::vector<uint64_t> order;
    for (uint64_t s = 1; s <= 1300; ++s) order.push_back(s);
    // Even rounds read in ascending order, as a scan would, and odd rounds jump back and forth,
    // which forces the cursors to seek backwards.
    if (round % 2) std::shuffle(order.begin(), order.end(), rng);
    // One state for the whole round: four posting cursors and the norms of two indexes are in use
    // together, and none may leak into another's answers.
    TextScoreState state;
    for (uint64_t s : order) {
      for (uint64_t index : {1, 2}) {
        for (const std::string term : {"a", "ab"}) {
          const Frequencies& live = expected_frequency[{index, term}];
          const auto want = live.contains(s) ? std::optional(live.at(s)) : std::nullopt;
          ASSERT_EQ(outcome(text_term_frequency(tree, index, term, s, true, state)), shown(want))
              << index << term << " " << s;
        }
        const auto& lengths = expected_length[index];
        const auto want = lengths.contains(s) ? lengths.at(s) : std::nullopt;
        ASSERT_EQ(outcome(text_document_length(tree, index, s, true, state)), shown(want)) << index << " " << s;
      }
    }
  }
}

}  // namespace
}  // namespace dravino::engine::index::text
