/*
 * Converts the counters of a text index to fixed-width big-endian bytes and back. The encoders
 * share one template and cannot fail. The decoders compare the value's size with the exact width
 * before loading, so a load stays inside the span. What a zero or an empty value means is not
 * decided here alone: the caller passes a flag saying whether such a value is a withdrawal or
 * damage.
 */
#include "core/engine/index/text/text_records.h"

#include <algorithm>

#include "core/engine/catalog/catalog_bytes.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::index::text {

namespace {

template <typename T>
std::array<uint8_t, sizeof(T)> big_endian(T value) {
  std::array<uint8_t, sizeof(T)> out{};
  // Fills from the last byte to the first, so the lowest byte ends up last: 300 as four bytes is
  // 00 00 01 2C. Testing before the decrement lets the unsigned index stop at 0 without wrapping.
  for (size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

}  // namespace

std::array<uint8_t, 4> encode_text_posting(uint32_t frequency) { return big_endian(frequency); }

Result<uint32_t> decode_text_posting(std::span<const uint8_t> value, bool packed) {
  if (value.size() != 4) return std::unexpected(Error::corrupt("text posting frequency length"));
  const auto frequency = kernel::load_be<uint32_t>(value.data());
  if (frequency == 0 && !packed) return std::unexpected(Error::corrupt("zero text posting frequency"));
  return frequency;
}

std::array<uint8_t, 4> encode_text_norm(uint32_t length) { return big_endian(length); }

Result<std::optional<uint32_t>> decode_text_norm(std::span<const uint8_t> value, bool empty_allowed) {
  if (value.size() == 4) return kernel::load_be<uint32_t>(value.data());
  if (value.empty()) {
    if (empty_allowed) return std::nullopt;
    return std::unexpected(Error::corrupt("text norm value length"));
  }
  return std::unexpected(Error::corrupt("text document length"));
}

Result<std::optional<uint32_t>> decode_document_length(std::span<const uint8_t> value, bool packed) {
  if (value.size() == 4) return kernel::load_be<uint32_t>(value.data());
  if (value.empty() && packed) return std::nullopt;
  return std::unexpected(Error::corrupt("text document length"));
}

std::array<uint8_t, 8> encode_term_statistics(uint64_t document_frequency) { return big_endian(document_frequency); }

Result<uint64_t> decode_term_statistics(std::span<const uint8_t> value) {
  if (value.size() != 8) return std::unexpected(Error::corrupt("text term statistics length"));
  const auto documents = kernel::load_be<uint64_t>(value.data());
  // Upkeep erases the record when its count falls to 0, so a stored 0 contradicts how the record
  // is kept.
  if (documents == 0) return std::unexpected(Error::corrupt("zero persisted document frequency"));
  return documents;
}

std::array<uint8_t, 16> CorpusStatistics::encode() const {
  std::array<uint8_t, 16> out{};
  const auto d = big_endian(documents);
  const auto t = big_endian(tokens);
  std::copy(d.begin(), d.end(), out.begin());
  std::copy(t.begin(), t.end(), out.begin() + 8);
  return out;
}

Result<CorpusStatistics> CorpusStatistics::decode(std::span<const uint8_t> value) {
  if (value.size() != 16) return std::unexpected(Error::corrupt("text corpus statistics length"));
  // The offsets mirror encode: documents in bytes 0 to 7, tokens in bytes 8 to 15.
  return CorpusStatistics{kernel::load_be<uint64_t>(value.data()), kernel::load_be<uint64_t>(value.data() + 8)};
}

Error CorpusStatistics::missing() { return Error::corrupt("missing text corpus statistics"); }

}  // namespace dravino::engine::index::text
