// The edge calls: link, link with properties, unlink, neighbours and the
// edge count.
#include "capi/api/edges.h"
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;
using dravino::JsonValue;

namespace {

// The handle and the five texts of an edge, in parameter order.
struct EdgeArguments {
  // This is the caller's own handle, borrowed for the call; the struct does not free it.
  api::Db* db;
  // The edge type in here is a view into the caller's C string, not a copy, so an EdgeArguments
  // must not be kept past the export call that built it.
  EdgeTexts edge;
};

// Link, link with properties and unlink share this reader, so they report faults alike. With a
// NULL handle and a NULL from_key the message is about `db`; with a good handle, a NULL from_key
// and a badly encoded to_key it is about `from_key`.
FfiResult<EdgeArguments> edge_arguments(dravino_db* handle, const char* from_collection, const char* from_key,
                                        const char* edge_type, const char* to_collection, const char* to_key) {
  auto db = database_argument(handle);
  if (!db) return std::unexpected(std::move(db.error()));
  auto texts = edge_texts(from_collection, from_key, edge_type, to_collection, to_key);
  if (!texts) return std::unexpected(std::move(texts.error()));
  return EdgeArguments{*db, *texts};
}

}  // namespace

extern "C" {

// Success is 0 and failure -1. The edge gets an empty JSON object as its properties and otherwise
// goes through the same operation as dravino_link_with.
DRAVINO_API int32_t dravino_link(dravino_db* db, const char* from_collection, const char* from_key,
                                 const char* edge_type, const char* to_collection, const char* to_key) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto edge = edge_arguments(db, from_collection, from_key, edge_type, to_collection, to_key);
    if (!edge) return std::unexpected(std::move(edge.error()));
    return success(
        api::link_documents(*edge->db, edge->edge.from, edge->edge.edge_type, edge->edge.to, JsonValue::object()));
  });
}

DRAVINO_API int32_t dravino_link_with(dravino_db* db, const char* from_collection, const char* from_key,
                                      const char* edge_type, const char* to_collection, const char* to_key,
                                      const char* properties) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto edge = edge_arguments(db, from_collection, from_key, edge_type, to_collection, to_key);
    if (!edge) return std::unexpected(std::move(edge.error()));
    // The properties are parsed last, so a fault in the handle or in one of the five texts is
    // reported before a fault in the JSON. NULL is an error here and does not mean "no
    // properties"; dravino_link is the call for that.
    auto value = json_argument(properties, "properties");
    if (!value) return std::unexpected(std::move(value.error()));
    return success(api::link_documents(*edge->db, edge->edge.from, edge->edge.edge_type, edge->edge.to, *value));
  });
}

// The answer has three values: 1 and 0 carry the yes or no of unlink_documents, and -1 is a
// failure. A caller that tests only for non-zero would take a failure for a yes.
DRAVINO_API int32_t dravino_unlink(dravino_db* db, const char* from_collection, const char* from_key,
                                   const char* edge_type, const char* to_collection, const char* to_key) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto edge = edge_arguments(db, from_collection, from_key, edge_type, to_collection, to_key);
    if (!edge) return std::unexpected(std::move(edge.error()));
    return yes_no(api::unlink_documents(*edge->db, edge->edge.from, edge->edge.edge_type, edge->edge.to));
  });
}

// A NULL return means failure, since `answer` turns every successful result into text. The string
// belongs to the caller. A direction of 257 acts as 1 and -1 as 255, because only eight bits are
// kept.
DRAVINO_API char* dravino_neighbours(dravino_db* db, const char* collection, const char* key, const char* edge_type,
                                     int32_t direction, uint64_t limit) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto address = address_arguments(db, collection, key);
    if (!address) return std::unexpected(std::move(address.error()));
    std::optional<std::string_view> type;
    // NULL is allowed for this argument alone and leaves `type` unset. It has to be tested here
    // because text_argument refuses NULL. An empty string is not NULL, so it is passed on as a
    // type that is set.
    if (edge_type != nullptr) {
      auto read = text_argument(edge_type, "edge_type");
      if (!read) return std::unexpected(std::move(read.error()));
      type = *read;
    }
    // The low byte of the direction chooses it.
    return answer(api::document_neighbours(*address->db, {address->collection, address->key}, type,
                                           static_cast<uint8_t>(direction), limit));
  });
}

DRAVINO_API int64_t dravino_scan_count_edges(dravino_db* db) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    // The first star unwraps the checked result and the second turns the pointer into a reference.
    // Counts up to 2^63 - 1 keep their value in the signed answer, which leaves -1 free for
    // failure.
    return count_answer(api::count_edges(**handle));
  });
}

}  // extern "C"
