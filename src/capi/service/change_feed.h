// The change feed of a service-mode handle: a subscription receives one
// event for each commit that recorded changes after it opened, through its
// own queue of 256 (change_queue.h), and takes them one at a time, oldest
// first, as JSON objects (members in byte order):
//   {"collections":[ids],"edge_types":[ids],"keys":[{"collection":id,
//    "key":"...","kind":"put"|"delete"}],"keys_total":n,"keys_truncated":b,
//    "rows_affected":n,"sequence":n,"unnamed_writes":n}
// A gap in "sequence" is an event the subscription's full queue lost.
#pragma once

#include <cstdint>
#include <optional>

#include "capi/api/change_queue.h"
#include "capi/api/db.h"
#include "core/json/json_value.h"

namespace dravino::capi::service {

JsonValue change_event_json(const api::ChangeEvent& event);

// A new subscription of the service handle `db`; ids count from 1.
uint64_t subscribe(api::Db& db, api::ServiceState& service);

// The subscription's next event, waiting up to `timeout_ms` for one (0:
// only one already queued; a wait past the clock's range: until one comes).
// None when none came, or when the subscription closed during the wait.
// A negative id or one not open is refused.
api::FfiResult<std::optional<JsonValue>> next_change(api::Db& db, int64_t subscription, uint64_t timeout_ms);

// Whether a subscription of that id was open; its queued events go with it.
api::FfiResult<bool> unsubscribe(api::Db& db, api::ServiceState& service, int64_t subscription);

}  // namespace dravino::capi::service
