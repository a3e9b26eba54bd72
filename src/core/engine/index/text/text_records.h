// The values of a text index's single records (keys in text_keys.h), all
// big-endian:
//   TextPosting       4 bytes: the term's frequency in the document
//   TextNorm          4 bytes: the document's length in tokens
//   TermStatistics    8 bytes: documents holding the term, at least 1
//   CorpusStatistics 16 bytes: documents with a length, then their tokens
// Once the packed text feature is admitted, a posting of frequency 0 and an
// empty norm are written over the packed records of a document to say it no
// longer holds the term or has no length; without the feature both are
// damage. Decoders refuse with Corrupt.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

std::array<uint8_t, 4> encode_text_posting(uint32_t frequency);
// A 4-byte frequency ("text posting frequency length"); 0 is returned only
// with the packed feature, else "zero text posting frequency".
Result<uint32_t> decode_text_posting(std::span<const uint8_t> value, bool packed);

std::array<uint8_t, 4> encode_text_norm(uint32_t length);
// A 4-byte length, 0 included; an empty value is none where `empty_allowed`
// (cursor mode), else "text norm value length"; any other length "text
// document length".
Result<std::optional<uint32_t>> decode_text_norm(std::span<const uint8_t> value, bool empty_allowed);
// The norm as a point lookup and row upkeep judge it: the same, except that
// an empty value without the packed feature is "text document length".
Result<std::optional<uint32_t>> decode_document_length(std::span<const uint8_t> value, bool packed);

std::array<uint8_t, 8> encode_term_statistics(uint64_t document_frequency);
// "text term statistics length", "zero persisted document frequency".
Result<uint64_t> decode_term_statistics(std::span<const uint8_t> value);

struct CorpusStatistics {
  uint64_t documents = 0;
  uint64_t tokens = 0;

  std::array<uint8_t, 16> encode() const;
  // "text corpus statistics length"; the counts themselves are not judged.
  static Result<CorpusStatistics> decode(std::span<const uint8_t> value);
  // Corrupt "missing text corpus statistics": every text index has the
  // record from its creation on.
  static Error missing();
  bool operator==(const CorpusStatistics&) const = default;
};

}  // namespace dravino::engine::index::text
