// Database::apply_build_batch: the writer of a row-at-a-time build. The
// vector families write each item's entry or node; a text batch counts its
// new documents first and checks every statistic it will write before the
// first write, then writes their postings, lengths, the statistics of each
// term once and the corpus statistics once. A row whose length is stored
// already is in the index: it goes through the text upkeep with its text as
// both old and new, and is not counted again.
#include "core/engine/build/index_build_batch.h"

#include <map>
#include <string>
#include <utility>

#include "core/engine/database/database.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/text_descriptor.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_reads.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/index/vector/exact_locator.h"
#include "core/engine/index/vector/graph_upkeep.h"
#include "core/engine/index/vector/quantized_entry.h"

namespace dravino::engine::database {

namespace {

namespace text = index::text;

// Opens the store's write handle anew for each entry; a failure to open it and a failed put reach
// the caller alike as the engine's error.
Result<void> put_entry(Database& db, std::span<const uint8_t> key, std::span<const uint8_t> value) {
  auto store = db.begin_store_write();
  if (!store) return std::unexpected(std::move(store.error()));
  return store::lift((*store)->put(key, value));
}

// What is kept of a row once its analysis is released: enough to write its length entry after the
// postings.
struct NewDocument {
  uint64_t sequence;
  uint32_t length;
};

// One row holding a term; the term itself is the key of the map the posting sits in.
struct Posting {
  uint64_t sequence;
  uint32_t frequency;
};

Result<void> write_text_batch(Database& db, const catalog::IndexDescriptor& descriptor,
                              std::vector<build::IndexBuildItem>& items) {
  if (auto r = text::check_text_descriptor(descriptor); !r) return r;
  const uint64_t index = descriptor.id;
  text::DatabaseTree tree(db);
  auto corpus = text::read_corpus_statistics(tree, index);
  if (!corpus) return std::unexpected(std::move(corpus.error()));

  // Gathers the new postings by term before anything of a new document is written. The map yields
  // terms in byte order, and each term's rows keep the batch's ascending sequence.
  std::map<std::string, std::vector<Posting>, std::less<>> postings;
  std::vector<NewDocument> documents;
  uint64_t tokens = corpus->tokens;
  for (build::IndexBuildItem& item : items) {
    auto norm = text::TextIndex::read_document_norm(db, index, item.sequence);
    if (!norm) return std::unexpected(std::move(norm.error()));
    if (norm->present) {
      if (auto r = text::TextIndex::apply_change(db, descriptor, item.sequence, item.text, item.text); !r) return r;
      continue;
    }
    // A row without text adds nothing, but a text with no terms still counts: it gets a length
    // entry and raises the corpus document count by one.
    if (!item.text) continue;
    for (const auto& [term, frequency] : item.text->terms) {
      if (frequency == 0) return store::corrupt_result("zero text posting frequency");
      postings[term].push_back({item.sequence, frequency});
    }
    documents.push_back({item.sequence, item.text->token_count});
    // The builtin returns true on overflow, so a wrapped total is never stored. The sum starts
    // from the stored corpus total.
    if (__builtin_add_overflow(tokens, uint64_t{item.text->token_count}, &tokens)) {
      return store::corrupt_result("text token count overflow");
    }
    // The terms were copied into the map, so the analysis can go now, which keeps memory down
    // while the rest of the batch is gathered.
    item.text.reset();
  }
  uint64_t corpus_documents;
  if (__builtin_add_overflow(corpus->documents, uint64_t{documents.size()}, &corpus_documents)) {
    return store::corrupt_result("text document count overflow");
  }
  // With no new document there are no new postings either, and the stored totals already hold.
  if (documents.empty()) return {};

  // The views point at the keys of postings, so that map must stay alive and unchanged until the
  // statistics are written.
  std::vector<std::pair<std::string_view, uint64_t>> frequencies;
  for (const auto& [term, holders] : postings) {
    auto stored = text::read_term_statistics(tree, index, term);
    if (!stored) return std::unexpected(std::move(stored.error()));
    uint64_t frequency;
    // A term without stored statistics counts from 0; one stored at 5 with 3 new holders becomes
    // 8.
    if (__builtin_add_overflow(stored->value_or(0), uint64_t{holders.size()}, &frequency)) {
      return store::corrupt_result("text document frequency overflow");
    }
    // No term can be in more documents than the corpus has. With 10 stored documents and 2 new
    // ones the bound is 12, so a term stored at 11 and held by both new rows comes to 13 and
    // fails.
    if (frequency > corpus_documents) return store::corrupt_result("text document frequency exceeds corpus");
    frequencies.emplace_back(term, frequency);
  }

  for (const auto& [term, holders] : postings) {
    for (const Posting& p : holders) {
      const auto key = text::text_posting_key(index, term, p.sequence);
      // These rows had no stored length, so a posting already under the key means the index
      // contradicts itself; it is reported, not overwritten. Earlier postings of the batch may be
      // written by then.
      auto existing = tree.get(key);
      if (!existing) return std::unexpected(std::move(existing.error()));
      if (*existing) return store::corrupt_result("unexpected text posting");
      if (auto r = put_entry(db, key, text::encode_text_posting(p.frequency)); !r) return r;
    }
  }
  // The length entry is also the mark the loop above looks for: a later pass over the same row
  // finds it and does not count the row again.
  for (const NewDocument& d : documents) {
    if (auto r = put_entry(db, text::text_norm_key(index, d.sequence), text::encode_text_norm(d.length)); !r) return r;
  }
  for (const auto& [term, frequency] : frequencies) {
    const auto key = text::term_statistics_key(index, term);
    if (auto r = put_entry(db, key, text::encode_term_statistics(frequency)); !r) return r;
  }
  return put_entry(db, text::corpus_statistics_key(index), text::CorpusStatistics{corpus_documents, tokens}.encode());
}

// Each item's entry under its row's key; a Vamana node is linked into the
// graph in row order, left alone when the stored node is the same.
Result<void> write_vector_batch(Database& db, const catalog::IndexDescriptor& descriptor,
                                std::vector<build::IndexBuildItem>& items) {
  for (build::IndexBuildItem& item : items) {
    if (!item.entry) continue;
    // Moving the payload out lets its memory go at the end of each turn instead of with the whole
    // batch.
    std::vector<uint8_t> entry = std::move(*item.entry);
    item.entry.reset();
    if (descriptor.family == catalog::IndexFamily::VamanaGraph) {
      if (auto r = index::vector::replace_vamana_node(db, descriptor, item.sequence, std::move(entry)); !r) return r;
      continue;
    }
    // Any family other than ExactVector gets the quantized key here, which holds because the
    // caller's switch admits just the three vector families.
    const auto key = descriptor.family == catalog::IndexFamily::ExactVector
                         ? index::vector::exact_vector_key(descriptor.id, item.sequence)
                         : index::vector::quantized_vector_key(descriptor.id, item.sequence);
    if (auto r = put_entry(db, key, entry); !r) return r;
  }
  return {};
}

}  // namespace

// Writes the entries, then the descriptor, and returns whether the index is now ready. It does not
// commit: the caller's cycle does, so entries and cursor become durable together.
Result<bool> Database::apply_build_batch(build::IndexBuildBatch batch) {
  switch (batch.descriptor.family) {
    case catalog::IndexFamily::Text:
      if (auto r = write_text_batch(*this, batch.descriptor, batch.items); !r) return std::unexpected(r.error());
      break;
    case catalog::IndexFamily::ExactVector:
    case catalog::IndexFamily::QuantizedVector:
    case catalog::IndexFamily::VamanaGraph:
      if (auto r = write_vector_batch(*this, batch.descriptor, batch.items); !r) return std::unexpected(r.error());
      break;
    default: return std::unexpected(Error::corrupt("row-at-a-time index family"));
  }
  catalog::IndexDescriptor& d = batch.descriptor;
  // The cursor is the last row read, even if that row had no value. With 40 rows and a batch of
  // 20, the second step stops at its full batch and stays Building; a third, empty step reaches
  // the end and marks the index Ready.
  d.lifecycle = batch.scan_finished ? catalog::IndexLifecycle{catalog::IndexState::Ready, 0}
                                    : catalog::IndexLifecycle{catalog::IndexState::Building, batch.last_sequence};
  if (auto r = write_index_descriptor(d); !r) return std::unexpected(std::move(r.error()));
  return batch.scan_finished;
}

}  // namespace dravino::engine::database
