/*
 * Checks a text index against the rows of its collection, and lists its records as readable text.
 * The check decodes and analyses the rows to get the expected lengths, postings and corpus counts,
 * then compares them with what the index's own readers return: first the norms, then each term's
 * stream, then the corpus totals. The documents and terms compared are those the rows give
 * together with those the index's keys name, so leftovers in the index are found as well as gaps.
 * Both functions go through the same walk over a key prefix.
 */
#include "support/text_index_check.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "core/engine/catalog/key_space.h"
#include "core/engine/database/dense_row_json.h"
#include "core/engine/index/text/analyzer.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/norm_block.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_reads.h"
#include "core/engine/index/text/text_term_stream.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/integer_key.h"
#include "core/engine/store/pagewal/prefix_walk.h"

namespace dravino::testing {

namespace {

namespace tag = engine::catalog::tag;
using namespace engine::index::text;
using engine::database::Database;

// The term that a key of a key space of terms names after `prefix`.
std::string term_of(std::span<const uint8_t> key, size_t prefix) {
  // The term ends at the first zero byte or at the end of the key, so this reads keys that carry a
  // number after the term as well as keys that end with it.
  std::string term;
  for (size_t i = prefix; i < key.size() && key[i] != 0; ++i) term.push_back(static_cast<char>(key[i]));
  return term;
}

// Hands every entry under the prefix to `visit`, which answers "" to go on
// or why it stops.
// The walk reads the store itself, so that it also shows what a poisoned
// Database wrote before it failed.
template <typename Visit>
std::string walk(Database& db, const Key& prefix, Visit visit) {
  using engine::store::pagewal::Walk;
  using engine::store::pagewal::walk_prefix;
  std::string why;
  // A reason from the visitor stops the walk at that entry and becomes the result, while a store
  // error takes precedence over it. An empty result therefore means that the walk reached the end
  // of the prefix.
  auto walked = walk_prefix(db.store(), prefix, [&](const kernel::EntryView& entry) -> engine::Result<Walk> {
    why = visit(entry);
    return why.empty() ? Walk::Continue : Walk::Stop;
  });
  if (!walked) return walked.error().display();
  return why;
}

}  // namespace

std::string text_index_disagreement(Database& db, uint64_t index) {
  auto descriptor = db.index_descriptor(index);
  if (!descriptor) return descriptor.error().display();

  // What the rows say.
  std::map<uint64_t, AnalyzedText> texts;
  // Term to sequence to frequency. The inner map has the same type as the live postings gathered
  // from a stream below, so the two can be compared directly.
  std::map<std::string, std::map<uint64_t, uint32_t>> postings;
  uint64_t tokens = 0;
  const auto rows = engine::catalog::keyspace_prefix(tag::ROW, descriptor->collection);
  std::string failure = walk(db, rows, [&](const kernel::EntryView& entry) -> std::string {
    auto id = engine::catalog::decode_row_key(entry.key);
    auto header = engine::store::read_row_header(entry.value);
    if (!id || !header) return "row does not decode";
    auto layout = db.layout(*header);
    if (!layout) return layout.error().display();
    auto row = engine::database::decode_dense_row_json(db.store(), **layout, *id, entry.value, false, nullptr);
    if (!row) return row.error().display();
    auto text = indexed_text_of(row->document, descriptor->field);
    if (!text) return text.error().display();
    // A row without indexed text adds nothing, so the later steps expect neither a length nor a
    // posting for it.
    if (!*text) return "";
    for (const auto& [term, frequency] : (*text)->terms) postings[term][id->sequence] = frequency;
    tokens += (*text)->token_count;
    // This comes last because it moves the text away, and the terms and the token count must be
    // read before that.
    texts.emplace(id->sequence, std::move(**text));
    return "";
  });
  if (!failure.empty()) return "rows: " + failure;

  // Every document the index may give a length: the rows, and every
  // sequence a single norm or a norm block names.
  std::set<uint64_t> named;
  for (const auto& [sequence, text] : texts) named.insert(sequence);
  const Key norms = text_key_prefix(tag::TEXT_NORM, index);
  failure = walk(db, norms, [&](const kernel::EntryView& entry) -> std::string {
    size_t at = norms.size();
    auto sequence = engine::store::decode_integer_key(entry.key, at);
    if (!sequence) return "norm key does not decode";
    named.insert(*sequence);
    return "";
  });
  const Key blocks = text_key_prefix(tag::TEXT_NORM_BLOCK, index);
  // This walk runs even if the one before it failed, and appending keeps the earlier message.
  failure += walk(db, blocks, [&](const kernel::EntryView& entry) -> std::string {
    size_t at = blocks.size();
    auto block = engine::store::decode_integer_key(entry.key, at);
    std::vector<NormEntry> lengths;
    if (!block || !decode_norm_block(entry.value, lengths)) return "norm block does not decode";
    // A block's number times the span gives its first sequence. With a span of 256, block 1 and
    // position 44 name sequence 1 * 256 + 44 = 300.
    for (const NormEntry& e : lengths) named.insert(*block * kNormBlockSpan + e.position);
    return "";
  });
  if (!failure.empty()) return "norms: " + failure;
  for (const uint64_t sequence : named) {
    auto norm = TextIndex::read_document_norm(db, index, sequence);
    if (!norm) return fmt::format("norm of {}: {}", sequence, norm.error().display());
    const auto text = texts.find(sequence);
    if (text == texts.end()) {
      // A norm record may still name a sequence that has no text now; only a length that reads as
      // present is a disagreement.
      if (norm->present) return fmt::format("document {} without text has a length", sequence);
    } else if (!norm->present || norm->length != text->second.token_count) {
      return fmt::format("document {} has length {} for {} tokens", sequence,
                         norm->present ? std::to_string(norm->length) : "none", text->second.token_count);
    }
  }

  // Every term the index names in any key space of terms.
  std::set<std::string> terms;
  for (const auto& [term, documents] : postings) terms.insert(term);
  // Terms found only in the index must be visited too, because they have to turn out to have no
  // live postings.
  for (const uint8_t space : {tag::TEXT_POSTING, tag::TEXT_TERM_STATS, tag::TEXT_SEGMENT}) {
    const Key prefix = text_key_prefix(space, index);
    failure += walk(db, prefix, [&](const kernel::EntryView& entry) -> std::string {
      terms.insert(term_of(entry.key, prefix.size()));
      return "";
    });
  }
  if (!failure.empty()) return "terms: " + failure;
  DatabaseTree tree(db);
  // Read before the terms, since the document count is the upper limit for the document frequency
  // of each of them.
  auto corpus = read_corpus_statistics(tree, index);
  if (!corpus) return corpus.error().display();
  for (const std::string& term : terms) {
    auto df = read_term_statistics(tree, index, term);
    if (!df) return fmt::format("statistics of {}: {}", term, df.error().display());
    // A term without a statistics record counts as being in 0 documents, both here and when its
    // stream is opened.
    if (df->value_or(0) > corpus->documents) return fmt::format("{} is in more documents than the corpus", term);
    auto stream = TextTermStream::open(db, index, term, df->value_or(0));
    if (!stream) return stream.error().display();
    // Each term gets a fresh meter with a default budget, so the work spent on one term is not
    // charged to the next.
    engine::run::BudgetMeter meter{engine::run::QueryBudget{}};
    std::map<uint64_t, uint32_t> live;
    for (;;) {
      auto posting = stream->next(meter);
      if (!posting) return fmt::format("postings of {}: {}", term, posting.error().display());
      if (!*posting) break;
      live[(*posting)->sequence] = (*posting)->frequency;
    }
    const auto want = postings.find(term);
    // A term that no row holds is compared with an empty map. One comparison thus covers lost
    // postings, extra ones and wrong frequencies: rows giving 5:2 and 7:1 disagree with a stream
    // that yields only 5:2.
    if (live != (want == postings.end() ? std::map<uint64_t, uint32_t>{} : want->second)) {
      return fmt::format("postings of {} disagree with the rows", term);
    }
  }
  // The totals are held against the counts taken from the rows: two documents of 3 and 4 tokens
  // require the pair (2, 7).
  if (corpus->documents != texts.size() || corpus->tokens != tokens) {
    return fmt::format("corpus ({}, {}) for ({}, {})", corpus->documents, corpus->tokens, texts.size(), tokens);
  }
  return "";
}

std::map<std::string, std::string> text_index_records(Database& db, uint64_t index) {
  std::map<std::string, std::string> out;
  const auto number_after = [](std::span<const uint8_t> key, size_t at) {
    auto n = engine::store::decode_integer_key(key, at);
    return n ? std::to_string(*n) : std::string("?");
  };
  // Folds the bytes in with the highest first, so 0, 0, 1, 44 gives 1 * 256 + 44 = 300. Nothing
  // here checks the length, so a caller must first make sure that the value holds at + width
  // bytes.
  const auto big_endian = [](std::span<const uint8_t> value, size_t at, size_t width) {
    uint64_t n = 0;
    for (size_t i = 0; i < width; ++i) n = n << 8 | value[at + i];
    return std::to_string(n);
  };
  // Each character is the tag byte of one key space and also the first letter of the names of its
  // records.
  const std::string spaces = "uvwxz{";
  for (const char space : spaces) {
    const Key prefix = text_key_prefix(static_cast<uint8_t>(space), index);
    walk(db, prefix, [&](const kernel::EntryView& entry) -> std::string {
      const auto& key = entry.key;
      const auto& value = entry.value;
      std::string name(1, space);
      // Stays as it is unless the value has the size or the form that its key space calls for.
      std::string shown = "?";
      const std::string term = term_of(key, prefix.size());
      // Steps over the term and the zero byte that closes it: for the term "cat" this is 4 bytes
      // past the prefix. Only the spaces with a number behind the term use it.
      const size_t after_term = prefix.size() + term.size() + 1;
      switch (space) {
        case 'u':
          name += " " + term + " " + number_after(key, after_term);
          if (value.size() == 4) shown = big_endian(value, 0, 4);
          break;
        case 'v':
          name += " " + number_after(key, prefix.size());
          if (value.size() == 4) shown = big_endian(value, 0, 4);
          // An empty value is a valid record in this space, so it gets a word of its own to tell
          // it from a value of the wrong size.
          if (value.empty()) shown = "empty";
          break;
        case 'w':
          name += " " + term;
          if (value.size() == 8) shown = big_endian(value, 0, 8);
          break;
        case 'x':
          if (value.size() == 16) shown = big_endian(value, 0, 8) + " " + big_endian(value, 8, 8);
          break;
        case 'z': {
          name += " " + term + " " + number_after(key, after_term);
          std::vector<Posting> postings;
          if (decode_text_segment(value, postings)) {
            shown.clear();
            for (const Posting& p : postings) {
              shown += fmt::format("{}{}:{}", shown.empty() ? "" : " ", p.sequence, p.frequency);
            }
          }
          break;
        }
        // The key holds only the block number and the value only positions, so both are needed to
        // show the sequences.
        case '{': {
          size_t at = prefix.size();
          auto block = engine::store::decode_integer_key(key, at);
          name += " " + number_after(key, prefix.size());
          std::vector<NormEntry> lengths;
          if (block && decode_norm_block(value, lengths)) {
            shown.clear();
            for (const NormEntry& e : lengths) {
              shown += fmt::format("{}{}:{}", shown.empty() ? "" : " ", *block * kNormBlockSpan + e.position, e.length);
            }
          }
          break;
        }
      }
      out[name] = shown;
      return "";
    });
  }
  return out;
}

}  // namespace dravino::testing
