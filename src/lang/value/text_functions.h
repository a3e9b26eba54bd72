// The cuts and searches of the SQL text functions, over UTF-8 text: every
// position, length and count is in characters, never bytes, and counts
// saturate instead of overflowing. Shared by the row functions and GQL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::value {

// substring(text FROM start [FOR length]): characters before position 1
// count against the length. A negative length is Unsupported.
LangResult<std::string> substring_chars(std::string_view text, int64_t start, std::optional<int64_t> length);

// left(): the first k characters, or all but the last |k| for k < 0.
std::string left_chars(std::string_view text, int64_t k);
// right(): the last k characters, or all but the first |k| for k < 0.
std::string right_chars(std::string_view text, int64_t k);

// trim(): U+0020 only, at both ends; a tab stays.
std::string_view trim_spaces(std::string_view text);

// split_part(): piece k of the text cut at every non-overlapping delimiter,
// -1 the last; a piece outside the pieces is the empty text. An empty
// delimiter or a field of 0 is Unsupported.
LangResult<std::string> split_part(std::string_view text, std::string_view delimiter, int64_t field);

// replace(): every non-overlapping occurrence, left to right; an empty
// pattern matches at every character boundary, both ends included.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// position(): the 1-based character position of the first occurrence, 0
// when there is none, 1 for the empty text.
int64_t char_position(std::string_view text, std::string_view sought);

}  // namespace dravino::lang::value
