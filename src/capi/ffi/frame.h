// The frame of every exported function: clear the calling thread's last
// error, read the handle and the arguments in parameter order (the first
// bad one decides the message), run the operation with internal failures
// caught, and turn a failure into the last error and the export's failure
// value. Guards and locks the operation held are released as the failure
// unwinds; an unfinished write guard rolls back.
//
// Strings handed to the caller are allocated here and released only by
// dravino_string_free.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "capi/api/db.h"
#include "capi/api/edges.h"
#include "capi/api/ffi_error.h"
#include "capi/ffi/last_error.h"
#include "core/json/json_value.h"
#include "dravino.h"

namespace dravino::capi::ffi {

// Runs `body`, which answers FfiResult<T>; a failure, or an internal failure
// that unwinds out of it, sets the last error and answers `failure`.
// Memory that runs out reports as such, in a message that takes none.
template <typename T, typename Body>
T framed(T failure, Body&& body) noexcept {
  clear_last_error();
  try {
    api::FfiResult<T> result = body();
    if (result) return *result;
    report_error(std::move(result.error()));
  } catch (const std::bad_alloc&) {
    report_out_of_memory();
  } catch (...) {
    report_panic();
  }
  return failure;
}

// The frame of the release calls: the last error is neither cleared nor set,
// and an internal failure is swallowed.
template <typename Body>
void release_framed(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

inline dravino_db* to_handle(api::Db* db) { return reinterpret_cast<dravino_db*>(db); }
inline api::Db* from_handle(dravino_db* db) { return reinterpret_cast<api::Db*>(db); }

// "`db` is NULL" for a NULL handle.
api::FfiResult<api::Db*> database_argument(dravino_db* db);
// The service state of the handle; on a single-mode handle the refusal,
// under `operation`, of the calls that only service mode has.
api::FfiResult<api::ServiceState*> service_argument(dravino_db* db, std::string_view operation);
// The text of a C string argument, borrowed for the call: "`{name}` is
// NULL; it is required", "`{name}` is not valid UTF-8".
api::FfiResult<std::string_view> text_argument(const char* argument, std::string_view name);
// The one JSON value of a C string argument: "`{name}` is not JSON: {fault}".
api::FfiResult<JsonValue> json_argument(const char* argument, std::string_view name);

// The `params` argument of the statement calls: NULL, empty or white space
// give none, a JSON array gives $1 to $n, any other JSON value $1.
api::FfiResult<std::vector<JsonValue>> parse_params(const char* params);

// The handle, then one text argument.
struct NamedArguments {
  api::Db* db;
  std::string_view text;
};
api::FfiResult<NamedArguments> named_arguments(dravino_db* db, const char* text, std::string_view name);
// The handle, then the collection and key arguments.
struct AddressArguments {
  api::Db* db;
  std::string_view collection;
  std::string_view key;
};
api::FfiResult<AddressArguments> address_arguments(dravino_db* db, const char* collection, const char* key);

// The five texts that name an edge, read in parameter order: from_collection,
// from_key, edge_type, to_collection, to_key.
struct EdgeTexts {
  api::DocumentAddress from;
  std::string_view edge_type;
  api::DocumentAddress to;
};
api::FfiResult<EdgeTexts> edge_texts(const char* from_collection, const char* from_key, const char* edge_type,
                                     const char* to_collection, const char* to_key);

// A copy of `text` as a caller-owned C string.
char* owned_c_string(std::string_view text);
// A copy of an answer's text as a caller-owned C string; a text holding a
// NUL byte cannot be one.
api::FfiResult<char*> text_c_string(std::string_view text);
// The compact JSON text of a value, the same way.
api::FfiResult<char*> json_c_string(const JsonValue& value);

// An operation's result as the export answers it; a failure passes as it is.
// Success as 0.
inline api::FfiResult<int32_t> success(api::FfiResult<void> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return 0;
}
// A yes-or-no answer as 1 or 0.
inline api::FfiResult<int32_t> yes_no(api::FfiResult<bool> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return *r ? 1 : 0;
}
// A count as the signed 64-bit integer of the interface.
inline api::FfiResult<int64_t> count_answer(api::FfiResult<uint64_t> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<int64_t>(*r);
}
// A value as its JSON text.
template <typename T>
api::FfiResult<char*> answer(api::FfiResult<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json_c_string(JsonValue(std::move(*r)));
}
// The same, NULL when the operation found nothing.
template <typename T>
api::FfiResult<char*> answer_or_null(api::FfiResult<std::optional<T>> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return nullptr;
  return json_c_string(JsonValue(std::move(**r)));
}

}  // namespace dravino::capi::ffi
