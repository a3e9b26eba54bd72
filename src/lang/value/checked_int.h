// Signed 64-bit sums and differences that fail as PostgreSQL's bigint
// does, "bigint out of range" (SQLSTATE 22003), where saturating.h clamps:
// the arithmetic whose result a statement stores or shows, which a clamp
// would make silently wrong.
#pragma once

#include <cstdint>

#include "lang/lang_error.h"

namespace dravino::lang::value {

LangError bigint_out_of_range();

inline LangResult<int64_t> checked_add(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::unexpected(bigint_out_of_range());
  return out;
}

inline LangResult<int64_t> checked_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return std::unexpected(bigint_out_of_range());
  return out;
}

}  // namespace dravino::lang::value
