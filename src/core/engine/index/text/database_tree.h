// The text readers' TreeReader over an engine Database: the primary tree of
// its store, with a poisoned Database refused with Failed before every
// lookup and seek, and kernel failures turned into engine errors. A walk
// holds a cursor until the next seek; nothing may be written to the store
// between a seek and the steps that read after it.
#pragma once

#include <optional>
#include <string_view>

#include "core/engine/database/database_fwd.h"
#include "core/engine/index/text/text_score_state.h"
#include "core/engine/index/text/tree_reader.h"

namespace dravino::engine::index::text {

class DatabaseTree final : public TreeReader {
 public:
  explicit DatabaseTree(database::Database& db) : db_(&db) {}

  Result<std::optional<std::vector<uint8_t>>> get(std::span<const uint8_t> key) override;
  Result<void> seek(std::span<const uint8_t> key) override;
  Result<std::optional<kernel::TreeEntry>> next() override;

 private:
  database::Database* db_;
  std::optional<kernel::TreeCursor> cursor_;
};

// Whether the database has admitted the packed text feature, which decides
// how single postings and norms are read and withdrawn.
bool has_packed_text(const database::Database& db);

// The scoring reads of text_reads.h over the database, in the mode its
// header says: cursor mode once the packed text feature is admitted.
Result<std::optional<uint32_t>> text_document_length(database::Database& db, uint64_t index, uint64_t sequence,
                                                     TextScoreState& state);
Result<std::optional<uint32_t>> text_term_frequency(database::Database& db, uint64_t index, std::string_view term,
                                                    uint64_t sequence, TextScoreState& state);

}  // namespace dravino::engine::index::text
