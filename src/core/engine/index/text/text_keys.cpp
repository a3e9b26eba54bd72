/*
 * Builds the text index's tree keys and takes them apart again. Each builder starts from the tag
 * and index prefix; those with a term go through term_key, and those ending in a number append it
 * with with_sequence, so a range prefix and its full keys share their leading bytes. The decoders
 * get the size of a prefix the caller has already matched and look only at what follows it.
 */
#include "core/engine/index/text/text_keys.h"

#include "core/engine/store/integer_key.h"
#include "core/unicode/utf8.h"

namespace dravino::engine::index::text {

namespace tag = catalog::tag;
using store::push_integer_key;

namespace {

// The reserve leaves ten bytes past the term: one for the terminator, nine for a sequence that
// with_sequence may append to the same buffer.
Key term_key(uint8_t space, uint64_t index, std::string_view term) {
  Key key = text_key_prefix(space, index);
  key.reserve(key.size() + term.size() + 10);
  key.insert(key.end(), term.begin(), term.end());
  key.push_back(0x00);
  return key;
}

Key with_sequence(Key key, uint64_t sequence) {
  push_integer_key(key, sequence);
  return key;
}

// The canonical integer key at `start`, which must end the key.
Result<uint64_t> trailing_integer(std::span<const uint8_t> key, size_t start, bool nonzero, std::string_view damage) {
  // Decoding moves `position` past the integer, so comparing it with the key's size afterwards
  // shows whether other bytes follow.
  size_t position = start;
  auto value = store::decode_integer_key(key, position);
  if (!value) return value;
  if (position != key.size() || (nonzero && *value == 0)) return std::unexpected(Error::corrupt(damage));
  return value;
}

}  // namespace

Key corpus_statistics_key(uint64_t index) { return text_key_prefix(tag::TEXT_CORPUS_STATS, index); }

Key term_statistics_key(uint64_t index, std::string_view term) {
  return term_key(tag::TEXT_TERM_STATS, index, term);
}

Key text_posting_prefix(uint64_t index, std::string_view term) { return term_key(tag::TEXT_POSTING, index, term); }

Key text_posting_key(uint64_t index, std::string_view term, uint64_t sequence) {
  return with_sequence(text_posting_prefix(index, term), sequence);
}

Key text_norm_key(uint64_t index, uint64_t sequence) {
  return with_sequence(text_key_prefix(tag::TEXT_NORM, index), sequence);
}

Key text_segment_prefix(uint64_t index, std::string_view term) { return term_key(tag::TEXT_SEGMENT, index, term); }

Key text_segment_key(uint64_t index, std::string_view term, uint64_t last_sequence) {
  return with_sequence(text_segment_prefix(index, term), last_sequence);
}

Key text_norm_block_key(uint64_t index, uint64_t block) {
  return with_sequence(text_key_prefix(tag::TEXT_NORM_BLOCK, index), block);
}

Result<uint64_t> decode_posting_key_sequence(std::span<const uint8_t> key, size_t prefix_size) {
  return trailing_integer(key, prefix_size, true, "text posting identity/order");
}

Result<uint64_t> decode_norm_key_sequence(std::span<const uint8_t> key, size_t prefix_size) {
  return trailing_integer(key, prefix_size, true, "text norm key identity");
}

Result<uint64_t> decode_segment_key_sequence(std::span<const uint8_t> key, size_t prefix_size) {
  return trailing_integer(key, prefix_size, false, "text segment key identity");
}

Result<std::string_view> decode_term_statistics_key(std::span<const uint8_t> key, size_t prefix_size) {
  // The size test comes first: it keeps back() off an empty key and the length below from wrapping
  // round. With a prefix of 3 bytes, a key of 6 holds a term of 6 - 3 - 1 = 2 bytes. The returned
  // view points into `key`, so those bytes must outlive it.
  if (key.size() <= prefix_size || key.back() != 0x00) {
    return std::unexpected(Error::corrupt("text term statistics key"));
  }
  const std::string_view term(reinterpret_cast<const char*>(key.data()) + prefix_size, key.size() - prefix_size - 1);
  if (!unicode::is_utf8(term)) return std::unexpected(Error::corrupt("text term statistics key is not UTF-8"));
  return term;
}

}  // namespace dravino::engine::index::text
