// The keys of a text index in the primary tree. Every key is a key-space tag
// byte and the index id as a canonical integer key; a term follows as its
// bytes and one terminator 0x00 (terms never hold 0x00, so the keys of one
// term are contiguous and a term that is a prefix of another sorts first);
// a sequence or block number ends the key as a canonical integer key.
//
//   'u' I(index) term 00 I(sequence)   TextPosting: u32 frequency
//   'v' I(index) I(sequence)           TextNorm: u32 length, or empty
//   'w' I(index) term 00               TermStatistics: u64 documents
//   'x' I(index)                       CorpusStatistics: u64 documents, u64 tokens
//   'z' I(index) term 00 I(last seq)   TextSegment (text_segment.h)
//   '{' I(index) I(sequence >> 8)      NormBlock (norm_block.h)
//
// The builders cannot fail. The decoders read what follows a prefix the
// caller has matched and refuse with Corrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/engine/catalog/key_space.h"
#include "core/engine/store/error.h"

namespace dravino::engine::index::text {

using Key = std::vector<uint8_t>;

// The tag byte of one text key space, then the index id.
inline Key text_key_prefix(uint8_t tag, uint64_t index) { return catalog::keyspace_prefix(tag, index); }

Key corpus_statistics_key(uint64_t index);
Key term_statistics_key(uint64_t index, std::string_view term);
// 'u' I(index) term 00: every posting of the term.
Key text_posting_prefix(uint64_t index, std::string_view term);
Key text_posting_key(uint64_t index, std::string_view term, uint64_t sequence);
Key text_norm_key(uint64_t index, uint64_t sequence);
// 'z' I(index) term 00: every segment of the term.
Key text_segment_prefix(uint64_t index, std::string_view term);
Key text_segment_key(uint64_t index, std::string_view term, uint64_t last_sequence);
Key text_norm_block_key(uint64_t index, uint64_t block);

// The sequence that ends a posting key after its `prefix_size` bytes: one
// canonical integer key, at least 1, ending the key, else Corrupt "text
// posting identity/order" (the integer key's own failures pass through).
Result<uint64_t> decode_posting_key_sequence(std::span<const uint8_t> key, size_t prefix_size);
// The same for a norm key: Corrupt "text norm key identity".
Result<uint64_t> decode_norm_key_sequence(std::span<const uint8_t> key, size_t prefix_size);
// The last sequence that ends a segment key; bytes after it give Corrupt
// "text segment key identity". Zero is left to the segment's own check.
Result<uint64_t> decode_segment_key_sequence(std::span<const uint8_t> key, size_t prefix_size);
// The term of a term statistics key after its `prefix_size` bytes: the key
// must end with 0x00 after at least one byte ("text term statistics key"),
// and the term must be UTF-8 ("text term statistics key is not UTF-8").
Result<std::string_view> decode_term_statistics_key(std::span<const uint8_t> key, size_t prefix_size);

}  // namespace dravino::engine::index::text
