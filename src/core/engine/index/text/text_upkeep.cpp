/*
 * Brings a text index in line with one changed row. The old and new texts are analyzed into term
 * counts, and the document's stored norm tells whether the old text is in force in the index. The
 * two sorted term maps are then walked together, and each term's posting and document frequency
 * are updated, followed by the document's norm and the corpus totals. Stored values are compared
 * with the old text on the way, so a disagreement ends the change with a Corrupt error. With
 * packed text, removals are written as overriding records, since segments and norm blocks are not
 * rewritten here.
 */
#include <limits>
#include <map>

#include "core/engine/database/database.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/text_descriptor.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_keys.h"
#include "core/engine/index/text/text_reads.h"
#include "core/engine/index/text/text_records.h"

namespace dravino::engine::index::text {

namespace {

using database::Database;
using Terms = std::map<std::string, uint32_t, std::less<>>;

Result<void> put(Database& db, std::span<const uint8_t> key, std::span<const uint8_t> value) {
  auto writer = db.begin_store_write();
  if (!writer) return store::failed_result(writer);
  return store::lift((*writer)->put(key, value));
}

Result<void> erase(Database& db, std::span<const uint8_t> key) {
  auto writer = db.begin_store_write();
  if (!writer) return store::failed_result(writer);
  auto removed = store::lift((*writer)->remove(key));
  if (!removed) return store::failed_result(removed);
  return {};
}

// One term of the change: its old frequency where the old text in force
// holds it, its new one where the new text does.
struct TermChange {
  // A view into a key of one of the term maps, which must outlive the change. At least one of the
  // two frequencies is set.
  std::string_view term;
  std::optional<uint32_t> old_frequency;
  std::optional<uint32_t> new_frequency;
};

// The document's posting of the term: checked against the old frequency,
// then made the new one. Without the packed feature an absent posting of an
// old term is damage; with it the posting lies in a segment, and a single
// posting (of frequency 0 to withdraw it) is written over it.
Result<void> update_posting(Database& db, TreeReader& tree, uint64_t index, uint64_t sequence, const TermChange& t,
                            bool packed) {
  const Key key = text_posting_key(index, t.term, sequence);
  auto value = tree.get(key);
  if (!value) return store::failed_result(value);
  // Left empty, it means the stored record already says the right thing and no write is needed.
  std::optional<uint32_t> write;
  bool withdraw = false;
  if (*value) {
    auto stored = decode_text_posting(**value, packed);
    if (!stored) return store::failed_result(stored);
    if (t.old_frequency) {
      // With the packed feature a stored 0 also fails here when the old text holds the term,
      // because the index then calls it withdrawn.
      if (*stored != *t.old_frequency) return store::corrupt_result("text posting disagrees with primary text");
      if (!t.new_frequency) {
        // A segment may also list the document: hide it rather than delete.
        if (packed) {
          write = 0;
        } else {
          withdraw = true;
        }
      } else if (*t.new_frequency != *stored) {
        write = t.new_frequency;
      }
    } else {
      // Only a posting left by an earlier withdrawal may stand here.
      if (*stored != 0) return store::corrupt_result("unexpected text posting");
      write = t.new_frequency;
    }
  } else if (!t.old_frequency) {
    write = t.new_frequency;
  } else if (!packed) {
    return store::corrupt_result("text posting is missing");
  } else if (!t.new_frequency) {
    // Only a segment can hold the posting at this point, and it stays as it is; the single record
    // with 0 overrides it when streams merge.
    write = 0;
  } else if (*t.new_frequency != *t.old_frequency) {
    // An unchanged frequency needs no record: with 2 before and 2 after, the packed posting goes
    // on serving.
    write = t.new_frequency;
  }
  if (write) return put(db, key, encode_text_posting(*write));
  if (withdraw) return erase(db, key);
  return {};
}

// The term's document frequency, up by one for a term the document gains,
// down by one for a term it loses; a record that reaches 0 goes.
Result<void> update_term_statistics(Database& db, TreeReader& tree, uint64_t index, const TermChange& t,
                                    uint64_t documents) {
  auto stored = read_term_statistics(tree, index, t.term);
  if (!stored) return store::failed_result(stored);
  if (t.old_frequency && !*stored) return store::corrupt_result("text posting has no term statistics");
  // The limit is the corpus count before this change, the same moment the stored frequency
  // describes.
  if (*stored && **stored > documents) return store::corrupt_result("text document frequency exceeds corpus");
  // The checks above also run for a term that both texts hold, although its document frequency
  // stays the same.
  if (t.old_frequency.has_value() == t.new_frequency.has_value()) return {};
  const Key key = term_statistics_key(index, t.term);
  uint64_t next;
  if (t.new_frequency) {
    const uint64_t current = stored->value_or(0);
    if (current == std::numeric_limits<uint64_t>::max()) return store::corrupt_result("text document frequency overflow");
    next = current + 1;
  } else {
    // The record exists here, since a lost term has an old frequency and a missing record was
    // refused above.
    next = **stored - 1;
  }
  // A stored 0 would be refused by decode_term_statistics, so the record is removed instead.
  if (next == 0) return erase(db, key);
  return put(db, key, encode_term_statistics(next));
}

}  // namespace

Result<std::optional<AnalyzedText>> indexed_text_of(const JsonValue& document, std::string_view field) {
  // A document that is not an object, a missing field and a null all count as having no text;
  // another type that is not a string is an input error.
  if (!document.is_object()) return std::nullopt;
  const auto it = document.find(field);
  if (it == document.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(Error::invalid_input("indexed text field must be a string"));
  auto analyzed = analyze_text(it->get_ref<const std::string&>());
  if (!analyzed) return std::unexpected(analyzer_limit_error(analyzed.error()));
  return std::move(*analyzed);
}

Result<DocumentNorm> TextIndex::read_document_norm(Database& db, uint64_t index, uint64_t sequence) {
  DatabaseTree tree(db);
  auto value = tree.get(text_norm_key(index, sequence));
  if (!value) return store::failed_result(value);
  const bool packed = has_packed_text(db);
  DocumentNorm norm;
  std::optional<uint32_t> block_length;
  if (packed) {
    // A fresh state for each call means the block is read anew, not taken from a cache filled
    // before an earlier write.
    TextScoreState state;
    auto listed = norm_block_cache_get(state, tree, index, sequence);
    if (!listed) return store::failed_result(listed);
    block_length = *listed;
    // Recorded even when a single norm overrides the block, because a later removal must know
    // whether deleting the single norm would bring the block's length back.
    norm.in_block = block_length.has_value();
  }
  // With no single norm, the block's answer stands; if that is missing too, the document is not in
  // the index.
  if (!*value) {
    norm.present = norm.in_block;
    norm.length = block_length.value_or(0);
    return norm;
  }
  auto length = decode_document_length(**value, packed);
  if (!length) return store::failed_result(length);
  norm.present = length->has_value();
  norm.length = length->value_or(0);
  // A single norm that is present but empty hides the document. A length of 0 is different: the
  // document is present and has no tokens.
  norm.hidden = !norm.present;
  return norm;
}

Result<void> TextIndex::apply_change(Database& db, const catalog::IndexDescriptor& descriptor, uint64_t sequence,
                                     const std::optional<AnalyzedText>& old_text,
                                     const std::optional<AnalyzedText>& new_text) {
  if (auto r = check_text_descriptor(descriptor); !r) return r;
  const uint64_t index = descriptor.id;
  auto norm = read_document_norm(db, index, sequence);
  if (!norm) return store::failed_result(norm);
  if (norm->present && !old_text) return store::corrupt_result("text norm exists for absent old value");
  // Reading old_text is sound here because a present norm without an old text was refused just
  // before.
  if (norm->present && norm->length != old_text->token_count) return store::corrupt_result("text norm disagrees with primary text");
  // While the index builds, a row the build has not reached has no norm yet
  // and its old text is not in force.
  if (!norm->present && old_text && descriptor.lifecycle.state == catalog::IndexState::Ready) {
    return store::corrupt_result("ready text index is missing a document norm");
  }

  DatabaseTree tree(db);
  auto corpus = read_corpus_statistics(tree, index);
  if (!corpus) return store::failed_result(corpus);
  const uint64_t old_length = norm->present ? old_text->token_count : 0;
  // Guards the unsigned subtractions made later for the corpus totals, and runs before the first
  // write.
  if (norm->present && (corpus->documents == 0 || corpus->tokens < old_length)) {
    return store::corrupt_result("text corpus statistics underflow");
  }

  const bool packed = has_packed_text(db);
  static const Terms kNone;
  // An old text that is not in force contributes no terms, so nothing is subtracted for a row the
  // build has yet to reach.
  const Terms& old_terms = norm->present ? old_text->terms : kNone;
  const Terms& new_terms = new_text ? new_text->terms : kNone;
  auto o = old_terms.begin();
  auto n = new_terms.begin();
  while (o != old_terms.end() || n != new_terms.end()) {
    TermChange t;
    // Both maps are in key order, so one pass pairs them. With old terms ant and cat and new terms
    // bee and cat, ant is lost, bee is gained, and cat carries both frequencies.
    if (n == new_terms.end() || (o != old_terms.end() && o->first <= n->first)) {
      t.term = o->first;
      t.old_frequency = o->second;
      if (n != new_terms.end() && n->first == o->first) t.new_frequency = (n++)->second;
      ++o;
    } else {
      t.term = n->first;
      t.new_frequency = (n++)->second;
    }
    if (auto r = update_posting(db, tree, index, sequence, t, packed); !r) return r;
    // Takes the corpus count from before the change. A gained term may therefore rise to one above
    // it, the extra document being this one.
    if (auto r = update_term_statistics(db, tree, index, t, corpus->documents); !r) return r;
  }

  const uint64_t new_length = new_text ? new_text->token_count : 0;
  // The old contribution comes off before the new one goes on. From 10 documents and 200 tokens, a
  // text going from 20 to 25 tokens passes through 9 and 180 to 10 and 205.
  CorpusStatistics next{corpus->documents - (norm->present ? 1 : 0), corpus->tokens - old_length};
  if (new_text) {
    if (next.documents == std::numeric_limits<uint64_t>::max()) return store::corrupt_result("text document count overflow");
    ++next.documents;
  }
  if (next.tokens > std::numeric_limits<uint64_t>::max() - new_length) return store::corrupt_result("text token count overflow");
  next.tokens += new_length;

  const Key norm_key = text_norm_key(index, sequence);
  if (new_text) {
    // A hidden norm is not present, so a returning text writes its length again and thereby ends
    // the hiding.
    if (!norm->present || norm->length != new_length) {
      if (auto r = put(db, norm_key, encode_text_norm(new_text->token_count)); !r) return r;
    }
  } else if (norm->in_block) {
    // The empty value is written over the block's entry, as erasing would let that entry answer
    // again. If it is already there, nothing is left to do.
    if (!norm->hidden) {
      if (auto r = put(db, norm_key, std::span<const uint8_t>{}); !r) return r;
    }
  } else if (norm->present) {
    if (auto r = erase(db, norm_key); !r) return r;
  }

  // Replacing a text by one with the same token count leaves the totals equal, which saves the
  // write.
  if (next == *corpus) return {};
  return put(db, corpus_statistics_key(index), next.encode());
}

Result<void> maintain_text_index(Database& db, catalog::IndexDescriptor& descriptor,
                                 const database::RowChange& change,
                                 const std::optional<AnalyzedText>* checked_new_text) {
  if (auto r = check_text_descriptor(descriptor); !r) return r;
  std::optional<AnalyzedText> old_text;
  std::optional<AnalyzedText> new_text;
  if (change.old_document) {
    auto analyzed = indexed_text_of(*change.old_document, descriptor.field);
    if (!analyzed) return store::failed_result(analyzed);
    old_text = std::move(*analyzed);
  }
  // Uses the caller's finished analysis instead of repeating it. The pointer only says that an
  // analysis was made; the optional behind it may still be empty, meaning no text. For a deleted
  // row the pointer is ignored.
  if (change.new_document && checked_new_text) {
    return TextIndex::apply_change(db, descriptor, change.entity.sequence, old_text, *checked_new_text);
  }
  if (change.new_document) {
    auto analyzed = indexed_text_of(*change.new_document, descriptor.field);
    if (!analyzed) return store::failed_result(analyzed);
    new_text = std::move(*analyzed);
  }
  // For a deletion new_text is still empty here, so apply_change takes the old terms and the norm
  // out of the index.
  return TextIndex::apply_change(db, descriptor, change.entity.sequence, old_text, new_text);
}

}  // namespace dravino::engine::index::text
