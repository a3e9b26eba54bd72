// The developer renderings of errors quote texts as string literals:
// backslash, quote, tab, CR, LF and NUL as two-character escapes, other
// control characters as \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace dravino::kernel {

std::string quote_debug(std::string_view text);

}  // namespace dravino::kernel
