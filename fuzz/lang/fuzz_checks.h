// Invariants every lexer and parser outcome keeps, whatever the input.
#pragma once

#include <cstdlib>
#include <string_view>

#include "core/unicode/utf8.h"
#include "lang/lang_error.h"

namespace dravino::lang {

inline void fuzz_require(bool ok) {
  if (!ok) std::abort();
}

// A syntax error points into the text, and at a character boundary when the
// text is UTF-8.
inline void check_error(const LangError& error, std::string_view text) {
  if (error.kind() != LangError::Kind::Syntax) return;
  fuzz_require(error.byte() <= text.size());
  if (error.byte() < text.size() && unicode::is_utf8(text)) {
    fuzz_require((static_cast<unsigned char>(text[error.byte()]) & 0xC0) != 0x80);
  }
  fuzz_require(!error.display().empty());
}

}  // namespace dravino::lang
