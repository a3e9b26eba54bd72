/*
 * Builds the JSON description of one collection from the engine's catalog data.
 * describe_collection first copies the collection info, the index registry and the row count into
 * locals while a read path is open, then assembles the answer from those copies after the path has
 * ended. A failed lookup or engine call leaves early with an FfiError, while an unknown name is a
 * success that holds no value.
 */
#include "capi/api/describe.h"

#include <array>

#include "capi/api/collections.h"
#include "capi/api/kind_names.h"

namespace dravino::capi::api {

namespace {

using engine::catalog::IndexDescriptor;
using engine::catalog::IndexFamily;
using engine::catalog::IndexState;
using engine::store::Kind;

// By family code less one, Scalar (1) to VamanaGraph (7).
constexpr std::array<const char*, 7> FAMILY_NAMES = {"scalar",           "exact_vector",     "spatial_point",
                                                     "text",             "quantized_vector", "spatial_geometry",
                                                     "vamana_graph"};

// `dimension` is present for vector kinds alone, so a consumer has to treat it as optional; the
// other four members are set for every field.
JsonValue field_object(const std::string& name, Kind kind, JsonValue declared, bool primary_key) {
  JsonValue field = {{"declared", std::move(declared)},
                     {"kind", kind_name(kind)},
                     {"name", name},
                     {"primary_key", primary_key}};
  if (kind.is_vector()) field["dimension"] = kind.dimension();
  return field;
}

JsonValue index_object(const IndexDescriptor& index) {
  // Family codes start at 1, so Scalar (1) reads slot 0 and VamanaGraph (7) slot 6. The subscript
  // is unchecked: a new family needs its name added to the table in code order.
  return {{"family", FAMILY_NAMES[static_cast<size_t>(index.family) - 1]},
          {"field", index.field},
          {"name", index.name},
          {"ready", index.lifecycle.state == IndexState::Ready},
          {"unique", index.family == IndexFamily::Scalar && index.unique}};
}

}  // namespace

FfiResult<std::optional<JsonValue>> describe_collection(Db& db, std::string_view name) {
  engine::catalog::CollectionInfo info;
  std::vector<IndexDescriptor> indexes;
  std::optional<uint64_t> rows;
  {
    // The path lives until the closing brace, so whatever the JSON needs later must be moved into
    // the locals above before then.
    auto path = db.read();
    if (!path) return std::unexpected(std::move(path.error()));
    auto found = find_collection(path->database, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::nullopt;
    auto collection_info = from_engine(path->database.collection_info(**found));
    if (!collection_info) return std::unexpected(std::move(collection_info.error()));
    info = std::move(*collection_info);
    auto registry = from_engine(path->database.index_registry(**found));
    if (!registry) return std::unexpected(std::move(registry.error()));
    indexes = std::move(*registry);
    auto count = from_engine(path->database.live_row_count(**found));
    if (!count) return std::unexpected(std::move(count.error()));
    rows = *count;
  }

  JsonValue fields = JsonValue::array();
  fields.push_back(field_object("_key", Kind::Text, "TEXT", true));
  for (const auto& column : info.columns) {
    JsonValue declared = nullptr;
    // Declared types are a separate list matched by column name. The first match wins, and a
    // column without one keeps `declared` as null.
    for (const auto& type : info.declared_types) {
      if (type.column == column.name) {
        declared = type.type;
        break;
      }
    }
    fields.push_back(field_object(column.name, column.kind, std::move(declared), false));
  }
  JsonValue index_list = JsonValue::array();
  for (const auto& index : indexes) index_list.push_back(index_object(index));
  // `rows` tests the optional and not the number, so a kept count of zero is reported as 0 and not
  // as null.
  JsonValue answer = {{"fields", std::move(fields)},
                      {"indexes", std::move(index_list)},
                      {"name", info.name},
                      {"rows", rows ? JsonValue(*rows) : JsonValue(nullptr)},
                      {"timestamps", info.managed_times}};
  return answer;
}

}  // namespace dravino::capi::api
