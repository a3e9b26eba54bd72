// ScalarValue: one decoded scalar (Null, Bool, Int, Real or Text) as group
// keys, MIN and MAX and the group order see it, and its one order. Kinds
// rank Null < Bool < numbers < Text; numbers compare by exact value, so
// -0.0, +0.0 and Int 0 are one value, as the index keys and WHERE have
// them, and Reals otherwise by the IEEE total order (a negative NaN first,
// a positive NaN last).
#pragma once

#include <compare>

#include "core/engine/query/rank/scalar_order.h"
#include "core/engine/store/dense_row_reader.h"
#include "core/engine/store/error.h"

namespace dravino::engine::query::aggregate {

using ScalarValue = rank::ScalarOrderValue;

// An Int equals a Real only when the Real holds exactly that integer;
// every Real that is not such an integer sorts strictly between two
// neighbouring Ints. Equivalent values may differ in kind (Int 3 and Real
// 3.0) and in the sign of a zero.
std::weak_ordering compare_scalar_values(const ScalarValue& a, const ScalarValue& b);

// Whether `value` is the Real -0.0 or +0.0.
bool is_real_zero(const ScalarValue& value);

// The order above among Reals: the IEEE total order with the two zeros
// equal.
std::weak_ordering numeric_order(double a, double b);

// A decoded row field as an aggregate input: null or absent is Null; an
// unsigned integer above the Int range becomes the nearest Real.
// InvalidInput "an aggregate input must be a scalar field, not an array or
// an object", "an aggregate input is a vector, not a scalar".
Result<ScalarValue> scalar_value_from_field(const store::FieldValue& field);
// The same of a Bool, Int, Real or Text column read as itself: the value
// scalar_value_from_field gives for the JSON of that column's field.
ScalarValue scalar_value_of(const store::ScalarField& field);
// The other way: `value` as such a field, Null as NullField, a Text
// borrowed.
store::ScalarField scalar_field_of(const ScalarValue& value);

}  // namespace dravino::engine::query::aggregate
