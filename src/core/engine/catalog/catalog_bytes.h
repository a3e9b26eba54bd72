// Big-endian fields of catalog payloads, and CatalogTail, the reader of a
// payload's variable part. Catalog payloads and the numbers inside keys are
// big-endian (kernel and log formats are little-endian). A tail that ends
// early is Corrupt "catalog tail"; text that is not UTF-8 is Corrupt with the
// standard converter's text.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"
#include "core/kernel/le_bytes.h"

namespace dravino::engine::catalog {

// One load and one swap: these sit on hot paths (every graph node's links,
// every sort record), where a byte loop is not turned into a swap.
template <std::unsigned_integral T>
T load_be(const uint8_t* at) {
  return std::byteswap(kernel::load_le<T>(at));
}

template <std::unsigned_integral T>
void store_be(uint8_t* at, T value) {
  kernel::store_le<T>(at, std::byteswap(value));
}

template <std::unsigned_integral T>
void put_be(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  store_be(out.data() + at, value);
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

}  // namespace dravino::engine::catalog
