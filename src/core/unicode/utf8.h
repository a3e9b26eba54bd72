// UTF-8 validation with the standard converter's failure details: where the
// valid prefix ends and how long the bad sequence is (absent when the text
// ends inside a sequence).
#pragma once

#include <cstddef>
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

// The converter's text for a fault: "invalid utf-8 sequence of {} bytes from
// index {}" or "incomplete utf-8 byte sequence from index {}".
std::string utf8_fault_text(const Utf8Fault& fault);

}  // namespace dravino::unicode
