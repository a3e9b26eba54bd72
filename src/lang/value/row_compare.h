// Two orders over row values. `compare_row_values` is the partial order the
// filters of catalog views test with: texts read as booleans or integers
// where the other side asks, and incomparable where kinds do not meet.
// `compare_rows_by_column` is the total order ORDER BY sorts with: the
// partial order is no strict weak order (a Bool and a non-boolean Text are
// each Less than the other), so sorting by it would be undefined.
#pragma once

#include <cstdint>
#include <span>

#include "lang/value/row_value.h"

namespace dravino::lang::value {

enum class RowOrder : uint8_t { Less, Equal, Greater, Incomparable };

// `a` is the row's value, `b` what it is compared with. Missing, Null and
// Json on either side are incomparable, and so is NaN.
RowOrder compare_row_values(const RowValue& a, const RowValue& b);

// A total order: values of one kind by value (Int and Float together as
// exact numbers, NaN after every number; Text by bytes; false before true;
// Json by its text; Id by collection then sequence), kinds apart in the order
// Bool, numbers, Text, Json, Id, and Null and Missing, equal to each other,
// after every value. True when row `x` sorts before row `y` at `column`.
bool compare_rows_by_column(uint64_t column, std::span<const RowValue> x, std::span<const RowValue> y);

}  // namespace dravino::lang::value
