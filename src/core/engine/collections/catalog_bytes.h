// Big-endian fields of catalog payloads, and CatalogTail, the reader of a
// payload's variable part. Catalog payloads and the numbers inside keys are
// big-endian (kernel and log formats are little-endian). A tail that ends
// early is Corrupt "catalog tail"; text that is not UTF-8 is Corrupt with the
// standard converter's text.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"

namespace dravino::engine::collections {

template <std::unsigned_integral T>
void put_be(std::vector<uint8_t>& out, T value) {
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <std::unsigned_integral T>
T load_be(const uint8_t* at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | at[i]);
  return value;
}

inline bool has_prefix(std::span<const uint8_t> key, std::span<const uint8_t> prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Appends a length byte and the text; the caller has checked that the text
// holds at most 255 bytes.
void put_short_text(std::vector<uint8_t>& out, std::string_view text);
// Appends a u16 length and the text; at most 65535 bytes.
void put_text16(std::vector<uint8_t>& out, std::string_view text);

class CatalogTail {
 public:
  explicit CatalogTail(std::span<const uint8_t> bytes, size_t position = 0) : bytes_(bytes), pos_(position) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  Result<std::span<const uint8_t>> take(size_t n);
  template <std::unsigned_integral T>
  Result<T> read() {
    auto bytes = take(sizeof(T));
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return load_be<T>(bytes->data());
  }
  // n bytes that must be UTF-8.
  Result<std::string> text(size_t n);
  // A length byte, then that many bytes of UTF-8.
  Result<std::string> short_text();

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_;
};

}  // namespace dravino::engine::collections
