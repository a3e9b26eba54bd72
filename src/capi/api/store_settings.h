// The open settings of dravino_open_with_config: a JSON object whose members
// budget_bytes, io and sync change the defaults (64 MiB, buffered, normal).
// Members are read in ascending byte order of their names, exactly, case
// included; the first bad one is reported. Whether the store accepts the
// values (a budget of at least 65,536 bytes, buffered I/O) is the open's to
// decide.
#pragma once

#include "capi/api/ffi_error.h"
#include "core/engine/store/pagewal/store_config.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

FfiResult<engine::store::pagewal::StoreConfig> store_config_from_json(const JsonValue& config);

}  // namespace dravino::capi::api
