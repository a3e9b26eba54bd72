// The document calls: put, put many, get, exists and delete.
#include <fmt/format.h>

#include "capi/api/documents.h"
#include "capi/ffi/frame.h"
#include "core/json/plain_json_reader.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;
using dravino::JsonValue;

namespace {

// The put-many rows, every one checked before anything is written.
FfiResult<std::vector<api::PutRow>> put_rows(JsonValue rows) {
  if (!rows.is_array()) {
    return std::unexpected(FfiError::invalid_argument("`rows` must be a JSON array of {\"key\": ..., \"doc\": ...}"));
  }
  std::vector<api::PutRow> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& row = rows[i];
    if (!row.is_object()) return std::unexpected(FfiError::invalid_argument(fmt::format("`rows[{}]` must be a JSON object", i)));
    auto key = row.find("key");
    if (key == row.end() || !key->is_string()) {
      return std::unexpected(FfiError::invalid_argument(fmt::format("`rows[{}].key` must be a string", i)));
    }
    auto doc = row.find("doc");
    if (doc == row.end()) return std::unexpected(FfiError::invalid_argument(fmt::format("`rows[{}].doc` is missing", i)));
    out.push_back({std::move(key->get_ref<std::string&>()), std::move(*doc)});
  }
  return out;
}

// The rows of a text that the quick reader reads whole, when every row is an
// object whose `key` is a string beside a `doc`: what put_rows makes of the
// same text, without building each row's object. None for any other text,
// which put_rows then reads and, where it is at fault, describes. A text the
// quick reader reads is UTF-8 throughout, so it needs no check of its own.
std::optional<std::vector<api::PutRow>> plain_put_rows(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::vector<api::PutRow> rows;
  // Of the last row.
  bool has_key = false;
  bool has_doc = false;
  const auto complete = [&] { return rows.empty() || (has_key && has_doc); };
  const auto count = dravino::json::read_plain_json_object_array(
      text, dravino::json::kJsonTextMaxDepth, [&](size_t index, std::string&& name, JsonValue&& value) {
        if (index == rows.size()) {
          if (!complete()) return false;
          rows.emplace_back();
          has_key = has_doc = false;
        } else if (index > rows.size()) {
          return false;  // a row without members came before
        }
        // A repeated name keeps its last value, as in put_rows' object.
        if (name == "key") {
          if (!value.is_string()) return false;
          rows.back().key = std::move(value.get_ref<std::string&>());
          has_key = true;
        } else if (name == "doc") {
          rows.back().document = std::move(value);
          has_doc = true;
        }
        return true;
      });
  if (!count || *count != rows.size() || !complete()) return std::nullopt;
  return rows;
}

}  // namespace

extern "C" {

DRAVINO_API int32_t dravino_put(dravino_db* db, const char* collection, const char* key, const char* document) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto address = address_arguments(db, collection, key);
    if (!address) return std::unexpected(std::move(address.error()));
    auto value = json_argument(document, "document");
    if (!value) return std::unexpected(std::move(value.error()));
    return success(api::put_document(*address->db, address->collection, address->key, std::move(*value)));
  });
}

DRAVINO_API int64_t dravino_put_many(dravino_db* db, const char* collection, const char* rows) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto args = named_arguments(db, collection, "collection");
    if (!args) return std::unexpected(std::move(args.error()));
    auto checked = [&]() -> FfiResult<std::vector<api::PutRow>> {
      if (auto plain = plain_put_rows(rows)) return std::move(*plain);
      auto value = json_argument(rows, "rows");
      if (!value) return std::unexpected(std::move(value.error()));
      return put_rows(std::move(*value));
    }();
    if (!checked) return std::unexpected(std::move(checked.error()));
    return count_answer(api::put_documents(*args->db, args->text, std::move(*checked)));
  });
}

DRAVINO_API char* dravino_get(dravino_db* db, const char* collection, const char* key) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto address = address_arguments(db, collection, key);
    if (!address) return std::unexpected(std::move(address.error()));
    return answer_or_null(api::get_document(*address->db, address->collection, address->key));
  });
}

DRAVINO_API int32_t dravino_exists(dravino_db* db, const char* collection, const char* key) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto address = address_arguments(db, collection, key);
    if (!address) return std::unexpected(std::move(address.error()));
    return yes_no(api::document_exists(*address->db, address->collection, address->key));
  });
}

DRAVINO_API int32_t dravino_delete(dravino_db* db, const char* collection, const char* key) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto address = address_arguments(db, collection, key);
    if (!address) return std::unexpected(std::move(address.error()));
    return yes_no(api::delete_document(*address->db, address->collection, address->key));
  });
}

}
