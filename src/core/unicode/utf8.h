// UTF-8 validation with the standard converter's failure details: where the
// valid prefix ends and how long the bad sequence is (absent when the text
// ends inside a sequence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace dravino::unicode {

struct Utf8Fault {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;  // none: incomplete sequence at the end
};

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);
inline bool is_utf8(std::string_view bytes) { return !find_utf8_fault(bytes).has_value(); }

// Whether no byte has its high bit set, as in most stored text: such text is
// UTF-8, settled inline in a few word loads without the validator's call.
inline bool is_ascii(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t high = 0;
  if (n >= 8) {
    // The last word overlaps the one before it, whose bytes passed.
    uint64_t word;
    for (size_t at = 0; at + 8 < n; at += 8) {
      std::memcpy(&word, p + at, 8);
      high |= word;
    }
    std::memcpy(&word, p + n - 8, 8);
    high |= word;
  } else {
    for (size_t at = 0; at < n; ++at) high |= static_cast<unsigned char>(p[at]);
  }
  return (high & 0x8080808080808080) == 0;
}

// The converter's text for a fault: "invalid utf-8 sequence of {} bytes from
// index {}" or "incomplete utf-8 byte sequence from index {}".
std::string utf8_fault_text(const Utf8Fault& fault);

}  // namespace dravino::unicode
