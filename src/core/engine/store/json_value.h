// JsonValue: the one JSON value of the system (arguments, answers, JSON
// fields, folded constants). Objects are ordered maps, so members are kept in
// ascending byte order of their names; integers stay signed, unsigned or
// floating as they were read.
#pragma once

#include <nlohmann/json.hpp>

namespace dravino::engine::store {

using JsonValue = nlohmann::json;

}  // namespace dravino::engine::store

namespace dravino {
using engine::store::JsonValue;
}  // namespace dravino
