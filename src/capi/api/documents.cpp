/*
 * Reads, writes and deletes single documents, translating between the JSON a caller sees and the
 * row the engine stores. Writes pass through document_to_row and then run inside
 * guarded_transaction, where the WriterGuard performs the put or remove. Reads share lookup on the
 * read path, and get_document turns the stored row back with row_to_json. A write to an unknown
 * collection is an error, whereas reads and deletes treat it as nothing found.
 */
#include "capi/api/documents.h"

#include <fmt/format.h>

#include "capi/api/collections.h"
#include "capi/api/writer_guard.h"
#include "core/engine/catalog/stored_layout.h"

namespace dravino::capi::api {

namespace {

constexpr const char* KEY_MEMBER = "_key";

// A missing collection and a missing key both come back as an empty optional, so get_document and
// document_exists need only one test for absence. Errors remain for real failures of the path, the
// name lookup or the engine.
FfiResult<std::optional<engine::database::ExistingEntity>> lookup(Db& db, std::string_view collection,
                                                                  std::string_view key) {
  auto path = db.read();
  if (!path) return std::unexpected(std::move(path.error()));
  auto found = find_collection(path->database, collection);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::nullopt;
  return from_engine(path->database.entity_by_external_key(**found, key));
}

}  // namespace

FfiResult<JsonValue> document_to_row(JsonValue document, std::string_view key) {
  if (!document.is_object()) {
    return std::unexpected(FfiError::refused("a document that is not a JSON object",
                                             "a row is a set of named fields; an array or a scalar names none"));
  }
  auto member = document.find(KEY_MEMBER);
  if (member == document.end()) return document;
  // The type test must come first, because get_ref to a string is valid only on a string value.
  // Under key `7`, a `_key` of "7" agrees and is dropped, while the number 7 is refused although
  // it prints alike.
  if (!member->is_string() || member->get_ref<const std::string&>() != key) {
    return std::unexpected(
        FfiError::refused(fmt::format("a document whose `{}` is {}", KEY_MEMBER, json::render_json(*member)),
                          fmt::format("the address says `{}`, and a row has one external key", key)));
  }
  document.erase(member);
  return document;
}

JsonValue row_to_json(JsonValue row, std::string_view key) {
  if (!row.is_object()) return row;
  row.erase(engine::catalog::KEY_COLUMN);
  row[KEY_MEMBER] = std::string(key);
  return row;
}

// The document is checked before the transaction starts, so a refused one costs no write. The
// lambda moves the row out and is therefore good for a single run.
FfiResult<void> put_document(Db& db, std::string_view collection, std::string_view key, JsonValue document) {
  auto row = document_to_row(std::move(document), key);
  if (!row) return std::unexpected(std::move(row.error()));
  return guarded_transaction(db, [&](WriterGuard& guard) -> FfiResult<void> {
    auto id = resolve_collection_arg(guard.database(), collection);
    if (!id) return std::unexpected(std::move(id.error()));
    return guard.put(*id, key, std::move(*row));
  });
}

FfiResult<uint64_t> put_documents(Db& db, std::string_view collection, std::vector<PutRow> rows) {
  return guarded_transaction(db, [&](WriterGuard& guard) -> FfiResult<uint64_t> {
    auto id = resolve_collection_arg(guard.database(), collection);
    if (!id) return std::unexpected(std::move(id.error()));
    uint64_t written = 0;
    for (auto& [key, document] : rows) {
      auto row = document_to_row(std::move(document), key);
      // Conversion happens inside the transaction here: if the second of three rows is refused,
      // the first has already been put, and returning the error is what keeps it from being
      // committed. An empty list still resolves the collection and gives 0, and a key that appears
      // twice counts twice.
      if (!row) return std::unexpected(std::move(row.error()));
      auto put = guard.put(*id, key, std::move(*row));
      if (!put) return std::unexpected(std::move(put.error()));
      ++written;
    }
    return written;
  });
}

FfiResult<std::optional<JsonValue>> get_document(Db& db, std::string_view collection, std::string_view key) {
  auto entity = lookup(db, collection, key);
  if (!entity) return std::unexpected(std::move(entity.error()));
  if (!*entity) return std::nullopt;
  return row_to_json(std::move((*entity)->document), key);
}

FfiResult<bool> document_exists(Db& db, std::string_view collection, std::string_view key) {
  auto entity = lookup(db, collection, key);
  if (!entity) return std::unexpected(std::move(entity.error()));
  return entity->has_value();
}

FfiResult<bool> delete_document(Db& db, std::string_view collection, std::string_view key) {
  return guarded_transaction(db, [&](WriterGuard& guard) -> FfiResult<bool> {
    // find_collection is used instead of resolve_collection_arg because an absent collection has
    // to answer false here and not fail.
    auto found = find_collection(guard.database(), collection);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return false;
    return guard.remove(**found, key);
  });
}

}  // namespace dravino::capi::api
