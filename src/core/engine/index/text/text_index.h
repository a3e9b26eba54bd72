// A text index as the collection writes and the index build drive it: the
// analysis of a row's indexed field, a document's live length, the upkeep of
// one row change, and the packed build over a collection's rows.
//
// Upkeep writes single records only (text_keys.h). Once the packed text
// feature is admitted it layers them over the packed ones: a posting of
// frequency 0 withdraws a packed posting of the document, an empty norm its
// packed length. Before it writes anything it checks what is stored against
// the row's old text, so a damaged or out-of-step index is reported instead
// of being made worse.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine/catalog/index_descriptor.h"
#include "core/engine/database/database_fwd.h"
#include "core/engine/database/row_change.h"
#include "core/engine/index/text/analyzer.h"
#include "core/engine/store/error.h"
#include "core/json/json_value.h"

namespace dravino::engine::index::text {

// The analysis of a document's indexed field: none for a document that is
// not an object, a missing field and null; a string is analysed (InvalidInput
// with the analyzer's message past its limits); anything else is InvalidInput
// "indexed text field must be a string".
Result<std::optional<AnalyzedText>> indexed_text_of(const JsonValue& document, std::string_view field);

// A document's length as the index holds it.
struct DocumentNorm {
  bool present = false;   // the document has a live length
  uint32_t length = 0;    // when present
  bool in_block = false;  // its norm block lists it, whatever stands over it
  bool hidden = false;    // an empty single norm withdraws the block's length
};

class TextIndex {
 public:
  // Failed for a poisoned Database; Corrupt "text document length" for a
  // single norm of another length than 4 (or 0 with the packed feature);
  // the norm block's damage passes through.
  static Result<DocumentNorm> read_document_norm(database::Database& db, uint64_t index, uint64_t sequence);

  // Makes the index describe the row's new text instead of its old one
  // (either absent: insert, delete, a missing or null field). Writes only
  // what changes: per term of either text in byte order its posting and then
  // its term statistics, then the norm, then the corpus statistics. Every
  // disagreement of the stored records with the old text is Corrupt; a
  // failure leaves earlier writes in the transaction for the caller to roll
  // back.
  static Result<void> apply_change(database::Database& db, const catalog::IndexDescriptor& descriptor,
                                   uint64_t sequence, const std::optional<AnalyzedText>& old_text,
                                   const std::optional<AnalyzedText>& new_text);

  // Fills a registered index in state Building from its collection's rows
  // with packed records, committing as it goes (text_build.h), and marks it
  // ready. Gives the number of steps: ceil(last row's sequence / batch), at
  // least 1.
  static Result<uint64_t> build_step(database::Database& db, const catalog::IndexDescriptor& descriptor, uint64_t batch,
                                     uint64_t commit_interval);
};

// The upkeep step of one row change, called by Database::maintain_indexes;
// it may record a new per-index tree root in `descriptor`. `checked_new_text`,
// when given, is the new image's analysis as the write's check already made
// it (indexed_text_of), so the text is not analysed a second time.
Result<void> maintain_text_index(database::Database& db, catalog::IndexDescriptor& descriptor,
                                 const database::RowChange& change,
                                 const std::optional<AnalyzedText>* checked_new_text = nullptr);

}  // namespace dravino::engine::index::text
