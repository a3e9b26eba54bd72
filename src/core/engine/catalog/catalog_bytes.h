// The text fields of catalog payloads, and CatalogTail, the reader of a
// payload's variable part, whose numbers are big-endian (kernel/be_bytes.h).
// A tail that ends early is Corrupt "catalog tail"; text that is not UTF-8 is
// Corrupt with the standard converter's text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/store/error.h"
#include "core/kernel/be_bytes.h"

namespace dravino::engine::catalog {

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
    return kernel::load_be<T>(bytes->data());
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
