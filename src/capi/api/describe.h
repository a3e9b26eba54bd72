// The description of one collection of schema `public` as a JSON object:
// its fields (the external key `_key` first, then the layout's columns with
// their kinds and declared SQL types), its indexes with their families and
// readiness, its kept live row count (null when none is kept) and whether
// it keeps managed timestamps. Every part comes from one state of the
// catalog: the read path is held from the resolution to the row count.
#pragma once

#include <optional>
#include <string_view>

#include "capi/api/db.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

// None when no collection of that name exists.
FfiResult<std::optional<JsonValue>> describe_collection(Db& db, std::string_view name);

}  // namespace dravino::capi::api
