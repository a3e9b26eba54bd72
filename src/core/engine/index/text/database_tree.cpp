/*
 * Lets the text readers walk and look up keys in a database's store, and offers two scoring reads
 * that build such a reader for a single call. A walk is one seek followed by any number of steps,
 * with the cursor kept in between.
 */
#include "core/engine/index/text/database_tree.h"

#include "core/engine/catalog/typed_collection_header.h"
#include "core/engine/database/database.h"
#include "core/engine/index/text/text_reads.h"
#include "core/kernel/fault.h"

namespace dravino::engine::index::text {

Result<std::optional<std::vector<uint8_t>>> DatabaseTree::get(std::span<const uint8_t> key) {
  if (db_->poisoned()) return std::unexpected(Error::failed());
  return store::lift(db_->store().get(key));
}

Result<void> DatabaseTree::seek(std::span<const uint8_t> key) {
  // Dropped before anything can fail, so after a refused seek a step hits the check below instead
  // of reading on from the old position.
  cursor_.reset();
  if (db_->poisoned()) return std::unexpected(Error::failed());
  auto cursor = store::lift(db_->store().seek(key));
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  cursor_.emplace(std::move(*cursor));
  return {};
}

Result<std::optional<kernel::TreeEntry>> DatabaseTree::next() {
  // Stepping without a successful seek is a caller's mistake, so it is a check and not a returned
  // error.
  kernel::check(cursor_.has_value(), "a tree walk steps only after a seek");
  return store::lift(cursor_->next());
}

bool has_packed_text(const database::Database& db) {
  return db.has_feature(catalog::FEATURE_TEXT_SEGMENTS);
}

Result<std::optional<uint32_t>> text_document_length(database::Database& db, uint64_t index, uint64_t sequence,
                                                     TextScoreState& state) {
  // The reader and its cursor last for this call alone; `state` is what the caller carries from
  // one read to the next.
  DatabaseTree tree(db);
  return text_document_length(tree, index, sequence, has_packed_text(db), state);
}

Result<std::optional<uint32_t>> text_term_frequency(database::Database& db, uint64_t index, std::string_view term,
                                                    uint64_t sequence, TextScoreState& state) {
  DatabaseTree tree(db);
  return text_term_frequency(tree, index, term, sequence, has_packed_text(db), state);
}

}  // namespace dravino::engine::index::text
