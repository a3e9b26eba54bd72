// The f32 lanes a GQL value stands for where a vector is expected: by a
// vector distance in an expression and by the query vector of a vector
// order. A vector, vector-literal text or a JSON array of numbers.
#pragma once

#include <optional>
#include <vector>

#include "core/engine/query/gql/gql_value.h"
#include "lang/lang_error.h"

namespace dravino::lang::gql {

// None for NULL. Text is read as "[a,b,c]" (its literal errors returned);
// a JSON array's numbers each become the nearest double, then the nearest
// f32. Fails "a vector holds a non-number" for any other array element and
// "a vector distance takes a vector, not {}" for any other value (the JSON
// text, or the value's debug form), both 42804.
LangResult<std::optional<std::vector<float>>> vector_of_value(const engine::query::gql::GqlValue& value);

}  // namespace dravino::lang::gql
