// The collection calls: create, drop, list, count and describe.
#include <fmt/format.h>

#include "capi/api/collections.h"
#include "capi/api/describe.h"
#include "capi/api/kind_names.h"
#include "capi/ffi/frame.h"

using namespace dravino::capi;
using namespace dravino::capi::ffi;
using dravino::capi::api::FfiError;
using dravino::capi::api::FfiResult;
using dravino::JsonValue;
using dravino::engine::store::Column;
using dravino::engine::store::Kind;

namespace {

FfiError field_error(std::string message) { return FfiError::invalid_argument(std::move(message)); }

// The field list of a create call: name, kind and, for a vector, the
// dimension, checked in that order, element by element.
FfiResult<std::vector<Column>> field_specs(const JsonValue& fields) {
  // An empty array passes and yields an empty list; whether a collection may have no fields is
  // left to create_collection.
  if (!fields.is_array()) return std::unexpected(field_error("`fields` must be a JSON array of {\"name\": ..., \"kind\": ...}"));
  std::vector<Column> out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    if (!field.is_object()) return std::unexpected(field_error(fmt::format("`fields[{}]` must be a JSON object", i)));
    auto name = field.find("name");
    // A missing member and one of the wrong type get the same message; the end test must come
    // first, since the iterator may not be dereferenced there.
    if (name == field.end() || !name->is_string()) {
      return std::unexpected(field_error(fmt::format("`fields[{}].name` must be a string", i)));
    }
    auto kind_text = field.find("kind");
    if (kind_text == field.end() || !kind_text->is_string()) {
      return std::unexpected(field_error(fmt::format("`fields[{}].kind` must be a string", i)));
    }
    // Only a whole number written without fraction or exponent counts.
    std::optional<uint64_t> dimension;
    // A `dimension` of 3 is taken, while 3.0 or "3" leaves the optional empty, just as if the
    // member were missing.
    if (auto d = field.find("dimension"); d != field.end() && d->is_number_unsigned()) dimension = d->get<uint64_t>();
    const auto& text = kind_text->get_ref<const std::string&>();
    // A vector without a usable dimension is built with 0 for the moment, so that its kind counts
    // as known; the check on vectors below turns it away before it can reach the list.
    std::optional<Kind> kind =
        text == "vector" ? std::optional(Kind::vector(dimension.value_or(0))) : api::scalar_kind_named(text);
    // Tested before the dimension, so an unknown kind is reported as such whatever dimension
    // stands beside it.
    if (!kind) {
      return std::unexpected(field_error(fmt::format(
          "`fields[{}].kind` is `{}`; the kinds are text, int, real, bool, json, geo, point and vector", i, text)));
    }
    // Catches both a dimension that is absent and one written as 0, as value_or makes them the
    // same.
    if (kind->is_vector() && dimension.value_or(0) == 0) {
      return std::unexpected(
          field_error(fmt::format("`fields[{}].dimension` must be a positive whole number for a vector field", i)));
    }
    // Tests presence, not value: an int field with `dimension` 0 is refused too.
    if (!kind->is_vector() && dimension) {
      return std::unexpected(field_error(fmt::format("`fields[{}].dimension` belongs to a vector field only", i)));
    }
    // The name is copied, since the list is only read here. Its type is all that has been checked:
    // an empty name, or one used by an earlier field, goes on to create_collection as it stands.
    out.push_back({name->get<std::string>(), *kind});
  }
  return out;
}

}  // namespace

extern "C" {

// Handle and name are checked first, then the JSON text, then each field, and the first fault ends
// the call. The database is asked to create something only once the whole list has passed, so a
// bad last field leaves no part of a collection behind.
DRAVINO_API int32_t dravino_create_collection(dravino_db* db, const char* name, const char* fields) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto args = named_arguments(db, name, "name");
    if (!args) return std::unexpected(std::move(args.error()));
    auto list = json_argument(fields, "fields");
    if (!list) return std::unexpected(std::move(list.error()));
    auto specs = field_specs(*list);
    if (!specs) return std::unexpected(std::move(specs.error()));
    return yes_no(api::create_collection(*args->db, args->text, std::move(*specs)));
  });
}

// Shares the failure value -1 with the create call, which keeps a failure apart from the yes or no
// that yes_no makes of the result.
DRAVINO_API int32_t dravino_drop_collection(dravino_db* db, const char* name) {
  return framed<int32_t>(-1, [&]() -> FfiResult<int32_t> {
    auto args = named_arguments(db, name, "name");
    if (!args) return std::unexpected(std::move(args.error()));
    return yes_no(api::drop_collection(*args->db, args->text));
  });
}

// Takes no name, so only the handle is checked. The double dereference opens first the result and
// then the pointer inside it.
DRAVINO_API char* dravino_collections(dravino_db* db) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto handle = database_argument(db);
    if (!handle) return std::unexpected(std::move(handle.error()));
    return answer(api::collection_names(**handle));
  });
}

// The failure value is -1 because 0 is a valid count, that of an empty collection.
DRAVINO_API int64_t dravino_count_rows(dravino_db* db, const char* collection) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto args = named_arguments(db, collection, "collection");
    if (!args) return std::unexpected(std::move(args.error()));
    return count_answer(api::count_rows(*args->db, args->text));
  });
}

// Same checks and same failure value as dravino_count_rows; the two differ only in the api
// function that does the counting.
DRAVINO_API int64_t dravino_scan_count_rows(dravino_db* db, const char* collection) {
  return framed<int64_t>(-1, [&]() -> FfiResult<int64_t> {
    auto args = named_arguments(db, collection, "collection");
    if (!args) return std::unexpected(std::move(args.error()));
    return count_answer(api::scan_count_rows(*args->db, args->text));
  });
}

// A null pointer is both the failure value and what answer_or_null may give, so null alone does
// not tell a caller that the call failed.
DRAVINO_API char* dravino_describe(dravino_db* db, const char* collection) {
  return framed<char*>(nullptr, [&]() -> FfiResult<char*> {
    auto args = named_arguments(db, collection, "collection");
    if (!args) return std::unexpected(std::move(args.error()));
    return answer_or_null(api::describe_collection(*args->db, args->text));
  });
}

}
