// The names the C interface gives the field kinds, in a field list and in a
// description: text, int, real, bool, json, geo, point and vector.
#pragma once

#include <optional>
#include <string_view>

#include "core/engine/store/kind.h"

namespace dravino::capi::api {

std::string_view kind_name(engine::store::Kind kind);
// The kind named `name` when it is one of the seven without a dimension;
// none for "vector" and for any other name.
std::optional<engine::store::Kind> scalar_kind_named(std::string_view name);

}  // namespace dravino::capi::api
