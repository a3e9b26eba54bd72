// INTERVAL literals folded to microseconds when the statement is parsed.
// Only fixed-width units have a constant length: a month or a year is
// refused, and date_trunc is named as the calendar-aware form.
#pragma once

#include <cstdint>
#include <string_view>

#include "lang/lang_error.h"

namespace dravino::lang::value {

// The signed microseconds of the text between the quotes of INTERVAL '...':
// terms of a signed whole number and a unit word (us, ms, s, min, h, d, w
// and their long forms), needing no separator ('1day-2h' is two terms).
// Unicode white space is trimmed; every message quotes the trimmed text.
LangResult<int64_t> interval_micros(std::string_view literal);

}  // namespace dravino::lang::value
