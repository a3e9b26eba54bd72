/*
 * Builds a text index in one pass over a collection's rows. run() clears old entries, then
 * alternates scan_chunk(), which feeds rows to add_document(), with write_packed(), which stores
 * the segments closed so far. Open segments, term counts, document lengths and totals stay in
 * memory across chunks until finish() writes them and marks the index ready. last_row_ links the
 * chunks: the next seek resumes there, and rows up to it are not taken twice.
 */
#include "core/engine/index/text/text_build.h"

#include <algorithm>
#include <limits>

#include "core/engine/catalog/key_space.h"
#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/database/index_tree.h"
#include "core/engine/index/text/database_tree.h"
#include "core/engine/index/text/text_descriptor.h"
#include "core/engine/index/text/text_index.h"
#include "core/engine/index/text/text_reads.h"
#include "core/engine/index/text/text_records.h"
#include "core/engine/store/dense_row.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/kernel/fault.h"
#include "core/kernel/key_order.h"

namespace dravino::engine::index::text {

namespace {

namespace tag = catalog::tag;
using database::Database;

constexpr uint64_t kValueBytesPerWeight = 64;

Error changed_kind() { return Error::invalid_input("historical indexed text field changed kind"); }

// One write of the build, counted into the pacing's commits.
Result<void> paced_put(Database& db, std::span<const uint8_t> key, std::span<const uint8_t> value,
                       WritePacing& pacing) {
  auto writer = db.begin_store_write();
  if (!writer) return store::failed_result(writer);
  if (auto r = store::lift((*writer)->put(key, value)); !r) return r;
  // A 3600-byte value weighs 1 + 56 = 57. With a batch of 100, two of them reach 114 and make one
  // crossing; the surplus 14 is dropped.
  pacing.weight += 1 + value.size() / kValueBytesPerWeight;
  if (pacing.weight >= pacing.batch) {
    ++pacing.crossings;
    pacing.weight = 0;
    // Records written since the last commit wait for a later one. The remainder needs a nonzero
    // commit_interval, also in a WritePacing handed straight to write_packed().
    if (pacing.crossings % pacing.commit_interval == 0) return db.commit();
  }
  return {};
}

}  // namespace

Result<std::optional<std::string_view>> IndexedFieldReader::read(std::span<const uint8_t> row) {
  auto layout_id = store::read_row_header(row);
  if (!layout_id) return store::failed_result(layout_id);
  auto layout = db_.layout(*layout_id);
  if (!layout) return store::failed_result(layout);
  const store::Layout& l = **layout;
  const auto column = l.column_index(field_);
  // Tested before the layout is validated, so a changed kind is reported as invalid input and not
  // as corruption.
  if (column && l.columns[*column].kind != store::Kind::Text) return std::unexpected(changed_kind());
  // Only the last validated layout is remembered. Neighbouring rows of one layout pay for a single
  // validation, while rows alternating between two layouts validate each time.
  if (validated_layout_ != *layout_id) {
    if (auto r = l.validate(); !r) return std::unexpected(r.error().corrupt());
    validated_layout_ = *layout_id;
  }
  if (column) {
    auto text = store::read_row_text_field(l, row, field_);
    if (!text) return std::unexpected(text.error().corrupt());
    if (text->kind != store::RowText::Kind::Text) return std::nullopt;
    return text->text;
  }
  // A layout without the column: the field can only be one of the row's
  // undeclared members.
  auto value = store::read_row_field_full(l, row, field_);
  if (!value) return std::unexpected(value.error().corrupt());
  const auto* json = std::get_if<JsonValue>(&*value);
  if (!json) return std::nullopt;
  if (!json->is_string()) return std::unexpected(changed_kind());
  // The string belongs to the local `value`, so it is copied into the reader to outlive this call.
  // The next such read overwrites it.
  extra_ = json->get_ref<const std::string&>();
  return std::string_view(extra_);
}

TextBuild::TextBuild(Database& db, const catalog::IndexDescriptor& descriptor, uint64_t batch, uint64_t commit_interval)
    : db_(db),
      descriptor_(descriptor),
      field_(db, descriptor.field),
      rows_prefix_(catalog::keyspace_prefix(tag::ROW, descriptor.collection)) {
  // run() divides by the batch and paced_put() takes a remainder by the commit interval.
  kernel::check(batch > 0 && commit_interval > 0, "a text build's batch and commit interval are at least 1");
  pacing_.batch = batch;
  pacing_.commit_interval = commit_interval;
}

Result<std::optional<AnalyzedText>> TextBuild::row_text(Database& db, std::string_view field,
                                                        std::span<const uint8_t> row) {
  // The text may point into this reader, so the analysis has to finish before the function
  // returns.
  IndexedFieldReader reader(db, field);
  auto text = reader.read(row);
  if (!text) return store::failed_result(text);
  if (!*text) return std::nullopt;
  auto analyzed = analyze_text(**text);
  if (!analyzed) return std::unexpected(analyzer_limit_error(analyzed.error()));
  return std::move(*analyzed);
}

Result<void> TextBuild::write_packed(Database& db, std::vector<PendingRecord>& pending, WritePacing& pacing) {
  if (pending.empty()) return {};
  // Taking the records out first is what leaves `pending` empty on each later failure path.
  std::vector<PendingRecord> records = std::move(pending);
  pending.clear();
  if (!pacing.admitted) {
    if (auto r = db.admit_feature(catalog::FEATURE_TEXT_SEGMENTS); !r) return r;
    pacing.admitted = true;
  }
  // Records arrive in the order their segments closed. Sorting orders this call's writes only; the
  // next call may start again at lower keys.
  std::sort(records.begin(), records.end(),
            [](const PendingRecord& a, const PendingRecord& b) { return a.key < b.key; });
  for (const PendingRecord& record : records) {
    if (auto r = paced_put(db, record.key, record.value, pacing); !r) return r;
  }
  return {};
}

// Each round collects keys first and deletes them afterwards, so no scan runs over entries being
// removed. Deleted keys are gone from the next round, which can therefore start from the same
// prefixes; the loop ends when a round finds nothing.
Result<void> TextBuild::clear_earlier_attempt() {
  const uint64_t index = descriptor_.id;
  for (;;) {
    std::vector<Key> keys;
    for (const uint8_t space : {tag::TEXT_SEGMENT, tag::TEXT_POSTING, tag::TEXT_TERM_STATS}) {
      auto collected =
          database::collect_prefix_keys(db_, std::nullopt, text_key_prefix(space, index), kClearBatchKeys, keys);
      if (!collected) return collected;
    }
    if (keys.empty()) return {};
    for (const Key& key : keys) {
      auto writer = db_.begin_store_write();
      if (!writer) return store::failed_result(writer);
      if (auto r = store::lift((*writer)->remove(key)); !r) return store::failed_result(r);
    }
    if (auto r = db_.commit(); !r) return r;
  }
}

Result<void> TextBuild::reset_corpus() {
  DatabaseTree tree(db_);
  auto corpus = read_corpus_statistics(tree, descriptor_.id);
  if (!corpus) return store::failed_result(corpus);
  // Totals that are already zero cost neither a write nor a commit.
  if (*corpus == CorpusStatistics{}) return {};
  auto writer = db_.begin_store_write();
  if (!writer) return store::failed_result(writer);
  const auto zero = CorpusStatistics{}.encode();
  if (auto r = store::lift((*writer)->put(corpus_statistics_key(descriptor_.id), zero)); !r) return r;
  return db_.commit();
}

// Queues the term's open segment under its last sequence. Postings of a term ascend strictly, so
// its segments get distinct keys. The builder is used again straight away for the term's next
// segment.
Result<void> TextBuild::close_segment(uint32_t term_id) {
  auto segment = terms_[term_id].segment.finish();
  if (!segment) return store::failed_result(segment);
  pending_.push_back(
      {text_segment_key(descriptor_.id, interner_.term(term_id), segment->last_sequence), std::move(segment->bytes)});
  return {};
}

Result<bool> TextBuild::add_document(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  if (!kernel::has_prefix(key, rows_prefix_)) return false;
  auto entity = catalog::decode_row_key(key);
  if (!entity) return store::failed_result(entity);
  const uint64_t sequence = entity->sequence;
  // Comes before the chunk limit test because each resumed scan meets the last processed row again
  // and has to step over it.
  if (sequence <= last_row_) return true;
  // The row is left unprocessed and last_row_ unchanged, so the next chunk picks it up.
  if (chunk_rows_ == kBuildChunkRows) return false;

  auto text = field_.read(value);
  if (!text) return store::failed_result(text);
  // A text that yields no terms still counts as a document and gets a length. A row without text
  // gets neither, but still advances last_row_ and the chunk count below.
  if (*text) {
    auto token_count = tokenize_text(interner_, **text);
    if (!token_count) return std::unexpected(analyzer_limit_error(token_count.error()));
    // Tokenizing may have interned new terms. Growing the vector here, before the loop, keeps the
    // reference taken below valid, since close_segment() does not resize it.
    if (terms_.size() < interner_.size()) terms_.resize(interner_.size());
    for (const TermInterner::Pair& pair : interner_.pairs()) {
      if (pair.frequency == 0) return store::corrupt_result("zero text posting frequency");
      TermState& term = terms_[pair.term_id];
      if (term.documents == std::numeric_limits<uint64_t>::max()) return store::corrupt_result("text document frequency overflow");
      ++term.documents;
      if (!term.segment.empty() && term.segment.last_sequence() >= sequence) {
        return store::corrupt_result("text segment postings must ascend");
      }
      // When the posting does not fit, the full segment is queued and the same posting opens the
      // next one.
      if (!term.segment.fits(sequence, pair.frequency)) {
        if (auto r = close_segment(pair.term_id); !r) return store::failed_result(r);
      }
      auto appended = term.segment.append(sequence, pair.frequency);
      if (!appended) return store::failed_result(appended);
      // Sums the bytes appended since run() last closed every segment. A segment closed just above
      // keeps its share in the sum, so the limit can be reached early.
      open_pair_bytes_ += *appended;
    }
    auto finished = norms_.push(sequence, *token_count);
    if (!finished) return store::failed_result(finished);
    if (*finished) blocks_.push_back(std::move(**finished));
    if (documents_ == std::numeric_limits<uint64_t>::max()) return store::corrupt_result("text document count overflow");
    ++documents_;
    if (tokens_ > std::numeric_limits<uint64_t>::max() - *token_count) return store::corrupt_result("text token count overflow");
    tokens_ += *token_count;
  }
  last_row_ = sequence;
  ++chunk_rows_;
  return true;
}

Result<bool> TextBuild::scan_chunk() {
  DatabaseTree rows(db_);
  // The seek lands on the last processed row itself, which add_document() skips. Zero means no row
  // has been processed yet, so the scan starts at the prefix.
  const Key start = last_row_ == 0 ? rows_prefix_ : catalog::row_key(descriptor_.collection, last_row_);
  if (auto r = rows.seek(start); !r) return store::failed_result(r);
  chunk_rows_ = 0;
  for (;;) {
    auto entry = rows.next();
    if (!entry) return store::failed_result(entry);
    if (!*entry) return false;
    auto more = add_document((*entry)->key, (*entry)->value);
    if (!more) return store::failed_result(more);
    // A stop means either a full chunk or a key outside the rows. If exactly 65536 rows precede
    // such a key, this asks for one more chunk, which takes no row and ends the scan.
    if (!*more) return chunk_rows_ == kBuildChunkRows;
  }
}

Result<void> TextBuild::finish() {
  const uint64_t index = descriptor_.id;
  if (!norms_.empty()) {
    auto block = norms_.finish();
    if (!block) return store::failed_result(block);
    blocks_.push_back(std::move(*block));
  }
  // Each term adds at most two records here: its last open segment and its statistics.
  pending_.reserve(pending_.size() + 2 * terms_.size());
  for (uint32_t id = 0; id < terms_.size(); ++id) {
    // A zero count must not be stored: fuzzy expansion reports a persisted zero document frequency
    // as damage.
    if (terms_[id].documents == 0) continue;
    if (!terms_[id].segment.empty()) {
      if (auto r = close_segment(id); !r) return r;
      // Its bytes now live in the pending record: hold them once.
      terms_[id].segment = TextSegmentBuilder{};
    }
    const auto documents = encode_term_statistics(terms_[id].documents);
    pending_.push_back({term_statistics_key(index, interner_.term(id)), {documents.begin(), documents.end()}});
  }
  if (auto r = write_packed(db_, pending_, pacing_); !r) return r;
  // Reached when documents exist but none produced a term: write_packed() then had nothing to
  // write and admitted nothing, yet the norm blocks need the feature.
  if (!blocks_.empty() && !pacing_.admitted) {
    if (auto r = db_.admit_feature(catalog::FEATURE_TEXT_SEGMENTS); !r) return r;
    pacing_.admitted = true;
  }
  for (const EncodedBlock& block : blocks_) {
    if (auto r = paced_put(db_, text_norm_block_key(index, block.block), block.bytes, pacing_); !r) return r;
  }
  // The totals and the ready state come after all packed records and share the final commit, so a
  // failure before this point does not leave the index marked ready.
  auto writer = db_.begin_store_write();
  if (!writer) return store::failed_result(writer);
  const auto corpus = CorpusStatistics{documents_, tokens_}.encode();
  if (auto r = store::lift((*writer)->put(corpus_statistics_key(index), corpus)); !r) return r;
  catalog::IndexDescriptor ready = descriptor_;
  ready.lifecycle = {catalog::IndexState::Ready, 0};
  if (auto r = db_.write_index_descriptor(ready); !r) return r;
  return db_.commit();
}

Result<uint64_t> TextBuild::run() {
  if (auto r = check_text_descriptor(descriptor_); !r) return store::failed_result(r);
  if (auto r = clear_earlier_attempt(); !r) return store::failed_result(r);
  if (auto r = reset_corpus(); !r) return store::failed_result(r);
  for (bool more = true; more;) {
    auto chunk = scan_chunk();
    if (!chunk) return store::failed_result(chunk);
    more = *chunk;
    // Checked between chunks only, so the sum can pass the limit within one. Below the limit
    // segments stay open, letting a rare term's postings from several chunks share a record.
    if (open_pair_bytes_ > kOpenPairBytesLimit) {
      for (uint32_t id = 0; id < terms_.size(); ++id) {
        if (terms_[id].segment.empty()) continue;
        if (auto r = close_segment(id); !r) return store::failed_result(r);
      }
      open_pair_bytes_ = 0;
    }
    if (auto r = write_packed(db_, pending_, pacing_); !r) return store::failed_result(r);
  }
  if (auto r = finish(); !r) return store::failed_result(r);
  const uint64_t batch = pacing_.batch;
  // Batches are counted from the highest sequence, not from the rows read: last_row_ 2500 with
  // batch 1000 gives 3, and an empty collection gives 1.
  return std::max<uint64_t>(1, last_row_ / batch + (last_row_ % batch != 0 ? 1 : 0));
}

Result<uint64_t> TextIndex::build_step(Database& db, const catalog::IndexDescriptor& descriptor, uint64_t batch,
                                       uint64_t commit_interval) {
  // The build's state lives for this call alone, so a repeated call clears and scans from the
  // start.
  return TextBuild(db, descriptor, batch, commit_interval).run();
}

}  // namespace dravino::engine::index::text
