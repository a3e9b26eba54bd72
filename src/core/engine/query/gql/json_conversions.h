// JSON values taken from stored rows, turned into the GQL runtime's values
// and into f32 vectors.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/query/gql/gql_value.h"
#include "core/json/json_value.h"

namespace dravino::engine::query::gql {

// null Null; true and false Bool; an integer in the signed 64-bit range Int,
// a larger one the nearest Float; a double Float; a string Text; an array
// or an object one Json value holding the whole of it.
GqlValue json_to_value(const JsonValue& value);

using SharedF32Vector = std::shared_ptr<const std::vector<float>>;

// Every element a number, each taken as the nearest double and then the
// nearest f32, in order; none as soon as one element is not a number. An
// empty sequence gives an empty vector.
std::optional<SharedF32Vector> json_to_f32_vector(std::span<const JsonValue> elements);

}  // namespace dravino::engine::query::gql
