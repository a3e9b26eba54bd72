// The document operations of a handle: one document addressed by
// collection name (schema `public`) and external key. A document is a JSON
// object; its `_key` member, when present, must name the key it is written
// under and is not stored. Each write is a transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/api/db.h"
#include "core/json/json_value.h"

namespace dravino::capi::api {

// The object to store under `key`: `document` without a `_key` that agrees
// with the key. Refused for a value that is not an object and for a `_key`
// other than the key as a string.
FfiResult<JsonValue> document_to_row(JsonValue document, std::string_view key);
// The answer for a stored document: the row with `_key` set to its key, in
// place of the stored key column. A value that is not an object passes.
JsonValue row_to_json(JsonValue row, std::string_view key);

FfiResult<void> put_document(Db& db, std::string_view collection, std::string_view key, JsonValue document);

struct PutRow {
  std::string key;
  JsonValue document;
};
// Every row in order, in one transaction: all are written or none. The
// count written.
FfiResult<uint64_t> put_documents(Db& db, std::string_view collection, std::vector<PutRow> rows);

// None when the collection or the key does not exist.
FfiResult<std::optional<JsonValue>> get_document(Db& db, std::string_view collection, std::string_view key);
FfiResult<bool> document_exists(Db& db, std::string_view collection, std::string_view key);
// Whether a document was deleted; false for a missing collection or key.
FfiResult<bool> delete_document(Db& db, std::string_view collection, std::string_view key);

}  // namespace dravino::capi::api
