/*
 * Builds the error that checked_add and checked_sub return on overflow.
 */
#include "lang/value/checked_int.h"

namespace dravino::lang::value {

LangError bigint_out_of_range() { return LangError::sql("bigint out of range", "22003"); }

}  // namespace dravino::lang::value
