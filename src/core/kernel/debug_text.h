// The developer renderings of errors quote texts as string literals:
// backslash, quote, tab, CR, LF and NUL as two-character escapes, other
// control characters as \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace dravino::kernel {

std::string quote_debug(std::string_view text);

// The alternate (pretty) form of a one-line debug text: every field and
// element of a bracketed group on its own line, indented four spaces per
// level and followed by a comma; an empty group stays as it is. Quoted
// texts pass unchanged, so the input must be what the debug writers give.
std::string pretty_debug(std::string_view compact);

// Shortest digits that read back; exponent form from 1e16 up and below 1e-4,
// else plain with at least one digit after the point (1.0, -0.0, 1.5e-5);
// NaN, inf and -inf by name.
void debug_f64(double value, std::string& out);
// The same with the shortest digits of a binary32.
void debug_f32(float value, std::string& out);

}  // namespace dravino::kernel
