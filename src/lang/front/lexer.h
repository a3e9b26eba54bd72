// The lexer: one statement text to its tokens, ending in exactly one End.
// The first lexical fault ends the text with a Syntax error at its offset.
#pragma once

#include <string_view>
#include <utility>

#include "lang/front/token.h"
#include "lang/lang_error.h"

namespace dravino::lang::front {

// The token list borrows `text`, which must outlive it.
LangResult<TokenList> tokenize(std::string_view text);

// The number literal that starts at `start` (a digit, or a '.' before a
// digit): its Number token, borrowing `text`, and the offset just past it.
LangResult<std::pair<Token, size_t>> scan_number(std::string_view text, size_t start);

}  // namespace dravino::lang::front
